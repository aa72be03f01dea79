#pragma once
// The part of DiskArbitration that the agent uses: a session scheduled on a run
// loop, disk objects made from BSD names, and asynchronous unmount and eject
// requests whose completion call-backs arrive on the session's run loop, with a
// dissenter when a request failed.
//
// Here the requests of a session are carried out one after the other, in the
// order they were made, by "/usr/sbin/diskutil" below the platform root, run with
// an argument vector: "unmount" (or "unmount force") and "eject", each followed by
// the disk's BSD name ("disk2s1"). A diskutil that exits with 0 succeeded. Any
// other end is a dissent: its status text is the first non-empty line diskutil
// wrote (standard output and standard error), and its status is, by that output
// (letter case aside), kDAReturnNotMounted when it says "not mounted", the system
// error unix_err(EBUSY) when it says "Resource busy", kDAReturnBusy when it says
// "busy" or "dissented", and kDAReturnError otherwise (and when diskutil could not
// be run at all, with no status text).

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int DAReturn;
typedef struct __DASession* DASessionRef;
typedef struct __DADisk* DADiskRef;
typedef const struct __DADissenter* DADissenterRef;

// DiskArbitration's own statuses.
enum {
  kDAReturnSuccess = 0,
  kDAReturnError = (int)0xF8DA0001,
  kDAReturnBusy = (int)0xF8DA0002,
  kDAReturnBadArgument = (int)0xF8DA0003,
  kDAReturnNotFound = (int)0xF8DA0006,
  kDAReturnNotMounted = (int)0xF8DA0007,
};

// A system error (errno value) carried as a status.
#ifndef unix_err
#define unix_err(errno_value) (0xC000 | (errno_value))
#endif

typedef UInt32 DADiskUnmountOptions;
typedef UInt32 DADiskEjectOptions;
enum {
  kDADiskUnmountOptionDefault = 0x00000000,
  kDADiskUnmountOptionForce = 0x00080000,
};
enum {
  kDADiskEjectOptionDefault = 0x00000000,
};

// Called on the session's run loop when a request completed; `dissenter` is null
// when it succeeded. Both objects belong to DiskArbitration.
typedef void (*DADiskUnmountCallback)(DADiskRef disk, DADissenterRef dissenter, void* context);
typedef void (*DADiskEjectCallback)(DADiskRef disk, DADissenterRef dissenter, void* context);

// A new session (released with CFRelease), or null when none can be made.
DASessionRef DASessionCreate(CFAllocatorRef allocator);
// Completion call-backs of the session's requests are delivered while `runLoop`
// runs in `mode`; completions that arrive while the session is not scheduled wait
// until it is.
void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode);
void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode);

// The disk named `name` ("disk2s1" or "/dev/disk2s1"), released with CFRelease;
// null without a session or for a name that is not a device name.
DADiskRef DADiskCreateFromBSDName(CFAllocatorRef allocator, DASessionRef session, const char* name);
// The disk's BSD name without "/dev/" ("disk2s1").
const char* DADiskGetBSDName(DADiskRef disk);

// Requests an unmount of the disk's volume, or an eject of the whole disk; the
// call-back (when given) reports the outcome.
void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback, void* context);
void DADiskEject(DADiskRef disk, DADiskEjectOptions options, DADiskEjectCallback callback, void* context);

DAReturn DADissenterGetStatus(DADissenterRef dissenter);
// The dissenter's explanation, or null when it gave none.
CFStringRef DADissenterGetStatusString(DADissenterRef dissenter);

#ifdef __cplusplus
}
#endif
