#pragma once
// What tests see and script of the user-space USB plug-ins (<IOKit/usb/IOUSBLib.h>).
// Product code never includes this.
//
// A USB device is named by its registry entry id (the kernel object's
// getRegistryEntryID(), or IORegistryEntryGetRegistryEntryID); the calls on its
// interfaces count as calls on the device. Plug the device itself through the
// kernel's test interface (a bus-only DeviceTree).

#include <IOKit/IOKitLib.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qvp_platform {

enum class UsbCall {
  kCreatePlugIn,  // IOCreatePlugInInterfaceForService, for the device or one of its interfaces
  kDeviceOpen,
  kDeviceOpenSeize,
  kDeviceClose,
  kDeviceSuspend,
  kCreateInterfaceIterator,
  kInterfaceOpen,
  kInterfaceClose,
};

// The next `count` calls of `call` on the device fail with `result` and change
// nothing; a later script for the same call replaces this one.
void failUsbCalls(uint64_t deviceEntryId, UsbCall call, unsigned count, IOReturn result);

// The calls made on the device so far, in order, one line each: the macOS name
// of the call, its argument in parentheses when it has one (the suspend flag as 0
// or 1, an interface's "bInterfaceNumber"), and " -> 0x%08x" with the result when
// it failed. E.g. "USBDeviceOpenSeize -> 0xe00002c5", "USBDeviceOpen",
// "CreateInterfaceIterator", "USBInterfaceOpen(0)", "USBDeviceSuspend(1)".
std::vector<std::string> usbCallLog(uint64_t deviceEntryId);

}  // namespace qvp_platform
