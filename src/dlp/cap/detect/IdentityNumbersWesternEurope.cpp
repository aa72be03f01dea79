#include "src/dlp/cap/detect/IdentityNumbersWesternEurope.h"

#include <cstdint>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IdentityNumbersWesternEuropeFields.h"

using namespace cf::dlp;
using namespace cf::dlp::identity;

namespace {

// Pension-insurance area codes in use.
bool isGermanPensionArea(unsigned area) {
  return (area >= 2 && area <= 4) || (area >= 8 && area <= 21) || (area >= 23 && area <= 26) || area == 28 ||
         area == 29 || (area >= 38 && area <= 40) || (area >= 42 && area <= 82) || area == 89;
}

// German identity cards: weights 7, 3, 1 over character values, last digit of the sum.
bool germanIdentityCardCheck(const unsigned char* text) {
  static const unsigned kWeights[] = {7, 3, 1};
  unsigned sum = 0;
  for (size_t i = 0; i < 9; ++i) {
    sum += kWeights[i % 3] * alphanumericValue(text[i]);
  }
  return sum != 0 && sum % 10 == digitValue(text[9]);
}

// The codice fiscale check letter of the fifteen characters at `text`.
unsigned char italianCheckLetter(const unsigned char* text) {
  // Values of the characters at odd positions (1st, 3rd, ...): A to Z, the digits
  // taking those of A to J.
  static const unsigned disp[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                    20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  unsigned sum = 0;
  for (size_t i = 0; i < 15; ++i) {
    const unsigned plain = isDigit(text[i]) ? digitValue(text[i]) : static_cast<unsigned>(text[i] - 'A');
    sum += i % 2 == 0 ? disp[plain] : plain;
  }
  return static_cast<unsigned char>('A' + sum % 26);
}

// The codice fiscale layout LLLLLLDDLDDLDDDL.
bool hasItalianFiscalCodeLayout(const unsigned char* text) {
  return allUpperLetters(text, 6) && allDigits(text + 6, 2) && isUpperLetter(text[8]) && allDigits(text + 9, 2) &&
         isUpperLetter(text[11]) && allDigits(text + 12, 3) && isUpperLetter(text[15]);
}

}  // namespace

extern "C" {

size_t dlp_is_valid_at_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 11;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (text[4] != ' ' || !allDigits(text, 4) || !allDigits(text + 5, 6)) return 0;
  const unsigned day = twoDigitValue(text + 5);
  const unsigned month = twoDigitValue(text + 7);
  if (day < 1 || day > 31 || month < 1) return 0;
  static const unsigned kDateWeights[] = {5, 8, 4, 2, 1, 6};
  unsigned dateSum = 0;
  for (size_t i = 0; i < 6; ++i) dateSum += kDateWeights[i] * digitValue(text[5 + i]);
  const auto serialSum = [](unsigned serial) {
    return 3 * (serial / 100 % 10) + 7 * (serial / 10 % 10) + 9 * (serial % 10);
  };
  const unsigned serial = static_cast<unsigned>(decimalValue(text, 3));
  unsigned remainder = (serialSum(serial) + dateSum) % 11;
  // A serial number whose remainder would be 10 is never issued; the next one is
  // taken instead, and its remainder is the check digit.
  if (remainder == 10) remainder = (serialSum(serial + 1) + dateSum) % 11;
  return remainder == digitValue(text[3]) ? kLength : 0;
}

size_t dlp_is_valid_be_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 14;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  // One hyphen in its place is enough: the other position is not looked at.
  if (text[3] != '-' && text[11] != '-') return 0;
  if (!allDigits(text, 3) || !allDigits(text + 4, 7) || !allDigits(text + 12, 2)) return 0;
  const std::uint64_t number = decimalValue(text, 3) * 10000000u + decimalValue(text + 4, 7);
  return number % 97 == twoDigitValue(text + 12) ? kLength : 0;
}

size_t dlp_is_valid_old_ch_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 14;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (text[3] != '.' || text[6] != '.' || text[10] != '.') return 0;
  if (!allDigits(text, 3) || !allDigits(text + 4, 2) || !allDigits(text + 7, 3) || !allDigits(text + 11, 3)) return 0;
  const unsigned yearOfBirth = twoDigitValue(text + 8);
  return text[7] >= '1' && text[7] <= '4' && yearOfBirth >= 1 && yearOfBirth <= 92 ? kLength : 0;
}

size_t dlp_is_valid_new_ch_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 16;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (text[3] != '.' || text[8] != '.' || text[13] != '.') return 0;
  if (!allDigits(text, 3) || !allDigits(text + 4, 4) || !allDigits(text + 9, 4) || !allDigits(text + 14, 2)) return 0;
  if (decimalValue(text, 3) != 756) return 0;
  // EAN-13 over the thirteen digits.
  unsigned sum = 0;
  unsigned weight = 1;
  for (size_t i = 0; i < 15; ++i) {
    if (text[i] == '.') continue;
    sum += weight * digitValue(text[i]);
    weight = 4 - weight;
  }
  return sum != 0 && (10 - sum % 10) % 10 == digitValue(text[15]) ? kLength : 0;
}

size_t dlp_is_valid_de_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 12;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, 8) || !isUpperLetter(text[8]) || !allDigits(text + 9, 3)) return 0;
  const unsigned day = twoDigitValue(text + 2);
  const unsigned month = twoDigitValue(text + 4);
  if (!isGermanPensionArea(twoDigitValue(text)) || day < 1 || day > 31 || month < 1 || month > 12) return 0;
  // The letter enters the sum as its alphabet index written with two digits.
  const unsigned letterIndex = static_cast<unsigned>(text[8] - 'A' + 1);
  const unsigned values[12] = {digitValue(text[0]), digitValue(text[1]), digitValue(text[2]), digitValue(text[3]),
                               digitValue(text[4]), digitValue(text[5]), digitValue(text[6]), digitValue(text[7]),
                               letterIndex / 10,    letterIndex % 10,    digitValue(text[9]), digitValue(text[10])};
  static const unsigned kWeights[12] = {2, 1, 2, 5, 7, 1, 2, 1, 2, 1, 2, 1};
  unsigned sum = 0;
  for (size_t i = 0; i < 12; ++i) {
    const unsigned product = kWeights[i] * values[i];
    sum += product / 10 + product % 10;
  }
  return sum % 10 == digitValue(text[11]) ? kLength : 0;
}

size_t dlp_is_valid_de_new_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 10;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  bool hasLetter = false;
  for (size_t i = 0; i < 9; ++i) {
    if (isUpperLetter(text[i])) {
      hasLetter = true;
    } else if (!isDigit(text[i])) {
      return 0;
    }
  }
  if (!hasLetter || !isDigit(text[9])) return 0;
  return germanIdentityCardCheck(text) ? kLength : 0;
}

size_t dlp_is_valid_de_old_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 10;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, kLength)) return 0;
  return germanIdentityCardCheck(text) ? kLength : 0;
}

size_t dlp_is_valid_es_no(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 10;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (text[8] != '-' || !allDigits(text, 8) || !isUpperLetter(text[9])) return 0;
  static const char kCheckLetters[] = "TRWAGMYFPDXBNJZSQVHLCKE";
  return static_cast<unsigned char>(kCheckLetters[decimalValue(text, 8) % 23]) == text[9] ? kLength : 0;
}

size_t dlp_is_valid_fr_insee(const unsigned char* text, size_t length) {
  constexpr size_t kShortLength = 15;
  if (length < kShortLength) return 0;
  // The key may stand apart from the thirteen characters after one space.
  const size_t keyAt = text[13] == ' ' ? 14 : 13;
  const size_t end = keyAt + 2;
  if (length < end || !endsIdentifier(text, length, end)) return 0;
  const bool corsica = text[5] == '2' && (text[6] == 'A' || text[6] == 'B');
  if (!allDigits(text, 6) || !(isDigit(text[6]) || corsica) || !allDigits(text + 7, 6) || !allDigits(text + keyAt, 2)) {
    return 0;
  }
  const unsigned month = twoDigitValue(text + 3);
  if ((text[0] != '1' && text[0] != '2' && text[0] != '7' && text[0] != '8') ||
      !((month >= 1 && month <= 12) || (month >= 20 && month <= 42) || month >= 50)) {
    return 0;
  }
  // Corsican departments 2A and 2B count as 19 and 18.
  std::uint64_t number = decimalValue(text, 5);
  number = number * 100 + (corsica ? (text[6] == 'A' ? 19 : 18) : twoDigitValue(text + 5));
  number = number * 1000000 + decimalValue(text + 7, 6);
  return 97 - number % 97 == twoDigitValue(text + keyAt) ? end : 0;
}

size_t dlp_is_valid_fr_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 12;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, 4) || !allDigits(text + 7, 5)) return 0;
  for (size_t i = 4; i < 7; ++i) {
    if (!isDigit(text[i]) && !isLetterOfEitherCase(text[i])) return 0;
  }
  return twoDigitValue(text + 2) <= 12 ? kLength : 0;
}

size_t dlp_is_valid_ie_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kShortLength = 8;
  if (length < kShortLength) return 0;
  // A ninth character that does not end the number must be the second letter of
  // the long form; the short form needs nothing after it.
  const size_t end = endsIdentifier(text, length, kShortLength) ? kShortLength : kShortLength + 1;
  if (end > kShortLength && !endsIdentifier(text, length, end)) return 0;
  if (!allDigits(text, 7) || !isUpperLetter(text[7]) || (end > kShortLength && !isUpperLetter(text[8]))) return 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 7; ++i) sum += (8 - static_cast<unsigned>(i)) * digitValue(text[i]);
  if (end > kShortLength && text[8] != 'W') sum += 9 * static_cast<unsigned>(text[8] - 'A' + 1);
  const unsigned remainder = sum % 23;
  const unsigned char expected = remainder == 0 ? 'W' : static_cast<unsigned char>('A' + remainder - 1);
  return text[7] == expected ? end : 0;
}

size_t dlp_is_valid_it_id(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 16;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!hasItalianFiscalCodeLayout(text)) return 0;
  static const char kMonthLetters[] = "ABCDEHLMPRST";
  bool monthLetter = false;
  for (const char* letter = kMonthLetters; *letter != '\0'; ++letter) monthLetter = monthLetter || text[8] == *letter;
  // Women's days of birth are counted from 41.
  const unsigned day = twoDigitValue(text + 9);
  if (!monthLetter || !((day >= 1 && day <= 31) || (day >= 41 && day <= 71))) return 0;
  return italianCheckLetter(text) == text[15] ? kLength : 0;
}

size_t dlp_is_valid_it_cf(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 16;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!hasItalianFiscalCodeLayout(text)) return 0;
  return italianCheckLetter(text) == text[15] ? kLength : 0;
}

size_t dlp_is_valid_lu_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 13;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, kLength)) return 0;
  const int year = static_cast<int>(decimalValue(text, 4));
  const unsigned month = twoDigitValue(text + 4);
  if (month < 1 || month > 12 || !CheckDate(static_cast<int>(twoDigitValue(text + 6)), static_cast<int>(month), year)) {
    return 0;
  }
  unsigned char values[kLength];
  for (size_t i = 0; i < kLength; ++i) values[i] = static_cast<unsigned char>(digitValue(text[i]));
  if (!luhnValid(values, 12)) return 0;
  // The Verhoeff check digit comes last and covers the first eleven digits.
  values[11] = values[12];
  return verhoeffValid(values, 12) ? kLength : 0;
}

size_t dlp_is_valid_nl_ssn(const unsigned char* text, size_t length) {
  constexpr size_t kLength = 9;
  if (length < kLength || !endsIdentifier(text, length, kLength)) return 0;
  if (!allDigits(text, kLength) || text[0] == '0') return 0;
  int sum = -static_cast<int>(digitValue(text[8]));
  for (size_t i = 0; i < 8; ++i) sum += static_cast<int>((9 - i) * digitValue(text[i]));
  return sum != 0 && sum % 11 == 0 ? kLength : 0;
}

size_t dlp_is_valid_pt_id(const unsigned char* text, size_t length) {
  constexpr size_t kShortLength = 12;
  if (length < kShortLength) return 0;
  // Eight digits, an optional separator, the check digit of the civil number, an
  // optional separator, two version characters and the final check digit. Both
  // separators lie inside the twelve bytes available.
  const auto isSeparator = [](unsigned char byte) { return byte == ' ' || byte == '-'; };
  size_t at = 8;
  if (isSeparator(text[at])) ++at;
  const size_t civilCheckAt = at++;
  if (isSeparator(text[at])) ++at;
  const size_t versionAt = at;
  const size_t end = versionAt + 3;
  if (length < end || !endsIdentifier(text, length, end)) return 0;
  if (!allDigits(text, 8) || !isDigit(text[civilCheckAt]) || !isDigit(text[versionAt + 2])) return 0;
  if (!isUpperAlphanumeric(text[versionAt]) || !isUpperAlphanumeric(text[versionAt + 1])) return 0;
  unsigned values[12];
  for (size_t i = 0; i < 8; ++i) values[i] = digitValue(text[i]);
  values[8] = digitValue(text[civilCheckAt]);
  values[9] = alphanumericValue(text[versionAt]);
  values[10] = alphanumericValue(text[versionAt + 1]);
  values[11] = digitValue(text[versionAt + 2]);
  unsigned sum = 0;
  for (size_t i = 0; i < 12; ++i) {
    unsigned value = values[i];
    if (i % 2 == 0) {
      value *= 2;
      if (value >= 10) value -= 9;
    }
    sum += value;
  }
  return sum % 10 == 0 ? end : 0;
}

size_t dlp_is_valid_uk_sufix_nin(const unsigned char* text, size_t length, int variant) {
  size_t letterAt = 0;
  if (variant == 0) {
    // "DD DD DD L"
    letterAt = 9;
    if (length < letterAt + 1 || !endsIdentifier(text, length, letterAt + 1)) return 0;
    if (text[2] != ' ' || text[5] != ' ' || text[8] != ' ') return 0;
    if (!allDigits(text, 2) || !allDigits(text + 3, 2) || !allDigits(text + 6, 2)) return 0;
  } else if (variant == 1) {
    // "DDDDDDL"
    letterAt = 6;
    if (length < letterAt + 1 || !endsIdentifier(text, length, letterAt + 1)) return 0;
    if (!allDigits(text, 6)) return 0;
  } else {
    return 0;
  }
  return text[letterAt] >= 'A' && text[letterAt] <= 'D' ? letterAt + 1 : 0;
}

bool dlp_is_valid_uk_prefix_nin(const unsigned char* text) {
  const unsigned char first = text[0];
  const unsigned char second = text[1];
  if (!isUpperLetter(first) || !isUpperLetter(second) || second == 'O') return false;
  static const char kNeverUsed[] = "DFIQUV";
  for (const char* letter = kNeverUsed; *letter != '\0'; ++letter) {
    if (first == *letter || second == *letter) return false;
  }
  static const char* const kUnallocatedPairs[] = {"BG", "GB", "KN", "NK", "NT", "TN", "ZZ"};
  for (const char* pair : kUnallocatedPairs) {
    if (first == pair[0] && second == pair[1]) return false;
  }
  return true;
}

}  // extern "C"
