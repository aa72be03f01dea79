#pragma once

#include "app/DeviceString.h"

namespace qvp {

// The power of the computer's Bluetooth controller. This build answers from
// DeviceControlStandIn: without a controller there (the default) every request
// fails.
class BluetoothController {
 public:
  enum State : int { OFF = 0, ON = 1 };

  // Brings the controller to `state`; `force` asks for it even when it seems to
  // be there already. False when it could not be done.
  bool setCurrentState(State state, bool force);
  // The device line of the internal controller; false, with `out` untouched,
  // when it cannot be found.
  bool getInternalBluetoothDeviceInfo(DeviceString& out);
};

}  // namespace qvp
