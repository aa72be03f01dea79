#include "src/dlp/cap/FindingMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindingMask, ShowsAtMostTheLastFourBytesAndNeverHalf) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"078-05-1120", "*******1120 (length 11)"},
      {"4111111111111111", "************1111 (length 16)"},
      {"123456789", "*****6789 (length 9)"},
      {"12345678", "****5678 (length 8)"},
      {"1234567", "****567 (length 7)"},
      {"123456", "***456 (length 6)"},
      {"1234", "**34 (length 4)"},
      {"123", "**3 (length 3)"},
      {"ab", "*b (length 2)"},
      {"a", "* (length 1)"},
      {"", " (length 0)"},
      {std::string("12\0" "45678", 8), "****5678 (length 8)"},  // a NUL in the masked part
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, cf::maskedFinding(c.text.data(), c.text.size())) << c.text;
  }
}

TEST(FindingMask, ShownPartCannotBreakTheLogLine) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"secret plan\r\n", "*********an?? (length 13)"},   // line breaks
      {"secret\tpl\x01n", "*******pl?n (length 11)"},    // tab and another control byte
      {std::string("password\0\0", 10), "******rd?? (length 10)"},
      {"abc\x7F", "**c? (length 4)"},
      {"1234567\xC3", "****567? (length 8)"},          // a lead byte without its continuation
      {"12345\xFF\xFE", "****5?? (length 7)"},   // bytes that are never UTF-8
      {"12345\xC3\xA9", "****5\xC3\xA9 (length 7)"},  // a whole character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, cf::maskedFinding(c.text.data(), c.text.size())) << c.text;
  }
}

TEST(FindingMask, WellFormedCharactersShowWholeOrNotAtAll) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"abcde\xC3\xB6" "123", "*******123 (length 10)"},  // "abcdeö123": the cut ö is masked
      {"12\xE2\x82\xAC\xE2\x82\xAC", "*****\xE2\x82\xAC (length 8)"},  // "12€€": the cut € is masked
      {"12345\xE2\x82\xAC", "****5\xE2\x82\xAC (length 8)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, cf::maskedFinding(c.text.data(), c.text.size())) << c.text;
  }
}

TEST(FindingMask, NullTextShowsEmpty) { EXPECT_EQ(" (length 0)", cf::maskedFinding(nullptr, 5)); }

}  // namespace
