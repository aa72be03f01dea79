#pragma once
// The start of every CoreFoundation object of the stand-ins, so that CFRetain,
// CFRelease, CFGetTypeID and CFEqual work on objects made by any of them.

#include <CoreFoundation/CFBase.h>

#include <atomic>

// Each kind of object has its own type id.
enum : CFTypeID {
  TYPE_STRING = 7,
  TYPE_SET = 17,
  TYPE_DICTIONARY = 18,
  TYPE_ARRAY = 19,
  TYPE_DATA = 20,
  TYPE_BOOLEAN = 21,
  TYPE_NUMBER = 22,
  TYPE_URL = 29,
  TYPE_UUID = 34,
  TYPE_RUN_LOOP_SOURCE = 44,
  TYPE_USER_NOTIFICATION = 50,
  TYPE_DA_SESSION = 60,
  TYPE_DA_DISK = 61,
  TYPE_DA_DISSENTER = 62,
  TYPE_KEYCHAIN_ITEM = 80,
  TYPE_BLUETOOTH_DEVICE = 90,
  TYPE_BLUETOOTH_NOTIFICATION = 91,
  TYPE_DR_DEVICE = 100,
};

// Constant objects (literal strings, the booleans) are immortal: retaining and
// releasing them does nothing. Objects without a value of their own compare by
// identity.
struct CFObjectHeader {
  explicit CFObjectHeader(CFTypeID id) : typeId(id) {}
  virtual ~CFObjectHeader() = default;
  virtual bool equals(const CFObjectHeader& other) const { return this == &other; }

  const CFTypeID typeId;
  std::atomic<long> references{1};
  bool immortal = false;
};
