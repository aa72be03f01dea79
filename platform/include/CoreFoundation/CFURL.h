#pragma once
// File URLs, as far as the agent hands a file to a system service.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFURL* CFURLRef;

CFTypeID CFURLGetTypeID(void);
// A file URL of the path in `buffer` (`length` bytes); null without a path.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer, CFIndex length,
                                                 Boolean isDirectory);
// Copies the path with its terminating NUL into `buffer`; false when it does not fit.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex bufferSize);

#ifdef __cplusplus
}
#endif
