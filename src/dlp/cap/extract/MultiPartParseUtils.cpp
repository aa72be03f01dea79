#include "src/dlp/cap/extract/MultiPartParseUtils.h"

#include <algorithm>
#include <cstring>

#include "src/util/StringUtils.h"

namespace cf {

namespace {

// The first occurrence of the needle in the haystack, or null.
const char* findBytes(const char* haystack, size_t haystackLength, const char* needle, size_t needleLength) {
  if (needleLength == 0 || haystackLength < needleLength) return nullptr;
  return static_cast<const char*>(memmem(haystack, haystackLength, needle, needleLength));
}

}  // namespace

size_t MultiPartParseUtils::findDelimiterEnd(const std::string& buffer, const char* input, size_t length,
                                             const char* delimiter, size_t delimiterLength) {
  if (delimiterLength == 0) return NO_DELIMITER;
  // A delimiter may begin in the bytes buffered by an earlier call: look at the
  // seam between them and the new input first.
  if (!buffer.empty()) {
    const size_t tailLength = std::min(buffer.size(), delimiterLength - 1);
    const size_t headLength = std::min(length, delimiterLength - 1);
    if (tailLength + headLength >= delimiterLength) {
      std::string seam(buffer, buffer.size() - tailLength, tailLength);
      seam.append(input, headLength);
      const char* found = findBytes(seam.data(), seam.size(), delimiter, delimiterLength);
      if (found != nullptr) return static_cast<size_t>(found - seam.data()) + delimiterLength - tailLength;
    }
  }
  const char* found = findBytes(input, length, delimiter, delimiterLength);
  return found != nullptr ? static_cast<size_t>(found - input) + delimiterLength : NO_DELIMITER;
}

int MultiPartParseUtils::processInput(std::string& buffer, const char*& cursor, size_t length, const char* delimiter,
                                      size_t delimiterLength, size_t limit) {
  if (delimiterLength == 0) return NOT_FOUND;
  const size_t through = findDelimiterEnd(buffer, cursor, length, delimiter, delimiterLength);
  if (through != NO_DELIMITER) {
    buffer.append(cursor, through);
    cursor += through;
    return FOUND;
  }
  buffer.append(cursor, length);
  cursor += length;
  return buffer.size() > limit ? LIMIT_EXCEEDED : NOT_FOUND;
}

int MultiPartParseUtils::processHeaderBlockInput(std::string& buffer, const char*& cursor, size_t length,
                                                size_t limit) {
  // The byte `back` places before input byte `index`, from the buffer when it lies
  // there; -1 before the start.
  auto before = [&](size_t index, size_t back) -> int {
    if (back <= index) return static_cast<unsigned char>(cursor[index - back]);
    const size_t fromBuffer = back - index;
    return fromBuffer <= buffer.size() ? static_cast<unsigned char>(buffer[buffer.size() - fromBuffer]) : -1;
  };
  const char* end = cursor + length;
  for (const char* lineFeed = cursor; lineFeed < end; ++lineFeed) {
    lineFeed = static_cast<const char*>(std::memchr(lineFeed, '\n', static_cast<size_t>(end - lineFeed)));
    if (lineFeed == nullptr) break;
    const size_t index = static_cast<size_t>(lineFeed - cursor);
    const int previous = before(index, 1);
    if (previous == '\n' || (previous == '\r' && before(index, 2) == '\n')) {
      buffer.append(cursor, index + 1);
      cursor += index + 1;
      return FOUND;
    }
  }
  buffer.append(cursor, length);
  cursor += length;
  return buffer.size() > limit ? LIMIT_EXCEEDED : NOT_FOUND;
}

std::string MultiPartParseUtils::delimitedFieldGetProperty(const std::string& value, const char* name) {
  if (name == nullptr) return std::string();
  const size_t nameLength = std::strlen(name);
  size_t start = 0;
  while (start <= value.size()) {
    size_t stop = value.find(';', start);
    if (stop == std::string::npos) stop = value.size();
    std::string piece = value.substr(start, stop - start);
    qvp::str::trimString(piece, " \t\r\n\v\f");
    if (piece.size() > nameLength && piece.compare(0, nameLength, name) == 0 && piece[nameLength] == '=') {
      std::string parameter = piece.substr(nameLength + 1);
      qvp::str::trimString(parameter, " \t\"");
      return parameter;
    }
    start = stop + 1;
  }
  return std::string();
}

}  // namespace cf
