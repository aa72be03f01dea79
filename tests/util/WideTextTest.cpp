#include "src/util/WideText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

TEST(WideText, DecodesValidAndSkipsInvalidSequences) {
  const DecodeCase cases[] = {
      {"ascii", "plain text", L"plain text"},
      {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC 5", L"\u20AC 5"},
      {"four bytes", "\xF0\x9F\x98\x80!", L"\U0001F600!"},
      {"stray continuation", "a\x80" "b", L"ab"},
      {"truncated at end", "ab\xE2\x82", L"ab"},
      {"lead without continuation", "\xC3" "A", L"A"},
      {"overlong slash", "\xC0\xAF/", L"/"},
      {"surrogate", "x\xED\xA0\x80y", L"xy"},
      {"past U+10FFFF", "\xF4\x90\x80\x80z", L"z"},
      {"invalid lead bytes", "\xFE\xFF" "q", L"q"},
      {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"empty", "", L""},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(qvp::str::utf8ToWide(c.utf8), c.wide) << c.name;
    EXPECT_EQ(qvp::str::utf8ToWide(c.utf8.data(), c.utf8.size()), c.wide) << c.name;
  }
}

TEST(WideText, EncodesEveryLengthAndRoundTrips) {
  const std::wstring text = L"A\u00E9\u20AC\U0001F600\U0010FFFF";
  const std::string utf8 = qvp::str::wideToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(qvp::str::utf8ToWide(utf8), text);
}

TEST(WideText, EncodingSkipsValuesThatAreNoScalar) {
  std::wstring text = L"a";
  text.push_back(static_cast<wchar_t>(0xD800));
  text.push_back(static_cast<wchar_t>(0x110000));
  text.push_back(static_cast<wchar_t>(-1));
  text.push_back(L'b');
  EXPECT_EQ(qvp::str::wideToUtf8(text), "ab");
}

}  // namespace
