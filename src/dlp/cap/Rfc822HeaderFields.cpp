#include "src/dlp/cap/Rfc822HeaderFields.h"

#include <cstring>

#include "src/dlp/cap/DlpValidatorSupport.h"

namespace cf {
namespace rfc822 {
namespace {

char asciiLower(char byte) { return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool equalIgnoringAsciiCase(const char* left, const char* right, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (asciiLower(left[i]) != asciiLower(right[i])) return false;
  }
  return true;
}

// Hands out the lines of a range, each without its CR LF. A line whose CR LF ends
// the range, and the bytes after the last CR LF, are never handed out: the caller
// cannot tell them from a block cut short.
class LineCursor {
 public:
  explicit LineCursor(const StringRange& range)
      : next_(range.begin), end_(range.begin != nullptr && range.end > range.begin ? range.end : range.begin) {}

  bool nextLine(const char*& lineBegin, const char*& lineEnd) {
    for (const char* p = next_; p != nullptr && end_ - p >= 2; ++p) {
      if (p[0] != '\r' || p[1] != '\n') continue;
      if (end_ - p == 2) return false;
      lineBegin = next_;
      lineEnd = p;
      next_ = p + 2;
      return true;
    }
    return false;
  }

 private:
  const char* next_;
  const char* end_;
};

const char* skipWhiteSpace(const char* from, const char* end) {
  while (from != end && dlp::isSpaceOrLineControl(*from)) ++from;
  return from;
}

}  // namespace

std::string getMessageHeaderField(const StringRange& range, const char* name) {
  std::string value;
  // An empty name would match the first line that starts with white space or ':'.
  if (name == nullptr || name[0] == '\0') return value;
  const size_t nameLength = std::strlen(name);

  LineCursor lines(range);
  const char* lineBegin = nullptr;
  const char* lineEnd = nullptr;
  bool matched = false;
  while (lines.nextLine(lineBegin, lineEnd)) {
    if (lineBegin == lineEnd) break;
    if (matched) {
      if (!dlp::isSpaceOrLineControl(*lineBegin)) break;
      value.append(lineBegin, lineEnd);
      continue;
    }
    const size_t lineLength = static_cast<size_t>(lineEnd - lineBegin);
    if (lineLength <= nameLength || !equalIgnoringAsciiCase(lineBegin, name, nameLength)) continue;
    const char* after = lineBegin + nameLength;
    // The name must end here; otherwise it is only the start of a longer field name.
    if (!dlp::isSpaceOrLineControl(*after) && *after != ':') continue;
    while (after != lineEnd && (dlp::isSpaceOrLineControl(*after) || *after == ':')) ++after;
    value.assign(after, lineEnd);
    matched = true;
  }
  return value;
}

void forEachMessageHeaderField(const StringRange& range, HeaderFieldCallback callback, void* user) {
  if (callback == nullptr) return;
  std::string pendingName;
  std::string pendingValue;

  LineCursor lines(range);
  const char* lineBegin = nullptr;
  const char* lineEnd = nullptr;
  while (lines.nextLine(lineBegin, lineEnd)) {
    if (lineBegin == lineEnd) break;
    if (dlp::isSpaceOrLineControl(*lineBegin)) {
      pendingValue.append(skipWhiteSpace(lineBegin, lineEnd), lineEnd);
      continue;
    }
    if (!pendingName.empty() && !callback(pendingName, pendingValue, user)) return;
    pendingName.clear();
    pendingValue.clear();
    const void* colon = std::memchr(lineBegin, ':', static_cast<size_t>(lineEnd - lineBegin));
    if (colon == nullptr) continue;
    const char* nameEnd = static_cast<const char*>(colon);
    pendingName.assign(lineBegin, nameEnd);
    pendingValue.assign(skipWhiteSpace(nameEnd + 1, lineEnd), lineEnd);
  }
  if (!pendingName.empty()) callback(pendingName, pendingValue, user);
}

}  // namespace rfc822
}  // namespace cf
