#include "app/Tovmira2Requests.h"

#include <cstring>
#include <sstream>

#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace qvp {

const char TOVMIRA2_REQUEST_PREFIX[] = "\nappName: Tovmira2";
const char TOVMIRA2_SCAN_REQUEST_MARK[] = "\ncapScanRequest";

namespace {

const char HEADER_LINE[] = "appName: Tovmira2";
const char SCAN_PATH_PREFIX[] = "capScanRequest: ";

// Skips to the first line that begins with the header; true when that line is
// exactly the header.
bool readHeader(std::istream& lines) {
  std::string line;
  while (std::getline(lines, line)) {
    if (str::startsWith(line, HEADER_LINE)) return line == HEADER_LINE;
  }
  return false;
}

}  // namespace

bool executeTovmira2Command(const std::string& request, std::string& reply, DevicesList& devices) {
  (void)devices;
  QLOG_WARN("Encrypted-USB file-operation report of %zu bytes not handled: not available in this build",
            request.size());
  reply = "ERROR";
  return false;
}

bool parseTovmiraScanCommand(const std::string& request, std::string& path) {
  std::istringstream lines(request);
  std::string line;
  if (!std::getline(lines, line) || !line.empty()) {
    QLOG_ERROR("corrupted Tovmira2 command: '%s'", request.c_str());
    return false;
  }
  if (!readHeader(lines)) return false;
  if (!std::getline(lines, line) || !str::startsWith(line, SCAN_PATH_PREFIX)) return false;
  path = line.substr(sizeof(SCAN_PATH_PREFIX) - 1);
  return true;
}

}  // namespace qvp

namespace qvp {

void Tovmira2Record::toEvent(bool offline, FsEvent& event, EventParameters& parameters) const {
  (void)offline;
  (void)event;
  (void)parameters;
}

bool parseTovmira2Command(std::istream& lines, Tovmira2Record& record) {
  (void)lines;
  (void)record;
  return false;
}

}  // namespace qvp
