#pragma once
// The part of the BSD mount interface that the agent uses: the list of mounted
// file systems. Answered from this platform's mount table, read from
// "/proc/self/mounts" below the platform root. Network file systems carry their
// macOS type names: "cifs" and "smb3" read as "smbfs" (mounted from
// "//user@server/share" when the table names the user), "nfs4" as "nfs".

#include <stdint.h>
#include <sys/types.h>

#define MFSTYPENAMELEN 16
// The name fields are 1024 bytes as on macOS, whatever MAXPATHLEN another header set.
#define QVP_MOUNT_NAME_LENGTH 1024
#ifndef MAXPATHLEN
#define MAXPATHLEN QVP_MOUNT_NAME_LENGTH
#endif
#define MNT_WAIT 1
#define MNT_NOWAIT 2

struct statfs {
  uint32_t f_bsize;   // fundamental block size
  uint64_t f_blocks;  // total blocks
  uint64_t f_bfree;   // free blocks
  uint64_t f_bavail;  // free blocks available to non-root users
  char f_fstypename[MFSTYPENAMELEN];
  char f_mntonname[QVP_MOUNT_NAME_LENGTH];
  char f_mntfromname[QVP_MOUNT_NAME_LENGTH];
};

#ifdef __cplusplus
extern "C" {
#endif

// Points `*mntbufp` at one entry per mounted file system and returns their number;
// 0 with errno set when the table cannot be read. The entries belong to the calling
// thread and stay valid until its next call. Sizes are 0 for a file system whose
// mount point cannot be examined.
int getmntinfo(struct statfs** mntbufp, int flags);

#ifdef __cplusplus
}
#endif
