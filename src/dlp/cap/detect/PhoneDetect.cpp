#include "src/dlp/cap/detect/PhoneDetect.h"

#include <algorithm>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordTables.h"

namespace cf {

namespace {

// The text from the keyword's first byte, read so that every position at or past
// its end is "not a digit" and "not a separator".
class PhoneText {
 public:
  PhoneText(const char* text, std::size_t length) : bytes_(dlp::bytesOf(text)), length_(length) {}

  std::size_t length() const { return length_; }
  bool holds(std::size_t position) const { return position < length_; }
  unsigned char at(std::size_t position) const { return bytes_[position]; }
  bool digitAt(std::size_t position) const { return holds(position) && dlp::isDigit(bytes_[position]); }
  bool nonZeroDigitAt(std::size_t position) const { return digitAt(position) && bytes_[position] != '0'; }
  bool digitsAt(std::size_t position, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (!digitAt(position + i)) return false;
    }
    return true;
  }
  bool isAt(std::size_t position, bool (*inSet)(unsigned char)) const {
    return holds(position) && inSet(bytes_[position]);
  }
  bool startsWith(const char* prefix, std::size_t keywordLength) const {
    const std::size_t prefixLength = std::strlen(prefix);
    return prefixLength <= keywordLength && prefixLength <= length_ &&
           std::memcmp(bytes_, prefix, prefixLength) == 0;
  }
  bool equals(const char* keyword, std::size_t keywordLength) const {
    return std::strlen(keyword) == keywordLength && startsWith(keyword, keywordLength);
  }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
};

// Separators of Japanese, Turkish and Colombian numbers.
bool isSpacedSeparator(unsigned char byte) { return byte == ' ' || byte == '-' || byte == '.' || byte == '_'; }
// Separators of Korean numbers: no space.
bool isKoreanSeparator(unsigned char byte) { return byte == '-' || byte == '.' || byte == '_'; }
// Separators of local numbers: also the brackets of an area code.
bool isLocalSeparator(unsigned char byte) {
  return byte == ' ' || byte == '(' || byte == ')' || byte == '-' || byte == '.' || byte == '_';
}
// What may stand between a calling code and its number.
bool isLeadingFiller(unsigned char byte) { return dlp::isSpaceOrLineControl(byte) || byte == ':'; }
// Separators inside an international number (parentheses are counted apart).
bool isInnerSeparator(unsigned char byte) { return byte == ' ' || byte == '-' || byte == '/'; }

// 1 when a separator of `inSet` stands at `position`, else 0.
std::size_t separatorAt(const PhoneText& text, std::size_t position, bool (*inSet)(unsigned char)) {
  return text.isAt(position, inSet) ? 1 : 0;
}

const std::size_t INTERNATIONAL_WINDOW = 18;
const std::size_t INTERNATIONAL_LEADING_FILLERS = 4;
const std::size_t INTERNATIONAL_FEWEST_DIGITS = 8;
const std::size_t INTERNATIONAL_MOST_DIGITS = 11;

const std::size_t KOREAN_LONG_DIGITS = 8;
const std::size_t KOREAN_SHORT_DIGITS = 7;
const std::size_t KOREAN_LAST_GROUP = 4;
// The prefixes after which a seven-digit number is still written.
const char* const KOREAN_SHORT_PREFIXES[] = {"011", "016", "017", "018", "019", "02"};
const char KOREAN_PHONE_WORD[] = "\xEC\xA0\x84\xED\x99\x94:";  // 전화:

const std::size_t JAPANESE_DIGITS = 8;
const std::size_t JAPANESE_GROUP = 4;
const std::size_t JAPANESE_SPECIAL_SHORTEST_TEXT = 10;
const std::size_t JAPANESE_SPECIAL_SEPARATED_TEXT = 12;
const std::size_t JAPANESE_SPECIAL_DIGITS = 6;

const std::size_t LOCAL_WINDOW = 12;
const std::size_t LOCAL_DIGITS = 9;

const std::size_t TURKISH_DIGITS = 7;
const std::size_t TURKISH_SEPARATED = 10;

const std::size_t COLOMBIAN_SHORTEST = 7;
const std::size_t COLOMBIAN_DIGITS = 8;
const std::size_t COLOMBIAN_MOST_SEPARATORS = 2;

bool isKoreanPrefix(const PhoneText& text, std::size_t keywordLength) {
  for (const char* const* code = KOREAN_PHONE_CODES; *code != nullptr; ++code) {
    if (text.equals(*code, keywordLength)) return true;
  }
  return false;
}

bool isKoreanShortPrefix(const PhoneText& text, std::size_t keywordLength) {
  for (const char* prefix : KOREAN_SHORT_PREFIXES) {
    if (text.startsWith(prefix, keywordLength)) return true;
  }
  return text.equals(KOREAN_PHONE_WORD, keywordLength);
}

// A Korean number of `leading` + 4 digits with one separator, or of `leading` + 4
// digits in a row, after the keyword and its optional separator; neither may be
// followed by a digit.
std::size_t koreanNumber(const PhoneText& text, std::size_t keywordLength, std::size_t leading) {
  const std::size_t start = keywordLength + separatorAt(text, keywordLength, isKoreanSeparator);
  if (!text.nonZeroDigitAt(start)) return 0;
  const std::size_t grouped = leading + 1 + KOREAN_LAST_GROUP;
  if (text.digitsAt(start, leading) && text.isAt(start + leading, isKoreanSeparator) &&
      text.digitsAt(start + leading + 1, KOREAN_LAST_GROUP) && !text.digitAt(start + grouped)) {
    return start + grouped;
  }
  const std::size_t inARow = leading + KOREAN_LAST_GROUP;
  if (text.digitsAt(start, inARow) && !text.digitAt(start + inARow)) return start + inARow;
  return 0;
}

}  // namespace

std::size_t PhoneDetect::validate(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + INTERNATIONAL_FEWEST_DIGITS) return 0;
  const PhoneText number(text + keywordLength, std::min(length - keywordLength, INTERNATIONAL_WINDOW));
  std::size_t position = 0;
  while (position < INTERNATIONAL_LEADING_FILLERS && number.isAt(position, isLeadingFiller)) ++position;
  if (position == number.length()) return 0;
  std::size_t digits = 0;
  long nesting = 0;
  bool afterSeparator = false;
  for (; position < number.length(); ++position) {
    const unsigned char byte = number.at(position);
    if (dlp::isDigit(byte)) {
      ++digits;
      afterSeparator = false;
    } else if (isInnerSeparator(byte)) {
      if (digits >= INTERNATIONAL_FEWEST_DIGITS || afterSeparator) break;
      afterSeparator = true;
    } else if (byte == '(') {
      ++nesting;
    } else if (byte == ')') {
      --nesting;
    } else if (digits >= INTERNATIONAL_FEWEST_DIGITS) {
      break;
    } else {
      return 0;
    }
  }
  if (digits < INTERNATIONAL_FEWEST_DIGITS || digits > INTERNATIONAL_MOST_DIGITS || nesting != 0) return 0;
  // Every byte up to where the walk stopped was consumed: fillers, separators,
  // parentheses and digits.
  return keywordLength + position;
}

std::size_t PhoneDetect::validateLongKo(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + KOREAN_LONG_DIGITS) return 0;
  const PhoneText phone(text, length);
  if (!isKoreanPrefix(phone, keywordLength)) return 0;
  return koreanNumber(phone, keywordLength, KOREAN_LONG_DIGITS - KOREAN_LAST_GROUP);
}

std::size_t PhoneDetect::validateShortKo(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + KOREAN_SHORT_DIGITS) return 0;
  const PhoneText phone(text, length);
  if (!isKoreanShortPrefix(phone, keywordLength)) return 0;
  return koreanNumber(phone, keywordLength, KOREAN_SHORT_DIGITS - KOREAN_LAST_GROUP);
}

std::size_t PhoneDetect::validatePhoneJp(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + JAPANESE_DIGITS) return 0;
  const PhoneText phone(text, length);
  const std::size_t k = keywordLength;
  if (phone.isAt(k, isSpacedSeparator)) {
    if (length < k + JAPANESE_DIGITS + 2) return 0;
    const bool grouped = phone.nonZeroDigitAt(k + 1) && phone.digitsAt(k + 2, JAPANESE_GROUP - 1) &&
                         phone.isAt(k + 1 + JAPANESE_GROUP, isSpacedSeparator) &&
                         phone.digitsAt(k + 2 + JAPANESE_GROUP, JAPANESE_GROUP);
    return grouped ? k + JAPANESE_DIGITS + 2 : 0;
  }
  const bool inARow = phone.nonZeroDigitAt(k) && phone.digitsAt(k + 1, JAPANESE_DIGITS - 1);
  return inARow ? k + JAPANESE_DIGITS : 0;
}

std::size_t PhoneDetect::validateSpecialPhoneJp(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < JAPANESE_SPECIAL_SHORTEST_TEXT) return 0;
  const PhoneText phone(text, length);
  const std::size_t k = keywordLength;
  if (phone.isAt(k, isSpacedSeparator)) {
    if (length < JAPANESE_SPECIAL_SEPARATED_TEXT) return 0;
    // 0120-12-3456
    if (phone.digitsAt(k + 1, 2) && phone.isAt(k + 3, isSpacedSeparator) && phone.digitsAt(k + 4, 4)) return k + 8;
    // 0120-123-456, and 0120-123-4567
    if (phone.digitsAt(k + 1, 3) && phone.isAt(k + 4, isSpacedSeparator) && phone.digitsAt(k + 5, 3)) {
      return phone.digitAt(k + 8) ? k + 9 : k + 8;
    }
    return 0;
  }
  if (!phone.digitsAt(k, JAPANESE_SPECIAL_DIGITS)) return 0;
  bool allZero = true;
  for (std::size_t i = 0; i < JAPANESE_SPECIAL_DIGITS; ++i) allZero = allZero && phone.at(k + i) == '0';
  if (allZero) return 0;
  return phone.digitAt(k + JAPANESE_SPECIAL_DIGITS) ? k + JAPANESE_SPECIAL_DIGITS + 1 : k + JAPANESE_SPECIAL_DIGITS;
}

std::size_t PhoneDetect::validateLocalPhone(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + LOCAL_DIGITS) return 0;
  const PhoneText number(text + keywordLength, std::min(length - keywordLength, LOCAL_WINDOW));
  std::size_t digits = 0;
  std::size_t separators = 0;
  bool afterSeparator = false;
  std::size_t position = 0;
  for (; digits < LOCAL_DIGITS; ++position) {
    if (!number.holds(position)) return 0;
    const unsigned char byte = number.at(position);
    if (dlp::isDigit(byte)) {
      ++digits;
      afterSeparator = false;
    } else if (isLocalSeparator(byte) && !afterSeparator) {
      ++separators;
      afterSeparator = true;
    } else {
      return 0;
    }
  }
  const std::size_t end = keywordLength + position;
  if (!dlp::endsIdentifier(dlp::bytesOf(text), length, end)) return 0;
  return keywordLength + LOCAL_DIGITS + separators;
}

std::size_t PhoneDetect::validateTurkishPhone(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + TURKISH_DIGITS) return 0;
  const PhoneText phone(text, length);
  const std::size_t k = keywordLength;
  if (phone.isAt(k, isSpacedSeparator)) {
    if (length < k + TURKISH_SEPARATED) return 0;
    // 0212 123 45 67
    const bool grouped = phone.digitsAt(k + 1, 3) && phone.isAt(k + 4, isSpacedSeparator) &&
                         phone.digitsAt(k + 5, 2) && phone.isAt(k + 7, isSpacedSeparator) && phone.digitsAt(k + 8, 2);
    return grouped ? k + TURKISH_SEPARATED : 0;
  }
  return phone.digitsAt(k, TURKISH_DIGITS) ? k + TURKISH_DIGITS : 0;
}

std::size_t PhoneDetect::validatePhoneCo(const char* text, std::size_t length, std::size_t keywordLength) {
  if (length < keywordLength + COLOMBIAN_SHORTEST) return 0;
  const PhoneText phone(text, length);
  std::size_t separators = separatorAt(phone, keywordLength, isSpacedSeparator);
  if (separators == 1 && length < keywordLength + COLOMBIAN_DIGITS + 1) return 0;
  std::size_t position = keywordLength + separators;
  if (!phone.holds(position) || phone.at(position) == '0' || phone.at(position) == '1') return 0;
  std::size_t digits = 0;
  for (; phone.holds(position); ++position) {
    const unsigned char byte = phone.at(position);
    if (dlp::isDigit(byte)) {
      if (++digits == COLOMBIAN_DIGITS) return keywordLength + separators + COLOMBIAN_DIGITS;
    } else if (isSpacedSeparator(byte) && separators < COLOMBIAN_MOST_SEPARATORS) {
      ++separators;
    } else {
      return 0;
    }
  }
  return 0;
}

}  // namespace cf
