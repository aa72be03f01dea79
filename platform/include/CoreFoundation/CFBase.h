#pragma once
// The CoreFoundation object model that the agent relies on: reference-counted
// objects with a type identity, created with a reference the caller releases.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int32_t SInt32;
typedef uint32_t UInt32;
// A status of the system's frameworks: 0 (noErr) is success.
typedef SInt32 OSStatus;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}

// Every object comes from the one default allocator.
extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef object);
// Drops one reference; the object is freed with the last one.
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
// Same type and same value (strings by text, data by bytes, booleans by value,
// dictionaries by their pairs).
Boolean CFEqual(CFTypeRef first, CFTypeRef second);

#ifdef __cplusplus
}
#endif
