#pragma once
// The two boolean objects. They live for the whole run; retain and release do
// nothing.

#include <libkern/c++/OSObject.h>

class OSBoolean : public OSObject {
  OSDeclareDefaultStructors(OSBoolean)

 public:
  // kOSBooleanTrue or kOSBooleanFalse.
  static OSBoolean* withBoolean(bool value);

  virtual bool isTrue() const { return value_; }
  virtual bool isFalse() const { return !value_; }
  virtual bool getValue() const { return value_; }

  void retain() const override {}
  void release() const override {}
  void free() override {}

  using OSObject::isEqualTo;
  virtual bool isEqualTo(const OSBoolean* other) const { return other == this; }

  // Makes one of the two objects; used once for each.
  static OSBoolean* makeConstant(bool value);

 private:
  bool value_ = false;
};

extern OSBoolean* const kOSBooleanTrue;
extern OSBoolean* const kOSBooleanFalse;
