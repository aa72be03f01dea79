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
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  std::size_t firstShown = length - std::min(MAX_SHOWN_BYTES, length / 2);
  while (firstShown < length && isContinuationByte(static_cast<unsigned char>(text[firstShown]))) ++firstShown;
  const std::string lengthNote = " (length " + std::to_string(length) + ")";
  // Built in one piece: every finding of a scan passes through here.
  std::string shown;
  shown.reserve(length + lengthNote.size());
  shown.append(firstShown, '*');
  const bool wellFormed = qvp::str::isUTF8(text + firstShown, length - firstShown);
  for (std::size_t i = firstShown; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    shown += (byte < 0x80 ? !isPrintableAscii(byte) : !wellFormed) ? '?' : static_cast<char>(byte);
  }
  return shown += lengthNote;
}

}  // namespace cf
