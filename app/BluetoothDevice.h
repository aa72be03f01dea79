#pragma once

#include <IOBluetooth/IOBluetoothUserLib.h>

#include <cstdint>
#include <string>

#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

// One Bluetooth device as the connection notifications report it.
struct BluetoothDevice {
  uint32_t classMajor = 0;
  uint32_t classMinor = 0;
  // As the platform prints it ("00-11-22-33-44-55").
  std::string address;
  // Possibly empty.
  std::string name;

  // The device as the platform reference describes it. Throws
  // std::runtime_error when its address cannot be read: a device without an
  // address cannot be told apart from any other.
  static BluetoothDevice FromIOBluetoothDeviceRef(IOBluetoothDeviceRef device);

  // The device type its class gives: computers 39 (43 when the minor class has
  // none of its low three bits), phones 36, keyboards 38, pointing devices 37,
  // everything else 43.
  DeviceType GetBluetoothDeviceType() const;
};

}  // namespace qvp
