#include "src/dlp/cap/extract/MailContent.h"

#include <algorithm>

#include "src/dlp/cap/extract/MultiPartParseUtils.h"
#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

namespace cf {

namespace {

// How far into the content the header fields are looked for.
constexpr size_t EMAIL_HEADERS_SPAN = 4000;
constexpr size_t MESSAGE_HEADERS_SPAN = 8000;

rfc822::StringRange firstBytes(const char* data, size_t len, size_t span) {
  if (data == nullptr) return {nullptr, nullptr};
  return {data, data + std::min(len, span)};
}

}  // namespace

bool hasEmailHeaders(const char* data, size_t len) {
  // With their colons the names only match fields whose colon is followed by
  // white space, as a mail writer puts them.
  static const char* const FIELDS[] = {"Content-Type:", "Subject:", "From:", "To:", "Content-Transfer-Encoding:",
                                       "Message-Id:"};
  const rfc822::StringRange range = firstBytes(data, len, EMAIL_HEADERS_SPAN);
  int present = 0;
  for (const char* field : FIELDS) {
    if (!rfc822::getMessageHeaderField(range, field).empty()) ++present;
  }
  return present >= 3;
}

bool isRfc1341InternetMessageContent(const char* data, size_t len) {
  const rfc822::StringRange range = firstBytes(data, len, MESSAGE_HEADERS_SPAN);
  const std::string contentType = rfc822::getMessageHeaderField(range, "Content-Type");
  return contentType.size() > 10 && contentType.compare(0, 10, "multipart/") == 0 &&
         !MultiPartParseUtils::delimitedFieldGetProperty(contentType, "boundary").empty();
}

bool isBase64InlinedEmailFile(const char* data, size_t len, std::string& fileName) {
  const rfc822::StringRange range = firstBytes(data, len, MESSAGE_HEADERS_SPAN);
  if (rfc822::getMessageHeaderField(range, "Content-Transfer-Encoding") != "base64") return false;
  const std::string disposition = rfc822::getMessageHeaderField(range, "Content-Disposition");
  if (disposition.compare(0, 6, "inline") != 0) return false;
  static const char FILENAME[] = "filename=";
  const size_t at = disposition.size() > 8 ? disposition.find(FILENAME) : std::string::npos;
  if (at != std::string::npos) {
    const size_t start = at + sizeof(FILENAME) - 1;
    const size_t stop = disposition.find(';', start);
    fileName = disposition.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  }
  return true;
}

}  // namespace cf
