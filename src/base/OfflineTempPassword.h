#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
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
class OfflineTempPassword : NonCopyable {
 public:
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

  OfflineTempPassword(DbConnection& db, OptionsStore& options, DevicesList& devices);
  // Saves the held codes.
  ~OfflineTempPassword();

  // Adds a typed (base-36) code, with the device code the user read out (may be
  // empty). The caller holds the device registry's lock, then the rights lock.
  Result addPassword(const char* code, const char* deviceCode);
  // Reads the table again; expired and invalid rows are dropped.
  Result load();
  // Replaces the table's rows by the held codes that are still valid.
  bool save();
  // The computer identity for a code of `info`'s scope; empty for scopes 1 and 3.
  std::string getComputerId(const otp_utils::OtpInfo& info) const;
  // The rights lines of the active one-device codes, `separator` between them;
  // `hasGlobal` when an active code unlocks every device.
  void getAssociatedRightItems(std::string& rightsText, bool& hasGlobal, char separator);
  // Whether an active code unlocks this device.
  bool matchDevice(int deviceType, unsigned vendorId, unsigned productId, const char* serial);
  // Counts of active and expired codes, for the periodic bookkeeping: active
  // device codes (bits 0-15), active content-protection codes (bits 16-31) and
  // expired device codes (bits 48-63); the second word counts expired
  // content-protection codes.
  Result callPeriodicProcForOTP();
  // Codes held, expired ones included until the next load.
  size_t activePasswordCount() const { return items_.size(); }

  void setClock(const Clock& clock) { clock_ = clock; }

 private:
  // A universal code becomes an all-devices code and a content-protection code
  // for this computer; it is not kept itself.
  Result addUniversalPassword(const std::string& typed, const std::string& parsed);
  // The console user's SID for a code of `info`'s scope; empty for scopes 0 and 3.
  std::string getUserId(const otp_utils::OtpInfo& info) const;

  std::vector<OtpItem> items_;
  mutable std::string computerId_;
  DbConnection& db_;
  OptionsStore& options_;
  DevicesList& devices_;
  Clock clock_;
};

}  // namespace qvp
