#include "src/base/ipc/IpcRequestSpool.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char SPOOL_NAME_TEMPLATE[] = "qvp-XXXXXXXX";

// The bytes of every open spool, counted from their write until the spool goes
// with its request's answer.
std::atomic<uint64_t> g_spooledBytes{0};

}  // namespace

std::unique_ptr<IpcRequestSpool> IpcRequestSpool::create() {
  std::string folder;
  file_util::getTempPath(folder);
  std::string path = folder + SPOOL_NAME_TEMPLATE;
  const int fd = file_util::createUniqueFile(path, O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("request spool not created in '%s', errno: %d, %s", folder.c_str(), error, strerror(error));
    return nullptr;
  }
  if (unlink(path.c_str()) != 0) {
    // A file that keeps its name could outlive the request: not used.
    const int error = errno;
    QLOG_ERROR("request spool '%s' not unlinked, errno: %d, %s", path.c_str(), error, strerror(error));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<IpcRequestSpool>(new IpcRequestSpool(fd, folder));
}

IpcRequestSpool::~IpcRequestSpool() {
  close(fd_);
  g_spooledBytes -= size_;
}

std::string IpcRequestSpool::beginning(size_t count) const {
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(size_, count)), '\0');
  const ssize_t got = file_util::readOpenFileAt(fd_, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

int IpcRequestSpool::checkShare(size_t count) const {
  struct statvfs system;
  if (fstatvfs(fd_, &system) != 0) return errno;
  const uint64_t freeBytes = static_cast<uint64_t>(system.f_bavail) * system.f_frsize;
  // Half of what would be free without the spools, the spools' bytes included.
  const uint64_t spooled = g_spooledBytes.load();
  return spooled + count <= (freeBytes + spooled) / 2 ? 0 : ENOSPC;
}

int IpcRequestSpool::append(const char* data, size_t count) {
  int error = checkShare(count);
  if (error == ENOSPC) {
    QLOG_ERROR("request spool in '%s' not written: the spools would take over half of its free space, errno: %d, %s",
               folder_.c_str(), error, strerror(error));
    return error;
  }
  if (error == 0 && !file_util::writeAllBytes(fd_, data, count)) error = errno;
  if (error != 0) {
    QLOG_ERROR("request spool in '%s' not written, errno: %d, %s", folder_.c_str(), error, strerror(error));
    return error;
  }
  size_ += count;
  g_spooledBytes += count;
  return 0;
}

}  // namespace qvp
