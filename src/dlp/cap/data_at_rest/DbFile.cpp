#include "src/dlp/cap/data_at_rest/DbFile.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <climits>

#include "src/db/DbRowProxy.h"
#include "src/util/DateTime.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

// "YYYY-MM-DD hh:mm:ss" in UTC; the microseconds do not show.
std::string modificationTime(const struct stat& status) {
  timeval modified;
  modified.tv_sec = status.st_mtim.tv_sec;
  modified.tv_usec = static_cast<suseconds_t>(status.st_mtim.tv_nsec / 1000);
  std::string text;
  DateTime(modified).toString(text, false, '-', ':');
  return text;
}

}  // namespace

int64_t pathHashKey(const char* path, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call; a path is far shorter, but the key must
  // not depend on that.
  while (length > 0) {
    const uInt part = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(path), part);
    path += part;
    length -= part;
  }
  return static_cast<int64_t>(crc & 0xFFFFFFFFu);
}

void DbFile::setPath(const std::string& path) {
  fileName_ = path;
  hashKey_ = pathHashKey(fileName_);
  device_ = 0;
}

bool DbFile::updateWithData(const char* path, int /*length*/) {
  setPath(path != nullptr ? path : "");
  struct stat status;
  if (path != nullptr && file_util::statusOfAnyLength(path, status)) {
    lastWriteTime_ = modificationTime(status);
    fileSize_ = status.st_size;
  }
  return true;
}

void DbFile::updateWithStatus(const std::string& path, const struct stat* status) {
  setPath(path);
  if (status != nullptr) {
    lastWriteTime_ = modificationTime(*status);
    fileSize_ = status->st_size;
  } else {
    lastWriteTime_.clear();
    fileSize_ = 0;
  }
}

bool DbFile::updateFromDbRow(const DbRowProxy& row) {
  if (row.isInvalid()) return false;
  rowId_ = row.getInt64(0);
  hashKey_ = row.getInt64(1);
  fileName_ = row.getText(2);
  lastWriteTime_ = row.getText(3);
  fileSize_ = row.getInt64(4);
  device_ = row.getInt(5);
  attributes_ = static_cast<uint32_t>(row.getInt64(6));
  owner_ = row.getText(7);
  contentHash_ = row.getText(8);
  scanCount_ = row.getInt(9);
  scanJobId_ = row.getInt64(10);
  threatCount_ = row.getInt(11);
  scanDate_ = row.getText(12);
  return true;
}

}  // namespace qvp
