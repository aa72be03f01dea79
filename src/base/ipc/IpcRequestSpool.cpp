#include "src/base/ipc/IpcRequestSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char SPOOL_NAME_TEMPLATE[] = "qvp-XXXXXXXX";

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
  return std::unique_ptr<IpcRequestSpool>(new IpcRequestSpool(fd));
}

IpcRequestSpool::~IpcRequestSpool() { close(fd_); }

int IpcRequestSpool::append(const char* data, size_t count) {
  if (!file_util::writeAllBytes(fd_, data, count)) return errno;
  size_ += count;
  return 0;
}

}  // namespace qvp
