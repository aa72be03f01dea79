#include "app/Tovmira2Requests.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "app/DevicesList.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventTypes.h"
#include "src/util/FileDescriptor.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/OpenAsUser.h"
#include "src/util/StringUtils.h"

namespace qvp {

const char TOVMIRA2_REQUEST_PREFIX[] = "\nappName: Tovmira2";
const char TOVMIRA2_SCAN_REQUEST_MARK[] = "\ncapScanRequest";

namespace {

const char HEADER_LINE[] = "appName: Tovmira2";
const char SCAN_PATH_PREFIX[] = "capScanRequest: ";
const char OPERATION_PREFIX[] = "ftOpId: ";
const char FIRST_FILE_PREFIX[] = "fileName1: ";
const char SECOND_FILE_PREFIX[] = "fileName2: ";
const char COMPUTER_PREFIX[] = "computerName: ";
const char USER_PREFIX[] = "userLoggedIn: ";

// A field of a request is one line; a longer one is refused before the request
// is read, so that a request within the socket's cap is never copied, parsed or
// logged whole.
constexpr size_t REPORT_FIELD_LIMIT = size_t{64} << 10;
// A record is the header and at most five lines after it.
constexpr int RECORD_LINES_AFTER_HEADER = 5;

// Whether every line of `request` is within REPORT_FIELD_LIMIT; a WARN line
// names the request and the first field over it.
bool reportFieldsWithinBounds(const std::string& request, const char* what) {
  size_t start = 0;
  int lineNumber = 1;
  while (start < request.size()) {
    size_t end = request.find('\n', start);
    if (end == std::string::npos) end = request.size();
    if (end - start > REPORT_FIELD_LIMIT) {
      const size_t colon = request.find(": ", start);
      const std::string name = colon != std::string::npos && colon < start + 32
                                   ? request.substr(start, colon - start)
                                   : "line " + std::to_string(lineNumber);
      if (ipcRequestRefusalIsLogged()) {
        QLOG_WARN("Tovmira2 %s refused: field %s over %zu bytes (%zu bytes)", what, name.c_str(), REPORT_FIELD_LIMIT,
                  end - start);
      }
      return false;
    }
    start = end + 1;
    ++lineNumber;
  }
  return true;
}

// What of `request` a record can use: its first line, then from the first line
// that begins with the header up to the lines of one record. Lines before the
// header are skipped by the parser anyway; the rest is never read.
std::string recordPart(const std::string& request) {
  const size_t firstLineEnd = request.find('\n');
  if (firstLineEnd == std::string::npos) return request;
  size_t header = firstLineEnd + 1;
  while (header < request.size() && request.compare(header, strlen(HEADER_LINE), HEADER_LINE) != 0) {
    const size_t next = request.find('\n', header);
    if (next == std::string::npos) return request.substr(0, firstLineEnd + 1);
    header = next + 1;
  }
  size_t end = header;
  for (int line = 0; line <= RECORD_LINES_AFTER_HEADER && end < request.size(); ++line) {
    const size_t next = request.find('\n', end);
    end = next == std::string::npos ? request.size() : next + 1;
  }
  return request.substr(0, firstLineEnd + 1) + request.substr(header, end - header);
}

// Skips to the first line that begins with the header; true when that line is
// exactly the header.
bool readHeader(std::istream& lines) {
  std::string line;
  while (std::getline(lines, line)) {
    if (str::startsWith(line, HEADER_LINE)) return line == HEADER_LINE;
  }
  return false;
}

// The value of the next line when it begins with `prefix`; false otherwise.
bool readValue(std::istream& lines, const char* prefix, std::string& value) {
  std::string line;
  if (!std::getline(lines, line) || !str::startsWith(line, prefix)) return false;
  value = line.substr(std::strlen(prefix));
  return true;
}

// An optional line: its value when the next line begins with `prefix`, else
// empty. The line is consumed either way, except the header of the next record,
// which is left in the stream so that a record without its optional lines does
// not swallow the one after it.
void readOptionalValue(std::istream& lines, const char* prefix, std::string& value) {
  value.clear();
  const std::istream::pos_type start = lines.tellg();
  std::string line;
  if (!std::getline(lines, line)) return;
  if (str::startsWith(line, HEADER_LINE) && start != std::istream::pos_type(-1)) {
    lines.clear();
    lines.seekg(start);
    return;
  }
  if (str::startsWith(line, prefix)) value = line.substr(std::strlen(prefix));
}

// The event's file is read, for its hash and its copy, only as the requester
// could open it; a deleted file is not looked for. A file the requester cannot
// open is traced without either.
void openAsRequester(FsEvent& event, uid_t requester) {
  if (event.eventType == EVENT_FILE_DELETED) {
    event.withholdContent();
    return;
  }
  struct stat status;
  const int descriptor = file_util::openRegularFileAsUser(event.path, requester, &status);
  if (descriptor < 0) {
    // Every other refusal was logged by the open.
    if (errno == ENOENT && ipcRequestRefusalIsLogged()) {
      QLOG_WARN("Tovmira2 report of a missing file: %s, traced without its content", event.path.c_str());
    }
    event.withholdContent();
    return;
  }
  event.setOpenedFile(std::make_shared<const FileDescriptor>(descriptor), static_cast<int64_t>(status.st_size));
}

}  // namespace

void Tovmira2Record::toEvent(bool offline, FsEvent& event, EventParameters& parameters) const {
  event.fromTovmira2Event(operation, fileName1, fileName2, offline);
  if (!computerName.empty()) parameters.set("computer_name", computerName);
  if (!userLoggedIn.empty()) parameters.set("logged_user", userLoggedIn);
}

bool parseTovmira2Command(std::istream& lines, Tovmira2Record& record) {
  if (!readHeader(lines)) return false;
  if (!readValue(lines, OPERATION_PREFIX, record.operation)) return false;
  if (record.operation != "0" && record.operation != "1" && record.operation != "2") return false;
  if (!readValue(lines, FIRST_FILE_PREFIX, record.fileName1) || record.fileName1.empty()) return false;
  if (!readValue(lines, SECOND_FILE_PREFIX, record.fileName2) || record.fileName2.empty()) return false;
  readOptionalValue(lines, COMPUTER_PREFIX, record.computerName);
  readOptionalValue(lines, USER_PREFIX, record.userLoggedIn);
  return true;
}

bool executeTovmira2Command(const std::string& request, uid_t requester, std::string& reply, DevicesList& devices) {
  if (!reportFieldsWithinBounds(request, "report")) {
    reply = "ERROR";
    return false;
  }
  std::istringstream lines(recordPart(request));
  std::string line;
  Tovmira2Record record;
  if (!std::getline(lines, line) || !line.empty() || !parseTovmira2Command(lines, record)) {
    if (ipcRequestRefusalIsLogged()) QLOG_ERROR("corrupted Tovmira2 command: '%s'", request.c_str());
    reply = "ERROR";
    return false;
  }
  // The file that lies on the application's device.
  const std::string& deviceFile = record.operation == "0" ? record.fileName2 : record.fileName1;
  const QvpDevice* device = devices.tovmira2Device(deviceFile);
  if (device == nullptr) {
    reply = "ERROR";
    return false;
  }
  FsEvent event;
  EventParameters parameters;
  record.toEvent(false, event, parameters);
  openAsRequester(event, requester);
  const bool traced = devices.tovmira2Event(event, *device, parameters.isObject() ? &parameters : nullptr) != 0;
  reply = traced ? "OK" : "ERROR";
  return traced;
}

bool parseTovmiraScanCommand(const std::string& request, std::string& path) {
  if (!reportFieldsWithinBounds(request, "scan request")) return false;
  std::istringstream lines(recordPart(request));
  std::string line;
  if (!std::getline(lines, line) || !line.empty()) {
    if (ipcRequestRefusalIsLogged()) QLOG_ERROR("corrupted Tovmira2 command: '%s'", request.c_str());
    return false;
  }
  if (!readHeader(lines)) return false;
  if (!std::getline(lines, line) || !str::startsWith(line, SCAN_PATH_PREFIX)) return false;
  path = line.substr(sizeof(SCAN_PATH_PREFIX) - 1);
  return true;
}

}  // namespace qvp
