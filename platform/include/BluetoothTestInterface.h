#pragma once
// Playing the Bluetooth hardware for tests: paired devices, their connects and
// disconnects, and what the agent asked of them. Product code never includes
// this.
//
// Notifications are queued for the registrations made with
// <IOBluetooth/IOBluetoothUserLib.h> and delivered when the main thread runs its
// run loop (CFRunLoopRunInMode on the test's main thread), as on macOS.

#include <IOKit/IOKitLib.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qvp_platform {

struct PairedBluetoothDevice {
  uint32_t classMajor = 0;
  uint32_t classMinor = 0;
  std::string address;  // "00-11-22-33-44-55" or with ':'; printed back lower case with '-'
  std::string name;
  bool connected = false;
};

// Pairs the device, or replaces the one paired with that address. False when
// the address cannot be read.
bool addPairedBluetoothDevice(const PairedBluetoothDevice& device);
// False when no device of that address is paired.
bool removePairedBluetoothDevice(const std::string& address);
// Forgets every paired device, close count and scripted result, and drops the
// notifications not yet delivered. Registrations stay.
void resetBluetooth();

// The paired device connects: it counts as connected and every connect
// registration is notified. The number of notifications queued; 0 also when no
// device of that address is paired.
size_t fireBluetoothConnect(const std::string& address);
// The paired device disconnects: it counts as disconnected and its disconnect
// registrations are notified (they stay registered until the agent unregisters
// them). The number of notifications queued.
size_t fireBluetoothDisconnect(const std::string& address);

// Notifications queued and not yet handed to the main run loop's call-backs.
size_t pendingBluetoothNotifications();

// Closing the connection of the device answers `result` from now on
// (kIOReturnSuccess by default). A successful close of a connected device
// disconnects it, which notifies its disconnect registrations.
void setBluetoothCloseConnectionResult(const std::string& address, IOReturn result);
// How often the agent closed the connection of the device of that address.
unsigned bluetoothCloseConnectionCalls(const std::string& address);

}  // namespace qvp_platform
