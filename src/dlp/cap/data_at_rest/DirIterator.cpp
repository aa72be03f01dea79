#include "src/dlp/cap/data_at_rest/DirIterator.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "src/util/DateTime.h"
#include "src/util/Logger.h"

namespace qvp {

bool DbFile::updateWithData(const char* path, int /*length*/) {
  fileName_ = path != nullptr ? path : "";
  struct stat status;
  if (path != nullptr && lstat(path, &status) == 0) {
    timeval modified;
    modified.tv_sec = status.st_mtim.tv_sec;
    modified.tv_usec = static_cast<suseconds_t>(status.st_mtim.tv_nsec / 1000);
    DateTime(modified).toString(lastWriteTime_, false, '-', ':');
    fileSize_ = status.st_size;
  }
  return true;
}

DirIterator::DirIterator(const char* root, IgnoreCallback ignore, void* userData, bool recursive)
    : prefix_(root != nullptr ? root : ""), ignore_(ignore), userData_(userData), recursive_(recursive) {
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
  stream_ = opendir(prefix_.c_str());
  if (stream_ == nullptr) {
    const int error = errno;
    QLOG_ERROR("opendir failed: %d, %s for: %s", error, strerror(error), prefix_.c_str());
  }
  advance();
}

DirIterator::~DirIterator() {
  subWalk_.reset();
  if (stream_ != nullptr) closedir(stream_);
}

DbFile* DirIterator::next() {
  returned_ = current_;
  advance();
  return &returned_;
}

void DirIterator::advance() {
  current_.clearFileName();
  if (subWalk_) {
    if (recursive_ && subWalk_->hasNext()) {
      current_ = *subWalk_->next();
      return;
    }
    subWalk_.reset();
  }
  if (stream_ == nullptr) return;
  std::string path = prefix_;
  while (const dirent* entry = readdir(stream_)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    path.resize(prefix_.size());
    path += entry->d_name;
    if (ignore_ != nullptr && ignore_(path.c_str(), userData_)) continue;

    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (lstat(path.c_str(), &status) != 0) continue;
      type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (!recursive_) continue;
      subWalk_.reset(new DirIterator(path.c_str(), ignore_, userData_, recursive_));
      if (subWalk_->hasNext()) {
        current_ = *subWalk_->next();
        return;
      }
      subWalk_.reset();
    } else if (type == DT_REG) {
      current_.updateWithData(path.c_str(), -1);
      return;
    }
    // Links, devices, sockets and pipes are not files of the walk.
  }
}

}  // namespace qvp
