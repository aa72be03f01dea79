#include "src/dlp/cap/data_at_rest/ScopedFileDelete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/Logger.h"

namespace ec_crypt_util {

ScopedFileDelete::ScopedFileDelete(const std::string& path) : ScopedFileDelete(AT_FDCWD, path) {}

ScopedFileDelete::ScopedFileDelete(int folder, const std::string& name, dev_t device, ino_t inode)
    : folder_(folder), path_(name), device_(device), inode_(inode) {}

ScopedFileDelete::~ScopedFileDelete() {
  if (path_.empty()) return;
  if (inode_ != 0) {
    struct stat status;
    if (fstatat(folder_, path_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_dev != device_ ||
        status.st_ino != inode_) {
      QLOG_WARN("Not removing %s: it no longer names the file that was written", path_.c_str());
      return;
    }
  }
  if (unlinkat(folder_, path_.c_str(), 0) != 0) {
    const int error = errno;
    QLOG_ERROR("unlink for file %s failed, errno: %d, %s", path_.c_str(), error, strerror(error));
  }
}

}  // namespace ec_crypt_util
