#include "src/base/rights/RightsList.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/DeviceEventData.h"
#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/DiscRecordingTools.h"
#include "app/KextDeviceTypes.h"
#include "app/QvpDevice.h"
#include "kext/QvpKextClient.h"
#include "kext/QvpkauthControl.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/OfflineTempPassword.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/DAUnmountSession.h"
#include "src/util/Diskutil.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"
#include "src/util/trusted_devices/DeviceSerial.h"

namespace qvp {

namespace {

constexpr char LOAD_RIGHTS_SQL[] =
    "SELECT device_type, vendor_id, product_id, serial_number, access_right, use_whitelist, file_types, ft_rule, "
    "user_sid, is_device_class, kind, policy_id FROM device_rights";
constexpr char DELETE_RIGHTS_SQL[] = "DELETE FROM device_rights";
constexpr char RIGHTS_TABLE[] = "device_rights";
// The hash of the rules, which the ping reports to the server.
constexpr char RIGHTS_HASH_OPTION[] = "hash_rights";

constexpr char RANGE_PREFIX[] = "r:";
constexpr char RANGE_SEPARATOR = '|';

// Value of `transfer.limit.action` under which blocked transfers do not decide rights.
constexpr int TRANSFER_LIMIT_ACTION_IGNORED = 3;

// Types the fixed table allows; every other type is denied.
bool isAllowedByFixedTable(DeviceType type) {
  return type == DEVICE_TYPE_BLUETOOTH || type == DEVICE_TYPE_WIFI || type == DEVICE_TYPE_USB_MODEM ||
         type == DEVICE_TYPE_BLUETOOTH_SECOND;
}

// A rule bound to a user applies only to that user.
bool appliesToUser(const RightItem& rule, const std::string& userSid) {
  return rule.getUserSid().empty() || rule.getUserSid() == userSid;
}

void appendLine(std::string& text, const std::string& line) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
}

// Gives both bounds of a range "r:low|high" (or "R:low|high") one length: low
// padded with '0', high with 'z', both lower-cased, so that byte order compares
// serials.
void normaliseRange(RightItem& rule) {
  const std::string& serial = rule.getSerialNumber();
  if (!td_utils::isSerialRange(rule.isDeviceClass(), serial.c_str(), serial.size())) return;
  const size_t separator = serial.find(RANGE_SEPARATOR);
  const std::string lower = str::asciiLowerCase(serial);
  std::string low = lower.substr(2, separator - 2);
  std::string high = lower.substr(separator + 1);
  const size_t width = std::max(low.size(), high.size());
  str::leftPadString(low, width, '0');
  str::leftPadString(high, width, 'z');
  rule.setSerialNumber(RANGE_PREFIX + low + RANGE_SEPARATOR + high);
}

// A rule with a field break has no rights line for the kernel extension; kept
// here, the daemon would decide by a rule the kernel never sees. Logged by its
// identity, never by its texts.
bool isRefused(const RightItem& rule) {
  const char* field = rule.fieldWithBreak();
  if (field == nullptr) return false;
  const bool kindBroken = DeviceString::hasFieldBreak(rule.getKind().c_str());
  QLOG_ERROR("Refusing the rights rule (%x,%x,%x) of kind %s, policy %u: its %s holds a tab or line break",
             static_cast<unsigned>(rule.getDeviceType()), rule.getVendorId(), rule.getProductId(),
             kindBroken ? "?" : (rule.isDefaultKind() ? RightItem::kPolicyKindDefault : rule.getKind().c_str()),
             rule.getPolicyId(), field);
  return true;
}

}  // namespace

bool RightsList::RightItemFilter::passes(const RightItem& rule) const {
  const std::string& kind = rule.getKind();
  if (dataTransfers) {
    return kind == RightItem::kPolicyKindDataTransfers || deviceTypes.empty() ||
           std::find(deviceTypes.begin(), deviceTypes.end(), rule.getDeviceType()) == deviceTypes.end();
  }
  if (outsideNetwork) return kind == RightItem::kPolicyKindOutsideNetwork;
  if (outsideHours) return kind == RightItem::kTimedPolicyKindPrefix;
  return rule.isDefaultKind();
}

RightsList::RightsList()
    : deployQueue_(new EventQueue<DispEvent, DispEventProcessor, DEPLOY_QUEUE_BOUND>(DispEventProcessor(this))) {}

RightsList::~RightsList() = default;

bool RightsList::initialize(DbConnection* db, QvpKextClient* kextClient, OptionsStore* options,
                            DevicesList* devices, EventsLog* eventsLog, TransferQuota* quota,
                            cf::ScannerConfig* scannerConfig) {
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    db_ = db;
    kextClient_ = kextClient;
    options_ = options;
    devices_ = devices;
    eventsLog_ = eventsLog;
    quota_ = quota;
    scannerConfig_ = scannerConfig;
  }
  const bool loaded = load();
  if (db != nullptr && db->createdAtConnect(RIGHTS_TABLE)) reportLostRights();
  if (db != nullptr && options != nullptr && devices != nullptr) {
    std::lock_guard<RecursiveMutex> guard(lock_);
    otp_.reset(new OfflineTempPassword(*db, *options, *devices));
    if (OfflineTempPassword::countOf(otp_->load().first, OfflineTempPassword::ROWS_DROPPED) != 0) otp_->save();
  }
  return loaded;
}

bool RightsList::load() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // The stored rules are read aside and put in force whole: a table that cannot
  // be read leaves the rules in force as they were, rather than none.
  if (db_ == nullptr) return false;
  DbStatement query = db_->createStatement(LOAD_RIGHTS_SQL);
  if (query.isNull()) {
    QLOG_ERROR("The stored device rights could not be read; the %zu rules in force stay", rules_.size());
    reportUnreadRights();
    return false;
  }
  RightItems loaded;
  int rows = 0;
  bool accepted = true;
  for (DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
    ++rows;
    // A device type, vendor, product or right that is no number would read as
    // 0: "any vendor", "any product", "allow". Such a table is not the one the
    // agent stored, and none of it is put in force.
    if (!(*row).isInteger(0) || !(*row).isInteger(1) || !(*row).isInteger(2) || !(*row).isInteger(4)) {
      QLOG_ERROR("Row %d of the stored device rights holds no number where its device or right is due; the %zu rules "
                 "in force stay",
                 rows, rules_.size());
      reportUnreadRights();
      return false;
    }
    const RightItem rule(*row);
    if (isRefused(rule)) {
      accepted = false;
      continue;
    }
    insertRule(loaded, rule);
  }
  // A read that failed part way gave fewer rules than are stored: putting them
  // in force could let through what a rule past the failure denies.
  if (query.stepFailed()) {
    QLOG_ERROR("The stored device rights could not be read whole (the read failed after %d rows); the %zu rules in "
               "force stay",
               rows, rules_.size());
    reportUnreadRights();
    return false;
  }
  installRules(std::move(loaded));
  QLOG_DEBUG("Loaded %zu of %d rights", rules_.size(), rows);
  return accepted;
}

void RightsList::reportUnreadRights() {
  if (rulesInForce_) {
    // The rules in force match the hash the server knows: it stays.
    if (eventsLog_ != nullptr) {
      eventsLog_->addIntegrityFailure("Device rights|The stored rules cannot be read: the " +
                                      std::to_string(rules_.size()) + " rules in force stay");
    }
    return;
  }
  // No rules are in force, so every device is let through: the server is asked
  // for the rules again (it sends them when the hash the ping reports differs),
  // and the administrator is told once, however often the read fails again.
  if (options_ != nullptr && options_->removeOption(RIGHTS_HASH_OPTION, false)) {
    QLOG_WARN("The device rights hash is forgotten, so that the server sends the rules again");
  }
  if (unreadReported_ || eventsLog_ == nullptr) return;
  // An event that could not be stored (the database is locked) is tried again at the next failed read.
  unreadReported_ = eventsLog_->addIntegrityFailure(
                        "Device rights|The stored rules cannot be read: no rules are in force until they are read "
                        "or the server sends them again") >= 0;
}

void RightsList::reportLostRights() {
  // A hash with no table to hold its rules: they were stored and are gone (a
  // new database, or a table made anew). Without a hash nothing was stored.
  if (options_ == nullptr || !options_->removeOption(RIGHTS_HASH_OPTION, false)) return;
  QLOG_ERROR("The stored device rights are gone; the hash is forgotten, so that the server sends the rules again");
  if (eventsLog_ != nullptr) {
    eventsLog_->addIntegrityFailure(
        "Device rights|The stored rules are gone: no rules are in force until the server sends them again");
  }
}

bool RightsList::readUnreadRulesAgain() {
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    if (rulesInForce_ || db_ == nullptr) return false;
    const bool told = unreadReported_;
    // A row refused on the way still leaves the others in force.
    load();
    if (!rulesInForce_) return false;
    QLOG_INFO("The stored device rights were read on a later try: %zu rules in force", rules_.size());
    // The failure could not be told while the database was locked: the gap is told now.
    if (!told && eventsLog_ != nullptr) {
      eventsLog_->addIntegrityFailure("Device rights|The stored rules could not be read at the start: no rules were "
                                      "in force until they were read on a later try");
    }
  }
  deployRights(DEPLOY_STARTUP);
  return true;
}

bool RightsList::setRights(std::vector<RightItem>& rules, bool saveRules) {
  // Built aside, then put in force whole: decisions meanwhile use the rules
  // before, and never wait for the build.
  RightItems received;
  for (RightItem& rule : rules) {
    // Without the refused rule the list would allow what it denies: the rules
    // before stay in force.
    if (isRefused(rule)) return false;
    if (rule.isDeviceClass()) normaliseRange(rule);
    insertRule(received, rule);
  }
  std::lock_guard<RecursiveMutex> guard(lock_);
  installRules(std::move(received));
  return !saveRules || save(rules_);
}

bool RightsList::save(const RightItems& rules) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (db_ == nullptr) return false;
  // Stored whole or not at all: a table that lost a rule would be read as whole
  // at the next start, letting through what that rule denies. Every rule is
  // tried, so that each failure is logged.
  return db_->runAllOrNothing([this, &rules] {
    size_t failures = db_->executeUpdate(DELETE_RIGHTS_SQL) ? 0 : 1;
    for (const RightItem& rule : rules) {
      if (!rule.save(*db_)) ++failures;
    }
    return failures == 0;
  });
}

bool RightsList::toStringForKext(std::string& out, ClientBlockMode mode) const {
  out.clear();
  bool complete = true;
  if (mode == CLIENT_BLOCK_STORAGE) {
    out = getHomogenousRigthsListForStorageDevices(DEVICE_RIGHT_DENY);
  } else if (mode == CLIENT_ALLOW_ALL) {
    out = getHomogenousRigthsListForStorageDevices(DEVICE_RIGHT_ALLOW);
  } else {
    const RightItemFilter filter = currentFilter();
    const std::string userSid = consoleUserSid();
    std::lock_guard<RecursiveMutex> guard(lock_);
    std::string line;
    for (const RightItem& rule : rules_) {
      if (!filter.passes(rule) || !appliesToUser(rule, userSid)) continue;
      if (rule.toStringForKext(line)) {
        appendLine(out, line);
      } else {
        complete = false;
      }
    }
    for (const RightItem& rule : userSetRules_) {
      if (!appliesToUser(rule, userSid)) continue;
      if (rule.toStringForKext(line)) {
        appendLine(out, line);
      } else {
        complete = false;
      }
    }
  }

  std::lock_guard<RecursiveMutex> guard(lock_);
  if (otp_ == nullptr) return complete;
  std::string passwordLines;
  bool hasGlobal = false;
  otp_->getAssociatedRightItems(passwordLines, hasGlobal, '\n');
  if (hasGlobal) {
    QLOG_DEBUG("Global device OTP in action, sending an allow all kext rights list.");
    out = getHomogenousRigthsListForStorageDevices(DEVICE_RIGHT_ALLOW);
  } else if (!passwordLines.empty()) {
    QLOG_DEBUG("Appending rights associated to off-line passwords: %s", passwordLines.c_str());
    appendLine(out, passwordLines);
  }
  return complete;
}

RightsList::ClientBlockMode RightsList::getClientBlockMode() const {
  const int special = optionInt("mode.special", 0);
  if (special == 1) return CLIENT_ALLOW_ALL;
  if (special == 2) return CLIENT_BLOCK_STORAGE;
  const int functionality = optionInt("mode.functionality", 2);
  if (functionality == 1) return CLIENT_ALLOW_ALL;
  if (functionality == 0) return CLIENT_BLOCK_STORAGE;
  return CLIENT_BY_RULES;
}

DeviceRight RightsList::rightForDevice(DeviceType type, unsigned vendorId, unsigned productId,
                                       const char* serial) const {
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    if (otp_ != nullptr && otp_->matchDevice(type, vendorId, productId, serial)) {
      QLOG_DEBUG("Device: (%d,%x,%x,%s) matches an off-line temporary password.", static_cast<int>(type), vendorId,
                 productId, serial != nullptr ? serial : "");
      return DEVICE_RIGHT_ALLOW;
    }
  }

  const ClientBlockMode mode = getClientBlockMode();
  if (mode == CLIENT_ALLOW_ALL) return DEVICE_RIGHT_ALLOW;
  if (mode == CLIENT_BLOCK_STORAGE) return isAllowedByFixedTable(type) ? DEVICE_RIGHT_ALLOW : DEVICE_RIGHT_DENY;

  if (optionInt("transfer.limit.action", 0) != TRANSFER_LIMIT_ACTION_IGNORED &&
      isVolatileOptionSet("is_block_transfers")) {
    if (type == DEVICE_TYPE_USB_STORAGE &&
        (optionInt("usb.file.transfers", 0) == 1 || optionInt("usb.data.transfers", 0) == 1)) {
      return DEVICE_RIGHT_DENY;
    }
    if (type == DEVICE_TYPE_NETWORK_SHARE &&
        (optionInt("ns.file.transfers", 0) == 1 || optionInt("ns.data.transfers", 0) == 1)) {
      return DEVICE_RIGHT_DENY;
    }
  }

  const RightItemFilter filter = currentFilter();
  const std::string userSid = consoleUserSid();
  // The device's serial is put in the compared form once, not once per rule.
  const td_utils::ComparableSerial comparable = td_utils::comparableSerial(serial);
  std::lock_guard<RecursiveMutex> guard(lock_);
  DeviceRight answer = DEVICE_RIGHT_ALLOW;
  int bestScore = 0;
  for (const RightItem& rule : rules_) {
    if (!filter.passes(rule) || !appliesToUser(rule, userSid)) continue;
    const int score = rule.matchDevice(type, vendorId, productId, comparable, userSid.c_str());
    if (score > bestScore) {
      bestScore = score;
      answer = rule.getRight();
    }
  }
  return answer;
}

unsigned RightsList::policyIdForDevice(DeviceType type, unsigned vendorId, unsigned productId,
                                       const char* serial) const {
  const std::string serialText = serial != nullptr ? serial : "";
  const std::string userSid = consoleUserSid();
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (const RightItem& rule : rules_) {
    if (rule.getDeviceType() != type || rule.getVendorId() != vendorId || rule.getProductId() != productId ||
        rule.getSerialNumber() != serialText || !appliesToUser(rule, userSid)) {
      continue;
    }
    QLOG_DEBUG("PolicyId for device with serialNo %s is %d", serialText.c_str(), static_cast<int>(rule.getPolicyId()));
    return rule.getPolicyId();
  }
  return 0;
}

int RightsList::outsideNetworkRuleCount() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return outsideNetworkRules_;
}

int RightsList::timedRuleCount() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return timedRules_;
}

int RightsList::dataTransferRuleCount() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return dataTransferRules_;
}

RightsList::RightItemFilter RightsList::currentFilter() const {
  int outsideNetworkRules;
  int timedRules;
  int dataTransferRules;
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    outsideNetworkRules = outsideNetworkRules_;
    timedRules = timedRules_;
    dataTransferRules = dataTransferRules_;
  }
  RightItemFilter filter;
  filter.outsideNetwork = outsideNetworkRules > 0 && isVolatileOptionSet("is_outside_network");
  filter.outsideHours = timedRules > 0 && isVolatileOptionSet("is_outside_hours");
  filter.dataTransfers = dataTransferRules > 0 && isVolatileOptionSet("is_block_transfers");
  if (filter.dataTransfers && optionInt("transfer.limit.action", 0) != TRANSFER_LIMIT_ACTION_IGNORED) {
    if (optionInt("usb.file.transfers", 0) != 0 || optionInt("usb.data.transfers", 0) != 0) {
      filter.deviceTypes.push_back(DEVICE_TYPE_USB_STORAGE);
    }
    if (optionInt("ns.file.transfers", 0) != 0 || optionInt("ns.data.transfers", 0) != 0) {
      filter.deviceTypes.push_back(DEVICE_TYPE_NETWORK_SHARE);
    }
  }
  return filter;
}

std::string RightsList::consoleUserSid() const {
  return options_ != nullptr ? InstanceIds::cachedConsoleUserSid(*options_) : std::string();
}

int RightsList::optionInt(const char* key, int defaultValue) const {
  return options_ != nullptr ? options_->getOptionInt(key, defaultValue) : defaultValue;
}

bool RightsList::isVolatileOptionSet(const char* key) const {
  std::string value;
  return options_ != nullptr && options_->getVolatileOption(key, value, "") && value == "1";
}

// A later rule replaces an equal one already held.
void RightsList::insertRule(RightItems& rules, const RightItem& rule) {
  rules.erase(rule);
  rules.insert(rule);
}

void RightsList::installRules(RightItems rules) {
  rules_.swap(rules);
  recountKinds();
  rulesInForce_ = true;
  unreadReported_ = false;
}

void RightsList::recountKinds() {
  outsideNetworkRules_ = 0;
  timedRules_ = 0;
  dataTransferRules_ = 0;
  for (const RightItem& rule : rules_) {
    if (rule.getKind() == RightItem::kPolicyKindOutsideNetwork) ++outsideNetworkRules_;
    if (rule.getKind() == RightItem::kTimedPolicyKindPrefix) ++timedRules_;
    if (rule.getKind() == RightItem::kPolicyKindDataTransfers) ++dataTransferRules_;
  }
}

std::string getHomogenousRigthsListForStorageDevices(DeviceRight right) {
  std::string text;
  std::string line;
  for (DeviceType type : KEXT_HANDLED_DEVICE_TYPES) {
    RightItem(type, 0, 0, "", right, false, "", false, "", 0).toStringForKext(line);
    appendLine(text, line);
  }
  return text;
}

}  // namespace qvp

namespace qvp {

namespace {

constexpr int UNMOUNT_ATTEMPTS = 3;
constexpr double UNMOUNT_WAIT_SECONDS = 20;
constexpr std::chrono::seconds UNMOUNT_RETRY_PAUSE(2);

bool sendsKauthFlags(RightsList::RightsDeployReason reason) {
  switch (reason) {
    case RightsList::DEPLOY_STARTUP:
    case RightsList::DEPLOY_NEW_RIGHTS:
    case RightsList::DEPLOY_OFFLINE_PASSWORD_ADDED:
    case RightsList::DEPLOY_OFFLINE_PASSWORD_EXPIRED:
    case RightsList::DEPLOY_OUTSIDE_NETWORK_CHANGED:
    case RightsList::DEPLOY_OUTSIDE_HOURS_CHANGED:
    case RightsList::DEPLOY_NEW_CONTENT_POLICIES:
      return true;
    default:
      return false;
  }
}

// Volumes of the encrypted-USB application's own partition stay unmounted.
bool isApplicationVolume(const std::string& name) {
  const std::string suffix = "s" + std::to_string(static_cast<int>(DEVICE_RIGHT_USER_SET));
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A USB optical drive whose disc path is known follows its new right at once.
void controlOpticalDrive(const QvpDevice& record, DeviceRight right) {
  const char* drivePath = record.getDRDevicePath();
  if (record.getDeviceType() != DEVICE_TYPE_USB_STORAGE || drivePath == nullptr) return;
  if (!dr::controlDRDevice(drivePath, dr::operationForRight(right))) return;
  QLOG_DEBUG("Set optical disk unit right: %d, device %x,%x '%s' '%s' '%s'", static_cast<int>(right),
             record.getVendorId(), record.getProductId(), record.getSerialNumber().c_str(),
             record.getVendorName().c_str(), record.getProductName().c_str());
}

}  // namespace

std::vector<QvpDevice*> RightsList::preDeployRights() const {
  std::vector<QvpDevice*> changed;
  if (devices_ == nullptr) return changed;
  std::lock_guard<RecursiveMutex> registryGuard(devices_->getLock());
  for (auto it = devices_->begin(); it != devices_->end(); ++it) {
    QvpDevice* record = *it;
    QLOG_DEBUG("device: %s,%s connected: %d", QvpDevice::getDeviceTypeName(record->getDeviceType()),
               record->getSerialNumber().c_str(), record->getConnected() ? 1 : 0);
    const DeviceRight right = rightForDevice(record->getDeviceType(), record->getVendorId(), record->getProductId(),
                                             record->getSerialNumber().c_str());
    if (!record->getConnected()) {
      record->setAccessRight(right);
      continue;
    }
    if (record->getAccessRight() == right) continue;
    QLOG_DEBUG("Device right has changed: %d -> %d", static_cast<int>(record->getAccessRight()),
               static_cast<int>(right));
    record->setAccessRight(right);
    controlOpticalDrive(*record, right);
    if (eventsLog_ != nullptr) {
      eventsLog_->addEvent(
          Event(right == DEVICE_RIGHT_ALLOW ? EVENT_DEVICE_ENABLED : EVENT_DEVICE_DISABLED, record, nullptr));
    }
    changed.push_back(record);
  }
  return changed;
}

void RightsList::deployRights(RightsDeployReason reason) {
  const std::vector<QvpDevice*> changed = preDeployRights();
  DispEvent job;
  toStringForKext(job.rightsText, getClientBlockMode());
  job.pushRights = true;

  if (reason != DEPLOY_UNUSED_11 && reason != DEPLOY_NEW_CONTENT_POLICIES && devices_ != nullptr) {
    std::vector<QvpDevice*> paired;
    devices_->refreshBsdNames(&paired);
    std::lock_guard<RecursiveMutex> registryGuard(devices_->getLock());
    for (QvpDevice* record : paired) {
      DeviceRight right = rightForDevice(record->getDeviceType(), record->getVendorId(), record->getProductId(),
                                         record->getSerialNumber().c_str());
      if (DevicesList::shouldTrustDevice(right, *record)) {
        const RightItem trusted(record->getDeviceType(), record->getVendorId(), record->getProductId(),
                                record->getSerialNumber().c_str(),
                                right == DEVICE_RIGHT_TRUSTED_302 ? DEVICE_RIGHT_READ_ONLY : DEVICE_RIGHT_ALLOW,
                                false, "", false, "", 0);
        std::string line;
        if (trusted.toStringForKext(line)) appendLine(job.rightsText, line);
      } else if (right == DEVICE_RIGHT_TRUSTED_201 || right == DEVICE_RIGHT_TRUSTED_401) {
        right = DEVICE_RIGHT_DENY;
      }
      const bool reevaluate =
          reason == DEPLOY_STARTUP || std::find(changed.begin(), changed.end(), record) != changed.end();
      const bool unmount = reevaluate ? right == DEVICE_RIGHT_DENY || right == DEVICE_RIGHT_READ_ONLY ||
                                            right == DEVICE_RIGHT_TRUSTED_302
                                      : right == DEVICE_RIGHT_DENY;
      if (unmount) job.bsdNames.insert(job.bsdNames.end(), record->getBsdNames().begin(), record->getBsdNames().end());
    }
  }

  if (sendsKauthFlags(reason)) {
    const uint32_t flags = kauthFlags();
    controlQvpkauth(QVPKAUTH_SET_FLAGS, &flags, sizeof(flags));
  }
  queueDeployJob(job);
}

uint32_t RightsList::kauthFlags() const {
  const auto classRight = [this](DeviceType type) { return rightForDevice(type, 0, 0, ""); };
  uint32_t flags = 0;
  if (classRight(DEVICE_TYPE_IPHONE) == DEVICE_RIGHT_PHONE_FLAG) flags |= 1;
  if (classRight(DEVICE_TYPE_WEBCAM) == DEVICE_RIGHT_DENY) flags |= 2;
  if (classRight(DEVICE_TYPE_NETWORK_SHARE) != DEVICE_RIGHT_ALLOW) flags |= 4;
  if (optionInt("printScreenMonitoring", 0) == 1) flags |= 8;
  return flags;
}

RightItem RightsList::userSetRuleFor(const QvpDevice& device, DeviceRight right) const {
  return RightItem(device.getDeviceType(), device.getVendorId(), device.getProductId(),
                   device.getSerialNumber().c_str(), right, false, "", false, "", 0);
}

void RightsList::ensureTovmiraRun(const QvpDevice* device) {
  if (device == nullptr) return;
  DispEvent job;
  job.device = device;
  bool userSet = false;
  {
    std::unique_lock<RecursiveMutex> registryGuard;
    if (devices_ != nullptr) registryGuard = std::unique_lock<RecursiveMutex>(devices_->getLock());
    if (device->getAccessRight() == DEVICE_RIGHT_USER_SET) {
      std::lock_guard<RecursiveMutex> guard(lock_);
      userSetRules_.insert(userSetRuleFor(*device, DEVICE_RIGHT_TRUSTED_102));
      userSet = true;
    }
  }
  if (userSet) toStringForKext(job.rightsText, getClientBlockMode());
  queueDeployJob(job);
}

void RightsList::queueDeployJob(const DispEvent& job) {
  if (!deployQueue_) {
    QLOG_WARN("The rights deploy queue is stopped, the job is dropped");
    return;
  }
  deployQueue_->addEvent(job);
}

void RightsList::stopDeployQueue() { deployQueue_.reset(); }

void RightsList::removeUserSetRights(const QvpDevice* device) {
  if (device == nullptr) return;
  std::lock_guard<RecursiveMutex> guard(lock_);
  userSetRules_.erase(userSetRuleFor(*device, DEVICE_RIGHT_TRUSTED_102));
}

size_t RightsList::userSetRuleCount() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return userSetRules_.size();
}

bool RightsList::addOfflineTempPassword(const std::string& password, const std::string& justification,
                                        const char* deviceCode) {
  OfflineTempPassword::Result added;
  {
    // The store walks the registered devices: the registry's lock comes first.
    std::unique_lock<RecursiveMutex> registryGuard;
    if (devices_ != nullptr) registryGuard = std::unique_lock<RecursiveMutex>(devices_->getLock());
    std::lock_guard<RecursiveMutex> guard(lock_);
    if (!otp_) return false;
    added = otp_->addPassword(password.c_str(), deviceCode != nullptr ? deviceCode : "");
  }
  const unsigned deviceControl = OfflineTempPassword::countOf(added.first, OfflineTempPassword::DEVICE_CONTROL_ADDED);
  const unsigned contentProtection =
      OfflineTempPassword::countOf(added.first, OfflineTempPassword::CONTENT_PROTECTION_ADDED);
  const unsigned notYetActive = OfflineTempPassword::countOf(added.first, OfflineTempPassword::NOT_YET_ACTIVE_ADDED);
  const bool transferLimit = (added.second & OfflineTempPassword::TRANSFER_LIMIT_CODE) != 0;

  if (contentProtection > 0 && scannerConfig_ != nullptr) scannerConfig_->setActivePwdForCAP(true);
  if (deviceControl > 0) deployRights(DEPLOY_OFFLINE_PASSWORD_ADDED);
  if (transferLimit) {
    QLOG_DEBUG("Transfer limit pwd, counters should be cleared");
    if (quota_ != nullptr) quota_->clearTransferredData(true);
    deployRights(DEPLOY_TRANSFER_LIMITS);
    if (scannerConfig_ != nullptr) scannerConfig_->reload();
  }
  if (!transferLimit && deviceControl + contentProtection + notYetActive == 0) return false;

  if (eventsLog_ != nullptr) {
    EventParameters parameters;
    // The event goes to the server that issued the code, so it carries the code
    // as typed; the log never does.
    parameters.set("otp", password);
    parameters.set("justification", justification);
    std::unique_lock<RecursiveMutex> registryGuard;
    const QvpDevice* device = nullptr;
    if (devices_ != nullptr && deviceCode != nullptr && deviceCode[0] != '\0' &&
        (added.second & OfflineTempPassword::ONE_DEVICE_CODE) != 0) {
      registryGuard = std::unique_lock<RecursiveMutex>(devices_->getLock());
      device = devices_->getDeviceForOtpCode(deviceCode);
    }
    eventsLog_->addEvent(Event(EVENT_OFFLINE_PASSWORD_USED, device, &parameters));
  }
  return true;
}

void RightsList::callPeriodicProcForOTP() {
  QLOG_DEBUG("Calling periodic procedure for expired OTP bookkeeping");
  OfflineTempPassword::Result counts;
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    if (!otp_) return;
    counts = otp_->callPeriodicProcForOTP();
  }
  const int activeDeviceControl =
      static_cast<int>(OfflineTempPassword::countOf(counts.first, OfflineTempPassword::DEVICE_CONTROL_ADDED));
  const int activeContentProtection =
      static_cast<int>(OfflineTempPassword::countOf(counts.first, OfflineTempPassword::CONTENT_PROTECTION_ADDED));
  const int expiredDeviceControl =
      static_cast<int>(OfflineTempPassword::countOf(counts.first, OfflineTempPassword::EXPIRED_DEVICE_CODE));
  const int expiredContentProtection = static_cast<int>(OfflineTempPassword::countOf(counts.second, 1));
  if (activeDeviceControl + activeContentProtection != 0) {
    QLOG_INFO("OTP status: Active CAP: %d, Expired CAP: %d, Active DC: %d, Expired DC: %d", activeContentProtection,
              expiredContentProtection, activeDeviceControl, expiredDeviceControl);
  }
  if (expiredContentProtection != 0 && activeContentProtection == 0) {
    QLOG_DEBUG("All active CAP passwords have expired!");
    if (scannerConfig_ != nullptr) scannerConfig_->setActivePwdForCAP(false);
  } else if (activeContentProtection != 0 && scannerConfig_ != nullptr) {
    scannerConfig_->setActivePwdForCAP(true);
  }
  if (expiredDeviceControl != 0) {
    QLOG_DEBUG("Found expired Device password");
    deployRights(DEPLOY_OFFLINE_PASSWORD_EXPIRED);
  }
}

void RightsList::setOfflinePasswordClock(const std::function<time_t()>& clock) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (otp_) otp_->setClock(clock);
}

bool RightsList::hasOfflinePasswords() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return otp_ && otp_->activePasswordCount() != 0;
}

bool RightsList::loadOfflineTempPwds() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (!otp_ || otp_->activePasswordCount() == 0) return false;
  otp_->load();
  return true;
}

void RightsList::DispEventProcessor::operator()(const DispEvent& job) const {
  QLOG_DEBUG("Dequeued disk unmount/eject job with %u disks, right list has: %u bytes",
             static_cast<unsigned>(job.bsdNames.size()), static_cast<unsigned>(job.rightsText.size()));
  if (rightsList_ == nullptr) return;
  RightsList& rights = *rightsList_;

  if (!job.bsdNames.empty()) {
    int lastErrors = 0;
    for (int attempt = 1; attempt <= UNMOUNT_ATTEMPTS; ++attempt) {
      DAUnmountSession session;
      for (const BsdName& name : job.bsdNames) tryUnmountDevice(name, session);
      QLOG_DEBUG("%u unmount requests queued, waiting at most 20 seconds for them",
                 static_cast<unsigned>(job.bsdNames.size()));
      session.runLoop(UNMOUNT_WAIT_SECONDS);
      lastErrors = session.getUnmountErrors();
      if (session.getUnmountsInProgress() == 0) {
        QLOG_DEBUG("disk arbitration unmount run loop exited");
        break;
      }
      if (attempt < UNMOUNT_ATTEMPTS) {
        QLOG_DEBUG("unmount run loop exited, but unmounts are still in progress, retrying after 2 seconds");
        std::this_thread::sleep_for(UNMOUNT_RETRY_PAUSE);
      }
    }
    if (lastErrors > 0) {
      for (const BsdName& name : job.bsdNames) unmountForcedAsync(name.name);
    }
  }

  if (job.pushRights || !job.rightsText.empty()) {
    QLOG_DEBUG("sending rights list to the kernel extension...");
    if (rights.kextClient_ != nullptr) rights.kextClient_->sendRightsList(job.rightsText.c_str());
  }

  if (job.device != nullptr) {
    // A copy taken under the registry's lock: pairing may replace the names meanwhile.
    std::vector<BsdName> names;
    DeviceString line;
    {
      std::unique_lock<RecursiveMutex> registryGuard;
      if (rights.devices_ != nullptr) registryGuard = std::unique_lock<RecursiveMutex>(rights.devices_->getLock());
      const QvpDevice& device = *job.device;
      names = device.getBsdNames();
      line = DeviceString(device.getDeviceType(), device.getVendorId(), device.getProductId(),
                          device.getSerialNumber().c_str(), device.getVendorName().c_str(),
                          device.getProductName().c_str(), device.getAccessRight(), "");
    }
    for (const BsdName& name : names) {
      if (name.isWhole || isApplicationVolume(name.name)) continue;
      QLOG_INFO("About to mount BSD name: '%s'", name.name.c_str());
      mountVolumeByRunningDiskutil(name.name);
    }
    std::this_thread::sleep_for(rights.applicationStartDelay_);
    if (rights.eventsLog_ != nullptr && !rights.eventsLog_->tovmiraManualStart(job.device)) {
      QLOG_WARN("Tovmira was not started!");
    }
    if (rights.devices_ != nullptr && rights.eventsLog_ != nullptr && !line.empty()) {
      DeviceEventData data(*rights.devices_, *rights.eventsLog_);
      data.setData(&line, true, false, true, false);
      DevicesList::connectedDevicesEventHandler(&data);
    }
  }

  if (rights.devices_ != nullptr) rights.devices_->invalidateFsMonDevFilter();
}

}  // namespace qvp
