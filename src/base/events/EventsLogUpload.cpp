#include "src/base/events/EventsLog.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/events/DeviceIdText.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/base/server/SetupJsonRequestParameters.h"
#include "src/dlp/cap/JsonText.h"
#include "src/base/server/ShadowUploader.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"

// The quick-log upload: notified rows go to the management server in batches,
// as JSON to the alternative log endpoint when one is set, else (or when that
// fails) as SOAP request "Qlog"; then they are marked sent or failed, and sent
// rows are deleted.

namespace qvp {

namespace {

const char SELECT_QUICK_LOG_SQL[] =
    "select event_id, event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, "
    "device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, "
    "device_size, event_data, field_size, file_hash from events_log where event_state = ? order by 1 ASC ";
const char MARK_BATCH_SQL[] = "update events_log set event_state=? where event_id in ";
const char DELETE_SENT_KEEP_SHADOWING_SQL[] =
    "delete from events_log where event_state=? and event_type not in (?,?,?,?,?,?,?) and event_id <= ? ";
const char DELETE_SENT_SQL[] = "delete from events_log where event_state=? and event_id <= ?";

// Column positions of SELECT_QUICK_LOG_SQL.
enum QuickLogColumn {
  QL_EVENT_ID = 0,
  QL_EVENT_TYPE = 1,
  QL_EVENT_TIME = 2,
  QL_DEVICE_TYPE = 4,
  QL_VENDOR_ID = 5,
  QL_PRODUCT_ID = 6,
  QL_SERIAL_NUMBER = 7,
  QL_VENDOR_NAME = 9,
  QL_PRODUCT_NAME = 10,
  QL_COMPUTER_NAME = 11,
  QL_USER_NAME = 12,
  QL_FILE_NAME = 13,
  QL_FILE_SIZE = 14,
  QL_FILE_TYPE = 15,
  QL_DEVICE_SIZE = 16,
  QL_EVENT_DATA = 17,
  QL_FILE_HASH = 19,
};

const int DEFAULT_LOGS_PER_REQUEST = 100;
const int CLOUD_LOGS_PER_REQUEST = 20;
const int NOTIFICATIONS_PER_PASS = 30;
const int MAX_BATCHES_PER_UPLOAD = 5;
const long REQUEST_TIMEOUT_SECONDS = 30;

const char QUICK_LOGS[] = "QuickLogs";
const char QUICK_LOG_REQUEST[] = "Qlog";
const char ALL_ACCEPTED[] = "ALLOK";
// Archive members and document metadata: "container*[member]".
const char MEMBER_MARK[] = "*[";

// Types of the rows whose file copies the shadow uploader may still have to send:
// the file events 5 to 7, the encrypted-USB application's copies (24, 25) and
// content threats (28, 29).
const EventType SHADOWED_TYPES[] = {5, 6, 7, 24, 25, 28, 29};

// The event time (UTC) as the user's local time, "YYYY/MM/DD HH:MM:SS".
std::string localTime(const std::string& utc) {
  std::string text;
  return DateTime(utc.c_str()).toString(text, true, '/', ':');
}


// An archive member is shown as the container, a blank and the member in brackets.
std::string memberAsShown(std::string fileName) {
  const size_t mark = fileName.find(MEMBER_MARK);
  if (mark != std::string::npos) fileName[mark] = ' ';
  return fileName;
}

void appendId(const EventsLog::QuickLogRow& row, std::string& idList, int& count) {
  idList += row.eventIdText;
  idList += ",";
  ++count;
}

Json::Value jsonQuickLog(const EventsLog::QuickLogRow& row, const std::string& instanceId) {
  Json::Value item(Json::objectValue);
  item["SysTimeUTC"] = row.eventTime;
  item["SysTime"] = localTime(row.eventTime);
  if (row.eventType != EVENT_DATA_AT_REST_FINDING) {
    item["DeviceType"] = row.deviceType;
    if (row.eventType != EVENT_USER_INFORMATION) {
      item["vid"] = deviceIdText(row.vendorId, row.vendorName);
      item["pid"] = deviceIdText(row.productId, row.productName);
      item["SerialNo"] = row.serialNumber;
    }
    item["DeviceSize"] = row.deviceSize;
  }
  item["MachineName"] = row.computerName;
  item["UserName"] = row.userName;
  item["EvtType"] = row.eventTypeText;
  item["FileName"] = row.fileName;
  item["FileSize"] = row.fileSize;
  item["FileNameType"] = row.fileType;
  item["LogId"] = EventsLog::logIdText(instanceId, row.eventId);
  switch (row.eventType) {
    case EVENT_USER_INFORMATION:
      item["EmployeeID"] = row.serialNumber;
      item["userPhone"] = row.vendorName;
      item["UserEmail"] = row.productName;
      item["UserTeam"] = row.eventData;
      break;
    case EVENT_DATA_AT_REST_ACTION:
      item["ObjId"] = row.serialNumber;
      item["sdrAction"] = row.vendorName;
      item["sdrActionResult"] = row.productName;
      item["sdrActionError"] = row.eventData;
      break;
    case EVENT_DATA_AT_REST_FINDING:
      item["ObjId"] = row.serialNumber;
      item["SdrScanId"] = row.eventData;
      break;
    default:
      item["OtpId"] = row.eventData;
      break;
  }
  item["FileHash"] = row.fileHash;
  // The writer would read bytes that are no UTF-8 as other characters: each is
  // written in hexadecimal in its place, as the SOAP body writes it.
  for (Json::Value& member : item) {
    if (member.isString()) member = str::utf8Escaped(member.asString());
  }
  return item;
}

// The server's wire format: one line, keys sorted, final line break.
std::string compactJson(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

bool acceptedAll(const std::string& reply) {
  Json::Value root;
  if (!parseJsonReply(reply, QUICK_LOGS, root)) return false;
  const Json::Value* status = jsonStringMember(root, "statusCode");
  return status != nullptr && status->asString() == ALL_ACCEPTED;
}

}  // namespace

int EventsLog::maxLogsPerRequest() const {
  const int configured = options_.getOptionInt("max_logs_per_request", DEFAULT_LOGS_PER_REQUEST);
  return configured < 1 ? DEFAULT_LOGS_PER_REQUEST : configured;
}

int EventsLog::processEvents(QvpServerClient* client, int& pending) {
  processUserNotificationEvents(NOTIFICATIONS_PER_PASS);
  int batchSize = options_.isMyQvpClient() ? CLOUD_LOGS_PER_REQUEST : maxLogsPerRequest();
  // A negative limit would lift SQLite's limit altogether.
  batchSize = std::max(0, std::min(batchSize, pending));
  bool ok = false;
  const int sent = processQuickLogEvents(client, batchSize, ok, EVENT_STATE_NOTIFIED);
  // A full batch: more may be waiting.
  if (sent >= batchSize) pending = sent;
  return sent;
}

bool EventsLog::uploadLog(QvpServerClient* client, EventState state, const std::atomic<bool>& stop) {
  QLOG_DEBUG("Uploading the logs");
  const int batchSize = maxLogsPerRequest();
  bool ok = false;
  int sent = processQuickLogEvents(client, batchSize, ok, state);
  for (int batches = 1; sent >= batchSize && ok && !stop && batches < MAX_BATCHES_PER_UPLOAD; ++batches) {
    QLOG_DEBUG("processed %d quick log events", batchSize);
    sent = processQuickLogEvents(client, batchSize, ok, state);
  }
  // A shadow uploader deletes the sent rows after its own pass, keeping those
  // whose file copies it still has to send.
  {
    std::lock_guard<std::mutex> lock(shadowUploaderLock_);
    if (shadowUploader_) {
      shadowUploader_->triggerUpload();
      return true;
    }
  }
  removeProcessedEvents(database_, false, 0);
  return true;
}

EventsLog::QuickLogRows EventsLog::selectQuickLogRows(int limit, EventState state) {
  QuickLogRows rows;
  const std::string sql = std::string(SELECT_QUICK_LOG_SQL) + " limit " + std::to_string(limit) + ";";
  DbStatement select = database_.createStatement(sql.c_str());
  select.setInt(1, state);
  for (DbStatement::Iterator it = select.iterate(); it != select.end(); ++it) {
    const DbRowProxy row = *it;
    QuickLogRow read;
    read.eventId = row.getInt64(QL_EVENT_ID);
    read.eventType = row.getInt(QL_EVENT_TYPE);
    read.vendorId = static_cast<unsigned>(row.getInt64(QL_VENDOR_ID));
    read.productId = static_cast<unsigned>(row.getInt64(QL_PRODUCT_ID));
    read.eventIdText = row.getText(QL_EVENT_ID);
    read.eventTypeText = row.getText(QL_EVENT_TYPE);
    read.eventTime = row.getText(QL_EVENT_TIME);
    read.deviceType = row.getText(QL_DEVICE_TYPE);
    read.serialNumber = row.getText(QL_SERIAL_NUMBER);
    read.vendorName = row.getText(QL_VENDOR_NAME);
    read.productName = row.getText(QL_PRODUCT_NAME);
    read.computerName = row.getText(QL_COMPUTER_NAME);
    read.userName = row.getText(QL_USER_NAME);
    read.fileName = row.getText(QL_FILE_NAME);
    read.fileSize = row.getText(QL_FILE_SIZE);
    read.fileType = row.getText(QL_FILE_TYPE);
    read.deviceSize = row.getText(QL_DEVICE_SIZE);
    read.eventData = row.getText(QL_EVENT_DATA);
    read.fileHash = row.getText(QL_FILE_HASH);
    rows.push_back(std::move(read));
  }
  select.close();
  return rows;
}

int EventsLog::processQuickLogEvents(QvpServerClient* client, int limit, bool& ok, EventState state) {
  ok = true;
  const EventState selected = state == EVENT_STATE_FAILED ? EVENT_STATE_FAILED : EVENT_STATE_NOTIFIED;
  std::string idList = "(";
  int count = 0;
  bool uploaded = doJsonLogRequest(selectQuickLogRows(limit, selected), idList, count, client);
  if (!uploaded) {
    // The management server takes what the alternative endpoint did not.
    const QuickLogRows rows = selectQuickLogRows(limit, selected);
    idList = "(";
    count = 0;
    std::vector<QuickLogRequest> requests(1);
    buildQuickLogRequest(rows.begin(), rows.end(), requests.front(), idList, count);
    if (count == 0) requests.clear();
    uploaded = sendQuickLogRequests(requests, client);
  }
  if (idList.back() == ',') idList.pop_back();
  idList += ")";

  ok = uploaded;
  // "()" names no row.
  if (idList.size() >= 3) {
    if (!uploaded) QLOG_DEBUG("events: %s failed", idList.c_str());
    DbStatement mark = database_.createStatement((MARK_BATCH_SQL + idList).c_str());
    mark.setInt(1, uploaded ? EVENT_STATE_SENT : EVENT_STATE_FAILED);
    mark.execute();
    mark.close();
  }
  return count;
}

void EventsLog::buildQuickLogRequest(QuickLogRows::const_iterator first, QuickLogRows::const_iterator last,
                                     QuickLogRequest& request, std::string& idList, int& count) {
  cf::SoapAdapter soap("m");
  TiXmlElement* items = soap.addElement("request", nullptr, soap.addElement(QUICK_LOGS, nullptr, nullptr));
  for (QuickLogRows::const_iterator row = first; row != last; ++row) {
    TiXmlElement* item = soap.addElement("item", nullptr, items);
    const auto add = [&](const char* name, const std::string& text) { soap.addElement(name, text.c_str(), item); };
    add("SysTimeUTC", row->eventTime);
    add("SysTime", localTime(row->eventTime));
    add("DeviceType", row->deviceType);
    if (row->eventType != EVENT_USER_INFORMATION) {
      add("vid", deviceIdText(row->vendorId, row->vendorName));
      add("pid", deviceIdText(row->productId, row->productName));
      add("SerialNo", row->serialNumber);
      add("FriendlyName", row->vendorName + " " + row->productName);
    }
    add("DeviceSize", row->deviceSize);
    add("MachineName", row->computerName);
    add("UserName", row->userName);
    add("EvtType", row->eventTypeText);
    add("FileName", memberAsShown(row->fileName));
    add("FileSize", row->fileSize);
    add("OtpId", row->eventData);
    add("FileNameType", row->fileType);
    add("LogId", logIdText(instanceId_, row->eventId));
    add("FileHash", row->fileHash);
    switch (row->eventType) {
      case EVENT_USER_INFORMATION:
        add("EmployeeID", row->serialNumber);
        add("UserPhone", row->vendorName);
        add("UserEmail", row->productName);
        add("UserTeam", row->eventData);
        break;
      case EVENT_DATA_AT_REST_ACTION:
        QLOG_DEBUG("SDR: sending objId %s, sdrAction %s, sdrActionResult %s", row->serialNumber.c_str(),
                   row->vendorName.c_str(), row->productName.c_str());
        add("ObjId", row->serialNumber);
        add("sdrAction", row->vendorName);
        add("sdrActionResult", row->productName);
        add("sdrActionError", row->eventData);
        break;
      case EVENT_DATA_AT_REST_FINDING:
        add("ObjId", row->serialNumber);
        add("SdrScanId", row->eventData);
        break;
      case EVENT_SHADOW_COPY_STORED:
      case EVENT_SHADOW_COPY_NOT_STORED:
        add("ftpUploadResult", row->eventData);
        add("originalLogId", row->fileHash);
        add("originalEventType", row->fileType);
        break;
      default:
        break;
    }
    request.lastEventId = row->eventId;
    appendId(*row, idList, count);
  }
  soap.toString(request.body);
}

bool EventsLog::doJsonLogRequest(const QuickLogRows& rows, std::string& idList, int& count, QvpServerClient* client) {
  std::string alternativeLogUrl;
  options_.getOptionString("alternativeLogUrl", alternativeLogUrl, "");
  if (alternativeLogUrl.empty()) return false;

  Json::Value logs(Json::arrayValue);
  for (const QuickLogRow& row : rows) {
    logs.append(jsonQuickLog(row, instanceId_));
    appendId(row, idList, count);
  }
  if (rows.empty()) return true;
  if (client == nullptr) return false;

  SetupJsonRequestParameters endpoint(alternativeLogUrl, QUICK_LOGS, *client);
  if (!endpoint.shouldMakeJsonRequest()) {
    QLOG_WARN("failed to parse alternative log URL: %s", alternativeLogUrl.c_str());
    return false;
  }
  std::string reply;
  long httpCode = 0;
  const bool sent =
      client->sendRequest(QUICK_LOGS, compactJson(logs), reply, httpCode, REQUEST_TIMEOUT_SECONDS, true);
  if (sent && httpCode >= 200 && httpCode <= 299 && acceptedAll(reply)) return true;
  QLOG_ERROR("Server failed to process logs. Json reply: '%s'", reply.c_str());
  return false;
}

bool EventsLog::sendQuickLogRequests(std::vector<QuickLogRequest>& requests, QvpServerClient* client) {
  if (client == nullptr) return false;
  bool anyAccepted = false;
  for (QuickLogRequest& request : requests) {
    std::string reply;
    long httpCode = 0;
    client->sendRequest(QUICK_LOG_REQUEST, request.body, reply, httpCode, REQUEST_TIMEOUT_SECONDS, false);
    if (httpCode != 200) {
      QLOG_ERROR("HTTP code %ld not 200 ignoring reply", httpCode);
      continue;
    }
    const char source[] = "Reply to Qlog";
    cf::SoapAdapter soap("m");
    if (!soap.parse(reply, source)) {
      QLOG_ERROR("Failed to parse response XML");
      continue;
    }
    const ReplyReturnMap returned = readReturnMap(soap, QUICK_LOGS, source);
    if (returned.status == ReplyReturnMap::DAMAGED) continue;
    if (returned.status == ReplyReturnMap::ABSENT) {
      QLOG_ERROR("Return map not found");
      continue;
    }
    request.ok = true;
    anyAccepted = true;
    // Read for the record only: it does not decide whether the rows were taken.
    if (!readReturnText(returned, "quickCode", source)) QLOG_ERROR("quickCode not found in response");
  }
  return anyAccepted;
}

bool EventsLog::removeProcessedEvents(DbConnection& db, bool keepShadowing, long long maxId) {
  QLOG_DEBUG("removing processed events, keep shadowing %d, max id: %lld", keepShadowing ? 1 : 0, maxId);
  const long long lastId = maxId == 0 ? LLONG_MAX : maxId;
  DbStatement remove = db.createStatement(keepShadowing ? DELETE_SENT_KEEP_SHADOWING_SQL : DELETE_SENT_SQL);
  if (remove.isNull()) {
    remove.close();
    return false;
  }
  int column = 1;
  remove.setInt(column++, EVENT_STATE_SENT);
  if (keepShadowing) {
    for (EventType type : SHADOWED_TYPES) remove.setInt(column++, type);
  }
  remove.setInt64(column, lastId);
  const bool removed = remove.execute();
  remove.close();
  return removed;
}

std::string EventsLog::logIdText(const std::string& instanceId, long long eventId) {
  const unsigned long long id = strtoull(instanceId.c_str(), nullptr, 10) + static_cast<unsigned long long>(eventId);
  char text[32];
  snprintf(text, sizeof(text), "%llu", id);
  return text;
}

}  // namespace qvp
