#pragma once

// Reading the fixed fields of the Western and Northern European identity numbers:
// character classes and the values of digit and letter runs. Callers have checked
// the length, so these read exactly the bytes they are given.

#include <cstddef>
#include <cstdint>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf::dlp::identity {

inline unsigned digitValue(unsigned char digit) { return static_cast<unsigned>(digit - '0'); }

inline bool isUpperAlphanumeric(unsigned char byte) { return isDigit(byte) || isUpperLetter(byte); }

// Digits 0 to 9, letters A = 10 to Z = 35.
inline unsigned alphanumericValue(unsigned char byte) {
  return isDigit(byte) ? digitValue(byte) : static_cast<unsigned>(byte - 'A' + 10);
}

inline bool allUpperLetters(const unsigned char* text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!isUpperLetter(text[i])) return false;
  }
  return true;
}

// The number that `count` digits (at most 19) write.
inline std::uint64_t decimalValue(const unsigned char* digits, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + digitValue(digits[i]);
  return value;
}

inline unsigned twoDigitValue(const unsigned char* digits) {
  return digitValue(digits[0]) * 10 + digitValue(digits[1]);
}

}  // namespace cf::dlp::identity
