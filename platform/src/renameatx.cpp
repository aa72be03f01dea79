#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

extern "C" int renameatx_np(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  if (flags == 0) return renameat(fromFolder, from, toFolder, to);
  if (flags == RENAME_SWAP) return renameat2(fromFolder, from, toFolder, to, RENAME_EXCHANGE);
  if (flags != RENAME_EXCL) {
    errno = EINVAL;
    return -1;
  }
  if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A file system that cannot rename that way: a new link fails on an existing
  // name just the same, and the old one then goes.
  if (linkat(fromFolder, from, toFolder, to, 0) != 0) return -1;
  unlinkat(fromFolder, from, 0);
  return 0;
}
