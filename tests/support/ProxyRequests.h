#pragma once
// Requests of the local network-DLP proxy as it sends them over the daemon's
// socket: the kind line, the intercepted request's headers with the proxy's
// transfer description among them, a blank line and the uploaded body.

#include <string>

#include "src/base/ipc/RizezeCommand.h"

namespace qvp_test {

// The envelope of the mail that webMailJson writes.
inline constexpr char WEB_MAIL_SENDER[] = "ann@example.com";
inline constexpr char WEB_MAIL_RECIPIENT[] = "bob@example.org";

// `headers` are whole lines, each ending in "\r\n".
inline std::string proxyRequest(const std::string& headers, const std::string& body) {
  return std::string(qvp::RIZEZE_REQUEST_PREFIX) + headers + "\r\n" + body;
}

// The proxy's transfer description header: the destination host, the method
// and URI, and the program that opened the connection, a macOS application
// named `program`.
inline std::string proxyTransferInfo(const std::string& host, const std::string& uri, const std::string& program,
                                     const std::string& method = "POST") {
  return "X-QVP-TransferInfo: {\"http_host\": \"" + host + "\", \"http_method\": \"" + method + "\", \"http_uri\": \"" +
         uri + "\", \"lproc\": {\"exec_path\": \"/Applications/" + program + ".app/Contents/MacOS/" + program +
         "\"}}\r\n";
}

// A message from WEB_MAIL_SENDER to WEB_MAIL_RECIPIENT as web mail sends it in
// JSON; `attachments` holds the JSON objects of its attachments, comma-separated
// (none when empty).
inline std::string webMailJson(const std::string& subject, const std::string& body,
                               const std::string& attachments = "") {
  std::string json = "{\"Message\": {\"Subject\": \"" + subject + "\", \"From\": {\"EmailAddress\": {\"Address\": \"" +
                     WEB_MAIL_SENDER + "\"}}, \"ToRecipients\": [{\"EmailAddress\": {\"Address\": \"" +
                     WEB_MAIL_RECIPIENT + "\"}}], \"Body\": {\"ContentType\": \"Text\", \"Content\": \"" + body + "\"}";
  if (!attachments.empty()) json += ", \"Attachments\": [" + attachments + "]";
  return json + "}}";
}

}  // namespace qvp_test
