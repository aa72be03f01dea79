#include "src/util/SafeOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"

namespace qvp {
namespace file_util {

namespace {

const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Non-blocking so that a FIFO swapped in after the check cannot hold the open.
const int FILE_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
const size_t READ_PIECE = 65536;

int refuse(FileKind kind, FileKind* refusedKind) {
  if (refusedKind != nullptr) *refusedKind = kind;
  errno = kind == FileKind::MISSING ? ENOENT : EINVAL;
  return -1;
}

// A regular file replaced by another between the look and the open (a writer
// that renames a whole new file over the old one) is looked at again, this
// many times in all.
const int LOOKS_AT_A_REPLACED_FILE = 100;

// Opens `name` in the folder `folder` (AT_FDCWD for a whole path). The entry is
// examined first without following it, so that a device is never opened (an
// open alone may act on some), then opened and examined again: what was opened
// must be the regular file that was examined.
int openExaminedRegularAt(int folder, const char* name, int access, struct stat* status, FileKind* refusedKind,
                          bool& replaced) {
  replaced = false;
  if (refusedKind != nullptr) *refusedKind = FileKind::REGULAR;
  struct stat entry;
  if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? refuse(FileKind::MISSING, refusedKind) : -1;
  }
  const FileKind kind = fileKindOf(entry.st_mode);
  if (kind != FileKind::REGULAR) return refuse(kind, refusedKind);
  const int descriptor = openat(folder, name, (access & O_ACCMODE) | FILE_FLAGS);
  if (descriptor < 0) {
    if (errno == ELOOP) return refuse(FileKind::LINK, refusedKind);
    return errno == ENOENT ? refuse(FileKind::MISSING, refusedKind) : -1;
  }
  struct stat opened;
  if (fstat(descriptor, &opened) != 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return -1;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
    close(descriptor);
    replaced = S_ISREG(opened.st_mode);
    return refuse(S_ISREG(opened.st_mode) ? FileKind::OTHER : fileKindOf(opened.st_mode), refusedKind);
  }
  // Reads of a regular file never wait; the flag only guarded the open.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  if (status != nullptr) *status = opened;
  return descriptor;
}

int openRegularAt(int folder, const char* name, int access, struct stat* status, FileKind* refusedKind) {
  bool replaced = false;
  int descriptor = -1;
  for (int look = 0; look < LOOKS_AT_A_REPLACED_FILE; ++look) {
    descriptor = openExaminedRegularAt(folder, name, access, status, refusedKind, replaced);
    if (!replaced) break;
  }
  return descriptor;
}

// `result`, once `descriptor` is closed, with errno as the call that gave
// `result` left it.
template <typename Result>
Result afterClosing(int descriptor, Result result) {
  const int error = errno;
  close(descriptor);
  errno = error;
  return result;
}

// Opens the folder that holds `path`, however long (openFolderOfAnyLength), for
// a call on the entry after its last '/', where `nameAt` then points. -1 with
// errno: ENAMETOOLONG for a path without a '/'.
int openHoldingFolderOfAnyLength(const std::string& path, size_t& nameAt) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  nameAt = slash + 1;
  return openFolderOfAnyLength(slash == 0 ? "/" : path.substr(0, slash), O_RDONLY | O_CLOEXEC);
}

int logged(int descriptor, const std::string& path, FileKind refusedKind) {
  if (descriptor >= 0) return descriptor;
  const int error = errno;
  if (error == EINVAL && refusedKind != FileKind::REGULAR) {
    QLOG_WARN("Refused to open %s: it is a %s, not a regular file", path.c_str(), fileKindName(refusedKind));
  } else if (error != ENOENT) {
    QLOG_WARN("Failed to open %s, errno: %d, %s", path.c_str(), error, strerror(error));
  }
  errno = error;
  return -1;
}

}  // namespace

const char* fileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::REGULAR:
      return "regular file";
    case FileKind::MISSING:
      return "missing file";
    case FileKind::FIFO:
      return "FIFO";
    case FileKind::DEVICE:
      return "device";
    case FileKind::FOLDER:
      return "folder";
    case FileKind::LINK:
      return "link";
    case FileKind::SOCKET:
      return "socket";
    case FileKind::OTHER:
      break;
  }
  return "special file";
}

FileKind fileKindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::REGULAR;
  if (S_ISFIFO(mode)) return FileKind::FIFO;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::DEVICE;
  if (S_ISDIR(mode)) return FileKind::FOLDER;
  if (S_ISLNK(mode)) return FileKind::LINK;
  if (S_ISSOCK(mode)) return FileKind::SOCKET;
  return FileKind::OTHER;
}

int openRegularFileQuietly(const char* path, struct stat* status, FileKind* refusedKind) {
  if (std::strlen(path) < PATH_MAX) return openRegularAt(AT_FDCWD, path, O_RDONLY, status, refusedKind);
  size_t nameAt = 0;
  const int folder = openHoldingFolderOfAnyLength(path, nameAt);
  if (folder < 0) return -1;
  return afterClosing(folder, openRegularAt(folder, path + nameAt, O_RDONLY, status, refusedKind));
}

int openFolderOfAnyLength(const std::string& folder, int flags) {
  flags |= O_DIRECTORY;
  if (folder.size() < PATH_MAX) return open(folder.c_str(), flags);
  int current = AT_FDCWD;
  size_t start = 0;
  while (start < folder.size()) {
    // The longest part from `start` that ends at a '/' and fits.
    size_t end = folder.size();
    if (end - start >= PATH_MAX) {
      end = folder.rfind('/', start + PATH_MAX - 1);
      if (end == std::string::npos || end <= start) {
        if (current != AT_FDCWD) close(current);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    // The root's own '/' is a part of its own when the first component is long.
    const std::string part = end == 0 ? std::string("/") : folder.substr(start, end - start);
    const bool last = end >= folder.size();
    const int next = openat(current, part.c_str(), last ? flags : O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (current != AT_FDCWD) close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
    start = end + 1;
    while (start < folder.size() && folder[start] == '/') ++start;
  }
  return current;
}

bool statusOfAnyLength(const std::string& path, struct stat& status) {
  if (lstat(path.c_str(), &status) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  size_t nameAt = 0;
  const int folder = openHoldingFolderOfAnyLength(path, nameAt);
  if (folder < 0) return false;
  return afterClosing(folder, fstatat(folder, path.c_str() + nameAt, &status, AT_SYMLINK_NOFOLLOW) == 0);
}

int openRegularFileAt(int folder, const char* name, int access, struct stat* status, FileKind* refusedKind) {
  return openRegularAt(folder, name, access, status, refusedKind);
}

int openParentFolder(const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    errno = path.empty() ? ENOENT : EISDIR;
    return -1;
  }
  return open(folder.c_str(), FOLDER_FLAGS);
}

namespace {

// As macOS's MAXSYMLINKS: more links than this on one path is a loop.
const int MAX_LINKS_FOLLOWED = 32;

// Pushes the components of `path` onto `pending` so that the first comes off
// first; empty and "." components name nothing.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string component = path.substr(start, slash - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = slash + 1;
  }
  pending.insert(pending.end(), components.rbegin(), components.rend());
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The target of the link `name` in `folder`, which `entry` examined. The link
// is examined again after it was read: a link renamed away and back meanwhile
// has a new change time, so what was read is the link that was examined.
bool readExaminedLink(int folder, const std::string& name, const struct stat& entry, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t length = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (length < 0) return false;
  if (static_cast<size_t>(length) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  struct stat again;
  if (fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(again.st_mode) ||
      !sameEntry(entry, again)) {
    errno = ELOOP;
    return false;
  }
  target.assign(buffer, static_cast<size_t>(length));
  if (!target.empty()) return true;
  errno = ENOENT;
  return false;
}

int failWith(int folder, int error) {
  if (folder >= 0) close(folder);
  errno = error;
  return -1;
}

}  // namespace

int openParentFolderByLevels(const std::string& path, LinkPolicy policy, std::string& name) {
  if (path.empty() || path[0] != '/') return failWith(-1, path.empty() ? ENOENT : EINVAL);
  const std::string last = path.substr(path.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return failWith(-1, EISDIR);
  int folder = open("/", FOLDER_FLAGS);
  if (folder < 0) return -1;
  std::vector<std::string> pending;
  pushComponents(path, pending);
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string component = pending.back();
    pending.pop_back();
    const bool last = pending.empty();
    if (last && component == "..") return failWith(folder, EISDIR);
    struct stat entry;
    if (fstatat(folder, component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {
        name = component;
        return folder;
      }
      return failWith(folder, errno);
    }
    if (S_ISLNK(entry.st_mode)) {
      if (policy == LinkPolicy::REFUSE || entry.st_uid != 0 || ++linksFollowed > MAX_LINKS_FOLLOWED) {
        return failWith(folder, ELOOP);
      }
      std::string target;
      if (!readExaminedLink(folder, component, entry, target)) return failWith(folder, errno);
      if (target[0] == '/') {
        close(folder);
        folder = open("/", FOLDER_FLAGS);
        if (folder < 0) return -1;
      }
      pushComponents(target, pending);
      // A target that names its own folder ("." or "/") leaves no entry.
      if (pending.empty()) return failWith(folder, EISDIR);
      continue;
    }
    if (last) {
      name = component;
      return folder;
    }
    // Opened without following: a folder swapped for a link since it was
    // examined fails here (ELOOP) rather than being entered.
    const int child = openat(folder, component.c_str(), FOLDER_FLAGS);
    if (child < 0) return failWith(folder, errno);
    close(folder);
    folder = child;
  }
  return failWith(folder, EISDIR);
}

int openFolderByLevels(const std::string& path, LinkPolicy policy) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return open("/", FOLDER_FLAGS);
  std::string name;
  const int parent = openParentFolderByLevels(folder, policy, name);
  if (parent < 0) return -1;
  // The entry is no link (openParentFolderByLevels followed or refused it), so
  // O_NOFOLLOW fails only for a link swapped in since.
  return afterClosing(parent, openat(parent, name.c_str(), FOLDER_FLAGS));
}

int openRegularFile(const std::string& path, struct stat* status) {
  FileKind refusedKind = FileKind::REGULAR;
  const int descriptor = openRegularFileQuietly(path.c_str(), status, &refusedKind);
  return logged(descriptor, path, refusedKind);
}

int openRegularFileBelow(const std::string& base, const std::string& relativePath, struct stat* status) {
  const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return logged(-1, base + "/" + relativePath, FileKind::REGULAR);
  return afterClosing(folder, openRegularFileBelowFolder(folder, base, relativePath, status));
}

int openFolderBelowFolder(int baseFolder, const std::string& relativeFolder) {
  int folder = fcntl(baseFolder, F_DUPFD_CLOEXEC, 0);
  if (folder < 0) return -1;
  size_t start = 0;
  while (start <= relativeFolder.size()) {
    size_t slash = relativeFolder.find('/', start);
    if (slash == std::string::npos) slash = relativeFolder.size();
    const std::string component = relativeFolder.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return failWith(folder, EINVAL);
    const int child = openat(folder, component.c_str(), FOLDER_FLAGS);
    if (child < 0) {
      const int error = errno;
      struct stat entry;
      const bool link = fstatat(folder, component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
      return failWith(folder, link ? ELOOP : error);
    }
    close(folder);
    folder = child;
  }
  return folder;
}

int openRegularFileBelowFolder(int baseFolder, const std::string& base, const std::string& relativePath,
                               struct stat* status) {
  const std::string whole = base + "/" + relativePath;
  const size_t slash = relativePath.rfind('/');
  const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
  const bool leaves = name == ".." || relativePath.compare(0, 3, "../") == 0 ||
                      relativePath.find("/../") != std::string::npos;
  if (leaves) {
    QLOG_WARN("Refused to open %s: it leaves %s", whole.c_str(), base.c_str());
    errno = EINVAL;
    return -1;
  }
  const int folder = slash == std::string::npos ? fcntl(baseFolder, F_DUPFD_CLOEXEC, 0)
                                                : openFolderBelowFolder(baseFolder, relativePath.substr(0, slash));
  FileKind refusedKind = FileKind::REGULAR;
  if (folder < 0) {
    // A folder on the way that is a link is refused, never entered.
    if (errno == ELOOP) {
      refusedKind = FileKind::LINK;
      errno = EINVAL;
    }
    return logged(-1, whole, refusedKind);
  }
  const int descriptor = afterClosing(folder, name.empty() ? refuse(FileKind::FOLDER, &refusedKind)
                                                           : openRegularAt(folder, name.c_str(), O_RDONLY, status,
                                                                           &refusedKind));
  return logged(descriptor, whole, refusedKind);
}

ssize_t readOpenFileAt(int descriptor, char* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t count = pread(descriptor, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

bool readOpenFileWhole(int descriptor, size_t limit, std::string& content) {
  std::string read;
  // Room for what the file holds now, so that a large one is not moved at
  // every doubling; one that grows meanwhile is still read to its end.
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    read.reserve(std::min(static_cast<uint64_t>(status.st_size), static_cast<uint64_t>(limit)) + 1);
  }
  char piece[READ_PIECE];
  off_t offset = 0;
  for (;;) {
    // One byte past the limit tells a file at the limit from a larger one.
    const size_t room = limit + 1 - read.size();
    const ssize_t count = pread(descriptor, piece, room < sizeof piece ? room : sizeof piece, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) break;
    read.append(piece, static_cast<size_t>(count));
    offset += count;
    if (read.size() > limit) {
      errno = EFBIG;
      return false;
    }
  }
  content.swap(read);
  return true;
}

bool readOpenRegularFile(int descriptor, const std::string& path, size_t limit, std::string& content) {
  struct stat status;
  if (fstat(descriptor, &status) == 0 && static_cast<uint64_t>(status.st_size) > limit) {
    QLOG_WARN("Not reading %s: its %lld bytes pass the limit of %zu", path.c_str(),
              static_cast<long long>(status.st_size), limit);
    errno = EFBIG;
    return false;
  }
  if (readOpenFileWhole(descriptor, limit, content)) return true;
  const int error = errno;
  if (error == EFBIG) {
    QLOG_WARN("Not reading %s: it grew past the limit of %zu bytes", path.c_str(), limit);
  } else {
    QLOG_WARN("Failed to read %s, errno: %d, %s", path.c_str(), error, strerror(error));
  }
  errno = error;
  return false;
}

bool readRegularFile(const std::string& path, size_t limit, std::string& content) {
  const FileDescriptor file(openRegularFile(path));
  return file.valid() && readOpenRegularFile(file.get(), path, limit, content);
}

}  // namespace file_util
}  // namespace qvp
