#include "src/dlp/cap/detect/IdentityNumbersAmericas.h"

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace {

using cf::dlp::allDigits;
using cf::dlp::decimalDigitValue;
using cf::dlp::decimalNumberAt;
using cf::dlp::endsIdentifier;
using cf::dlp::isDigit;
using cf::dlp::isUpperLetter;

// The sum of the digits at the given offsets, each times its weight.
int weightedDigitSum(const unsigned char* text, const size_t* offsets, const int* weights, size_t count) {
  int sum = 0;
  for (size_t index = 0; index < count; ++index) {
    sum += decimalDigitValue(text[offsets[index]]) * weights[index];
  }
  return sum;
}

// The eight digits of the Peruvian and Chilean numbers share these weights.
constexpr int kModulo11Weights[8] = {3, 2, 7, 6, 5, 4, 3, 2};

// A character of the Mexican population key as a number: digits their value,
// letters their place in the key's own alphabet from A = 10, where N-tilde sits
// between N (23) and O, so that O counts 25 and Z 36.
int populationKeyValue(unsigned char byte) {
  if (isDigit(byte)) {
    return decimalDigitValue(byte);
  }
  return byte <= 'N' ? byte - 'A' + 10 : byte - 'A' + 11;
}

}  // namespace

extern "C" {

size_t dlp_is_valid_ssn(const unsigned char* text, size_t length, int variant) {
  size_t size = 0;
  if (variant == 0) {
    size = 11;
  } else if (variant == 1) {
    size = 9;
  } else {
    return 0;
  }
  if (length < size) {
    return 0;
  }
  // Only a following digit would make this part of a longer number.
  if (size < length && isDigit(text[size])) {
    return 0;
  }
  int area = 0;
  int group = 0;
  int serial = 0;
  if (variant == 0) {
    if (text[3] != '-' || text[6] != '-' || !allDigits(text, 3) || !allDigits(text + 4, 2) ||
        !allDigits(text + 7, 4)) {
      return 0;
    }
    area = decimalNumberAt(text, 3);
    group = decimalNumberAt(text + 4, 2);
    serial = decimalNumberAt(text + 7, 4);
  } else {
    if (!allDigits(text, 9)) {
      return 0;
    }
    area = decimalNumberAt(text, 3);
    group = decimalNumberAt(text + 3, 2);
    serial = decimalNumberAt(text + 5, 4);
  }
  if (area < 1 || area > 899 || area == 666 || group < 1 || serial < 1) {
    return 0;
  }
  return size;
}

size_t dlp_is_valid_ca_sin(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 11;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  const unsigned char separator = text[3];
  if ((separator != '-' && separator != ' ') || text[7] != separator) {
    return 0;
  }
  if (!allDigits(text, 3) || !allDigits(text + 4, 3) || !allDigits(text + 8, 3)) {
    return 0;
  }
  unsigned char digits[9];
  constexpr size_t kOffsets[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (size_t index = 0; index < 9; ++index) {
    digits[index] = static_cast<unsigned char>(decimalDigitValue(text[kOffsets[index]]));
  }
  return cf::dlp::luhnValid(digits, 9) ? kSize : 0;
}

size_t dlp_is_valid_pe_id(const unsigned char* text, size_t length) {
  // Check characters by index: digits first, then letters.
  static const char kCheckCharacters[] = "67890112345KABCDEFGHIJ";
  if (length < 9) {
    return 0;
  }
  size_t checkOffset = 8;
  if (text[8] == '<' || text[8] == '-') {
    checkOffset = 9;
    if (length < 10) {
      return 0;
    }
  }
  const size_t size = checkOffset + 1;
  if (!endsIdentifier(text, length, size) || !allDigits(text, 8)) {
    return 0;
  }
  unsigned char check = text[checkOffset];
  if (check >= 'a' && check <= 'z') {
    check = static_cast<unsigned char>(check - 'a' + 'A');
  }
  if (!isDigit(check) && !isUpperLetter(check)) {
    return 0;
  }
  constexpr size_t kOffsets[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const int remainder = weightedDigitSum(text, kOffsets, kModulo11Weights, 8) % 11;
  const int index = remainder == 0 ? 0 : 11 - remainder;
  const char expected = isDigit(check) ? kCheckCharacters[index] : kCheckCharacters[11 + index];
  return check == static_cast<unsigned char>(expected) ? size : 0;
}

size_t dlp_is_valid_cl_id(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 12;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  if (text[2] != '.' || text[6] != '.' || text[10] != '-') {
    return 0;
  }
  if (!allDigits(text, 2) || !allDigits(text + 3, 3) || !allDigits(text + 7, 3)) {
    return 0;
  }
  const unsigned char check = text[11];
  if (!isDigit(check) && check != 'K') {
    return 0;
  }
  if (text[0] == '0') {
    return 0;
  }
  constexpr size_t kOffsets[8] = {0, 1, 3, 4, 5, 7, 8, 9};
  const int computed = 11 - weightedDigitSum(text, kOffsets, kModulo11Weights, 8) % 11;
  const unsigned char expected =
      computed == 11 ? '0' : computed == 10 ? 'K' : static_cast<unsigned char>('0' + computed);
  return check == expected ? kSize : 0;
}


size_t dlp_is_valid_mx_id(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 18;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  for (size_t index = 0; index < 4; ++index) {
    if (!isUpperLetter(text[index])) {
      return 0;
    }
  }
  if (!allDigits(text + 4, 6) || (text[10] != 'H' && text[10] != 'M')) {
    return 0;
  }
  for (size_t index = 11; index < 16; ++index) {
    if (!isUpperLetter(text[index])) {
      return 0;
    }
  }
  if ((!isUpperLetter(text[16]) && !isDigit(text[16])) || !isDigit(text[17])) {
    return 0;
  }
  // The birth date (YYMMDD) carries no century: any century that makes it a
  // date will do.
  const int year = decimalNumberAt(text + 4, 2);
  const int month = decimalNumberAt(text + 6, 2);
  const int day = decimalNumberAt(text + 8, 2);
  if (!cf::dlp::CheckDate(day, month, 1800 + year) && !cf::dlp::CheckDate(day, month, 1900 + year) &&
      !cf::dlp::CheckDate(day, month, 2000 + year)) {
    return 0;
  }
  int sum = 0;
  for (size_t index = 0; index < 17; ++index) {
    sum += populationKeyValue(text[index]) * static_cast<int>(18 - index);
  }
  return (10 - sum % 10) % 10 == decimalDigitValue(text[17]) ? kSize : 0;
}

size_t dlp_is_valid_br_id(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 14;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  if (text[3] != '.' || text[7] != '.' || text[11] != '-') {
    return 0;
  }
  if (!allDigits(text, 3) || !allDigits(text + 4, 3) || !allDigits(text + 8, 3) || !allDigits(text + 12, 2)) {
    return 0;
  }
  constexpr size_t kOffsets[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  constexpr int kFirstWeights[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  constexpr int kSecondWeights[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const int first = weightedDigitSum(text, kOffsets, kFirstWeights, 9) % 11 % 10;
  const int second = (weightedDigitSum(text, kOffsets, kSecondWeights, 9) + 9 * first) % 11 % 10;
  return first == decimalDigitValue(text[12]) && second == decimalDigitValue(text[13]) ? kSize : 0;
}

size_t dlp_is_valid_ec_id(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 10;
  if (length < kSize || !endsIdentifier(text, length, kSize) || !allDigits(text, kSize)) {
    return 0;
  }
  // Province code, then a third digit below 6 for natural persons.
  if (decimalNumberAt(text, 2) > 24 || decimalDigitValue(text[2]) >= 6) {
    return 0;
  }
  int sum = 0;
  for (size_t index = 0; index < 9; ++index) {
    int product = decimalDigitValue(text[index]) * (index % 2 == 0 ? 2 : 1);
    if (product > 9) {
      product -= 9;
    }
    sum += product;
  }
  return (10 - sum % 10) % 10 == decimalDigitValue(text[9]) ? kSize : 0;
}

size_t dlp_is_valid_ar_id(const unsigned char* text, size_t length) {
  if (length < 8) {
    return 0;
  }
  // Groups of 2, 3 and 3 digits, each of the two gaps an optional single space.
  constexpr size_t kGroupSizes[3] = {2, 3, 3};
  size_t end = 0;
  for (size_t group = 0; group < 3; ++group) {
    if (group > 0 && end < length && text[end] == ' ') {
      ++end;
    }
    if (length - end < kGroupSizes[group] || !allDigits(text + end, kGroupSizes[group])) {
      return 0;
    }
    end += kGroupSizes[group];
  }
  return endsIdentifier(text, length, end) ? end : 0;
}

}  // extern "C"
