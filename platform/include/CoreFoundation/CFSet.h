#pragma once
// Sets of objects: members are retained while they are held and compared with
// CFEqual, so an equal value is held once.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFSet* CFSetRef;
typedef struct __CFSet* CFMutableSetRef;

// Only the object call-backs exist: every set retains, releases and compares its
// members as objects.
typedef struct {
  CFIndex version;
} CFSetCallBacks;
extern const CFSetCallBacks kCFTypeSetCallBacks;

CFTypeID CFSetGetTypeID(void);
CFMutableSetRef CFSetCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFSetCallBacks* callBacks);
// Adds the value unless an equal one is held.
void CFSetAddValue(CFMutableSetRef set, const void* value);
void CFSetRemoveValue(CFMutableSetRef set, const void* value);
Boolean CFSetContainsValue(CFSetRef set, const void* value);
CFIndex CFSetGetCount(CFSetRef set);
// Writes the members (not retained for the caller) to `values`, which has room
// for CFSetGetCount of them, in the order they were added.
void CFSetGetValues(CFSetRef set, const void** values);
typedef void (*CFSetApplierFunction)(const void* value, void* context);
void CFSetApplyFunction(CFSetRef set, CFSetApplierFunction applier, void* context);

#ifdef __cplusplus
}
#endif
