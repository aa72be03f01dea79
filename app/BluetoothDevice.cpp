#include "app/BluetoothDevice.h"

#include <IOBluetooth/QVP_IOBluetooth.h>

#include <stdexcept>
#include <vector>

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

// Room for the texts when the platform string has to be converted (an address
// needs 18 bytes); a longer text reads as empty.
const size_t ADDRESS_BUFFER_SIZE = 32;
const size_t NAME_BUFFER_SIZE = 200;

// The string's UTF-8 text, directly when the string holds it that way; empty
// when there is none or it does not fit `bufferSize`.
std::string textOf(CFStringRef string, size_t bufferSize) {
  if (string == nullptr) return std::string();
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) return direct;
  std::vector<char> buffer(bufferSize);
  if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    return std::string();
  }
  return buffer.data();
}

}  // namespace

BluetoothDevice BluetoothDevice::FromIOBluetoothDeviceRef(IOBluetoothDeviceRef device) {
  BluetoothDevice result;
  result.classMajor = QVP_IOBluetoothDeviceGetDeviceClassMajor(device);
  result.classMinor = QVP_IOBluetoothDeviceGetDeviceClassMinor(device);
  result.address = textOf(QVP_IOBluetoothDeviceGetAddressString(device), ADDRESS_BUFFER_SIZE);
  if (result.address.empty()) throw std::runtime_error("failed to get BluetoothDeviceAddressString");
  result.name = textOf(QVP_IOBluetoothDeviceGetName(device), NAME_BUFFER_SIZE);
  return result;
}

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
