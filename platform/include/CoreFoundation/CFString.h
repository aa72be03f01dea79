#pragma once
// Immutable text objects. Text is held as UTF-8.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFString* CFStringRef;
typedef uint32_t CFStringEncoding;

enum {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

// A constant string for a literal; it lives as long as the process, and
// releasing it does nothing.
CFStringRef __CFStringMakeConstantString(const char* text);
#define CFSTR(text) __CFStringMakeConstantString("" text "")

CFTypeID CFStringGetTypeID(void);
// Null when `text` is null or not valid in `encoding` (UTF-8 or ASCII).
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// The length in UTF-16 units, as the text would have on macOS.
CFIndex CFStringGetLength(CFStringRef string);
// Copies the text with its terminating NUL into `buffer`; false when it does not
// fit or cannot be expressed in `encoding` (Mac Roman and ASCII take ASCII text only).
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated text when it is held in `encoding` as it is
// (always for UTF-8, for ASCII text also in ASCII and Mac Roman), else null; it
// lives as long as the string.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);

#ifdef __cplusplus
}
#endif
