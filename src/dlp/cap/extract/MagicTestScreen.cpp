#include "src/dlp/cap/extract/MagicTestScreen.h"

#include <utility>

#include "src/util/AsciiBytes.h"

namespace cf {

namespace {

// libmagic compares in the C locale: its letters are A to Z and a to z, and its
// blanks those of isSpaceOrLineControl.
bool isLower(unsigned char byte) { return byte >= 'a' && byte <= 'z'; }
bool isUpper(unsigned char byte) { return byte >= 'A' && byte <= 'Z'; }
unsigned char otherCase(unsigned char byte) {
  if (isLower(byte)) return static_cast<unsigned char>(byte - 'a' + 'A');
  if (isUpper(byte)) return static_cast<unsigned char>(byte - 'A' + 'a');
  return byte;
}

}  // namespace

MagicTestScreen::MagicTestScreen() = default;

void MagicTestScreen::add(ScreenableBytes test) {
  if (test.pattern.empty()) return;
  ++bytesTests_;
  if (test.offset != 0) {
    furtherIn_.push_back(std::move(test));
    return;
  }
  const unsigned char first = static_cast<unsigned char>(test.pattern[0]);
  if (test.looseBlanks && qvp::isSpaceOrLineControl(first)) {
    anyFirstByte_.push_back(std::move(test));
    return;
  }
  // Every first byte of the data that the first byte of the pattern admits.
  std::array<bool, 256> admitted{};
  if (!test.mask.empty()) {
    const unsigned char mask = static_cast<unsigned char>(test.mask[0]);
    for (unsigned byte = 0; byte < 256; ++byte) admitted[byte] = (byte & mask) == first;
  } else {
    admitted[first] = true;
    if ((test.lowerMatchesEither && isLower(first)) || (test.upperMatchesEither && isUpper(first))) {
      admitted[otherCase(first)] = true;
    }
  }
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (admitted[byte]) byFirstByte_[byte].push_back(test);
  }
}

void MagicTestScreen::add(ScreenableSearch search) { searches_.add(std::move(search)); }

bool MagicTestScreen::matchesAt(const ScreenableBytes& test, const unsigned char* data, std::size_t length) {
  std::size_t at = test.offset;
  for (std::size_t k = 0; k < test.pattern.size(); ++k) {
    const unsigned char wanted = static_cast<unsigned char>(test.pattern[k]);
    if (test.looseBlanks && qvp::isSpaceOrLineControl(wanted)) {
      while (at < length && qvp::isSpaceOrLineControl(data[at])) ++at;
      continue;
    }
    const unsigned char byte = at < length ? data[at] : 0;
    ++at;
    if (!test.mask.empty()) {
      if ((byte & static_cast<unsigned char>(test.mask[k])) != wanted) return false;
      continue;
    }
    if (byte == wanted) continue;
    if (((test.lowerMatchesEither && isLower(wanted)) || (test.upperMatchesEither && isUpper(wanted))) &&
        otherCase(byte) == wanted) {
      continue;
    }
    return false;
  }
  return true;
}

bool MagicTestScreen::anyMightMatch(const char* data, std::size_t length) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  const unsigned char first = length > 0 ? bytes[0] : 0;
  for (const auto* tests : {&byFirstByte_[first], &anyFirstByte_, &furtherIn_}) {
    for (const ScreenableBytes& test : *tests) {
      if (matchesAt(test, bytes, length)) return true;
    }
  }
  return searches_.anyMightMatch(data, length);
}

}  // namespace cf
