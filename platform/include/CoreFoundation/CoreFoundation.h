#pragma once
// The part of CoreFoundation that the agent uses: the run loops of its threads,
// and the objects (strings, data, booleans, dictionaries) of the I/O registry
// and the system services.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFRunLoop* CFRunLoopRef;

CFRunLoopRef CFRunLoopGetMain(void);
CFRunLoopRef CFRunLoopGetCurrent(void);
// Serves the current thread's run loop until CFRunLoopStop is called on it, or
// returns at once when the loop has nothing to serve.
void CFRunLoopRun(void);
// Makes the loop's running CFRunLoopRun return; a loop that is not running
// ignores it.
void CFRunLoopStop(CFRunLoopRef loop);

#ifdef __cplusplus
}
#endif
