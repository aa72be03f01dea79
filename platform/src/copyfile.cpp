#include <copyfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

bool writeAll(int fd, const char* data, ssize_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, static_cast<size_t>(length));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= written;
  }
  return true;
}

bool copyBytes(int in, int out) {
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t count = read(in, buffer.data(), buffer.size());
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(out, buffer.data(), count)) return false;
  }
}

// Copies the bytes of a regular file with a read/write loop; with COPYFILE_STAT
// also its mode and times. A file this call created is removed again when the
// copy fails.
int copyRegularFile(const std::string& from, const std::string& to, const struct stat& source,
                    copyfile_flags_t flags) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const bool existed = exists(to);
  int openFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if ((flags & COPYFILE_EXCL) != 0) openFlags |= O_EXCL;
  const int out = open(to.c_str(), openFlags, source.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    close(in);
    errno = error;
    return -1;
  }
  bool copied = (flags & COPYFILE_DATA) == 0 || copyBytes(in, out);
  if (copied && (flags & COPYFILE_STAT) != 0) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    copied = fchmod(out, source.st_mode & 07777) == 0 && futimens(out, times) == 0;
  }
  int error = errno;
  close(in);
  if (close(out) != 0 && copied) {
    copied = false;
    error = errno;
  }
  if (copied) return 0;
  if (!existed) unlink(to.c_str());
  errno = error;
  return -1;
}

int copyEntry(const std::string& from, const std::string& to, copyfile_flags_t flags);

int copyTree(const std::string& from, const std::string& to, const struct stat& source, copyfile_flags_t flags) {
  // The owner keeps access while the folder fills up.
  if (mkdir(to.c_str(), (source.st_mode & 0777) | 0700) != 0) {
    if (errno != EEXIST) return -1;
    struct stat target;
    if (stat(to.c_str(), &target) != 0) return -1;
    if (!S_ISDIR(target.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
  }
  DIR* folder = opendir(from.c_str());
  if (folder == nullptr) return -1;
  int result = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (copyEntry(from + "/" + name, to + "/" + name, flags) != 0) {
      result = -1;
      break;
    }
  }
  const int error = errno;
  closedir(folder);
  if (result == 0 && (flags & COPYFILE_STAT) != 0 && chmod(to.c_str(), source.st_mode & 07777) != 0) return -1;
  errno = error;
  return result;
}

int copyLink(const std::string& from, const std::string& to, copyfile_flags_t flags) {
  std::vector<char> target(4096);
  const ssize_t length = readlink(from.c_str(), target.data(), target.size() - 1);
  if (length < 0) return -1;
  target[static_cast<size_t>(length)] = '\0';
  if ((flags & COPYFILE_EXCL) == 0 && exists(to)) unlink(to.c_str());
  return symlink(target.data(), to.c_str());
}

// One entry of a tree: folders are walked, links copied as links, files copied.
int copyEntry(const std::string& from, const std::string& to, copyfile_flags_t flags) {
  struct stat source;
  if (lstat(from.c_str(), &source) != 0) return -1;
  if (S_ISDIR(source.st_mode)) return copyTree(from, to, source, flags);
  if (S_ISLNK(source.st_mode)) return copyLink(from, to, flags);
  if (S_ISREG(source.st_mode)) return copyRegularFile(from, to, source, flags);
  return 0;
}

int moveEntry(const char* from, const char* to, copyfile_flags_t flags) {
  const int renamed =
      (flags & COPYFILE_EXCL) != 0 ? renameatx_np(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCL) : rename(from, to);
  if (renamed == 0 || errno != EXDEV) return renamed;
  // Across file systems a regular file is copied whole, then the source removed.
  struct stat source;
  if (lstat(from, &source) != 0) return -1;
  if (!S_ISREG(source.st_mode)) {
    errno = EXDEV;
    return -1;
  }
  if (copyRegularFile(from, to, source, flags | COPYFILE_DATA | COPYFILE_STAT) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

extern "C" int copyfile(const char* from, const char* to, copyfile_state_t, copyfile_flags_t flags) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
    errno = EINVAL;
    return -1;
  }
  if ((flags & COPYFILE_MOVE) != 0) return moveEntry(from, to, flags);
  struct stat source;
  if (stat(from, &source) != 0) return -1;
  if (S_ISDIR(source.st_mode)) {
    if ((flags & COPYFILE_RECURSIVE) == 0) {
      errno = EISDIR;
      return -1;
    }
    std::string folder = from;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return copyTree(folder, to, source, flags);
  }
  if (!S_ISREG(source.st_mode)) {
    errno = ENOTSUP;
    return -1;
  }
  return copyRegularFile(from, to, source, flags);
}
