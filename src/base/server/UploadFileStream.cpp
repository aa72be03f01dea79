#include "src/base/server/UploadFileStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/util/Logger.h"

namespace qvp {

UploadFileStream::UploadFileStream(const std::string& path) {
  const size_t slash = path.rfind('/');
  fileName_ = slash == std::string::npos ? path : path.substr(slash + 1);

  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    QLOG_ERROR("File stat error. %s,%d,%s", path.c_str(), error, strerror(error));
    return;
  }
  fileSize_ = static_cast<uint64_t>(status.st_size);
  file_ = fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    const int error = errno;
    QLOG_ERROR("File open error. %s,%d,%s", path.c_str(), error, strerror(error));
  }
}

UploadFileStream::~UploadFileStream() {
  if (file_ != nullptr) fclose(file_);
}

bool UploadFileStream::setPartToUpload(unsigned part) {
  if (file_ == nullptr || fileSize_ / PART_SIZE < part) return false;
  bytesRead_ = 0;
  part_ = part;
  return fseeko(file_, static_cast<off_t>(part * PART_SIZE), SEEK_SET) == 0;
}

uint64_t UploadFileStream::getCurrentPartSize() const {
  const uint64_t start = part_ * PART_SIZE;
  if (start >= fileSize_) return 0;
  return std::min(fileSize_ - start, PART_SIZE);
}

size_t UploadFileStream::read(void* buffer, size_t length) {
  if (file_ == nullptr) return 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, PART_SIZE - bytesRead_));
  if (wanted == 0) return 0;
  const size_t count = fread(buffer, 1, wanted, file_);
  bytesRead_ += count;
  return count;
}

}  // namespace qvp
