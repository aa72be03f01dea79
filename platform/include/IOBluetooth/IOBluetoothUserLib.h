#pragma once
// The C interface of the system's Bluetooth framework that the agent uses:
// device references, device addresses and the connect and disconnect
// notifications, which arrive on the main thread's run loop.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BluetoothDeviceAddress {
  UInt8 data[6];
} BluetoothDeviceAddress;

// Devices and notification registrations. A device reference is an object:
// CFRetain and CFRelease apply to it.
typedef struct OpaqueIOBluetoothObjectRef* IOBluetoothObjectRef;
typedef IOBluetoothObjectRef IOBluetoothDeviceRef;
typedef struct OpaqueIOBluetoothObjectRef* IOBluetoothUserNotificationRef;

// Called on the main thread's run loop with the registration and the device.
typedef void (*IOBluetoothUserNotificationCallback)(void* userRefCon, IOBluetoothUserNotificationRef inRef,
                                                   IOBluetoothObjectRef objectRef);

// Every device that connects from now on; null on failure.
IOBluetoothUserNotificationRef IOBluetoothRegisterForDeviceConnectNotifications(
    IOBluetoothUserNotificationCallback callback, void* inRefCon);
// The next disconnects of one device; null on failure.
IOBluetoothUserNotificationRef IOBluetoothDeviceRegisterForDisconnectNotification(
    IOBluetoothDeviceRef inDevice, IOBluetoothUserNotificationCallback callback, void* inRefCon);
// Ends a registration: it is not called back from now on, and the reference
// goes.
void IOBluetoothUserNotificationUnregister(IOBluetoothUserNotificationRef notificationRef);

// "00-11-22-33-44-55" (or with ':') into its six bytes; kIOReturnBadArgument for
// any other text.
IOReturn IOBluetoothCFStringToDeviceAddress(CFStringRef inString, BluetoothDeviceAddress* outDeviceAddress);

#ifdef __cplusplus
}
#endif
