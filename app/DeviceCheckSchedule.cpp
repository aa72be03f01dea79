#include "app/DeviceCheckSchedule.h"

namespace qvp {

bool DeviceCheckSchedule::due(uint64_t& counter, uint64_t intervalMs, uint64_t period) {
  counter += intervalMs;
  if (counter < period) return false;
  counter = 0;
  return true;
}

DeviceCheckSchedule::Pass DeviceCheckSchedule::next(uint64_t intervalMs) {
  Pass pass;
  pass.number = ++passNumber_;
  pass.firstPass = pass.number == 1;

  // The offline-password counter keeps growing while no password is held; it
  // restarts only when the duty ran.
  offlinePasswords_ += intervalMs;
  pass.offlinePasswords = offlinePasswords_ >= OFFLINE_PASSWORDS_PERIOD;

  pass.allowedDevices = due(allowedDevices_, intervalMs, ALLOWED_DEVICES_PERIOD);
  pass.recoveryFolder = due(recoveryFolder_, intervalMs, RECOVERY_FOLDER_PERIOD);

  // The integrity group always runs at the first pass; otherwise it keeps the
  // grown counter until that reaches its period.
  integrityGroup_ += intervalMs;
  if (pass.firstPass || integrityGroup_ >= INTEGRITY_GROUP_PERIOD) {
    pass.integrityGroup = true;
    integrityGroup_ = 0;
  }

  pass.outsideHoursAndNetwork = due(modes_, intervalMs, MODES_PERIOD);
  pass.notifier = due(notifier_, intervalMs, MODES_PERIOD);
  pass.transferLimits = due(transferLimits_, intervalMs, MODES_PERIOD);

  // Pruning runs when its counter is 0 or past the period: at the first pass,
  // then twice in a row each time the period has passed.
  if (logPruning_ == 0 || logPruning_ > LOG_PRUNING_PERIOD) {
    pass.logPruning = true;
    logPruning_ = logPruning_ == 0 ? intervalMs : 0;
  } else {
    logPruning_ += intervalMs;
  }
  return pass;
}

}  // namespace qvp
