#include "src/dlp/cap/detect/RegexStartFilter.h"

#include <gtest/gtest.h>
#include <pcre.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexLeadingBytes.h"

namespace {

using Span = std::pair<int, int>;

bool libraryHasJit() {
  int available = 0;
  return pcre_config(PCRE_CONFIG_JIT, &available) == 0 && available != 0;
}

// Every match as one expression searched alone with the library finds it: the
// pattern as a holder compiles it with the search options (so that the library
// tries every place, the line feed of a CR LF pair included), studied into
// machine code when `jit` is set, executed from each offset the search loop
// moves to. Where the library gives up on a limit of its own, `gaveUp` is set
// when given; otherwise that fails the test.
std::vector<Span> plainSearch(const std::string& expression, const std::string& text, bool jit,
                              bool* gaveUp = nullptr) {
  const char* error = nullptr;
  const cf::pcre_cpp::RegexHolder compiled(expression, cf::REGEX_SEARCH_OPTIONS, false);
  const pcre* pattern = compiled.pattern();
  EXPECT_NE(nullptr, pattern) << expression;
  std::vector<Span> spans;
  if (pattern == nullptr) return spans;
  pcre_extra* studied = jit && libraryHasJit() ? pcre_study(pattern, PCRE_STUDY_JIT_COMPILE, &error) : nullptr;
  const int length = static_cast<int>(text.size());
  int offsets[24];
  int offset = 0;
  while (offset < length) {
    const int found = pcre_exec(pattern, studied, text.data(), length, offset, 0, offsets, 24);
    if (gaveUp != nullptr) {
      *gaveUp = found < PCRE_ERROR_NOMATCH;
    } else {
      EXPECT_GE(found, PCRE_ERROR_NOMATCH) << expression;
    }
    if (found < 0) break;
    if (offsets[0] <= offsets[1]) spans.emplace_back(offsets[0], offsets[1] - offsets[0]);
    const int next = offsets[0] >= offsets[1] ? offsets[1] + 1 : offsets[1];
    offset = std::max(next, offset + 1);
  }
  if (studied != nullptr) pcre_free_study(studied);
  return spans;
}

cf::RegexAction collect(const char* textStart, const char*, const char* matchStart, unsigned long matchLength,
                        void* userData) {
  static_cast<std::vector<Span>*>(userData)->emplace_back(static_cast<int>(matchStart - textStart),
                                                          static_cast<int>(matchLength));
  return cf::REGEX_ACTION_CONTINUE;
}

std::vector<Span> engineSearch(const cf::pcre_cpp::RegexHolder& regex, const std::string& text) {
  std::vector<Span> spans;
  cf::doRegexSearch(regex, text.data(), text.data() + text.size(), collect, &spans);
  return spans;
}

struct ExpressionCase {
  const char* expression;
  // Whether the search passes over text with a start filter.
  bool filtered;
};

const ExpressionCase EXPRESSIONS[] = {
    // A realistic policy's four.
    {R"(\bINV-\d{4}-\d{6}\b)", true},
    {R"(\b[A-Z]{2}\d{7}\b)", true},
    {R"((?i)\bstrictly\s+confidential\b)", true},
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", true},
    // Ten typical ones.
    {R"(\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\b)", false},
    {R"(https?://[^\s"'<>]+)", true},
    {R"(\bPRJ-\d{4}-[A-Z]{3}\b)", true},
    {R"(\b[A-Z]{2}\d{6}[A-D]\b)", true},
    {R"((?i)\bconfidential\b)", true},
    {R"(\b\d{3}-\d{3}-\d{4}\b)", true},
    {R"(\bACCT[ -]?\d{8,12}\b)", true},
    {R"((?i)\bpassword\s*[:=]\s*\S+)", true},
    {R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", false},
    // Case blindness, anchors, word boundaries, looking around, \K.
    {R"((?i)inv-\d)", true},
    {R"((?i:Ab)C\d)", true},
    {R"(^INV\d)", true},
    {R"(\d\d$)", true},
    {R"(\AIN)", false},
    {R"(IN\z)", true},
    {R"(\Bnv\d)", true},
    {R"((?<=IN)V-\d)", true},
    {R"((?<!\d)\d\d-)", true},
    {R"(\d\d(?=-))", true},
    {R"(\d\d(?!\d))", true},
    {R"(IN\KV-\d)", true},
    {R"((?=\d\d-)\d\K)", false},
    // Alternations with and without known first bytes.
    {R"(INV-\d|PRJ-\d)", true},
    {R"((?:ab|cd)\d|xy\.)", true},
    {R"(\d+x|INV)", true},
    {R"(IN|.*V-)", false},
    {R"((a|)V-\d)", true},
    // Expressions that can match the empty string, or begin with unknown bytes.
    {R"(a*)", false},
    {R"((\d)?)", false},
    {R"(\b)", false},
    {R"(^)", false},
    {R"(x*\d*)", false},
    {R"((?:IN)?V-\d)", true},
    // Line ends: an expression that may begin with a line feed keeps the
    // library's own search.
    {R"(\s\d)", false},
    {R"(\r?\nIN)", false},
    {R"([\r\n]IN)", false},
    {R"(\rIN)", true},
    {R"(.IN)", false},
    {R"(\NIN)", true},
    // Syntax whose effect on where a match starts is left to the library.
    {R"(\Gab)", false},
    {R"((*COMMIT)IN\d)", false},
    {R"(IN(*SKIP)V-|.V-\d)", false},
    {R"((IN)V-\1)", true},
    {R"((?<x>IN)V-\k<x>)", true},
    {R"((?P<x>IN)V-(?P=x))", true},
    {R"((IN)V-\g{-1})", true},
    {R"((?x) I N V - \d)", false},
    // Bytes from 0x80 up, classes, repeats.
    {"(?i)\xc9t\xe9\\d", true},
    {R"([[:upper:]]{2}\d\d)", true},
    {R"([^a-zA-Z ]\d\d-)", false},
    {R"((?:V-\d{1,2}){2,5}x)", true},
    {R"(\d{2,}-\d)", true},
};

// Strings that match, or nearly match, the expressions above.
const char* const PLANTED[] = {
    "INV-2024-004211", "AB1234567", "strictly  Confidential", "10.0.12.7", "1.2.3", "fe80::1:2:3:4:5:6:7",
    "https://x.example/p", "PRJ-2024-ABC", "QA123456B", "555-123-4567", "ACCT 1234567890", "password: x",
    "JANE@EXAMPLE.COM", "inV-7", "aBC5", "\nINV1", "42\n", "\r\nIN", "xIN", "nv3", "(ab)4", "xy.", "12x",
    "\xc9T\xe9" "7", "\xe9t\xe9" "1", "V-1V-22V-3x", "12-3", "\rIN", "INV-INV-", "IN\r\n", "1.2.3.4.5.6.7.8",
};

const std::string ALPHABET = "aAbBcCdDeEiInNpPsStTvVxXyYlL0123456789 .-:@/_\t\r\n\xc9\xe9\x85\xa0";

std::string randomText(std::mt19937& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    const unsigned roll = random() % 100;
    if (roll < 3) {
      text += PLANTED[random() % (sizeof PLANTED / sizeof PLANTED[0])];
    } else if (roll < 6) {
      text += static_cast<char>(random() % 256);
    } else {
      text += ALPHABET[random() % ALPHABET.size()];
    }
  }
  text.resize(length);
  return text;
}

// Every search runs with the expressions in machine code and in the interpreter.
class RegexStartFilterSearch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { cf::pcre_cpp::setJitEnabledForTesting(GetParam()); }
  void TearDown() override { cf::pcre_cpp::setJitEnabledForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(Engines, RegexStartFilterSearch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Jit" : "Interpreter"; });

TEST_P(RegexStartFilterSearch, FindsWhatThePlainSearchFindsInRandomText) {
  std::mt19937 random(61);
  for (const ExpressionCase& c : EXPRESSIONS) {
    const cf::pcre_cpp::RegexHolder regex(c.expression, cf::REGEX_SEARCH_OPTIONS, true);
    ASSERT_NE(nullptr, regex.pattern()) << c.expression;
    EXPECT_EQ(c.filtered, regex.startFilter() != nullptr) << c.expression;
    std::size_t matches = 0;
    for (int round = 0; round < 150; ++round) {
      // Short texts, and texts long enough for many places to be tested at once.
      const std::size_t length = round % 3 == 0 ? random() % 70 : random() % 1500;
      const std::string text = randomText(random, length);
      const std::vector<Span> expected = plainSearch(c.expression, text, GetParam());
      matches += expected.size();
      ASSERT_EQ(expected, engineSearch(regex, text)) << c.expression << " over " << ::testing::PrintToString(text);
    }
    if (c.filtered) {
      EXPECT_GT(matches, 0u) << c.expression;
    }
  }
}

TEST_P(RegexStartFilterSearch, FindsWhatThePlainSearchFindsAtTheEdgesOfTheText) {
  for (const ExpressionCase& c : EXPRESSIONS) {
    const cf::pcre_cpp::RegexHolder regex(c.expression, cf::REGEX_SEARCH_OPTIONS, true);
    for (const char* planted : PLANTED) {
      // The planted string at the start, at the end, alone, and at every place of
      // a stretch that crosses the boundaries of the groups tested at once.
      std::vector<std::string> texts = {planted, std::string(planted) + " ", " " + std::string(planted),
                                        std::string(200, 'z') + planted, planted + std::string(200, 'z')};
      for (std::size_t at = 40; at < 140; at += 7) {
        texts.push_back(std::string(at, 'e') + planted + std::string(at % 70, '.'));
      }
      for (const std::string& text : texts) {
        ASSERT_EQ(plainSearch(c.expression, text, GetParam()), engineSearch(regex, text))
            << c.expression << " over " << ::testing::PrintToString(text);
      }
    }
  }
}

// Expressions made at random from the pieces people write (literals, classes,
// escapes, groups, alternations, repeats, assertions, \K, back references).
class ExpressionMaker {
 public:
  explicit ExpressionMaker(unsigned seed) : random_(seed) {}

  std::string sequence(int depth) {
    std::string made;
    for (unsigned i = 0, count = 1 + random_() % 4; i < count; ++i) made += item(depth);
    return made;
  }

 private:
  std::string item(int depth) {
    static const char* const SINGLE[] = {"a",   "b",   "I",    "N",     "V",     "-",      "1",           "\\d",
                                         "\\w", "\\s", "\\S",  "\\D",   "[a-c]", "[^a]",   "[A-Z]",       "(?i:x)",
                                         "\\.", "\\r", "\\n",  ".",     "\\N",   "\\x41",  "[[:digit:]]", "\\h",
                                         "\\v", "\\t", "[]a]", "\\xe9", "[\\d.]"};
    static const char* const ZERO_WIDTH[] = {"\\b",    "\\B",      "^",   "$",   "\\K",  "(?=a)", "(?!b)",
                                             "(?<=a)", "(?<!\\d)", "\\z", "\\Z", "\\A", "(?i)", "(?#c)"};
    static const char* const REPEATS[] = {"",      "",      "",     "*",  "+",  "?",   "{2}",
                                          "{1,3}", "{0,2}", "{2,}", "*?", "++", "{3}", "{0}"};
    const unsigned kind = random_() % 10;
    if (kind < 6) return std::string(pick(SINGLE)) + pick(REPEATS);
    if (kind < 7) return pick(ZERO_WIDTH);
    if (kind < 8 && depth < 3) {
      std::string group = random_() % 2 != 0 ? "(" : "(?:";
      group += sequence(depth + 1);
      for (unsigned i = 0, count = random_() % 3; i < count; ++i) {
        group += "|" + (random_() % 5 != 0 ? sequence(depth + 1) : "");
      }
      return group + ")" + pick(REPEATS);
    }
    return random_() % 4 == 0 ? "\\1" : "a";
  }

  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[random_() % N];
  }

  std::mt19937 random_;
};

TEST_P(RegexStartFilterSearch, FindsWhatThePlainSearchFindsForExpressionsMadeAtRandom) {
  ExpressionMaker maker(17);
  std::mt19937 random(19);
  const std::string alphabet = "abINV-1.9 \r\nAxZ\t\xe9_";
  std::size_t filtered = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string expression = maker.sequence(0);
    const cf::pcre_cpp::RegexHolder regex(expression, cf::REGEX_SEARCH_OPTIONS, true);
    if (regex.pattern() == nullptr || regex.startFilter() == nullptr) continue;
    ++filtered;
    for (int text = 0; text < 8; ++text) {
      std::string searched(random() % (text < 4 ? 40 : 300), ' ');
      for (char& c : searched) c = alphabet[random() % alphabet.size()];
      // After the library gives up, attempts one place at a time may go further.
      bool gaveUp = false;
      const std::vector<Span> expected = plainSearch(expression, searched, GetParam(), &gaveUp);
      if (gaveUp) continue;
      ASSERT_EQ(expected, engineSearch(regex, searched))
          << expression << " over " << ::testing::PrintToString(searched);
    }
  }
  EXPECT_GT(filtered, 300u);
}

// Text in which nearly every place passes the filter but few begin a match: the
// search gives the rest of the text to the library's own search, with the same
// matches.
TEST_P(RegexStartFilterSearch, FindsWhatThePlainSearchFindsInTextDenseWithCandidates) {
  std::mt19937 random(7);
  std::string digits;
  for (int i = 0; i < 200000; ++i) digits += "0123456789.-"[random() % (i % 5000 < 2500 ? 10 : 12)];
  std::string capitals;
  for (int i = 0; i < 100000; ++i) capitals += i % 11 == 10 ? ' ' : "ABINV0123456789-"[random() % 16];
  for (const ExpressionCase& c : EXPRESSIONS) {
    if (!c.filtered) continue;
    const cf::pcre_cpp::RegexHolder regex(c.expression, cf::REGEX_SEARCH_OPTIONS, true);
    for (const std::string* text : {&digits, &capitals}) {
      ASSERT_EQ(plainSearch(c.expression, *text, GetParam()), engineSearch(regex, *text)) << c.expression;
    }
  }
}

TEST(RegexStartFilter, FindsEveryPlaceWhoseBytesAllLieInTheirSets) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    // Two to five sets of one to four runs over a small alphabet.
    std::vector<cf::ByteSet> leading(2 + random() % 4);
    for (cf::ByteSet& set : leading) {
      const unsigned runs = 1 + random() % 4;
      for (unsigned r = 0; r < runs; ++r) {
        const unsigned low = 'a' + random() % 10;
        for (unsigned value = low; value < low + 1 + random() % 2; ++value) set.set(value);
      }
    }
    const std::unique_ptr<const cf::RegexStartFilter> filter = cf::RegexStartFilter::make(leading);
    if (!filter) continue;
    ASSERT_EQ(leading.size(), filter->width());
    std::string text(random() % 400, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 12);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t from = random() % (text.size() + 1);
    for (;;) {
      std::size_t expected = from;
      while (expected + leading.size() <= text.size()) {
        bool inSets = true;
        for (std::size_t i = 0; i < leading.size(); ++i) inSets = inSets && leading[i][bytes[expected + i]];
        if (inSets) break;
        ++expected;
      }
      if (expected + leading.size() > text.size()) expected = text.size();
      std::size_t looked = 0;
      const std::size_t found = filter->next(bytes, text.size(), from, looked);
      ASSERT_EQ(expected, found) << text << " from " << from;
      if (found >= text.size()) break;
      from = found + 1;
    }
  }
}

TEST(RegexStartFilter, IsNotMadeForSetsOrdinaryTextIsFullOf) {
  const std::vector<cf::ByteSet> lowerCase(1, cf::regexLeadingBytes("[a-z]", cf::REGEX_SEARCH_OPTIONS).front());
  EXPECT_EQ(nullptr, cf::RegexStartFilter::make(lowerCase));
  EXPECT_EQ(nullptr, cf::RegexStartFilter::make(cf::regexLeadingBytes("[a-z ][a-z]", cf::REGEX_SEARCH_OPTIONS)));
  // A set of no bytes: the expression never matches, and the library says so.
  EXPECT_EQ(nullptr, cf::RegexStartFilter::make(cf::regexLeadingBytes("[^\\x00-\\xff]", cf::REGEX_SEARCH_OPTIONS)));
  // More runs than a vector test takes.
  EXPECT_EQ(nullptr, cf::RegexStartFilter::make(cf::regexLeadingBytes("[%+.0-9A-Z_]", cf::REGEX_SEARCH_OPTIONS)));
  EXPECT_NE(nullptr, cf::RegexStartFilter::make(cf::regexLeadingBytes("[a-z ]-", cf::REGEX_SEARCH_OPTIONS)));
}

TEST(RegexStartFilter, HolderHasNoneWhenSwitchedOffForTesting) {
  cf::pcre_cpp::setStartFilterEnabledForTesting(false);
  const cf::pcre_cpp::RegexHolder without(R"(\bINV-\d{4})", cf::REGEX_SEARCH_OPTIONS, true);
  cf::pcre_cpp::setStartFilterEnabledForTesting(true);
  const cf::pcre_cpp::RegexHolder with(R"(\bINV-\d{4})", cf::REGEX_SEARCH_OPTIONS, true);
  const cf::pcre_cpp::RegexHolder unstudied(R"(\bINV-\d{4})", cf::REGEX_SEARCH_OPTIONS, false);
  EXPECT_EQ(nullptr, without.startFilter());
  EXPECT_NE(nullptr, with.startFilter());
  EXPECT_EQ(nullptr, unstudied.startFilter());
  const std::string text = "Invoice INV-2024 and INV-2025, not inv-2026.";
  EXPECT_EQ(engineSearch(without, text), engineSearch(with, text));
  EXPECT_EQ((std::vector<Span>{{8, 8}, {21, 8}}), engineSearch(with, text));
}

constexpr std::size_t BLOCK = cf::RegexStartFilter::BLOCK;

// A block's bits are the places whose two tested sets hold: every place that
// passes has its bit, also where the block's places read bytes past it.
TEST(RegexStartFilter, BlockBitsHoldEveryPlaceThatPasses) {
  std::mt19937 random(64);
  for (int round = 0; round < 300; ++round) {
    std::vector<cf::ByteSet> leading(1 + random() % 5);
    for (cf::ByteSet& set : leading) {
      for (unsigned runs = 1 + random() % 4, r = 0; r < runs; ++r) {
        const unsigned low = 'a' + random() % 10;
        for (unsigned value = low; value < low + 1 + random() % 2; ++value) set.set(value);
      }
    }
    const std::unique_ptr<const cf::RegexStartFilter> filter = cf::RegexStartFilter::make(leading);
    if (!filter) continue;
    std::string text(BLOCK + filter->width() - 1, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 12);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint64_t bits = filter->candidatesInBlock(bytes);
    for (std::size_t place = 0; place < BLOCK; ++place) {
      if (filter->matchesAt(bytes + place)) {
        ASSERT_NE(0u, (bits >> place) & 1) << text << " at " << place;
      }
    }
  }
}

// A covering filter passes every byte of its set, however many runs the set
// has, and a block's bits are exactly the bytes it passes.
TEST(RegexStartFilter, CoveringPassesEveryByteOfItsSet) {
  std::mt19937 random(256);
  for (int round = 0; round < 300; ++round) {
    cf::ByteSet set;
    for (unsigned bytes = 1 + random() % 40, i = 0; i < bytes; ++i) set.set(random() % 256);
    const std::unique_ptr<const cf::RegexStartFilter> cover = cf::RegexStartFilter::covering(set);
    ASSERT_NE(nullptr, cover);
    ASSERT_EQ(1u, cover->width());
    for (unsigned value = 0; value < 256; ++value) {
      const unsigned char byte = static_cast<unsigned char>(value);
      if (set[value]) {
        ASSERT_TRUE(cover->matchesAt(&byte)) << value;
      }
    }
    std::string text(BLOCK, ' ');
    for (char& c : text) c = static_cast<char>(random() % 256);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint64_t bits = cover->candidatesInBlock(bytes);
    for (std::size_t place = 0; place < BLOCK; ++place) {
      ASSERT_EQ(cover->matchesAt(bytes + place), ((bits >> place) & 1) != 0) << place;
    }
  }
  EXPECT_EQ(nullptr, cf::RegexStartFilter::covering(cf::ByteSet()));
  // Seven runs become four by taking in the punctuation between them and a rare
  // letter, not the common letters and spaces of prose.
  cf::ByteSet anchors;
  for (unsigned value = 'A'; value <= 'Z'; ++value) anchors.set(value);
  for (unsigned value = '0'; value <= '9'; ++value) anchors.set(value);
  for (const unsigned char value : {'-', 'c', 'p', 'x', 'z'}) anchors.set(value);
  const auto cover = cf::RegexStartFilter::covering(anchors);
  for (const unsigned char taken : {'.', '@', 'y'}) EXPECT_TRUE(cover->matchesAt(&taken)) << taken;
  for (const unsigned char left : {'a', 'e', 't', 'o', ' ', 'q', 'd'}) EXPECT_FALSE(cover->matchesAt(&left)) << left;
}

}  // namespace
