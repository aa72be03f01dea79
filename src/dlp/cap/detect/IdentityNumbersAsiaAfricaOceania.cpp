#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceania.h"

// The East Asian members: Korea, Japan, Taiwan, China, Hong Kong and Macao.

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceaniaFields.h"
#include "src/util/DateTime.h"

using namespace cf::dlp;
using namespace cf::dlp::asiaAfricaOceania;

namespace {

constexpr char kKoreanResidentDashed[] = "DDDDDD-DDDDDDD";
constexpr char kKoreanResidentDigits[] = "DDDDDDDDDDDDD";
constexpr char kKoreanForeignerDashed[] = "DDDDDD-DDDDDDDD";
constexpr char kKoreanForeignerDigits[] = "DDDDDDDDDDDDDD";
constexpr char kJapan[] = "DDDDDDDDDDDD";
constexpr char kChinaDigits[] = "DDDDDDDDDDDDDDDDD";
constexpr char kMacao[] = "DDDDDDD(D)";

// The Korean and Taiwanese numbers end wherever no digit follows.
bool noDigitFollows(const unsigned char* text, size_t length, size_t end) {
  return end == length || !isDigit(text[end]);
}

// Weights of both Korean registration numbers.
constexpr int CHECKSUM_WEIGHTS[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};

int koreanCheckDigit(int sum) { return (11 - sum % 11) % 10; }

int currentYear() {
  tm parts{};
  qvp::DateTime(true).getCurrentTimeParts(parts, false);
  return parts.tm_year + 1900;
}

// The value of a Hong Kong identity card character: digits their own, letters
// from A = 10 to Z = 35, and 36 for the space that pads a one-letter prefix.
int hongKongValue(unsigned char byte) {
  if (byte == ' ') {
    return 36;
  }
  return isDigit(byte) ? digitValue(byte) : byte - 'A' + 10;
}

}  // namespace

extern "C" {

size_t dlp_is_valid_ko_ssn(const unsigned char* text, size_t length, int variant) {
  size_t size = 0;
  if (variant == 0) {
    size = sizeOf(kKoreanResidentDashed);
  } else if (variant == 1) {
    size = sizeOf(kKoreanResidentDigits);
  } else {
    return 0;
  }
  if (length < size || !noDigitFollows(text, length, size)) {
    return 0;
  }
  if (variant == 0 ? !matchesLayout(text, kKoreanResidentDashed) : !matchesLayout(text, kKoreanResidentDigits)) {
    return 0;
  }
  unsigned char digits[13];
  collectDigits(text, size, digits);
  if (!plausibleMonthAndDay(digits) || digits[6] < 1 || digits[6] > 4) {
    return 0;
  }
  return koreanCheckDigit(weightedSum(digits, CHECKSUM_WEIGHTS, 12)) == digits[12] ? size : 0;
}

size_t dlp_is_valid_ko_frn(const unsigned char* text, size_t length, int variant) {
  size_t size = 0;
  if (variant == 0) {
    size = sizeOf(kKoreanForeignerDashed);
  } else if (variant == 1) {
    size = sizeOf(kKoreanForeignerDigits);
  } else {
    return 0;
  }
  if (length < size || !noDigitFollows(text, length, size)) {
    return 0;
  }
  if (variant == 0 ? !matchesLayout(text, kKoreanForeignerDashed) : !matchesLayout(text, kKoreanForeignerDigits)) {
    return 0;
  }
  unsigned char digits[14];
  collectDigits(text, size, digits);
  const int firstAfterDate = digits[6];
  const int thirdAfterDate = digits[8];
  const int seventhAfterDate = digits[12];
  if (!plausibleMonthAndDay(digits) || (firstAfterDate != 0 && firstAfterDate < 5) ||
      (thirdAfterDate != 0 && thirdAfterDate != 2 && thirdAfterDate != 4 && thirdAfterDate != 8) ||
      seventhAfterDate < 6) {
    return 0;
  }
  // The tenth digit takes no part in the sum.
  unsigned char summed[12];
  for (size_t index = 0, out = 0; index < 13; ++index) {
    if (index != 9) {
      summed[out++] = digits[index];
    }
  }
  return koreanCheckDigit(weightedSum(summed, CHECKSUM_WEIGHTS, 12)) == digits[13] ? size : 0;
}

size_t dlp_is_valid_jp_ssn(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kJapan);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kJapan)) {
    return 0;
  }
  static const int weights[11] = {6, 5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  unsigned char digits[12];
  collectDigits(text, size, digits);
  const int remainder = weightedSum(digits, weights, 11) % 11;
  const int check = remainder < 2 ? 0 : 11 - remainder;
  return check == digits[11] ? size : 0;
}

size_t dlp_is_valid_tw_ssn(const unsigned char* text, size_t length) {
  constexpr size_t size = 10;
  if (length < size || !noDigitFollows(text, length, size)) {
    return 0;
  }
  if (!isUpperLetter(text[0]) || (text[1] != '1' && text[1] != '2')) {
    return 0;
  }
  for (size_t index = 2; index < size; ++index) {
    if (!isDigit(text[index])) {
      return 0;
    }
  }
  // The two-digit code of each first letter, A to Z; I, O and W to Z are out of
  // alphabetical order.
  static const int weights1[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                   22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
  static const int weights[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const int code = weights1[text[0] - 'A'];
  unsigned char digits[9];
  collectDigits(text + 1, size - 1, digits);
  const int sum = code / 10 + 9 * (code % 10) + weightedSum(digits, weights, 8) + digits[8];
  return sum % 10 == 0 ? size : 0;
}

size_t dlp_is_valid_china_id(const unsigned char* text, size_t length) {
  constexpr size_t size = 18;
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kChinaDigits) ||
      (!isDigit(text[17]) && text[17] != 'X')) {
    return 0;
  }
  unsigned char digits[17];
  collectDigits(text, 17, digits);
  const int year = numberOf(digits + 6, 4);
  // Cards are held by people born from 1900 up to this year.
  if (year < 1900 || year > currentYear() || !plausibleMonthAndDay(digits + 8)) {
    return 0;
  }
  // ISO 7064 MOD 11-2.
  static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  const int sum = weightedSum(digits, weights, 17);
  if (sum == 0) {
    return 0;
  }
  const int check = (12 - sum % 11) % 11;
  const int written = text[17] == 'X' ? 10 : digitValue(text[17]);
  return check == written ? size : 0;
}

size_t dlp_is_valid_hk_id(const unsigned char* text, size_t length) {
  constexpr size_t shortSize = 10;
  constexpr size_t longSize = 11;
  if (length < shortSize) {
    return 0;
  }
  const bool longForm = text[8] == '(';
  const size_t size = longForm ? longSize : shortSize;
  if (length < size || !endsIdentifier(text, length, size)) {
    return 0;
  }
  // The characters before the six digits, padded with a space in the short form.
  const size_t letters = longForm ? 2 : 1;
  unsigned char prefix[2] = {' ', text[0]};
  if (longForm) {
    // Only these letters begin a two-letter prefix.
    static const int firstLetters[] = {'A', 'B', 'C', 'D', 'E', 'G', 'H', 'P', 'V', 'Y', 'Z'};
    if (!isOneOf(text[0], firstLetters, sizeof(firstLetters) / sizeof(int)) || !isUpperLetter(text[1])) {
      return 0;
    }
    prefix[0] = text[0];
    prefix[1] = text[1];
  } else if (!isUpperLetter(text[0])) {
    return 0;
  }
  for (size_t index = letters; index < letters + 6; ++index) {
    if (!isDigit(text[index])) {
      return 0;
    }
  }
  const unsigned char check = text[letters + 7];
  if (text[letters + 6] != '(' || (!isDigit(check) && check != 'A') || text[letters + 8] != ')') {
    return 0;
  }
  int sum = 9 * hongKongValue(prefix[0]) + 8 * hongKongValue(prefix[1]) + hongKongValue(check);
  for (size_t index = 0; index < 6; ++index) {
    sum += static_cast<int>(7 - index) * digitValue(text[letters + index]);
  }
  return sum % 11 == 0 ? size : 0;
}

size_t dlp_is_valid_macao_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kMacao);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kMacao)) {
    return 0;
  }
  return text[0] == '1' || text[0] == '5' || text[0] == '7' ? size : 0;
}

}  // extern "C"
