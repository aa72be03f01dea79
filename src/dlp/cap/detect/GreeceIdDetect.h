#pragma once

#include <cstddef>

namespace cf {

// Greek identity numbers, searched only after their letter prefix. Takes the text
// from the byte after the keyword, the bytes available from there and the
// keyword's length; returns the length of keyword and number together, or 0.
class GreeceIdDetect {
 public:
  // Six digits, after one optional space or TAB to CR. Nothing is asked of the
  // byte after them.
  static std::size_t validate(const char* text, std::size_t length, std::size_t keywordLength);
};

}  // namespace cf
