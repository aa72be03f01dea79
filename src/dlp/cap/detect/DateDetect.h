#pragma once

#include <cstddef>

namespace cf {

// The numbers around an English month name. Both checks take the text from the
// month keyword's first byte, the bytes available from there and the keyword's
// length (the month with its trailing space).
class DateDetect {
 public:
  // "month D, YYYY" or "month DD, YYYY" with a day up to 31 and a year from 1910
  // to 2020: the length from the keyword's start, or 0.
  static std::size_t validate(const char* text, std::size_t length, std::size_t keywordLength);

  // Four digits after the keyword writing a year from 1900 to 2020 ("5 January
  // 2019" seen from the month): keyword length + 4, or 0.
  static std::size_t validateYear(const char* text, std::size_t length, std::size_t keywordLength);
};

}  // namespace cf
