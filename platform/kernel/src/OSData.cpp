#include <libkern/c++/OSData.h>

#include <IOKit/IOLib.h>

#include <cstring>

OSDefineMetaClassAndStructors(OSData, OSObject)

OSData* OSData::withBytes(const void* bytes, unsigned int length) {
  OSData* data = new OSData;
  if (data != nullptr && !data->initWithBytes(bytes, length)) {
    data->release();
    return nullptr;
  }
  return data;
}

OSData* OSData::withCapacity(unsigned int capacity) {
  OSData* data = new OSData;
  if (data != nullptr && !data->initWithCapacity(capacity)) {
    data->release();
    return nullptr;
  }
  return data;
}

bool OSData::initWithCapacity(unsigned int capacity) {
  if (!OSObject::init()) return false;
  if (capacity > 0) {
    bytes_ = static_cast<unsigned char*>(IOMalloc(capacity));
    if (bytes_ == nullptr) return false;
    capacity_ = capacity;
  }
  return true;
}

bool OSData::initWithBytes(const void* bytes, unsigned int length) {
  if ((bytes == nullptr && length > 0) || !initWithCapacity(length)) return false;
  if (length > 0) memcpy(bytes_, bytes, length);
  length_ = length;
  return true;
}

void OSData::free() {
  if (bytes_ != nullptr) IOFree(bytes_, capacity_);
  bytes_ = nullptr;
  OSObject::free();
}

unsigned int OSData::getLength() const { return length_; }

const void* OSData::getBytesNoCopy() const { return length_ == 0 ? nullptr : bytes_; }

const void* OSData::getBytesNoCopy(unsigned int start, unsigned int length) const {
  if (length == 0 || start > length_ || length > length_ - start) return nullptr;
  return bytes_ + start;
}

bool OSData::appendBytes(const void* bytes, unsigned int length) {
  if (length == 0) return true;
  if (bytes == nullptr || length > ~0u - length_) return false;
  if (length_ + length > capacity_) {
    const unsigned int capacity = length_ + length;
    unsigned char* grown = static_cast<unsigned char*>(IOMalloc(capacity));
    if (grown == nullptr) return false;
    if (length_ > 0) memcpy(grown, bytes_, length_);
    if (bytes_ != nullptr) IOFree(bytes_, capacity_);
    bytes_ = grown;
    capacity_ = capacity;
  }
  memcpy(bytes_ + length_, bytes, length);
  length_ += length;
  return true;
}

bool OSData::isEqualTo(const OSData* other) const {
  return other != nullptr && other->length_ == length_ && (length_ == 0 || memcmp(other->bytes_, bytes_, length_) == 0);
}

bool OSData::isEqualTo(const OSMetaClassBase* other) const { return isEqualTo(OSDynamicCast(OSData, other)); }
