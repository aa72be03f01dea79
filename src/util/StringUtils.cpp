#include "src/util/StringUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <cctype>

namespace qvp {
namespace str {

namespace {

// Characters that are not hexadecimal digits count as 0, so any text decodes to
// a definite value.
unsigned hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

bool isAllowedAscii(unsigned char byte) { return byte == 9 || byte == 10 || byte == 13 || (byte >= 32 && byte <= 126); }

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// ASCII that text holds: printable characters, and of the controls only bell,
// backspace, tab, line feed, vertical tab, form feed, carriage return and
// escape (what libmagic counts as text too).
bool isTextAscii(unsigned char byte) {
  return (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x07 && byte <= 0x0D) || byte == 0x1B;
}

// The length (2 to 4) of the multi-byte UTF-8 sequence that begins at `bytes`
// (whose first byte is at least 0x80), of which `available` bytes are there; 0
// when the bytes there cannot begin one. A sequence the end cuts short counts
// by its whole length when the bytes there are a well-formed beginning of it.
size_t utf8SequenceLength(const unsigned char* bytes, size_t available) {
  const unsigned char lead = bytes[0];
  // The second byte's range is narrower after some lead bytes: that is what
  // rules out overlong forms, surrogates and code points above U+10FFFF.
  size_t following = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
  } else if (lead == 0xE0) {
    following = 2;
    secondLow = 0xA0;
  } else if (lead >= 0xE1 && lead <= 0xEC) {
    following = 2;
  } else if (lead == 0xED) {
    following = 2;
    secondHigh = 0x9F;
  } else if (lead == 0xEE || lead == 0xEF) {
    following = 2;
  } else if (lead == 0xF0) {
    following = 3;
    secondLow = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    following = 3;
  } else if (lead == 0xF4) {
    following = 3;
    secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (available > 1 && (bytes[1] < secondLow || bytes[1] > secondHigh)) return 0;
  for (size_t k = 2; k <= following && k < available; ++k) {
    if (!isContinuation(bytes[k])) return 0;
  }
  return following + 1;
}

}  // namespace

IsOneOf::IsOneOf(const char* characters) : characters_(characters != nullptr ? characters : "") {}

bool IsOneOf::operator()(char c) const { return c != '\0' && characters_.find(c) != std::string::npos; }

void trimString(std::string& text, IsOneOf set) {
  size_t end = text.size();
  while (end > 0 && set(text[end - 1])) --end;
  text.erase(end);
  size_t start = 0;
  while (start < text.size() && set(text[start])) ++start;
  text.erase(0, start);
}

std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void leftPadString(std::string& text, size_t width, char fill) {
  if (text.size() < width) text.insert(0, width - text.size(), fill);
}

void hexEncode(const unsigned char* data, size_t length, std::string& out) {
  static const char DIGITS[] = "0123456789abcdef";
  out.clear();
  if (data == nullptr) return;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(DIGITS[data[i] >> 4]);
    out.push_back(DIGITS[data[i] & 0x0F]);
  }
}

bool hexDecode(const std::string& hex, std::string& out) {
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>((hexDigitValue(hex[i]) << 4) | hexDigitValue(hex[i + 1])));
  }
  return hex.size() % 2 == 0;
}

bool hexDecodeExactly(const std::string& hex, size_t bytes, std::string& out) {
  out.clear();
  if (hex.size() != 2 * bytes) return false;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return hexDecode(hex, out);
}

bool isUTF8(const char* data, size_t length) {
  if (data == nullptr) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      if (!isAllowedAscii(bytes[i])) return false;
      ++i;
      continue;
    }
    const size_t sequence = utf8SequenceLength(bytes + i, length - i);
    if (sequence == 0 || sequence > length - i) return false;
    i += sequence;
  }
  return true;
}

size_t utf8CharacterLength(const char* data, size_t available) {
  if (data == nullptr || available == 0) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  if (bytes[0] < 0x80) return 1;
  const size_t sequence = utf8SequenceLength(bytes, available);
  return sequence <= available ? sequence : 0;
}

std::string utf8Escaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const size_t character = byte < 0x80 ? (isAllowedAscii(byte) ? 1 : 0) : utf8CharacterLength(&text[i], text.size() - i);
    if (character > 0) {
      escaped.append(text, i, character);
      i += character;
      continue;
    }
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", byte);
    escaped += hex;
    ++i;
  }
  return escaped;
}

bool neverInUtf8Text(unsigned char byte) {
  if (byte < 0x80) return !isTextAscii(byte);
  return byte == 0xC0 || byte == 0xC1 || byte >= 0xF5;
}

bool isUtf8Text(const char* data, size_t length) {
  if (data == nullptr) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
  size_t i = 0;
  while (i < length) {
    // Text is mostly printable ASCII: eight bytes at a time while none has its
    // high bit set, none is below a blank (a line feed ends the run) and none is
    // DEL.
    while (length - i >= sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, bytes + i, sizeof(word));
      const uint64_t deletes = word ^ (0x7F * ONES);
      const bool plain = ((word | ((word - 0x20 * ONES) & ~word) | ((deletes - ONES) & ~deletes)) & HIGH_BITS) == 0;
      if (!plain) break;
      i += sizeof(word);
    }
    if (i >= length) break;
    if (bytes[i] < 0x80) {
      if (!isTextAscii(bytes[i])) return false;
      ++i;
      continue;
    }
    const size_t sequence = utf8SequenceLength(bytes + i, length - i);
    if (sequence == 0) return false;
    i += sequence;  // past the end when the end cut the sequence short
  }
  return true;
}

int wildcmp(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 0;
  // Only the latest '*' is ever retried: letting it swallow one more character is
  // enough, so the match takes at most pattern length times text length steps.
  const char* star = nullptr;
  const char* starText = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      starText = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star != nullptr) {
      pattern = star + 1;
      text = ++starText;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0' ? 1 : 0;
}

void maskArray(char* buffer, size_t length, char fill, size_t start, size_t count) {
  if (buffer == nullptr || start >= length) return;
  const size_t end = (count == 0 || count > length - start) ? length : start + count;
  for (size_t i = start; i < end; ++i) buffer[i] = fill;
}

int replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return 0;
  int count = 0;
  for (size_t position = text.find(from); position != std::string::npos;
       position = text.find(from, position + to.size())) {
    text.replace(position, from.size(), to);
    ++count;
  }
  return count;
}

bool startsWith(const std::string& text, const char* prefix, size_t at) {
  const size_t length = strlen(prefix);
  return text.size() >= at + length && text.compare(at, length, prefix) == 0;
}

bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace str
}  // namespace qvp
