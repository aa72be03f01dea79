#include "QVPDeviceController/QVPDeviceRights.h"

#include <IOKit/IOLib.h>
#include <libkern/c++/OSCollectionIterator.h>
#include <libkern/c++/OSDictionary.h>
#include <libkern/c++/OSNumber.h>

#include "QVPDeviceController/DeviceRightItem.h"
#include "QVPDeviceController/QVPDeviceRightsUserClient.h"
#include "QVPDeviceController/QVPStorageFilter.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_QVPDeviceRights, IOService)

namespace {

const char kRightsListKey[] = "rights-list";
const char kStopListenKey[] = "stop-listen-events";
const uint32_t kStopListenValue = 255;
const char kStorageFilterName[] = "com_varnholt_driver_QVPStorageFilter";
const char kUserClientClassName[] = "com_varnholt_driver_QVPDeviceRightsUserClient";

bool isAdministrator(task_t task) {
  return IOUserClient::clientHasPrivilege(task, kIOClientPrivilegeAdministrator) == kIOReturnSuccess;
}

}  // namespace

bool com_varnholt_driver_QVPDeviceRights::init(OSDictionary* dictionary) {
  if (!IOService::init(dictionary)) return false;
  rights_ = OSSet::withCapacity(0);
  connected_ = OSSet::withCapacity(0);
  if (rights_ == nullptr || connected_ == nullptr) return false;
  // The platform's default user-client creation makes an instance of this class.
  return getProperty(kIOUserClientClassKey) != nullptr || setProperty(kIOUserClientClassKey, kUserClientClassName);
}

void com_varnholt_driver_QVPDeviceRights::free() {
  lockForArbitration();
  OSSafeReleaseNULL(rights_);
  OSSafeReleaseNULL(connected_);
  IOUserClient* client = userClient_;
  userClient_ = nullptr;
  unlockForArbitration();
  if (client != nullptr) client->release();
  IOService::free();
}

IOService* com_varnholt_driver_QVPDeviceRights::probe(IOService* provider, SInt32* score) {
  return IOService::probe(provider, score);
}

bool com_varnholt_driver_QVPDeviceRights::start(IOService* provider) {
  if (!IOService::start(provider)) return false;
  registerService();
  return true;
}

void com_varnholt_driver_QVPDeviceRights::stop(IOService* provider) { IOService::stop(provider); }

IOReturn com_varnholt_driver_QVPDeviceRights::setProperties(OSObject* properties) {
  if (!isAdministrator(current_task())) return kIOReturnNotPrivileged;
  OSDictionary* dictionary = OSDynamicCast(OSDictionary, properties);
  if (dictionary == nullptr) return kIOReturnBadArgument;

  if (OSSet* lines = OSDynamicCast(OSSet, dictionary->getObject(kRightsListKey))) return replaceRights(lines);

  if (OSNumber* stop = OSDynamicCast(OSNumber, dictionary->getObject(kStopListenKey))) {
    if (stop->unsigned32BitValue() == kStopListenValue) {
      IOUserClient* client = copyUserClient();
      auto* ours = OSDynamicCast(com_varnholt_driver_QVPDeviceRightsUserClient, client);
      if (ours != nullptr) ours->stopDeviceEventListener();
      if (client != nullptr) client->release();
    }
    return kIOReturnSuccess;
  }
  return kIOReturnBadArgument;
}

IOReturn com_varnholt_driver_QVPDeviceRights::replaceRights(OSSet* lines) {
  // The new table is built aside and swapped in under the lock: attach decisions
  // meanwhile use the old table whole, never wait for the build, and running out
  // of memory leaves the old table.
  OSCollectionIterator* members = OSCollectionIterator::withCollection(lines);
  if (members == nullptr) return kIOReturnNoMemory;
  OSSet* table = OSSet::withCapacity(lines->getCount());
  if (table == nullptr) {
    members->release();
    return kIOReturnNoMemory;
  }

  unsigned int invalid = 0;
  while (OSObject* member = members->getNextObject()) {
    // A member that is not a line is refused like a line that does not validate,
    // and the members after it are still read.
    OSString* line = OSDynamicCast(OSString, member);
    if (line == nullptr) {
      ++invalid;
      continue;
    }
    com_varnholt_driver_DeviceRightItem* item = new com_varnholt_driver_DeviceRightItem;
    if (item != nullptr && item->init(line->getCStringNoCopy())) {
      table->setObject(item);
    } else {
      ++invalid;
    }
    if (item != nullptr) item->release();
  }
  members->release();
  lockForArbitration();
  OSSet* replaced = rights_;
  rights_ = table;
  unlockForArbitration();
  OSSafeReleaseNULL(replaced);

  // With a refused line the valid ones stay, but attached devices keep their rights.
  if (invalid > 0) return kIOReturnBadArgument;
  notifyRightsObservers();
  return kIOReturnSuccess;
}

IOReturn com_varnholt_driver_QVPDeviceRights::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                                            OSDictionary* properties, IOUserClient** handler) {
  if (!isAdministrator(owningTask)) return kIOReturnNotPrivileged;
  lockForArbitration();
  const bool slotTaken = userClient_ != nullptr || userClientPending_;
  if (!slotTaken) userClientPending_ = true;
  unlockForArbitration();
  if (slotTaken) return kIOReturnNoResources;

  // The client starts without the lock: it may take its own.
  const IOReturn result = IOService::newUserClient(owningTask, securityID, type, properties, handler);

  lockForArbitration();
  userClientPending_ = false;
  if (result == kIOReturnSuccess && handler != nullptr && *handler != nullptr) {
    (*handler)->retain();
    userClient_ = *handler;
  }
  unlockForArbitration();
  return result;
}

void com_varnholt_driver_QVPDeviceRights::onUserClientClose() {
  lockForArbitration();
  IOUserClient* client = userClient_;
  userClient_ = nullptr;
  unlockForArbitration();
  if (client != nullptr) client->release();
}

IOUserClient* com_varnholt_driver_QVPDeviceRights::copyUserClient() {
  lockForArbitration();
  IOUserClient* client = userClient_;
  if (client != nullptr) client->retain();
  unlockForArbitration();
  return client;
}

DeviceRight com_varnholt_driver_QVPDeviceRights::findDeviceRight(const DeviceInfo* device) {
  DeviceRight right = DEVICE_RIGHT_ALLOW;
  if (device == nullptr) return right;
  int bestScore = 0;
  // The device's serial is put in the compared form once, not once per line.
  const td_utils::ComparableSerial serial = td_utils::comparableSerial(device->getSerialNumber());
  lockForArbitration();
  OSCollectionIterator* items = rights_ != nullptr ? OSCollectionIterator::withCollection(rights_) : nullptr;
  if (items != nullptr) {
    while (OSObject* member = items->getNextObject()) {
      auto* item = OSDynamicCast(com_varnholt_driver_DeviceRightItem, member);
      if (item == nullptr) continue;
      const int score = item->matchDevice(device->getDeviceType(), device->getVendorId(), device->getProductId(), serial);
      // On equal scores the item met first keeps its place.
      if (score > bestScore) {
        bestScore = score;
        right = item->getRight();
      }
    }
    items->release();
  }
  unlockForArbitration();
  return right;
}

int com_varnholt_driver_QVPDeviceRights::notifyRightsObservers() {
  OSDictionary* matching = nameMatching(kStorageFilterName);
  if (matching == nullptr) return 0;
  OSIterator* filters = getMatchingServices(matching);
  matching->release();
  if (filters == nullptr) return 0;
  int succeeded = 0;
  while (OSObject* member = filters->getNextObject()) {
    auto* filter = OSDynamicCast(com_varnholt_driver_QVPStorageFilter, member);
    if (filter != nullptr && filter->onRightsChangeNotification()) ++succeeded;
  }
  filters->release();
  return succeeded;
}

void com_varnholt_driver_QVPDeviceRights::notifyDeviceStatusChanged(DeviceEventMessages event, OSString* deviceData) {
  if (deviceData == nullptr) return;
  lockForArbitration();
  if (connected_ != nullptr) {
    if (event == DEV_EVENT_ATTACHED) {
      connected_->setObject(deviceData);
    } else if (event == DEV_EVENT_STOPPED || event == DEV_EVENT_DETACHED) {
      connected_->removeObject(deviceData);
    }
  }
  unlockForArbitration();

  if (event != DEV_EVENT_ATTACHED && event != DEV_EVENT_STOPPED) return;
  IOUserClient* client = copyUserClient();
  auto* ours = OSDynamicCast(com_varnholt_driver_QVPDeviceRightsUserClient, client);
  if (ours != nullptr) ours->notifyDeviceStatusChanged(event, deviceData);
  if (client != nullptr) client->release();
}

OSSet* com_varnholt_driver_QVPDeviceRights::getConnectedDevices() {
  lockForArbitration();
  OSSet* snapshot = connected_ != nullptr ? OSSet::withSet(connected_, connected_->getCount()) : nullptr;
  unlockForArbitration();
  return snapshot;
}

IOReturn com_varnholt_driver_QVPDeviceRights::StructIStructO(DevEnumKey* key, DevEnumData* data, uint32_t inputSize,
                                                             uint32_t* outputSize) {
  (void)inputSize;  // the dispatch table fixes it
  if (data == nullptr || outputSize == nullptr) return kIOReturnBadArgument;
  // Clears what the caller gave; fields are written only into a whole reply.
  memset(data, 0, *outputSize);
  if (*outputSize < sizeof(DevEnumData) || key == nullptr) return kIOReturnBadArgument;

  OSSet* devices = getConnectedDevices();
  if (devices == nullptr) return kIOReturnSuccess;
  OSCollectionIterator* entries = OSCollectionIterator::withCollection(devices);
  if (entries == nullptr) {
    devices->release();
    return kIOReturnNoMemory;
  }

  const int32_t startIndex = static_cast<int32_t>(key->startIndex);
  char* position = data->text;
  size_t room = sizeof(data->text);
  int32_t index = 0;
  bool walkedToEnd = true;
  while (OSObject* member = entries->getNextObject()) {
    const int32_t entryIndex = index++;
    if (entryIndex < startIndex) continue;
    const OSString* entry = OSDynamicCast(OSString, member);
    if (entry == nullptr) continue;
    const int written = snprintf(position, room, "%s\n", entry->getCStringNoCopy());
    if (written < 0 || static_cast<size_t>(written) + 1 > room) {
      // The entry that did not fit is not part of the reply.
      memset(position, 0, room);
      data->status = DEV_ENUM_MORE;
      walkedToEnd = false;
      break;
    }
    data->length += static_cast<uint32_t>(written);
    data->count += 1;
    position += written;
    room -= static_cast<size_t>(written);
  }
  if (walkedToEnd && startIndex >= index) data->status = DEV_ENUM_PAST_END;
  data->length += 1;

  entries->release();
  devices->release();
  return kIOReturnSuccess;
}
