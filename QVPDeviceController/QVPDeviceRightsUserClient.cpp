#include "QVPDeviceController/QVPDeviceRightsUserClient.h"

#include <IOKit/IOKitKeys.h>
#include <IOKit/IOLib.h>

#include "QVPDeviceController/QVPDeviceRights.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_QVPDeviceRightsUserClient, IOUserClient)

namespace {

// Entry space of the event queue: payloads and their 4-byte sizes.
const UInt32 kEventQueueSize = 4100;
// One record: the event byte and at most 254 characters with their NUL.
const size_t kRecordSize = 256;
const UInt32 kQueueMemoryType = 0;

}  // namespace

IOExternalMethodDispatch com_varnholt_driver_QVPDeviceRightsUserClient::sMethods[4] = {
    {&com_varnholt_driver_QVPDeviceRightsUserClient::sOpenUserClient, 0, 0, 0, 0},
    {&com_varnholt_driver_QVPDeviceRightsUserClient::sCloseUserClient, 0, 0, 0, 0},
    {&com_varnholt_driver_QVPDeviceRightsUserClient::sStructIStructO, 0, sizeof(DevEnumKey), 0, sizeof(DevEnumData)},
    {&com_varnholt_driver_QVPDeviceRightsUserClient::sTakeRecordsDropped, 0, 0, 1, 0},
};

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::sOpenUserClient(OSObject* target, void* reference,
                                                                        IOExternalMethodArguments* arguments) {
  (void)reference;
  (void)arguments;
  return callOnClient(target, &com_varnholt_driver_QVPDeviceRightsUserClient::openUserClient);
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::sCloseUserClient(OSObject* target, void* reference,
                                                                         IOExternalMethodArguments* arguments) {
  (void)reference;
  (void)arguments;
  return callOnClient(target, &com_varnholt_driver_QVPDeviceRightsUserClient::closeUserClient);
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::callOnClient(OSObject* target, IOReturn (
    com_varnholt_driver_QVPDeviceRightsUserClient::*method)()) {
  auto* client = OSDynamicCast(com_varnholt_driver_QVPDeviceRightsUserClient, target);
  return client != nullptr ? (client->*method)() : kIOReturnBadArgument;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::sStructIStructO(OSObject* target, void* reference,
                                                                        IOExternalMethodArguments* arguments) {
  (void)reference;
  auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, target);
  if (rights == nullptr) return kIOReturnNotAttached;
  return rights->StructIStructO(static_cast<DevEnumKey*>(const_cast<void*>(arguments->structureInput)),
                                static_cast<DevEnumData*>(arguments->structureOutput), arguments->structureInputSize,
                                &arguments->structureOutputSize);
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::sTakeRecordsDropped(OSObject* target, void* reference,
                                                                            IOExternalMethodArguments* arguments) {
  (void)reference;
  auto* client = OSDynamicCast(com_varnholt_driver_QVPDeviceRightsUserClient, target);
  if (client == nullptr || arguments->scalarOutput == nullptr) return kIOReturnBadArgument;
  arguments->scalarOutput[0] = client->takeRecordsDropped() ? 1 : 0;
  return kIOReturnSuccess;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::externalMethod(uint32_t selector,
                                                                      IOExternalMethodArguments* arguments,
                                                                      IOExternalMethodDispatch* dispatch,
                                                                      OSObject* target, void* reference) {
  if (selector >= sizeof(sMethods) / sizeof(sMethods[0])) {
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
  }
  dispatch = &sMethods[selector];
  // The device list is the rights service's; it stays while the call runs.
  com_varnholt_driver_QVPDeviceRights* rights = nullptr;
  if (target == nullptr) {
    if (selector == 2) {
      rights = copyProvider();
      target = rights;
      if (target == nullptr) return kIOReturnNotAttached;
    } else {
      target = this;
    }
  }
  const IOReturn result = IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
  OSSafeReleaseNULL(rights);
  return result;
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::initWithTask(task_t owningTask, void* securityID, UInt32 type,
                                                                 OSDictionary* properties) {
  const bool initialised = IOUserClient::initWithTask(owningTask, securityID, type, properties);
  if (initialised && properties != nullptr && properties->getObject(kIOUserClientCrossEndianKey) != nullptr) {
    setProperty(kIOUserClientCrossEndianCompatibleKey, true);
  }
  task_ = owningTask;
  provider_ = nullptr;
  queue_ = nullptr;
  queueMemory_ = nullptr;
  return initialised;
}

void com_varnholt_driver_QVPDeviceRightsUserClient::free() {
  // A client whose start failed half way was never stopped.
  OSSafeReleaseNULL(queueMemory_);
  OSSafeReleaseNULL(queue_);
  IOUserClient::free();
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::start(IOService* provider) {
  auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, provider);
  if (rights == nullptr) return false;
  IODataQueue* queue = IODataQueue::withCapacity(kEventQueueSize);
  if (queue == nullptr) return false;
  IOMemoryDescriptor* memory = queue->getMemoryDescriptor();
  if (memory == nullptr) {
    queue->release();
    return false;
  }
  lockForArbitration();
  provider_ = rights;
  queue_ = queue;
  queueMemory_ = memory;
  unlockForArbitration();
  return IOUserClient::start(provider);
}

void com_varnholt_driver_QVPDeviceRightsUserClient::stop(IOService* provider) {
  stopDeviceEventListener();
  lockForArbitration();
  IOMemoryDescriptor* memory = queueMemory_;
  IODataQueue* queue = queue_;
  queueMemory_ = nullptr;
  queue_ = nullptr;
  // The service may go once this client has left it.
  provider_ = nullptr;
  unlockForArbitration();
  OSSafeReleaseNULL(memory);
  OSSafeReleaseNULL(queue);
  IOUserClient::stop(provider);
}

com_varnholt_driver_QVPDeviceRights* com_varnholt_driver_QVPDeviceRightsUserClient::copyProvider() {
  lockForArbitration();
  com_varnholt_driver_QVPDeviceRights* rights = provider_;
  if (rights != nullptr) rights->retain();
  unlockForArbitration();
  return rights;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::openUserClient() {
  com_varnholt_driver_QVPDeviceRights* rights = copyProvider();
  if (rights == nullptr) return kIOReturnNotAttached;
  IOReturn result = kIOReturnNotAttached;
  if (!isInactive()) result = rights->open(this) ? kIOReturnSuccess : kIOReturnExclusiveAccess;
  rights->release();
  return result;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::closeUserClient() {
  com_varnholt_driver_QVPDeviceRights* rights = copyProvider();
  if (rights == nullptr) return kIOReturnNotAttached;
  IOReturn result = kIOReturnNotOpen;
  if (rights->isOpen(this)) {
    rights->close(this);
    result = kIOReturnSuccess;
  }
  rights->release();
  return result;
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::enqueueRecord(const void* record, UInt32 size, bool noteDrop) {
  lockForArbitration();
  const bool queued = queue_ != nullptr && queue_->enqueue(const_cast<void*>(record), size);
  if (!queued && queue_ != nullptr && noteDrop) recordsDropped_ = true;
  unlockForArbitration();
  return queued;
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::takeRecordsDropped() {
  lockForArbitration();
  const bool dropped = recordsDropped_;
  recordsDropped_ = false;
  unlockForArbitration();
  return dropped;
}

void com_varnholt_driver_QVPDeviceRightsUserClient::notifyDeviceStatusChanged(DeviceEventMessages event,
                                                                             OSString* deviceData) {
  if (deviceData == nullptr) return;
  char record[kRecordSize] = {};
  record[0] = static_cast<char>(event & 0xFF);
  snprintf(record + 1, kRecordSize - 1, "%s", deviceData->getCStringNoCopy());
  const size_t length = deviceData->getLength() + 1;
  // A full queue drops the record and notes it: the daemon lists the devices
  // again once it has drained the queue.
  enqueueRecord(record, static_cast<UInt32>(length <= kRecordSize ? length : kRecordSize), true);
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::stopDeviceEventListener() {
  const UInt8 record = static_cast<UInt8>(DEV_EVENT_STOP_LISTEN);
  return enqueueRecord(&record, sizeof(record), false);
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::registerNotificationPort(mach_port_t port, UInt32 type,
                                                                                UInt32 refCon) {
  (void)type;
  (void)refCon;
  lockForArbitration();
  const bool hasQueue = queue_ != nullptr;
  if (hasQueue) queue_->setNotificationPort(port);
  unlockForArbitration();
  return hasQueue ? kIOReturnSuccess : kIOReturnError;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                                           IOMemoryDescriptor** memory) {
  if (options != nullptr) *options = 0;
  if (memory != nullptr) *memory = nullptr;
  if (type != kQueueMemoryType || options == nullptr || memory == nullptr) return kIOReturnNoMemory;
  lockForArbitration();
  IOMemoryDescriptor* shared = queue_ != nullptr ? queueMemory_ : nullptr;
  if (shared != nullptr) shared->retain();
  unlockForArbitration();
  if (shared == nullptr) return kIOReturnNoMemory;
  *memory = shared;
  return kIOReturnSuccess;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::clientClose() {
  if (com_varnholt_driver_QVPDeviceRights* rights = copyProvider()) {
    rights->onUserClientClose();
    rights->release();
  }
  closeUserClient();
  terminate();
  return kIOReturnSuccess;
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::clientDied() { return IOUserClient::clientDied(); }

bool com_varnholt_driver_QVPDeviceRightsUserClient::willTerminate(IOService* provider, IOOptionBits options) {
  return IOUserClient::willTerminate(provider, options);
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::didTerminate(IOService* provider, IOOptionBits options,
                                                                 bool* defer) {
  closeUserClient();
  if (defer != nullptr) *defer = false;
  return IOUserClient::didTerminate(provider, options, defer);
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::terminate(IOOptionBits options) {
  return IOUserClient::terminate(options);
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::finalize(IOOptionBits options) {
  return IOUserClient::finalize(options);
}

IOReturn com_varnholt_driver_QVPDeviceRightsUserClient::message(UInt32 type, IOService* provider, void* argument) {
  return IOUserClient::message(type, provider, argument);
}
