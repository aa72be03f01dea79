#include "src/dlp/cap/detect/RegexLeadingBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/detect/RegexHolder.h"

namespace {

// A set written as the bytes it holds.
cf::ByteSet bytes(const std::string& members) {
  cf::ByteSet set;
  for (const char c : members) set.set(static_cast<unsigned char>(c));
  return set;
}

const std::string DIGITS = "0123456789";
const std::string CAPITALS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string SPACES = "\t\n\v\f\r ";
const std::string WORD = DIGITS + CAPITALS + "_abcdefghijklmnopqrstuvwxyz";

struct LeadingCase {
  const char* expression;
  std::vector<std::string> expected;
};

TEST(RegexLeadingBytes, ReadsTheBytesEveryMatchBeginsWith) {
  const LeadingCase cases[] = {
      {R"(\bINV-\d{2})", {"I", "N", "V", "-", DIGITS, DIGITS}},
      {R"(\b[A-Z]{2}\d)", {CAPITALS, CAPITALS, DIGITS}},
      // One or more: one, then either the next item or one more.
      {R"((?i)\bst\s+x)", {"sS", "tT", SPACES, SPACES + "xX"}},
      // Repeats of bounded width are followed one way at a time, as long as the
      // ways are few; then they are merged.
      {R"(\b(?:\d{1,3}\.){2}\d{1,3}\b)", {DIGITS, DIGITS + ".", DIGITS + ".", DIGITS + ".", DIGITS + "."}},
      {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", {DIGITS, DIGITS + ".", DIGITS + ".", DIGITS + ".", DIGITS + ".",
                                          DIGITS + "."}},
      {"(ab|cd)e", {"ac", "bd", "e"}},
      {"(?<=x)ab|cd", {"ac", "bd"}},
      {"(?i:ab)C", {"aA", "bB", "C"}},
      // Case blindness set in one alternative holds in the next.
      {"(a(?i)b|c)", {"acC"}},
      {"x{0}y", {"y"}},
      {"a?b", {"ab"}},
      {"a*b", {"ab"}},
      {"colou?r", {"c", "o", "l", "o", "ur"}},
      {R"(\x41[[:digit:]]\t)", {"A", DIGITS, "\t"}},
      {"[]a]b", {"]a", "b"}},
      {R"([^\x00-\x60\x7b-\xff])", {"abcdefghijklmnopqrstuvwxyz"}},
      {R"(\.\d(?=x)\K\w)", {".", DIGITS, WORD}},
      {"(?#note)ab", {"a", "b"}},
      {"(?<year>19|20)\\d", {"12", "09", DIGITS}},
      {"(?>ab|a)c", {"a", "bc"}},
      {"a+?b", {"a", "ab"}},
      {"(?i)\\xe9", {"\xe9"}},
      // What a back reference reads is not known, nor anything after it.
      {"(ab)\\1x", {"a", "b"}},
  };
  for (const LeadingCase& c : cases) {
    std::vector<cf::ByteSet> expected;
    for (const std::string& members : c.expected) expected.push_back(bytes(members));
    EXPECT_EQ(expected, cf::regexLeadingBytes(c.expression, cf::REGEX_SEARCH_OPTIONS)) << c.expression;
  }
}

TEST(RegexLeadingBytes, KnowsNothingWhereAMatchMayReadNoByteOrTheSyntaxMovesItsStart) {
  const char* const expressions[] = {
      "a*",   "(x)?",        "\\b",     "^$",       "x|",          "(?=abc)",     "(*UTF8)abc", "(*COMMIT)abc",
      "a\\Gb", "\\1(a)",       "(?x) a b", "\\Qab\\E", "(?(1)a|b)",   "(a|(?R))",    "(?1)(a)",
      "\\Rx", "(?P=name)x", "\\X+", "\\g{1}x", "\\k<n>x",   "(?C1)ab",     "(?&name)(?<name>a)",
  };
  for (const char* expression : expressions) {
    EXPECT_TRUE(cf::regexLeadingBytes(expression, cf::REGEX_SEARCH_OPTIONS).empty()) << expression;
  }
}

TEST(RegexLeadingBytes, ReadsOnlyTheSearchesOwnOptions) {
  EXPECT_FALSE(cf::regexLeadingBytes("abc", cf::REGEX_SEARCH_OPTIONS).empty());
  EXPECT_TRUE(cf::regexLeadingBytes("abc", cf::REGEX_SEARCH_OPTIONS | PCRE_CASELESS).empty());
  EXPECT_TRUE(cf::regexLeadingBytes("abc", cf::REGEX_SEARCH_OPTIONS | PCRE_UTF8).empty());
  EXPECT_TRUE(cf::regexLeadingBytes("abc", cf::REGEX_SEARCH_OPTIONS | PCRE_EXTENDED).empty());
}

TEST(RegexLeadingBytes, ReadsAtMostSixteenBytes) {
  const std::vector<cf::ByteSet> leading = cf::regexLeadingBytes(std::string(40, 'q'), cf::REGEX_SEARCH_OPTIONS);
  EXPECT_EQ(16u, leading.size());
}

}  // namespace
