#include <CoreFoundation/CFArray.h>

#include <cstddef>
#include <vector>

#include "CFObjectHeader.h"

struct __CFArray : CFObjectHeader {
  __CFArray(const void** given, CFIndex count) : CFObjectHeader(TYPE_ARRAY) {
    for (CFIndex i = 0; i < count; ++i) values.push_back(CFRetain(given[i]));
  }
  ~__CFArray() override {
    for (const void* value : values) CFRelease(value);
  }
  bool equals(const CFObjectHeader& other) const override {
    const auto& others = static_cast<const __CFArray&>(other).values;
    if (others.size() != values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) {
      if (!CFEqual(values[i], others[i])) return false;
    }
    return true;
  }
  std::vector<const void*> values;
};

extern "C" {

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};

CFTypeID CFArrayGetTypeID(void) { return TYPE_ARRAY; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*) {
  if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
  return new __CFArray(values, count);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return array != nullptr ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0 || index >= CFArrayGetCount(array)) return nullptr;
  return array->values[static_cast<size_t>(index)];
}

}  // extern "C"
