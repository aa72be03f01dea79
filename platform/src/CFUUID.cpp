#include <CoreFoundation/CFUUID.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "CFObjectHeader.h"

struct __CFUUID : CFObjectHeader {
  explicit __CFUUID(const CFUUIDBytes& value) : CFObjectHeader(TYPE_UUID), bytes(value) {}
  bool equals(const CFObjectHeader& other) const override {
    return memcmp(&bytes, &static_cast<const __CFUUID&>(other).bytes, sizeof(bytes)) == 0;
  }
  const CFUUIDBytes bytes;
};

extern "C" {

CFTypeID CFUUIDGetTypeID(void) { return TYPE_UUID; }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15) {
  const CFUUIDBytes bytes = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                             byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
  std::array<UInt8, sizeof(CFUUIDBytes)> key;
  memcpy(key.data(), &bytes, key.size());
  static std::mutex mutex;
  static std::map<std::array<UInt8, sizeof(CFUUIDBytes)>, std::unique_ptr<__CFUUID>> constants;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = constants[key];
  if (!slot) {
    slot.reset(new __CFUUID(bytes));
    slot->immortal = true;
  }
  return slot.get();
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) { return new __CFUUID(bytes); }

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  if (uuid == nullptr) return CFUUIDBytes{};
  return uuid->bytes;
}

}  // extern "C"
