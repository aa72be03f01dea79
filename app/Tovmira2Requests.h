#pragma once

#include <sys/types.h>

#include <istream>
#include <string>

namespace qvp {

class DevicesList;
class EventParameters;
class FsEvent;

// What every request of the encrypted-USB application begins with.
extern const char TOVMIRA2_REQUEST_PREFIX[];
// What follows that beginning in a content-scan request.
extern const char TOVMIRA2_SCAN_REQUEST_MARK[];

// One record of the encrypted-USB application, as it reports a file operation.
struct Tovmira2Record {
  std::string operation;  // "0", "1" or "2"
  std::string fileName1;
  std::string fileName2;
  std::string computerName;  // may be empty
  std::string userLoggedIn;  // may be empty

  // The file event (type and path) and its parameters ("computer_name" and
  // "logged_user", each only when not empty).
  void toEvent(bool offline, FsEvent& event, EventParameters& parameters) const;
};

// Reads one record from `lines`: lines up to the header "appName: Tovmira2" are
// skipped, then the operation and both file names are required and the computer
// and user lines are optional: each reads one line, except a header line, which
// stays in the stream for the next record. True when a complete record was read.
bool parseTovmira2Command(std::istream& lines, Tovmira2Record& record);

// Handles a file-operation report of the encrypted-USB application, sent by the
// user `requester`: an empty line, then one record. The file on the device must
// lie on a connected device that carries the application (see
// DevicesList::tovmira2Device). The event is traced on that device; its other
// file is hashed and shadowed only as `requester` can open it, and traced
// without hash and copy when the requester cannot. The reply becomes "OK" (true)
// or "ERROR" (false). A request with a line over 64 KiB is refused ("ERROR")
// with a WARN line naming the field, before anything of it is read.
bool executeTovmira2Command(const std::string& request, uid_t requester, std::string& reply, DevicesList& devices);

// The path of the file that a content-scan request asks about: the request is
// an empty line, the header line "appName: Tovmira2" (lines before it are
// skipped) and "capScanRequest: " followed by the path. False when the request
// has another form, or a line over 64 KiB (a WARN line names the field).
bool parseTovmiraScanCommand(const std::string& request, std::string& path);

}  // namespace qvp
