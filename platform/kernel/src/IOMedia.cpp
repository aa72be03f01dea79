#include <IOKit/storage/IOMedia.h>

#include "platform/kernel/src/StorageOpenClients.h"

OSDefineMetaClassAndStructors(IOMedia, IOStorage)

namespace {

const UInt32 kWriteAccessBit = 0x02;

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
  const IOStorageAccess level = qvp_kernel_platform::detail::accessOf(access);
  if ((level & kWriteAccessBit) != 0 && !writable_) return false;
  return qvp_kernel_platform::detail::openForClient(openClients_, this, storageProvider(), client, options, level);
}

bool IOMedia::handleIsOpen(const IOService* client) const {
  return qvp_kernel_platform::detail::isOpenForClient(openClients_, client);
}

void IOMedia::handleClose(IOService* client, IOOptionBits options) {
  qvp_kernel_platform::detail::closeForClient(openClients_, this, storageProvider(), client, options);
}
