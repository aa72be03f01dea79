#pragma once
// Copying and moving files and trees.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _copyfile_state* copyfile_state_t;
typedef uint32_t copyfile_flags_t;

// What to copy. The data and the file mode are copied; access-control lists and
// extended attributes are accepted and have nothing to copy here.
#define COPYFILE_ACL (1u << 0)
#define COPYFILE_STAT (1u << 1)
#define COPYFILE_XATTR (1u << 2)
#define COPYFILE_DATA (1u << 3)
#define COPYFILE_SECURITY (COPYFILE_STAT | COPYFILE_ACL)
#define COPYFILE_METADATA (COPYFILE_SECURITY | COPYFILE_XATTR)
#define COPYFILE_ALL (COPYFILE_METADATA | COPYFILE_DATA)

// Copies a folder with everything below it into the folder `to`, which is
// created when missing; files already there are replaced.
#define COPYFILE_RECURSIVE (1u << 15)
// Fails with EEXIST instead of replacing an existing `to`.
#define COPYFILE_EXCL (1u << 17)
// Moves `from` to `to`: renamed within a file system, copied and then removed
// across file systems.
#define COPYFILE_MOVE (1u << 20)

// 0, or -1 with errno. `state` is not used and may be null.
int copyfile(const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags);

#ifdef __cplusplus
}
#endif
