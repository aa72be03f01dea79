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
#include "support/PluggedDeviceSet.h"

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
                                                  const std::string& bsdName = "",
                                                  uint64_t size = SMALL_DISK_SIZE) {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOPCIDevice", "SDXC"));
  tree.path.push_back(qvp_kernel_platform::DeviceNode("AppleSDXC").text("IONameMatched", nameMatched));
  tree.medium.name = "SD Card Reader Media";
  if (!bsdName.empty()) tree.medium.text("BSD Name", bsdName);
  tree.size = size;
  return tree;
}

// A Thunderbolt disk: the switch (found by its "UID") and, below it, the PCI
// tunnel of the disk. Without the switch the disk keeps the controller's names.
inline qvp_kernel_platform::DeviceTree thunderboltDisk(uint64_t uid, bool withSwitch = true,
                                                       uint64_t size = SMALL_DISK_SIZE) {
  qvp_kernel_platform::DeviceTree tree;
  if (withSwitch) {
    tree.path.push_back(qvp_kernel_platform::DeviceNode("IOThunderboltSwitch")
                            .number("UID", uid, 64)
                            .number("Device Vendor ID", 0x1)
                            .number("Device Model ID", 0x8003)
                            .text("Device Vendor Name", "Apple Inc.")
                            .text("Device Model Name", "Thunderbolt Display"));
  }
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOPCIDevice", "pci-bridge")
                          .text("Thunderbolt Path", "1/3")
                          .data("Tunnel Endpoint GUID", &uid, sizeof(uid)));
  tree.medium.name = "Thunderbolt Disk Media";
  tree.size = size;
  return tree;
}

// Plugs devices into the kernel that the daemon's IOKit calls reach, and unplugs
// every one of them at the end.
class PluggedDevices : public PluggedDeviceSet {
 public:
  PluggedDevices() { qvp_platform::startKernel(); }
  ~PluggedDevices() { unplugAll(); }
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
