#include "src/dlp/cap/detect/ChinaPIIDetection.h"

#include <algorithm>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf {

namespace {

using dlp::allDigits;
using dlp::bytesOf;
using dlp::isDigit;

const std::size_t FOREIGN_ID_DIGITS = 12;
const std::size_t SPECIAL_ID_DIGITS = 10;
const std::size_t CHINA_PHONE_SHORTEST = 10;
const std::size_t AREA_CODE_PHONE_DIGITS = 10;
const std::size_t OTHER_PHONE_DIGITS = 11;
const std::size_t MACAO_HK_PHONE_DIGITS = 8;
// A phone number may carry at most this many separators between its digits.
const std::size_t PHONE_SEPARATORS = 2;

// What may stand between the keyword and a phone number.
bool isKeywordSeparator(unsigned char byte) { return byte == ' ' || byte == ')' || byte == '-'; }

bool isPhoneSeparator(unsigned char byte) {
  return byte == ' ' || byte == '(' || byte == ')' || byte == '-' || byte == '.';
}

// 1 when a separator after the keyword is passed over, else 0.
std::size_t keywordSeparatorAt(const unsigned char* text, std::size_t length, std::size_t keywordLength) {
  return keywordLength < length && isKeywordSeparator(text[keywordLength]) ? 1 : 0;
}

// The bytes from `text` up to and including the `digits`-th digit, when that
// digit lies within `digits` plus two bytes, the text starts with a digit and no
// two separators stand in a row; else 0.
std::size_t phoneDigitsSpan(const unsigned char* text, std::size_t available, std::size_t digits) {
  const std::size_t window = std::min(available, digits + PHONE_SEPARATORS);
  std::size_t counted = 0;
  bool afterSeparator = true;  // the number starts with a digit
  for (std::size_t index = 0; index < window; ++index) {
    const unsigned char byte = text[index];
    if (isDigit(byte)) {
      if (++counted == digits) return index + 1;
      afterSeparator = false;
    } else if (isPhoneSeparator(byte) && !afterSeparator) {
      afterSeparator = true;
    } else {
      return 0;
    }
  }
  return 0;
}

bool isTwoDigitAreaCode(const unsigned char* text) { return text[0] == '1' ? text[1] == '0' : text[0] == '2'; }

}  // namespace

std::size_t ChinaPIIDetection::validateForeignId(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + FOREIGN_ID_DIGITS) return 0;
  if (!allDigits(bytesOf(text) + keywordLength, FOREIGN_ID_DIGITS)) return 0;
  return keywordLength + FOREIGN_ID_DIGITS;
}

std::size_t ChinaPIIDetection::validateSpecialId(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + SPECIAL_ID_DIGITS) return 0;
  if (!allDigits(bytesOf(text) + keywordLength, SPECIAL_ID_DIGITS)) return 0;
  return keywordLength + SPECIAL_ID_DIGITS;
}

std::size_t ChinaPIIDetection::validatePhoneChina(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + CHINA_PHONE_SHORTEST) return 0;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t start = keywordLength + keywordSeparatorAt(bytes, length, keywordLength);
  const unsigned char* number = bytes + start;
  const std::size_t available = length - start;
  // A two-digit area code makes a ten-digit number. A mobile prefix (130 to
  // 139, 145, 147, 150 to 153, 155 to 159, 180 to 189) is followed by eight
  // digits within ten bytes: that is the eleven-digit form of every other start,
  // so it needs no test of its own.
  const bool areaCode = available >= 2 && allDigits(number, 2) && isTwoDigitAreaCode(number);
  const std::size_t digits = areaCode ? AREA_CODE_PHONE_DIGITS : OTHER_PHONE_DIGITS;
  const std::size_t span = phoneDigitsSpan(number, available, digits);
  return span == 0 ? 0 : start + span;
}

std::size_t ChinaPIIDetection::validatePhoneMacaoHK(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + MACAO_HK_PHONE_DIGITS) return 0;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t start = keywordLength + keywordSeparatorAt(bytes, length, keywordLength);
  if (start >= length || bytes[start] == '0' || bytes[start] == '1') return 0;
  const std::size_t span = phoneDigitsSpan(bytes + start, length - start, MACAO_HK_PHONE_DIGITS);
  return span == 0 ? 0 : start + span;
}

}  // namespace cf
