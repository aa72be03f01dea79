#pragma once
// The daemon's connection to the rights service. Through it the daemon calls
// four external methods (0 open, 1 close, 2 list the connected devices, 3 take
// the flag of dropped records) and maps
// the event queue (memory type 0, 4100 bytes of entries) on which every device
// attach and stop is posted as a record: the event byte (1 or 2) followed by the
// device data string, at most 256 bytes. The lone byte 0xFF asks the daemon's
// listener to stop. A record that finds the queue full is dropped and a flag
// set, which the daemon takes (selector 3) once it has drained the queue: it
// then lists the devices again, so no attached device goes unrecorded.
//
// The client's arbitration lock guards the queue, its memory and its notification
// port, and the provider reference.

#include <IOKit/IODataQueue.h>
#include <IOKit/IOUserClient.h>
#include <libkern/c++/OSString.h>

#include "QVPDeviceController/QVPDeviceRightsInterface.h"

class com_varnholt_driver_QVPDeviceRights;

class com_varnholt_driver_QVPDeviceRightsUserClient : public IOUserClient {
  OSDeclareDefaultStructors(com_varnholt_driver_QVPDeviceRightsUserClient)

 public:
  // Selector 0: opens the rights service for this client.
  virtual IOReturn openUserClient();
  // Selector 1: closes the rights service for this client.
  virtual IOReturn closeUserClient();

  // Queues the event of a device for the daemon; a record that does not fit is
  // dropped, and that noted.
  virtual void notifyDeviceStatusChanged(DeviceEventMessages event, OSString* deviceData);
  // Queues the record that ends the daemon's listening; whether it was queued.
  virtual bool stopDeviceEventListener();

  // Selector 3 (one scalar output, 1 or 0): whether a device record was dropped
  // since the last call; the flag is cleared.
  bool takeRecordsDropped();

  IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                          IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                          void* reference = nullptr) override;
  using IOUserClient::initWithTask;
  bool initWithTask(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties) override;
  void free() override;
  IOReturn clientClose() override;
  IOReturn clientDied() override;
  using IOUserClient::registerNotificationPort;
  IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
  IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
  // Needs a rights service as provider; creates the event queue.
  bool start(IOService* provider) override;
  // Posts the stop record, then frees the queue.
  void stop(IOService* provider) override;
  bool willTerminate(IOService* provider, IOOptionBits options) override;
  bool didTerminate(IOService* provider, IOOptionBits options, bool* defer) override;
  bool terminate(IOOptionBits options = 0) override;
  bool finalize(IOOptionBits options) override;
  IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

 private:
  static IOReturn sOpenUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
  static IOReturn sCloseUserClient(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
  static IOReturn sStructIStructO(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
  static IOReturn sTakeRecordsDropped(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
  static IOExternalMethodDispatch sMethods[4];
  static IOReturn callOnClient(OSObject* target, IOReturn (com_varnholt_driver_QVPDeviceRightsUserClient::*method)());

  // The rights service with one reference for the caller, or null.
  com_varnholt_driver_QVPDeviceRights* copyProvider();
  // Queues a record; a device record (`noteDrop`) that finds the queue full sets
  // the dropped flag.
  bool enqueueRecord(const void* record, UInt32 size, bool noteDrop);

  com_varnholt_driver_QVPDeviceRights* provider_ = nullptr;
  task_t task_ = nullptr;
  IODataQueue* queue_ = nullptr;
  IOMemoryDescriptor* queueMemory_ = nullptr;
  bool recordsDropped_ = false;
};
