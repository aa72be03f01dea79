#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/util/NonCopyable.h"
#include "src/util/OtpUtils.h"

namespace qvp {

class DbConnection;
class DevicesList;
class OptionsStore;

// The store of offline temporary passwords: codes the administrator issues for
// this computer (and, as the code says, one user and one device) that lift a
// restriction for a while. It accepts a typed code only when it was issued for
// this computer, user and device and is inside its window, keeps the accepted
// codes in the table `offline_passwords`, and answers the rights list's
// questions. The rights list serialises every call under its own lock; the
// store has none. Codes never reach the log in clear.
//
// Codes are bound to the management server's key (TAG_KEY_OPTION): without a
// valid key every code is refused, and a held code is in force only while it
// still verifies under the current key. Guessing is limited: after
// MAX_FAILED_CODES refused codes within FAILED_CODES_WINDOW_SECONDS, further
// codes are refused unchecked until the oldest failure leaves the window. The
// times of those failures are kept in a row of the main database's settings
// table, so that restarting the daemon does not lift the lock-out.
class OfflineTempPassword : NonCopyable {
 public:
  // The secret setting that holds the server's key, 64 hexadecimal digits.
  static constexpr const char TAG_KEY_OPTION[] = "otp_tag_key";
  static constexpr size_t MAX_FAILED_CODES = 5;
  static constexpr time_t FAILED_CODES_WINDOW_SECONDS = 15 * 60;
  // The settings row that holds the failure times: decimal, comma-separated,
  // oldest first.
  static constexpr const char FAILED_CODE_TIMES_SETTING[] = "otp_failed_code_times";

  struct OtpItem {
    std::string password;  // parsed (hexadecimal) form
    int32_t timeCreated = 0;
    std::string deviceInfo;  // the rights line of the matched device, or empty
    bool isGlobal = false;

    bool save(DbConnection& db) const;
  };

  // Bits of the first word of a result.
  static constexpr uint64_t DEVICE_CONTROL_ADDED = 1;            // bits 0-15
  static constexpr uint64_t CONTENT_PROTECTION_ADDED = 1 << 16;  // bits 16-31
  static constexpr uint64_t NOT_YET_ACTIVE_ADDED = 1ull << 32;   // bits 32-47
  static constexpr uint64_t ROWS_DROPPED = 1ull << 48;           // bits 48-63, load()
  static constexpr uint64_t EXPIRED_DEVICE_CODE = 1ull << 48;    // bits 48-63, callPeriodicProcForOTP()
  // The 16-bit count whose unit is one of the bits above.
  static unsigned countOf(uint64_t counts, uint64_t unit) { return static_cast<unsigned>((counts / unit) & 0xFFFFu); }
  // Flags of the second word.
  static constexpr uint32_t ONE_DEVICE_CODE = 0x10000;
  static constexpr uint32_t TRANSFER_LIMIT_CODE = 0x1000000;

  using Result = std::pair<uint64_t, uint32_t>;
  // "Now" for validity windows; replaceable so that tests choose the time.
  using Clock = std::function<time_t()>;

  // Reads the failure times kept by the previous run.
  OfflineTempPassword(DbConnection& db, OptionsStore& options, DevicesList& devices);
  // Saves the held codes.
  ~OfflineTempPassword();

  // Adds a typed (base-36) code, with the device code the user read out (may be
  // empty). The caller holds the device registry's lock, then the rights lock.
  // A refused code counts as a failure; past the limit, codes are refused
  // unchecked.
  Result addPassword(const char* code, const char* deviceCode);
  // Reads the table again; expired and invalid rows are dropped, and so are
  // failures that left the window. A read that fails part way keeps the codes
  // in force (logged; the result is then empty).
  Result load();
  // Replaces the table's rows by the held codes that are still valid; not after
  // a load that could not read them whole (false, logged), until a load does.
  bool save();
  // The computer identity for a code of `info`'s scope; empty for scopes 1 and 3.
  std::string getComputerId(const otp_utils::OtpInfo& info) const;
  // The rights lines of the active one-device codes in force, `separator` between
  // them; `hasGlobal` when an active code in force unlocks every device.
  void getAssociatedRightItems(std::string& rightsText, bool& hasGlobal, char separator);
  // Whether an active code unlocks this device.
  bool matchDevice(int deviceType, unsigned vendorId, unsigned productId, const char* serial);
  // Counts of active and expired codes, for the periodic bookkeeping: active
  // device codes (bits 0-15), active content-protection codes (bits 16-31) and
  // expired device codes (bits 48-63); the second word counts expired
  // content-protection codes. A code no longer in force counts as expired.
  Result callPeriodicProcForOTP();
  // Codes held, expired ones included until the next load.
  size_t activePasswordCount() const { return items_.size(); }

  // Also the clock of the failure window.
  void setClock(const Clock& clock) { clock_ = clock; }

 private:
  // Checks and adds a code; `refused` tells whether the code itself was refused
  // (not valid here, expired, unusable), as opposed to held already.
  Result addCheckedPassword(const std::string& typed, const char* deviceCode, const otp_utils::OtpTagKey& key,
                            bool& refused);
  // A universal code becomes an all-devices code and a content-protection code
  // for this computer; it is not kept itself.
  Result addUniversalPassword(const std::string& typed, const std::string& parsed, const otp_utils::OtpTagKey& key,
                              bool& refused);
  // The server's key from the settings; no key when absent or not 64 hex digits.
  otp_utils::OtpTagKey tagKey() const;
  // Whether a held code verifies under `key` for this computer, the console user
  // and, for one device, the device its rights line names.
  bool isInForce(const OtpItem& item, const otp_utils::OtpTagKey& key) const;
  // The activity state of a held code at `now`; expired when not in force.
  int stateInForce(const OtpItem& item, const otp_utils::OtpTagKey& key, time_t now) const;
  // Drops failures that left the window; true while the limit is reached.
  bool failureLimitReached(time_t now);
  // Drops failures that left the window (or lie ahead of `now`) and saves the
  // rest when any left.
  void forgetFailuresOutsideWindow(time_t now);
  // The failure times of the settings row, at most MAX_FAILED_CODES of them, the
  // newest; none when the row is absent, unreadable or malformed.
  std::deque<time_t> readFailedCodeTimes();
  // Replaces the settings row by the failure times held. A failure leaves the
  // lock-out to memory until the next write.
  bool saveFailedCodeTimes();
  // The console user's SID for a code of `info`'s scope; empty for scopes 0 and 3.
  std::string getUserId(const otp_utils::OtpInfo& info) const;

  std::vector<OtpItem> items_;
  // The last load failed part way: the stored codes are more than those held.
  bool storedUnread_ = false;
  mutable std::string computerId_;
  DbConnection& db_;
  OptionsStore& options_;
  DevicesList& devices_;
  Clock clock_;
  // When each refused code of the window was typed, oldest first; mirrored in
  // the settings row FAILED_CODE_TIMES_SETTING.
  std::deque<time_t> failedCodeTimes_;
};

}  // namespace qvp
