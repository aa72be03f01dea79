#include "app/BluetoothMonitor.h"

#include <IOBluetooth/QVP_IOBluetooth.h>

#include <algorithm>
#include <exception>

#include "src/util/Logger.h"

namespace qvp {

namespace {

// A device that keeps disconnecting is reported this many times more after its
// first disconnect, until another device disconnects.
const int REPEATED_DISCONNECTS_REPORTED = 3;

}  // namespace

BluetoothMonitor::~BluetoothMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopLocked();
}

bool BluetoothMonitor::StartMonitoring(BluetoothDeviceEventCallbackType callback, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connectNotification_ != nullptr) return true;
  callback_ = callback;
  context_ = context;
  connectNotification_ = IOBluetoothRegisterForDeviceConnectNotifications(DeviceConnectNotificationHandler, this);
  if (connectNotification_ == nullptr) {
    QLOG_ERROR("IOBluetoothRegisterForDeviceConnectNotifications() failed");
    return false;
  }
  CFArrayRef paired = QVP_IOBluetoothPairedDevices();
  for (CFIndex i = 0; i < CFArrayGetCount(paired); ++i) {
    auto device = static_cast<IOBluetoothDeviceRef>(const_cast<void*>(CFArrayGetValueAtIndex(paired, i)));
    if (QVP_IOBluetoothDeviceIsConnected(device)) watchDisconnect(device);
  }
  if (paired != nullptr) CFRelease(paired);
  return true;
}

bool BluetoothMonitor::StopMonitoring() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopLocked();
  return true;
}

void BluetoothMonitor::stopLocked() {
  for (IOBluetoothUserNotificationRef notification : disconnectNotifications_) {
    IOBluetoothUserNotificationUnregister(notification);
  }
  disconnectNotifications_.clear();
  if (connectNotification_ != nullptr) {
    IOBluetoothUserNotificationUnregister(connectNotification_);
    connectNotification_ = nullptr;
  }
}

bool BluetoothMonitor::DisconnectDevice(const std::string& address) {
  BluetoothDeviceAddress deviceAddress;
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, address.c_str(), kCFStringEncodingUTF8);
  const IOReturn parsed = IOBluetoothCFStringToDeviceAddress(text, &deviceAddress);
  if (text != nullptr) CFRelease(text);
  if (parsed != kIOReturnSuccess) {
    QLOG_ERROR("IOBluetoothCFStringToDeviceAddress failed; address: %s; ioReturn: %d", address.c_str(),
               static_cast<int>(parsed));
    return false;
  }
  IOBluetoothDeviceRef device = QVP_IOBluetoothDeviceCreateWithAddress(&deviceAddress);
  if (device == nullptr) {
    QLOG_ERROR("IOBluetoothDeviceCreateWithAddress() failed; address: %s", address.c_str());
    return false;
  }
  const IOReturn closed = QVP_IOBluetoothDeviceCloseConnection(device);
  CFRelease(device);
  if (closed != kIOReturnSuccess) {
    QLOG_ERROR("IOBluetoothDeviceCloseConnection failed; address: %s; ioReturn: %d", address.c_str(),
               static_cast<int>(closed));
    return false;
  }
  return true;
}

bool BluetoothMonitor::watchDisconnect(IOBluetoothDeviceRef device) {
  IOBluetoothUserNotificationRef notification =
      IOBluetoothDeviceRegisterForDisconnectNotification(device, DeviceDisconnectNotificationHandler, this);
  if (notification == nullptr) {
    QLOG_ERROR("IOBluetoothDeviceRegisterForDisconnectNotification() failed");
    return false;
  }
  disconnectNotifications_.push_back(notification);
  return true;
}

void BluetoothMonitor::DeviceConnectNotificationHandler(void* monitor, IOBluetoothUserNotificationRef notification,
                                                        IOBluetoothObjectRef device) {
  static_cast<BluetoothMonitor*>(monitor)->onConnect(notification, device);
}

void BluetoothMonitor::DeviceDisconnectNotificationHandler(void* monitor, IOBluetoothUserNotificationRef notification,
                                                           IOBluetoothObjectRef device) {
  static_cast<BluetoothMonitor*>(monitor)->onDisconnect(notification, device);
}

void BluetoothMonitor::onConnect(IOBluetoothUserNotificationRef notification, IOBluetoothDeviceRef device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stopped while the notification was on its way.
  if (connectNotification_ == nullptr) return;
  if (notification != connectNotification_) {
    QLOG_WARN("We are not the designated Bluetooth notification receiver!");
    return;
  }
  // A device whose disconnect would go unseen is not reported either.
  if (!watchDisconnect(device)) return;
  BluetoothDevice connected;
  try {
    connected = BluetoothDevice::FromIOBluetoothDeviceRef(device);
  } catch (const std::exception& error) {
    QLOG_ERROR("failed to get BluetoothDevice from IOBluetoothDeviceRef: %s", error.what());
    return;
  }
  QLOG_INFO("Bluetooth device connect: %d, %d, %s qvp_type: %d, name: %s", static_cast<int>(connected.classMajor),
            static_cast<int>(connected.classMinor), connected.address.c_str(),
            static_cast<int>(connected.GetBluetoothDeviceType()), connected.name.c_str());
  if (callback_ != nullptr) callback_(connected, true, context_);
}

void BluetoothMonitor::onDisconnect(IOBluetoothUserNotificationRef notification, IOBluetoothDeviceRef device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connectNotification_ == nullptr) return;
  const auto found = std::find(disconnectNotifications_.begin(), disconnectNotifications_.end(), notification);
  if (found != disconnectNotifications_.end()) {
    IOBluetoothUserNotificationUnregister(notification);
    disconnectNotifications_.erase(found);
  } else {
    QLOG_WARN("We are not the designated receiver for this Bluetooth disconnect notification");
  }
  BluetoothDevice disconnected;
  try {
    disconnected = BluetoothDevice::FromIOBluetoothDeviceRef(device);
  } catch (const std::exception& error) {
    QLOG_ERROR("failed to get BluetoothDevice from IOBluetoothDeviceRef: %s", error.what());
    return;
  }
  QLOG_INFO("Bluetooth device disconnect: %d, %d, %s, %s", static_cast<int>(disconnected.classMajor),
            static_cast<int>(disconnected.classMinor), disconnected.address.c_str(), disconnected.name.c_str());
  if (isDisconnectReported(disconnected.address) && callback_ != nullptr) callback_(disconnected, false, context_);
}

bool BluetoothMonitor::isDisconnectReported(const std::string& address) {
  if (address != lastDisconnectAddress_) {
    lastDisconnectAddress_ = address;
    repeatedDisconnects_ = 0;
    return true;
  }
  ++repeatedDisconnects_;
  return repeatedDisconnects_ <= REPEATED_DISCONNECTS_REPORTED;
}

}  // namespace qvp
