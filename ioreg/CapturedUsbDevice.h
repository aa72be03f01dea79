#pragma once

#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ioreg/IoRegUtil.h"
#include "ioreg/IoServiceAutoReleaser.h"

namespace qvp {

// A shared handle on one USB device held from user space, so that no other
// program can use it while it is plugged in. Copies share the hold; when the last
// copy goes, the interfaces and the device are closed and the device is released.
class CapturedUsbDeviceSharedPtr {
 public:
  // Empty: nothing held.
  CapturedUsbDeviceSharedPtr() = default;
  // Takes the USB device of `holder` over (the holder is left empty) once its
  // device interface is at hand; empty when that fails or `holder` is null.
  explicit CapturedUsbDeviceSharedPtr(ioreg::IoServiceAutoReleaser* holder);

  bool empty() const { return !device_; }

  // Opens the device exclusively and, as `flags` ask, opens all of its interfaces
  // and suspends it. An open that is refused is tried again after `retryWait`, up
  // to 20 times; a device that has gone is given up at once. Whether the device
  // was opened.
  bool seize(const ControlModeBlock& flags, std::chrono::milliseconds retryWait);

 private:
  struct HeldDevice {
    io_service_t service = IO_OBJECT_NULL;
    IOUSBDeviceInterface182** deviceInterface = nullptr;
    std::vector<IOUSBInterfaceInterface**> interfaces;
    bool opened = false;

    HeldDevice() = default;
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;
    ~HeldDevice();
  };

  // Opens the device; false when it could not be opened.
  bool openDevice(bool& bySeize, std::chrono::milliseconds retryWait);
  void seizeInterfaces();

  std::shared_ptr<HeldDevice> device_;
};

}  // namespace qvp
