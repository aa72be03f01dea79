#include "src/dlp/cap/FindingMask.h"

#include <algorithm>

#include "src/util/StringUtils.h"

namespace cf {

namespace {

constexpr std::size_t MAX_SHOWN_BYTES = 4;

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

}  // namespace

std::string maskedFinding(const char* text, std::size_t length) {
  if (text == nullptr) length = 0;
  std::string shown(text != nullptr ? text : "", length);
  std::size_t firstShown = length - std::min(MAX_SHOWN_BYTES, length / 2);
  while (firstShown < length && isContinuationByte(static_cast<unsigned char>(shown[firstShown]))) {
    ++firstShown;
  }
  if (firstShown > 0) {
    qvp::str::maskArray(shown.data(), length, '*', 0, firstShown);
  }
  const bool wellFormed = qvp::str::isUTF8(shown.data() + firstShown, length - firstShown);
  for (std::size_t i = firstShown; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(shown[i]);
    if (byte < 0x80 ? !isPrintableAscii(byte) : !wellFormed) shown[i] = '?';
  }
  return shown + " (length " + std::to_string(length) + ")";
}

}  // namespace cf
