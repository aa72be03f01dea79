#pragma once
// A byte buffer.

#include <libkern/c++/OSObject.h>

class OSData : public OSObject {
  OSDeclareDefaultStructors(OSData)

 public:
  static OSData* withBytes(const void* bytes, unsigned int length);
  static OSData* withCapacity(unsigned int capacity);

  virtual bool initWithBytes(const void* bytes, unsigned int length);
  virtual bool initWithCapacity(unsigned int capacity);
  void free() override;

  virtual unsigned int getLength() const;
  // The stored bytes (no copy); null when empty.
  virtual const void* getBytesNoCopy() const;
  // The `length` bytes from `start`; null when they lie outside the data.
  virtual const void* getBytesNoCopy(unsigned int start, unsigned int length) const;
  virtual bool appendBytes(const void* bytes, unsigned int length);

  using OSObject::isEqualTo;
  virtual bool isEqualTo(const OSData* other) const;
  bool isEqualTo(const OSMetaClassBase* other) const override;

 private:
  unsigned char* bytes_ = nullptr;
  unsigned int length_ = 0;
  unsigned int capacity_ = 0;
};
