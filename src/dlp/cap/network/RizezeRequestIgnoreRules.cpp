// Which of the proxy's requests are answered without a scan: a fixed list of
// rules, the first that decides ends it. Every comparison is by bytes, with case.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "src/dlp/cap/network/RizezeIgnoredHosts.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "src/dlp/cap/extract/XmlDataFilter.h"
#include "src/util/BrowserAppNames.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

constexpr bool IGNORE = true;
constexpr bool SCAN = false;

// Smaller uploads of some types to the hosts of the ignore lists pass unscanned.
constexpr size_t SMALL_UPLOAD_LIMIT = 16000;

constexpr char APPLICATION_PREFIX[] = "application/";
constexpr size_t APPLICATION_PREFIX_LENGTH = sizeof(APPLICATION_PREFIX) - 1;

bool beginsWithBytes(std::string_view data, const char* prefix) {
  const size_t prefixLength = std::strlen(prefix);
  return data.size() >= prefixLength && data.compare(0, prefixLength, prefix) == 0;
}

bool contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

bool transferIsMail(const RizEzeTransferInfo& info) {
  const Json::Value& transfer = info.transferInfo;
  if (!transfer.isObject()) return false;
  const Json::Value* isMail = transfer.find("is_mail", "is_mail" + std::strlen("is_mail"));
  return isMail != nullptr && isMail->isString() && isMail->asString() == "1";
}

// JSON requests are scanned only when they send mail, calendar invitations or
// chat messages of the programs whose JSON is read.
bool jsonRule(RizEzeTransferInfo& info) {
  const std::string& uri = info.uri;
  if (!uri.empty() && (contains(uri, "sendmail") || contains(uri, "calendars"))) {
    QLOG_DEBUG("JSON 'sendmail' request, keeping it...");
    info.setFlag(RizEzeTransferInfo::MAIL);
    return SCAN;
  }
  if (info.hasFlag(RizEzeTransferInfo::SKYPE_CLIENT) && contains(uri, "conversations")) return SCAN;
  if (info.processName == "Mattermost" && contains(uri, "posts")) return SCAN;
  return IGNORE;
}

// Plain SMTP that the proxy forwards line by line: the envelope commands and the
// protocol's short commands carry no content.
bool mailProtocolRule(const RizEzeTransferInfo& info) {
  const std::string_view content = info.contentBeginning();
  const size_t length = info.contentLength;
  if (length >= 11) {
    return beginsWithBytes(content, "MAIL FROM:") || beginsWithBytes(content, "RCPT TO:") ? IGNORE : SCAN;
  }
  if (length == 6) return content == "QUIT\r\n" || content == "DATA\r\n" ? IGNORE : SCAN;
  return SCAN;
}

bool isPlainTextHost(const std::string& destination, bool isMail) {
  size_t index = 0;
  for (const char* domain : rizeze_hosts::PLAIN_TEXT_DOMAINS) {
    const bool skipped = isMail && index == rizeze_hosts::PORTAL_DOMAIN_INDEX;
    ++index;
    if (!skipped && rizeze_hosts::isHostInDomain(destination, domain)) return true;
  }
  for (const char* host : rizeze_hosts::PLAIN_TEXT_HOSTS) {
    if (destination == host) return true;
  }
  return false;
}

bool isBinaryBeaconHost(const std::string& destination) {
  if (rizeze_hosts::isHostInDomain(destination, rizeze_hosts::APPLICATION_STORE_DOMAIN)) return true;
  const char* webServices = rizeze_hosts::PLAIN_TEXT_DOMAINS[rizeze_hosts::WEB_SERVICES_DOMAIN_INDEX];
  return str::startsWith(destination, rizeze_hosts::CLIENT_SERVICES_HOST_PREFIX) &&
         rizeze_hosts::isHostInDomain(destination, webServices);
}

bool isMailProgram(const RizEzeTransferInfo& info) {
  const std::string& process = info.processName;
  return process == "Microsoft Outlook" || process == "thunderbird" || process == "Mail" ||
         userAgentIsMailApp(info.userAgent);
}

// Synchronisation traffic of mail programs: web-service messages that carry no
// message content, or only save a message already read.
bool isMailSynchronisation(const RizEzeTransferInfo& info) {
  // The mail filter's own test, in two steps so that a spooled content is
  // searched a read at a time: the namespace in its beginning, the MIME content
  // before its first NUL.
  const std::string_view beginning = info.contentBeginning();
  if (!cf::beginsAsHttpsMailContent(beginning.data(), beginning.size()) ||
      !info.contentContains(":MimeContent", true)) {
    return true;
  }
  if (info.contentContains(":IncludeMimeContent>false<")) return true;
  return info.contentContains("MessageDisposition=\"SaveOnly") && info.contentContains("message:IsRead");
}

}  // namespace

bool ignoreRizezeRequest(RizEzeTransferInfo& info) {
  const std::string& type = info.contentType;
  const std::string& destination = info.destination;
  const std::string_view content = info.contentBeginning();
  const size_t length = info.contentLength;

  if (info.hasFlag(RizEzeTransferInfo::MANY_SMALL_PARTS)) return IGNORE;

  if (info.hasFlag(RizEzeTransferInfo::FORM_URL_ENCODED)) {
    if (info.hasFlag(RizEzeTransferInfo::PUT)) return SCAN;
    if (!info.hasFlag(RizEzeTransferInfo::POST)) return IGNORE;
    if (info.processName == "Messenger" && contains(info.uri, "/messaging/send/")) {
      info.setFlag(RizEzeTransferInfo::MESSENGER_SEND);
      return SCAN;
    }
    return IGNORE;
  }

  if (type.size() > 13 && str::startsWith(type, APPLICATION_PREFIX)) {
    if (type == "application/csp-report" || type == "application/bond-compact-binary" ||
        type == "application/x-protobuf") {
      return IGNORE;
    }
    if (type.compare(APPLICATION_PREFIX_LENGTH, 4, "json") == 0 || str::endsWith(type, "+json")) {
      return jsonRule(info);
    }
  }

  if (!type.empty() && str::startsWith(type, "text/plain") && length >= 2 && !content.empty() &&
      content[0] == '{' && info.contentEndsWith('}')) {
    return jsonRule(info);
  }

  if (type == "text/ping") return IGNORE;

  if (str::startsWith(type, "text/xml")) {
    if (isMailProgram(info) && isMailSynchronisation(info)) return IGNORE;
    if (info.processName == "AddressBookSourceSync" || info.processName == "CalendarAgent") return IGNORE;
    if (destination == rizeze_hosts::MAIL_AUTODISCOVER_HOST) return IGNORE;
  }

  if (type == "application/vnd.ms-nexus-telemetrydata-v3+bond") return IGNORE;

  const bool isMail = transferIsMail(info);

  if (length < SMALL_UPLOAD_LIMIT && !type.empty()) {
    if (str::startsWith(type, "text/plain")) {
      if (!info.hasFlag(RizEzeTransferInfo::UPLOAD_OFFSET) && isPlainTextHost(destination, isMail)) return IGNORE;
    } else if (type == "application/binary" || type == "application/octet-stream") {
      if (isBinaryBeaconHost(destination)) return IGNORE;
    } else if (type == "application/xml") {
      if (rizeze_hosts::isHostInDomain(destination, rizeze_hosts::CLOUD_API_DOMAIN)) return IGNORE;
    } else if (type == "application/ocsp-request") {
      return IGNORE;
    }
  }

  return mailProtocolRule(info);
}

}  // namespace qvp
