#include "QVPDeviceController/QVPStorageFilter.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_QVPStorageFilter, IOStorage)

void com_varnholt_driver_QVPStorageFilter::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                                IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)byteStart;
  (void)buffer;
  (void)attributes;
  complete(completion, kIOReturnNotAttached, 0);
}

void com_varnholt_driver_QVPStorageFilter::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                                 IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)byteStart;
  (void)buffer;
  (void)attributes;
  complete(completion, kIOReturnNotAttached, 0);
}

IOReturn com_varnholt_driver_QVPStorageFilter::synchronizeCache(IOService* client) {
  (void)client;
  return kIOReturnNotAttached;
}

bool com_varnholt_driver_QVPStorageFilter::onRightsChangeNotification() { return true; }

OSString* com_varnholt_driver_QVPStorageFilter::getDeviceDataString() { return nullptr; }
