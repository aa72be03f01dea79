#include "src/util/WideText.h"

#include <cstdint>

namespace qvp {
namespace str {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isScalarValue(uint32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

}  // namespace

std::wstring utf8ToWide(const char* text, size_t length) {
  std::wstring result;
  result.reserve(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      result.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      value = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      value = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      value = lead & 0x07;
      smallest = 0x10000;
    } else {
      ++i;  // a continuation byte or 0xF8..0xFF cannot start a sequence
      continue;
    }
    bool complete = i + extra < length;
    for (size_t k = 1; complete && k <= extra; ++k) {
      if (!isContinuation(bytes[i + k])) {
        complete = false;
        break;
      }
      value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    if (!complete || value < smallest || !isScalarValue(value)) {
      ++i;  // drop the lead byte only: what follows may start a valid sequence
      continue;
    }
    result.push_back(static_cast<wchar_t>(value));
    i += extra + 1;
  }
  return result;
}

std::wstring utf8ToWide(const std::string& text) { return utf8ToWide(text.data(), text.size()); }

size_t encodeUtf8(uint32_t codePoint, char* out) {
  if (!isScalarValue(codePoint)) return 0;
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

std::string wideToUtf8(const std::wstring& text) {
  std::string result;
  result.reserve(text.size());
  char bytes[4];
  for (const wchar_t character : text) {
    // A negative value becomes no scalar and is skipped.
    result.append(bytes, encodeUtf8(static_cast<uint32_t>(character), bytes));
  }
  return result;
}

}  // namespace str
}  // namespace qvp
