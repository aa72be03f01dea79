#include "app/BluetoothDevice.h"

#include <gtest/gtest.h>

namespace {

TEST(BluetoothDevice, TheClassOfDeviceGivesTheDeviceType) {
  const struct {
    const char* what;
    uint32_t major;
    uint32_t minor;
    DeviceType expected;
  } cases[] = {
      {"laptop", 1, 3, DEVICE_TYPE_39},
      {"desktop", 1, 1, DEVICE_TYPE_39},
      {"computer of a kind in the low bits only", 1, 0x0c, DEVICE_TYPE_39},
      {"uncategorised computer", 1, 0, DEVICE_TYPE_43},
      {"computer with only higher minor bits", 1, 0x18, DEVICE_TYPE_43},
      {"phone", 2, 0, DEVICE_TYPE_36},
      {"smartphone", 2, 3, DEVICE_TYPE_36},
      {"headphones", 4, 6, DEVICE_TYPE_43},
      {"mouse", 5, 0x20, DEVICE_TYPE_37},
      {"keyboard", 5, 0x10, DEVICE_TYPE_38},
      {"keyboard and mouse", 5, 0x30, DEVICE_TYPE_38},
      {"joystick", 5, 0x01, DEVICE_TYPE_43},
      {"uncategorised", 0x1f, 0, DEVICE_TYPE_43},
  };
  for (const auto& c : cases) {
    qvp::BluetoothDevice device;
    device.classMajor = c.major;
    device.classMinor = c.minor;
    EXPECT_EQ(device.GetBluetoothDeviceType(), c.expected) << c.what;
  }
}

}  // namespace
