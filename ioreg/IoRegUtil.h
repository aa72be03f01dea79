#pragma once
// Reading the I/O registry: typed property getters, the identity of the device
// behind a registry entry, and how a denied USB device is blocked.
//
// The storage-filter kernel extension identifies every medium it filters from the
// same properties, and the rights the daemon pushes match on what it finds, so
// the identity here is the extension's: the same walk, fallbacks and formats, and
// texts cut to 63 characters (the serial number cut before it is trimmed of
// spaces, tabs and line feeds), as the extension stores them.

#include <IOKit/IOKitLib.h>

#include <string>

#include "ioreg/BaseDeviceInfo.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {
namespace ioreg {

// Each getter reads the property `name` of the entry itself (not of its parents)
// into `out`, which first takes its starting value (empty, 0, or the default).
// Failures are logged at ERROR with the property name; a missing property only
// when `logMissing` is set (always for the 64-bit and boolean getters).

// A string, converted to UTF-8.
bool getStringProperty(io_registry_entry_t entry, const char* name, std::string& out, bool logMissing);
// The bytes of a data property, unchanged.
bool getDataProperty(io_registry_entry_t entry, const char* name, std::string& out, bool logMissing);
// A number that fits a signed 32-bit value.
bool getNumberProperty(io_registry_entry_t entry, const char* name, int& out, bool logMissing);
// A number read as a signed 64-bit value.
bool getInt64Property(io_registry_entry_t entry, const char* name, long long& out);
// A boolean; `out` keeps `defaultValue` when there is none.
void getBooleanProperty(io_registry_entry_t entry, const char* name, bool& out, bool defaultValue);

// Walks from `service` up the service plane to the first entry that tells who the
// device is (USB device, FireWire unit, optical disc, SD card reader, Thunderbolt
// controller) and fills `info` from it; true when an identity was found. `label`
// only names the entry in the log. When `usbService` is given and the walk meets a
// USB device, that device is retained and stored there for the caller to release.
// `serviceIsUsbDevice` takes `service` itself as the USB device. `service` is never
// released; null gives false without a log line. USB hubs give false.
bool getDeviceInfoFromService(io_service_t service, BaseDeviceInfo& info, io_service_t* usbService,
                              const char* label, bool serviceIsUsbDevice);

// The device type of a USB device by vendor, device class and product name:
// iPhone, iPad, iPod, Android device or security key; 0 for any other.
DeviceType get_usb_device_type(io_service_t usbDevice, unsigned vendorId, const std::string& productName);

}  // namespace ioreg

// How a denied USB device is blocked.
struct ControlModeBlock {
  bool openExclusively;
  bool seizeInterfaces;
  bool suspendDevice;
};

ControlModeBlock get_control_mode_block(const BaseDeviceInfo& info);

}  // namespace qvp
