#pragma once

#include <cstddef>

namespace cf {

// Chinese identity numbers and Chinese, Macanese and Hong Kong phone numbers
// that are searched only after a keyword (a nationality code, a letter prefix, a
// calling code or trunk prefix). Each check takes the text from the first byte of
// the keyword, the bytes available from there and the keyword's length, looks at
// the number after the keyword and returns the length of keyword and number
// together, or 0 when no number of its kind follows. None reads at or past
// `length`, and none asks anything of the byte after the number.
class ChinaPIIDetection {
 public:
  // Twelve digits directly after the keyword.
  static std::size_t validateForeignId(const char* text, std::size_t length, std::size_t keywordLength);
  // Ten digits directly after the keyword.
  static std::size_t validateSpecialId(const char* text, std::size_t length, std::size_t keywordLength);
  // After one optional ' ', ')' or '-': ten digits after a two-digit area code
  // (10, 20 to 29), eleven after a mobile prefix or any other start, with single
  // separators between them.
  static std::size_t validatePhoneChina(const char* text, std::size_t length, std::size_t keywordLength);
  // After one optional ' ', ')' or '-': eight digits, the first not 0 or 1, with
  // single separators between them.
  static std::size_t validatePhoneMacaoHK(const char* text, std::size_t length, std::size_t keywordLength);
};

}  // namespace cf
