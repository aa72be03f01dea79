#include "src/util/StringUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace qvp::str;

TEST(IsOneOf, ContainsExactlyTheCharactersOfItsString) {
  const IsOneOf set(" \t\n");
  EXPECT_TRUE(set(' '));
  EXPECT_TRUE(set('\t'));
  EXPECT_TRUE(set('\n'));
  EXPECT_FALSE(set('a'));
  EXPECT_FALSE(set('\0'));
  EXPECT_FALSE(IsOneOf(nullptr)('a'));
}

TEST(TrimString, RemovesSetCharactersFromBothEnds) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  } cases[] = {
      {" \t abc \n", " \t\n", "abc"},
      {" \t\n \n", " \t\n", ""},
      {"", " ", ""},
      {"abc", " ", "abc"},
      {"  a b  ", " ", "a b"},
      {"xxhixx", "x", "hi"},
      {"--data--", "", "--data--"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    trimString(text, c.set);
    EXPECT_EQ(text, c.expected) << "text \"" << c.text << "\" set \"" << c.set << "\"";
  }
}

TEST(LeftPadString, FillsShortTextOnTheLeftOnly) {
  struct Case {
    const char* text;
    size_t width;
    char fill;
    const char* expected;
  } cases[] = {
      {"7", 3, '0', "007"},
      {"98765", 3, '0', "98765"},
      {"123", 3, '0', "123"},
      {"", 2, ' ', "  "},
      {"ab", 0, '0', "ab"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    leftPadString(text, c.width, c.fill);
    EXPECT_EQ(text, c.expected) << "text \"" << c.text << "\" width " << c.width;
  }
}

TEST(HexEncode, GivesTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10, 0x09};
  std::string out = "previous";
  hexEncode(bytes, 3, out);
  EXPECT_EQ(out, "00abff");
  hexEncode(bytes, sizeof(bytes), out);
  EXPECT_EQ(out, "00abff1009");
  hexEncode(bytes, 0, out);
  EXPECT_EQ(out, "");
}

TEST(HexDecode, GivesOneBytePerDigitPairAndReportsOddLength) {
  struct Case {
    const char* hex;
    std::string expected;
    bool result;
  } cases[] = {
      {"00ABff", std::string("\x00\xAB\xFF", 3), true},
      {"abc", "\xAB", false},
      {"", "", true},
      {"7", "", false},
      {"4a4B", "JK", true},
      // Characters that are not hexadecimal digits count as 0.
      {"g1", "\x01", true},
      {"1z", "\x10", true},
  };
  for (const Case& c : cases) {
    std::string out = "previous";
    EXPECT_EQ(hexDecode(c.hex, out), c.result) << c.hex;
    EXPECT_EQ(out, c.expected) << c.hex;
  }
}

TEST(HexDecode, ReversesHexEncode) {
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  std::string hex;
  hexEncode(all, sizeof(all), hex);
  std::string decoded;
  ASSERT_TRUE(hexDecode(hex, decoded));
  EXPECT_EQ(decoded, std::string(reinterpret_cast<const char*>(all), sizeof(all)));
}

TEST(IsUTF8, AcceptsWellFormedPrintableTextOnly) {
  struct Case {
    std::string bytes;
    bool expected;
    const char* what;
  } cases[] = {
      {"", true, "empty"},
      {"plain text 123 ~", true, "printable ASCII"},
      {"a\tb\r\nc", true, "tab, carriage return, line feed"},
      {"\xC3\xA9", true, "e acute, two bytes"},
      {"\xC2\x80", true, "lowest two-byte sequence"},
      {"\xDF\xBF", true, "highest two-byte sequence"},
      {"\xE0\xA0\x80", true, "lowest three-byte sequence"},
      {"\xE2\x82\xAC", true, "euro sign"},
      {"\xED\x9F\xBF", true, "just below the surrogates"},
      {"\xEE\x80\x80", true, "private use area"},
      {"\xEF\xBF\xBF", true, "highest three-byte sequence"},
      {"\xF0\x90\x80\x80", true, "lowest four-byte sequence"},
      {"\xF0\x9F\x98\x80", true, "emoji"},
      {"\xF3\xBF\xBF\xBF", true, "plane 15"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {std::string("a\x00" "b", 3), false, "NUL"},
      {"a\x07", false, "bell"},
      {"\x1B", false, "escape"},
      {"\x7F", false, "delete"},
      {"\x80", false, "lone continuation byte"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xC1\xBF", false, "overlong two-byte"},
      {"\xE0\x9F\xBF", false, "overlong three-byte"},
      {"\xED\xA0\x80", false, "surrogate"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", false, "lead byte F5"},
      {"\xFF", false, "byte FF"},
      {"\xC3", false, "truncated two-byte"},
      {"\xE2\x82", false, "truncated three-byte"},
      {"\xF0\x9F\x98", false, "truncated four-byte"},
      {"\xC3" "a", false, "ASCII in place of continuation"},
      {"\xE2\x82" "a", false, "bad third byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUTF8(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
  }
}

// Text of any characters is told from other bytes by its encoding alone; the
// end may cut the last character short, as a first chunk of a file does. The
// ASCII before each case is long enough to be read eight bytes at a time.
TEST(IsUtf8Text, AcceptsWellFormedTextWithoutZeroBytes) {
  struct Case {
    std::string bytes;
    bool expected;
    const char* what;
  };
  const Case cases[] = {
      {"", true, "empty"},
      {"Silvio Cl\xC3\xA9" "cio", true, "accented letter"},
      {"page\x0C" "break\x08 \x07\x0B and \x1B[1m\r\n\t", true, "the control characters of text"},
      {"\xEF\xBB\xBF" "marked", true, "byte-order mark"},
      {"\xF0\x9F\x98\x80", true, "emoji"},
      {"\xC3", true, "two-byte character cut short by the end"},
      {"\xE2\x82", true, "three-byte character cut short by the end"},
      {"\xF0\x9F\x98", true, "four-byte character cut short by the end"},
      {std::string("a\x00" "b", 3), false, "zero byte"},
      {"\x01\x02\x03\x04", false, "other control characters"},
      {"a\x7F", false, "delete"},
      {"\xE0\x80", false, "overlong beginning cut short"},
      {"\xED\xA0", false, "surrogate beginning cut short"},
      {"\xC3" "a", false, "ASCII in place of continuation"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xED\xA0\x80", false, "surrogate"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\x80", false, "lone continuation byte"},
      {"\xFF\xFE" "a\x00", false, "UTF-16 with its byte-order mark"},
      {"Fran\xE7ois", false, "ISO-8859-1"},
  };
  const std::string ascii = "Thanks to the whole team, ";
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8Text(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
    const std::string after = ascii + c.bytes;
    EXPECT_EQ(isUtf8Text(after.data(), after.size()), c.expected) << c.what << " after ASCII";
  }
  EXPECT_FALSE(isUtf8Text(nullptr, 0));
}

// The bytes UTF-8 text never holds are those that no UTF-8 text holds, alone,
// after a lead byte or within a longer character.
TEST(IsUtf8Text, BytesItNeverHoldsAreThoseNoTextHolds) {
  for (int value = 0; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    bool somewhere = false;
    for (const std::string before : {"", "\xC3", "\xE2\x82", "\xF0\x9F\x98"}) {
      const std::string text = before + byte;
      somewhere = somewhere || isUtf8Text(text.data(), text.size());
    }
    EXPECT_EQ(neverInUtf8Text(static_cast<unsigned char>(value)), !somewhere) << value;
  }
}

// Every byte that is no UTF-8 text is written as "\xNN" in place: the rest of
// the field, before and after it, reaches its reader as it was.
TEST(Utf8Escaped, BytesThatAreNoUtf8AreWrittenInHexInPlace) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"SanDisk", "SanDisk"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Disk\xff\xfe", "Disk\\xff\\xfe"},
      {"P5\xc3(", "P5\\xc3("},
      {"cut short \xe2\x82", "cut short \\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
      {"tab\tline\n", "tab\tline\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Escaped(c.text), c.escaped) << c.escaped;
    const std::string escaped = utf8Escaped(c.text);
    EXPECT_TRUE(isUTF8(escaped.data(), escaped.size())) << c.escaped;
  }
}

TEST(IsUTF8, NullDataIsNotText) {
  EXPECT_FALSE(isUTF8(nullptr, 0));
  EXPECT_FALSE(isUTF8(nullptr, 5));
}

TEST(IsUTF8, LengthLimitsWhatIsChecked) {
  const char text[] = "ok\xC3\xA9\x07";
  EXPECT_TRUE(isUTF8(text, 4));
  EXPECT_FALSE(isUTF8(text, 3));
  EXPECT_FALSE(isUTF8(text, 5));
}

TEST(Wildcmp, MatchesWholeTextWithStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    int expected;
  } cases[] = {
      {"*.txt", "a.txt", 1},
      {"a?c", "abc", 1},
      {"a*", "", 0},
      {"*", "", 1},
      {"", "", 1},
      {"", "a", 0},
      {"*", "anything at all", 1},
      {"*.txt", "a.txt.bak", 0},
      {"*.txt", "a.TXT", 0},
      {"abc", "abc", 1},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"a?c", "ac", 0},
      {"?", "", 0},
      {"a*b*c", "aXXbYYc", 1},
      {"a*b*c", "abcbc", 1},
      {"a*b*c", "aXXbYY", 0},
      {"**a**", "bab", 1},
      {"*?", "x", 1},
      {"*?", "", 0},
      {"/Volumes/*/secret?.doc", "/Volumes/USB KEY/secret1.doc", 1},
      {"/Volumes/*/secret?.doc", "/Volumes/USB KEY/secret.doc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcmp(c.pattern, c.text), c.expected) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

TEST(Wildcmp, NullMatchesNothing) {
  EXPECT_EQ(wildcmp(nullptr, "a"), 0);
  EXPECT_EQ(wildcmp("*", nullptr), 0);
}

TEST(Wildcmp, ManyStarsOnLongTextFinishQuickly) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(20000, 'a');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wildcmp(pattern.c_str(), text.c_str()), 0);
  EXPECT_EQ(wildcmp(pattern.c_str(), (text + "b").c_str()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(MaskArray, OverwritesTheChosenRangeOrToTheEnd) {
  struct Masking {
    size_t start;
    size_t count;
    const char* expected;
  } maskings[] = {
      {6, 0, "012345**********"},
      {6, 4, "012345****abcdef"},
      {0, 16, "****************"},
      {10, 6, "0123456789******"},
      {10, 100, "0123456789******"},
      {15, 1, "0123456789abcde*"},
      {16, 0, "0123456789abcdef"},
      {40, 2, "0123456789abcdef"},
  };
  for (const Masking& m : maskings) {
    char buffer[17] = "0123456789abcdef";
    maskArray(buffer, 16, '*', m.start, m.count);
    EXPECT_STREQ(buffer, m.expected) << "start " << m.start << " count " << m.count;
  }
}

TEST(MaskArray, NullBufferIsIgnored) { maskArray(nullptr, 16, '*', 0, 4); }

TEST(ReplaceAll, ReplacesEveryOccurrenceAndGoesOnAfterTheReplacement) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    int count;
  } cases[] = {
      {"it's Bob's", "'", "'\\''", "it'\\''s Bob'\\''s", 2},
      {"aaa", "a", "aa", "aaaaaa", 3},
      {"abab", "ab", "", "", 2},
      {"none here", "x", "y", "none here", 0},
      {"", "x", "y", "", 0},
      {"xx", "", "y", "xx", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(qvp::str::replaceAll(text, c.from, c.to), c.count) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

}  // namespace

TEST(StartsWith, MatchesThePrefixAtItsPosition) {
  const struct {
    std::string text;
    const char* prefix;
    size_t at;
    bool result;
  } cases[] = {
      {"PUT:OTP:1", "PUT:OTP", 0, true},   {"PUT:OT", "PUT:OTP", 0, false}, {"xPUT", "PUT", 0, false},
      {"xPUT", "PUT", 1, true},            {"ab", "", 0, true},             {"ab", "b", 2, false},
      {"ab", "", 5, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(qvp::str::startsWith(test.text, test.prefix, test.at), test.result) << test.text << " " << test.prefix;
  }
  EXPECT_TRUE(qvp::str::startsWith("ssn-us", "ssn"));
  EXPECT_FALSE(qvp::str::startsWith("my-ssn", "ssn"));
  EXPECT_FALSE(qvp::str::startsWith(static_cast<const char*>(nullptr), "ssn"));
}

TEST(AsciiLowerCase, ChangesOnlyTheLettersAToZ) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"C:\\Data\\Secret.DOCX", "c:\\data\\secret.docx"},
      {"@[`{AZaz09", "@[`{azaz09"},
      {"\xC3\x84RGER \xC3\x9C", "\xC3\x84rger \xC3\x9C"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvp::str::asciiLowerCase(c.text), c.expected) << c.text;
}
