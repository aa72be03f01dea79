// The phone-number checks that measure a number after its keyword: each text
// starts with the keyword, and the check's result counts from there. Every text
// is also handed over cut at every length, in a buffer whose end is followed by
// an unreadable page, so that a read past the given length faults.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "KeywordCheckSupport.h"
#include "src/dlp/cap/detect/PhoneDetect.h"

namespace {

using cf::PhoneDetect;
using qvp_test::KeywordCheck;
using qvp_test::runKeywordCheck;

struct PhoneCase {
  const char* label;
  std::string text;  // from the keyword's first byte
  std::size_t keywordLength;
  std::size_t found;
};

void expectPhoneCases(KeywordCheck check, const std::vector<PhoneCase>& cases) {
  for (const PhoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + c.text + "\"");
    EXPECT_EQ(c.found, runKeywordCheck(check, c.text, c.keywordLength));
    for (std::size_t length = 0; length < c.text.size(); ++length) {
      EXPECT_LE(runKeywordCheck(check, c.text.substr(0, length), c.keywordLength), length)
          << "cut at " << length;
    }
  }
}

TEST(PhoneDetect, InternationalNumbersHaveEightToElevenDigits) {
  expectPhoneCases(&PhoneDetect::validate, {
      {"ten digits after a space", "+44 1234567890", 3, 14},
      {"eight digits", "+44 12345678", 3, 12},
      {"eleven digits", "+44 12345678901", 3, 15},
      {"seven digits", "+44 1234567", 3, 0},
      {"twelve digits", "+44 123456789012", 3, 0},
      {"too short for eight digits", "+44 1234", 3, 0},
      {"balanced parentheses", "+44 (20) 1234 5678", 3, 18},
      {"unbalanced opening parenthesis", "+44 (20 1234 5678", 3, 0},
      {"unbalanced closing parenthesis", "+44 20) 1234 5678", 3, 0},
      {"closing parenthesis after the digits", "+44 (1234567890)", 3, 16},
      {"two separators in a row cut the number short", "+44 1234  567890", 3, 0},
      {"two separators in a row after eight digits end it", "+44 12345678  90", 3, 12},
      {"single hyphens, slashes and spaces", "+44 12-34/56 7890", 3, 17},
      {"a separator after eight digits ends the number", "+44 12-34/56 78 90", 3, 15},
      {"colon, tab and space before the digits", "+44:\t 1234567890", 3, 16},
      {"a fifth leading space is a separator", "+44     1234567890", 3, 18},
      {"a letter after eight digits ends the number", "+44 1234567890x", 3, 14},
      {"a letter among the first digits", "+44 123x4567890", 3, 0},
      {"the window holds 18 bytes after the keyword", "+1 1-2-3-4-5-6-7 8901", 2, 20},
      {"digits beyond the window are not counted", "+1 12345678901234567890", 2, 0},
      {"after the word phone", "phone: 0123456789", 6, 17},
  });
}

TEST(PhoneDetect, KoreanNumbersHaveEightOrSevenDigits) {
  expectPhoneCases(&PhoneDetect::validateLongKo, {
      {"four and four digits", "010-1234-5678", 3, 13},
      {"eight digits in a row", "01012345678", 3, 11},
      {"separator after the prefix only", "010-12345678", 3, 12},
      {"separator between the groups only", "0101234.5678", 3, 12},
      {"seven digits, a dash and one", "010-1234567-8", 3, 0},
      {"first digit 0", "010-0234-5678", 3, 0},
      {"a digit too many", "010-1234-56789", 3, 0},
      {"a space is no Korean separator", "010 1234 5678", 3, 0},
      {"not a Korean prefix", "099-1234-5678", 3, 0},
      {"after the word phone", "\xEC\xA0\x84\xED\x99\x94:1234-5678", 7, 16},
  });
  expectPhoneCases(&PhoneDetect::validateShortKo, {
      {"Seoul, three and four digits", "02-123-4567", 2, 11},
      {"Seoul, seven digits", "021234567", 2, 9},
      {"old mobile prefix", "011-123-4567", 3, 12},
      {"first digit 0", "02-012-3456", 2, 0},
      {"a digit too many", "02-123-45678", 2, 0},
      {"a prefix without short numbers", "031-123-4567", 3, 0},
      {"after the word phone", "\xEC\xA0\x84\xED\x99\x94:123-4567", 7, 15},
  });
}

TEST(PhoneDetect, JapaneseMobileNumbersHaveEightDigits) {
  expectPhoneCases(&PhoneDetect::validatePhoneJp, {
      {"dashes", "090-1234-5678", 3, 13},
      {"spaces", "090 1234 5678", 3, 13},
      {"eight digits in a row", "09012345678", 3, 11},
      {"first digit 0 after a dash", "090-0234-5678", 3, 0},
      {"first digit 0 in a row", "09002345678", 3, 0},
      {"no separator between the groups", "090-12345678", 3, 0},
      {"last group cut short", "090-1234-567", 3, 0},
  });
}

TEST(PhoneDetect, JapaneseSpecialNumbersHaveSixOrSevenDigits) {
  expectPhoneCases(&PhoneDetect::validateSpecialPhoneJp, {
      {"three and three digits", "0120-123-456", 4, 12},
      {"three and four digits", "0120-123-4567", 4, 13},
      {"two and four digits", "0120-12-3456", 4, 12},
      {"spaces", "0120 123 456", 4, 12},
      {"six digits in a row", "0120123456", 4, 10},
      {"seven digits in a row", "01201234567", 4, 11},
      {"six zeros", "0120000000", 4, 0},
      {"four and three digits", "0120-1234-567", 4, 0},
  });
}

TEST(PhoneDetect, LocalNumbersHaveNineDigitsAfterTheZero) {
  expectPhoneCases(&PhoneDetect::validateLocalPhone, {
      {"nine digits", " 0123456789", 2, 11},
      {"single separators", " 012-345-6789", 2, 13},
      {"spaces and brackets", " 0(12)345 6789", 2, 14},
      {"two separators in a row", " 012--3456789", 2, 0},
      {"bracket and space in a row", " 0(12) 345 6789", 2, 0},
      {"a letter after the ninth digit", " 0123456789a", 2, 0},
      {"a comma after the ninth digit", " 0123456789,", 2, 11},
      {"a tenth digit", " 01234567890", 2, 0},
      {"nine digits need more than 12 bytes", " 01-2-3-4-5-6789", 2, 0},
      {"eight digits", " 012345678", 2, 0},
  });
}

TEST(PhoneDetect, TurkishNumbersHaveSevenDigits) {
  expectPhoneCases(&PhoneDetect::validateTurkishPhone, {
      {"three, two and two digits", "0212 345 67 89", 4, 14},
      {"dots", "0212.345.67.89", 4, 14},
      {"seven digits in a row", "02123456789", 4, 11},
      {"a dash and seven digits in a row", "0212-3456789", 4, 0},
      {"three and four digits", "0212 345 6789", 4, 0},
      {"six digits", "0212345678", 4, 0},
  });
}

TEST(PhoneDetect, ColombianNumbersHaveEightDigits) {
  expectPhoneCases(&PhoneDetect::validatePhoneCo, {
      {"eight digits in a row", "05123456789", 3, 11},
      {"a space after the prefix and one inside", "051 2345 6789", 3, 13},
      {"first digit 1", "05112345678", 3, 0},
      {"first digit 0", "05102345678", 3, 0},
      {"three separators", "051 234-567-89", 3, 0},
      {"seven digits", "051 2345678", 3, 0},
      {"a separator needs nine bytes after the prefix", "051-2345678", 3, 0},
      {"a letter inside", "0512345x678", 3, 0},
  });
}

}  // namespace
