#pragma once
// Path of the running executable.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 and the path in `buffer`; -1 and the needed size in `*bufsize` when it is too small.
int _NSGetExecutablePath(char* buffer, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
