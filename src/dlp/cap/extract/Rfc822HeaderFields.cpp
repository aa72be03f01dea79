#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

#include <cstring>

#include "src/util/AsciiBytes.h"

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

// Hands out the lines of a range, each without its line end: LF, or CR LF, as
// mail is written both ways. A line whose line end ends the range, and the bytes
// after the last line end, are never handed out: the caller cannot tell them from
// a block cut short.
class LineCursor {
 public:
  explicit LineCursor(const StringRange& range)
      : next_(range.begin), end_(range.begin != nullptr && range.end > range.begin ? range.end : range.begin) {}

  bool nextLine(const char*& lineBegin, const char*& lineEnd) {
    if (next_ == nullptr || next_ >= end_) return false;
    const auto* lineFeed = static_cast<const char*>(std::memchr(next_, '\n', static_cast<size_t>(end_ - next_)));
    if (lineFeed == nullptr || end_ - lineFeed == 1) return false;
    lineBegin = next_;
    lineEnd = lineFeed > next_ && lineFeed[-1] == '\r' ? lineFeed - 1 : lineFeed;
    next_ = lineFeed + 1;
    return true;
  }

 private:
  const char* next_;
  const char* end_;
};

const char* skipWhiteSpace(const char* from, const char* end) {
  while (from != end && qvp::isSpaceOrLineControl(*from)) ++from;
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
      if (!qvp::isSpaceOrLineControl(*lineBegin)) break;
      value.append(lineBegin, lineEnd);
      continue;
    }
    const size_t lineLength = static_cast<size_t>(lineEnd - lineBegin);
    if (lineLength <= nameLength || !equalIgnoringAsciiCase(lineBegin, name, nameLength)) continue;
    const char* after = lineBegin + nameLength;
    // The name must end here; otherwise it is only the start of a longer field name.
    if (!qvp::isSpaceOrLineControl(*after) && *after != ':') continue;
    while (after != lineEnd && (qvp::isSpaceOrLineControl(*after) || *after == ':')) ++after;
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
    if (qvp::isSpaceOrLineControl(*lineBegin)) {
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
