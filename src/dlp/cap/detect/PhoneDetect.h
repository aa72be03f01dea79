#pragma once

#include <cstddef>

namespace cf {

// Phone numbers written after a keyword that announces them: a calling code, a
// Korean, Japanese, Turkish or Colombian area or mobile prefix, or white space
// and a trunk 0. Each check takes the text from the first byte of the keyword,
// the bytes available from there and the keyword's length, and returns the length
// of keyword and number together, or 0 when no number of its kind follows. A byte
// at or past `length` is never read: it counts as "not a digit", and a layout
// that needs more bytes than there are does not match.
class PhoneDetect {
 public:
  // After a calling code: up to four spaces, controls or colons, then 8 to 11
  // digits with single spaces, hyphens or slashes and balanced parentheses
  // between them, all within 18 bytes of the keyword.
  static std::size_t validate(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Korean prefix: an optional '-', '.' or '_', then 4 + 4 digits with one
  // such separator between them, or 8 digits in a row; the first digit not 0.
  static std::size_t validateLongKo(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Seoul or old mobile prefix: as the long form with 3 + 4 or 7 digits.
  static std::size_t validateShortKo(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Japanese mobile prefix: 4 + 4 digits separated, and set apart from the
  // prefix, by one separator, or 8 digits in a row; the first digit not 0.
  static std::size_t validatePhoneJp(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Japanese special-service prefix (0120, ...): 2 + 4 or 3 + 3(+1)
  // digits after a separator, or 6 or 7 digits in a row that are not all 0.
  static std::size_t validateSpecialPhoneJp(const char* text, std::size_t length, std::size_t keywordLength);
  // After white space and 0: nine more digits within 12 bytes, with single
  // separators between them, ending at a delimiter or the end of the text.
  static std::size_t validateLocalPhone(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Turkish area or mobile code: 3 + 2 + 2 digits each after one
  // separator, or 7 digits in a row.
  static std::size_t validateTurkishPhone(const char* text, std::size_t length, std::size_t keywordLength);
  // After a Colombian carrier prefix: eight digits, the first not 0 or 1, with at
  // most two separators in all, one of them perhaps right after the prefix.
  static std::size_t validatePhoneCo(const char* text, std::size_t length, std::size_t keywordLength);
};

}  // namespace cf
