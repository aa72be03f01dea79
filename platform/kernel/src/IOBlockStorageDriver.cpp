#include <IOKit/storage/IOBlockStorageDriver.h>

#include <algorithm>
#include <cstring>

#include "KernelTestInterface.h"

OSDefineMetaClassAndStructors(IOBlockStorageDriver, IOStorage)

bool IOBlockStorageDriver::initWithSize(UInt64 size, OSDictionary* properties) {
  if (!IOService::init(properties)) return false;
  std::lock_guard<std::mutex> guard(blocksLock_);
  blocks_.assign(size, 0);
  return true;
}

IOReturn IOBlockStorageDriver::ejectMedia() {
  std::lock_guard<std::mutex> guard(blocksLock_);
  ++ejectCount_;
  return ejectResult_;
}

void IOBlockStorageDriver::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)attributes;
  IOReturn status = kIOReturnBadArgument;
  UInt64 count = 0;
  {
    std::lock_guard<std::mutex> guard(blocksLock_);
    if (buffer != nullptr && byteStart <= blocks_.size() && buffer->getLength() <= blocks_.size() - byteStart) {
      count = buffer->writeBytes(0, blocks_.data() + byteStart, buffer->getLength());
      status = kIOReturnSuccess;
    }
  }
  complete(completion, status, count);
}

void IOBlockStorageDriver::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                 IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  (void)attributes;
  IOReturn status = kIOReturnBadArgument;
  UInt64 count = 0;
  {
    std::lock_guard<std::mutex> guard(blocksLock_);
    if (buffer != nullptr && byteStart <= blocks_.size() && buffer->getLength() <= blocks_.size() - byteStart) {
      count = buffer->readBytes(0, blocks_.data() + byteStart, buffer->getLength());
      status = kIOReturnSuccess;
    }
  }
  complete(completion, status, count);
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

}  // namespace qvp_kernel_platform
