#include <IOKit/storage/IOMedia.h>

OSDefineMetaClassAndStructors(IOMedia, IOStorage)

namespace {

const UInt32 kWriteAccessBit = 0x02;

IOStorageAccess accessOf(void* argument) { return static_cast<IOStorageAccess>(reinterpret_cast<uintptr_t>(argument)); }

}  // namespace

bool IOMedia::init(UInt64 base, UInt64 size, UInt64 preferredBlockSize, IOMediaAttributeMask attributes,
                   bool isWhole, bool isWritable, const char* contentHint, OSDictionary* properties) {
  if (!IOService::init(properties)) return false;
  base_ = base;
  size_ = size;
  preferredBlockSize_ = preferredBlockSize;
  attributes_ = attributes;
  whole_ = isWhole;
  writable_ = isWritable;
  const char* hint = contentHint != nullptr ? contentHint : "";
  return setProperty(kIOMediaBaseKey, base, 64) && setProperty(kIOMediaSizeKey, size, 64) &&
         setProperty(kIOMediaPreferredBlockSizeKey, preferredBlockSize, 64) &&
         setProperty(kIOMediaEjectableKey, (attributes & kIOMediaAttributeEjectableMask) != 0) &&
         setProperty(kIOMediaRemovableKey, (attributes & kIOMediaAttributeRemovableMask) != 0) &&
         setProperty(kIOMediaWholeKey, isWhole) && setProperty(kIOMediaWritableKey, isWritable) &&
         setProperty(kIOMediaLeafKey, true) && setProperty(kIOMediaContentKey, hint) &&
         setProperty(kIOMediaContentHintKey, hint);
}

UInt64 IOMedia::getBase() const { return base_; }

UInt64 IOMedia::getSize() const { return size_; }

UInt64 IOMedia::getPreferredBlockSize() const { return preferredBlockSize_; }

IOMediaAttributeMask IOMedia::getAttributes() const { return attributes_; }

bool IOMedia::isEjectable() const { return (attributes_ & kIOMediaAttributeEjectableMask) != 0; }

bool IOMedia::isWhole() const { return whole_; }

bool IOMedia::isWritable() const { return writable_; }

const char* IOMedia::getContent() const {
  const OSString* content = OSDynamicCast(OSString, getProperty(kIOMediaContentKey));
  return content != nullptr ? content->getCStringNoCopy() : "";
}

const char* IOMedia::getContentHint() const {
  const OSString* hint = OSDynamicCast(OSString, getProperty(kIOMediaContentHintKey));
  return hint != nullptr ? hint->getCStringNoCopy() : "";
}

IOStorage* IOMedia::storageProvider() const { return OSDynamicCast(IOStorage, getProvider()); }

void IOMedia::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
                   IOStorageCompletion* completion) {
  (void)client;
  IOStorage* provider = storageProvider();
  if (provider == nullptr) return complete(completion, kIOReturnNoMedia, 0);
  if (buffer == nullptr || byteStart > size_ || buffer->getLength() > size_ - byteStart) {
    return complete(completion, kIOReturnBadArgument, 0);
  }
  provider->read(this, base_ + byteStart, buffer, attributes, completion);
}

void IOMedia::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
                    IOStorageCompletion* completion) {
  (void)client;
  if (!writable_) return complete(completion, kIOReturnNotWritable, 0);
  IOStorage* provider = storageProvider();
  if (provider == nullptr) return complete(completion, kIOReturnNoMedia, 0);
  if (buffer == nullptr || byteStart > size_ || buffer->getLength() > size_ - byteStart) {
    return complete(completion, kIOReturnBadArgument, 0);
  }
  provider->write(this, base_ + byteStart, buffer, attributes, completion);
}

IOReturn IOMedia::synchronizeCache(IOService* client) {
  (void)client;
  IOStorage* provider = storageProvider();
  return provider == nullptr ? kIOReturnNoMedia : provider->synchronizeCache(this);
}

bool IOMedia::handleOpen(IOService* client, IOOptionBits options, void* access) {
  const IOStorageAccess level = accessOf(access);
  if ((level & kWriteAccessBit) != 0 && !writable_) return false;
  // The medium holds its provider open at the highest level any client asked for.
  IOStorageAccess before = kIOStorageAccessNone;
  for (const auto& open : openClients_) before |= open.second;
  const IOStorageAccess after = before | level;
  IOStorage* provider = storageProvider();
  if (after != before && provider != nullptr && !provider->open(this, options, after)) return false;
  openClients_[client] = level;
  return true;
}

bool IOMedia::handleIsOpen(const IOService* client) const {
  return client == nullptr ? !openClients_.empty() : openClients_.count(client) > 0;
}

void IOMedia::handleClose(IOService* client, IOOptionBits options) {
  if (openClients_.erase(client) == 0 || !openClients_.empty()) return;
  if (IOStorage* provider = storageProvider()) provider->close(this, options);
}
