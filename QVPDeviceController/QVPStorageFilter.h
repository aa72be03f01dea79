#pragma once
// The filter that sits on a removable storage medium. It identifies the device
// behind the medium, asks the rights service for the device's right and decides
// what the system may see of the medium:
// - left unfiltered: the filter declines to start and the system uses the medium;
// - hidden: the filter starts and publishes nothing above it;
// - controlled: the filter publishes a child medium "QVP_Controlled_<right>",
//   read-only or writable, carrying the device data string under "QVPMatch", and
//   passes every transfer of the child to the medium;
// - ejected: an optical disc is ejected.
// It decides again when the daemon pushes a new rights table, and reports the
// device's attach (1), stop (2) and detach (3) to the rights service.
//
// The filter's lock guards its child medium, its rights-service reference, its
// right and its device data string. It may be held while the rights service and,
// through it, the user client are called, never the other way round.

#include <IOKit/IOLocks.h>
#include <IOKit/storage/IOMedia.h>
#include <IOKit/storage/IOStorage.h>
#include <libkern/c++/OSString.h>

#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/QVPDeviceRightsInterface.h"
#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceTypes.h"

class com_varnholt_driver_QVPDeviceRights;

// The medium's content hint when it is not empty, else its content when that is
// not empty, else null (also for a null medium).
const char* getSafeContentHint(IOMedia* media);

extern "C" {
// 1 for the recordable and rewritable optical medium types ("CD-R", "CD-RW",
// "HD DVD-R", "HD DVD-RW", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW"), else 0.
int qvp_is_witeable_cd_dvd_media(const char* mediaType);
}

class com_varnholt_driver_QVPStorageFilter : public IOStorage {
  OSDeclareDefaultStructors(com_varnholt_driver_QVPStorageFilter)

 public:
  // Decides again after a new rights table; whether that succeeded. A filter that
  // is terminating is not re-evaluated (false).
  virtual bool onRightsChangeNotification();
  // The device line "%x\t%x\t%x\t%s\t%s\t%s\t%x" (type, vendor id, product id,
  // serial number, vendor name, product name, right), built once with the right of
  // that moment and kept until detach; one reference for the caller, or null.
  virtual OSString* getDeviceDataString();

  bool init(OSDictionary* dictionary = nullptr) override;
  void free() override;
  IOReturn setProperties(OSObject* properties) override;
  bool requestTerminate(IOService* provider, IOOptionBits options) override;
  bool willTerminate(IOService* provider, IOOptionBits options) override;
  bool didTerminate(IOService* provider, IOOptionBits options, bool* defer) override;

  // Takes media of the device classes the extension controls (USB storage, card
  // reader, FireWire, optical, Thunderbolt), except its own child media and what
  // lies inside them.
  IOService* probe(IOService* provider, SInt32* score) override;
  bool start(IOService* provider) override;
  // Reports the stop (event 2) unless the filter was stopped on request or sits on
  // an optical disc; lets go of the child and the rights service.
  void stop(IOService* provider) override;
  // Reports the detach (event 3) and lets go of the device data string.
  void detach(IOService* provider) override;
  // Options kIOServiceRequired | kIOServiceSynchronous (3) mark the filter stopped
  // on request: its stop sends no event.
  bool terminate(IOOptionBits options = 0) override;
  // kIOMessageServiceIsRequestingClose clears the stopped-on-request mark.
  IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;
  // The medium.
  IOService* getProvider() const override;

  // Opening, reads, writes and flushes of the child pass to the medium, always in
  // the filter's own name; nothing is inspected or blocked here.
  bool handleOpen(IOService* client, IOOptionBits options, void* access) override;
  bool handleIsOpen(const IOService* client) const override;
  void handleClose(IOService* client, IOOptionBits options) override;
  using IOStorage::read;
  using IOStorage::write;
  void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
            IOStorageCompletion* completion) override;
  void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
             IOStorageCompletion* completion) override;
  IOReturn synchronizeCache(IOService* client) override;

  // The device class of the medium, 0 when the extension does not control it.
  DeviceType isDeviceInteresting(IOMedia* media) const;
  // Fills the record from the registry; true when the device was identified.
  bool getDeviceInfo(IOMedia* media, DeviceInfo& info);
  // The device's right from the rights service; 1 (allow) without one.
  DeviceRight queryCurrentRight();
  // Hands the event and the device data string to the rights service.
  void notifyDeviceStatusChanged(DeviceEventMessages event);
  // Creates, attaches and (for a publishing right) registers the child medium for
  // the right; the child, or null.
  IOMedia* forkMedia(IOMedia* medium, DeviceRight right);
  // Removes the child; on optical media ejects the disc instead. Whether that worked.
  bool terminateChildMedia();
  // The rights service with one reference for the caller, waiting up to 15 s for
  // it to be registered; null without one.
  static com_varnholt_driver_QVPDeviceRights* getQvpRightsService();

  // What the filter knows of its device.
  const DeviceInfo& getDeviceInfoRecord() const { return deviceInfo_; }

 private:
  typedef void (IOStorage::*Transfer)(IOService*, UInt64, IOMemoryDescriptor*, IOStorageAttributes*,
                                      IOStorageCompletion*);

  bool isOptical() const;
  IOMedia* medium() const;
  void passToMedium(Transfer transfer, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
                    IOStorageCompletion* completion);
  // The decisions for a right, by the device's trust level and encryption.
  bool isAllowing(DeviceRight right) const;
  bool isForking(DeviceRight right) const;
  bool isReadOnly(DeviceRight right) const;
  bool isPublishing(DeviceRight right) const;
  // Hides the medium for a new right ("terminate the child"); currentRight takes
  // the right when that worked.
  bool hideForRight(DeviceRight right);
  // Removes the child and the filter itself, so the platform offers the medium to
  // matching again and a new filter decides from scratch.
  bool restartForRight(DeviceRight right);
  OSString* buildDeviceDataString() const;

  IOMedia* childMedia_ = nullptr;
  DeviceInfo deviceInfo_;
  DeviceRight currentRight_ = DEVICE_RIGHT_ALLOW;
  com_varnholt_driver_QVPDeviceRights* rightsService_ = nullptr;
  OSString* deviceDataString_ = nullptr;
  bool stopped_ = false;
  IORecursiveLock* lock_ = nullptr;
};
