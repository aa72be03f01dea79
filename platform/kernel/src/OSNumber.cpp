#include <libkern/c++/OSNumber.h>

OSDefineMetaClassAndStructors(OSNumber, OSObject)

namespace {

unsigned long long cutToBits(unsigned long long value, unsigned int bits) {
  return bits >= 64 ? value : value & ((1ull << bits) - 1);
}

}  // namespace

OSNumber* OSNumber::withNumber(unsigned long long value, unsigned int numberOfBits) {
  OSNumber* number = new OSNumber;
  if (number != nullptr && !number->init(value, numberOfBits)) {
    number->release();
    return nullptr;
  }
  return number;
}

bool OSNumber::init(unsigned long long value, unsigned int numberOfBits) {
  if (numberOfBits == 0 || numberOfBits > 64 || !OSObject::init()) return false;
  bits_ = numberOfBits;
  value_ = cutToBits(value, bits_);
  return true;
}

unsigned int OSNumber::numberOfBits() const { return bits_; }

unsigned int OSNumber::numberOfBytes() const { return (bits_ + 7) / 8; }

unsigned char OSNumber::unsigned8BitValue() const { return static_cast<unsigned char>(value_); }

unsigned short OSNumber::unsigned16BitValue() const { return static_cast<unsigned short>(value_); }

unsigned int OSNumber::unsigned32BitValue() const { return static_cast<unsigned int>(value_); }

unsigned long long OSNumber::unsigned64BitValue() const { return value_; }

void OSNumber::setValue(unsigned long long value) { value_ = cutToBits(value, bits_); }

bool OSNumber::isEqualTo(const OSNumber* other) const {
  return other != nullptr && other->value_ == value_;
}

bool OSNumber::isEqualTo(const OSMetaClassBase* other) const {
  return isEqualTo(OSDynamicCast(OSNumber, other));
}
