#pragma once
// The two boolean objects, and numbers. A number keeps the value it was made
// with; reading it as another type succeeds when the value fits that type.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFBoolean* CFBooleanRef;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeID CFBooleanGetTypeID(void);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef const struct __CFNumber* CFNumberRef;

// The integer types; floating-point numbers do not exist here.
typedef CFIndex CFNumberType;
enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberCFIndexType = 14,
};

CFTypeID CFNumberGetTypeID(void);
// A number of the value at `valuePtr`, read as `type`; null for a type that is not
// one of the integer types above.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
// The type the number was made with.
CFNumberType CFNumberGetType(CFNumberRef number);
// Writes the value as `type` to `valuePtr`; false when it does not fit that type
// (the value written is then the cut one) or the type is unknown.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

#ifdef __cplusplus
}
#endif
