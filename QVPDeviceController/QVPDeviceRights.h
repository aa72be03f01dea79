#pragma once
// The one service of the kernel extension that the daemon talks to. It keeps the
// rights table that the daemon pushes (registry property "rights-list"), tells
// storage filters which right applies to their device, keeps the set of attached
// devices and lists it page by page, admits one user client at a time and
// forwards device events to it.
//
// Its arbitration lock guards the rights set, the connected set and the user
// client slot. It is never held while storage filters or the user client are
// called, so a filter can ask for its right from inside a re-evaluation.
// Only an administrator task may change the rights or open a client.

#include <IOKit/IOService.h>
#include <IOKit/IOUserClient.h>
#include <libkern/c++/OSSet.h>
#include <libkern/c++/OSString.h>
#include <stdint.h>

#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/QVPDeviceRightsInterface.h"
#include "src/util/trusted_devices/DeviceRights.h"

class com_varnholt_driver_QVPDeviceRights : public IOService {
  OSDeclareDefaultStructors(com_varnholt_driver_QVPDeviceRights)

 public:
  // External method 2: lists the connected devices from key->startIndex into data.
  virtual IOReturn StructIStructO(DevEnumKey* key, DevEnumData* data, uint32_t inputSize, uint32_t* outputSize);

  bool init(OSDictionary* dictionary = nullptr) override;
  void free() override;
  IOService* probe(IOService* provider, SInt32* score) override;
  // Starts the base and registers the service so that name matching finds it.
  bool start(IOService* provider) override;
  void stop(IOService* provider) override;

  // "rights-list" (a set of rights lines) replaces the rights table; the number
  // 255 under "stop-listen-events" ends the daemon's event listening.
  IOReturn setProperties(OSObject* properties) override;

  // A user client for an administrator task; kIOReturnNoResources while one is
  // registered.
  using IOService::newUserClient;
  IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                         IOUserClient** handler) override;
  // Frees the single client slot; called by the client when the daemon closes it.
  void onUserClientClose();

  // The right of the best-scoring rights item for the device; allow (1) when none
  // matches.
  DeviceRight findDeviceRight(const DeviceInfo* device);
  // Asks every registered storage filter to re-evaluate its right; the number of
  // filters that succeeded.
  static int notifyRightsObservers();
  // Updates the connected set and forwards attach and stop events to the client.
  void notifyDeviceStatusChanged(DeviceEventMessages event, OSString* deviceData);
  // A snapshot of the connected set for the caller to release; null without one.
  OSSet* getConnectedDevices();

 private:
  IOReturn replaceRights(OSSet* lines);
  // The registered client with a reference for the caller, or null.
  IOUserClient* copyUserClient();

  OSSet* rights_ = nullptr;
  OSSet* connected_ = nullptr;
  // The registered client, held with a reference; a client being created keeps
  // the slot reserved.
  IOUserClient* userClient_ = nullptr;
  bool userClientPending_ = false;
};
