#pragma once
// A USB optical drive with a disc in it, plugged into the kernel stand-in for as
// long as the object lives, and the service-plane path of its disc: the name by
// which the disc-recording framework finds the drive.

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KernelDeviceTestInterface.h"
#include "PlatformTestInterface.h"

namespace qvp_test {

inline qvp_kernel_platform::DeviceTree usbOpticalDriveTree(uint32_t vendor, uint32_t product,
                                                           const std::string& serial,
                                                           const std::string& mediumClass = "IODVDMedia") {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "DVD Writer")
                          .number("idVendor", vendor, 16)
                          .number("idProduct", product, 16)
                          .text("USB Serial Number", serial)
                          .text("USB Vendor Name", "Maker")
                          .text("USB Product Name", "DVD Writer"));
  tree.medium = qvp_kernel_platform::DeviceNode(mediumClass, "MATSHITA DVD-R");
  tree.medium.text("BSD Name", "disk-" + serial);
  tree.size = 64 * 1024;
  tree.writable = false;
  return tree;
}

// What the drive says of its disc.
inline qvp_platform::OpticalDriveStatus blankDvd() {
  qvp_platform::OpticalDriveStatus status;
  status.mediaState = "DRDeviceMediaStateMediaPresent";
  status.blank = 1;
  status.appendable = true;
  return status;
}
inline qvp_platform::OpticalDriveStatus pressedDisc() {
  qvp_platform::OpticalDriveStatus status;
  status.mediaState = "DRDeviceMediaStateMediaPresent";
  status.blank = 0;
  return status;
}

class UsbOpticalDrive {
 public:
  explicit UsbOpticalDrive(const std::string& serial, const std::string& mediumClass = "IODVDMedia")
      : device_(qvp_kernel_platform::plugDevice(usbOpticalDriveTree(0xe8d, 0x1887, serial, mediumClass))) {
    EXPECT_NE(device_, nullptr);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    if (device_ != nullptr) path_ = pathOfDisc(mediumClass, "disk-" + serial);
  }
  ~UsbOpticalDrive() {
    if (device_ == nullptr) return;
    qvp_kernel_platform::unplugDevice(device_);
    qvp_kernel_platform::waitQuiet();
  }
  UsbOpticalDrive(const UsbOpticalDrive&) = delete;
  UsbOpticalDrive& operator=(const UsbOpticalDrive&) = delete;

  // The disc's path in the service plane; empty when it could not be found.
  const std::string& path() const { return path_; }

 private:
  static std::string pathOfDisc(const std::string& mediumClass, const std::string& bsdName) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(mediumClass.c_str()), &iterator) !=
        KERN_SUCCESS) {
      return "";
    }
    std::string found;
    while (io_object_t disc = IOIteratorNext(iterator)) {
      CFTypeRef name = IORegistryEntryCreateCFProperty(disc, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
      const char* text = name != nullptr ? CFStringGetCStringPtr(static_cast<CFStringRef>(name), kCFStringEncodingUTF8)
                                         : nullptr;
      io_string_t path = {};
      if (text != nullptr && bsdName == text && IORegistryEntryGetPath(disc, kIOServicePlane, path) == KERN_SUCCESS) {
        found = path;
      }
      if (name != nullptr) CFRelease(name);
      IOObjectRelease(disc);
    }
    IOObjectRelease(iterator);
    EXPECT_FALSE(found.empty()) << "no " << mediumClass << " named " << bsdName;
    return found;
  }

  qvp_kernel_platform::PluggedDevice* device_;
  std::string path_;
};

}  // namespace qvp_test
