#include <libkern/c++/OSBoolean.h>

OSDefineMetaClassAndStructors(OSBoolean, OSObject)

OSBoolean* OSBoolean::makeConstant(bool value) {
  OSBoolean* constant = new OSBoolean;
  constant->value_ = value;
  return constant;
}

OSBoolean* const kOSBooleanTrue = OSBoolean::makeConstant(true);
OSBoolean* const kOSBooleanFalse = OSBoolean::makeConstant(false);

OSBoolean* OSBoolean::withBoolean(bool value) { return value ? kOSBooleanTrue : kOSBooleanFalse; }
