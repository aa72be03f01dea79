#pragma once
// The agent's C front of the Bluetooth framework's device class: one plain
// forward per operation, so that the rest of the agent sees only device
// references and CoreFoundation strings and arrays.

#include <IOBluetooth/IOBluetoothUserLib.h>

#ifdef __cplusplus
extern "C" {
#endif

// The paired devices, as an array of device references; the caller releases it.
CFArrayRef QVP_IOBluetoothPairedDevices(void);
// The device of that address; null when there is none. The caller releases it.
IOBluetoothDeviceRef QVP_IOBluetoothDeviceCreateWithAddress(const BluetoothDeviceAddress* address);
UInt32 QVP_IOBluetoothDeviceGetDeviceClassMajor(IOBluetoothDeviceRef device);
UInt32 QVP_IOBluetoothDeviceGetDeviceClassMinor(IOBluetoothDeviceRef device);
// Not owned by the caller; it lives as long as the device reference.
CFStringRef QVP_IOBluetoothDeviceGetAddressString(IOBluetoothDeviceRef device);
// Not owned by the caller; possibly empty.
CFStringRef QVP_IOBluetoothDeviceGetName(IOBluetoothDeviceRef device);
Boolean QVP_IOBluetoothDeviceIsConnected(IOBluetoothDeviceRef device);
// 0 on success.
IOReturn QVP_IOBluetoothDeviceCloseConnection(IOBluetoothDeviceRef device);

#ifdef __cplusplus
}
#endif
