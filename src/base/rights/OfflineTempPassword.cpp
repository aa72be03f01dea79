#include "src/base/rights/OfflineTempPassword.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/rights/RightItem.h"
#include "src/crypt/CertUtil.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/util/InstanceIds.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SecureWipe.h"
#include "src/util/StringExplode.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

using otp_utils::OtpInfo;
using otp_utils::OtpTagKey;

constexpr char SAVE_ITEM_SQL[] =
    "INSERT OR REPLACE INTO offline_passwords\n(password, time_created, device_info, is_global)\nVALUES (?,?,?,?);";
constexpr char DELETE_ITEMS_SQL[] = "DELETE FROM offline_passwords";
constexpr char LOAD_ITEMS_SQL[] = "SELECT password, time_created, device_info, is_global FROM offline_passwords";

constexpr char SERVER_TOKEN_OPTION[] = "server_otp_token";

// The row is read no longer than the longest text this store writes: each time
// at most 20 characters and a comma.
constexpr int FAILED_CODE_TIMES_MAX_LENGTH = static_cast<int>(OfflineTempPassword::MAX_FAILED_CODES) * 21;
constexpr char READ_FAILED_CODE_TIMES_SQL[] = "SELECT substr(val, 1, ?), length(val) FROM settings WHERE key = ?";
constexpr char SAVE_FAILED_CODE_TIMES_SQL[] = "INSERT OR REPLACE INTO settings (key, val, type) VALUES (?, ?, '')";

// What a universal code turns into besides the all-devices code.
constexpr int UNIVERSAL_CONTENT_PROTECTION_MINUTES = 60;
constexpr size_t SHOWN_CODE_CHARACTERS = 4;

// A code as it may appear in the log: all but its last four characters hidden, so
// that a reader of the log cannot use it, while support can still tell codes apart.
std::string maskedCode(const std::string& code) {
  std::string masked = code;
  if (masked.size() > SHOWN_CODE_CHARACTERS) {
    str::maskArray(&masked[0], masked.size(), '*', 0, masked.size() - SHOWN_CODE_CHARACTERS);
  }
  return masked;
}

OtpInfo infoOf(const std::string& code) { return OtpInfo(otp_utils::getOtpInfo(code.c_str(), code.size())); }

bool isWellFormed(const std::string& code) {
  return otp_utils::otpIsValid(OtpTagKey(), code.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// A whole hexadecimal number of 1 to 8 digits.
bool readHexNumber(const std::string& text, unsigned& value) {
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  value = static_cast<unsigned>(strtoul(text.c_str(), nullptr, 16));
  return true;
}

// The device that a one-device code's rights line allows: type, vendor id and
// product id in hexadecimal, the serial, then the right. The kernel extension
// knows the internal card reader by an empty serial; its code was issued for the
// serial the agent generates for it.
bool deviceOfRightsLine(const std::string& line, unsigned& type, unsigned& vendorId, unsigned& productId,
                        std::string& serial) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 5 || !readHexNumber(fields[0], type) || !readHexNumber(fields[1], vendorId) ||
      !readHexNumber(fields[2], productId)) {
    return false;
  }
  serial = fields[3];
  if (type == DEVICE_TYPE_INTERNAL_CARD_READER && serial.empty()) serial = g_generatedSerialNumberForInternalDevices;
  return true;
}

// A time of the failures row: 1 to 18 decimal digits, so that it always fits.
bool readFailureTime(const std::string& text, time_t& at) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  at = static_cast<time_t>(strtoll(text.c_str(), nullptr, 10));
  return true;
}

bool isDevicePurpose(const OtpInfo& info) {
  return info.purpose() == otp_utils::OTP_PURPOSE_ONE_DEVICE || info.purpose() == otp_utils::OTP_PURPOSE_ALL_DEVICES;
}

bool usesUser(const OtpInfo& info) {
  return info.scope() == otp_utils::OTP_SCOPE_USER || info.scope() == otp_utils::OTP_SCOPE_COMPUTER_AND_USER;
}

}  // namespace

OfflineTempPassword::OfflineTempPassword(DbConnection& db, OptionsStore& options, DevicesList& devices)
    : db_(db), options_(options), devices_(devices), clock_([] { return time(nullptr); }) {
  // The window is applied at load(), under the clock the store is given by then.
  failedCodeTimes_ = readFailedCodeTimes();
}

OfflineTempPassword::~OfflineTempPassword() { save(); }

bool OfflineTempPassword::OtpItem::save(DbConnection& db) const {
  DbStatement statement = db.createStatement(SAVE_ITEM_SQL);
  const bool saved = statement.setText(1, password.c_str()) && statement.setInt(2, timeCreated) &&
                     statement.setText(3, deviceInfo.c_str()) && statement.setInt(4, isGlobal ? 1 : 0) &&
                     statement.execute();
  if (!saved) QLOG_ERROR("Failed to save off-line password item");
  return saved;
}

std::string OfflineTempPassword::getComputerId(const OtpInfo& info) const {
  if (info.scope() == otp_utils::OTP_SCOPE_USER || info.scope() == otp_utils::OTP_SCOPE_ANY) return "";
  if (!computerId_.empty()) return computerId_;
  std::string path;
  std::string passPhrase;
  options_.getCertificate(path, passPhrase);
  wipeString(passPhrase);
  std::string commonName;
  if (!path.empty() && CertUtil::GetCNFromPEMCertificate(path, commonName)) computerId_ = commonName;
  return computerId_;
}

std::string OfflineTempPassword::getUserId(const OtpInfo& info) const {
  if (!usesUser(info)) return "";
  return InstanceIds::cachedConsoleUserSid(options_);
}

OtpTagKey OfflineTempPassword::tagKey() const {
  std::string hexDigits;
  options_.getSecretOption(TAG_KEY_OPTION, hexDigits, nullptr);
  const OtpTagKey key(hexDigits);
  wipeString(hexDigits);
  return key;
}

bool OfflineTempPassword::isInForce(const OtpItem& item, const OtpTagKey& key) const {
  if (!key.isValid()) return false;
  const OtpInfo info = infoOf(item.password);
  const std::string computerId = getComputerId(info);
  const std::string userId = getUserId(info);
  if (info.purpose() != otp_utils::OTP_PURPOSE_ONE_DEVICE || info.isShortCode()) {
    return otp_utils::matchPassword(key, item.password.c_str(), computerId.c_str(), userId.c_str());
  }
  // A code for a device not seen yet has no rights line and unlocks nothing by
  // itself: matchDevice checks it against each device.
  if (item.deviceInfo.empty()) return true;
  unsigned type = 0;
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string serial;
  return deviceOfRightsLine(item.deviceInfo, type, vendorId, productId, serial) &&
         otp_utils::matchDevice(key, item.password.c_str(), static_cast<int>(type), vendorId, productId,
                                serial.c_str(), computerId.c_str(), userId.c_str());
}

int OfflineTempPassword::stateInForce(const OtpItem& item, const OtpTagKey& key, time_t now) const {
  if (!isInForce(item, key)) return otp_utils::OTP_STATE_EXPIRED;
  return otp_utils::otpHasExpired(item.password.c_str(), item.timeCreated, now);
}

bool OfflineTempPassword::failureLimitReached(time_t now) {
  forgetFailuresOutsideWindow(now);
  return failedCodeTimes_.size() >= MAX_FAILED_CODES;
}

void OfflineTempPassword::forgetFailuresOutsideWindow(time_t now) {
  const size_t held = failedCodeTimes_.size();
  // A failure dated after `now` (the clock was set back) leaves too.
  failedCodeTimes_.erase(std::remove_if(failedCodeTimes_.begin(), failedCodeTimes_.end(),
                                        [now](time_t failedAt) {
                                          return failedAt > now || now - failedAt >= FAILED_CODES_WINDOW_SECONDS;
                                        }),
                         failedCodeTimes_.end());
  if (failedCodeTimes_.size() != held) saveFailedCodeTimes();
}

std::deque<time_t> OfflineTempPassword::readFailedCodeTimes() {
  std::string text;
  int64_t length = 0;
  {
    DbStatement query = db_.createStatement(READ_FAILED_CODE_TIMES_SQL);
    if (!query.setInt(1, FAILED_CODE_TIMES_MAX_LENGTH) || !query.setText(2, FAILED_CODE_TIMES_SETTING)) {
      QLOG_WARN("Failed to read the offline password failures; the lock-out starts empty");
      return {};
    }
    const DbRowProxy row = query.uniqueResult();
    if (query.stepFailed()) {
      QLOG_ERROR("Failed to read the offline password failures; the lock-out starts empty");
      return {};
    }
    if (row.isInvalid()) return {};
    text = row.getText(0);
    length = row.getInt64(1);
  }
  std::vector<time_t> times;
  bool wellFormed = length <= FAILED_CODE_TIMES_MAX_LENGTH;
  // Empty: no failures were in the window when it was last written.
  if (wellFormed && !text.empty()) {
    for (const std::string& piece : utility::stringExplode(text, std::string(","))) {
      time_t at = 0;
      wellFormed = readFailureTime(piece, at);
      if (!wellFormed) break;
      times.push_back(at);
    }
  }
  if (!wellFormed) {
    QLOG_WARN("Offline password failure times ignored: the stored value of %lld characters is malformed",
              static_cast<long long>(length));
    return {};
  }
  std::sort(times.begin(), times.end());
  // Only the newest count towards the limit.
  const size_t dropped = times.size() > MAX_FAILED_CODES ? times.size() - MAX_FAILED_CODES : 0;
  return std::deque<time_t>(times.begin() + static_cast<std::ptrdiff_t>(dropped), times.end());
}

bool OfflineTempPassword::saveFailedCodeTimes() {
  std::string text;
  for (const time_t at : failedCodeTimes_) {
    if (!text.empty()) text += ',';
    text += std::to_string(static_cast<long long>(at));
  }
  DbStatement statement = db_.createStatement(SAVE_FAILED_CODE_TIMES_SQL);
  const bool saved = statement.setText(1, FAILED_CODE_TIMES_SETTING) && statement.setText(2, text.c_str()) &&
                     statement.execute();
  if (!saved) QLOG_WARN("Failed to save the offline password failures; a restart would lift the lock-out");
  return saved;
}

OfflineTempPassword::Result OfflineTempPassword::addUniversalPassword(const std::string& typed,
                                                                      const std::string& parsed,
                                                                      const OtpTagKey& key, bool& refused) {
  refused = true;
  std::string token;
  options_.getOptionString(SERVER_TOKEN_OPTION, token, "");
  if (token.empty()) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Universal password requires an OTP token! (%s)", maskedCode(typed).c_str());
    return {0, 0};
  }
  if (!otp_utils::otpIsValid(key, parsed.c_str(), nullptr, nullptr, nullptr, token.c_str())) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Password: (%s, %s) is invalid", maskedCode(typed).c_str(), maskedCode(parsed).c_str());
    return {0, 0};
  }
  const time_t now = clock_();
  // Derived codes would outlive a universal code that is no longer, or not yet, usable.
  if (otp_utils::otpHasExpired(parsed.c_str(), 0, now) != otp_utils::OTP_STATE_ACTIVE) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Password: (%s, %s) has expired", maskedCode(typed).c_str(), maskedCode(parsed).c_str());
    return {0, 0};
  }
  const int validity = otp_utils::getOtpValidityMinutesV3(parsed.c_str(), parsed.size());
  if (validity < 1) {
    if (ipcRequestRefusalIsLogged()) {
      QLOG_WARN("Failed to get password validity (%s, %s)", maskedCode(typed).c_str(), maskedCode(parsed).c_str());
    }
    return {0, 0};
  }
  refused = false;
  QLOG_INFO("an universal OTP was used. Validity: %d minutes, now: %ld", validity, static_cast<long>(now));

  // The derived codes are bound to this computer (scope 0).
  const std::string computerId = getComputerId(OtpInfo());
  std::string allDevices;
  std::string contentProtection;
  if (!otp_utils::createPasswordV3(key, "", computerId.c_str(), "", nullptr, otp_utils::OTP_PURPOSE_ALL_DEVICES,
                                   otp_utils::OTP_SCOPE_COMPUTER, validity, now, allDevices) ||
      !otp_utils::createPasswordV3(key, "", computerId.c_str(), "", nullptr,
                                   otp_utils::OTP_PURPOSE_CONTENT_PROTECTION, otp_utils::OTP_SCOPE_COMPUTER,
                                   UNIVERSAL_CONTENT_PROTECTION_MINUTES, now, contentProtection)) {
    QLOG_ERROR("Failed to apply universal password!");
    return {0, 0};
  }
  otp_utils::compressToBase36(allDevices);
  otp_utils::compressToBase36(contentProtection);

  // The derived codes are this agent's own: a refusal of theirs is no failed guess.
  bool derivedRefused = false;
  const Result devicesAdded = addCheckedPassword(allDevices, "", key, derivedRefused);
  if (devicesAdded.first == 0) {
    QLOG_ERROR("Failed to apply universal password!");
    return {0, 0};
  }
  const Result protectionAdded = addCheckedPassword(contentProtection, "", key, derivedRefused);
  if (protectionAdded.first == 0) QLOG_ERROR("Failed to fully apply universal password!");
  return {(devicesAdded.first & 0xFFFFu) | (protectionAdded.first & (0xFFFFull << 16)), 0};
}

OfflineTempPassword::Result OfflineTempPassword::addPassword(const char* code, const char* deviceCode) {
  const time_t now = clock_();
  if (failureLimitReached(now)) {
    if (ipcRequestRefusalIsLogged()) {
      QLOG_WARN("Offline password refused unchecked: %zu codes failed within %ld minutes", failedCodeTimes_.size(),
                static_cast<long>(FAILED_CODES_WINDOW_SECONDS / 60));
    }
    return {0, 0};
  }
  bool refused = false;
  const Result added = addCheckedPassword(code != nullptr ? code : "", deviceCode, tagKey(), refused);
  if (refused) {
    failedCodeTimes_.push_back(now);
    saveFailedCodeTimes();
  }
  return added;
}

OfflineTempPassword::Result OfflineTempPassword::addCheckedPassword(const std::string& typed, const char* deviceCode,
                                                                    const OtpTagKey& key, bool& refused) {
  refused = true;
  std::string parsed = typed;
  otp_utils::decompressBase36(parsed);
  const OtpInfo info = infoOf(parsed);
  const bool transferLimit = info.kind() == otp_utils::OTP_KIND_TRANSFER_LIMIT;
  const bool oneDevice = info.purpose() == otp_utils::OTP_PURPOSE_ONE_DEVICE;
  uint32_t flags = oneDevice ? ONE_DEVICE_CODE : 0;
  if (!key.isValid()) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Offline password refused: no key from the server");
    return {0, flags};
  }
  if (info.purpose() == otp_utils::OTP_PURPOSE_UNIVERSAL && !transferLimit) {
    return addUniversalPassword(typed, parsed, key, refused);
  }

  const std::string givenDeviceCode = oneDevice && deviceCode != nullptr ? deviceCode : "";
  const std::string computerId = getComputerId(info);
  const std::string userId = getUserId(info);

  if (!otp_utils::otpIsValid(key, parsed.c_str(), computerId.c_str(), userId.c_str(), givenDeviceCode.c_str(),
                             nullptr)) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Password: (%s, %s) is invalid", maskedCode(typed).c_str(), maskedCode(parsed).c_str());
    return {0, flags};
  }
  const time_t now = clock_();
  const int state = otp_utils::otpHasExpired(parsed.c_str(), 0, now);
  if (state == otp_utils::OTP_STATE_EXPIRED) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Password: (%s, %s) has expired", maskedCode(typed).c_str(), maskedCode(parsed).c_str());
    return {0, flags};
  }
  refused = false;
  for (const OtpItem& held : items_) {
    if (held.password != parsed) continue;
    QLOG_INFO("Off-line temporary password: %s is already in use, rejecting", maskedCode(typed).c_str());
    return {0, flags};
  }

  OtpItem item;
  item.password = parsed;
  item.timeCreated = static_cast<int32_t>(now);
  item.isGlobal = info.isShortCode();
  if (oneDevice) {
    // The caller holds the registry's lock already; taken again, the walk is
    // guarded also when the store is used on its own.
    std::lock_guard<RecursiveMutex> registryGuard(devices_.getLock());
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      const QvpDevice& device = **it;
      if (!otp_utils::matchDevice(key, parsed.c_str(), device.getDeviceType(), device.getVendorId(),
                                  device.getProductId(), device.getSerialNumber().c_str(), computerId.c_str(),
                                  userId.c_str())) {
        continue;
      }
      const RightItem allowed(device.getDeviceType(), device.getVendorId(), device.getProductId(),
                              device.getSerialNumber().c_str(), DEVICE_RIGHT_ALLOW, false, "", false, "", 0);
      std::string line;
      if (!allowed.toStringForKext(line)) continue;
      item.deviceInfo = line;
      QLOG_INFO("New off-line temporary password: %s, associated right item: %s", maskedCode(typed).c_str(),
                item.deviceInfo.c_str());
    }
  }
  items_.push_back(item);
  item.save(db_);

  if (transferLimit) flags |= TRANSFER_LIMIT_CODE;
  uint64_t counts = 0;
  const bool active = state == otp_utils::OTP_STATE_ACTIVE;
  if (info.purpose() == otp_utils::OTP_PURPOSE_CONTENT_PROTECTION) {
    QLOG_INFO("Password for CAP added to the database");
    counts = active ? CONTENT_PROTECTION_ADDED : NOT_YET_ACTIVE_ADDED;
  } else if (transferLimit) {
    QLOG_INFO("Password for transfer limit added to the database");
  } else {
    QLOG_INFO("Password for DC added to the database");
    counts = active ? DEVICE_CONTROL_ADDED : NOT_YET_ACTIVE_ADDED;
  }
  return {counts, flags};
}

OfflineTempPassword::Result OfflineTempPassword::load() {
  const time_t now = clock_();
  forgetFailuresOutsideWindow(now);
  // Read aside and put in place whole: a table that cannot be read leaves the
  // passwords in force as they were.
  DbStatement query = db_.createStatement(LOAD_ITEMS_SQL);
  if (query.isNull()) return {0, 0};
  std::vector<OtpItem> loaded;
  const OtpTagKey key = tagKey();
  uint64_t counts = 0;
  uint32_t flags = 0;
  for (DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
    OtpItem item;
    item.password = (*row).getText(0);
    item.timeCreated = (*row).getInt(1);
    item.deviceInfo = (*row).getText(2);
    item.isGlobal = (*row).getInt(3) != 0;
    if (!isWellFormed(item.password)) {
      QLOG_ERROR("Invalid password: %s", maskedCode(item.password).c_str());
      counts += ROWS_DROPPED;
      continue;
    }
    if (otp_utils::otpHasExpired(item.password.c_str(), 0, now) == otp_utils::OTP_STATE_EXPIRED) {
      QLOG_INFO("Removing expired password: %s", maskedCode(item.password).c_str());
      counts += ROWS_DROPPED;
      continue;
    }
    const OtpInfo info = infoOf(item.password);
    if (info.kind() == otp_utils::OTP_KIND_TRANSFER_LIMIT) flags |= TRANSFER_LIMIT_CODE;
    if (info.purpose() == otp_utils::OTP_PURPOSE_CONTENT_PROTECTION &&
        stateInForce(item, key, now) == otp_utils::OTP_STATE_ACTIVE) {
      QLOG_DEBUG("Found global CAP password %s", maskedCode(item.password).c_str());
      counts += CONTENT_PROTECTION_ADDED;
    }
    loaded.push_back(item);
  }
  // Fewer codes than are stored must not replace those in force, nor be saved
  // over the table for the rows dropped above.
  if (query.stepFailed()) {
    QLOG_ERROR("The stored offline passwords could not be read whole; the %zu in force stay", items_.size());
    storedUnread_ = true;
    return {0, 0};
  }
  storedUnread_ = false;
  items_.swap(loaded);
  return {counts, flags};
}

bool OfflineTempPassword::save() {
  if (storedUnread_) {
    QLOG_ERROR("The stored offline passwords were not read whole; they are not replaced");
    return false;
  }
  // All or nothing: a save cut short must not leave the table without the codes
  // the user typed.
  const bool saved = db_.runAllOrNothing([this] {
    bool complete = true;
    if (!db_.executeUpdate(DELETE_ITEMS_SQL)) {
      QLOG_ERROR("Failed to delete old items");
      complete = false;
    }
    const time_t now = clock_();
    for (const OtpItem& item : items_) {
      if (!isWellFormed(item.password) ||
          otp_utils::otpHasExpired(item.password.c_str(), 0, now) == otp_utils::OTP_STATE_EXPIRED) {
        continue;
      }
      if (!item.save(db_)) complete = false;
    }
    return complete;
  });
  if (!saved) QLOG_ERROR("Failed to save OTP list.");
  return saved;
}

void OfflineTempPassword::getAssociatedRightItems(std::string& rightsText, bool& hasGlobal, char separator) {
  rightsText.clear();
  hasGlobal = false;
  const time_t now = clock_();
  const OtpTagKey key = tagKey();
  for (const OtpItem& item : items_) {
    if (stateInForce(item, key, now) != otp_utils::OTP_STATE_ACTIVE) continue;
    const OtpInfo info = infoOf(item.password);
    if (item.isGlobal || info.isShortCode() || info.purpose() == otp_utils::OTP_PURPOSE_ALL_DEVICES ||
        info.purpose() == otp_utils::OTP_PURPOSE_UNIVERSAL) {
      hasGlobal = true;
      continue;
    }
    // Codes that name no known device (content protection, a device not seen yet)
    // have no line; an empty one would reach the kernel as a malformed rule.
    if (item.deviceInfo.empty()) continue;
    rightsText += item.deviceInfo;
    rightsText += separator;
  }
  if (!rightsText.empty()) rightsText.pop_back();
}

bool OfflineTempPassword::matchDevice(int deviceType, unsigned vendorId, unsigned productId, const char* serial) {
  if (items_.empty()) return false;
  const time_t now = clock_();
  const OtpTagKey key = tagKey();
  const char* serialText = serial != nullptr ? serial : "";
  for (const OtpItem& item : items_) {
    const OtpInfo info = infoOf(item.password);
    const std::string computerId = getComputerId(info);
    const std::string userId = getUserId(info);
    bool matched = false;
    if (info.purpose() == otp_utils::OTP_PURPOSE_ALL_DEVICES) {
      matched = otp_utils::matchPassword(key, item.password.c_str(), computerId.c_str(), userId.c_str());
    } else if (info.purpose() == otp_utils::OTP_PURPOSE_ONE_DEVICE) {
      matched = otp_utils::matchDevice(key, item.password.c_str(), deviceType, vendorId, productId, serialText,
                                       computerId.c_str(), userId.c_str());
    }
    if (!matched ||
        otp_utils::otpHasExpired(item.password.c_str(), item.timeCreated, now) != otp_utils::OTP_STATE_ACTIVE) {
      continue;
    }
    QLOG_INFO("Device: (%d,%x,%x,%s) was matched with password: %s", deviceType, vendorId, productId, serialText,
              maskedCode(item.password).c_str());
    return true;
  }
  return false;
}

OfflineTempPassword::Result OfflineTempPassword::callPeriodicProcForOTP() {
  const time_t now = clock_();
  const OtpTagKey key = tagKey();
  uint64_t counts = 0;
  uint32_t expiredContentProtection = 0;
  for (const OtpItem& item : items_) {
    if (!isWellFormed(item.password)) {
      QLOG_WARN("Found invalid OTP password");
      continue;
    }
    const OtpInfo info = infoOf(item.password);
    // A code no longer in force counts as expired, so that what it lifted is restored.
    const int state = stateInForce(item, key, now);
    if (state == otp_utils::OTP_STATE_NOT_YET_ACTIVE) {
      QLOG_DEBUG("Found OTPv4 password, not ACTIVE yet!");
    } else if (state == otp_utils::OTP_STATE_EXPIRED && isDevicePurpose(info)) {
      QLOG_DEBUG("Found expired Device password");
      counts += EXPIRED_DEVICE_CODE;
    } else if (state == otp_utils::OTP_STATE_EXPIRED) {
      QLOG_DEBUG("Found expired CAP password");
      ++expiredContentProtection;
    } else if (isDevicePurpose(info)) {
      QLOG_DEBUG("Found active Device password");
      counts += DEVICE_CONTROL_ADDED;
    }
    // Enough is known to act once both kinds have expired.
    if (countOf(counts, EXPIRED_DEVICE_CODE) != 0 && expiredContentProtection != 0) break;
  }
  for (const OtpItem& item : items_) {
    if (infoOf(item.password).purpose() != otp_utils::OTP_PURPOSE_CONTENT_PROTECTION) continue;
    const int state = stateInForce(item, key, now);
    if (state == otp_utils::OTP_STATE_NOT_YET_ACTIVE) continue;
    if (state == otp_utils::OTP_STATE_ACTIVE && isWellFormed(item.password)) {
      QLOG_DEBUG("Found active CAP password");
      counts += CONTENT_PROTECTION_ADDED;
    } else {
      ++expiredContentProtection;
    }
  }
  return {counts, expiredContentProtection & 0xFFFFu};
}

}  // namespace qvp
