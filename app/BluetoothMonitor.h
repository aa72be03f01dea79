#pragma once

#include <IOBluetooth/IOBluetoothUserLib.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/BluetoothDevice.h"

namespace qvp {

using BluetoothDeviceEventCallbackType = void (*)(const BluetoothDevice& device, bool connected, void* context);

// The agent's answer to a Bluetooth device connecting or disconnecting:
// `context` is the agent context (QvpContext). The device is classified, a
// denied one's connection is closed on connect, and the connect or disconnect is
// reported to the device registry with the device's right.
void BluetoothDeviceEventCallback(const BluetoothDevice& device, bool connected, void* context);

// Watches Bluetooth devices connect and disconnect and hands each to a callback.
// The notifications arrive on the main thread's run loop; StopMonitoring runs on
// the thread that stops the agent. The registrations are guarded by one mutex,
// which a notification holds while its callback runs, so that once
// StopMonitoring has returned no callback is running or will run.
class BluetoothMonitor {
 public:
  BluetoothMonitor() = default;
  ~BluetoothMonitor();
  BluetoothMonitor(const BluetoothMonitor&) = delete;
  BluetoothMonitor& operator=(const BluetoothMonitor&) = delete;

  // Registers for connects, and for the disconnect of each paired device that is
  // connected now (without reporting those). False when connects cannot be
  // watched. While monitoring, a second start changes nothing.
  bool StartMonitoring(BluetoothDeviceEventCallbackType callback, void* context);
  // Ends every registration; monitoring can start again afterwards.
  bool StopMonitoring();
  // Closes the connection of the device of that address; false when it is
  // unknown or the platform refuses.
  bool DisconnectDevice(const std::string& address);

 private:
  static void DeviceConnectNotificationHandler(void* monitor, IOBluetoothUserNotificationRef notification,
                                               IOBluetoothObjectRef device);
  static void DeviceDisconnectNotificationHandler(void* monitor, IOBluetoothUserNotificationRef notification,
                                                  IOBluetoothObjectRef device);
  void onConnect(IOBluetoothUserNotificationRef notification, IOBluetoothDeviceRef device);
  void onDisconnect(IOBluetoothUserNotificationRef notification, IOBluetoothDeviceRef device);
  // The caller holds mutex_.
  bool watchDisconnect(IOBluetoothDeviceRef device);
  void stopLocked();
  // Of a run of disconnects of one address, the first four are reported.
  bool isDisconnectReported(const std::string& address);

  std::mutex mutex_;
  IOBluetoothUserNotificationRef connectNotification_ = nullptr;  // null when not monitoring
  std::vector<IOBluetoothUserNotificationRef> disconnectNotifications_;
  BluetoothDeviceEventCallbackType callback_ = nullptr;
  void* context_ = nullptr;
  // The repeat filter of disconnects; used on the run loop's thread only.
  std::string lastDisconnectAddress_;
  int repeatedDisconnects_ = 0;
};

}  // namespace qvp
