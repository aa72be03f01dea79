#include <IOKit/storage/IOBlockStorageDriver.h>
#include <IOKit/storage/IOMedia.h>

#include <algorithm>
#include <cstring>

#include "KernelTestInterface.h"
#include "platform/kernel/src/PlatformThreads.h"

OSDefineMetaClassAndStructors(IOBlockStorageDriver, IOStorage)

bool IOBlockStorageDriver::initWithSize(UInt64 size, OSDictionary* properties) {
  if (!IOService::init(properties)) return false;
  std::lock_guard<std::mutex> guard(blocksLock_);
  blocks_.assign(size, 0);
  return true;
}

IOReturn IOBlockStorageDriver::ejectMedia() {
  IOReturn result = kIOReturnSuccess;
  bool removes = false;
  {
    std::lock_guard<std::mutex> guard(blocksLock_);
    ++ejectCount_;
    result = ejectResult_;
    removes = ejectRemovesMedia_ && result == kIOReturnSuccess;
  }
  if (removes) {
    // The medium leaves the way it does when the device lets it go: later, on the
    // termination thread, never inside the caller's request.
    if (OSIterator* clients = getClientIterator()) {
      while (IOMedia* media = OSDynamicCast(IOMedia, clients->getNextObject())) {
        qvp_kernel_platform::detail::scheduleTermination(media, 0);
      }
      clients->release();
    }
  }
  return result;
}

bool IOBlockStorageDriver::transfer(UInt64 byteStart, IOMemoryDescriptor* buffer, bool toDevice, UInt64* count) {
  std::lock_guard<std::mutex> guard(blocksLock_);
  if (buffer == nullptr || byteStart > blocks_.size() || buffer->getLength() > blocks_.size() - byteStart) return false;
  UInt8* blocks = blocks_.data() + byteStart;
  *count = toDevice ? buffer->readBytes(0, blocks, buffer->getLength()) : buffer->writeBytes(0, blocks, buffer->getLength());
  return true;
}

void IOBlockStorageDriver::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)attributes;
  UInt64 count = 0;
  const bool done = transfer(byteStart, buffer, false, &count);
  complete(completion, done ? kIOReturnSuccess : kIOReturnBadArgument, count);
}

void IOBlockStorageDriver::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                 IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)attributes;
  UInt64 count = 0;
  const bool done = transfer(byteStart, buffer, true, &count);
  complete(completion, done ? kIOReturnSuccess : kIOReturnBadArgument, count);
}

IOReturn IOBlockStorageDriver::synchronizeCache(IOService* client) {
  (void)client;
  return kIOReturnSuccess;
}

bool IOBlockStorageDriver::handleOpen(IOService* client, IOOptionBits options, void* access) {
  (void)options;
  (void)access;
  if (std::find(openClients_.begin(), openClients_.end(), client) == openClients_.end()) openClients_.push_back(client);
  return true;
}

bool IOBlockStorageDriver::handleIsOpen(const IOService* client) const {
  if (client == nullptr) return !openClients_.empty();
  return std::find(openClients_.begin(), openClients_.end(), client) != openClients_.end();
}

void IOBlockStorageDriver::handleClose(IOService* client, IOOptionBits options) {
  (void)options;
  openClients_.erase(std::remove(openClients_.begin(), openClients_.end(), client), openClients_.end());
}

namespace qvp_kernel_platform {

void setEjectResult(IOBlockStorageDriver* driver, IOReturn result) {
  std::lock_guard<std::mutex> guard(driver->blocksLock_);
  driver->ejectResult_ = result;
}

unsigned int ejectCount(const IOBlockStorageDriver* driver) {
  std::lock_guard<std::mutex> guard(driver->blocksLock_);
  return driver->ejectCount_;
}

void setEjectRemovesMedia(IOBlockStorageDriver* driver, bool removes) {
  std::lock_guard<std::mutex> guard(driver->blocksLock_);
  driver->ejectRemovesMedia_ = removes;
}

}  // namespace qvp_kernel_platform
