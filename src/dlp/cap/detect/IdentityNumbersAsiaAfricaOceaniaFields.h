#pragma once

// Reading the fixed layouts of the Asian, African, Oceanian and Middle Eastern
// identity numbers: whether the text has a layout, the digit values it holds and
// the numbers and weighted sums they make. Callers have checked the length, so
// these read exactly the bytes they are given.

#include <cstddef>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf::dlp::asiaAfricaOceania {

// The size of a layout written as a string literal.
template <std::size_t N>
constexpr std::size_t sizeOf(const char (&)[N]) {
  return N - 1;
}

inline int digitValue(unsigned char byte) { return byte - '0'; }

// The text has `layout`: 'D' stands for any digit, every other character for itself.
template <std::size_t N>
bool matchesLayout(const unsigned char* text, const char (&layout)[N]) {
  for (std::size_t index = 0; index + 1 < N; ++index) {
    const bool matches = layout[index] == 'D' ? isDigit(text[index]) : text[index] == layout[index];
    if (!matches) {
      return false;
    }
  }
  return true;
}

// The values of the digits among the first `size` bytes, separators skipped.
inline void collectDigits(const unsigned char* text, std::size_t size, unsigned char* values) {
  for (std::size_t index = 0; index < size; ++index) {
    if (isDigit(text[index])) {
      *values++ = static_cast<unsigned char>(digitValue(text[index]));
    }
  }
}

// The number written by `count` digit values (at most nine).
inline int numberOf(const unsigned char* values, std::size_t count) {
  int number = 0;
  for (std::size_t index = 0; index < count; ++index) {
    number = number * 10 + values[index];
  }
  return number;
}

inline int weightedSum(const unsigned char* values, const int* weights, std::size_t count) {
  int sum = 0;
  for (std::size_t index = 0; index < count; ++index) {
    sum += values[index] * weights[index];
  }
  return sum;
}

// Month 01-12 and day 01-31 of the YYMMDD that starts the digit values.
inline bool plausibleMonthAndDay(const unsigned char* values) {
  const int month = numberOf(values + 2, 2);
  const int day = numberOf(values + 4, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

inline bool isOneOf(int value, const int* values, std::size_t count) {
  for (std::size_t index = 0; index < count; ++index) {
    if (values[index] == value) {
      return true;
    }
  }
  return false;
}

}  // namespace cf::dlp::asiaAfricaOceania
