// The Nordic members of the Western and Northern European identity numbers
// (IdentityNumbersWesternEurope.h): birth dates with a century marker and
// mod-11, mod-31 and Luhn checks.

#include <cstdint>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IdentityNumbersWesternEurope.h"
#include "src/dlp/cap/detect/IdentityNumbersWesternEuropeFields.h"

using namespace cf::dlp;
using namespace cf::dlp::identity;

namespace {

// 11 - (weighted sum mod 11), with 11 counting as 0; 10 means no valid digit.
unsigned elevenComplement(const unsigned* weights, const unsigned char* digits, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += weights[i] * digitValue(digits[i]);
  return (11 - sum % 11) % 11;
}

}  // namespace

extern "C" {

size_t dlp_is_valid_dk_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (text[6] != '-' || !allDigits(text, 6) || !allDigits(text + 7, 4)) return 0;
  const int day = static_cast<int>(twoDigitValue(text));
  const int month = static_cast<int>(twoDigitValue(text + 2));
  const int year = static_cast<int>(twoDigitValue(text + 4));
  if (month < 1 || month > 12) return 0;
  return CheckDate(day, month, 1900 + year) || CheckDate(day, month, 2000 + year) ? kLength : 0;
}

size_t dlp_is_valid_fi_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  const unsigned char centuryMarker = text[6];
  const unsigned char check = text[10];
  if (!allDigits(text, 6) || !allDigits(text + 7, 3) || !(isDigit(check) || isLetterOfEitherCase(check))) return 0;
  int century = 0;
  if (centuryMarker == '+') {
    century = 1800;
  } else if (centuryMarker == '-') {
    century = 1900;
  } else if (centuryMarker == 'A') {
    century = 2000;
  } else {
    return 0;
  }
  if (!CheckDate(static_cast<int>(twoDigitValue(text)), static_cast<int>(twoDigitValue(text + 2)),
                 century + static_cast<int>(twoDigitValue(text + 4)))) {
    return 0;
  }
  static const char CHECKSUM[] = "0123456789ABCDEFHJKLMNPRSTUVWXY";
  const std::uint64_t number = decimalValue(text, 6) * 1000 + decimalValue(text + 7, 3);
  return static_cast<unsigned char>(CHECKSUM[number % 31]) == check ? kLength : 0;
}

size_t dlp_is_valid_is_id(const unsigned char* text, size_t length) {
  constexpr size_t kShortLength = 10;
  if (length < kShortLength) return 0;
  const bool hyphenated = text[6] == '-';
  const size_t end = hyphenated ? kShortLength + 1 : kShortLength;
  if (length < end || !endsIdentifier(text, length, end)) return 0;
  unsigned char digits[kShortLength];
  for (size_t from = 0, to = 0; from < end; ++from) {
    if (hyphenated && from == 6) continue;
    if (!isDigit(text[from])) return 0;
    digits[to++] = text[from];
  }
  // Days from 41 are those of temporary numbers.
  unsigned day = twoDigitValue(digits);
  if (day >= 41 && day <= 71) day -= 40;
  const unsigned month = twoDigitValue(digits + 2);
  if (day < 1 || day > 31 || month < 1 || month > 12) return 0;
  int century = 0;
  if (digits[9] == '9') {
    century = 1900;
  } else if (digits[9] == '0') {
    century = 2000;
  } else {
    return 0;
  }
  if (!CheckDate(static_cast<int>(day), static_cast<int>(month),
                 century + static_cast<int>(twoDigitValue(digits + 4)))) {
    return 0;
  }
  static const unsigned kWeights[] = {3, 2, 7, 6, 5, 4, 3, 2};
  const unsigned check = elevenComplement(kWeights, digits, 8);
  return check != 10 && check == digitValue(digits[8]) ? end : 0;
}

size_t dlp_is_valid_no_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, kLength)) return 0;
  // Days 41 to 71 are those of D-numbers, given to people who hold no birth number.
  unsigned day = twoDigitValue(text);
  if (day >= 41 && day <= 71) day -= 40;
  // The individual number tells the century of the two-digit year.
  const unsigned year = twoDigitValue(text + 4);
  const unsigned individual = static_cast<unsigned>(decimalValue(text + 6, 3));
  int century = 0;
  if (individual <= 499) {
    century = 1900;
  } else if (individual <= 749 && year >= 54) {
    century = 1800;
  } else if (year < 40) {
    century = 2000;
  } else if (individual >= 900) {
    century = 1900;
  } else {
    return 0;
  }
  if (!CheckDate(static_cast<int>(day), static_cast<int>(twoDigitValue(text + 2)), century + static_cast<int>(year))) {
    return 0;
  }
  static const unsigned kFirstWeights[] = {3, 7, 6, 1, 8, 9, 4, 5, 2};
  static const unsigned kSecondWeights[] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  unsigned firstSum = 0;
  for (size_t i = 0; i < 9; ++i) firstSum += kFirstWeights[i] * digitValue(text[i]);
  const unsigned first = (11 - firstSum % 11) % 11;
  const unsigned second = elevenComplement(kSecondWeights, text, 10);
  return firstSum != 0 && first != 10 && second != 10 && first == digitValue(text[9]) && second == digitValue(text[10])
             ? kLength
             : 0;
}

size_t dlp_is_valid_se_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  // '+' marks a person of a hundred years or more, '-' anyone else.
  if ((text[6] != '-' && text[6] != '+') || !allDigits(text, 6) || !allDigits(text + 7, 4)) return 0;
  const int year = static_cast<int>(twoDigitValue(text));
  const int month = static_cast<int>(twoDigitValue(text + 2));
  const int day = static_cast<int>(twoDigitValue(text + 4));
  if (!CheckDate(day, month, 1800 + year) && !CheckDate(day, month, 1900 + year) &&
      !CheckDate(day, month, 2000 + year)) {
    return 0;
  }
  unsigned char values[10];
  for (size_t from = 0, to = 0; from < kLength; ++from) {
    if (from != 6) values[to++] = static_cast<unsigned char>(digitValue(text[from]));
  }
  return luhnValid(values, 10) ? kLength : 0;
}

}  // extern "C"
