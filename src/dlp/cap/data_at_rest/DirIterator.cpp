#include "src/dlp/cap/data_at_rest/DirIterator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

DirIterator::DirIterator(int folder, const char* root, IgnoreCallback ignore, void* userData, bool recursive,
                         FolderFilter skipFolder)
    : prefix_(root != nullptr ? root : ""),
      ownSettings_(new Settings{ignore, userData, recursive, nullptr, std::move(skipFolder)}),
      settings_(ownSettings_.get()) {
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
  openStream(folder, errno);
  advance();
}

DirIterator::DirIterator(const char* root, IgnoreCallback ignore, void* userData, bool recursive,
                         EntryHook entryHook)
    : prefix_(root != nullptr ? root : ""),
      ownSettings_(new Settings{ignore, userData, recursive, std::move(entryHook), nullptr}),
      settings_(ownSettings_.get()) {
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
  // The root is named by the caller, not found in a user's folder: a link there
  // is followed, as for any folder the agent is told to open.
  // A folder path longer than PATH_MAX is opened a part at a time.
  const int descriptor = file_util::openFolderOfAnyLength(prefix_, O_RDONLY | O_CLOEXEC);
  openStream(descriptor, errno);
  advance();
}

DirIterator::DirIterator(const DirIterator& parent, const char* name, const std::string& path)
    : prefix_(path + '/'), settings_(parent.settings_), depth_(parent.depth_ + 1) {
  // O_NOFOLLOW: a folder swapped for a link since its entry was read is refused,
  // not entered. O_NONBLOCK: whatever else took its place cannot hold the walk.
  const int descriptor =
      openat(dirfd(parent.stream_), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  openStream(descriptor, errno);
  advance();
}

DirIterator::~DirIterator() {
  subWalk_.reset();
  if (stream_ != nullptr) closedir(stream_);
}

void DirIterator::openStream(int descriptor, int error) {
  struct stat status;
  if (descriptor >= 0 && settings_->skipFolder && fstat(descriptor, &status) == 0 && settings_->skipFolder(status)) {
    close(descriptor);
    return;
  }
  if (descriptor >= 0) {
    stream_ = fdopendir(descriptor);
    if (stream_ != nullptr) return;
    error = errno;
    close(descriptor);
  }
  ++settings_->foldersNotWalked;
  QLOG_ERROR("opendir failed: %d, %s for: %s", error, strerror(error), prefix_.c_str());
}

DbFile* DirIterator::next() {
  returned_ = current_;
  advance();
  return &returned_;
}

void DirIterator::advance() {
  current_.clearFileName();
  if (subWalk_) {
    if (subWalk_->hasNext()) {
      current_ = *subWalk_->next();
      return;
    }
    subWalk_.reset();
  }
  if (stream_ == nullptr) return;
  const int folder = dirfd(stream_);
  std::string path = prefix_;
  while (const dirent* entry = readdir(stream_)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    path.resize(prefix_.size());
    path += name;
    if (settings_->ignore != nullptr && settings_->ignore(path.c_str(), settings_->userData)) continue;

    unsigned char type = entry->d_type;
    if (settings_->entryHook) settings_->entryHook(path, type);
    struct stat status;
    bool statusRead = false;
    if (type == DT_UNKNOWN) {
      if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      statusRead = true;
      type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (!settings_->recursive) continue;
      if (depth_ >= MAX_DEPTH) {
        ++settings_->foldersNotWalked;
        if (!settings_->depthLimitLogged) {
          settings_->depthLimitLogged = true;
          QLOG_WARN("Folder nested deeper than %d levels not walked: %s", MAX_DEPTH, path.c_str());
        }
        continue;
      }
      subWalk_.reset(new DirIterator(*this, name, path));
      if (subWalk_->hasNext()) {
        current_ = *subWalk_->next();
        return;
      }
      subWalk_.reset();
    } else if (type == DT_REG) {
      if (!statusRead) statusRead = fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
      // Replaced by a link or anything else since the entry was read: no file of
      // the walk any more.
      if (statusRead && !S_ISREG(status.st_mode)) continue;
      // Gone since the entry was read: still a file the folder listed, but with
      // no time and size of its own.
      current_.updateWithStatus(path, statusRead ? &status : nullptr);
      return;
    }
    // Links, devices, sockets and pipes are not files of the walk.
  }
}

}  // namespace qvp
