#pragma once

#include <cstdint>

namespace qvp {

// When each duty of the device checker runs. Every pass (every time-out of the
// wait) moves the counters by the configured interval, not by the time that
// really passed; a wake-up that is not a time-out moves nothing. Keeps no clock
// and starts no thread, so the timing of every duty can be followed pass by pass.
class DeviceCheckSchedule {
 public:
  // Periods and start values of the counters, in milliseconds.
  static constexpr uint64_t OFFLINE_PASSWORDS_PERIOD = 300000;
  static constexpr uint64_t ALLOWED_DEVICES_PERIOD = 60000;
  static constexpr uint64_t ALLOWED_DEVICES_START = 30000;
  static constexpr uint64_t RECOVERY_FOLDER_PERIOD = 7200000;
  static constexpr uint64_t INTEGRITY_GROUP_PERIOD = 120000;
  static constexpr uint64_t MODES_PERIOD = 300000;
  static constexpr uint64_t LOG_PRUNING_PERIOD = 7200000;

  // The duties due at one pass. Duties 1 to 4 and 13 run at every pass and are
  // not listed.
  struct Pass {
    unsigned number = 0;
    // Duty 5 is due; it runs only when offline passwords are held, and its
    // counter restarts only when it ran (offlinePasswordsRan).
    bool offlinePasswords = false;
    bool allowedDevices = false;         // duty 6
    bool recoveryFolder = false;         // duty 7
    bool integrityGroup = false;         // duty 8
    bool outsideHoursAndNetwork = false; // duty 9
    bool notifier = false;               // duty 10
    bool transferLimits = false;         // duty 11
    bool logPruning = false;             // duty 12
    bool firstPass = false;              // duties 14 and 15, the wireless check of duty 8
  };

  // The next pass, with the counters moved by `intervalMs`.
  Pass next(uint64_t intervalMs);
  // Duty 5 ran at the pass just planned: its counter starts again.
  void offlinePasswordsRan() { offlinePasswords_ = 0; }

 private:
  // Adds the interval; true, with the counter back at 0, when it reached `period`.
  static bool due(uint64_t& counter, uint64_t intervalMs, uint64_t period);

  unsigned passNumber_ = 0;
  uint64_t offlinePasswords_ = 0;
  uint64_t allowedDevices_ = ALLOWED_DEVICES_START;
  uint64_t recoveryFolder_ = RECOVERY_FOLDER_PERIOD;
  uint64_t integrityGroup_ = 0;
  uint64_t modes_ = MODES_PERIOD;
  uint64_t notifier_ = MODES_PERIOD;
  uint64_t transferLimits_ = MODES_PERIOD;
  uint64_t logPruning_ = 0;
};

}  // namespace qvp
