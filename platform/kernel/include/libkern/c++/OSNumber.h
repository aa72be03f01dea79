#pragma once
// An unsigned integer of 8 to 64 bits.

#include <libkern/c++/OSObject.h>

class OSNumber : public OSObject {
  OSDeclareDefaultStructors(OSNumber)

 public:
  // The value is cut to its number of bits (1 to 64).
  static OSNumber* withNumber(unsigned long long value, unsigned int numberOfBits);
  virtual bool init(unsigned long long value, unsigned int numberOfBits);
  using OSObject::init;

  virtual unsigned int numberOfBits() const;
  virtual unsigned int numberOfBytes() const;
  virtual unsigned char unsigned8BitValue() const;
  virtual unsigned short unsigned16BitValue() const;
  virtual unsigned int unsigned32BitValue() const;
  virtual unsigned long long unsigned64BitValue() const;
  virtual void setValue(unsigned long long value);

  using OSObject::isEqualTo;
  // Equal values, whatever their sizes.
  virtual bool isEqualTo(const OSNumber* other) const;
  bool isEqualTo(const OSMetaClassBase* other) const override;

 private:
  unsigned long long value_ = 0;
  unsigned int bits_ = 0;
};
