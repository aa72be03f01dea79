#pragma once
// The part of CoreServices that the agent uses: the computer's name.

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// The computer's name as a new string the caller releases; null when it cannot
// be read.
CFStringRef CSCopyMachineName(void);

#ifdef __cplusplus
}
#endif
