#include "src/util/SharedFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SafeOpen.h"
#include "src/util/TempFiles.h"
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

// Whether the entry `name` of the open folder `folder` is a level the agent may
// use: a real folder of the daemon's user that no one else may write to.
// MISSING when nothing is there.
SharedLevelState quietlyExamined(int folder, const std::string& name, struct stat& status, std::string& why) {
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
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

// How often one level is made and put in place before the preparation gives
// up: each try moves aside what another user planted since the last one, which
// in a sticky shared folder they cannot do again to the agent's own folder.
const int LEVEL_TRIES = 8;
// The folder open as a parent of the next level: found without following a link.
const int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How often a made entry is renamed to a fixed name, each rename's own answer
// choosing the next: only a user who flips the name between every two of them
// could exhaust it.
const int FIXED_NAME_TRIES = 100000;
// Preparations of one process take turns: one that moves a planted level aside
// must never move aside the folder that another has just put in place.
std::mutex g_preparationMutex;

// The one call that puts a made folder in place: with RENAME_EXCL only where
// the name is free, with RENAME_SWAP by trading names with what stands there.
// Either way the name is never free in between, so no one can take it.
bool putInPlace(int parent, const std::string& made, const std::string& name, unsigned flags) {
  return renameatx_np(parent, made.c_str(), parent, name.c_str(), flags) == 0;
}

// Makes the level `name` of the open folder `parent` (whose path is
// `parentPath`) a folder of the agent's own: a new folder with `mode` is made
// under a random name beside it and renamed into place, trading places with
// whatever stood there, which keeps the random name. True once the level is
// trusted.
bool makeLevel(int parent, const std::string& parentPath, const std::string& name, mode_t mode, const char* subject) {
  const std::string path = parentPath + "/" + name;
  struct stat placed {};
  bool ownPlaced = false;
  int lastError = 0;
  for (int attempt = 0; attempt < LEVEL_TRIES; ++attempt) {
    std::string why;
    struct stat found;
    const SharedLevelState state = quietlyExamined(parent, name, found, why);
    if (state == SharedLevelState::TRUSTED) return true;
    if (ownPlaced && state == SharedLevelState::REFUSED && found.st_dev == placed.st_dev &&
        found.st_ino == placed.st_ino) {
      // The folder made here is refused itself: no further try changes that.
      QLOG_ERROR("%s: \"%s\" %s", subject, path.c_str(), why.c_str());
      return false;
    }
    std::string made = name + ".XXXXXXXX";
    if (!makeUniqueFolderAt(parent, made, mode) || fstatat(parent, made.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) {
      lastError = errno;
      break;
    }
    if (state == SharedLevelState::MISSING) {
      ownPlaced = putInPlace(parent, made, name, RENAME_EXCL);
    } else {
      ownPlaced = putInPlace(parent, made, name, RENAME_SWAP);
      if (ownPlaced) {
        QLOG_WARN("Agent folder \"%s\" %s; moved aside to \"%s/%s\" and made anew", path.c_str(), why.c_str(),
                  parentPath.c_str(), made.c_str());
      }
    }
    if (ownPlaced) continue;
    // Someone planted or removed the level in between: the next try sees it.
    lastError = errno;
    unlinkat(parent, made.c_str(), AT_REMOVEDIR);
  }
  QLOG_ERROR("%s: \"%s\" cannot be made the agent's own, errno: %d, %s", subject, path.c_str(), lastError,
             strerror(lastError));
  return false;
}

}  // namespace

namespace {

// Makes each of `levels` below the open folder `base` (named `basePath`) the
// daemon's own; `path` receives the innermost level's path.
bool makeLevelsBelow(int base, const std::string& basePath, const std::vector<std::string>& levels, mode_t mode,
                     const char* subject, std::string& path) {
  std::lock_guard<std::mutex> turn(g_preparationMutex);
  FileDescriptor parent(base);
  path = basePath;
  for (const std::string& level : levels) {
    if (!parent.valid()) {
      const int error = errno;
      QLOG_ERROR("%s: \"%s\" cannot be opened, errno: %d, %s", subject, path.c_str(), error, strerror(error));
      return false;
    }
    const std::string name = level.substr(level.find_first_not_of('/'));
    if (!makeLevel(parent.get(), path, name, mode, subject)) return false;
    path += level;
    parent.reset(openat(parent.get(), name.c_str(), FOLDER_OPEN_FLAGS));
  }
  return true;
}

// What the status `status` names, as a WARN line tells it ("a folder").
std::string entryDescription(const struct stat& status) {
  if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
    return "a regular file with " + std::to_string(status.st_nlink) + " names";
  }
  return std::string("a ") + fileKindName(fileKindOf(status.st_mode));
}

bool isOwnEntry(const struct stat& status, mode_t ownType) {
  return (status.st_mode & S_IFMT) == ownType && status.st_uid == geteuid() && status.st_nlink == 1;
}

// Removes the entry `displaced` that stood at the fixed name and now has the
// random name `made`: the daemon never walks a tree someone else controls, so
// a folder that is not empty stays where it is.
void removeDisplaced(const FixedName& target, const std::string& made, const struct stat& displaced) {
  const std::string what = entryDescription(displaced);
  const unsigned owner = static_cast<unsigned>(displaced.st_uid);
  const int flags = S_ISDIR(displaced.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(target.folder, made.c_str(), flags) == 0) {
    QLOG_WARN("%s %s was %s of user %u; removed", target.subject, target.path().c_str(), what.c_str(), owner);
  } else {
    QLOG_WARN("%s %s was %s of user %u; moved aside to %s/%s", target.subject, target.path().c_str(), what.c_str(),
              owner, target.folderPath.c_str(), made.c_str());
  }
}

// What stood at the fixed name and now has the random name `made`, after the
// entry made took its place: see putAtFixedName.
bool settleDisplaced(const FixedName& target, const std::string& made, mode_t ownType, const InUseTest& inUse) {
  struct stat displaced;
  // Gone already: its owner removed it under its new name.
  if (fstatat(target.folder, made.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (inUse && inUse(target.folder, made, displaced)) {
    if (putInPlace(target.folder, made, target.name, RENAME_SWAP)) {
      errno = EEXIST;
      return false;
    }
    return true;  // it could not go back: it stays, under the random name
  }
  if (!isOwnEntry(displaced, ownType)) {
    removeDisplaced(target, made, displaced);
    return true;
  }
  unlinkat(target.folder, made.c_str(), 0);
  return true;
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
  // first, or that others may write to, is moved aside, and the agent puts its
  // own in its place.
  if (!makeLevelsBelow(open(shared.c_str(), FOLDER_OPEN_FLAGS), shared, levels, mode, subject, path)) return false;
  return examineFolderBelowShared(levels, subject, path) == SharedLevelState::TRUSTED;
}

bool prepareFolderBelow(const std::string& base, const std::vector<std::string>& levels, mode_t mode,
                        const char* subject, std::string& path) {
  // The base itself is the system's: a link to it (/var to /private/var) is its own.
  const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    const int error = errno;
    path = base;
    QLOG_ERROR("%s: \"%s\" cannot be opened, errno: %d, %s", subject, base.c_str(), error, strerror(error));
    return false;
  }
  return makeLevelsBelow(folder, base, levels, mode, subject, path);
}

bool putAtFixedName(const FixedName& target, const std::string& made, mode_t ownType, const InUseTest& inUse) {
  // Each rename says itself what stood at the name: a look before it would be
  // stale by the time it runs, as another user may plant and remove an entry
  // there in a loop.
  bool nameTaken = false;
  for (int attempt = 0; attempt < FIXED_NAME_TRIES; ++attempt) {
    if (!nameTaken) {
      if (putInPlace(target.folder, made, target.name, RENAME_EXCL)) return true;
      if (errno != EEXIST) return false;
      nameTaken = true;
      continue;
    }
    if (!putInPlace(target.folder, made, target.name, RENAME_SWAP)) {
      if (errno != ENOENT) return false;
      nameTaken = false;
      continue;
    }
    return settleDisplaced(target, made, ownType, inUse);
  }
  errno = EAGAIN;
  return false;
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
    // The owner of a level may rename whatever lies in it, sticky or not.
    if (status.st_uid != 0 && status.st_uid != daemonUser) {
      why = "\"" + level + "\" belongs to user " + std::to_string(status.st_uid);
      return false;
    }
    if (othersWrite && (status.st_mode & S_ISVTX) == 0) {
      why = "others may write to \"" + level + "\"";
      return false;
    }
    start = slash;
  }
}

bool isInDaemonOnlyFolder(const std::string& file, std::string& why) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash + 1 == file.size()) {
    why = "not a file path";
    return false;
  }
  return isDaemonOnlyFolder(slash == 0 ? "/" : file.substr(0, slash), why);
}

}  // namespace file_util
}  // namespace qvp
