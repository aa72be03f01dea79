#include "app/BluetoothDevice.h"

namespace qvp {

namespace {

// Major device classes of the Bluetooth class of device.
const uint32_t MAJOR_COMPUTER = 1;
const uint32_t MAJOR_PHONE = 2;
const uint32_t MAJOR_PERIPHERAL = 5;

// Minor class bits of a peripheral; a combined keyboard and mouse has both and
// counts as a keyboard.
const uint32_t PERIPHERAL_KEYBOARD = 0x10;
const uint32_t PERIPHERAL_POINTING = 0x20;

// Low bits of a computer's minor class that name a kind (desktop, server,
// laptop, ...); all zero is an uncategorised computer.
const uint32_t COMPUTER_KIND_MASK = 0x7;

}  // namespace

DeviceType BluetoothDevice::GetBluetoothDeviceType() const {
  switch (classMajor) {
    case MAJOR_COMPUTER:
      return (classMinor & COMPUTER_KIND_MASK) != 0 ? DEVICE_TYPE_39 : DEVICE_TYPE_43;
    case MAJOR_PHONE:
      return DEVICE_TYPE_36;
    case MAJOR_PERIPHERAL:
      if ((classMinor & PERIPHERAL_KEYBOARD) != 0) return DEVICE_TYPE_38;
      if ((classMinor & PERIPHERAL_POINTING) != 0) return DEVICE_TYPE_37;
      return DEVICE_TYPE_43;
    default:
      return DEVICE_TYPE_43;
  }
}

}  // namespace qvp
