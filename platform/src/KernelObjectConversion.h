#pragma once
// Property values crossing between user space and the kernel stand-in, as IOKit
// serialises them: strings, numbers, booleans, data, dictionaries and sets. A
// kernel number of up to 32 bits becomes a 32-bit CoreFoundation number (its bits
// read as signed), a wider one a 64-bit number.

#include <CoreFoundation/CoreFoundation.h>
#include <libkern/c++/OSContainers.h>

#include <string>

namespace qvp_platform_detail {

// A new CoreFoundation value (released by the caller), or null for a value of
// another kind.
CFTypeRef copyAsCoreFoundation(const OSObject* value);
// A new kernel value (released by the caller), or null for a value of another kind
// or a dictionary key that is not a string.
OSObject* copyAsKernelObject(CFTypeRef value);
// The kernel's matching dictionary for a user-space one: its class, name and
// property keys; null when one of them has a value of the wrong kind.
OSDictionary* copyKernelMatching(CFDictionaryRef matching);
// The text of a string, empty for null.
std::string stringText(CFStringRef string);

}  // namespace qvp_platform_detail
