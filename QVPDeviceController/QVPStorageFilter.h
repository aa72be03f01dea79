#pragma once
// The filter that sits on a storage medium and decides, from its device's right,
// what the system may see of it. This build carries only what the rights service
// calls on its filters: the re-evaluation after a new rights table.

#include <IOKit/storage/IOStorage.h>
#include <libkern/c++/OSString.h>

class com_varnholt_driver_QVPStorageFilter : public IOStorage {
  OSDeclareDefaultStructors(com_varnholt_driver_QVPStorageFilter)

 public:
  using IOStorage::read;
  using IOStorage::write;
  void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
            IOStorageCompletion* completion) override;
  void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
             IOStorageCompletion* completion) override;
  IOReturn synchronizeCache(IOService* client) override;

  // Asks for the device's right again and acts on a change; whether that succeeded.
  virtual bool onRightsChangeNotification();
  // The filter's device data string with a reference for the caller, or null.
  virtual OSString* getDeviceDataString();
};
