#include "src/util/FileUtil.h"

#include <copyfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"
#include "src/util/TempFiles.h"

namespace qvp {
namespace file_util {

namespace {

bool sameFile(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void logFailedStatus(const char* path, int error) {
  QLOG_ERROR("stat failed for: \"%s\" errno: %d, %s", path != nullptr ? path : "", error, strerror(error));
}

int typeFromStatus(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return ENTRY_TYPE_DIRECTORY;
  if (S_ISREG(status.st_mode)) return ENTRY_TYPE_FILE;
  return ENTRY_TYPE_OTHER;
}

struct RemovalState {
  bool failed = false;
};

bool removeEntry(const std::string& path, int type, const struct stat*, void* userData) {
  const int result = type == ENTRY_TYPE_DIRECTORY ? rmdir(path.c_str()) : unlink(path.c_str());
  if (result == 0) return true;
  QLOG_WARN("Failed to remove file: '%s', errno: %d", path.c_str(), errno);
  static_cast<RemovalState*>(userData)->failed = true;
  return false;
}

// Looks at each piece of codesign's output (a line, or part of a long one, with
// its line feed) for one that begins with the expected text and goes beyond it.
struct SignatureLineReader {
  const std::string& expected;
  bool matched = false;

  void operator()(const char* piece) {
    if (strlen(piece) > expected.size() && strncmp(piece, expected.c_str(), expected.size()) == 0) matched = true;
  }
};

}  // namespace

int moveFile(const std::string& source, std::string& destination, bool overwrite, bool touch, bool) {
  copyfile_flags_t flags = COPYFILE_ALL | COPYFILE_MOVE;
  if (!overwrite) {
    // The exclusive move also refuses a destination that appears after this check.
    flags |= COPYFILE_EXCL;
    struct stat existing;
    if (lstat(destination.c_str(), &existing) == 0 && randomizeFileName(destination) != 0) {
      errno = EEXIST;
      return -1;
    }
  }
  const int result = copyfile(source.c_str(), destination.c_str(), nullptr, flags);
  if (result != 0) return result;
  // A source left behind (copied rather than renamed) goes, unless it is the
  // destination itself.
  struct stat left;
  struct stat moved;
  if (lstat(source.c_str(), &left) == 0 &&
      !(lstat(destination.c_str(), &moved) == 0 && sameFile(left, moved))) {
    unlink(source.c_str());
  }
  if (touch) utimensat(AT_FDCWD, destination.c_str(), nullptr, 0);
  return result;
}

int copyDirRecursive(const std::string& source, const std::string& destination) {
  std::string from = source;
  // With the '/', the folder's contents land in the destination, not the folder.
  if (pathIsDirectory(from.c_str()) && from.back() != '/') from += '/';
  const int result =
      copyfile(from.c_str(), destination.c_str(), nullptr, COPYFILE_RECURSIVE | COPYFILE_DATA | COPYFILE_STAT);
  if (result < 0) {
    const int error = errno;
    QLOG_ERROR("Failed to copy directory : %s -> %s, errno: %d, %s", from.c_str(), destination.c_str(), error,
               strerror(error));
  }
  return result;
}

bool pathIsDirectory(const char* path) {
  struct stat status;
  return path != nullptr && lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool isRegularFile(const char* path) {
  struct stat status;
  return path != nullptr && lstat(path, &status) == 0 && S_ISREG(status.st_mode);
}

int64_t getFileSize(const char* path) {
  struct stat status;
  if (path == nullptr || lstat(path, &status) != 0) {
    logFailedStatus(path, path == nullptr ? EFAULT : errno);
    return -1;
  }
  return static_cast<int64_t>(status.st_size);
}

timespec getFileMtime(const char* path) {
  struct stat status;
  if (path == nullptr || lstat(path, &status) != 0) return timespec{0, 0};
  return status.st_mtim;
}

bool updateFileTime(const char* path, time_t time) {
  if (path == nullptr) return false;
  struct stat status;
  if (lstat(path, &status) != 0) {
    QLOG_WARN("Invalid file: '%s', skip changing file time", path);
    return false;
  }
  const timespec times[2] = {status.st_atim, timespec{time, 0}};
  if (utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) != 0) {
    QLOG_WARN("Failed to update file time for file: %s", path);
    return false;
  }
  return true;
}

namespace {

using ParsedModeText = std::unique_ptr<void, decltype(&free)>;

// The mode text in the form getmode applies; empty (logged) when it does not parse.
ParsedModeText parsedModeText(const char* mode) {
  ParsedModeText set(setmode(mode), &free);
  if (set == nullptr) {
    const int error = errno;
    QLOG_ERROR("setmode failed. errno: %d, %s", error, strerror(error));
  }
  return set;
}

// Gives the file of the status `status` (named `path` in log lines) the mode
// `set` makes of its mode, through `apply` (chmod or fchmod), unless it has it
// already.
bool applyModeText(const ParsedModeText& set, const struct stat& status, const char* path,
                   const std::function<int(mode_t)>& apply) {
  const mode_t current = status.st_mode & 07777;
  const mode_t wanted = getmode(set.get(), status.st_mode) & 07777;
  if (wanted == current) return true;
  QLOG_INFO("Changing mode: 0%o -> 0%o for file: %s", static_cast<unsigned>(current), static_cast<unsigned>(wanted),
            path);
  if (apply(wanted) != 0) {
    const int error = errno;
    QLOG_ERROR("chmod failed, errno: %d, %s for: \"%s\"", error, strerror(error), path);
    return false;
  }
  return true;
}

}  // namespace

bool changeMode(const char* path, const char* mode) {
  const ParsedModeText set = parsedModeText(mode);
  if (set == nullptr) return false;
  struct stat status;
  if (path == nullptr || stat(path, &status) != 0) {
    logFailedStatus(path, path == nullptr ? EFAULT : errno);
    return false;
  }
  return applyModeText(set, status, path, [path](mode_t wanted) { return chmod(path, wanted); });
}

bool changeModeOfOpenFile(int descriptor, const std::string& path, const char* mode) {
  const ParsedModeText set = parsedModeText(mode);
  if (set == nullptr) return false;
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    logFailedStatus(path.c_str(), errno);
    return false;
  }
  return applyModeText(set, status, path.c_str(),
                       [descriptor](mode_t wanted) { return fchmod(descriptor, wanted); });
}

bool setModeNoFollow(const std::string& path, mode_t mode, mode_t* previous) {
  std::string name = path;
  // A trailing '/' would make the system follow a link in the last component.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat entry;
  if (lstat(name.c_str(), &entry) != 0) return false;
  if (S_ISLNK(entry.st_mode)) {
    errno = ELOOP;
    return false;
  }
  // Opening a device may act on it; only files and folders are opened.
  if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const FileDescriptor opened(open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.valid()) return false;
  struct stat status;
  if (fstat(opened.get(), &status) != 0) return false;
  if (!sameFile(status, entry)) {
    errno = EINVAL;
    return false;
  }
  if (previous != nullptr) *previous = status.st_mode & 07777;
  return (status.st_mode & 07777) == mode || fchmod(opened.get(), mode) == 0;
}

void syncFolder(const std::string& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

bool createDirectory(const std::string& path, int skip, mode_t mode) {
  if (path.empty() || path[0] != '/') return false;
  int level = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && i + 1 != path.size()) continue;
    if (++level <= skip) continue;
    const std::string prefix = path.substr(0, i + 1);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      const int error = errno;
      QLOG_ERROR("Failed to create dir: \"%s\", errno: %d, %s", prefix.c_str(), error, strerror(error));
      return false;
    }
  }
  return true;
}

void enumerateDirectory(const std::string& path, EnumerateCallback callback, void* userData, unsigned flags) {
  if (callback == nullptr) return;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return;
  const std::string base = !path.empty() && path.back() == '/' ? path : path + '/';
  while (const dirent* entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string full = base + entry->d_name;
    struct stat status;
    const struct stat* statusShown = nullptr;
    int type;
    if ((flags & ENUMERATE_WITH_STATUS) != 0) {
      const bool examined = lstat(full.c_str(), &status) == 0;
      type = examined ? typeFromStatus(status) : ENTRY_TYPE_OTHER;
      if (examined) statusShown = &status;
    } else {
      type = entry->d_type;
      if (type == DT_UNKNOWN) type = lstat(full.c_str(), &status) == 0 ? typeFromStatus(status) : ENTRY_TYPE_OTHER;
    }
    if ((flags & ENUMERATE_RECURSIVE) != 0 && type == ENTRY_TYPE_DIRECTORY) {
      enumerateDirectory(full, callback, userData, flags);
    }
    if (!callback(full, type, statusShown, userData)) break;
  }
  closedir(folder);
}

namespace {

const int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How a walk goes: which entries reach the callback, and whether it went
// everywhere.
struct WalkRules {
  bool recursive;
  // Every entry, not only the regular files, with folders before their contents.
  bool everyEntry;
  // Cleared, with the errno in `error`, when a folder could not be opened or read
  // or an entry not examined.
  bool complete = true;
  int error = 0;
};

void noteIncomplete(WalkRules& rules) {
  if (!rules.complete) return;
  rules.complete = false;
  rules.error = errno;
}

// Walks the open folder `descriptor`, which it takes over and closes. False when
// the callback ended the walk.
bool walkOpenFolder(int descriptor, const std::string& prefix, const WalkedFileCallback& callback, WalkRules& rules) {
  DIR* folder = fdopendir(descriptor);
  if (folder == nullptr) {
    noteIncomplete(rules);
    close(descriptor);
    return true;
  }
  bool goOn = true;
  while (goOn) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) noteIncomplete(rules);
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    WalkedFile file;
    if (fstatat(descriptor, entry->d_name, &file.status, AT_SYMLINK_NOFOLLOW) != 0) {
      noteIncomplete(rules);
      continue;
    }
    file.name = entry->d_name;
    file.relativePath = prefix + file.name;
    file.folderDescriptor = descriptor;
    if (S_ISDIR(file.status.st_mode)) {
      if (rules.everyEntry) {
        goOn = callback(file);
        if (!goOn) break;
      }
      if (!rules.recursive) continue;
      const int child = openat(descriptor, entry->d_name, FOLDER_OPEN_FLAGS);
      if (child < 0) {
        noteIncomplete(rules);
        continue;
      }
      goOn = walkOpenFolder(child, file.relativePath + "/", callback, rules);
      continue;
    }
    if (!rules.everyEntry && !S_ISREG(file.status.st_mode)) continue;
    goOn = callback(file);
  }
  closedir(folder);
  return goOn;
}

}  // namespace

bool walkRegularFilesNoFollow(const std::string& folder, const WalkedFileCallback& callback, bool recursive) {
  const int descriptor = open(folder.c_str(), FOLDER_OPEN_FLAGS);
  if (descriptor < 0) return false;
  WalkRules rules{recursive, false};
  walkOpenFolder(descriptor, "", callback, rules);
  return true;
}

bool walkEveryEntryNoFollow(const std::string& folder, const WalkedFileCallback& callback) {
  const int descriptor = open(folder.c_str(), FOLDER_OPEN_FLAGS);
  if (descriptor < 0) return false;
  WalkRules rules{true, true};
  walkOpenFolder(descriptor, "", callback, rules);
  if (rules.complete) return true;
  errno = rules.error;
  return false;
}

int removeWalkedFile(const WalkedFile& file) { return unlinkat(file.folderDescriptor, file.name.c_str(), 0); }

int removeFileNoFollow(const std::string& folder, const std::string& relativePath) {
  int descriptor = open(folder.c_str(), FOLDER_OPEN_FLAGS);
  if (descriptor < 0) return -1;
  size_t start = 0;
  for (size_t slash = relativePath.find('/'); slash != std::string::npos; slash = relativePath.find('/', start)) {
    const std::string component = relativePath.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      close(descriptor);
      errno = EINVAL;
      return -1;
    }
    const int child = openat(descriptor, component.c_str(), FOLDER_OPEN_FLAGS);
    const int error = errno;
    close(descriptor);
    if (child < 0) {
      errno = error;
      return -1;
    }
    descriptor = child;
  }
  const int result = unlinkat(descriptor, relativePath.c_str() + start, 0);
  const int error = errno;
  close(descriptor);
  errno = error;
  return result;
}

bool writeAllBytes(int descriptor, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(descriptor, next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // No progress and no error: give up rather than spin.
      errno = EIO;
      return false;
    }
    next += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

long long readUpTo(int descriptor, void* buffer, size_t length) {
  char* next = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t count = read(descriptor, next + done, length - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<long long>(done);
}

namespace {

// Puts a descriptor's offset back where it was when it goes: looking for data
// and holes moves the offset, which a caller that shares the descriptor relies
// on. Keeps errno.
class OffsetKept {
 public:
  explicit OffsetKept(int descriptor) : descriptor_(descriptor), offset_(lseek(descriptor, 0, SEEK_CUR)) {}
  ~OffsetKept() {
    const int error = errno;
    if (offset_ >= 0) lseek(descriptor_, offset_, SEEK_SET);
    errno = error;
  }
  OffsetKept(const OffsetKept&) = delete;
  OffsetKept& operator=(const OffsetKept&) = delete;

 private:
  int descriptor_;
  off_t offset_;
};

}  // namespace

std::vector<DataExtent> dataExtents(int descriptor, uint64_t size) {
  const OffsetKept kept(descriptor);
  std::vector<DataExtent> extents;
  uint64_t offset = 0;
  while (offset < size) {
    const off_t data = lseek(descriptor, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      return {{0, size}};
    }
    off_t hole = lseek(descriptor, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    const uint64_t end = static_cast<uint64_t>(hole) < size ? static_cast<uint64_t>(hole) : size;
    if (static_cast<uint64_t>(data) >= end) break;
    extents.push_back({static_cast<uint64_t>(data), end});
    offset = end;
  }
  return extents;
}

bool copyOpenFileData(int in, int out, uint64_t maxBytes, const std::function<bool()>& keepGoing) {
  const OffsetKept kept(in);
  std::vector<char> buffer(65536);
  uint64_t offset = 0;
  for (;;) {
    // The next range that holds data, read up to its end; a file system that
    // cannot tell data from holes gives the rest of the file as one range.
    off_t data = lseek(in, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    uint64_t rangeEnd = UINT64_MAX;
    if (data < 0) {
      data = static_cast<off_t>(offset);
    } else {
      const off_t hole = lseek(in, data, SEEK_HOLE);
      if (hole >= 0) rangeEnd = static_cast<uint64_t>(hole);
    }
    offset = static_cast<uint64_t>(data);
    if (offset > maxBytes) {
      errno = EFBIG;
      return false;
    }
    while (offset < rangeEnd) {
      const uint64_t room = maxBytes - offset;
      uint64_t wanted = room >= buffer.size() ? buffer.size() : room + 1;
      if (rangeEnd - offset < wanted) wanted = rangeEnd - offset;
      const ssize_t count = pread(in, buffer.data(), static_cast<size_t>(wanted), static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return false;
      if (count == 0) break;
      if (static_cast<uint64_t>(count) > room) {
        errno = EFBIG;
        return false;
      }
      for (ssize_t done = 0; done < count;) {
        const ssize_t written = pwrite(out, buffer.data() + done, static_cast<size_t>(count - done),
                                       static_cast<off_t>(offset) + done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
          if (written == 0) errno = EIO;
          return false;
        }
        done += written;
      }
      offset += static_cast<uint64_t>(count);
      if (keepGoing && !keepGoing()) {
        errno = ECANCELED;
        return false;
      }
    }
    if (rangeEnd == UINT64_MAX) break;
  }
  // Holes at the end hold no data and still count in the file's length.
  struct stat status;
  if (fstat(in, &status) != 0) return false;
  if (static_cast<uint64_t>(status.st_size) > maxBytes) {
    errno = EFBIG;
    return false;
  }
  return ftruncate(out, status.st_size) == 0;
}

int copyOpenFileIntoFolder(int in, int folderDescriptor, const std::string& name, mode_t mode, uint64_t maxBytes) {
  struct stat status;
  if (fstat(in, &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint64_t>(status.st_size) > maxBytes) {
    errno = EFBIG;
    return -1;
  }
  const int out = openat(folderDescriptor, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) return -1;
  // An existing file keeps its own mode through O_TRUNC.
  bool copied = fchmod(out, mode) == 0 && copyOpenFileData(in, out, maxBytes);
  int error = errno;
  if (close(out) != 0 && copied) {
    copied = false;
    error = errno;
  }
  if (copied) return 0;
  unlinkat(folderDescriptor, name.c_str(), 0);
  errno = error;
  return -1;
}

int copyFileDataIntoFolder(const std::string& source, int folderDescriptor, const std::string& name, mode_t mode) {
  // Non-blocking so that a FIFO put in the file's place cannot hold the caller;
  // it is refused as not a regular file.
  const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return -1;
  const int result = copyOpenFileIntoFolder(in, folderDescriptor, name, mode, UINT64_MAX);
  const int error = errno;
  close(in);
  errno = error;
  return result;
}

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool failReplacement(const std::string& temporaryPath, ReplaceStep step, ReplaceStep* failedStep) {
  const int error = errno;
  unlink(temporaryPath.c_str());
  if (failedStep != nullptr) *failedStep = step;
  errno = error;
  return false;
}

}  // namespace

namespace {

const char TEMPORARY_MARK[] = ".tmp-";
constexpr size_t TEMPORARY_RANDOM_CHARACTERS = 8;

// A name createTemporaryBeside gives: a file's name, ".tmp-", eight letters or digits.
bool isTemporaryName(const char* name) {
  const size_t length = strlen(name);
  const size_t markLength = sizeof(TEMPORARY_MARK) - 1;
  if (length <= markLength + TEMPORARY_RANDOM_CHARACTERS) return false;
  const char* random = name + length - TEMPORARY_RANDOM_CHARACTERS;
  if (strncmp(random - markLength, TEMPORARY_MARK, markLength) != 0) return false;
  for (size_t i = 0; i < TEMPORARY_RANDOM_CHARACTERS; ++i) {
    const char c = random[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether the temporary file `name` (isTemporaryName) is one made beside one of
// `files`.
bool isTemporaryOfOneOf(const char* name, const std::vector<std::string>& files) {
  const size_t baseLength = strlen(name) - (sizeof(TEMPORARY_MARK) - 1) - TEMPORARY_RANDOM_CHARACTERS;
  for (const std::string& file : files) {
    if (file.size() == baseLength && file.compare(0, baseLength, name, baseLength) == 0) return true;
  }
  return false;
}

}  // namespace

unsigned removeStaleTemporaries(const std::string& folder, const std::vector<std::string>& ownFiles) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return 0;
  DIR* entries = fdopendir(descriptor);
  if (entries == nullptr) {
    close(descriptor);
    return 0;
  }
  unsigned removed = 0;
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(entries)) {
    if (!isTemporaryName(entry->d_name)) continue;
    if (!ownFiles.empty() && !isTemporaryOfOneOf(entry->d_name, ownFiles)) continue;
    struct stat status {};
    // Only a regular file of our own, named by no other link: never another
    // user's file, a link's target or a file that lives on under another name.
    if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != self || status.st_nlink != 1) {
      continue;
    }
    if (unlinkat(descriptor, entry->d_name, 0) == 0) {
      ++removed;
      QLOG_INFO("Removed the temporary file %s%s of a write that did not finish", folder.c_str(), entry->d_name);
    }
  }
  closedir(entries);
  return removed;
}

int createTemporaryBeside(const std::string& path, std::string& temporaryPath) {
  std::string pattern = path + TEMPORARY_MARK + std::string(TEMPORARY_RANDOM_CHARACTERS, 'X');
  const int descriptor = createUniqueFile(pattern, O_CLOEXEC);
  if (descriptor >= 0) temporaryPath = pattern;
  return descriptor;
}

bool replaceWithTemporaryFile(int descriptor, const std::string& temporaryPath, const std::string& path, mode_t mode,
                              ReplaceStep* failedStep) {
  if (failedStep != nullptr) *failedStep = ReplaceStep::NONE;
  ReplaceStep step = ReplaceStep::NONE;
  if (fchmod(descriptor, mode) != 0) {
    step = ReplaceStep::MODE;
  } else if (fsync(descriptor) != 0) {
    step = ReplaceStep::SYNC;
  }
  if (step != ReplaceStep::NONE) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return failReplacement(temporaryPath, step, failedStep);
  }
  // A failed close may mean data never reached the disk.
  if (close(descriptor) != 0) return failReplacement(temporaryPath, ReplaceStep::CLOSE, failedStep);
  if (rename(temporaryPath.c_str(), path.c_str()) != 0) {
    return failReplacement(temporaryPath, ReplaceStep::RENAME, failedStep);
  }
  syncFolder(folderOf(path));
  return true;
}

bool writeFileReplacing(const std::string& path, const std::string& content, mode_t mode, ReplaceStep* failedStep) {
  if (failedStep != nullptr) *failedStep = ReplaceStep::NONE;
  std::string temporaryPath;
  const int descriptor = createTemporaryBeside(path, temporaryPath);
  if (descriptor < 0) {
    if (failedStep != nullptr) *failedStep = ReplaceStep::CREATE;
    return false;
  }
  if (!writeAllBytes(descriptor, content.data(), content.size())) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return failReplacement(temporaryPath, ReplaceStep::WRITE, failedStep);
  }
  return replaceWithTemporaryFile(descriptor, temporaryPath, path, mode, failedStep);
}

bool writeNewFile(const std::string& path, const std::string& content, mode_t mode) {
  std::string temporaryPath;
  const int descriptor = createTemporaryBeside(path, temporaryPath);
  if (descriptor < 0) return false;
  if (!writeAllBytes(descriptor, content.data(), content.size()) || fchmod(descriptor, mode) != 0 ||
      fsync(descriptor) != 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return failReplacement(temporaryPath, ReplaceStep::WRITE, nullptr);
  }
  if (close(descriptor) != 0 || link(temporaryPath.c_str(), path.c_str()) != 0) {
    return failReplacement(temporaryPath, ReplaceStep::RENAME, nullptr);
  }
  unlink(temporaryPath.c_str());
  syncFolder(folderOf(path));
  return true;
}

bool removeDirectory(const std::string& path) {
  RemovalState state;
  enumerateDirectory(path, removeEntry, &state, ENUMERATE_RECURSIVE);
  if (rmdir(path.c_str()) == 0 && !state.failed) return true;
  QLOG_ERROR("Failed to remove directory: '%s', errno: %d", path.c_str(), errno);
  return false;
}

bool checkAppSignature(const std::string& appPath, const std::string& expected) {
  const std::string codesign = platformPath("/usr/bin/codesign");
  // The tool reports on its standard error; the path stays one argument of its
  // own and is never read by the shell.
  const char* const argv[] = {"/bin/sh", "-c", "exec \"$0\" -d --verbose=2 \"$1\" 2>&1", codesign.c_str(),
                              appPath.c_str(), nullptr};
  SignatureLineReader reader{expected};
  const int status = runSynchronousCommand(argv, reader);
  return status == 0 && reader.matched;
}

}  // namespace file_util
}  // namespace qvp
