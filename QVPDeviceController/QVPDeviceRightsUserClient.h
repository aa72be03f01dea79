#pragma once
// The daemon's connection to the rights service. This build carries only what the
// rights service calls on its client: device events and the listener stop. Both
// record nothing yet; the event queue comes with the client's external methods.

#include <IOKit/IOUserClient.h>
#include <libkern/c++/OSString.h>

#include "QVPDeviceController/QVPDeviceRightsInterface.h"

class com_varnholt_driver_QVPDeviceRightsUserClient : public IOUserClient {
  OSDeclareDefaultStructors(com_varnholt_driver_QVPDeviceRightsUserClient)

 public:
  // Queues the event of a device for the daemon.
  virtual void notifyDeviceStatusChanged(DeviceEventMessages event, OSString* deviceData);
  // Queues the record that ends the daemon's listening; whether it was queued.
  virtual bool stopDeviceEventListener();
};
