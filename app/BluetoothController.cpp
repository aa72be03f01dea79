#include "app/BluetoothController.h"

#include <string>

#include "app/DeviceControlStandIn.h"

namespace qvp {

bool BluetoothController::setCurrentState(State state, bool force) {
  DeviceControlStandIn& host = DeviceControlStandIn::instance();
  host.record(std::string("setCurrentState ") + (state == ON ? "on" : "off") + (force ? " forced" : ""));
  return host.bluetoothPresent();
}

bool BluetoothController::getInternalBluetoothDeviceInfo(DeviceString& out) {
  const std::string line = DeviceControlStandIn::instance().internalBluetoothLine();
  if (line.empty()) return false;
  out = DeviceString(line);
  return true;
}

}  // namespace qvp
