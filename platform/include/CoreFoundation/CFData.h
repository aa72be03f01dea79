#pragma once
// Immutable byte buffers.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFData* CFDataRef;

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
// Copies the bytes of `range`, which must lie inside the data.
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);

#ifdef __cplusplus
}
#endif
