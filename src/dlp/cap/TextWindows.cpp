#include "src/dlp/cap/TextWindows.h"

namespace cf {

namespace {

// White space as isspace() knows it in the C locale: no letter's lower-case form
// depends on what lies across it, and every walk over an identifier stops at it.
bool isWhiteSpace(char byte) {
  return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r' || byte == '\v' || byte == '\f';
}

}  // namespace

TextWindows::TextWindows(const char* text, std::size_t length, const TextWindowing& windowing)
    : text_(text), length_(length), windowing_(windowing) {}

bool TextWindows::single() const {
  // Windows pay off only when at least two of them fit besides their margins.
  return windowing_.ownedSize == 0 || length_ <= 2 * (windowing_.ownedSize + 2 * windowing_.margin);
}

TextWindow TextWindows::windowFrom(std::size_t ownedBegin) const {
  TextWindow window{};
  window.ownedBegin = ownedBegin;
  window.ownedEnd = length_ - ownedBegin <= windowing_.ownedSize ? length_
                                                                   : edgeAtOrAfter(ownedBegin + windowing_.ownedSize);
  // A last stretch shorter than a window joins the one before it.
  if (length_ - window.ownedEnd < windowing_.ownedSize / 2) window.ownedEnd = length_;
  window.begin = ownedBegin <= windowing_.margin ? 0 : edgeAtOrBefore(ownedBegin - windowing_.margin);
  window.end = length_ - window.ownedEnd <= windowing_.margin ? length_
                                                               : edgeAtOrAfter(window.ownedEnd + windowing_.margin);
  return window;
}

std::size_t TextWindows::edgeAtOrAfter(std::size_t from) const {
  for (std::size_t at = from; at < length_; ++at) {
    if (at > 0 && isWhiteSpace(text_[at - 1])) return at;
  }
  return length_;
}

std::size_t TextWindows::edgeAtOrBefore(std::size_t from) const {
  for (std::size_t at = from; at > 0; --at) {
    if (isWhiteSpace(text_[at - 1])) return at;
  }
  return 0;
}

}  // namespace cf
