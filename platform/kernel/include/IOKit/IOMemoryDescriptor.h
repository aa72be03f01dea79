#pragma once
// Memory handed between the kernel and a task or a device: a range of bytes that
// can be read, written and mapped.

#include <IOKit/IOTypes.h>
#include <libkern/c++/OSObject.h>

class IOMemoryMap;

class IOMemoryDescriptor : public OSObject {
  OSDeclareDefaultStructors(IOMemoryDescriptor)

 public:
  // Describes memory that someone else owns; it must outlive the descriptor.
  static IOMemoryDescriptor* withAddress(void* address, IOByteCount length, IODirection direction);
  virtual bool initWithAddress(void* address, IOByteCount length, IODirection direction);

  virtual IOByteCount getLength() const;
  virtual IODirection getDirection() const;
  // Copies bytes out of or into the described memory; the count copied, cut at the end.
  virtual IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length);
  virtual IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length);
  // A mapping of the memory (into the caller here); the map holds the descriptor.
  virtual IOMemoryMap* map(IOOptionBits options = 0);

 protected:
  friend class IOMemoryMap;
  void* address_ = nullptr;
  IOByteCount length_ = 0;
  IODirection direction_ = kIODirectionNone;
};

class IOMemoryMap : public OSObject {
  OSDeclareDefaultStructors(IOMemoryMap)

 public:
  virtual bool initWithDescriptor(IOMemoryDescriptor* memory);
  void free() override;
  virtual IOVirtualAddress getVirtualAddress() const;
  virtual IOByteCount getLength() const;
  virtual IOMemoryDescriptor* getMemoryDescriptor() const;

 private:
  IOMemoryDescriptor* memory_ = nullptr;
  IOVirtualAddress address_ = 0;
  IOByteCount length_ = 0;
};

// Memory that the descriptor owns.
class IOBufferMemoryDescriptor : public IOMemoryDescriptor {
  OSDeclareDefaultStructors(IOBufferMemoryDescriptor)

 public:
  // Zeroed memory of `capacity` bytes; null when it cannot be obtained.
  static IOBufferMemoryDescriptor* withCapacity(vm_size_t capacity, IODirection direction);
  static IOBufferMemoryDescriptor* withBytes(const void* bytes, vm_size_t length, IODirection direction);
  virtual bool initWithCapacity(vm_size_t capacity, IODirection direction);
  void free() override;
  virtual void* getBytesNoCopy();

 private:
  vm_size_t capacity_ = 0;
};
