#include "app/DeviceStatusChecker.h"

namespace qvp {

void DeviceStatusChecker::checkRecoveryFolders(OptionsStore& options) { (void)options; }

bool DeviceStatusChecker::integrityCheck(EventsLog& eventsLog) {
  (void)eventsLog;
  return false;
}

}  // namespace qvp
