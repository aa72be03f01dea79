#include "src/dlp/cap/data_at_rest/RetiredName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char RETIRED_PATTERN[] = ".qvp-retired-XXXXXXXX";

std::function<void(int folder, const std::string& name)>& retireHook() {
  static std::function<void(int folder, const std::string& name)> hook;
  return hook;
}

bool namesFile(int folder, const std::string& name, const struct stat& file) {
  struct stat entry;
  return fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_dev == file.st_dev &&
         entry.st_ino == file.st_ino;
}

}  // namespace

int retireName(int folder, const std::string& name, const struct stat& file,
               const std::function<void(const std::string& privateName)>& record, std::string& privateName) {
  if (!namesFile(folder, name, file)) return ESTALE;
  std::string drawn = RETIRED_PATTERN;
  if (!file_util::moveAsideUnderRandomNameAt(folder, name, drawn, record)) return errno != 0 ? errno : EIO;
  // The name was swapped for another file between the look and the rename:
  // that file goes back where it was, untouched.
  if (!namesFile(folder, drawn, file)) {
    if (renameatx_np(folder, drawn.c_str(), folder, name.c_str(), RENAME_EXCL) != 0) {
      const int error = errno;
      QLOG_ERROR("Failed to give %s its name back from %s: %d, %s", name.c_str(), drawn.c_str(), error,
                 strerror(error));
    }
    return ESTALE;
  }
  privateName = drawn;
  if (retireHook()) retireHook()(folder, name);
  return 0;
}

void setRetireHookForTesting(std::function<void(int folder, const std::string& name)> hook) {
  retireHook() = std::move(hook);
}

int restoreName(int folder, const std::string& privateName, const std::string& name) {
  if (renameatx_np(folder, privateName.c_str(), folder, name.c_str(), RENAME_EXCL) == 0) return 0;
  const int error = errno != 0 ? errno : EIO;
  if (error == EEXIST) {
    QLOG_WARN("A new file took the name %s meanwhile: the file the action took it from stays as %s for its next run",
              name.c_str(), privateName.c_str());
  } else {
    QLOG_ERROR("Failed to give %s its name back from %s: %d, %s", name.c_str(), privateName.c_str(), error,
               strerror(error));
  }
  return error;
}

int removeRetiredName(int folder, const std::string& privateName, const struct stat& file) {
  struct stat entry;
  if (fstatat(folder, privateName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno != 0 ? errno : EIO;
  if (entry.st_dev != file.st_dev || entry.st_ino != file.st_ino) return ESTALE;
  if (unlinkat(folder, privateName.c_str(), 0) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

bool stillRetired(int folder, const std::string& privateName, const struct stat& file) {
  struct stat entry;
  return fstatat(folder, privateName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
         entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
}

std::string retiredFileText(const struct stat& file, const std::string& privateName) {
  return std::to_string(static_cast<unsigned long long>(file.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(file.st_ino)) + ":" +
         std::to_string(static_cast<long long>(file.st_size)) + ":" +
         std::to_string(static_cast<long long>(file.st_mtim.tv_sec)) + ":" +
         std::to_string(static_cast<long>(file.st_mtim.tv_nsec)) + ":" + privateName;
}

bool parseRetiredFile(const std::string& text, struct stat& file, std::string& privateName) {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long seconds = 0;
  long nanoseconds = 0;
  int consumed = 0;
  if (sscanf(text.c_str(), "%llu:%llu:%lld:%lld:%ld:%n", &device, &inode, &size, &seconds, &nanoseconds,
             &consumed) != 5 ||
      consumed <= 0) {
    return false;
  }
  const std::string name = text.substr(static_cast<size_t>(consumed));
  if (name.compare(0, sizeof RETIRED_PATTERN - 9, RETIRED_PATTERN, sizeof RETIRED_PATTERN - 9) != 0 ||
      name.size() != sizeof RETIRED_PATTERN - 1 || name.find('/') != std::string::npos) {
    return false;
  }
  file = {};
  file.st_dev = static_cast<dev_t>(device);
  file.st_ino = static_cast<ino_t>(inode);
  file.st_size = static_cast<off_t>(size);
  file.st_mtim.tv_sec = static_cast<time_t>(seconds);
  file.st_mtim.tv_nsec = nanoseconds;
  privateName = name;
  return true;
}

}  // namespace qvp
