#include "src/dlp/cap/extract/MagicSearchScreen.h"

#include <algorithm>
#include <utility>

#include "src/util/AsciiBytes.h"

namespace cf {

namespace {

// libmagic compares in the C locale: its letters are A to Z, and its blanks
// those of isSpaceOrLineControl.
unsigned char lowerCase(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}
// A text with a byte-order mark is searched without it: its positions lie this
// much further into the data.
constexpr std::size_t BYTE_ORDER_MARK_LENGTH = 3;

}  // namespace

MagicSearchScreen::MagicSearchScreen() = default;

void MagicSearchScreen::add(ScreenableSearch search) {
  if (search.pattern.empty()) return;
  const unsigned char first = static_cast<unsigned char>(search.pattern[0]);
  if (search.looseBlanks && qvp::isSpaceOrLineControl(first)) {
    // Its match may begin anywhere.
    firstBytes_.fill(true);
  }
  firstBytes_[first] = true;
  firstBytes_[lowerCase(first)] = true;
  if (first >= 'a' && first <= 'z') firstBytes_[first - 'a' + 'A'] = true;
  window_ = std::max(window_, std::size_t{search.offset} + search.range + BYTE_ORDER_MARK_LENGTH);
  searches_.push_back(std::move(search));
}

bool MagicSearchScreen::matchesAt(const ScreenableSearch& search, const unsigned char* data, std::size_t length,
                                  std::size_t start) const {
  std::size_t at = start;
  for (const char character : search.pattern) {
    const unsigned char wanted = static_cast<unsigned char>(character);
    if (search.looseBlanks && qvp::isSpaceOrLineControl(wanted)) {
      while (at < length && qvp::isSpaceOrLineControl(data[at])) ++at;
      continue;
    }
    if (at >= length || lowerCase(data[at]) != lowerCase(wanted)) return false;
    ++at;
  }
  return true;
}

bool MagicSearchScreen::anyMightMatch(const char* data, std::size_t length) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t end = std::min(length, window_);
  for (std::size_t position = 0; position < end; ++position) {
    if (!firstBytes_[bytes[position]]) continue;
    for (const ScreenableSearch& search : searches_) {
      if (position >= search.offset && position - search.offset < search.range + BYTE_ORDER_MARK_LENGTH &&
          matchesAt(search, bytes, length, position)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace cf
