#include "app/DeviceStatusChecker.h"

#include <sys/types.h>

#include <string>
#include <vector>

#include "src/base/events/EventsLog.h"
#include "src/base/rights/FolderQuotas.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SettingsFiles.h"
#include "src/util/SharedFolders.h"

namespace qvp {

namespace {

// The agent's levels below the shared folder, outermost first.
const std::vector<std::string> RECOVERY_LEVELS =
    file_util::recoveredFilesLevels(file_util::RECOVERED_REMOVABLE_DEVICES_FOLDER);
const int DEFAULT_RECOVERY_SIZE_MIB = 5000;
const int DEFAULT_RECOVERY_DAYS = 3;
const unsigned long long BYTES_PER_MIB = 1048576ULL;
const unsigned long long SECONDS_PER_DAY = 86400ULL;

}  // namespace

void DeviceStatusChecker::checkRecoveryFolders(OptionsStore& options) {
  // Every existing level is checked before anything is created or deleted. A
  // folder made now is empty: there is nothing to trim until the next pass.
  // A level another user made first is never trimmed: it is moved aside.
  std::string path;
  const file_util::SharedLevelState state = file_util::examineFolderBelowShared(RECOVERY_LEVELS, file_util::RECOVERED_FILES_REFUSAL, path);
  // A level someone else made, or may write to, is moved aside and made anew.
  if (state != file_util::SharedLevelState::TRUSTED) {
    file_util::prepareFolderBelowShared(RECOVERY_LEVELS, file_util::AGENT_FOLDER_MODE, file_util::RECOVERED_FILES_REFUSAL,
                                        path);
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
  eventsLog.addIntegrityFailure(message);
  return true;
}

}  // namespace qvp
