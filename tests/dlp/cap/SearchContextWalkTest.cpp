// How the search context walks a text for candidates, seen through a validator
// that records every offset it is handed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/dlp/cap/SearchContext.h"
#include "support/GuardedBuffer.h"

namespace {

using qvp_test::GuardedBuffer;

// What one walk saw and answered.
struct Walk {
  std::vector<unsigned long> candidates;
  bool accepted = false;
  unsigned long position = 99;
  unsigned long matchLength = 99;
};

// Walks `text` with a validator that records every candidate offset and accepts
// the one at `acceptAt` (none when npos) with length 3, writing `reported` as the
// offset it found.
Walk walk(const std::string& text, cf::SEARCH_METHOD method, unsigned long acceptAt = std::string::npos,
          unsigned long reported = 0) {
  GuardedBuffer buffer(text);
  Walk seen;
  seen.accepted = cf::walkSearchText(
      buffer.data(), buffer.size(), method,
      [&](const unsigned char* candidate, unsigned long remaining, unsigned long& position) -> unsigned long {
        const auto offset = static_cast<unsigned long>(candidate - buffer.data());
        EXPECT_EQ(buffer.size() - offset, remaining);
        seen.candidates.push_back(offset);
        if (offset != acceptAt) return 0;
        position = reported;
        return 3;
      },
      seen.position, seen.matchLength);
  return seen;
}

using Offsets = std::vector<unsigned long>;

TEST(SearchContextWalk, DigitStartsTryOffsetZeroThenEveryDigitButTheLastByte) {
  const Walk seen = walk("ab1 c23d4", cf::SEARCH_DIGIT_STARTS);
  EXPECT_EQ((Offsets{0, 2, 5, 6}), seen.candidates);
  EXPECT_FALSE(seen.accepted);
  EXPECT_EQ(0u, seen.position);
  EXPECT_EQ(0u, seen.matchLength);
}

TEST(SearchContextWalk, DigitStartsReportTheLowestAcceptedOffset) {
  const Walk seen = walk("no 123 456", cf::SEARCH_DIGIT_STARTS, 4);
  EXPECT_EQ((Offsets{0, 3, 4}), seen.candidates);
  EXPECT_TRUE(seen.accepted);
  EXPECT_EQ(4u, seen.position);
  EXPECT_EQ(3u, seen.matchLength);
}

TEST(SearchContextWalk, WordPositionsSkipLeadingDelimitersAndCountFromTheText) {
  const Walk seen = walk("  ab", cf::SEARCH_WORD_POSITIONS, 2);
  EXPECT_EQ((Offsets{2}), seen.candidates);
  EXPECT_TRUE(seen.accepted);
  EXPECT_EQ(2u, seen.position);
  EXPECT_EQ(3u, seen.matchLength);
}

TEST(SearchContextWalk, WordPositionsNeverStartAtBracketsOrBytesFrom0x80) {
  const Walk seen = walk("a(b)[c]\xC3\xA9\x80" "d,e", cf::SEARCH_WORD_POSITIONS);
  // The first byte after the skipped delimiters is always tried.
  EXPECT_EQ((Offsets{0, 2, 5, 10}), seen.candidates);
  EXPECT_FALSE(seen.accepted);
}

TEST(SearchContextWalk, WordPositionsMayStartAtABracketWhenItOpensTheText) {
  EXPECT_EQ((Offsets{0, 1}), walk("(1)x", cf::SEARCH_WORD_POSITIONS).candidates);
}

TEST(SearchContextWalk, ShortTextsGiveNoCandidateUnderTheStepwiseWalks) {
  for (const cf::SEARCH_METHOD method : {cf::SEARCH_DIGIT_STARTS, cf::SEARCH_WORD_POSITIONS}) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(walk("", method).candidates.empty());
    EXPECT_TRUE(walk("7", method).candidates.empty());
  }
  // Leading delimiters do not count towards the two bytes a word walk needs.
  EXPECT_TRUE(walk("   7", cf::SEARCH_WORD_POSITIONS).candidates.empty());
}

TEST(SearchContextWalk, WholeTextReportsTheOffsetTheValidatorWrites) {
  const Walk seen = walk("x IBAN y", cf::SEARCH_WHOLE_TEXT, 0, 2);
  EXPECT_EQ((Offsets{0}), seen.candidates);
  EXPECT_TRUE(seen.accepted);
  EXPECT_EQ(2u, seen.position);
  EXPECT_EQ(3u, seen.matchLength);
}

TEST(SearchContextWalk, AnUnknownMethodFindsNothing) {
  const Walk seen = walk("123456", static_cast<cf::SEARCH_METHOD>(3), 0);
  EXPECT_TRUE(seen.candidates.empty());
  EXPECT_FALSE(seen.accepted);
}

}  // namespace
