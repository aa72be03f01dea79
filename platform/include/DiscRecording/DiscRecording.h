#pragma once
// Optical drives of the disc-recording framework, found by the I/O-registry path
// of the drive or of the disc in it. Here a drive exists for every service-plane
// path that IORegistryEntryFromPath resolves at the time it is asked for; what its
// status says and how it behaves is what tests script (PlatformTestInterface.h).
// A drive is a CoreFoundation object: release it with CFRelease.

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __DRDevice* DRDeviceRef;

// Another process holds the drive exclusively.
enum { kDRDeviceAccessErr = 0x80020022 };

// The drive for `path`, or null when there is none.
DRDeviceRef DRDeviceCopyDeviceForIORegistryEntryPath(CFStringRef path);
// The drive's status dictionary (released by the caller), or null.
CFDictionaryRef DRDeviceCopyStatus(DRDeviceRef device);
// 0 when this process now holds the drive exclusively.
OSStatus DRDeviceAcquireExclusiveAccess(DRDeviceRef device);
void DRDeviceReleaseExclusiveAccess(DRDeviceRef device);
// Ejects the disc; 0 on success.
OSStatus DRDeviceEjectMedia(DRDeviceRef device);

// Keys and values of the status dictionary.
extern const CFStringRef kDRDeviceMediaStateKey;  // one of the three states below
extern const CFStringRef kDRDeviceMediaStateMediaPresent;
extern const CFStringRef kDRDeviceMediaStateInTransition;
extern const CFStringRef kDRDeviceMediaStateNone;
extern const CFStringRef kDRDeviceMediaInfoKey;  // a dictionary with the two booleans below
extern const CFStringRef kDRDeviceMediaIsBlankKey;
extern const CFStringRef kDRDeviceMediaIsAppendableKey;

#ifdef __cplusplus
}
#endif
