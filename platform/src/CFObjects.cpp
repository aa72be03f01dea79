#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CFObjectHeader.h"

namespace {

const CFObjectHeader* header(CFTypeRef object) { return static_cast<const CFObjectHeader*>(object); }

bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Accepts well-formed UTF-8 only.
bool isUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (lead < 0x80) {
      extra = 0;
    } else if ((lead & 0xe0) == 0xc0 && lead >= 0xc2) {
      extra = 1;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
    } else if ((lead & 0xf8) == 0xf0 && lead <= 0xf4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

struct __CFString : CFObjectHeader {
  explicit __CFString(std::string value) : CFObjectHeader(TYPE_STRING), text(std::move(value)) {}
  bool equals(const CFObjectHeader& other) const override {
    return text == static_cast<const __CFString&>(other).text;
  }
  const std::string text;
};

struct __CFData : CFObjectHeader {
  __CFData(const UInt8* data, CFIndex length) : CFObjectHeader(TYPE_DATA), bytes(data, data + length) {}
  bool equals(const CFObjectHeader& other) const override {
    return bytes == static_cast<const __CFData&>(other).bytes;
  }
  const std::vector<UInt8> bytes;
};

struct __CFBoolean : CFObjectHeader {
  explicit __CFBoolean(bool state) : CFObjectHeader(TYPE_BOOLEAN), value(state) { immortal = true; }
  bool equals(const CFObjectHeader& other) const override {
    return value == static_cast<const __CFBoolean&>(other).value;
  }
  const bool value;
};

struct __CFDictionary : CFObjectHeader {
  __CFDictionary() : CFObjectHeader(TYPE_DICTIONARY) {}
  ~__CFDictionary() override {
    for (const auto& pair : pairs) {
      CFRelease(pair.first);
      CFRelease(pair.second);
    }
  }
  bool equals(const CFObjectHeader& other) const override {
    const auto& others = static_cast<const __CFDictionary&>(other).pairs;
    if (others.size() != pairs.size()) return false;
    for (const auto& pair : pairs) {
      const auto found = find(others, pair.first);
      if (found == others.end() || !CFEqual(found->second, pair.second)) return false;
    }
    return true;
  }
  using Pairs = std::vector<std::pair<CFTypeRef, CFTypeRef>>;
  static Pairs::const_iterator find(const Pairs& list, CFTypeRef key) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (CFEqual(it->first, key)) return it;
    }
    return list.end();
  }
  Pairs pairs;
};

// Every integer type is held as a 64-bit value with the type it was made with.
struct __CFNumber : CFObjectHeader {
  __CFNumber(CFNumberType numberType, int64_t number) : CFObjectHeader(TYPE_NUMBER), type(numberType), value(number) {}
  bool equals(const CFObjectHeader& other) const override {
    return value == static_cast<const __CFNumber&>(other).value;
  }
  const CFNumberType type;
  const int64_t value;
};

struct __CFSet : CFObjectHeader {
  __CFSet() : CFObjectHeader(TYPE_SET) {}
  ~__CFSet() override {
    for (CFTypeRef member : members) CFRelease(member);
  }
  bool equals(const CFObjectHeader& other) const override {
    const auto& others = static_cast<const __CFSet&>(other).members;
    if (others.size() != members.size()) return false;
    for (CFTypeRef member : members) {
      if (find(others, member) == others.end()) return false;
    }
    return true;
  }
  using Members = std::vector<CFTypeRef>;
  static Members::const_iterator find(const Members& list, CFTypeRef value) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (CFEqual(*it, value)) return it;
    }
    return list.end();
  }
  Members members;
};

namespace {

// The size in bytes of an integer type, 0 for an unknown type.
size_t numberSize(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
      return 8;
    case kCFNumberLongType:
      return sizeof(long);
    case kCFNumberCFIndexType:
      return sizeof(CFIndex);
    default:
      return 0;
  }
}

// UTF-16 units of well-formed UTF-8 text: two for a character beyond the basic
// plane, one for any other.
CFIndex utf16Length(const std::string& text) {
  CFIndex units = 0;
  for (unsigned char c : text) {
    if ((c & 0xc0) == 0x80) continue;
    units += (c & 0xf8) == 0xf0 ? 2 : 1;
  }
  return units;
}

const __CFBoolean g_true(true);
const __CFBoolean g_false(false);

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};
const CFSetCallBacks kCFTypeSetCallBacks = {0};

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr && !header(object)->immortal) {
    const_cast<CFObjectHeader*>(header(object))->references.fetch_add(1);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr || header(object)->immortal) return;
  auto* owned = const_cast<CFObjectHeader*>(header(object));
  if (owned->references.fetch_sub(1) == 1) delete owned;
}

CFTypeID CFGetTypeID(CFTypeRef object) { return object != nullptr ? header(object)->typeId : 0; }

Boolean CFEqual(CFTypeRef first, CFTypeRef second) {
  if (first == second) return true;
  if (first == nullptr || second == nullptr) return false;
  return header(first)->typeId == header(second)->typeId && header(first)->equals(*header(second));
}

CFStringRef __CFStringMakeConstantString(const char* text) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<__CFString>> constants;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = constants[text];
  if (!slot) {
    slot.reset(new __CFString(text));
    slot->immortal = true;
  }
  return slot.get();
}

CFTypeID CFStringGetTypeID(void) { return TYPE_STRING; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr) return nullptr;
  const std::string value = text;
  if (encoding == kCFStringEncodingUTF8 ? !isUtf8(value) : !isAscii(value)) return nullptr;
  return new __CFString(value);
}

CFIndex CFStringGetLength(CFStringRef string) { return string != nullptr ? utf16Length(string->text) : 0; }

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || bufferSize <= 0) return false;
  const std::string& text = string->text;
  if (encoding != kCFStringEncodingUTF8 && !isAscii(text)) return false;
  if (static_cast<CFIndex>(text.size()) >= bufferSize) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  if (string == nullptr) return nullptr;
  if (encoding != kCFStringEncodingUTF8 && !isAscii(string->text)) return nullptr;
  return string->text.c_str();
}

CFTypeID CFDataGetTypeID(void) { return TYPE_DATA; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  static const UInt8 none = 0;
  return new __CFData(bytes != nullptr ? bytes : &none, length);
}

CFIndex CFDataGetLength(CFDataRef data) { return data != nullptr ? static_cast<CFIndex>(data->bytes.size()) : 0; }

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  return data != nullptr && !data->bytes.empty() ? data->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  if (data == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0) return;
  if (static_cast<size_t>(range.location + range.length) > data->bytes.size()) return;
  memcpy(buffer, data->bytes.data() + range.location, static_cast<size_t>(range.length));
}

CFTypeID CFBooleanGetTypeID(void) { return TYPE_BOOLEAN; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean != nullptr && boolean->value; }

CFTypeID CFDictionaryGetTypeID(void) { return TYPE_DICTIONARY; }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new __CFDictionary();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  if (dictionary == nullptr || key == nullptr || value == nullptr) return;
  CFRetain(value);
  for (auto& pair : dictionary->pairs) {
    if (CFEqual(pair.first, key)) {
      CFRelease(pair.second);
      pair.second = value;
      return;
    }
  }
  dictionary->pairs.emplace_back(CFRetain(key), value);
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  if (dictionary == nullptr || key == nullptr) return nullptr;
  const auto found = __CFDictionary::find(dictionary->pairs, key);
  return found != dictionary->pairs.end() ? found->second : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  return dictionary != nullptr ? static_cast<CFIndex>(dictionary->pairs.size()) : 0;
}

void CFDictionaryApplyFunction(CFDictionaryRef dictionary, CFDictionaryApplierFunction applier, void* context) {
  if (dictionary == nullptr || applier == nullptr) return;
  for (const auto& pair : dictionary->pairs) applier(pair.first, pair.second, context);
}

CFTypeID CFNumberGetTypeID(void) { return TYPE_NUMBER; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  const size_t size = numberSize(type);
  if (size == 0 || valuePtr == nullptr) return nullptr;
  int64_t value = 0;
  switch (size) {
    case 1:
      value = *static_cast<const int8_t*>(valuePtr);
      break;
    case 2:
      value = *static_cast<const int16_t*>(valuePtr);
      break;
    case 4:
      value = *static_cast<const int32_t*>(valuePtr);
      break;
    default:
      value = *static_cast<const int64_t*>(valuePtr);
      break;
  }
  return new __CFNumber(type, value);
}

CFNumberType CFNumberGetType(CFNumberRef number) { return number != nullptr ? number->type : 0; }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  const size_t size = numberSize(type);
  if (number == nullptr || size == 0 || valuePtr == nullptr) return false;
  const int64_t value = number->value;
  switch (size) {
    case 1:
      *static_cast<int8_t*>(valuePtr) = static_cast<int8_t>(value);
      return value == static_cast<int8_t>(value);
    case 2:
      *static_cast<int16_t*>(valuePtr) = static_cast<int16_t>(value);
      return value == static_cast<int16_t>(value);
    case 4:
      *static_cast<int32_t*>(valuePtr) = static_cast<int32_t>(value);
      return value == static_cast<int32_t>(value);
    default:
      *static_cast<int64_t*>(valuePtr) = value;
      return true;
  }
}

CFTypeID CFSetGetTypeID(void) { return TYPE_SET; }

CFMutableSetRef CFSetCreateMutable(CFAllocatorRef, CFIndex, const CFSetCallBacks*) { return new __CFSet(); }

void CFSetAddValue(CFMutableSetRef set, const void* value) {
  if (set == nullptr || value == nullptr) return;
  if (__CFSet::find(set->members, value) != set->members.end()) return;
  set->members.push_back(CFRetain(value));
}

void CFSetRemoveValue(CFMutableSetRef set, const void* value) {
  if (set == nullptr || value == nullptr) return;
  const auto found = __CFSet::find(set->members, value);
  if (found == set->members.end()) return;
  CFTypeRef member = *found;
  set->members.erase(found);
  CFRelease(member);
}

Boolean CFSetContainsValue(CFSetRef set, const void* value) {
  return set != nullptr && value != nullptr && __CFSet::find(set->members, value) != set->members.end();
}

CFIndex CFSetGetCount(CFSetRef set) { return set != nullptr ? static_cast<CFIndex>(set->members.size()) : 0; }

void CFSetGetValues(CFSetRef set, const void** values) {
  if (set == nullptr || values == nullptr) return;
  for (size_t i = 0; i < set->members.size(); ++i) values[i] = set->members[i];
}

void CFSetApplyFunction(CFSetRef set, CFSetApplierFunction applier, void* context) {
  if (set == nullptr || applier == nullptr) return;
  for (CFTypeRef member : set->members) applier(member, context);
}

}  // extern "C"
