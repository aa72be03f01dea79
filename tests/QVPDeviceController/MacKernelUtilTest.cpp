#include <gtest/gtest.h>

#include "QVPDeviceController/MacKernelUtil.h"

TEST(MacKernelUtil, FindsTheNthOccurrence) {
  const char line[] = "1\t951\t1690\t\t0";
  EXPECT_EQ(qvp_find_nth(line, '\t', 1), line + 1);
  EXPECT_EQ(qvp_find_nth(line, '\t', 4), line + 11);
  EXPECT_EQ(qvp_find_nth(line, '\t', 5), nullptr);
  EXPECT_EQ(qvp_find_nth(line, '\t', 0), nullptr);
  EXPECT_EQ(qvp_find_nth(line, '\t', -1), nullptr);
  EXPECT_EQ(qvp_find_nth(nullptr, '\t', 1), nullptr);
}

TEST(MacKernelUtil, FindsTheLastCharacter) {
  const char text[] = "a|b|c";
  EXPECT_EQ(qvp_strrchr(text, '|'), text + 3);
  EXPECT_EQ(qvp_strrchr(text, 'x'), nullptr);
  EXPECT_EQ(qvp_strrchr(text, 0), nullptr);
  const char high[] = "a\xE9z";
  EXPECT_EQ(qvp_strrchr(high, 0xE9), high + 1);  // compared as signed chars
  EXPECT_EQ(qvp_strrchr(nullptr, 'a'), nullptr);
}

TEST(MacKernelUtil, KnowsHexadecimalDigits) {
  for (const char* digits : {"0123456789", "abcdef", "ABCDEF"}) {
    for (const char* c = digits; *c != '\0'; ++c) EXPECT_TRUE(qvp_isxdigit(*c)) << *c;
  }
  for (int c : {'g', 'G', ' ', '\t', '\0', 'x', '/', ':', '@', '`'}) EXPECT_FALSE(qvp_isxdigit(c)) << c;
}

TEST(MacKernelUtil, ComparesIgnoringAsciiCase) {
  EXPECT_EQ(qvp_strncasecmp("abc", "ABD", 2), 0);
  EXPECT_LT(qvp_strncasecmp("abc", "ABD", 3), 0);
  EXPECT_GT(qvp_strncasecmp("abd", "ABC", 3), 0);
  EXPECT_EQ(qvp_strncasecmp("abc", "xyz", 0), 0);
  EXPECT_EQ(qvp_strncasecmp("ab", "AB", 10), 0);
  EXPECT_LT(qvp_strncasecmp("ab", "abc", 3), 0);
  EXPECT_EQ(qvp_strncasecmp("a", "b", 1), 'a' - 'b');
  // Bytes above 0x7F compare as signed chars and are not folded.
  EXPECT_LT(qvp_strncasecmp("\xC0", "A", 1), 0);
}
