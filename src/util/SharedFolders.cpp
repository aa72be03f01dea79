#include "src/util/SharedFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
// Last: it maps geteuid, so that tests can play the daemon as another user.
#include <sys/fsevents.h>

namespace qvp {
namespace file_util {

namespace {

const char SHARED_FOLDER[] = "/Users/Shared";

// Whether users other than the owner may write into a folder: its group counts
// unless it is root's group.
bool othersMayWrite(const struct stat& status) {
  return (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != 0);
}

}  // namespace

const char AGENT_FOLDER[] = "/QVP";
const char RECOVERED_FILES_FOLDER[] = "/RecoveredFiles";
const char RECOVERED_REMOVABLE_DEVICES_FOLDER[] = "/RemovableDevices";
const char RECOVERED_FILES_REFUSAL[] = "Recovered-files folder skipped";

std::vector<std::string> recoveredFilesLevels(const char* subFolder) {
  std::vector<std::string> levels = {AGENT_FOLDER, RECOVERED_FILES_FOLDER};
  if (subFolder[0] != '\0') levels.push_back(subFolder);
  return levels;
}

std::string sharedFolder() { return platformPath(SHARED_FOLDER); }

SharedLevelState examineSharedLevel(const std::string& path, bool checkOwner, const char* subject) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return SharedLevelState::MISSING;
    const int error = errno;
    QLOG_ERROR("%s: \"%s\" cannot be examined, errno: %d, %s", subject, path.c_str(), error, strerror(error));
    return SharedLevelState::REFUSED;
  }
  if (S_ISLNK(status.st_mode)) {
    QLOG_ERROR("%s: \"%s\" is a symbolic link", subject, path.c_str());
    return SharedLevelState::REFUSED;
  }
  if (!S_ISDIR(status.st_mode)) {
    QLOG_ERROR("%s: \"%s\" is not a folder", subject, path.c_str());
    return SharedLevelState::REFUSED;
  }
  const uid_t daemonUser = geteuid();
  if (checkOwner && status.st_uid != daemonUser) {
    QLOG_ERROR("%s: \"%s\" belongs to user %u, not to %u", subject, path.c_str(),
               static_cast<unsigned>(status.st_uid), static_cast<unsigned>(daemonUser));
    return SharedLevelState::REFUSED;
  }
  if (checkOwner && othersMayWrite(status)) {
    QLOG_ERROR("%s: \"%s\" is writable by others", subject, path.c_str());
    return SharedLevelState::REFUSED;
  }
  return SharedLevelState::TRUSTED;
}

SharedLevelState examineFolderBelowShared(const std::vector<std::string>& levels, const char* subject,
                                          std::string& path) {
  const std::string shared = sharedFolder();
  path = shared;
  const SharedLevelState sharedState = examineSharedLevel(shared, false, subject);
  if (sharedState == SharedLevelState::REFUSED) return sharedState;
  if (sharedState == SharedLevelState::MISSING) {
    QLOG_ERROR("%s: \"%s\" does not exist", subject, shared.c_str());
    return SharedLevelState::REFUSED;
  }
  SharedLevelState state = SharedLevelState::TRUSTED;
  for (const std::string& level : levels) {
    path += level;
    if (state == SharedLevelState::MISSING) continue;
    state = examineSharedLevel(path, true, subject);
    if (state == SharedLevelState::REFUSED) return state;
  }
  return state;
}

namespace {

// Whether the level at `path` is one the agent may use: a real folder of the
// daemon's user that no one else may write to. MISSING when nothing is there.
SharedLevelState quietlyExamined(const std::string& path, std::string& why) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return SharedLevelState::MISSING;
    why = "cannot be examined, errno: " + std::to_string(errno);
    return SharedLevelState::REFUSED;
  }
  if (S_ISLNK(status.st_mode)) {
    why = "is a symbolic link";
  } else if (!S_ISDIR(status.st_mode)) {
    why = "is not a folder";
  } else if (status.st_uid != geteuid()) {
    why = "belongs to user " + std::to_string(status.st_uid);
  } else if (othersMayWrite(status)) {
    why = "is writable by others";
  } else {
    return SharedLevelState::TRUSTED;
  }
  return SharedLevelState::REFUSED;
}

// Renames what is at `path` to `path` with the time as suffix (and a counter
// when that name is taken); true when it is gone from `path`.
bool moveAside(const std::string& path, const char* subject, const std::string& why) {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S", &local);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = path + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    // renameat2 with RENAME_NOREPLACE is not on every system: an existing name is
    // checked first, and the agent is the only one renaming in its own levels.
    struct stat existing;
    if (lstat(aside.c_str(), &existing) == 0) continue;
    if (rename(path.c_str(), aside.c_str()) == 0) {
      QLOG_WARN("Agent folder \"%s\" %s; moved aside to \"%s\" and made anew", path.c_str(), why.c_str(),
                aside.c_str());
      return true;
    }
    const int error = errno;
    QLOG_ERROR("%s: \"%s\" %s and cannot be moved aside, errno: %d, %s", subject, path.c_str(), why.c_str(), error,
               strerror(error));
    return false;
  }
  QLOG_ERROR("%s: \"%s\" %s and no free name to move it aside to", subject, path.c_str(), why.c_str());
  return false;
}

}  // namespace

bool prepareFolderBelowShared(const std::vector<std::string>& levels, mode_t mode, const char* subject,
                              std::string& path) {
  const std::string shared = sharedFolder();
  path = shared;
  const SharedLevelState sharedState = examineSharedLevel(shared, false, subject);
  if (sharedState == SharedLevelState::MISSING) QLOG_ERROR("%s: \"%s\" does not exist", subject, shared.c_str());
  if (sharedState != SharedLevelState::TRUSTED) return false;
  // Anyone may create in the shared folder: a level that someone else made
  // first, or that others may write to, is moved aside, and the agent makes its
  // own in its place.
  for (const std::string& level : levels) {
    path += level;
    std::string why;
    SharedLevelState state = quietlyExamined(path, why);
    if (state == SharedLevelState::REFUSED) {
      if (!moveAside(path, subject, why)) return false;
      state = SharedLevelState::MISSING;
    }
    if (state == SharedLevelState::MISSING) {
      if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        const int error = errno;
        QLOG_ERROR("%s: \"%s\" cannot be made, errno: %d, %s", subject, path.c_str(), error, strerror(error));
        return false;
      }
      // A level someone else made meanwhile fails the examination below.
    }
  }
  return examineFolderBelowShared(levels, subject, path) == SharedLevelState::TRUSTED;
}

bool isDaemonOnlyFolder(const std::string& folder, std::string& why) {
  if (folder.empty() || folder[0] != '/') {
    why = "not an absolute path";
    return false;
  }
  const uid_t daemonUser = geteuid();
  std::string level;
  size_t start = 0;
  while (true) {
    const size_t slash = folder.find('/', start + 1);
    level = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (level.empty()) level = "/";
    const bool innermost = slash == std::string::npos || slash + 1 >= folder.size();
    struct stat status;
    if (lstat(level.c_str(), &status) != 0) {
      why = "\"" + level + "\" cannot be examined, errno: " + std::to_string(errno);
      return false;
    }
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
      why = "\"" + level + "\" is not a folder";
      return false;
    }
    const bool othersWrite = othersMayWrite(status);
    if (innermost) {
      if (status.st_uid != daemonUser || othersWrite) {
        why = "\"" + level + "\" belongs to user " + std::to_string(status.st_uid) + " or others may write to it";
        return false;
      }
      return true;
    }
    if (othersWrite && (status.st_mode & S_ISVTX) == 0) {
      why = "others may write to \"" + level + "\"";
      return false;
    }
    start = slash;
  }
}

}  // namespace file_util
}  // namespace qvp
