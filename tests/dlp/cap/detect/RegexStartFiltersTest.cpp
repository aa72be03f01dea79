#include "src/dlp/cap/detect/RegexStartFilters.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexStartFilter.h"

namespace {

constexpr std::size_t BLOCK = cf::RegexStartFilter::BLOCK;

// Expressions of the kinds policies hold, whose filters test their first bytes
// in every way: a rare letter, capitals, digits, a case-blind letter, a letter
// late in the match, bytes from 0x80 up; and some without a filter.
const char* const KINDS[] = {
    R"(\bINV-\d{4}-\d{6}\b)",
    R"(\b[A-Z]{2}\d{7}\b)",
    R"((?i)\bstrictly\s+confidential\b)",
    R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)",
    R"(https?://[^\s"'<>]+)",
    R"((?i)\bpassword\s*[:=]\s*\S+)",
    R"(\b\d{3}-\d{3}-\d{4}\b)",
    R"(\rIN)",
    R"(IN\z)",
    "(?i)\xc9t\xe9\\d",
    R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)",
    R"(\s\d)",
};

// Compiled expressions and their filters (null where an expression has none).
struct Compiled {
  std::vector<std::unique_ptr<cf::pcre_cpp::RegexHolder>> holders;
  std::vector<const cf::RegexStartFilter*> filters;
  std::size_t filterCount = 0;

  void add(const std::string& expression) {
    holders.push_back(std::make_unique<cf::pcre_cpp::RegexHolder>(expression, cf::REGEX_SEARCH_OPTIONS, true));
    filters.push_back(holders.back()->startFilter());
    if (filters.back() != nullptr) ++filterCount;
  }
};

// The expressions above, then project codes of three letters and four digits,
// until `filterCount` of them have filters.
Compiled compiledWithFilters(std::size_t filterCount) {
  Compiled compiled;
  for (const char* kind : KINDS) {
    if (compiled.filterCount == filterCount) break;
    compiled.add(kind);
  }
  for (std::size_t code = 0; compiled.filterCount < filterCount; ++code) {
    std::string prefix;
    for (std::size_t n = code * 7919 + 17, letter = 0; letter < 3; ++letter, n /= 26) {
      prefix += static_cast<char>('A' + n % 26);
    }
    compiled.add("\\b" + prefix + "-\\d{4}\\b");
  }
  return compiled;
}

// The first place of each filter found by looking at every place: `length`
// where none passes, 0 for an entry without a filter.
std::vector<std::size_t> everyPlaceLookedAt(const std::vector<const cf::RegexStartFilter*>& filters,
                                            const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::size_t> places;
  for (const cf::RegexStartFilter* filter : filters) {
    if (filter == nullptr) {
      places.push_back(0);
      continue;
    }
    std::size_t place = 0;
    while (place + filter->width() <= text.size() && !filter->matchesAt(bytes + place)) ++place;
    places.push_back(place + filter->width() <= text.size() ? place : text.size());
  }
  return places;
}

// Texts where a first place is easy to lose: at the very start and end, either
// side of a block's edge, after a CR LF pair, where the places of several
// filters overlap or one filter's place begins inside another's, and texts
// shorter than a filter.
std::vector<std::string> edgeTexts() {
  const std::vector<std::string> planted = {
      "INV-2024-004211", "AB1234567", "Strictly  CONFIDENTIAL", "10.0.12.7", "https://x.example/p",
      "password: x", "555-123-4567", "\rIN", "\xc9T\xe9" "7", "QAR-1234", "ABC-0001",
      // Overlapping starts: a token that holds an invoice number, an address
      // whose digits begin a phone number, capitals that begin two codes.
      "INVINV-2024-004211", "AB12345678.1.2.3", "555-123-4567.8.9.1", "QARABC-0001"};
  std::vector<std::string> texts = {"", "I", "IN", "\r\nIN"};
  for (const std::string& finding : planted) {
    texts.push_back(finding);
    texts.push_back("The text ends with " + finding);
    texts.push_back(finding + " begins the text");
    texts.push_back("line one\r\n" + finding + "\r\nline three\r\n");
    for (std::size_t before : {BLOCK - finding.size(), BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK - 3}) {
      texts.push_back(std::string(before, 'e') + finding + std::string(before % 5, ' '));
    }
  }
  return texts;
}

// Prose with capitals, digits, line breaks and the planted findings at random.
std::string randomText(std::mt19937& random, std::size_t length) {
  static const std::string ALPHABET = "aAbBcCeEiInNpPsStTvVyY0123456789 .-:@/\r\n\xc9\xe9";
  static const char* const PLANTED[] = {"INV-2024-004211", "XY1234567", "strictly Confidential", "10.0.0.1",
                                        "http://a", "555-123-4567", "\rIN", "ABC-1234"};
  std::string text;
  while (text.size() < length) {
    if (random() % 40 == 0) {
      text += PLANTED[random() % (sizeof PLANTED / sizeof PLANTED[0])];
    } else {
      text += ALPHABET[random() % ALPHABET.size()];
    }
  }
  text.resize(length);
  return text;
}

// Both ways give each filter's first place, whichever way the count chooses, for
// counts from one filter to hundreds and either side of where the choice
// changes.
TEST(RegexStartFilters, BothWaysGiveEachFiltersFirstPlaceAtEveryCount) {
  const std::size_t crossover = cf::RegexStartFilters::ONE_PASS_FROM;
  std::mt19937 random(2718);
  std::vector<std::string> texts = edgeTexts();
  for (int i = 0; i < 40; ++i) texts.push_back(randomText(random, random() % (4 * BLOCK)));
  for (const std::size_t count : {std::size_t{1}, std::size_t{4}, crossover - 1, crossover, crossover + 1,
                                  std::size_t{300}}) {
    SCOPED_TRACE(count);
    const Compiled compiled = compiledWithFilters(count);
    ASSERT_EQ(count, compiled.filterCount);
    const cf::RegexStartFilters filters(compiled.filters);
    std::size_t placesFound = 0;
    for (const std::string& text : texts) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      const std::vector<std::size_t> expected = everyPlaceLookedAt(compiled.filters, text);
      ASSERT_EQ(expected, filters.firstPlacesEachAlone(bytes, text.size())) << ::testing::PrintToString(text);
      ASSERT_EQ(expected, filters.firstPlacesInOnePass(bytes, text.size())) << ::testing::PrintToString(text);
      ASSERT_EQ(expected, filters.firstPlaces(bytes, text.size())) << ::testing::PrintToString(text);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (compiled.filters[i] != nullptr && expected[i] < text.size()) ++placesFound;
      }
    }
    EXPECT_GE(placesFound, 20u) << "the texts hold places to find";
  }
}

TEST(RegexStartFilters, EntriesWithoutFiltersHavePlaceZero) {
  Compiled compiled;
  compiled.add(R"(\s\d)");
  compiled.add(R"(\bINV-\d{4})");
  ASSERT_EQ(nullptr, compiled.filters[0]);
  const cf::RegexStartFilters filters(compiled.filters);
  const std::string text = "no invoice here";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::vector<std::size_t> expected = {0, text.size()};
  EXPECT_EQ(expected, filters.firstPlacesEachAlone(bytes, text.size()));
  EXPECT_EQ(expected, filters.firstPlacesInOnePass(bytes, text.size()));
  const cf::RegexStartFilters none(std::vector<const cf::RegexStartFilter*>(2, nullptr));
  EXPECT_EQ((std::vector<std::size_t>{0, 0}), none.firstPlaces(bytes, text.size()));
}

}  // namespace
