#include "src/dlp/cap/detect/PassportLicenceAndHealthNumbers.h"

#include <algorithm>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace {

using cf::dlp::endsIdentifier;
using cf::dlp::isAsciiLetterOrDigit;
using cf::dlp::isDigit;
using cf::dlp::isLetterOfEitherCase;
using cf::dlp::isUpperLetter;
using cf::dlp::upperCased;

int digitValue(unsigned char byte) { return byte - '0'; }

// One character of a written layout: 'D' a digit, 'L' an upper-case letter,
// 'E' a letter of either case, 'A' a letter of either case or a digit, '9' a
// letter of either case or the digit 9 (the filler of short names), anything
// else that very byte.
bool fitsLayoutCharacter(unsigned char byte, char layoutCharacter) {
  switch (layoutCharacter) {
    case 'D':
      return isDigit(byte);
    case 'L':
      return isUpperLetter(byte);
    case 'E':
      return isLetterOfEitherCase(byte);
    case 'A':
      return isAsciiLetterOrDigit(byte);
    case '9':
      return isLetterOfEitherCase(byte) || byte == '9';
    default:
      return byte == static_cast<unsigned char>(layoutCharacter);
  }
}

// The length of `layout` when the text holds a number of that layout followed
// by the end of the text or a delimiter, otherwise 0. The cheap tests come
// first: the length available, then the byte after the number, then the
// characters.
size_t matchLayout(const unsigned char* text, size_t length, const char* layout) {
  const size_t size = std::strlen(layout);
  if (length < size || !endsIdentifier(text, length, size)) {
    return 0;
  }
  for (size_t index = 0; index < size; ++index) {
    if (!fitsLayoutCharacter(text[index], layout[index])) {
      return 0;
    }
  }
  return size;
}

// A character of a machine-readable travel document as a number: digits their
// value, letters A = 10 to Z = 35.
int machineReadableValue(unsigned char byte) { return isDigit(byte) ? digitValue(byte) : byte - 'A' + 10; }

// The letters that German passport numbers use besides digits: no vowels, and
// none of B, D, Q and S, which are easily taken for digits.
bool isGermanPassportCharacter(unsigned char byte) {
  static const char kLetters[] = "CFGHJKLMNPRTVWXYZ";
  return isDigit(byte) || (byte != 0 && std::strchr(kLetters, byte) != nullptr);
}

}  // namespace

extern "C" {

// ---- Passports ----

size_t dlp_is_valid_uk_passport(const unsigned char* text, size_t length) {
  return matchLayout(text, length, "DDDDDDDDD");
}

size_t dlp_is_valid_ca_passport(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "LLDDDDDDD");
  if (size == 0) {
    return 0;
  }
  static const int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t index = 0; index < 8; ++index) {
    sum += machineReadableValue(text[index]) * kWeights[index % 3];
  }
  return sum % 10 == digitValue(text[8]) ? size : 0;
}

size_t dlp_is_valid_au_passport(const unsigned char* text, size_t length) {
  static const char kFirstLetters[] = "ABCEGHJLMNPTX";
  const size_t size = matchLayout(text, length, "EDDDDDDD");
  if (size == 0) {
    return 0;
  }
  const char letter = static_cast<char>(upperCased(text[0]));
  const char* end = kFirstLetters + sizeof(kFirstLetters) - 1;
  const char* found = std::lower_bound(kFirstLetters, end, letter);
  return found != end && *found == letter ? size : 0;
}

size_t dlp_is_valid_hk_passport(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "EDDDDDDDD");
  return size != 0 && upperCased(text[0]) == 'K' ? size : 0;
}

size_t dlp_is_valid_mo_passport(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "EEDDDDDDD");
  return size != 0 && upperCased(text[0]) == 'M' && upperCased(text[1]) == 'A' ? size : 0;
}

size_t dlp_is_valid_jp_passport(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "EEDDDDDDD");
  if (size == 0) {
    return 0;
  }
  const unsigned char kind = upperCased(text[0]);
  return kind == 'M' || kind == 'T' ? size : 0;
}

size_t dlp_is_valid_cn_passport(const unsigned char* text, size_t length) {
  if (length < 8) {
    return 0;
  }
  // The letter decides the form: P for the older eight-character passports.
  const unsigned char kind = upperCased(text[0]);
  if (kind == 'P') {
    return matchLayout(text, length, "EDDDDDDD");
  }
  if (kind == 'D' || kind == 'E' || kind == 'G' || kind == 'S') {
    return matchLayout(text, length, "EDDDDDDDD");
  }
  return 0;
}

size_t dlp_is_valid_ie_passport(const unsigned char* text, size_t length) {
  return matchLayout(text, length, "LLDDDDDDD");
}

size_t dlp_is_valid_fr_passport(const unsigned char* text, size_t length) {
  return matchLayout(text, length, "DDEEDDDDD");
}

size_t dlp_is_valid_fi_passport(const unsigned char* text, size_t length) {
  return matchLayout(text, length, "EEDDDDDDD");
}

size_t dlp_is_valid_de_passport(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 9;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  const unsigned char first = text[0];
  if (first != 'Z' && (first < 'C' || first > 'K')) {
    return 0;
  }
  size_t zerosInARow = 0;
  for (size_t index = 1; index < kSize; ++index) {
    if (!isGermanPassportCharacter(text[index])) {
      return 0;
    }
    zerosInARow = text[index] == '0' ? zerosInARow + 1 : 0;
    if (zerosInARow == 3) {
      return 0;
    }
  }
  return kSize;
}

// ---- Driving licences ----

size_t dlp_is_valid_it_drive(const unsigned char* text, size_t length) {
  if (length < 10) {
    return 0;
  }
  const unsigned char separator = text[2];
  size_t size = 0;
  if (separator == ' ') {
    size = matchLayout(text, length, "LL DDDDDDD L");
  } else if (separator == '-') {
    size = matchLayout(text, length, "LL-DDDDDDD-L");
  } else {
    size = matchLayout(text, length, "LLDDDDDDDL");
  }
  return size != 0 && text[0] <= 'V' ? size : 0;
}

size_t dlp_is_valid_uk_driving_license(const unsigned char* text, size_t length) {
  if (length < 18) {
    return 0;
  }
  // The issue number may stand apart from the rest after one space.
  const size_t size = text[16] == ' ' ? matchLayout(text, length, "99999DDDDDD99DEE DD")
                                      : matchLayout(text, length, "99999DDDDDD99DEEDD");
  if (size == 0) {
    return 0;
  }
  int month = digitValue(text[6]) * 10 + digitValue(text[7]);
  if (month > 50) {
    month -= 50;
  }
  return month >= 1 && month <= 12 ? size : 0;
}

size_t dlp_is_valid_de_drive(const unsigned char* text, size_t length) {
  return matchLayout(text, length, "ADDAAAAAADA");
}

// ---- Health-insurance numbers ----

size_t dlp_is_valid_ko_hin(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "D-DDDDDDDDDD");
  return size != 0 && text[0] != '0' && text[0] != '4' ? size : 0;
}

size_t dlp_is_valid_ca_hin(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "DDDDDDDDDD");
  if (size == 0) {
    return 0;
  }
  unsigned char digits[10];
  for (size_t index = 0; index < 10; ++index) {
    digits[index] = static_cast<unsigned char>(digitValue(text[index]));
  }
  return cf::dlp::luhnValid(digits, 10) ? size : 0;
}

size_t dlp_is_valid_au_hin(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "DDDDDDDDD");
  if (size == 0 || text[0] < '2' || text[0] > '6') {
    return 0;
  }
  static const int kWeights[8] = {1, 3, 7, 9, 1, 3, 7, 9};
  int sum = 0;
  for (size_t index = 0; index < 8; ++index) {
    sum += digitValue(text[index]) * kWeights[index];
  }
  return sum != 0 && sum % 10 == digitValue(text[8]) ? size : 0;
}

size_t dlp_is_valid_uk_hin(const unsigned char* text, size_t length) {
  const size_t size = matchLayout(text, length, "DDDDDDDDDD");
  if (size == 0) {
    return 0;
  }
  int sum = 0;
  for (size_t index = 0; index < 9; ++index) {
    sum += digitValue(text[index]) * static_cast<int>(10 - index);
  }
  if (sum == 0) {
    return 0;
  }
  const int remainder = sum % 11;
  const int check = remainder == 0 ? 0 : 11 - remainder;
  // A remainder of 1 asks for a check of 10, which no digit matches: such
  // numbers are never issued.
  return check == digitValue(text[9]) ? size : 0;
}

}  // extern "C"
