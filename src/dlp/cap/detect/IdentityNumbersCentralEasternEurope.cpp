#include "src/dlp/cap/detect/IdentityNumbersCentralEasternEurope.h"

#include <cstdint>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

using cf::dlp::CheckDate;
using cf::dlp::endsIdentifier;
using cf::dlp::isDigit;
using cf::dlp::isUpperLetter;

namespace {

unsigned digitAt(const unsigned char* text, std::size_t index) { return static_cast<unsigned>(text[index] - '0'); }

bool allDigits(const unsigned char* text, std::size_t from, std::size_t to) {
  for (std::size_t index = from; index < to; ++index) {
    if (!isDigit(text[index])) {
      return false;
    }
  }
  return true;
}

// The two-digit field at `index` as a number.
unsigned twoDigits(const unsigned char* text, std::size_t index) {
  return digitAt(text, index) * 10 + digitAt(text, index + 1);
}

// The digits from `index` on, each times its weight, summed.
unsigned weightedSum(const unsigned char* text, std::size_t index, const unsigned* weights, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t position = 0; position < count; ++position) {
    sum += digitAt(text, index + position) * weights[position];
  }
  return sum;
}

// A plain-digit identifier of exactly `digits` digits ends at the text's end or
// before a delimiter.
bool isDigitRunOf(const unsigned char* text, std::size_t length, std::size_t digits) {
  return length >= digits && endsIdentifier(text, length, digits) && allDigits(text, 0, digits);
}

}  // namespace

extern "C" {

std::size_t dlp_is_valid_al_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 10;
  if (length < kLength || !endsIdentifier(text, length, kLength)) {
    return 0;
  }
  const unsigned char decade = text[0];
  const bool decadeIsDigit = isDigit(decade);
  if ((!decadeIsDigit && !isUpperLetter(decade)) || !allDigits(text, 1, 9) || !isUpperLetter(text[9])) {
    return 0;
  }
  // A digit counts decades from 1800, a letter from 1900 ('A' for the 1900s).
  const int year = decadeIsDigit ? 1800 + 10 * static_cast<int>(decade - '0') + static_cast<int>(digitAt(text, 1))
                                 : 1900 + 10 * (decade - 'A') + static_cast<int>(digitAt(text, 1));
  if (year - 1800 > 300) {
    return 0;
  }
  unsigned month = twoDigits(text, 2);
  if (month >= 51 && month <= 62) {
    month -= 50;
  } else if (month < 1 || month > 12) {
    return 0;
  }
  if (!CheckDate(static_cast<int>(twoDigits(text, 4)), static_cast<int>(month), year)) {
    return 0;
  }
  unsigned sum = decadeIsDigit ? static_cast<unsigned>(decade - '0') : static_cast<unsigned>(decade - 64) % 23;
  for (std::size_t index = 1; index < 9; ++index) {
    sum += digitAt(text, index) * static_cast<unsigned>(index + 1);
  }
  if (sum == 0) {
    return 0;
  }
  const unsigned remainder = sum % 23;
  const unsigned char checkLetter = remainder == 0 ? 'W' : static_cast<unsigned char>('A' + remainder - 1);
  return text[9] == checkLetter ? kLength : 0;
}

std::size_t dlp_is_valid_bg_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 10;
  if (!isDigitRunOf(text, length, kLength)) {
    return 0;
  }
  // The month carries the century: +20 for the 1800s, +40 for the 2000s.
  unsigned month = twoDigits(text, 2);
  int year = static_cast<int>(twoDigits(text, 0));
  if (month >= 1 && month <= 12) {
    year += 1900;
  } else if (month >= 21 && month <= 32) {
    year += 1800;
    month -= 20;
  } else if (month >= 41 && month <= 52) {
    year += 2000;
    month -= 40;
  } else {
    return 0;
  }
  if (!CheckDate(static_cast<int>(twoDigits(text, 4)), static_cast<int>(month), year)) {
    return 0;
  }
  static const unsigned kWeights[9] = {2, 4, 8, 5, 10, 9, 7, 3, 6};
  const unsigned sum = weightedSum(text, 0, kWeights, 9);
  if (sum == 0) {
    return 0;
  }
  return sum % 11 % 10 == digitAt(text, 9) ? kLength : 0;
}

std::size_t dlp_is_valid_cy_ssn(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 9;
  if (length < kLength || !endsIdentifier(text, length, kLength) || !allDigits(text, 0, 8) ||
      !isUpperLetter(text[8])) {
    return 0;
  }
  // What a digit in an odd position (first, third, ...) counts.
  static const unsigned kOddPositionValues[10] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};
  unsigned sum = 0;
  for (std::size_t index = 0; index < 8; ++index) {
    sum += index % 2 == 0 ? kOddPositionValues[digitAt(text, index)] : digitAt(text, index);
  }
  return text[8] == 'A' + sum % 26 ? kLength : 0;
}

std::size_t dlp_is_valid_cz_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength) || text[6] != '/' || !allDigits(text, 0, 6) ||
      !allDigits(text, 7, kLength)) {
    return 0;
  }
  unsigned month = twoDigits(text, 2);
  if (month >= 51 && month <= 62) {
    month -= 50;
  } else if (month < 1 || month > 12) {
    return 0;
  }
  const int day = static_cast<int>(twoDigits(text, 4));
  const int yearInCentury = static_cast<int>(twoDigits(text, 0));
  // The birth number does not say its century: any century that makes the date real will do.
  if (!CheckDate(day, static_cast<int>(month), 1800 + yearInCentury) &&
      !CheckDate(day, static_cast<int>(month), 1900 + yearInCentury) &&
      !CheckDate(day, static_cast<int>(month), 2000 + yearInCentury)) {
    return 0;
  }
  std::uint64_t number = 0;
  for (std::size_t index = 0; index < kLength; ++index) {
    if (index != 6) {
      number = number * 10 + digitAt(text, index);
    }
  }
  if (number % 11 == 0) return kLength;
  // Until 1985 the nine digits before the check digit could leave 10, and the check
  // digit was then 0. Ten-digit numbers were given from 1954 on: years 54 to 99
  // are those of the 1900s, the others those of the 2000s.
  const bool before1985 = yearInCentury >= 54 && yearInCentury <= 84;
  return before1985 && (number / 10) % 11 == 10 && digitAt(text, 10) == 0 ? kLength : 0;
}

std::size_t dlp_is_valid_gr_amka(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (!isDigitRunOf(text, length, kLength)) {
    return 0;
  }
  const int yearInCentury = static_cast<int>(twoDigits(text, 4));
  const int year = yearInCentury < 30 ? 2000 + yearInCentury : 1900 + yearInCentury;
  if (!CheckDate(static_cast<int>(twoDigits(text, 0)), static_cast<int>(twoDigits(text, 2)), year)) {
    return 0;
  }
  unsigned char values[kLength];
  for (std::size_t index = 0; index < kLength; ++index) {
    values[index] = static_cast<unsigned char>(digitAt(text, index));
  }
  return cf::dlp::luhnValid(values, kLength) ? kLength : 0;
}

std::size_t dlp_is_valid_hr_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (!isDigitRunOf(text, length, kLength)) {
    return 0;
  }
  // ISO 7064 MOD 11,10.
  unsigned product = 10;
  for (std::size_t index = 0; index < 10; ++index) {
    unsigned sum = (product + digitAt(text, index)) % 10;
    if (sum == 0) {
      sum = 10;
    }
    product = 2 * sum % 11;
  }
  return (product + digitAt(text, 10)) % 10 == 1 ? kLength : 0;
}

std::size_t dlp_is_valid_hu_ssn(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 10;
  if (!isDigitRunOf(text, length, kLength) || text[0] != '8') {
    return 0;
  }
  static const unsigned kWeights[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return weightedSum(text, 0, kWeights, 9) % 11 == digitAt(text, 9) ? kLength : 0;
}

std::size_t dlp_is_valid_lt_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (!isDigitRunOf(text, length, kLength) || text[0] < '1' || text[0] > '7') {
    return 0;
  }
  const unsigned month = twoDigits(text, 3);
  const unsigned day = twoDigits(text, 5);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return 0;
  }
  static const unsigned kFirstWeights[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1};
  static const unsigned kSecondWeights[10] = {3, 4, 5, 6, 7, 8, 9, 1, 2, 3};
  unsigned remainder = weightedSum(text, 0, kFirstWeights, 10) % 11;
  if (remainder == 10) {
    remainder = weightedSum(text, 0, kSecondWeights, 10) % 11 % 10;
  }
  return remainder == digitAt(text, 10) ? kLength : 0;
}

std::size_t dlp_is_valid_lv_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kShortLength = 11;
  if (length < kShortLength) {
    return 0;
  }
  // With the hyphen after the date the code is one byte longer; the digits after it are the same.
  const bool hyphenated = text[6] == '-';
  const std::size_t total = hyphenated ? kShortLength + 1 : kShortLength;
  if (length < total || !endsIdentifier(text, length, total) || !allDigits(text, 0, 6) ||
      !allDigits(text, total - 5, total)) {
    return 0;
  }
  const unsigned char* tail = text + total - 5;  // the century digit and the four after it
  const int year = 1800 + 100 * static_cast<int>(digitAt(tail, 0)) + static_cast<int>(twoDigits(text, 4));
  if (year > 2100 ||
      !CheckDate(static_cast<int>(twoDigits(text, 0)), static_cast<int>(twoDigits(text, 2)), year)) {
    return 0;
  }
  static const unsigned kDateWeights[6] = {1, 6, 3, 7, 9, 10};
  static const unsigned kTailWeights[4] = {5, 8, 4, 2};
  const unsigned weightedTotal =
      weightedSum(text, 0, kDateWeights, 6) + weightedSum(tail, 0, kTailWeights, 4) + digitAt(tail, 4);
  return weightedTotal != 0 && weightedTotal % 11 == 1 ? total : 0;
}

std::size_t dlp_is_valid_pl_PESEL(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (!isDigitRunOf(text, length, kLength)) {
    return 0;
  }
  // The month tells the century: +80 for the 1800s, as written for the 1900s, +20,
  // +40 and +60 for the 2000s, 2100s and 2200s.
  static const int kCenturyOfMonthBlock[5] = {1900, 2000, 2100, 2200, 1800};
  const unsigned codedMonth = twoDigits(text, 2);
  const int year = kCenturyOfMonthBlock[codedMonth / 20] + static_cast<int>(twoDigits(text, 0));
  if (!cf::dlp::isCalendarDate(static_cast<int>(twoDigits(text, 4)), static_cast<int>(codedMonth % 20), year)) {
    return 0;
  }
  static const unsigned kWeights[10] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  return (10 - weightedSum(text, 0, kWeights, 10) % 10) % 10 == digitAt(text, 10) ? kLength : 0;
}

std::size_t dlp_is_valid_pl_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 9;
  if (length < kLength || !endsIdentifier(text, length, kLength) || !isUpperLetter(text[0]) ||
      !isUpperLetter(text[1]) || !isUpperLetter(text[2]) || !allDigits(text, 3, kLength)) {
    return 0;
  }
  // Letters count from A = 10 to Z = 35.
  unsigned sum = 7 * static_cast<unsigned>(text[0] - 'A' + 10) + 3 * static_cast<unsigned>(text[1] - 'A' + 10) +
                 static_cast<unsigned>(text[2] - 'A' + 10);
  static const unsigned kWeights[5] = {7, 3, 1, 7, 3};
  sum += weightedSum(text, 4, kWeights, 5);
  return sum % 10 == digitAt(text, 3) ? kLength : 0;
}

std::size_t dlp_is_valid_ro_cnp(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 13;
  if (!isDigitRunOf(text, length, kLength) || text[0] == '0') {
    return 0;
  }
  const unsigned month = twoDigits(text, 3);
  const unsigned day = twoDigits(text, 5);
  const unsigned county = twoDigits(text, 7);
  if (month < 1 || month > 12 || day < 1 || day > 31 || ((county < 1 || county > 52) && county != 99)) {
    return 0;
  }
  static const unsigned kWeights[12] = {2, 7, 9, 1, 4, 6, 3, 5, 8, 2, 7, 9};
  const unsigned remainder = weightedSum(text, 0, kWeights, 12) % 11;
  return digitAt(text, 12) == (remainder == 10 ? 1 : remainder) ? kLength : 0;
}

std::size_t dlp_is_valid_ru_ssn(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 14;
  if (length < kLength || !endsIdentifier(text, length, kLength) || text[3] != '-' || text[7] != '-' ||
      (text[11] != ' ' && text[11] != '-') || !allDigits(text, 0, 3) || !allDigits(text, 4, 7) ||
      !allDigits(text, 8, 11) || !allDigits(text, 12, 14)) {
    return 0;
  }
  static const std::size_t kDigitPositions[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  unsigned sum = 0;
  for (std::size_t position = 0; position < 9; ++position) {
    sum += digitAt(text, kDigitPositions[position]) * static_cast<unsigned>(9 - position);
  }
  // Sums of 100 and 101 give 00, larger sums their remainder mod 101 (100 again giving 00).
  unsigned check = sum;
  if (sum >= 100) {
    check = sum % 101 % 100;
  }
  return check == twoDigits(text, 12) ? kLength : 0;
}

std::size_t dlp_is_valid_tr_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 11;
  if (!isDigitRunOf(text, length, kLength) || text[0] == '0') {
    return 0;
  }
  int oddSum = 0;
  int evenSum = 0;
  for (std::size_t index = 0; index < 9; ++index) {
    (index % 2 == 0 ? oddSum : evenSum) += static_cast<int>(digitAt(text, index));
  }
  // The difference can be negative; the check digit is its non-negative remainder.
  const int tenth = ((7 * oddSum - evenSum) % 10 + 10) % 10;
  if (tenth != static_cast<int>(digitAt(text, 9))) {
    return 0;
  }
  return (oddSum + evenSum + tenth) % 10 == static_cast<int>(digitAt(text, 10)) ? kLength : 0;
}

std::size_t dlp_is_valid_yu_id(const unsigned char* text, std::size_t length) {
  constexpr std::size_t kLength = 13;
  if (!isDigitRunOf(text, length, kLength)) {
    return 0;
  }
  const unsigned day = twoDigits(text, 0);
  const unsigned month = twoDigits(text, 2);
  const unsigned yearInMillennium = digitAt(text, 4) * 100 + twoDigits(text, 5);
  if (day < 1 || day > 31 || month < 1 || month > 12 || (yearInMillennium > 100 && yearInMillennium < 800)) {
    return 0;
  }
  static const unsigned kWeights[12] = {7, 6, 5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  unsigned check = 11 - weightedSum(text, 0, kWeights, 12) % 11;
  if (check > 9) {
    check = 0;
  }
  return check == digitAt(text, 12) ? kLength : 0;
}

}  // extern "C"
