#pragma once
// The run loops of the agent's threads: one loop per thread, serving the event
// sources attached to it. A source is signalled from any thread, and the loop it
// is attached to, once woken up, calls the source's perform call-back on its own
// thread. Only version-0 sources exist here, and no timers.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef double CFTimeInterval;

// A loop runs in one mode at a time and serves the sources attached in that mode;
// a source attached in the common modes is served in the default mode.
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

// Why CFRunLoopRunInMode returned.
enum {
  kCFRunLoopRunFinished = 1,       // no source is attached in the mode
  kCFRunLoopRunStopped = 2,        // CFRunLoopStop was called
  kCFRunLoopRunTimedOut = 3,       // the time ran out
  kCFRunLoopRunHandledSource = 4,  // a source was served and the caller asked to return then
};

// What a source does. The source keeps `info`, calling `retain` on it at creation
// (when given) and `release` when the source is freed; `perform` is called with
// it on the loop's thread each time the signalled source is served. The other
// call-backs are accepted and never called.
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
  void (*cancel)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

CFRunLoopRef CFRunLoopGetMain(void);
CFRunLoopRef CFRunLoopGetCurrent(void);

// Serves the current thread's loop in the default mode until CFRunLoopStop is
// called on it, or until no source is attached (at once when there is none).
void CFRunLoopRun(void);
// Serves the current thread's loop in `mode` for at most `seconds`; returns one
// of the kCFRunLoopRun... codes. With `returnAfterSourceHandled`, it returns
// after the first source it served.
SInt32 CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Makes the loop's running CFRunLoopRun or CFRunLoopRunInMode return; a loop that
// is not running ignores it.
void CFRunLoopStop(CFRunLoopRef loop);
// Makes a waiting loop look at its sources again; a loop that is not waiting looks
// at them before it next waits.
void CFRunLoopWakeUp(CFRunLoopRef loop);

// A new source (one reference, for the caller); null for a context other than
// version 0 or without `perform`. `order` is ignored.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
// Attaches the source to the loop in `mode` (the loop keeps a reference until it
// is removed); attaching it again in the same mode does nothing.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Marks the source as having work: the loops it is attached to serve it the next
// time they look at their sources (wake them with CFRunLoopWakeUp).
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

#ifdef __cplusplus
}
#endif
