#pragma once

#include <string>

namespace qvp {

class DevicesList;

// What every request of the encrypted-USB application begins with.
extern const char TOVMIRA2_REQUEST_PREFIX[];
// What follows that beginning in a content-scan request.
extern const char TOVMIRA2_SCAN_REQUEST_MARK[];

// Handles a file-operation report of the encrypted-USB application: the reply
// becomes "OK" (true) or "ERROR" (false). This build records no such reports:
// each is logged as not handled and answered "ERROR".
bool executeTovmira2Command(const std::string& request, std::string& reply, DevicesList& devices);

// The path of the file that a content-scan request asks about: the request is
// an empty line, the header line "appName: Tovmira2" (lines before it are
// skipped) and "capScanRequest: " followed by the path. False when the request
// has another form.
bool parseTovmiraScanCommand(const std::string& request, std::string& path);

}  // namespace qvp
