// The lower-cased copy of a scanned buffer and the way from its offsets back to
// the buffer's own, through characters whose byte length lower-casing changes.

#include "src/dlp/cap/detect/LowerCasedText.h"

#include <gtest/gtest.h>

#include <boost/locale/conversion.hpp>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/LowerCase.h"
#include "tests/dlp/cap/LowerCasingSamples.h"

namespace {

// A source, its lower-cased form, and for every offset of that form (and its
// end) where a span starting there starts in the source and where a span
// ending there ends in it.
struct OffsetCase {
  const char* label;
  std::string source;
  std::string lowered;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
};

TEST(LowerCasedText, OffsetsLeadBackToTheCharacterOfTheSource) {
  const OffsetCase cases[] = {
      // 'İ' (2 bytes) becomes 'i' and a combining dot (3 bytes).
      {"dotted capital I grows", "a\xC4\xB0" "b", "ai\xCC\x87" "b", {0, 1, 1, 1, 3, 4}, {0, 1, 3, 3, 3, 4}},
      // 'Ⱥ' (2 bytes) becomes 'ⱥ' (3 bytes).
      {"A with stroke grows", "\xC8\xBAx", "\xE2\xB1\xA5x", {0, 0, 0, 2, 3}, {0, 2, 2, 2, 3}},
      // 'ẞ' (3 bytes) becomes 'ß' (2 bytes).
      {"capital sharp s shrinks", "\xE1\xBA\x9Ex", "\xC3\x9Fx", {0, 0, 3, 4}, {0, 3, 3, 4}},
      // The Kelvin sign (3 bytes) becomes 'k'.
      {"Kelvin sign shrinks to one byte", "\xE2\x84\xAAS", "ks", {0, 3, 4}, {0, 3, 4}},
      // One grows and one shrinks: the lengths agree, the offsets between not.
      {"growing and shrinking capitals", "\xC4\xB0\xE1\xBA\x9E", "i\xCC\x87\xC3\x9F", {0, 0, 0, 2, 2, 5},
       {0, 2, 2, 2, 5, 5}},
      // Bytes that are not UTF-8 are kept, each on its own.
      {"stray bytes beside a growing capital", "\xFF\xC4\xB0\xE1\xBA", "\xFFi\xCC\x87\xE1\xBA", {0, 1, 1, 1, 3, 4, 5},
       {0, 1, 3, 3, 3, 4, 5}},
  };
  const std::locale locale = cf::makeLowerCasingLocale();
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.label);
    const cf::LowerCasedText lowered(c.source.data(), c.source.data() + c.source.size(), locale);
    EXPECT_EQ(c.lowered, lowered.text());
    EXPECT_FALSE(lowered.sameOffsets());
    EXPECT_EQ(c.source.data(), lowered.source());
    EXPECT_EQ(c.source.size(), lowered.sourceLength());
    ASSERT_EQ(c.lowered.size() + 1, c.starts.size());
    for (std::size_t offset = 0; offset <= c.lowered.size(); ++offset) {
      SCOPED_TRACE(offset);
      EXPECT_EQ(c.starts[offset], lowered.sourceStart(offset));
      EXPECT_EQ(c.ends[offset], lowered.sourceEnd(offset));
    }
  }
}

TEST(LowerCasedText, TextThatKeepsItsLengthSharesItsOffsets) {
  const std::locale locale = cf::makeLowerCasingLocale();
  // Greek capitals and 'Ü' change bytes but not their length; the final sigma
  // is lower-cased in its context.
  const std::string source = "M\xC3\x9CNCHEN \xCE\xA3\xCE\x91\xCE\xA3 x";
  const cf::LowerCasedText lowered(source.data(), source.data() + source.size(), locale);
  EXPECT_EQ("m\xC3\xBCnchen \xCF\x83\xCE\xB1\xCF\x82 x", lowered.text());
  EXPECT_TRUE(lowered.sameOffsets());
  for (std::size_t offset = 0; offset <= source.size(); ++offset) {
    EXPECT_EQ(offset, lowered.sourceStart(offset));
    EXPECT_EQ(offset, lowered.sourceEnd(offset));
  }
}

TEST(LowerCasedText, TextIsTheWholeBufferLowerCasedInContext) {
  const std::locale locale = cf::makeLowerCasingLocale();
  // A final sigma after a capital that grows: the map is made character by
  // character, the text still in context.
  const std::string source = "\xC4\xB0\xCE\xA3\xCE\x91\xCE\xA3 OK";
  const cf::LowerCasedText lowered(source.data(), source.data() + source.size(), locale);
  EXPECT_EQ(cf::toLowerCase(source.data(), source.data() + source.size(), locale), lowered.text());
  EXPECT_EQ("i\xCC\x87\xCF\x83\xCE\xB1\xCF\x82 ok", lowered.text());
  EXPECT_EQ(0u, lowered.sourceStart(2));
  EXPECT_EQ(2u, lowered.sourceStart(3));
  EXPECT_EQ(6u, lowered.sourceStart(7));
  EXPECT_EQ(source.size(), lowered.sourceEnd(lowered.text().size()));
}

// Where spans of the lower-cased text start and end in the source, found by
// lower-casing each character alone: for every lower-cased offset and the end.
struct CharacterMap {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
  bool everyCharacterKeptItsLength = true;
};

CharacterMap mapByCharacter(const std::string& source, const std::locale& locale) {
  CharacterMap map;
  map.ends.push_back(0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t size = cf::utf8CharacterLength(bytes + at, source.size() - at);
    const std::string lowered = boost::locale::to_lower(source.data() + at, source.data() + at + size, locale);
    if (lowered.size() != size) map.everyCharacterKeptItsLength = false;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      map.starts.push_back(at);
      map.ends.push_back(at + size);
    }
    at += size;
  }
  map.starts.push_back(source.size());
  return map;
}

// Random mixes cut at random places, many with characters whose lower case has
// another byte length: the text is the locale's conversion of the whole, and
// every offset leads back as the character-by-character map says, or, where
// every character kept its length, to itself.
TEST(LowerCasedText, RandomMixesMapEveryOffsetAsCharacterByCharacter) {
  const std::locale locale = cf::makeLowerCasingLocale();
  std::mt19937 random(6102);
  std::size_t withMap = 0;
  std::size_t withoutMap = 0;
  for (const unsigned nonAsciiPercent : {1u, 5u, 20u, 60u}) {
    for (int round = 0; round < 80; ++round) {
      const std::string text = lower_casing_samples::randomMix(random, 1 + random() % 1500, nonAsciiPercent);
      const std::size_t from = random() % text.size();
      const std::string source = text.substr(from, random() % (text.size() - from + 1));
      SCOPED_TRACE(source);
      const cf::LowerCasedText lowered(source.data(), source.data() + source.size(), locale);
      ASSERT_EQ(boost::locale::to_lower(source.data(), source.data() + source.size(), locale), lowered.text());
      const CharacterMap expected = mapByCharacter(source, locale);
      ASSERT_EQ(expected.starts.size(), lowered.text().size() + 1);
      EXPECT_EQ(expected.everyCharacterKeptItsLength, lowered.sameOffsets());
      (lowered.sameOffsets() ? withoutMap : withMap) += 1;
      for (std::size_t offset = 0; offset <= lowered.text().size(); ++offset) {
        if (lowered.sameOffsets()) {
          // Shared offsets hold inside characters too.
          ASSERT_EQ(offset, lowered.sourceStart(offset));
          ASSERT_EQ(offset, lowered.sourceEnd(offset));
        } else {
          ASSERT_EQ(expected.starts[offset], lowered.sourceStart(offset)) << "offset " << offset;
          ASSERT_EQ(expected.ends[offset], lowered.sourceEnd(offset)) << "offset " << offset;
        }
      }
    }
  }
  // Both kinds of text were met.
  EXPECT_GT(withMap, 20u);
  EXPECT_GT(withoutMap, 20u);
}

}  // namespace
