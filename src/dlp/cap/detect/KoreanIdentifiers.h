#pragma once

#include <cstddef>

namespace cf {

// Korean passport numbers, searched only after their letter prefix. Takes the
// text from the first byte of the keyword, the bytes available from there and
// the keyword's length; returns the length of keyword and number together, or 0.
class KoreanPassportDetect {
 public:
  // Eight digits after a two-letter keyword, seven after any other, with '-' and
  // ' ' passed over between them; no further digit may follow.
  static std::size_t validate(const char* text, std::size_t length, std::size_t keywordLength);
};

// Korean driving-licence numbers, searched only after a keyword. Takes the text
// from the byte after the keyword, the bytes available from there and the
// keyword's length; returns the length of keyword and number together, or 0.
class KoreanDrivingLicenceDetect {
 public:
  // After one optional space or TAB to CR: DD-DDDDDD-DD, DD DDDDDD DD or ten
  // digits.
  static std::size_t validate(const char* text, std::size_t length, std::size_t keywordLength);
};

}  // namespace cf
