#include "QVPDeviceController/QVPStorageFilter.h"

#include <IOKit/IOLib.h>
#include <IOKit/storage/IOBlockStorageDriver.h>
#include <libkern/c++/OSContainers.h>

#include "QVPDeviceController/QVPDeviceRights.h"
#include "src/util/trusted_devices/TrustedDeviceItem.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_QVPStorageFilter, IOStorage)

namespace {

const char kRightsServiceName[] = "com_varnholt_driver_QVPDeviceRights";
const uint64_t kRightsServiceWait = 15 * NSEC_PER_SEC;
const uint64_t kThunderboltSwitchWait = 10 * NSEC_PER_SEC;
// Marks the child media of this extension; its value is the device data string.
const char kQvpMatchKey[] = "QVPMatch";
const char kDeviceDataFormat[] = "%x\t%x\t%x\t%s\t%s\t%s\t%x";
const size_t kLocalDeviceDataSize = 128;

// Partitions that hold no user data: an EFI system partition, an Apple boot
// partition, a Core Storage partition, and "SANDS".
const char* const kIgnoredContents[] = {
    "SANDS",
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "426F6F74-0000-11AA-AA11-00306543ECAC",
    "53746F72-6167-11AA-AA11-00306543ECAC",
};

const char* const kWritableOpticalTypes[] = {
    "CD-R", "CD-RW", "HD DVD-R", "HD DVD-RW", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW",
};

// Properties of the medium that its child carries too, with their types.
struct CopiedProperty {
  const char* key;
  const OSMetaClass* type;
};

const CopiedProperty kCopiedProperties[] = {
    {"Partition ID", OSTypeID(OSNumber)},
    {"Type", OSTypeID(OSString)},
    {"Information Version", OSTypeID(OSNumber)},
    {"Media Status", OSTypeID(OSNumber)},
    {"Medium Type", OSTypeID(OSNumber)},
    {"Medium Condition", OSTypeID(OSNumber)},
    {"Size", OSTypeID(OSNumber)},
    {"Volume Status", OSTypeID(OSNumber)},
    {"Write Protect Reason", OSTypeID(OSNumber)},
    {"Preferred Block Size", OSTypeID(OSNumber)},
    {"Removable", OSTypeID(OSBoolean)},
    {"Zone Information", OSTypeID(OSDictionary)},
    {"IOMediaIcon", OSTypeID(OSDictionary)},
    {"Medium Unique ID", OSTypeID(OSData)},
    {"UUID", OSTypeID(OSString)},
};

bool isClass(const IORegistryEntry* entry, const char* className) { return entry->metaCast(className) != nullptr; }

const OSString* stringProperty(const IORegistryEntry* entry, const char* key) {
  return OSDynamicCast(OSString, entry->getProperty(key));
}

const OSNumber* numberProperty(const IORegistryEntry* entry, const char* key) {
  return OSDynamicCast(OSNumber, entry->getProperty(key));
}

bool isOpticalMedium(const IORegistryEntry* entry) {
  return isClass(entry, "IOCDMedia") || isClass(entry, "IODVDMedia");
}

bool isUsbDevice(const IORegistryEntry* entry) {
  return isClass(entry, "IOUSBDevice") || isClass(entry, "IOUSBHostDevice");
}

bool isThunderbolt(const IORegistryEntry* entry) {
  return isClass(entry, "IOThunderboltSwitch") ||
         (isClass(entry, "IOPCIDevice") && stringProperty(entry, "Thunderbolt Path") != nullptr);
}

bool carriesQvpMatch(const IORegistryEntry* entry) { return stringProperty(entry, kQvpMatchKey) != nullptr; }

// Where a bus device keeps its identity. The serial number is a string, or a
// 64-bit number written with `serialFormat`.
struct BusIdentityKeys {
  const char* serial;
  const char* serialFormat;
  const char* vendorId;
  const char* productId;
  const char* vendorName;
  const char* productName;
};

const BusIdentityKeys kUsbKeys = {"USB Serial Number", nullptr, "idVendor", "idProduct", "USB Vendor Name",
                                  "USB Product Name"};
const BusIdentityKeys kFireWireKeys = {"GUID", "%llX", "Vendor_ID", "Model_ID", "FireWire Vendor Name",
                                       "FireWire Product Name"};
const BusIdentityKeys kThunderboltSwitchKeys = {"UID", "%016llX", "Device Vendor ID", "Device Model ID",
                                                "Device Vendor Name", "Device Model Name"};

// Takes what the device has of its identity; what it lacks stays as it was.
void readBusIdentity(const IORegistryEntry* device, const BusIdentityKeys& keys, DeviceInfo& info) {
  if (keys.serialFormat == nullptr) {
    if (const OSString* text = stringProperty(device, keys.serial)) info.setSerialNumber(text->getCStringNoCopy());
  } else if (const OSNumber* number = numberProperty(device, keys.serial)) {
    char text[32];
    snprintf(text, sizeof(text), keys.serialFormat, number->unsigned64BitValue());
    info.setSerialNumber(text);
  }
  if (const OSNumber* number = numberProperty(device, keys.vendorId)) info.setVendorId(number->unsigned32BitValue());
  if (const OSNumber* number = numberProperty(device, keys.productId)) info.setProductId(number->unsigned32BitValue());
  if (const OSString* text = stringProperty(device, keys.vendorName)) info.setVendorName(text->getCStringNoCopy(), 0);
  if (const OSString* text = stringProperty(device, keys.productName)) {
    info.setProductName(text->getCStringNoCopy(), 0);
  }
}

// The registry name "VENDOR PRODUCT..." of an optical medium: the whole name is
// the serial number. Whether the object had a name to take.
bool readOpticalIdentity(const IORegistryEntry* media, DeviceInfo& info) {
  info.setDeviceType(DEVICE_TYPE_INTERNAL_CD_DVD);
  info.setVendorId(0);
  info.setProductId(0);
  bool named = false;
  const char* name = media->getName();
  if (name != nullptr && name[0] != '\0') {
    const char* space = strchr(name, ' ');
    info.setSerialNumber(name);
    info.setVendorName(name, space != nullptr ? static_cast<int>(space - name) : 0);
    info.setProductName(space != nullptr ? space + 1 : name, 0);
    named = true;
  }
  if (const OSString* type = stringProperty(media, "Type")) {
    info.setBurnable(qvp_is_witeable_cd_dvd_media(type->getCStringNoCopy()) != 0);
  }
  return named;
}

// The SD card reader, named by the PCI match "pci<vendor>,<product>". Whether the
// match names the device.
bool readCardReaderIdentity(const IORegistryEntry* reader, DeviceInfo& info) {
  info.setDeviceType(DEVICE_TYPE_INTERNAL_CARD_READER);
  info.setVendorId(0);
  info.setProductId(0);
  info.setVendorName("Apple", 0);
  info.setProductName("SDXC Card Reader", 0);
  info.setSerialNumber(nullptr);
  const OSString* matched = stringProperty(reader, "IONameMatched");
  if (matched == nullptr || matched->getLength() < 4) return false;
  const char* text = matched->getCStringNoCopy();
  if (strncmp(text, "pci", 3) == 0) {
    char* end = nullptr;
    info.setVendorId(static_cast<uint32_t>(strtoul(text + 3, &end, 16)));
    if (*end == ',') info.setProductId(static_cast<uint32_t>(strtoul(end + 1, nullptr, 16)));
  }
  return true;
}

// The registered Thunderbolt switch whose "UID" is the number, waiting up to 10 s;
// one reference for the caller, or null.
IOService* waitForThunderboltSwitch(uint64_t uid) {
  OSDictionary* matching = IOService::serviceMatching("IOThunderboltSwitch");
  const OSSymbol* key = OSSymbol::withCString("UID");
  OSNumber* value = OSNumber::withNumber(uid, 64);
  IOService* found = nullptr;
  if (matching != nullptr && key != nullptr && value != nullptr &&
      IOService::propertyMatching(key, value, matching) != nullptr) {
    found = IOService::waitForMatchingService(matching, kThunderboltSwitchWait);
  }
  OSSafeReleaseNULL(matching);
  OSSafeReleaseNULL(key);
  OSSafeReleaseNULL(value);
  return found;
}

// A Thunderbolt disk, named by its switch when it can be found.
void readThunderboltIdentity(IOService* ancestor, DeviceInfo& info) {
  info.setDeviceType(DEVICE_TYPE_THUNDERBOLT_STORAGE);
  info.setVendorId(0x8086);
  info.setProductId(0);
  info.setVendorName("Intel", 0);
  info.setProductName("Thunderbolt Controller", 0);
  info.setSerialNumber("000000");

  IOService* found = nullptr;
  const IORegistryEntry* tunnelSwitch = nullptr;
  if (isClass(ancestor, "IOThunderboltSwitch")) {
    tunnelSwitch = ancestor;
  } else if (const OSData* guid = OSDynamicCast(OSData, ancestor->getProperty("Tunnel Endpoint GUID"))) {
    if (guid->getLength() >= sizeof(uint64_t)) {
      uint64_t uid = 0;
      memcpy(&uid, guid->getBytesNoCopy(), sizeof(uid));
      found = waitForThunderboltSwitch(uid);
      tunnelSwitch = found;
    }
  }
  if (tunnelSwitch != nullptr) readBusIdentity(tunnelSwitch, kThunderboltSwitchKeys, info);
  OSSafeReleaseNULL(found);
}

}  // namespace

const char* getSafeContentHint(IOMedia* media) {
  if (media == nullptr) return nullptr;
  const char* hint = media->getContentHint();
  if (hint != nullptr && hint[0] != '\0') return hint;
  const char* content = media->getContent();
  if (content != nullptr && content[0] != '\0') return content;
  return nullptr;
}

extern "C" int qvp_is_witeable_cd_dvd_media(const char* mediaType) {
  if (mediaType == nullptr) return 0;
  for (const char* writable : kWritableOpticalTypes) {
    if (strcmp(mediaType, writable) == 0) return 1;
  }
  return 0;
}

// --- Lifecycle ---

bool com_varnholt_driver_QVPStorageFilter::init(OSDictionary* dictionary) {
  if (!IOStorage::init(dictionary)) return false;
  childMedia_ = nullptr;
  currentRight_ = DEVICE_RIGHT_ALLOW;
  rightsService_ = nullptr;
  deviceDataString_ = nullptr;
  stopped_ = false;
  lock_ = IORecursiveLockAlloc();
  return lock_ != nullptr;
}

void com_varnholt_driver_QVPStorageFilter::free() {
  OSSafeReleaseNULL(childMedia_);
  OSSafeReleaseNULL(rightsService_);
  OSSafeReleaseNULL(deviceDataString_);
  if (lock_ != nullptr) IORecursiveLockFree(lock_);
  lock_ = nullptr;
  IOStorage::free();
}

IOReturn com_varnholt_driver_QVPStorageFilter::setProperties(OSObject* properties) {
  return IOStorage::setProperties(properties);
}

bool com_varnholt_driver_QVPStorageFilter::requestTerminate(IOService* provider, IOOptionBits options) {
  return IOStorage::requestTerminate(provider, options);
}

bool com_varnholt_driver_QVPStorageFilter::willTerminate(IOService* provider, IOOptionBits options) {
  return IOStorage::willTerminate(provider, options);
}

bool com_varnholt_driver_QVPStorageFilter::didTerminate(IOService* provider, IOOptionBits options, bool* defer) {
  return IOStorage::didTerminate(provider, options, defer);
}

IOService* com_varnholt_driver_QVPStorageFilter::probe(IOService* provider, SInt32* score) {
  if (IOStorage::probe(provider, score) != this) return nullptr;
  IOMedia* media = OSDynamicCast(IOMedia, provider);
  if (media == nullptr) return nullptr;
  const DeviceType type = isDeviceInteresting(media);
  deviceInfo_.setDeviceType(type);
  if (type == DEVICE_TYPE_NONE || carriesQvpMatch(media)) return nullptr;
  // Optical drives on USB are left to the daemon.
  const bool optical = isOpticalMedium(media);
  if (type == DEVICE_TYPE_USB_STORAGE && optical) return nullptr;
  if (type == DEVICE_TYPE_INTERNAL_CD_DVD && !optical) return nullptr;
  // Volumes and partitions inside a child medium of this extension are not filtered again.
  for (IOService* ancestor = media->getProvider(); ancestor != nullptr; ancestor = ancestor->getProvider()) {
    if (OSDynamicCast(IOMedia, ancestor) != nullptr && carriesQvpMatch(ancestor)) return nullptr;
  }
  return this;
}

bool com_varnholt_driver_QVPStorageFilter::start(IOService* provider) {
  IOMedia* media = OSDynamicCast(IOMedia, provider);
  if (media == nullptr || !IOStorage::start(provider)) return false;
  IORecursiveLockLock(lock_);
  bool started = false;
  if (getDeviceInfo(media, deviceInfo_)) {
    currentRight_ = queryCurrentRight();
    const bool optical = isOptical();
    bool attachReported = false;
    bool failStart = false;
    if (optical && (currentRight_ == DEVICE_RIGHT_ALLOW ||
                    (currentRight_ == DEVICE_RIGHT_READ_ONLY && !deviceInfo_.isBurnable()))) {
      notifyDeviceStatusChanged(DEV_EVENT_ATTACHED);
      attachReported = true;
      failStart = true;
    }
    if (deviceInfo_.doNotAttachIfAllowed() && isAllowing(currentRight_)) {
      // The medium stays the system's own; the daemon still learns of the device, once.
      if (!attachReported) notifyDeviceStatusChanged(DEV_EVENT_ATTACHED);
      failStart = true;
    }
    if (!failStart && (!isForking(currentRight_) || forkMedia(media, currentRight_) != nullptr)) {
      if (optical && currentRight_ != DEVICE_RIGHT_ALLOW) {
        // A pressed disc may stay read-only; anything recordable goes. A failed
        // eject keeps the right the device has.
        const bool keepsDisc = (currentRight_ == DEVICE_RIGHT_READ_ONLY || currentRight_ == DEVICE_RIGHT_USER_SET) &&
                               !deviceInfo_.isBurnable();
        if (!keepsDisc) terminateChildMedia();
      }
      registerService();
      if (!optical) notifyDeviceStatusChanged(DEV_EVENT_ATTACHED);
      started = true;
    }
  }
  IORecursiveLockUnlock(lock_);
  return started;
}

void com_varnholt_driver_QVPStorageFilter::stop(IOService* provider) {
  IORecursiveLockLock(lock_);
  if (isOptical()) {
    stopped_ = true;
  } else if (!stopped_) {
    notifyDeviceStatusChanged(DEV_EVENT_STOPPED);
  }
  IOMedia* child = childMedia_;
  com_varnholt_driver_QVPDeviceRights* rights = rightsService_;
  childMedia_ = nullptr;
  rightsService_ = nullptr;
  IORecursiveLockUnlock(lock_);
  OSSafeReleaseNULL(child);
  OSSafeReleaseNULL(rights);
  IOStorage::stop(provider);
}

void com_varnholt_driver_QVPStorageFilter::detach(IOService* provider) {
  IORecursiveLockLock(lock_);
  // The connected set holds device data strings by identity: one that was never
  // built cannot be there.
  if (deviceDataString_ != nullptr) notifyDeviceStatusChanged(DEV_EVENT_DETACHED);
  OSString* line = deviceDataString_;
  deviceDataString_ = nullptr;
  IORecursiveLockUnlock(lock_);
  OSSafeReleaseNULL(line);
  IOStorage::detach(provider);  // may drop the last reference to this filter
}

bool com_varnholt_driver_QVPStorageFilter::terminate(IOOptionBits options) {
  if (options == (kIOServiceRequired | kIOServiceSynchronous)) {
    IORecursiveLockLock(lock_);
    stopped_ = true;
    IORecursiveLockUnlock(lock_);
  }
  return IOStorage::terminate(options);
}

IOReturn com_varnholt_driver_QVPStorageFilter::message(UInt32 type, IOService* provider, void* argument) {
  if (type == kIOMessageServiceIsRequestingClose) {
    IORecursiveLockLock(lock_);
    stopped_ = false;
    IORecursiveLockUnlock(lock_);
  }
  return IOStorage::message(type, provider, argument);
}

IOService* com_varnholt_driver_QVPStorageFilter::getProvider() const { return IOStorage::getProvider(); }

// --- Pass-through to the medium ---

IOMedia* com_varnholt_driver_QVPStorageFilter::medium() const { return OSDynamicCast(IOMedia, getProvider()); }

bool com_varnholt_driver_QVPStorageFilter::handleOpen(IOService* client, IOOptionBits options, void* access) {
  (void)client;
  IOMedia* media = medium();
  return media != nullptr &&
         media->open(this, options, static_cast<IOStorageAccess>(reinterpret_cast<uintptr_t>(access)));
}

bool com_varnholt_driver_QVPStorageFilter::handleIsOpen(const IOService* client) const {
  (void)client;
  IOMedia* media = medium();
  return media != nullptr && media->isOpen(this);
}

void com_varnholt_driver_QVPStorageFilter::handleClose(IOService* client, IOOptionBits options) {
  (void)client;
  if (IOMedia* media = medium()) media->close(this, options);
}

void com_varnholt_driver_QVPStorageFilter::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                                IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  passToMedium(&IOStorage::read, byteStart, buffer, attributes, completion);
}

void com_varnholt_driver_QVPStorageFilter::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                                 IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  passToMedium(&IOStorage::write, byteStart, buffer, attributes, completion);
}

void com_varnholt_driver_QVPStorageFilter::passToMedium(Transfer transfer, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                                        IOStorageAttributes* attributes,
                                                        IOStorageCompletion* completion) {
  IOMedia* media = medium();
  if (media == nullptr) return complete(completion, kIOReturnNoMedia, 0);
  (media->*transfer)(this, byteStart, buffer, attributes, completion);
}

IOReturn com_varnholt_driver_QVPStorageFilter::synchronizeCache(IOService* client) {
  (void)client;
  IOMedia* media = medium();
  return media == nullptr ? kIOReturnNoMedia : media->synchronizeCache(this);
}

// --- Identification ---

DeviceType com_varnholt_driver_QVPStorageFilter::isDeviceInteresting(IOMedia* media) const {
  if (media == nullptr) return DEVICE_TYPE_NONE;
  if (const char* hint = getSafeContentHint(media)) {
    for (const char* ignored : kIgnoredContents) {
      if (strcmp(hint, ignored) == 0) return DEVICE_TYPE_NONE;
    }
  }
  for (IOService* ancestor = media->getProvider(); ancestor != nullptr; ancestor = ancestor->getProvider()) {
    if (isUsbDevice(ancestor)) return DEVICE_TYPE_USB_STORAGE;
    if (isClass(ancestor, "IOFireWireUnit")) return DEVICE_TYPE_FIREWIRE;
    if (isOpticalMedium(ancestor)) return DEVICE_TYPE_INTERNAL_CD_DVD;
    if (isClass(ancestor, "AppleSDXC")) return DEVICE_TYPE_INTERNAL_CARD_READER;
    if (isThunderbolt(ancestor)) return DEVICE_TYPE_THUNDERBOLT_STORAGE;
  }
  return isOpticalMedium(media) ? DEVICE_TYPE_INTERNAL_CD_DVD : DEVICE_TYPE_NONE;
}

bool com_varnholt_driver_QVPStorageFilter::getDeviceInfo(IOMedia* media, DeviceInfo& info) {
  info.setDeviceType(DEVICE_TYPE_NONE);
  if (media == nullptr) return false;
  bool identified = false;
  // The bus devices end the walk; optical media and card readers above the medium
  // may still be overruled by what lies further up.
  for (IOService* ancestor = media->getProvider(); ancestor != nullptr; ancestor = ancestor->getProvider()) {
    if (isUsbDevice(ancestor)) {
      info.setDeviceType(DEVICE_TYPE_USB_STORAGE);
      readBusIdentity(ancestor, kUsbKeys, info);
      identified = true;
      break;
    }
    if (isClass(ancestor, "IOFireWireUnit")) {
      info.setDeviceType(DEVICE_TYPE_FIREWIRE);
      readBusIdentity(ancestor, kFireWireKeys, info);
      identified = true;
      break;
    }
    if (isOpticalMedium(ancestor)) {
      if (readOpticalIdentity(ancestor, info)) identified = true;
      continue;
    }
    if (isClass(ancestor, "AppleSDXC")) {
      if (readCardReaderIdentity(ancestor, info)) identified = true;
      continue;
    }
    if (isThunderbolt(ancestor)) {
      readThunderboltIdentity(ancestor, info);
      identified = true;
      break;
    }
  }
  if (!identified && isOpticalMedium(media)) identified = readOpticalIdentity(media, info);

  if (identified) {
    const OSBoolean* encrypted = OSDynamicCast(OSBoolean, media->getProperty("CoreStorage Encrypted"));
    if (encrypted != nullptr && encrypted->isTrue()) info.setCoreStorageEncrypted(true);
  }
  info.setDoNotAttachIfAllowed(true);
  if (info.getDeviceType() == DEVICE_TYPE_USB_STORAGE) {
    info.setTrustedLevel(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, info.getVendorId(),
                                                         info.getProductId()));
  }
  return identified;
}

OSString* com_varnholt_driver_QVPStorageFilter::buildDeviceDataString() const {
  const unsigned type = static_cast<unsigned>(deviceInfo_.getDeviceType());
  const unsigned right = static_cast<unsigned>(currentRight_);
  char local[kLocalDeviceDataSize] = {};
  const int length = snprintf(local, sizeof(local), kDeviceDataFormat, type, deviceInfo_.getVendorId(),
                              deviceInfo_.getProductId(), deviceInfo_.getSerialNumber(), deviceInfo_.getVendorName(),
                              deviceInfo_.getProductName(), right);
  if (length < 0) return nullptr;
  if (static_cast<size_t>(length) < sizeof(local)) return OSString::withCString(local);

  const size_t size = static_cast<size_t>(length) + 1;
  char* line = static_cast<char*>(IOMalloc(size));
  if (line == nullptr) return nullptr;
  snprintf(line, size, kDeviceDataFormat, type, deviceInfo_.getVendorId(), deviceInfo_.getProductId(),
           deviceInfo_.getSerialNumber(), deviceInfo_.getVendorName(), deviceInfo_.getProductName(), right);
  OSString* text = OSString::withCString(line);
  IOFree(line, size);
  return text;
}

OSString* com_varnholt_driver_QVPStorageFilter::getDeviceDataString() {
  IORecursiveLockLock(lock_);
  if (deviceDataString_ == nullptr) deviceDataString_ = buildDeviceDataString();
  OSString* line = deviceDataString_;
  if (line != nullptr) line->retain();
  IORecursiveLockUnlock(lock_);
  return line;
}

// --- Rights ---

com_varnholt_driver_QVPDeviceRights* com_varnholt_driver_QVPStorageFilter::getQvpRightsService() {
  OSDictionary* matching = IOService::nameMatching(kRightsServiceName);
  if (matching == nullptr) return nullptr;
  IOService* service = IOService::waitForMatchingService(matching, kRightsServiceWait);
  matching->release();
  auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, service);
  if (rights == nullptr) OSSafeReleaseNULL(service);
  return rights;
}

DeviceRight com_varnholt_driver_QVPStorageFilter::queryCurrentRight() {
  IORecursiveLockLock(lock_);
  if (rightsService_ == nullptr) rightsService_ = getQvpRightsService();
  const DeviceRight right =
      rightsService_ != nullptr ? rightsService_->findDeviceRight(&deviceInfo_) : DEVICE_RIGHT_ALLOW;
  IORecursiveLockUnlock(lock_);
  return right;
}

void com_varnholt_driver_QVPStorageFilter::notifyDeviceStatusChanged(DeviceEventMessages event) {
  IORecursiveLockLock(lock_);
  if (rightsService_ == nullptr) rightsService_ = getQvpRightsService();
  if (rightsService_ != nullptr) {
    if (OSString* line = getDeviceDataString()) {
      rightsService_->notifyDeviceStatusChanged(event, line);
      line->release();
    }
  }
  IORecursiveLockUnlock(lock_);
}

bool com_varnholt_driver_QVPStorageFilter::isOptical() const {
  return deviceInfo_.getDeviceType() == DEVICE_TYPE_INTERNAL_CD_DVD;
}

bool com_varnholt_driver_QVPStorageFilter::isAllowing(DeviceRight right) const {
  const int32_t level = deviceInfo_.getTrustedLevel();
  const bool encrypted = deviceInfo_.isCoreStorageEncrypted();
  switch (right) {
    case DEVICE_RIGHT_ALLOW:
    case DEVICE_RIGHT_ALLOW_WITHOUT_SCAN:
    case DEVICE_RIGHT_TRUSTED_101:
    case DEVICE_RIGHT_TRUSTED_102:
    case DEVICE_RIGHT_CUSTOM_POLICY:
      return true;
    case DEVICE_RIGHT_TRUSTED_201:
      return level >= 2;
    case DEVICE_RIGHT_TRUSTED_301:
    case DEVICE_RIGHT_TRUSTED_302:
      return encrypted || level >= 3;
    case DEVICE_RIGHT_TRUSTED_401:
      return level >= 4;
    case DEVICE_RIGHT_USER_SET:
      return encrypted || level >= 2;
    default:
      return false;
  }
}

bool com_varnholt_driver_QVPStorageFilter::isForking(DeviceRight right) const {
  switch (right) {
    case DEVICE_RIGHT_ALLOW:
    case DEVICE_RIGHT_ALLOW_WITHOUT_SCAN:
    case DEVICE_RIGHT_READ_ONLY:
    case DEVICE_RIGHT_TRUSTED_101:
    case DEVICE_RIGHT_TRUSTED_102:
    case DEVICE_RIGHT_USER_SET:
    case DEVICE_RIGHT_CUSTOM_POLICY:
      return true;
    case DEVICE_RIGHT_TRUSTED_302:
      return !deviceInfo_.isCoreStorageEncrypted() || isOptical();
    default:
      return isOptical();
  }
}

bool com_varnholt_driver_QVPStorageFilter::isReadOnly(DeviceRight right) const {
  switch (right) {
    case DEVICE_RIGHT_READ_ONLY:
    case DEVICE_RIGHT_USER_SET:
      return true;
    case DEVICE_RIGHT_TRUSTED_302:
      return !deviceInfo_.isCoreStorageEncrypted();
    default:
      return false;
  }
}

bool com_varnholt_driver_QVPStorageFilter::isPublishing(DeviceRight right) const {
  const int32_t level = deviceInfo_.getTrustedLevel();
  switch (right) {
    case DEVICE_RIGHT_DENY:
      return false;
    case DEVICE_RIGHT_TRUSTED_201:
      return level >= 2;
    case DEVICE_RIGHT_TRUSTED_301:
      return level >= 3 || deviceInfo_.isCoreStorageEncrypted();
    case DEVICE_RIGHT_TRUSTED_401:
      return level >= 4;
    default:
      return true;
  }
}

// --- The child medium ---

IOMedia* com_varnholt_driver_QVPStorageFilter::forkMedia(IOMedia* medium, DeviceRight right) {
  if (medium == nullptr) return nullptr;
  if (deviceInfo_.doNotAttachIfAllowed() && (right == DEVICE_RIGHT_ALLOW || right == DEVICE_RIGHT_ALLOW_WITHOUT_SCAN ||
                                             right == DEVICE_RIGHT_CUSTOM_POLICY)) {
    return nullptr;
  }
  IOMedia* child = new IOMedia;
  if (child == nullptr) return nullptr;
  const bool writable = medium->isWritable() && !isReadOnly(right);
  if (!child->init(0, medium->getSize(), medium->getPreferredBlockSize(),
                   medium->isEjectable() ? kIOMediaAttributeEjectableMask : 0, medium->isWhole(), writable,
                   getSafeContentHint(medium), nullptr)) {
    child->release();
    return nullptr;
  }
  char text[32];
  snprintf(text, sizeof(text), "QVP_Controlled_%d", static_cast<int>(right));
  child->setName(text);
  snprintf(text, sizeof(text), "%d", static_cast<int>(right));
  child->setLocation(text);
  for (const CopiedProperty& property : kCopiedProperties) {
    OSObject* value = medium->getProperty(property.key);
    if (value != nullptr && value->metaCast(property.type) != nullptr) child->setProperty(property.key, value);
  }

  OSString* line = getDeviceDataString();
  if (line == nullptr) {
    child->release();
    return nullptr;
  }
  IORecursiveLockLock(lock_);
  bool attached = child->setProperty(kQvpMatchKey, line);
  if (attached) {
    // An optical child stays through an eject request; the new one takes its place.
    if (IOMedia* previous = childMedia_) {
      childMedia_ = nullptr;
      terminateClient(previous, 0);
      previous->release();
    }
    attached = child->attach(this);
  }
  if (attached) {
    childMedia_ = child;  // keeps the creation reference
    if (isPublishing(right)) child->registerService();
  }
  IORecursiveLockUnlock(lock_);
  line->release();
  if (!attached) {
    child->release();
    return nullptr;
  }
  return child;
}

bool com_varnholt_driver_QVPStorageFilter::terminateChildMedia() {
  IORecursiveLockLock(lock_);
  bool done = true;
  if (childMedia_ != nullptr) {
    adjustBusy(1);
    if (!isOptical()) {
      // Taken out first: a stop running meanwhile finds nothing left to release.
      IOMedia* child = childMedia_;
      childMedia_ = nullptr;
      terminateClient(child, 0);
      child->release();
    } else {
      IOMedia* media = medium();
      for (IOService* ancestor = media != nullptr ? media->getProvider() : nullptr; ancestor != nullptr;
           ancestor = ancestor->getProvider()) {
        if (IOBlockStorageDriver* driver = OSDynamicCast(IOBlockStorageDriver, ancestor)) {
          done = driver->ejectMedia() == kIOReturnSuccess;
          break;
        }
      }
    }
    adjustBusy(-1);
  }
  IORecursiveLockUnlock(lock_);
  return done;
}

// --- Rights changes ---

bool com_varnholt_driver_QVPStorageFilter::hideForRight(DeviceRight right) {
  if (!terminateChildMedia()) return false;
  currentRight_ = right;
  return true;
}

bool com_varnholt_driver_QVPStorageFilter::restartForRight(DeviceRight right) {
  terminateChildMedia();
  currentRight_ = right;
  terminate();
  return true;
}

bool com_varnholt_driver_QVPStorageFilter::onRightsChangeNotification() {
  IORecursiveLockLock(lock_);
  bool result = false;
  // A filter on its way out keeps what it has; its stop and detach follow.
  if (!isInactive()) {
    const DeviceRight right = queryCurrentRight();
    const int32_t level = deviceInfo_.getTrustedLevel();
    if (right == currentRight_) {
      result = true;
    } else if (deviceInfo_.doNotAttachIfAllowed() && isAllowing(right)) {
      // Usable again, as a fresh plug would leave it: the platform offers the
      // medium anew and the next filter declines it.
      result = restartForRight(right);
    } else {
      switch (right) {
        case DEVICE_RIGHT_DENY:
          result = hideForRight(right);
          break;
        case DEVICE_RIGHT_TRUSTED_201:
        case DEVICE_RIGHT_TRUSTED_401:
          // Without the trust level these need: hidden; with it: left as it is.
          if (level < (right == DEVICE_RIGHT_TRUSTED_201 ? 2 : 4)) {
            result = hideForRight(right);
          } else {
            currentRight_ = right;
            result = true;
          }
          break;
        case DEVICE_RIGHT_TRUSTED_301:
        case DEVICE_RIGHT_TRUSTED_102:
          result = restartForRight(right);
          break;
        case DEVICE_RIGHT_ALLOW:
        case DEVICE_RIGHT_ALLOW_WITHOUT_SCAN:
        case DEVICE_RIGHT_READ_ONLY:
        case DEVICE_RIGHT_TRUSTED_101:
        case DEVICE_RIGHT_TRUSTED_302:
        case DEVICE_RIGHT_USER_SET:
        case DEVICE_RIGHT_CUSTOM_POLICY:
          terminateChildMedia();
          if (forkMedia(medium(), right) != nullptr) {
            currentRight_ = right;
            result = true;
          }
          break;
        default:
          currentRight_ = right;
          result = true;
          break;
      }
    }
  }
  IORecursiveLockUnlock(lock_);
  return result;
}
