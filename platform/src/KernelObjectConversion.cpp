#include "KernelObjectConversion.h"

#include <IOKit/IOKitLib.h>

#include <cstring>
#include <vector>

namespace qvp_platform_detail {

namespace {

CFTypeRef copyDictionary(const OSDictionary* dictionary) {
  CFMutableDictionaryRef copy =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const OSMetaClassBase* key = nullptr;
  for (unsigned int i = 0; dictionary->iteratorObject(i, &key); ++i) {
    const OSString* name = OSDynamicCast(OSString, key);
    if (name == nullptr) continue;
    CFStringRef cfKey = CFStringCreateWithCString(kCFAllocatorDefault, name->getCStringNoCopy(), kCFStringEncodingUTF8);
    CFTypeRef cfValue = copyAsCoreFoundation(dictionary->getObject(name));
    if (cfKey != nullptr && cfValue != nullptr) CFDictionarySetValue(copy, cfKey, cfValue);
    if (cfKey != nullptr) CFRelease(cfKey);
    if (cfValue != nullptr) CFRelease(cfValue);
  }
  return copy;
}

CFTypeRef copySet(const OSSet* set) {
  CFMutableSetRef copy = CFSetCreateMutable(kCFAllocatorDefault, 0, &kCFTypeSetCallBacks);
  const OSMetaClassBase* member = nullptr;
  for (unsigned int i = 0; set->iteratorObject(i, &member); ++i) {
    CFTypeRef cfMember = copyAsCoreFoundation(OSDynamicCast(OSObject, member));
    if (cfMember == nullptr) continue;
    CFSetAddValue(copy, cfMember);
    CFRelease(cfMember);
  }
  return copy;
}

struct DictionaryCopy {
  OSDictionary* target;
  bool complete;
};

void copyPair(const void* key, const void* value, void* context) {
  auto* copy = static_cast<DictionaryCopy*>(context);
  if (!copy->complete) return;
  if (CFGetTypeID(key) != CFStringGetTypeID()) {
    copy->complete = false;
    return;
  }
  OSObject* kernelValue = copyAsKernelObject(value);
  copy->complete = kernelValue != nullptr &&
                   copy->target->setObject(stringText(static_cast<CFStringRef>(key)).c_str(), kernelValue);
  if (kernelValue != nullptr) kernelValue->release();
}

struct SetCopy {
  OSSet* target;
  bool complete;
};

void copyMember(const void* value, void* context) {
  auto* copy = static_cast<SetCopy*>(context);
  if (!copy->complete) return;
  OSObject* kernelValue = copyAsKernelObject(value);
  copy->complete = kernelValue != nullptr && copy->target->setObject(kernelValue);
  if (kernelValue != nullptr) kernelValue->release();
}

// Whether numbers of the type take at most 32 bits.
bool isNarrow(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberSInt16Type:
    case kCFNumberSInt32Type:
    case kCFNumberCharType:
    case kCFNumberShortType:
    case kCFNumberIntType:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string stringText(CFStringRef string) {
  if (string == nullptr) return std::string();
  // A UTF-16 unit never takes more than three bytes of UTF-8.
  std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(string)) * 3 + 1);
  if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    return std::string();
  }
  return buffer.data();
}

CFTypeRef copyAsCoreFoundation(const OSObject* value) {
  if (value == nullptr) return nullptr;
  if (const OSString* text = OSDynamicCast(OSString, value)) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text->getCStringNoCopy(), kCFStringEncodingUTF8);
  }
  if (const OSNumber* number = OSDynamicCast(OSNumber, value)) {
    if (number->numberOfBits() <= 32) {
      const int32_t narrow = static_cast<int32_t>(number->unsigned32BitValue());
      return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &narrow);
    }
    const int64_t wide = static_cast<int64_t>(number->unsigned64BitValue());
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &wide);
  }
  if (const OSBoolean* flag = OSDynamicCast(OSBoolean, value)) {
    return CFRetain(flag->isTrue() ? kCFBooleanTrue : kCFBooleanFalse);
  }
  if (const OSData* data = OSDynamicCast(OSData, value)) {
    return CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(data->getBytesNoCopy()), data->getLength());
  }
  if (const OSDictionary* dictionary = OSDynamicCast(OSDictionary, value)) return copyDictionary(dictionary);
  if (const OSSet* set = OSDynamicCast(OSSet, value)) return copySet(set);
  return nullptr;
}

OSObject* copyAsKernelObject(CFTypeRef value) {
  if (value == nullptr) return nullptr;
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) {
    return OSString::withCString(stringText(static_cast<CFStringRef>(value)).c_str());
  }
  if (type == CFNumberGetTypeID()) {
    const CFNumberRef number = static_cast<CFNumberRef>(value);
    int64_t wide = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &wide);
    return OSNumber::withNumber(static_cast<unsigned long long>(wide), isNarrow(CFNumberGetType(number)) ? 32 : 64);
  }
  if (type == CFBooleanGetTypeID()) {
    OSBoolean* flag = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? kOSBooleanTrue : kOSBooleanFalse;
    flag->retain();
    return flag;
  }
  if (type == CFDataGetTypeID()) {
    const CFDataRef data = static_cast<CFDataRef>(value);
    return OSData::withBytes(CFDataGetBytePtr(data), static_cast<unsigned int>(CFDataGetLength(data)));
  }
  if (type == CFDictionaryGetTypeID()) {
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(value);
    DictionaryCopy copy{OSDictionary::withCapacity(static_cast<unsigned int>(CFDictionaryGetCount(dictionary))), true};
    if (copy.target == nullptr) return nullptr;
    CFDictionaryApplyFunction(dictionary, copyPair, &copy);
    if (!copy.complete) OSSafeReleaseNULL(copy.target);
    return copy.target;
  }
  if (type == CFSetGetTypeID()) {
    const CFSetRef set = static_cast<CFSetRef>(value);
    SetCopy copy{OSSet::withCapacity(static_cast<unsigned int>(CFSetGetCount(set))), true};
    if (copy.target == nullptr) return nullptr;
    CFSetApplyFunction(set, copyMember, &copy);
    if (!copy.complete) OSSafeReleaseNULL(copy.target);
    return copy.target;
  }
  return nullptr;
}

OSDictionary* copyKernelMatching(CFDictionaryRef matching) {
  OSDictionary* table = OSDictionary::withCapacity(3);
  if (table == nullptr) return nullptr;
  for (const char* key : {kIOProviderClassKey, kIONameMatchKey, kIOPropertyMatchKey}) {
    CFStringRef cfKey = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(matching, cfKey);
    CFRelease(cfKey);
    if (value == nullptr) continue;
    const CFTypeID wanted = strcmp(key, kIOPropertyMatchKey) == 0 ? CFDictionaryGetTypeID() : CFStringGetTypeID();
    OSObject* kernelValue = CFGetTypeID(value) == wanted ? copyAsKernelObject(value) : nullptr;
    const bool stored = kernelValue != nullptr && table->setObject(key, kernelValue);
    if (kernelValue != nullptr) kernelValue->release();
    if (!stored) {
      table->release();
      return nullptr;
    }
  }
  return table;
}

}  // namespace qvp_platform_detail
