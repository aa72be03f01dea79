#include "src/dlp/cap/detect/KoreanIdentifiers.h"

#include <algorithm>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf {

namespace {

using dlp::allDigits;
using dlp::bytesOf;
using dlp::isDigit;
using dlp::isSpaceOrLineControl;

// A two-letter prefix stands before eight digits, any other before seven.
const std::size_t TWO_LETTER_PREFIX = 2;
const std::size_t DIGITS_AFTER_TWO_LETTERS = 8;
const std::size_t DIGITS_AFTER_OTHER_PREFIX = 7;
// How far after the prefix the digits and their separators may reach.
const std::size_t PASSPORT_SPAN = 14;
const std::size_t PASSPORT_SPAN_AFTER_OTHER_PREFIX = 13;

const std::size_t LICENCE_DIGITS = 10;
const std::size_t SEPARATED_LICENCE_LENGTH = 12;
// The separators of DD-DDDDDD-DD stand at these offsets.
const std::size_t FIRST_LICENCE_SEPARATOR = 2;
const std::size_t SECOND_LICENCE_SEPARATOR = 9;

}  // namespace

std::size_t KoreanPassportDetect::validate(const char* text, std::size_t length, std::size_t keywordLength) {
  const bool twoLetters = keywordLength == TWO_LETTER_PREFIX;
  const std::size_t digits = twoLetters ? DIGITS_AFTER_TWO_LETTERS : DIGITS_AFTER_OTHER_PREFIX;
  if (length < keywordLength + digits) return 0;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t end =
      std::min(length, keywordLength + (twoLetters ? PASSPORT_SPAN : PASSPORT_SPAN_AFTER_OTHER_PREFIX));
  std::size_t counted = 0;
  std::size_t separators = 0;
  for (std::size_t index = keywordLength; index < end; ++index) {
    const unsigned char byte = bytes[index];
    if (isDigit(byte)) {
      // A further digit makes the number too long.
      if (++counted > digits) return 0;
    } else if ((byte == '-' || byte == ' ') && counted < digits) {
      ++separators;
    } else {
      break;
    }
  }
  return counted == digits ? keywordLength + separators + digits : 0;
}

std::size_t KoreanDrivingLicenceDetect::validate(const char* text, std::size_t length, std::size_t keywordLength) {
  const unsigned char* bytes = bytesOf(text);
  const std::size_t skip = length > 0 && isSpaceOrLineControl(bytes[0]) ? 1 : 0;
  if (length < skip + LICENCE_DIGITS) return 0;
  const unsigned char* number = bytes + skip;
  const std::size_t available = length - skip;
  const unsigned char separator = number[FIRST_LICENCE_SEPARATOR];
  if (separator == '-' || separator == ' ') {
    if (available < SEPARATED_LICENCE_LENGTH || number[SECOND_LICENCE_SEPARATOR] != separator) return 0;
    if (!allDigits(number, FIRST_LICENCE_SEPARATOR) ||
        !allDigits(number + FIRST_LICENCE_SEPARATOR + 1, SECOND_LICENCE_SEPARATOR - FIRST_LICENCE_SEPARATOR - 1) ||
        !allDigits(number + SECOND_LICENCE_SEPARATOR + 1, SEPARATED_LICENCE_LENGTH - SECOND_LICENCE_SEPARATOR - 1)) {
      return 0;
    }
    return keywordLength + skip + SEPARATED_LICENCE_LENGTH;
  }
  if (!allDigits(number, LICENCE_DIGITS)) return 0;
  return keywordLength + skip + LICENCE_DIGITS;
}

}  // namespace cf
