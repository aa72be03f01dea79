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
  const auto index = static_cast<std::uint32_t>(searches_.size());
  const unsigned char first = static_cast<unsigned char>(search.pattern[0]);
  if (search.looseBlanks && qvp::isSpaceOrLineControl(first)) {
    // Its match may begin anywhere.
    anyFirstByte_.push_back(index);
  } else {
    byFirstByte_[lowerCase(first)].push_back(index);
  }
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
  const auto mightMatchAt = [&](std::uint32_t index, std::size_t position) {
    const ScreenableSearch& search = searches_[index];
    return position >= search.offset && position - search.offset < search.range + BYTE_ORDER_MARK_LENGTH &&
           matchesAt(search, bytes, length, position);
  };
  for (std::size_t position = 0; position < end; ++position) {
    for (const std::uint32_t index : byFirstByte_[lowerCase(bytes[position])]) {
      if (mightMatchAt(index, position)) return true;
    }
    for (const std::uint32_t index : anyFirstByte_) {
      if (mightMatchAt(index, position)) return true;
    }
  }
  return false;
}

}  // namespace cf
