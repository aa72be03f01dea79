// The regular-expression search loop over any expression and text: the first
// line of the input is the expression, the rest the text it searches. The last
// text byte picks the match after which the callback asks to stop (1 to 4).
//
// Every match handed over lies inside the text, the text's bounds come with it,
// no match comes after the callback asked to stop, and the search ends after at
// most one match per text byte (it always moves on). An expression that does
// not compile searches nothing. The expression studied into machine code finds
// the same matches as in the interpreter alone, step by step, until either
// engine gives up on a limit of its own. The search that passes over text by the
// expression's start filter finds what the library's own search finds from each
// offset, until the library gives up on a limit (the filtered search then tries
// one place at a time and may find more after that point). The first places of
// the expression's start filter beside those of a few fixed expressions are the
// same found each filter alone and all in one pass, and are the first places
// where every byte lies in its filter's sets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexStartFilter.h"
#include "src/dlp/cap/detect/RegexStartFilters.h"

namespace {

struct Search {
  const char* begin;
  const char* end;
  std::size_t matches = 0;
  std::size_t stopAfter;
  bool stopped = false;
};

cf::RegexAction checkMatch(const char* textStart, const char* textEnd, const char* matchStart,
                           unsigned long matchLength, void* userData) {
  auto& search = *static_cast<Search*>(userData);
  FUZZ_REQUIRE(!search.stopped);
  FUZZ_REQUIRE(textStart == search.begin && textEnd == search.end);
  FUZZ_REQUIRE(matchStart >= textStart && matchStart <= textEnd);
  FUZZ_REQUIRE(matchLength <= static_cast<unsigned long>(textEnd - matchStart));
  ++search.matches;
  FUZZ_REQUIRE(search.matches <= static_cast<std::size_t>(textEnd - textStart));
  if (search.matches == search.stopAfter) {
    search.stopped = true;
    return cf::REGEX_ACTION_STOP;
  }
  return cf::REGEX_ACTION_CONTINUE;
}

// Walks the text as the search loop does, with both engines at each step.
void compareEngines(const std::string& expression, const std::vector<char>& text) {
  const int length = static_cast<int>(text.size());
  if (length == 0) return;
  // Both walked from every offset: start filters would only cost time here.
  cf::pcre_cpp::setStartFilterEnabledForTesting(false);
  cf::pcre_cpp::setJitEnabledForTesting(false);
  const cf::pcre_cpp::RegexHolder interpreted(expression, cf::REGEX_SEARCH_OPTIONS, true);
  cf::pcre_cpp::setJitEnabledForTesting(true);
  const cf::pcre_cpp::RegexHolder compiled(expression, cf::REGEX_SEARCH_OPTIONS, true);
  cf::pcre_cpp::setStartFilterEnabledForTesting(true);
  if (interpreted.pattern() == nullptr || compiled.pattern() == nullptr) {
    FUZZ_REQUIRE(interpreted.pattern() == compiled.pattern());
    return;
  }
  FUZZ_REQUIRE(!interpreted.hasJitCode());
  int expected[24];
  int found[24];
  int offset = 0;
  while (offset < length) {
    const int interpretedCount = interpreted.execute(text.data(), length, offset, expected, 24);
    const int compiledCount = compiled.execute(text.data(), length, offset, found, 24);
    // Match and recursion limits count differently in each engine.
    if (interpretedCount < PCRE_ERROR_NOMATCH || compiledCount < PCRE_ERROR_NOMATCH) return;
    FUZZ_REQUIRE(interpretedCount == compiledCount);
    if (interpretedCount < 0) return;
    FUZZ_REQUIRE(expected[0] == found[0] && expected[1] == found[1]);
    const int next = expected[0] >= expected[1] ? expected[1] + 1 : expected[1];
    offset = std::max(next, offset + 1);
  }
}

cf::RegexAction collectMatch(const char* textStart, const char*, const char* matchStart, unsigned long matchLength,
                             void* userData) {
  static_cast<std::vector<std::pair<long, long>>*>(userData)->emplace_back(matchStart - textStart,
                                                                           static_cast<long>(matchLength));
  return cf::REGEX_ACTION_CONTINUE;
}

void compareWithPlainSearch(const std::string& expression, const std::vector<char>& text) {
  const int length = static_cast<int>(text.size());
  if (length == 0) return;
  cf::pcre_cpp::setStartFilterEnabledForTesting(false);
  const cf::pcre_cpp::RegexHolder plain(expression, cf::REGEX_SEARCH_OPTIONS, true);
  cf::pcre_cpp::setStartFilterEnabledForTesting(true);
  const cf::pcre_cpp::RegexHolder filtered(expression, cf::REGEX_SEARCH_OPTIONS, true);
  if (plain.pattern() == nullptr) return;
  FUZZ_REQUIRE(plain.startFilter() == nullptr);

  std::vector<std::pair<long, long>> expected;
  bool gaveUp = false;
  int offsets[24];
  int offset = 0;
  while (offset < length) {
    const int found = plain.execute(text.data(), length, offset, offsets, 24);
    gaveUp = found < PCRE_ERROR_NOMATCH;
    if (found < 0) break;
    if (offsets[0] <= offsets[1]) expected.emplace_back(offsets[0], offsets[1] - offsets[0]);
    const int next = offsets[0] >= offsets[1] ? offsets[1] + 1 : offsets[1];
    offset = std::max(next, offset + 1);
  }
  std::vector<std::pair<long, long>> found;
  cf::doRegexSearch(filtered, text.data(), text.data() + text.size(), collectMatch, &found);
  if (!gaveUp) {
    FUZZ_REQUIRE(found == expected);
  } else {
    FUZZ_REQUIRE(found.size() >= expected.size() && std::equal(expected.begin(), expected.end(), found.begin()));
  }
}

// Expressions whose filters test capitals, digits, a case-blind letter and a
// carriage return, beside the fuzzed one.
const std::vector<std::unique_ptr<cf::pcre_cpp::RegexHolder>>& fixedExpressions() {
  static const auto holders = [] {
    std::vector<std::unique_ptr<cf::pcre_cpp::RegexHolder>> made;
    for (const char* expression : {R"(\bINV-\d{4}-\d{6}\b)", R"(\b[A-Z]{2}\d{7}\b)",
                                   R"((?i)\bstrictly\s+confidential\b)", R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)",
                                   R"(\rIN)"}) {
      made.push_back(std::make_unique<cf::pcre_cpp::RegexHolder>(expression, cf::REGEX_SEARCH_OPTIONS, true));
    }
    return made;
  }();
  return holders;
}

void compareStartPlaces(const std::string& expression, const std::vector<char>& text) {
  const cf::pcre_cpp::RegexHolder fuzzed(expression, cf::REGEX_SEARCH_OPTIONS, true);
  std::vector<const cf::RegexStartFilter*> filters{fuzzed.startFilter()};
  for (const auto& holder : fixedExpressions()) filters.push_back(holder->startFilter());
  const cf::RegexStartFilters startFilters(filters);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::vector<std::size_t> eachAlone = startFilters.firstPlacesEachAlone(bytes, text.size());
  FUZZ_REQUIRE(eachAlone == startFilters.firstPlacesInOnePass(bytes, text.size()));
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (filters[i] == nullptr) {
      FUZZ_REQUIRE(eachAlone[i] == 0);
      continue;
    }
    std::size_t place = 0;
    while (place + filters[i]->width() <= text.size() && !filters[i]->matchesAt(bytes + place)) ++place;
    FUZZ_REQUIRE(eachAlone[i] == (place + filters[i]->width() <= text.size() ? place : text.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* newline = std::find(data, data + size, '\n');
  const std::string expression(data, newline);
  if (expression.find('\0') != std::string::npos) return 0;
  // An exact-size copy, so that a read past either end leaves the allocation.
  const std::vector<char> text(newline == data + size ? newline : newline + 1, data + size);

  Search search;
  search.begin = text.data();
  search.end = text.data() + text.size();
  search.stopAfter = text.empty() ? 1 : 1 + static_cast<unsigned char>(text.back()) % 4;
  cf::doRegexSearch(expression, search.begin, search.end, checkMatch, &search);
  if (!cf::isRegExpValid(expression)) FUZZ_REQUIRE(search.matches == 0);
  compareEngines(expression, text);
  compareWithPlainSearch(expression, text);
  compareStartPlaces(expression, text);
  return 0;
}
