#include "app/DeviceStatusChecker.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fsevent/FsEvent.h"
#include "src/base/Event.h"
#include "src/base/EventTypes.h"
#include "src/base/EventsLog.h"
#include "src/base/FolderQuotas.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SettingsFiles.h"
// Last: it maps geteuid, so that tests can play the daemon as another user.
#include <sys/fsevents.h>

namespace qvp {

namespace {

// The shared folder every user may write to; the agent's levels start below it.
const char SHARED_FOLDER[] = "/Users/Shared";
// The agent's levels below the shared folder, outermost first.
const char* const RECOVERY_LEVELS[] = {"/QVP", "/RecoveredFiles", "/RemovableDevices"};
const mode_t RECOVERY_FOLDER_MODE = 0775;
const int DEFAULT_RECOVERY_SIZE_MIB = 5000;
const int DEFAULT_RECOVERY_DAYS = 3;
const unsigned long long BYTES_PER_MIB = 1048576ULL;
const unsigned long long SECONDS_PER_DAY = 86400ULL;

// The number of components of an absolute path ("/a/b" has two).
int componentCount(const std::string& path) {
  int count = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++count;
  }
  return count;
}

enum class LevelState { MISSING, TRUSTED, REFUSED };

// A level of the recovered-files folder is trusted when it is a real folder (a
// link is not followed) and, unless it is the shared folder itself, belongs to
// the daemon's user: any user may create folders in the shared folder, and the
// daemon must not create in or delete from a tree that someone else controls.
LevelState examineLevel(const std::string& path, bool checkOwner) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return LevelState::MISSING;
    const int error = errno;
    QLOG_ERROR("Recovered-files folder skipped: \"%s\" cannot be examined, errno: %d, %s", path.c_str(), error,
               strerror(error));
    return LevelState::REFUSED;
  }
  if (S_ISLNK(status.st_mode)) {
    QLOG_ERROR("Recovered-files folder skipped: \"%s\" is a symbolic link", path.c_str());
    return LevelState::REFUSED;
  }
  if (!S_ISDIR(status.st_mode)) {
    QLOG_ERROR("Recovered-files folder skipped: \"%s\" is not a folder", path.c_str());
    return LevelState::REFUSED;
  }
  const uid_t daemonUser = geteuid();
  if (checkOwner && status.st_uid != daemonUser) {
    QLOG_ERROR("Recovered-files folder skipped: \"%s\" belongs to user %u, not to %u", path.c_str(),
               static_cast<unsigned>(status.st_uid), static_cast<unsigned>(daemonUser));
    return LevelState::REFUSED;
  }
  return LevelState::TRUSTED;
}

}  // namespace

void DeviceStatusChecker::checkRecoveryFolders(OptionsStore& options) {
  const std::string shared = platformPath(SHARED_FOLDER);
  const LevelState sharedState = examineLevel(shared, false);
  if (sharedState == LevelState::REFUSED) return;
  if (sharedState == LevelState::MISSING) {
    QLOG_ERROR("Recovered-files folder skipped: \"%s\" does not exist", shared.c_str());
    return;
  }
  // Every existing level is checked before anything is created or deleted; a
  // missing level means the ones below it are missing too. The levels the
  // daemon creates itself are its own.
  std::string path = shared;
  bool exists = true;
  for (const char* level : RECOVERY_LEVELS) {
    path += level;
    if (!exists) continue;
    const LevelState state = examineLevel(path, true);
    if (state == LevelState::REFUSED) return;
    exists = state == LevelState::TRUSTED;
  }

  if (!exists) {
    // The levels up to the shared folder (with the platform root's, if any)
    // are taken as existing.
    file_util::createDirectory(path, componentCount(shared), RECOVERY_FOLDER_MODE);
    return;
  }
  int sizeMiB = DEFAULT_RECOVERY_SIZE_MIB;
  int days = DEFAULT_RECOVERY_DAYS;
  options.getOptionPositiveInt("remdev.size.max", sizeMiB, DEFAULT_RECOVERY_SIZE_MIB);
  options.getOptionPositiveInt("recover.ret.days", days, DEFAULT_RECOVERY_DAYS);
  // A zero limit would empty the folder at every run: it counts as not set.
  if (sizeMiB <= 0) sizeMiB = DEFAULT_RECOVERY_SIZE_MIB;
  if (days <= 0) days = DEFAULT_RECOVERY_DAYS;
  recovery_quota::applyRecoveryQuota(path.c_str(), sizeMiB * BYTES_PER_MIB, days * SECONDS_PER_DAY);
}

bool DeviceStatusChecker::integrityCheck(EventsLog& eventsLog) {
  std::string message;
  if (checkFilesIntegrity(message)) return false;
  QLOG_DEBUG("Sending an integrity event with the filename %s", message.c_str());
  FsEvent event;
  event.eventType = EVENT_INTEGRITY_FAILURE;
  event.path = message;
  eventsLog.addEvent(Event(&event, nullptr));
  return true;
}

}  // namespace qvp
