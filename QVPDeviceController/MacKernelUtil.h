#pragma once
// Small text routines of the kernel extension, which has no C library of its own
// for them.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The last character of `s` equal to `c` (compared as signed chars), or null;
// null for `c` = 0 and for a null `s`.
const char* qvp_strrchr(const char* s, int c);

// The `n`-th occurrence (counting from 1) of `c` in `s`; null when `s` is null,
// when `n` is 0 or negative, or when `s` has fewer than `n` occurrences.
const char* qvp_find_nth(const char* s, int c, int n);

// Nonzero for 0-9, A-F and a-f.
int qvp_isxdigit(int c);

// Compares at most `n` characters with A-Z folded to a-z: the difference of the
// first differing folded characters (as signed chars), 0 when equal.
int qvp_strncasecmp(const char* a, const char* b, size_t n);

#ifdef __cplusplus
}
#endif
