#pragma once
// Devices plugged into the kernel stand-in that runs in the test's process, with
// the storage-filter kernel extension loaded, as the daemon's tests use them. The
// test plays the system's BSD client too: it names the media it wants to see
// with a "BSD Name".

#include <IOKit/storage/IOMedia.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"

namespace qvp_test {

// Devices are small: the stand-in keeps their blocks in memory.
const uint64_t SMALL_DISK_SIZE = 64 * 1024;
const uint64_t PARTITIONED_DISK_SIZE = 4ull << 20;

inline qvp_kernel_platform::DeviceTree usbStick(uint32_t vendor, uint32_t product, const std::string& serial,
                                                const std::string& bsdName = "",
                                                const std::string& vendorName = "Generic",
                                                const std::string& productName = "Flash Disk") {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", productName)
                          .number("idVendor", vendor, 16)
                          .number("idProduct", product, 16)
                          .text("USB Serial Number", serial)
                          .text("USB Vendor Name", vendorName)
                          .text("USB Product Name", productName));
  tree.medium.name = vendorName + " " + productName + " Media";
  if (!bsdName.empty()) tree.medium.text("BSD Name", bsdName);
  tree.size = SMALL_DISK_SIZE;
  return tree;
}

// The computer's SD card reader; `nameMatched` is its PCI match.
inline qvp_kernel_platform::DeviceTree cardReader(const std::string& nameMatched = "pci14e4,16bc",
                                                  const std::string& bsdName = "") {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOPCIDevice", "SDXC"));
  tree.path.push_back(qvp_kernel_platform::DeviceNode("AppleSDXC").text("IONameMatched", nameMatched));
  tree.medium.name = "SD Card Reader Media";
  if (!bsdName.empty()) tree.medium.text("BSD Name", bsdName);
  tree.size = SMALL_DISK_SIZE;
  return tree;
}

// Plugs devices and unplugs every one of them at the end.
class PluggedDevices {
 public:
  PluggedDevices() { qvp_platform::startKernel(); }
  ~PluggedDevices() {
    for (qvp_kernel_platform::PluggedDevice* device : devices_) qvp_kernel_platform::unplugDevice(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
  }
  PluggedDevices(const PluggedDevices&) = delete;
  PluggedDevices& operator=(const PluggedDevices&) = delete;

  // Plugs the device and waits until matching has settled.
  qvp_kernel_platform::PluggedDevice* plug(const qvp_kernel_platform::DeviceTree& tree) {
    qvp_kernel_platform::PluggedDevice* device = qvp_kernel_platform::plugDevice(tree);
    EXPECT_NE(device, nullptr);
    if (device != nullptr) devices_.push_back(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    return device;
  }

  void unplug(qvp_kernel_platform::PluggedDevice* device) {
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      if (*it == device) {
        devices_.erase(it);
        break;
      }
    }
    qvp_kernel_platform::unplugDevice(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
  }

 private:
  std::vector<qvp_kernel_platform::PluggedDevice*> devices_;
};

// The names of the media the system could mount now.
inline std::vector<std::string> mountableNames(qvp_kernel_platform::PluggedDevice* device) {
  std::vector<std::string> names;
  for (IOMedia* media : qvp_kernel_platform::mountableMedia(device)) names.push_back(media->getName());
  return names;
}

// The child medium that the storage filter published above the device's medium,
// or null.
inline IOMedia* controlledChild(qvp_kernel_platform::PluggedDevice* device) {
  IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
  IOService* filter = medium != nullptr ? medium->getClient() : nullptr;
  return filter != nullptr ? OSDynamicCast(IOMedia, filter->getClient()) : nullptr;
}

}  // namespace qvp_test
