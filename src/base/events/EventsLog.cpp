#include "src/base/events/EventsLog.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/EventParameters.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/ShadowUploader.h"
#include "src/base/server/StateMachine.h"
#include "src/base/VendorSignatures.h"
#include "src/db/DbConnection.h"
#include "src/db/DbSchema.h"
#include "src/db/DbStatement.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/ConsoleUser.h"
#include "src/util/FileHash.h"
#include "src/util/FileUtil.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/OtpUtils.h"
#include "src/util/PlatformRoot.h"
#include "src/util/Process.h"
#include "src/util/ProgramLocation.h"
#include "src/util/StringExplode.h"

namespace qvp {

namespace {

// Every row counts this many bytes for size pruning, so the log size is one SUM
// query instead of a measurement.
const long long ROW_SIZE_ESTIMATE = 190;
const long long MEGABYTE = 1LL << 20;
const int DEFAULT_LOG_SIZE_MEGABYTES = 1;
const std::chrono::milliseconds HASH_JOB_WAIT(200);
// The most of a file a user named that an event hashes, on the thread that
// stores it (the IPC server's, for the encrypted-USB application's reports).
const uint64_t EVENT_HASH_LIMIT = uint64_t{40} << 20;
// Archive members and document metadata: "container*[member]".
const char MEMBER_MARK[] = "*[";

const char RESET_UNSENT_SQL[] = "update events_log set event_state=? where event_state in (?,?)";
const char INSERT_EVENT_SQL[] =
    "INSERT OR REPLACE INTO events_log (event_type, event_time, event_state, device_type, vendor_id, product_id, "
    "serial_number, device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, "
    "file_type, device_size, event_data, field_size, hide_notif, file_hash) "
    "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char LOG_SIZE_SQL[] = "select sum(field_size) from events_log;";

// Parameter positions of INSERT_EVENT_SQL.
enum Column {
  COL_EVENT_TYPE = 1,
  COL_EVENT_TIME,
  COL_EVENT_STATE,
  COL_DEVICE_TYPE,
  COL_VENDOR_ID,
  COL_PRODUCT_ID,
  COL_SERIAL_NUMBER,
  COL_DEVICE_RIGHT,
  COL_VENDOR_NAME,
  COL_PRODUCT_NAME,
  COL_COMPUTER_NAME,
  COL_USER_NAME,
  COL_FILE_NAME,
  COL_FILE_SIZE,
  COL_FILE_TYPE,
  COL_DEVICE_SIZE,
  COL_EVENT_DATA,
  COL_FIELD_SIZE,
  COL_HIDE_NOTIF,
  COL_FILE_HASH,
};

const char NOTIFIER_IN_BUNDLE[] =
    "/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents/Applications/QvpNotifier.app";
const char NOTIFIER_STANDALONE[] = "/Library/Varnholt/Drelvane/QvpNotifier.app";

bool setString(DbStatement& statement, int column, const std::string& text) {
  return statement.setText(column, text.c_str(), static_cast<int>(text.size()));
}

// Binds the parameter `key` when it holds a text.
void setParameter(DbStatement& statement, int column, const EventParameters& parameters, const char* key) {
  std::string value;
  if (parameters.getString(key, value)) setString(statement, column, value);
}

void bindDevice(DbStatement& statement, const Event& event, const DevicesList& devices) {
  const QvpDevice* device = event.getDevice();
  if (device == nullptr) {
    for (int column : {COL_DEVICE_TYPE, COL_VENDOR_ID, COL_PRODUCT_ID, COL_DEVICE_RIGHT}) statement.setInt(column, 0);
    for (int column : {COL_SERIAL_NUMBER, COL_VENDOR_NAME, COL_PRODUCT_NAME, COL_EVENT_DATA}) {
      statement.setText(column, "");
    }
    statement.setInt64(COL_DEVICE_SIZE, 0);
    return;
  }
  statement.setInt(COL_DEVICE_TYPE, device->getDeviceType());
  statement.setInt64(COL_VENDOR_ID, device->getVendorId());
  statement.setInt64(COL_PRODUCT_ID, device->getProductId());
  setString(statement, COL_SERIAL_NUMBER, device->getSerialNumber());
  statement.setInt(COL_DEVICE_RIGHT, device->getAccessRight());
  setString(statement, COL_VENDOR_NAME, device->getVendorName());
  setString(statement, COL_PRODUCT_NAME, device->getProductName());
  statement.setInt64(COL_DEVICE_SIZE, device->getKnownDeviceSize());

  // Every share stands as one record without a name: the file tells which share.
  std::string share;
  if (device->getDeviceType() == DEVICE_TYPE_NETWORK_SHARE && device->getProductName().empty() &&
      event.getFsEvent() != nullptr && devices.getNetworkShareForFile(event.getFsEvent()->path, share)) {
    setString(statement, COL_PRODUCT_NAME, share);
    if (device->getSerialNumber().empty()) setString(statement, COL_SERIAL_NUMBER, share);
  }
}

void bindFile(DbStatement& statement, const Event& event, const std::string& hash) {
  const EventParameters* parameters = event.getEventParameters();
  const FsEvent* fsEvent = event.getFsEvent();
  std::string otp;
  if (parameters != nullptr && parameters->getString("otp", otp)) {
    std::string justification;
    parameters->getString("justification", justification);
    setString(statement, COL_FILE_NAME, otp);
    setString(statement, COL_FILE_TYPE, justification);
    return;
  }
  if (fsEvent == nullptr) {
    statement.setText(COL_FILE_NAME, "");
    statement.setText(COL_FILE_TYPE, "");
    statement.setText(COL_FILE_HASH, "");
    statement.setInt64(COL_FILE_SIZE, 0);
    return;
  }
  if (fsEvent->eventType != EVENT_INTEGRITY_FAILURE) {
    std::string type;
    fsEvent->getFileType(type);
    setString(statement, COL_FILE_NAME, fsEvent->path);
    statement.setInt64(COL_FILE_SIZE, fsEvent->getFileSize());
    setString(statement, COL_FILE_TYPE, type);
    setString(statement, COL_FILE_HASH, hash);
    return;
  }
  // An integrity failure names the missing item and the reason: "item|detail".
  std::string item;
  std::string detail;
  const size_t bar = fsEvent->path.find('|');
  if (bar != std::string::npos) {
    item = fsEvent->path.substr(0, bar);
    detail = fsEvent->path.substr(bar + 1);
  }
  QLOG_DEBUG("Integrity check failure: %s info: %s", item.c_str(), detail.c_str());
  setString(statement, COL_FILE_NAME, item);
  setString(statement, COL_FILE_TYPE, detail);
  statement.setInt64(COL_FILE_SIZE, 0);
  statement.setText(COL_FILE_HASH, "");
}

void bindContentFinding(DbStatement& statement, const Event& event) {
  const CfEventProxy* finding = event.getCfEventProxy();
  if (finding == nullptr) return;
  const EventType type = event.getEventType();
  std::string rule = finding->ruleName;
  if (type == EVENT_DATA_AT_REST_FINDING) {
    // "rule|scan id": the scan id travels in its own column.
    const size_t bar = rule.find('|');
    if (bar != std::string::npos) {
      setString(statement, COL_EVENT_DATA, rule.substr(bar + 1));
      rule.erase(bar);
    }
  }
  const std::string details = std::string(finding->threatName) + "|" + finding->matchedText + "|" +
                              finding->processName + "|" + finding->policyName + "|" + rule;
  setString(statement, COL_FILE_TYPE, details);
  statement.setInt(COL_HIDE_NOTIF, finding->hideNotifications ? 1 : 0);
  // A block that could not be carried out says so, with its errno.
  const EventParameters* parameters = event.getEventParameters();
  std::string blockFailed;
  if (type == EVENT_CONTENT_THREAT_REPORTED && parameters != nullptr && parameters->isObject() &&
      parameters->getString("block_failed", blockFailed)) {
    setString(statement, COL_EVENT_DATA, "block failed: " + blockFailed);
  }
  if (type == EVENT_DATA_AT_REST_FINDING || type == EVENT_DATA_AT_REST_ACTION) {
    setString(statement, COL_SERIAL_NUMBER, std::to_string(finding->objectId));
  }
  if (type == EVENT_DATA_AT_REST_ACTION) {
    statement.setText(COL_VENDOR_NAME, finding->threatName);
    statement.setText(COL_PRODUCT_NAME, finding->matchedText);
    statement.setText(COL_EVENT_DATA, finding->ruleName);
  }
}

// A login asks the server thread for a full re-provisioning besides the upload.
StateMachine::WakeReason wakeReasonFor(EventType type) {
  return type == EVENT_USER_LOGGED_IN ? StateMachine::WAKE_FULL_REPROVISIONING : 0;
}

void bindTypeParameters(DbStatement& statement, const Event& event) {
  const EventParameters* parameters = event.getEventParameters();
  if (parameters == nullptr || !parameters->isObject()) return;
  const EventType type = event.getEventType();
  if (type == EVENT_USER_INFORMATION) {
    std::string team;
    parameters->getString("user.team", team);
    setString(statement, COL_EVENT_DATA, team);
    setParameter(statement, COL_SERIAL_NUMBER, *parameters, "user.employeeId");
    setParameter(statement, COL_VENDOR_NAME, *parameters, "user.phone");
    setParameter(statement, COL_PRODUCT_NAME, *parameters, "user.email");
  } else if (type == EVENT_SHADOW_COPY_STORED || type == EVENT_SHADOW_COPY_NOT_STORED) {
    setParameter(statement, COL_FILE_NAME, *parameters, "fileName");
    setParameter(statement, COL_EVENT_DATA, *parameters, "result");
    setParameter(statement, COL_FILE_HASH, *parameters, "originalLogId");
    setParameter(statement, COL_FILE_TYPE, *parameters, "originalEventType");
  }
}

}  // namespace

EventsLog::EventsLog(OptionsStore& options, DbConnection& database, DevicesList& devices, StateMachine& stateMachine,
                     RightsList& rights, cf::DlpAppServicesInterface& appServices)
    : options_(options),
      database_(database),
      devices_(devices),
      stateMachine_(stateMachine),
      rights_(rights),
      appServices_(appServices) {
  (void)rights_;
  (void)appServices_;
  DbSchema::assureInstallInstanceId(database_, instanceId_);

  // Rows the previous run left new or notified were never confirmed as sent.
  DbStatement reset = database_.createStatement(RESET_UNSENT_SQL);
  if (reset.setInt(1, EVENT_STATE_FAILED) && reset.setInt(2, EVENT_STATE_NEW) &&
      reset.setInt(3, EVENT_STATE_NOTIFIED)) {
    reset.execute();
  }
  reset.close();
  // Before any row is stored: a copy made for a row that a crash took along
  // would otherwise be sent as the file of the next row given its id.
  ShadowUploader::removeCopiesWithoutRow(database_);

  std::string filter;
  options_.getOptionString("filter_ql", filter, "");
  setEventLogFilters(filter);
}

EventsLog::~EventsLog() { destroyShadowUploader(); }

void EventsLog::createShadowUploader(QvpServerClient* client) {
  // The old uploader is stopped first: two would send the same copies.
  destroyShadowUploader();
  if (client == nullptr) return;
  std::unique_ptr<ShadowUploader> uploader(
      new ShadowUploader(database_, new QvpServerClient(*client), options_, *this));
  std::lock_guard<std::mutex> lock(shadowUploaderLock_);
  shadowUploader_ = std::move(uploader);
}

void EventsLog::destroyShadowUploader() {
  std::unique_ptr<ShadowUploader> uploader;
  {
    std::lock_guard<std::mutex> lock(shadowUploaderLock_);
    uploader = std::move(shadowUploader_);
  }
  // Joined outside the lock, so that a trigger meanwhile finds no uploader
  // instead of waiting for the pass to end.
  uploader.reset();
}

bool EventsLog::shadowUploaderRequested() const {
  std::lock_guard<std::mutex> lock(shadowUploaderLock_);
  return shadowUploader_ != nullptr;
}

void EventsLog::setEventLogFilters(const std::string& list) {
  const std::vector<std::string> pieces = utility::stringExplode<char>(list, ",");
  QLOG_DEBUG("Setting monitored events list (size: '%d')", static_cast<int>(pieces.size()));
  std::vector<int> types;
  types.reserve(pieces.size());
  for (const std::string& piece : pieces) types.push_back(atoi(piece.c_str()));
  std::unique_lock<std::shared_mutex> guard(filterLock_);
  eventFilter_.swap(types);
}

bool EventsLog::isKeptType(EventType type) const {
  std::shared_lock<std::shared_mutex> guard(filterLock_);
  for (int kept : eventFilter_) {
    if (kept == type) return true;
  }
  return false;
}

bool EventsLog::shouldSendHashForEvent(const Event& event) const {
  const CfEventProxy* finding = event.getCfEventProxy();
  if (finding != nullptr && finding->noFileContent) return false;
  const EventParameters* parameters = event.getEventParameters();
  if (parameters != nullptr && parameters->hasString("hash")) return false;
  const FsEvent* fsEvent = event.getFsEvent();
  if (fsEvent == nullptr || fsEvent->eventType == EVENT_FILE_DELETED) return false;
  return event.getEventType() != EVENT_DATA_AT_REST_ACTION && event.getEventType() != EVENT_TRANSFER_LIMIT_REACHED;
}

std::string EventsLog::fileHashFor(const Event& event) const {
  std::string hash;
  // A finding carries the hash its scan worked out from what it read, or none:
  // nothing is hashed here for it, whatever its path names by now.
  if (event.getCfEventProxy() != nullptr || !shouldSendHashForEvent(event)) {
    const EventParameters* parameters = event.getEventParameters();
    if (parameters != nullptr) parameters->getString("hash", hash);
    return hash;
  }
  const FsEvent& fsEvent = *event.getFsEvent();
  if (fsEvent.readsOpenedFileOnly()) {
    // A file a user named is read only as that user opened it, up to the size it
    // had then; without a descriptor it has no hash, and neither has one too
    // long to hash on the thread that stores its event.
    const std::shared_ptr<const FileDescriptor>& file = fsEvent.openedFile();
    const uint64_t size = static_cast<uint64_t>(fsEvent.getFileSize());
    if (file && size <= EVENT_HASH_LIMIT) md5OfOpenFile(file->get(), size, hash);
    return hash;
  }
  const std::string& path = fsEvent.path;
  // A member is hashed as its container, which the discovery cache does not know.
  if (path.find(MEMBER_MARK) != std::string::npos) {
    md5OfFile(path.c_str(), hash, true, 0);
    return hash;
  }
  scan_persist::IPersistentScanCache* cache = hashSource_.cache;
  if (cache == nullptr) cache = scan_persist::PersistentScanCache::instance();
  std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo(path);
  // A cache whose service does not run queues nothing: no wait for it then.
  if (!info && cache->priorityHashJob(path)) {
    if (hashSource_.wait) {
      hashSource_.wait(HASH_JOB_WAIT);
    } else {
      std::this_thread::sleep_for(HASH_JOB_WAIT);
    }
    info = cache->getInfo(path);
  }
  if (info) {
    hash = info->getProperty(scan_persist::FILE_PROPERTY_CONTENT_HASH);
  } else {
    md5OfFile(path.c_str(), hash, true, 0);
  }
  return hash;
}

long long EventsLog::addIntegrityFailure(const std::string& itemAndDetail) {
  FsEvent event;
  event.eventType = EVENT_INTEGRITY_FAILURE;
  event.path = itemAndDetail;
  return addEvent(Event(&event, nullptr));
}

long long EventsLog::addEvent(const Event& event) {
  const EventType type = event.getEventType();
  if (!isKeptType(type)) return 0;

  // Hashing may wait for the discovery cache: done before the statement takes
  // the connection's lock.
  const std::string hash = fileHashFor(event);
  bool prepared = false;
  const long long id = insertRow(event, hash, prepared);
  if (prepared) {
    stateMachine_.setEvents(1, wakeReasonFor(type));
  } else {
    stateMachine_.setEvents(0, 0);
  }
  return id;
}

bool EventsLog::addEvents(const std::vector<Event>& events, std::vector<long long>* ids) {
  if (ids != nullptr) ids->assign(events.size(), 0);
  std::vector<std::pair<size_t, std::string>> kept;
  for (size_t index = 0; index < events.size(); ++index) {
    const Event& event = events[index];
    if (isKeptType(event.getEventType())) kept.emplace_back(index, fileHashFor(event));
  }
  if (kept.empty()) return true;

  StateMachine::WakeReason reasons = 0;
  std::vector<long long> rowIds;
  const bool stored = database_.runAllOrNothing([&] {
    rowIds.clear();
    for (const auto& entry : kept) {
      const Event& event = events[entry.first];
      bool prepared = false;
      const long long id = insertRow(event, entry.second, prepared);
      if (id < 0) return false;
      rowIds.push_back(id);
      reasons |= wakeReasonFor(event.getEventType());
    }
    return true;
  });
  if (stored && ids != nullptr) {
    for (size_t i = 0; i < kept.size(); ++i) (*ids)[kept[i].first] = rowIds[i];
  }
  if (stored) {
    stateMachine_.setEvents(static_cast<int>(kept.size()), reasons);
  } else {
    stateMachine_.setEvents(0, 0);
  }
  return stored;
}

long long EventsLog::insertRow(const Event& event, const std::string& hash, bool& prepared) {
  const EventType type = event.getEventType();
  DbStatement statement = database_.createStatement(INSERT_EVENT_SQL);
  prepared = !statement.isNull();
  if (!prepared) {
    QLOG_ERROR("failed to create insert event statement");
    statement.close();
    return -1;
  }

  std::string text;
  statement.setInt(COL_EVENT_TYPE, type);
  setString(statement, COL_EVENT_TIME, event.getEventTimeStamp(text));
  statement.setInt(COL_EVENT_STATE, EVENT_STATE_NEW);
  bindDevice(statement, event, devices_);

  const EventParameters* parameters = event.getEventParameters();
  if (parameters == nullptr || !parameters->getString("computer_name", text)) {
    InstanceIds().getComputerName(options_, text, true);
  }
  setString(statement, COL_COMPUTER_NAME, text);
  if (parameters == nullptr || !parameters->getString("logged_user", text)) {
    InstanceIds().getUserName(options_, text, true);
  }
  setString(statement, COL_USER_NAME, text);

  bindFile(statement, event, hash);
  bindContentFinding(statement, event);
  bindTypeParameters(statement, event);
  const QvpDevice* device = event.getDevice();
  if (device != nullptr && type != EVENT_USER_INFORMATION) {
    otp_utils::getOtpDeviceCode(device->getDeviceType(), device->getVendorId(), device->getProductId(),
                                device->getSerialNumber().c_str(), text);
    setString(statement, COL_EVENT_DATA, text);
  }
  statement.setInt64(COL_FIELD_SIZE, ROW_SIZE_ESTIMATE);

  const long long id = statement.execute() ? database_.lastInsertRowId() : -1;
  statement.close();
  return id;
}

long long EventsLog::getLogItemsCount(const std::string& where) {
  std::string sql = "select count(*) from events_log ";
  sql += where.empty() ? " WHERE event_state<>" : where + " AND event_state<>";
  sql += std::to_string(EVENT_STATE_SENT);
  DbStatement statement = database_.createStatement(sql.c_str());
  long long count = 0;
  if (!statement.isNull()) {
    DbRowProxy row = statement.uniqueResult();
    if (!row.isInvalid()) count = row.getInt64(0);
  }
  statement.close();
  return count;
}

void EventsLog::deleteDbLogs(const std::string& where) {
  database_.executeUpdate(("delete from events_log" + where).c_str());
}

void EventsLog::pruneLogs() {
  int limitMegabytes = options_.getOptionInt("locallogsize", DEFAULT_LOG_SIZE_MEGABYTES);
  // A limit of nothing would delete every row, unsent ones included.
  if (limitMegabytes < 1) {
    QLOG_WARN("locallogsize %d is below 1, the log keeps up to %d MiB", limitMegabytes, DEFAULT_LOG_SIZE_MEGABYTES);
    limitMegabytes = DEFAULT_LOG_SIZE_MEGABYTES;
  }
  const long long limit = static_cast<long long>(limitMegabytes) * MEGABYTE;
  long long sum = 0;
  DbStatement statement = database_.createStatement(LOG_SIZE_SQL);
  if (!statement.isNull()) {
    DbRowProxy row = statement.uniqueResult();
    if (!row.isInvalid()) sum = row.getInt64(0);
  }
  statement.close();
  QLOG_DEBUG("logs size is: %lld max size is: %lld", sum, limit);

  const long long excess = sum - limit;
  if (excess <= ROW_SIZE_ESTIMATE) return;
  const long long records = excess / ROW_SIZE_ESTIMATE;
  QLOG_INFO("deleting %lld bytes worth of logs, %lld records", excess, records);
  const std::string sql =
      "delete from events_log where event_id in (select event_id from events_log order by event_id limit " +
      std::to_string(records) + ");";
  database_.executeUpdate(sql.c_str());
}

void EventsLog::startQvpNotifierIfNotRunning() {
  unsigned uid = 0;
  getConsoleUserName(nullptr, &uid, nullptr);
  if (uid == 0) return;

  const std::string path = platformPath(isServiceAppBundle() ? NOTIFIER_IN_BUNDLE : NOTIFIER_STANDALONE);
  if (process::isApplicationRunningByPath(path, &uid)) {
    QLOG_DEBUG("NotifierAPP is running");
  } else if (!file_util::checkAppSignature(path, APPLICATION_SIGNER_AUTHORITY)) {
    QLOG_DEBUG("NotifierAPP was corrupted");
  } else if (process::startApplicationAsUser(path, uid)) {
    QLOG_DEBUG("NotifierAPP was started");
  }
}

}  // namespace qvp
