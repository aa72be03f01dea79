#pragma once

#include "app/DeviceString.h"
#include "src/util/SystemInfo.h"

namespace qvp {

// The power of the computer's Bluetooth controller, switched through the
// system's Bluetooth preference and daemon. Denying switches the preference off
// and signals the daemon; on 10.7, whose daemon brings the controller back, the
// daemon is also unloaded until Bluetooth is allowed again. Allowing never turns
// the controller on: that is left to the user. Before 10.5 nothing is controlled.
class BluetoothController {
 public:
  enum State : int { OFF = 0, ON = 1 };

  // Reads the system version.
  BluetoothController();

  // Sends the Bluetooth daemon a hang-up signal, so it re-reads the preference;
  // true when that succeeded.
  bool refreshState();
  // Brings the controller to `state`. `force` asks to undo this process's
  // unloading of the daemon when Bluetooth is allowed again at exit. False when
  // it could not be done.
  bool setCurrentState(State state, bool force);
  // The device line of the internal controller, from the system profiler; false,
  // with `out` untouched, when it cannot be found.
  bool getInternalBluetoothDeviceInfo(DeviceString& out);

 private:
  bool olderThanSierra() const;

  bool controlDisabled_ = false;
  bool disableKexts_ = false;
  // The one hang-up signal before the first switching off has been sent.
  bool refreshed_ = false;
  system_info::MacOSVersion osVersion_;
};

}  // namespace qvp
