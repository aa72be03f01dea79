#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "KernelTestInterface.h"

namespace qvp_test {

// Devices a test plugged into the kernel stand-in, each plugged and unplugged
// with matching allowed to settle.
class PluggedDeviceSet {
 public:
  PluggedDeviceSet() = default;
  PluggedDeviceSet(const PluggedDeviceSet&) = delete;
  PluggedDeviceSet& operator=(const PluggedDeviceSet&) = delete;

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

  void unplugAll() {
    for (qvp_kernel_platform::PluggedDevice* device : devices_) qvp_kernel_platform::unplugDevice(device);
    devices_.clear();
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
  }

 private:
  std::vector<qvp_kernel_platform::PluggedDevice*> devices_;
};

}  // namespace qvp_test
