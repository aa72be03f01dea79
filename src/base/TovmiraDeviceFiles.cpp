#include "src/base/TovmiraDeviceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {
namespace tovmira_files {

namespace {

const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Removes everything in the open folder `folder`; entries are examined without
// following links and only real folders are entered.
bool removeContents(int folder) {
  const int listing = dup(folder);
  if (listing < 0) return false;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = readdir(entries)) {
    if (isDotEntry(entry->d_name)) continue;
    struct stat status;
    if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      removed = false;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      const FileDescriptor child(openat(folder, entry->d_name, FOLDER_FLAGS));
      if (!child.valid() || !removeContents(child.get())) {
        removed = false;
        continue;
      }
      if (unlinkat(folder, entry->d_name, AT_REMOVEDIR) != 0) removed = false;
    } else if (unlinkat(folder, entry->d_name, 0) != 0) {
      removed = false;
    }
  }
  closedir(entries);
  return removed;
}

// Copies `source` as `name` into the open folder `folder`.
int copyInto(const std::string& source, int folder, const char* name) {
  struct stat status;
  if (lstat(source.c_str(), &status) != 0) return -1;
  const mode_t mode = status.st_mode & 07777;
  if (S_ISREG(status.st_mode)) return file_util::copyFileDataIntoFolder(source, folder, name, mode);
  if (S_ISLNK(status.st_mode)) {
    // Bundles link inside themselves (a framework's current version); the link
    // is made, never followed.
    char target[4096];
    const ssize_t length = readlink(source.c_str(), target, sizeof(target) - 1);
    if (length < 0) return -1;
    target[length] = '\0';
    return symlinkat(target, folder, name);
  }
  if (!S_ISDIR(status.st_mode)) return 0;
  if (mkdirat(folder, name, 0700) != 0) return -1;
  const FileDescriptor copy(openat(folder, name, FOLDER_FLAGS));
  if (!copy.valid()) return -1;
  DIR* entries = opendir(source.c_str());
  if (entries == nullptr) return -1;
  int result = 0;
  while (const dirent* entry = readdir(entries)) {
    if (isDotEntry(entry->d_name)) continue;
    if (copyInto(source + "/" + entry->d_name, copy.get(), entry->d_name) != 0) {
      result = -1;
      break;
    }
  }
  closedir(entries);
  if (result == 0 && fchmod(copy.get(), mode) != 0) result = -1;
  return result;
}

}  // namespace

std::string devicePath(const std::string& mountPoint, const char* name) { return mountPoint + "/" + name; }

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

bool makeSharedFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) {
    // Whatever the process's umask, every user's application may write there.
    const FileDescriptor folder(open(path.c_str(), FOLDER_FLAGS));
    if (folder.valid()) fchmod(folder.get(), 0777);
  }
  if (file_util::pathIsDirectory(path.c_str())) return true;
  QLOG_ERROR("Not a folder, left alone: %s", path.c_str());
  return false;
}

bool removeItem(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) {
    if (unlink(path.c_str()) == 0) return true;
  } else {
    const FileDescriptor folder(open(path.c_str(), FOLDER_FLAGS));
    if (folder.valid() && removeContents(folder.get()) && rmdir(path.c_str()) == 0) return true;
  }
  const int error = errno;
  QLOG_ERROR("Failed to remove '%s', errno: %d, %s", path.c_str(), error, strerror(error));
  return false;
}

int copyItem(const std::string& source, const std::string& destination) {
  const size_t slash = destination.rfind('/');
  const std::string parentPath = slash == 0 ? "/" : destination.substr(0, slash);
  const std::string name = destination.substr(slash + 1);
  const FileDescriptor parent(slash == std::string::npos ? -1 : open(parentPath.c_str(), FOLDER_FLAGS));
  if (parent.valid() && copyInto(source, parent.get(), name.c_str()) == 0) return 0;
  const int error = errno;
  QLOG_ERROR("Failed to copy '%s' to '%s', errno: %d, %s", source.c_str(), destination.c_str(), error,
             strerror(error));
  return -1;
}

bool writeFileInFolder(const std::string& folder, const char* name, const std::string& text, mode_t mode) {
  const FileDescriptor parent(open(folder.c_str(), FOLDER_FLAGS));
  const FileDescriptor file(parent.valid() ? openat(parent.get(), name,
                                                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)
                                           : -1);
  struct stat status;
  bool written = file.valid() && fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
                 ftruncate(file.get(), 0) == 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t count = write(file.get(), text.data() + done, text.size() - done);
    if (count <= 0) written = false;
    else done += static_cast<size_t>(count);
  }
  if (written) return true;
  const int error = errno;
  QLOG_ERROR("Failed to write '%s/%s', errno: %d, %s", folder.c_str(), name, error, strerror(error));
  return false;
}

}  // namespace tovmira_files
}  // namespace qvp
