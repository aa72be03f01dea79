#pragma once
// Playing the hardware in the kernel stand-in: tests of the kernel extension, and
// of the daemon, plug and unplug storage devices and load drivers the way a
// kernel extension's bundle declares them. Kernel-extension code never includes
// this.
//
// A plugged device is a chain of registry objects, from the bus down:
//
//   [bus objects of `path`, each below the one before]   e.g. IOUSBHostDevice
//     IOBlockStorageDriver                                the device's driver
//       IOMedia / IOCDMedia / IODVDMedia                  the whole medium
//         (IOPartitionScheme -> one IOMedia per partition, once matched)
//
// Every object is registered, top down, so the platform's matching thread offers
// each one to the loaded driver personalities. The platform's own partition
// scheme (probe score 1000) publishes the partitions of a whole medium that
// nothing with a higher score took; a storage filter that takes the medium and
// publishes a child medium gets the partitions below that child instead.
// Unplugging terminates the top object on the platform's termination thread,
// which stops and detaches everything below it.
//
// Matching and termination run on their own threads: after plugging, unplugging,
// loading drivers or anything that ejects a disc, call waitQuiet() before looking
// at the result. Never call waitQuiet() from a driver's own code.
//
// A device that is no storage (a phone, a tablet, a security key, a mouse) is
// bus-only: its bus objects and the interfaces below the last of them, with no
// driver and no medium. Interfaces (IOUSBInterface or IOUSBHostInterface, with
// "bInterfaceNumber", "bAlternateSetting", "bInterfaceClass",
// "bInterfaceSubClass", "bInterfaceProtocol") may also be given to a storage
// device; they then sit beside its driver.
//
// Registry classes known by name: IOUSBDevice, IOUSBHostDevice, IOFireWireUnit,
// IOPCIDevice, IOThunderboltSwitch, AppleSDXC (bus objects; any IOService class
// can be used), IOUSBInterface, IOUSBHostInterface (interfaces),
// IOBlockStorageDriver (the driver), IOMedia, IOCDMedia, IODVDMedia (the medium).
//
// Example, a USB stick with one partition:
//
//   qvp_kernel_platform::DeviceTree stick;
//   stick.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "Flash Disk")
//                            .number("idVendor", 0x951)
//                            .number("idProduct", 0x1690)
//                            .text("USB Serial Number", "0123"));
//   stick.medium.text("UUID", "5D1A...");
//   stick.partitions.push_back({"disk2s1", 8 << 20, "Apple_HFS"});
//   qvp_kernel_platform::PluggedDevice* device = qvp_kernel_platform::plugDevice(stick);
//   qvp_kernel_platform::waitQuiet();
//   ... qvp_kernel_platform::mountableMedia(device) ...
//   qvp_kernel_platform::unplugDevice(device);
//   qvp_kernel_platform::waitQuiet();
//
// A phone, bus-only, with one interface:
//
//   qvp_kernel_platform::DeviceTree phone;
//   phone.busOnly = true;
//   phone.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "iPhone")
//                            .number("idVendor", 0x5ac).number("idProduct", 0x12a8)
//                            .text("USB Serial Number", "f00d"));
//   phone.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 6, 1, 1));

#include <IOKit/IOService.h>
#include <IOKit/storage/IOBlockStorageDriver.h>
#include <IOKit/storage/IOMedia.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvp_kernel_platform {

// --- Drivers ---

// A driver personality, as a kernel extension's bundle lists it.
struct DriverPersonality {
  const char* driverClass;             // "IOClass": the class that is created
  const char* providerClass;           // "IOProviderClass": providers of this class or derived from it
  const char* nameMatch;               // "IONameMatch": the provider's registry name, or null for any
  const char* trueProperty;            // a boolean property the provider must have set to true, or null
  SInt32 probeScore;                   // "IOProbeScore": higher scores are tried first
  const char* matchCategory;           // "IOMatchCategory"; null for the default category
};

// Loads personalities: every registered service they fit is offered to them, and
// so is every service registered later. A provider keeps one driver per category.
void addDriverPersonalities(const DriverPersonality* personalities, size_t count);
// Unloads the personalities of the class and terminates its instances.
void removeDriverPersonalities(const char* driverClass);

// Waits until matching and termination have nothing left to do; false when that
// did not happen within the limit (real time).
bool waitQuiet(unsigned int timeoutMilliseconds = 10000);

// --- Devices ---

// One registry property of a plugged object.
struct DeviceProperty {
  enum Kind { kText, kNumber, kBoolean, kData };
  std::string key;
  Kind kind = kText;
  std::string text;            // kText
  uint64_t number = 0;         // kNumber
  unsigned int bits = 32;      // kNumber
  bool boolean = false;        // kBoolean
  std::vector<uint8_t> bytes;  // kData
};

// One registry object of a device: its class, its registry name (empty: the class
// name) and its properties. The setters return the node, so they chain.
struct DeviceNode {
  std::string className;
  std::string name;
  std::vector<DeviceProperty> properties;

  explicit DeviceNode(std::string nodeClass, std::string nodeName = "");
  DeviceNode& text(const std::string& key, const std::string& value);
  DeviceNode& number(const std::string& key, uint64_t value, unsigned int bits = 32);
  DeviceNode& boolean(const std::string& key, bool value);
  DeviceNode& data(const std::string& key, const void* bytes, size_t length);
};

// A USB interface node (class IOUSBHostInterface) with its number, alternate
// setting 0, class, subclass and protocol.
DeviceNode usbInterface(unsigned number, unsigned interfaceClass, unsigned subClass, unsigned protocol);

// One partition of the whole medium; partitions follow each other from the
// medium's first megabyte on.
struct DevicePartition {
  std::string name;
  uint64_t size;
  std::string contentHint;
};

// Everything that one plug brings.
struct DeviceTree {
  // Bus objects from the top down; the first is attached below `parent` of
  // plugDevice. May be empty for a storage device: the driver then hangs below
  // `parent` directly.
  std::vector<DeviceNode> path;
  // Only the bus objects and the interfaces: everything from `driver` on is
  // left out. `path` must then not be empty.
  bool busOnly = false;
  // The device's interfaces, each attached below the last object of `path`
  // (which must then not be empty); each is located at its "bInterfaceNumber",
  // else at its index.
  std::vector<DeviceNode> interfaces;
  // The driver; its class must be IOBlockStorageDriver or derive from it.
  DeviceNode driver{"IOBlockStorageDriver"};
  // The whole medium: class IOMedia, IOCDMedia or IODVDMedia, its name and the
  // properties beyond those IOMedia sets itself ("UUID", "Type",
  // "CoreStorage Encrypted"...).
  DeviceNode medium{"IOMedia"};
  uint64_t size = 16ull << 20;
  uint64_t blockSize = 512;
  bool ejectable = true;
  bool removable = true;
  bool writable = true;
  // The medium's content hint; with partitions and no hint, "GUID_partition_scheme".
  std::string contentHint;
  std::vector<DevicePartition> partitions;
  // What the device answers to an eject request, and whether the medium then
  // leaves (a disc comes out of its drive) or stays.
  IOReturn ejectResult = kIOReturnSuccess;
  bool ejectRemovesMedium = true;
};

class PluggedDevice;

// Creates, attaches and registers the device's objects below `parent` (the
// service root when null). Null when an object cannot be made (unknown class,
// no memory) or when a device with interfaces, or a bus-only one, has no bus
// object. The handle stays
// valid until unplugDevice. The top object gets a location no other plugged
// device had, so every device has a registry path of its own
// (IORegistryEntryGetPath).
PluggedDevice* plugDevice(const DeviceTree& tree, IOService* parent = nullptr);
// The device leaves: its top object is terminated on the termination thread, and
// the handle is freed after that.
void unplugDevice(PluggedDevice* device);

// The objects of a plugged device, without a reference: valid while the device is
// plugged (the medium only until it is ejected or terminated). Index 0 of
// deviceNode is the top of `path`; deviceInterface follows `interfaces`. A
// bus-only device has no driver and no medium (null).
IOService* deviceNode(const PluggedDevice* device, size_t index);
IOService* deviceInterface(const PluggedDevice* device, size_t index);
IOBlockStorageDriver* deviceDriver(const PluggedDevice* device);
IOMedia* deviceMedium(const PluggedDevice* device);
// The media of the device that the system could mount now: registered, active
// media at or below the whole medium that no driver or filter sits on. Without a
// reference: valid until the next plug, unplug or matching.
std::vector<IOMedia*> mountableMedia(const PluggedDevice* device);
// How many of those media there are now, and how many of them are writable;
// unlike mountableMedia, safe to ask while matching or termination runs.
struct MediaOffer {
  size_t media = 0;
  size_t writable = 0;
};
MediaOffer mediaOffer(const PluggedDevice* device);

}  // namespace qvp_kernel_platform
