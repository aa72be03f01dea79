#include "src/dlp/cap/detect/DateDetect.h"

#include <cstdio>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf {

namespace {

// The bytes after the month: "D, YYYY" or "DD, YYYY".
const std::size_t ONE_DIGIT_DAY_LENGTH = 7;
const std::size_t TWO_DIGIT_DAY_LENGTH = 8;
const std::size_t YEAR_DIGITS = 4;

const int MAX_DAY = 31;
const int MIN_MONTH_FIRST_YEAR = 1910;
const int MIN_DAY_FIRST_YEAR = 1900;
const int MAX_YEAR = 2020;

// A quick look at where the year should stand, so that scanf runs only on text
// that may be one: its last three digits, or two digits after two non-digits, or
// no digit in the three bytes after the day's separator.
bool yearMayFollow(const unsigned char* afterMonth) {
  const auto digit = [afterMonth](std::size_t i) { return dlp::isDigit(afterMonth[i]); };
  if (digit(4) && digit(5) && digit(6)) return true;
  if (!digit(3) && !digit(4) && digit(5) && digit(6)) return true;
  return !digit(3) && !digit(4) && !digit(5);
}

}  // namespace

std::size_t DateDetect::validate(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + ONE_DIGIT_DAY_LENGTH) return 0;
  const unsigned char* afterMonth = dlp::bytesOf(text) + keywordLength;
  std::size_t dateLength = 0;
  const char* format = nullptr;
  if (afterMonth[1] == ',' && afterMonth[2] == ' ') {
    dateLength = ONE_DIGIT_DAY_LENGTH;
    format = "%1d, %4d%1d";
  } else if (afterMonth[2] == ',' && afterMonth[3] == ' ' && length > keywordLength + ONE_DIGIT_DAY_LENGTH) {
    dateLength = TWO_DIGIT_DAY_LENGTH;
    format = "%2d, %4d%1d";
  } else {
    return 0;
  }
  if (!dlp::isDigit(afterMonth[0])) return 0;
  if (dateLength == TWO_DIGIT_DAY_LENGTH && !dlp::isDigit(afterMonth[1])) return 0;
  if (!yearMayFollow(afterMonth)) return 0;

  // The year must be followed by a digit for the third field; the appended '0'
  // stands in for the byte after the date, so four year digits always do.
  char copy[TWO_DIGIT_DAY_LENGTH + 2] = {};
  std::memcpy(copy, text + keywordLength, dateLength);
  copy[dateLength] = '0';
  int day = 0;
  int year = 0;
  int next = 0;
  if (std::sscanf(copy, format, &day, &year, &next) != 3) return 0;
  // The day is bounded above only: days 0 and 00 pass.
  if (day > MAX_DAY || year < MIN_MONTH_FIRST_YEAR || year > MAX_YEAR) return 0;
  return keywordLength + dateLength;
}

std::size_t DateDetect::validateYear(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + YEAR_DIGITS) return 0;
  const unsigned char* year = dlp::bytesOf(text) + keywordLength;
  if (!dlp::allDigits(year, YEAR_DIGITS)) return 0;
  const int value = dlp::decimalNumberAt(year, YEAR_DIGITS);
  if (value < MIN_DAY_FIRST_YEAR || value > MAX_YEAR) return 0;
  return keywordLength + YEAR_DIGITS;
}

}  // namespace cf
