#include "ioreg/IoRegUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/util/Logger.h"

namespace qvp {
namespace ioreg {

namespace {

// Texts as the kernel extension stores them: at most this many characters.
const size_t KERNEL_TEXT_LIMIT = 63;
// Strings of up to this many UTF-16 units are converted in a buffer of 256 bytes.
const CFIndex SHORT_STRING_UNITS = 128;
const size_t SHORT_STRING_BUFFER = 256;

const char HUB_CLASSES[][16] = {"IOUSBHubDevice", "AppleUSBHub"};
const char USB_DEVICE_CLASSES[][16] = {"IOUSBDevice", "IOUSBHostDevice"};
const char OPTICAL_MEDIA_CLASSES[][16] = {"IOCDMedia", "IODVDMedia"};

// Vendors whose phones are Android devices, whatever their class and name.
const unsigned ANDROID_VENDORS[] = {0x04E8, 0x0B05, 0x0BB4, 0x0FCE, 0x1004, 0x10A9, 0x18D1, 0x22B8};
const unsigned SENTINEL_VENDOR = 0x04B9;
const unsigned YUBICO_VENDOR = 0x1050;
const unsigned APPLE_VENDOR = 0x05AC;
const int VENDOR_SPECIFIC_CLASS = 0xFF;

// The property, read from the entry itself (released by the caller); null when
// the name cannot be made a string or the entry has no such property.
CFTypeRef copyProperty(io_registry_entry_t entry, const char* name, bool* nameMade) {
  CFStringRef key = name != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8)
                                    : nullptr;
  *nameMade = key != nullptr;
  if (key == nullptr) return nullptr;
  CFTypeRef value = IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0);
  CFRelease(key);
  return value;
}

// The property when it is of the type; logs what is wrong otherwise.
CFTypeRef copyTypedProperty(io_registry_entry_t entry, const char* name, CFTypeID type, bool logMissing) {
  bool nameMade = false;
  CFTypeRef value = copyProperty(entry, name, &nameMade);
  if (!nameMade) return nullptr;
  if (value == nullptr) {
    if (logMissing) QLOG_ERROR("Property: %s was not found!", name);
    return nullptr;
  }
  if (CFGetTypeID(value) != type) {
    QLOG_ERROR("Wrong type for property: %s", name);
    CFRelease(value);
    return nullptr;
  }
  return value;
}

// A number as `type`; false, with `out` 0, unless it converts without loss.
template <typename Number>
bool readNumber(io_registry_entry_t entry, const char* name, CFNumberType type, bool logMissing, Number& out) {
  out = 0;
  CFTypeRef value = copyTypedProperty(entry, name, CFNumberGetTypeID(), logMissing);
  if (value == nullptr) return false;
  Number number = 0;
  const bool converted = CFNumberGetValue(static_cast<CFNumberRef>(value), type, &number);
  CFRelease(value);
  if (!converted) {
    QLOG_ERROR("Failed to get/convert property: %s", name);
    return false;
  }
  out = number;
  return true;
}

bool conformsToAny(io_registry_entry_t entry, const char (*classes)[16], size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (IOObjectConformsTo(entry, classes[i])) return true;
  }
  return false;
}

bool isThunderbolt(io_registry_entry_t entry) {
  if (IOObjectConformsTo(entry, "IOThunderboltSwitch")) return true;
  std::string path;
  return IOObjectConformsTo(entry, "IOPCIDevice") && getStringProperty(entry, "Thunderbolt Path", path, false);
}

std::string registryName(io_registry_entry_t entry) {
  io_name_t name = {};
  return IORegistryEntryGetName(entry, name) == KERN_SUCCESS ? std::string(name) : std::string();
}

void readUsbIdentity(io_registry_entry_t device, BaseDeviceInfo& info) {
  info.device_type = DEVICE_TYPE_USB_STORAGE;
  int vendorId = 0;
  int productId = 0;
  getNumberProperty(device, "idVendor", vendorId, false);
  getNumberProperty(device, "idProduct", productId, false);
  info.vendor_id = static_cast<unsigned>(vendorId);
  info.product_id = static_cast<unsigned>(productId);
  getStringProperty(device, "USB Serial Number", info.serial_number, false);
  getStringProperty(device, "USB Vendor Name", info.vendor_name, false);
  getStringProperty(device, "USB Product Name", info.product_name, false);
}

void readFireWireIdentity(io_registry_entry_t unit, BaseDeviceInfo& info) {
  info.device_type = DEVICE_TYPE_FIREWIRE;
  long long guid = 0;
  // Without a GUID the serial stays empty, as the kernel extension leaves it.
  info.serial_number.clear();
  if (getInt64Property(unit, "GUID", guid)) {
    char serial[24];
    snprintf(serial, sizeof(serial), "%llX", static_cast<unsigned long long>(guid));
    info.serial_number = serial;
  }
  int vendorId = 0;
  int productId = 0;
  getNumberProperty(unit, "Vendor_ID", vendorId, true);
  getNumberProperty(unit, "Model_ID", productId, true);
  info.vendor_id = static_cast<unsigned>(vendorId);
  info.product_id = static_cast<unsigned>(productId);
  getStringProperty(unit, "FireWire Vendor Name", info.vendor_name, true);
  getStringProperty(unit, "FireWire Product Name", info.product_name, true);
}

// A disc is named "MAKER MODEL...": the whole name is its serial. Whether it has a
// name.
bool readOpticalIdentity(io_registry_entry_t media, BaseDeviceInfo& info) {
  info.device_type = DEVICE_TYPE_INTERNAL_CD_DVD;
  info.vendor_id = 0;
  info.product_id = 0;
  const std::string name = registryName(media);
  info.serial_number = name;
  const size_t blank = name.find(' ');
  if (blank == std::string::npos) {
    info.vendor_name = name;
    info.product_name = name;
  } else {
    // A name that begins with a blank has no maker word: the kernel extension then
    // takes the whole name as vendor name.
    info.vendor_name = blank == 0 ? name : name.substr(0, blank);
    info.product_name = name.substr(blank + 1);
  }
  return !name.empty();
}

// The SD card reader, named by its PCI match "pci<vendor>,<product>". Whether the
// match is long enough to name it.
bool readCardReaderIdentity(io_registry_entry_t reader, BaseDeviceInfo& info) {
  info.device_type = DEVICE_TYPE_INTERNAL_CARD_READER;
  info.vendor_id = 0;
  info.product_id = 0;
  info.vendor_name = "Apple";
  info.product_name = "SDXC Card Reader";
  info.serial_number.clear();
  std::string matched;
  if (!getStringProperty(reader, "IONameMatched", matched, true) || matched.size() < 4) return false;
  if (matched.compare(0, 3, "pci") == 0) {
    char* end = nullptr;
    info.vendor_id = static_cast<unsigned>(strtoul(matched.c_str() + 3, &end, 16));
    if (*end == ',') info.product_id = static_cast<unsigned>(strtoul(end + 1, nullptr, 16));
  }
  return true;
}

// The registered Thunderbolt switch whose "UID" is `uid` (released by the caller),
// or IO_OBJECT_NULL.
io_service_t findThunderboltSwitch(long long uid) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOThunderboltSwitch");
  if (matching == nullptr) {
    QLOG_ERROR("Error creating IOMedia matching dictionary.");
    return IO_OBJECT_NULL;
  }
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &uid);
  CFMutableDictionaryRef properties =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(properties, CFSTR("UID"), number);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), properties);
  CFRelease(properties);
  CFRelease(number);
  io_iterator_t found = IO_OBJECT_NULL;
  const kern_return_t result = IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &found);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("Failed to get matching services. Error code is: %08x", result);
    return IO_OBJECT_NULL;
  }
  const io_service_t tunnelSwitch = IOIteratorNext(found);
  IOObjectRelease(found);
  return tunnelSwitch;
}

// A Thunderbolt controller, named by its switch when that can be found; what the
// switch lacks keeps the controller's names.
void readThunderboltIdentity(io_registry_entry_t entry, BaseDeviceInfo& info) {
  info.device_type = DEVICE_TYPE_THUNDERBOLT_STORAGE;
  info.vendor_id = 0x8086;
  info.product_id = 0;
  info.vendor_name = "Intel";
  info.product_name = "Thunderbolt Controller";
  info.serial_number = "000000";

  io_service_t tunnelSwitch = IO_OBJECT_NULL;
  bool lookedUp = false;
  if (IOObjectConformsTo(entry, "IOThunderboltSwitch")) {
    tunnelSwitch = entry;
  } else {
    std::string guid;
    // A shorter endpoint GUID names no switch.
    if (getDataProperty(entry, "Tunnel Endpoint GUID", guid, false) && guid.size() >= sizeof(long long)) {
      long long uid = 0;
      memcpy(&uid, guid.data(), sizeof(uid));
      tunnelSwitch = findThunderboltSwitch(uid);
      lookedUp = tunnelSwitch != IO_OBJECT_NULL;
    }
  }
  if (tunnelSwitch == IO_OBJECT_NULL) return;
  QLOG_INFO("Found matching IOThunderboltSwitch service: %08x", tunnelSwitch);
  int number = 0;
  if (getNumberProperty(tunnelSwitch, "Device Vendor ID", number, true)) info.vendor_id = static_cast<unsigned>(number);
  if (getNumberProperty(tunnelSwitch, "Device Model ID", number, true)) info.product_id = static_cast<unsigned>(number);
  std::string text;
  if (getStringProperty(tunnelSwitch, "Device Vendor Name", text, true)) info.vendor_name = text;
  if (getStringProperty(tunnelSwitch, "Device Model Name", text, true)) info.product_name = text;
  long long uid = 0;
  if (getInt64Property(tunnelSwitch, "UID", uid)) {
    char serial[24];
    snprintf(serial, sizeof(serial), "%016llX", static_cast<unsigned long long>(uid));
    info.serial_number = serial;
  }
  if (lookedUp) IOObjectRelease(tunnelSwitch);
}

bool isKernelTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The texts as the kernel extension keeps them: cut to 63 characters, the serial
// number cut first and then trimmed.
void storeAsKernel(BaseDeviceInfo& info) {
  std::string serial = info.serial_number.substr(0, KERNEL_TEXT_LIMIT);
  size_t end = serial.size();
  while (end > 0 && isKernelTrimmed(serial[end - 1])) --end;
  size_t start = 0;
  while (start < end && isKernelTrimmed(serial[start])) ++start;
  info.serial_number = serial.substr(start, end - start);
  if (info.vendor_name.size() > KERNEL_TEXT_LIMIT) info.vendor_name.resize(KERNEL_TEXT_LIMIT);
  if (info.product_name.size() > KERNEL_TEXT_LIMIT) info.product_name.resize(KERNEL_TEXT_LIMIT);
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

bool getStringProperty(io_registry_entry_t entry, const char* name, std::string& out, bool logMissing) {
  out.clear();
  CFTypeRef value = copyTypedProperty(entry, name, CFStringGetTypeID(), logMissing);
  if (value == nullptr) return false;
  const CFIndex units = CFStringGetLength(static_cast<CFStringRef>(value));
  const size_t size = units <= SHORT_STRING_UNITS ? SHORT_STRING_BUFFER : static_cast<size_t>(units) * 2 + 2;
  std::vector<char> buffer(size);
  const bool converted = CFStringGetCString(static_cast<CFStringRef>(value), buffer.data(),
                                            static_cast<CFIndex>(size), kCFStringEncodingUTF8);
  CFRelease(value);
  if (!converted) {
    QLOG_ERROR("Failed to get/convert property: %s", name);
    return false;
  }
  out = buffer.data();
  return true;
}

bool getDataProperty(io_registry_entry_t entry, const char* name, std::string& out, bool logMissing) {
  out.clear();
  CFTypeRef value = copyTypedProperty(entry, name, CFDataGetTypeID(), logMissing);
  if (value == nullptr) return false;
  const CFDataRef data = static_cast<CFDataRef>(value);
  const UInt8* bytes = CFDataGetBytePtr(data);
  if (bytes != nullptr) out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(CFDataGetLength(data)));
  CFRelease(value);
  return true;
}

bool getNumberProperty(io_registry_entry_t entry, const char* name, int& out, bool logMissing) {
  int32_t number = 0;
  const bool read = readNumber(entry, name, kCFNumberSInt32Type, logMissing, number);
  out = number;
  return read;
}

bool getInt64Property(io_registry_entry_t entry, const char* name, long long& out) {
  int64_t number = 0;
  const bool read = readNumber(entry, name, kCFNumberSInt64Type, true, number);
  out = number;
  return read;
}

void getBooleanProperty(io_registry_entry_t entry, const char* name, bool& out, bool defaultValue) {
  out = defaultValue;
  CFTypeRef value = copyTypedProperty(entry, name, CFBooleanGetTypeID(), true);
  if (value == nullptr) return;
  out = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
  CFRelease(value);
}

bool getDeviceInfoFromService(io_service_t service, BaseDeviceInfo& info, io_service_t* usbService,
                              const char* label, bool serviceIsUsbDevice) {
  if (service == IO_OBJECT_NULL) return false;
  bool found = false;
  io_registry_entry_t entry = service;
  io_registry_entry_t visitedParent = IO_OBJECT_NULL;  // released when the walk leaves it
  for (bool first = true;; first = false) {
    if (conformsToAny(entry, HUB_CLASSES, 2)) {
      QLOG_DEBUG("Skipping USB Hub device. Service: %08x", entry);
      found = false;
      break;
    }
    if ((first && serviceIsUsbDevice) || conformsToAny(entry, USB_DEVICE_CLASSES, 2)) {
      // Identified whatever the device tells, as the kernel extension takes it.
      readUsbIdentity(entry, info);
      found = true;
      if (usbService != nullptr) {
        IOObjectRetain(entry);
        *usbService = entry;
      }
      break;
    }
    if (IOObjectConformsTo(entry, "IOFireWireUnit")) {
      readFireWireIdentity(entry, info);
      found = true;
      break;
    }
    if (conformsToAny(entry, OPTICAL_MEDIA_CLASSES, 2)) {
      // A disc in a USB or FireWire drive takes the drive's identity further up.
      if (readOpticalIdentity(entry, info)) found = true;
    } else if (IOObjectConformsTo(entry, "AppleSDXC")) {
      // A card reader on another bus is named by that bus further up.
      if (readCardReaderIdentity(entry, info)) found = true;
    } else if (isThunderbolt(entry)) {
      readThunderboltIdentity(entry, info);
      found = true;
      break;
    }
    io_registry_entry_t parent = IO_OBJECT_NULL;
    if (IORegistryEntryGetParentEntry(entry, kIOServicePlane, &parent) != KERN_SUCCESS || parent == IO_OBJECT_NULL) {
      break;
    }
    if (visitedParent != IO_OBJECT_NULL) IOObjectRelease(visitedParent);
    visitedParent = parent;
    entry = parent;
  }
  if (visitedParent != IO_OBJECT_NULL) IOObjectRelease(visitedParent);

  storeAsKernel(info);
  if (found) {
    QLOG_DEBUG("Found device info: (%d,0x%x,0x%x,%s,%s,%s) for IOService: %08x,%s",
               static_cast<int>(info.device_type), info.vendor_id, info.product_id, info.serial_number.c_str(),
               info.vendor_name.c_str(), info.product_name.c_str(), service, label != nullptr ? label : "");
  }
  return found;
}

DeviceType get_usb_device_type(io_service_t usbDevice, unsigned vendorId, const std::string& productName) {
  int deviceClass = 0;
  getNumberProperty(usbDevice, "bDeviceClass", deviceClass, true);
  if (vendorId == SENTINEL_VENDOR) {
    return deviceClass == VENDOR_SPECIFIC_CLASS && startsWith(productName, "Sentinel") ? DEVICE_TYPE_40
                                                                                      : DEVICE_TYPE_NONE;
  }
  if (vendorId == YUBICO_VENDOR) {
    std::string lower = productName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool named = lower.find("yubikey") != std::string::npos || lower.find("yubico") != std::string::npos;
    return deviceClass == 0 && named ? DEVICE_TYPE_40 : DEVICE_TYPE_NONE;
  }
  for (const unsigned android : ANDROID_VENDORS) {
    if (vendorId == android) return DEVICE_TYPE_ANDROID;
  }
  if (vendorId == APPLE_VENDOR) {
    if (startsWith(productName, "iPhone")) return DEVICE_TYPE_IPHONE;
    if (startsWith(productName, "iPad")) return DEVICE_TYPE_IPAD;
    if (startsWith(productName, "iPod")) return DEVICE_TYPE_IPOD;
  }
  return DEVICE_TYPE_NONE;
}

}  // namespace ioreg

ControlModeBlock get_control_mode_block(const BaseDeviceInfo& info) {
  switch (info.device_type) {
    case DEVICE_TYPE_IPHONE:
    case DEVICE_TYPE_IPAD:
    case DEVICE_TYPE_ANDROID:
      return ControlModeBlock{true, true, true};
    case DEVICE_TYPE_40:
      return ControlModeBlock{true, false, true};
    default:
      return ControlModeBlock{true, false, false};
  }
}

}  // namespace qvp
