// Lower-casing of scanned text: ASCII goes by table and only the words around
// other bytes through the locale, which must give the very bytes of the
// locale's own conversion of the whole text.

#include "src/dlp/cap/LowerCase.h"

#include <gtest/gtest.h>

#include <boost/locale/conversion.hpp>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/dlp/cap/LowerCasingSamples.h"

namespace {

std::string lowerCasedWhole(const std::string& text, const std::locale& locale) {
  return boost::locale::to_lower(text.data(), text.data() + text.size(), locale);
}

std::string lowerCasedFast(const std::string& text, const std::locale& locale) {
  return cf::toLowerCase(text.data(), text.data() + text.size(), locale);
}

std::string printable(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown.push_back(c);
    } else {
      shown += "\\x";
      shown.push_back(HEX[byte >> 4]);
      shown.push_back(HEX[byte & 15]);
    }
  }
  return shown;
}

struct LowerCaseCase {
  const char* label;
  std::string source;
  std::string lowered;
};

TEST(LowerCase, CapitalSigmaTakesItsFinalFormByItsNeighbours) {
  const LowerCaseCase cases[] = {
      {"at the end of a word", "\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"},
      {"at the end of the text", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},
      {"before an ASCII letter", "\xCE\x9F\xCE\xA3" "ab", "\xCE\xBF\xCF\x83" "ab"},
      {"after ASCII letters", "abc\xCE\xA3 ", "abc\xCF\x82 "},
      {"after a long ASCII word", "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xCE\xA3.", "abcdefghijklmnopqrstuvwxyz\xCF\x82."},
      {"before a full stop and a letter", "\xCE\x9F\xCE\xA3.B", "\xCE\xBF\xCF\x83.b"},
      {"before an apostrophe and a letter", "\xCE\x9F\xCE\xA3'S", "\xCE\xBF\xCF\x83's"},
      {"before a colon and a letter", "\xCE\x9F\xCE\xA3:x", "\xCE\xBF\xCF\x83:x"},
      {"before modifier symbols and a letter", "\xCE\x9F\xCE\xA3^`x", "\xCE\xBF\xCF\x83^`x"},
      {"after a letter and an apostrophe", "a'\xCE\xA3 b", "a'\xCF\x82 b"},
      {"before a digit", "\xCE\x9F\xCE\xA3" "1", "\xCE\xBF\xCF\x82" "1"},
      {"before a hyphen and a letter", "\xCE\x9F\xCE\xA3-a", "\xCE\xBF\xCF\x82-a"},
      {"alone between spaces", " \xCE\xA3 ", " \xCF\x83 "},
      {"after a space only", "a \xCE\xA3", "a \xCF\x83"},
      {"before a combining accent and a letter", "\xCE\x9F\xCE\xA3\xCC\x81" "B", "\xCE\xBF\xCF\x83\xCC\x81" "b"},
      {"before a stray byte and a letter", "\xCE\x9F\xCE\xA3\xFF" "B", "\xCE\xBF\xCF\x82\xFF" "b"},
  };
  const std::locale locale = cf::makeLowerCasingLocale();
  for (const LowerCaseCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The locale over the whole text is the rule: the expected bytes only show what it says.
    EXPECT_EQ(printable(c.lowered), printable(lowerCasedWhole(c.source, locale)));
    EXPECT_EQ(printable(c.lowered), printable(lowerCasedFast(c.source, locale)));
    // Far from the start, past the ASCII words and blocks before it.
    const std::string padded = std::string(100, 'Q') + " " + c.source;
    EXPECT_EQ(printable(lowerCasedWhole(padded, locale)), printable(lowerCasedFast(padded, locale)));
  }
}

TEST(LowerCase, EveryAsciiByteAtEveryAlignment) {
  const std::locale locale = cf::makeLowerCasingLocale();
  std::string ascii;
  for (int byte = 0; byte < 128; ++byte) ascii.push_back(static_cast<char>(byte));
  for (std::size_t shift = 0; shift < 17; ++shift) {
    SCOPED_TRACE(shift);
    const std::string text = std::string(shift, 'Z') + ascii + ascii;
    EXPECT_EQ(lowerCasedWhole(text, locale), lowerCasedFast(text, locale));
  }
}

TEST(LowerCase, CharactersThatChangeTheirLengthMoveTheRest) {
  const LowerCaseCase cases[] = {
      {"dotted capital I grows", "ABC \xC4\xB0STANBUL ABC", "abc i\xCC\x87stanbul abc"},
      {"capital sharp s shrinks", "GRO\xE1\xBA\x9E UND KLEIN", "gro\xC3\x9F und klein"},
      {"Kelvin sign shrinks", "273 \xE2\x84\xAA IS COLD", "273 k is cold"},
      {"both in a row", "\xC4\xB0\xE1\xBA\x9E \xC4\xB0 X", "i\xCC\x87\xC3\x9F i\xCC\x87 x"},
  };
  const std::locale locale = cf::makeLowerCasingLocale();
  for (const LowerCaseCase& c : cases) {
    SCOPED_TRACE(c.label);
    bool kept = true;
    const std::string lowered = cf::toLowerCase(c.source.data(), c.source.data() + c.source.size(), locale, kept);
    EXPECT_EQ(printable(c.lowered), printable(lowered));
    EXPECT_EQ(printable(lowerCasedWhole(c.source, locale)), printable(lowered));
    EXPECT_FALSE(kept);
  }
}

TEST(LowerCase, TextThatKeepsItsCharacterLengthsSaysSo) {
  const std::locale locale = cf::makeLowerCasingLocale();
  const std::string source = "ASCII ONLY, \xC3\x9C" "BER \xCE\xA3\xCE\x91\xCE\xA3 \xD0\x94\xD0\x96 \xFF\xE1\xBA END";
  bool kept = false;
  const std::string lowered = cf::toLowerCase(source.data(), source.data() + source.size(), locale, kept);
  EXPECT_EQ(printable(lowerCasedWhole(source, locale)), printable(lowered));
  EXPECT_TRUE(kept);
}

TEST(LowerCase, EmptyTextStaysEmpty) {
  const std::locale locale = cf::makeLowerCasingLocale();
  bool kept = false;
  const char* none = "";
  EXPECT_EQ("", cf::toLowerCase(none, none, locale, kept));
  EXPECT_TRUE(kept);
}

// Random mixes of ASCII words, accented Latin, Greek with capital sigmas at word
// ends and before ASCII letters, Cyrillic, characters that change their length
// and bytes that are not UTF-8, from nearly all ASCII to nearly none, cut at
// random places (in the middle of characters too): every cut lower-cases to the
// bytes the locale gives for it whole.
TEST(LowerCase, RandomMixesGiveTheBytesOfTheWholeTextConversion) {
  const std::locale locale = cf::makeLowerCasingLocale();
  std::mt19937 random(61);
  std::size_t compared = 0;
  for (const unsigned nonAsciiPercent : {0u, 1u, 3u, 10u, 30u, 70u, 100u}) {
    for (int round = 0; round < 150; ++round) {
      const std::string text = lower_casing_samples::randomMix(random, 1 + random() % 3000, nonAsciiPercent);
      for (int cut = 0; cut < 4; ++cut) {
        const std::size_t from = cut == 0 ? 0 : random() % text.size();
        const std::size_t length = cut == 0 ? text.size() : random() % (text.size() - from + 1);
        const std::string piece = text.substr(from, length);
        bool kept = true;
        const std::string fast = cf::toLowerCase(piece.data(), piece.data() + piece.size(), locale, kept);
        const std::string whole = lowerCasedWhole(piece, locale);
        ASSERT_EQ(printable(whole), printable(fast)) << "source: " << printable(piece);
        ++compared;
      }
    }
  }
  EXPECT_EQ(7u * 150u * 4u, compared);
}

}  // namespace
