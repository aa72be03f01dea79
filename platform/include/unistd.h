#pragma once
// The system's unistd.h, with the two calls that read and apply a mode text in
// the syntax of chmod(1), which macOS declares here, and macOS's exclusive and
// swapping rename.

#include_next <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

// Parses `modeText` (octal such as "755", or symbolic clauses such as "u+x,go-w")
// into a set that getmode applies; the caller frees it with free(). Null with
// errno EINVAL when the text cannot be parsed.
void* setmode(const char* modeText);
// The mode that results from applying `set` to `mode`. Symbolic clauses without
// a user class ("+x") leave out the bits of the process's file mode mask.
// (__mode_t is mode_t; <sys/types.h> is left out so that including this header
// brings in nothing more than the system's does.)
__mode_t getmode(const void* set, __mode_t mode);

// Renames `from` in the folder `fromFolder` to `to` in `toFolder` (AT_FDCWD for
// the working folder), as renameat does; with RENAME_EXCL an existing `to` is
// never replaced (EEXIST); with RENAME_SWAP both must exist and trade names in
// one step (ENOENT when one is missing). macOS declares this in <stdio.h>:
// product code that calls it includes both headers. 0, or -1 with errno (EINVAL
// for another flag or both together).
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004
int renameatx_np(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);

#ifdef __cplusplus
}
#endif
