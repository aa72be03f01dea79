#include "src/util/SharedFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
// Last: it maps geteuid, so that tests can play the daemon as another user.
#include <sys/fsevents.h>

namespace qvp {
namespace file_util {

namespace {

const char SHARED_FOLDER[] = "/Users/Shared";

// The number of components of an absolute path ("/a/b" has two).
int componentCount(const std::string& path) {
  int count = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++count;
  }
  return count;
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

bool prepareFolderBelowShared(const std::vector<std::string>& levels, mode_t mode, const char* subject,
                              std::string& path) {
  const SharedLevelState state = examineFolderBelowShared(levels, subject, path);
  if (state == SharedLevelState::TRUSTED) return true;
  if (state == SharedLevelState::REFUSED) return false;
  // The levels up to the shared folder (with the platform root's, if any) are
  // taken as existing.
  if (!createDirectory(path, componentCount(sharedFolder()), mode)) return false;
  return examineFolderBelowShared(levels, subject, path) == SharedLevelState::TRUSTED;
}

}  // namespace file_util
}  // namespace qvp
