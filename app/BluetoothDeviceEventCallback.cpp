#include "app/BluetoothMonitor.h"
#include "app/DeviceEventData.h"
#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "src/base/QvpContext.h"
#include "src/base/rights/RightsList.h"

namespace qvp {

namespace {

const char BLUETOOTH_VENDOR_NAME[] = "Bluetooth";

}  // namespace

void BluetoothDeviceEventCallback(const BluetoothDevice& device, bool connected, void* context) {
  QvpContext* agent = static_cast<QvpContext*>(context);
  if (agent == nullptr) return;
  const DeviceType type = device.GetBluetoothDeviceType();
  // A Bluetooth device has no vendor and product ids: its major and minor class
  // stand in their places, in its rules as in its line.
  RightsList& rights = agent->rightsList();
  const DeviceRight right = rights.rightForDevice(type, device.classMajor, device.classMinor, device.address.c_str());
  const DeviceRight bluetoothRight = rights.rightForDevice(DEVICE_TYPE_BLUETOOTH, 0, 0, "");
  // A refused close is logged where it fails; the connect is reported all the same.
  if (connected && (right == DEVICE_RIGHT_DENY || bluetoothRight != DEVICE_RIGHT_ALLOW)) {
    agent->bluetoothMonitor().DisconnectDevice(device.address);
  }

  const DeviceString line(type, device.classMajor, device.classMinor, device.address.c_str(), BLUETOOTH_VENDOR_NAME,
                          device.name.c_str(), right, "");
  if (line.empty()) return;  // a name that would break the line; refused and logged by DeviceString
  DeviceEventData data(agent->devicesList(), agent->eventsLog());
  data.setData(&line, connected, false, true, false);
  DevicesList::connectedDevicesEventHandler(&data);
}

}  // namespace qvp
