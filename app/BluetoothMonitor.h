#pragma once

namespace qvp {

class QvpContext;

using BluetoothDeviceEventCallbackType = void (*)(QvpContext* context);
inline void BluetoothDeviceEventCallback(QvpContext* context) { (void)context; }

// Bluetooth connection notifications. This build has no Bluetooth stack to watch,
// so monitoring does not start.
class BluetoothMonitor {
 public:
  bool StartMonitoring(BluetoothDeviceEventCallbackType callback, QvpContext* context) {
    (void)callback;
    (void)context;
    return false;
  }
  void StopMonitoring() {}
};

}  // namespace qvp
