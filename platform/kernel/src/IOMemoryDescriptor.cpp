#include <IOKit/IOLib.h>
#include <IOKit/IOMemoryDescriptor.h>

#include <cstring>

OSDefineMetaClassAndStructors(IOMemoryDescriptor, OSObject)
OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)
OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IOMemoryDescriptor)

IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, IOByteCount length, IODirection direction) {
  IOMemoryDescriptor* memory = new IOMemoryDescriptor;
  if (memory != nullptr && !memory->initWithAddress(address, length, direction)) {
    memory->release();
    return nullptr;
  }
  return memory;
}

bool IOMemoryDescriptor::initWithAddress(void* address, IOByteCount length, IODirection direction) {
  if ((address == nullptr && length > 0) || !OSObject::init()) return false;
  address_ = address;
  length_ = length;
  direction_ = direction;
  return true;
}

IOByteCount IOMemoryDescriptor::getLength() const { return length_; }

IODirection IOMemoryDescriptor::getDirection() const { return direction_; }

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes, IOByteCount length) {
  if (bytes == nullptr || offset >= length_) return 0;
  const IOByteCount count = length < length_ - offset ? length : length_ - offset;
  memcpy(bytes, static_cast<const char*>(address_) + offset, count);
  return count;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes, IOByteCount length) {
  if (bytes == nullptr || offset >= length_) return 0;
  const IOByteCount count = length < length_ - offset ? length : length_ - offset;
  memcpy(static_cast<char*>(address_) + offset, bytes, count);
  return count;
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits options) {
  (void)options;
  IOMemoryMap* mapping = new IOMemoryMap;
  if (mapping != nullptr && !mapping->initWithDescriptor(this)) {
    mapping->release();
    return nullptr;
  }
  return mapping;
}

bool IOMemoryMap::initWithDescriptor(IOMemoryDescriptor* memory) {
  if (memory == nullptr || !OSObject::init()) return false;
  memory->retain();
  memory_ = memory;
  address_ = reinterpret_cast<IOVirtualAddress>(memory->address_);
  length_ = memory->length_;
  return true;
}

void IOMemoryMap::free() {
  OSSafeReleaseNULL(memory_);
  OSObject::free();
}

// The stand-in maps memory where it already is.
IOVirtualAddress IOMemoryMap::getVirtualAddress() const { return address_; }

IOByteCount IOMemoryMap::getLength() const { return length_; }

IOMemoryDescriptor* IOMemoryMap::getMemoryDescriptor() const { return memory_; }

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(vm_size_t capacity, IODirection direction) {
  IOBufferMemoryDescriptor* memory = new IOBufferMemoryDescriptor;
  if (memory != nullptr && !memory->initWithCapacity(capacity, direction)) {
    memory->release();
    return nullptr;
  }
  return memory;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withBytes(const void* bytes, vm_size_t length,
                                                              IODirection direction) {
  if (bytes == nullptr && length > 0) return nullptr;
  IOBufferMemoryDescriptor* memory = withCapacity(length, direction);
  if (memory != nullptr && length > 0) memcpy(memory->getBytesNoCopy(), bytes, length);
  return memory;
}

bool IOBufferMemoryDescriptor::initWithCapacity(vm_size_t capacity, IODirection direction) {
  void* bytes = IOMalloc(capacity == 0 ? 1 : capacity);
  if (bytes == nullptr) return false;
  if (!initWithAddress(bytes, capacity, direction)) {
    IOFree(bytes, capacity == 0 ? 1 : capacity);
    return false;
  }
  capacity_ = capacity == 0 ? 1 : capacity;
  return true;
}

void IOBufferMemoryDescriptor::free() {
  if (address_ != nullptr) IOFree(address_, capacity_);
  address_ = nullptr;
  IOMemoryDescriptor::free();
}

void* IOBufferMemoryDescriptor::getBytesNoCopy() { return address_; }
