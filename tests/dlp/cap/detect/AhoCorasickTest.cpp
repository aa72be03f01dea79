#include "src/dlp/cap/detect/AhoCorasick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One pattern as a report names it.
struct Found {
  std::string bytes;
  void* tag;
  bool operator==(const Found& other) const { return bytes == other.bytes && tag == other.tag; }
};

// One callback call.
struct Report {
  std::size_t position;
  std::vector<Found> patterns;
  bool operator==(const Report& other) const { return position == other.position && patterns == other.patterns; }
};

struct Recorder {
  std::vector<Report> reports;
  // The callback asks to stop at this call (1 for the first); 0 never.
  std::size_t stopAtCall = 0;
};

int record(AC_MATCH* match, void* param) {
  Recorder* recorder = static_cast<Recorder*>(param);
  Report report{match->position, {}};
  for (std::uint32_t i = 0; i < match->count; ++i) {
    const AC_STRING& pattern = match->patterns[i];
    report.patterns.push_back({std::string(reinterpret_cast<const char*>(pattern.data), pattern.length), pattern.tag});
  }
  recorder->reports.push_back(report);
  return recorder->reports.size() == recorder->stopAtCall ? 1 : 0;
}

void* tagOf(std::size_t number) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(number)); }

std::string printable(const std::string& bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out << c;
    } else {
      static const char HEX[] = "0123456789abcdef";
      out << "\\x" << HEX[c >> 4] << HEX[c & 15];
    }
  }
  return out.str();
}

std::string describe(const Report& report) {
  std::ostringstream out;
  out << "at " << report.position << ":";
  for (const Found& found : report.patterns) out << " \"" << printable(found.bytes) << "\"#" << found.tag;
  return out.str();
}

// Empty when both lists are equal; otherwise the first difference.
std::string firstDifference(const std::vector<Report>& expected, const std::vector<Report>& actual) {
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    if (i >= expected.size()) return "unexpected report " + describe(actual[i]);
    if (i >= actual.size()) return "missing report " + describe(expected[i]);
    if (!(expected[i] == actual[i])) return "report " + std::to_string(i) + ": expected " + describe(expected[i]) +
                                            ", got " + describe(actual[i]);
  }
  return "";
}

// An automaton over patterns the test keeps alive; released when the test ends.
class Automaton {
 public:
  Automaton() { ac_automata_init(&automaton_, record); }
  ~Automaton() { ac_automata_release(&automaton_); }
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;

  int add(const std::string& bytes, void* tag) {
    const std::string& kept = kept_.emplace_back(bytes);
    const AC_STRING pattern{reinterpret_cast<const unsigned char*>(kept.data()),
                            static_cast<std::uint32_t>(kept.size()), tag};
    return ac_automata_add_string(&automaton_, &pattern);
  }

  // Adds each pattern with its 1-based position as the tag.
  void addAll(const std::vector<std::string>& patterns) {
    for (std::size_t i = 0; i < patterns.size(); ++i) add(patterns[i], tagOf(i + 1));
  }

  void finalize() { ac_automata_locate_failure(&automaton_); }

  std::vector<Report> search(const std::string& text, std::size_t stopAtCall = 0) const {
    Recorder recorder;
    recorder.stopAtCall = stopAtCall;
    AC_TEXT searched{reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size())};
    ac_automata_search(&automaton_, &searched, &recorder);
    return recorder.reports;
  }

  AC_AUTOMATA& raw() { return automaton_; }

 private:
  AC_AUTOMATA automaton_;
  // A deque keeps its strings in place as it grows, so the bytes stay valid.
  std::deque<std::string> kept_;
};

// What the automaton must report: at every position at which patterns end, the
// accepted patterns (the first of equal byte strings, with its tag) ending there,
// longest first.
std::vector<Report> naiveSearch(const std::vector<std::string>& patterns, const std::string& text) {
  std::map<std::string, void*> tagOfPattern;
  std::set<std::size_t, std::greater<std::size_t>> lengths;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& pattern = patterns[i];
    if (pattern.empty() || pattern.size() > AC_PATTERN_MAX_LENGTH) continue;
    tagOfPattern.emplace(pattern, tagOf(i + 1));
    lengths.insert(pattern.size());
  }
  std::vector<Report> reports;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    Report report{end, {}};
    for (std::size_t length : lengths) {
      if (length > end) continue;
      const auto found = tagOfPattern.find(text.substr(end - length, length));
      if (found != tagOfPattern.end()) report.patterns.push_back({found->first, found->second});
    }
    if (!report.patterns.empty()) reports.push_back(report);
  }
  return reports;
}

// ---- Adding patterns ---------------------------------------------------------

TEST(AhoCorasick, AddStringResultByLength) {
  struct Case {
    std::size_t length;
    int expected;
  } cases[] = {
      {1, AC_ADDED},
      {256, AC_ADDED},
      {257, AC_TOO_LONG},
      {100000, AC_TOO_LONG},
      {0, AC_EMPTY},
  };
  for (const Case& c : cases) {
    Automaton automaton;
    EXPECT_EQ(c.expected, automaton.add(std::string(c.length, 'q'), tagOf(1))) << "length " << c.length;
    const std::uint32_t expectedNodes = c.expected == AC_ADDED ? static_cast<std::uint32_t>(c.length) + 1 : 1;
    EXPECT_EQ(expectedNodes, automaton.raw().nodeCount) << "a refused pattern leaves the trie alone";
    EXPECT_EQ(c.expected == AC_ADDED ? 1u : 0u, automaton.raw().patternCount);
  }
}

TEST(AhoCorasick, LongestPatternIsFound) {
  Automaton automaton;
  const std::string longest(256, 'z');
  ASSERT_EQ(AC_ADDED, automaton.add(longest, tagOf(1)));
  automaton.finalize();
  const std::vector<Report> expected = {{257, {{longest, tagOf(1)}}}, {258, {{longest, tagOf(1)}}}};
  EXPECT_EQ("", firstDifference(expected, automaton.search("a" + std::string(257, 'z'))));
}

TEST(AhoCorasick, PrefixOfAnAddedPatternReusesItsNodes) {
  Automaton automaton;
  ASSERT_EQ(AC_ADDED, automaton.add("abc", tagOf(1)));
  EXPECT_EQ(4u, automaton.raw().nodeCount);
  EXPECT_EQ(AC_ADDED, automaton.add("ab", tagOf(2)));
  EXPECT_EQ(4u, automaton.raw().nodeCount);
  EXPECT_EQ(AC_DUPLICATE, automaton.add("ab", tagOf(3)));
  EXPECT_EQ(AC_DUPLICATE, automaton.add("abc", tagOf(4)));
  EXPECT_EQ(2u, automaton.raw().patternCount);
  automaton.finalize();
  const std::vector<Report> expected = {{2, {{"ab", tagOf(2)}}}, {3, {{"abc", tagOf(1)}}}};
  EXPECT_EQ("", firstDifference(expected, automaton.search("abc")));
}

TEST(AhoCorasick, AddingAfterFinalizingIsRefusedFirst) {
  Automaton automaton;
  automaton.add("abc", tagOf(1));
  automaton.finalize();
  EXPECT_EQ(AC_FINALIZED, automaton.add("", tagOf(2)));
  EXPECT_EQ(AC_FINALIZED, automaton.add(std::string(300, 'x'), tagOf(3)));
  EXPECT_EQ(AC_FINALIZED, automaton.add("abc", tagOf(4)));
  EXPECT_EQ(AC_FINALIZED, automaton.add("new", tagOf(5)));
  EXPECT_EQ(0u, automaton.raw().open);
  EXPECT_TRUE(automaton.search("new").empty());
}

// ---- Searching ---------------------------------------------------------------

TEST(AhoCorasick, NothingIsReportedWhileOpenOrForAnEmptyText) {
  Automaton automaton;
  automaton.add("a", tagOf(1));
  EXPECT_TRUE(automaton.search("aaa").empty()) << "still open";
  automaton.finalize();
  EXPECT_TRUE(automaton.search("").empty());
  EXPECT_EQ(3u, automaton.search("aaa").size());
}

TEST(AhoCorasick, AutomatonWithoutPatternsFindsNothing) {
  Automaton automaton;
  automaton.add("", tagOf(1));
  automaton.finalize();
  EXPECT_TRUE(automaton.search("some text").empty());
  EXPECT_TRUE(automaton.search(std::string(20000, 'x')).empty());
}

TEST(AhoCorasick, OverlappingPatternsOfOnePositionComeInOneCall) {
  Automaton automaton;
  automaton.addAll({"he", "she", "his", "hers"});
  automaton.finalize();
  const std::vector<Report> expected = {
      {4, {{"she", tagOf(2)}, {"he", tagOf(1)}}},
      {6, {{"hers", tagOf(4)}}},
  };
  EXPECT_EQ("", firstDifference(expected, automaton.search("ushers")));
}

TEST(AhoCorasick, PatternsOfOnePositionComeLongestFirstWhateverTheOrderAdded) {
  const std::vector<std::vector<std::string>> orders = {
      {"abcd", "bcd", "cd", "d"},
      {"d", "cd", "bcd", "abcd"},
      {"cd", "abcd", "d", "bcd"},
  };
  for (const std::vector<std::string>& order : orders) {
    Automaton automaton;
    automaton.addAll(order);
    automaton.finalize();
    EXPECT_EQ("", firstDifference(naiveSearch(order, "xabcdx"), automaton.search("xabcdx"))) << order[0];
    const std::vector<Report> reports = automaton.search("abcd");
    ASSERT_EQ(1u, reports.size());
    std::vector<std::string> inOrder;
    for (const Found& found : reports[0].patterns) inOrder.push_back(found.bytes);
    EXPECT_EQ((std::vector<std::string>{"abcd", "bcd", "cd", "d"}), inOrder) << order[0];
  }
}

TEST(AhoCorasick, NonZeroCallbackResultEndsTheSearch) {
  Automaton automaton;
  automaton.addAll({"he", "she"});
  automaton.finalize();
  const std::vector<Report> first = automaton.search("she said he and she", 1);
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(3u, first[0].position);
  const std::vector<Report> second = automaton.search("she said he and she", 2);
  ASSERT_EQ(2u, second.size());
  EXPECT_EQ(11u, second[1].position);
}

TEST(AhoCorasick, HighBitBytesAreMatchedLikeAnyOther) {
  const std::vector<std::string> patterns = {
      "\xc3\xa9t\xc3\xa9",        // été in UTF-8
      "\xe6\x97\xa5\xe6\x9c\xac",  // 日本
      "\x7f", "\x80", "\xff", std::string("\x00\xff", 2), "\x7f\x80", "\x80\x7f",
  };
  const std::string text = std::string("l'\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\x7f\x80\x7f\xff\x00\xff", 20);
  Automaton automaton;
  automaton.addAll(patterns);
  automaton.finalize();
  const std::vector<Report> reports = automaton.search(text);
  EXPECT_EQ("", firstDifference(naiveSearch(patterns, text), reports));
  EXPECT_EQ(7u, reports.size());
}

TEST(AhoCorasick, RootWithEdgesForAllByteValues) {
  std::vector<std::string> patterns;
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) {
    everyByte.push_back(static_cast<char>(byte));
    patterns.push_back(std::string(1, static_cast<char>(byte)));
  }
  patterns.push_back("\x7f\x80");
  Automaton automaton;
  automaton.addAll(patterns);
  automaton.finalize();

  // The root's edges are sorted as signed characters and the root table finds
  // each of them, the last one too.
  const ac_node* root = automaton.raw().root;
  ASSERT_EQ(256, root->edgeCount);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(i - 128, root->edges[i].byte);
    EXPECT_EQ(i + 1, automaton.raw().rootTable[static_cast<unsigned char>(root->edges[i].byte)]);
  }
  const std::vector<Report> reports = automaton.search(everyByte);
  EXPECT_EQ("", firstDifference(naiveSearch(patterns, everyByte), reports));
  EXPECT_EQ(256u, reports.size());
}

// ---- Against a naive search --------------------------------------------------

// 0 .. bound - 1.
std::size_t randomBelow(std::mt19937& random, std::size_t bound) {
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

// Patterns and texts over a small alphabet, so that matches overlap often, with
// patterns that are prefixes and suffixes of other patterns.
struct RandomCase {
  std::vector<std::string> patterns;
  std::vector<std::string> texts;
};

RandomCase randomCase(std::mt19937& random, const std::string& alphabet, std::size_t maxPatterns,
                      std::size_t maxLength, std::size_t textLength) {
  auto below = [&random](std::size_t bound) { return randomBelow(random, bound); };
  auto randomBytes = [&](std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(alphabet[below(alphabet.size())]);
    return bytes;
  };
  RandomCase c;
  const std::size_t count = 1 + below(maxPatterns);
  while (c.patterns.size() < count) {
    const std::size_t kind = below(6);
    if (kind < 3 || c.patterns.empty()) {
      c.patterns.push_back(randomBytes(1 + below(maxLength)));
      continue;
    }
    const std::string& other = c.patterns[below(c.patterns.size())];
    if (kind == 3) {
      c.patterns.push_back(other.substr(0, 1 + below(other.size())));  // a prefix (perhaps the whole)
    } else if (kind == 4) {
      c.patterns.push_back(other.substr(below(other.size())));  // a suffix (perhaps the whole)
    } else {
      c.patterns.push_back(other + randomBytes(1 + below(3)));  // an extension
    }
  }
  for (int t = 0; t < 4; ++t) {
    std::string text;
    // Random bytes with patterns mixed in, some cut short.
    while (text.size() < textLength) {
      if (below(3) == 0) {
        const std::string& pattern = c.patterns[below(c.patterns.size())];
        text += pattern.substr(0, pattern.size() - (below(4) == 0 ? below(pattern.size()) : 0));
      } else {
        text += randomBytes(1 + below(4));
      }
    }
    c.texts.push_back(text);
  }
  return c;
}

void expectSameAsNaive(const RandomCase& c, const std::string& label) {
  Automaton automaton;
  automaton.addAll(c.patterns);
  automaton.finalize();
  for (const std::string& text : c.texts) {
    const std::string difference = firstDifference(naiveSearch(c.patterns, text), automaton.search(text));
    ASSERT_EQ("", difference) << label << " text \"" << printable(text) << "\"";
  }
}

TEST(AhoCorasick, MatchesNaiveSearchOverSmallAlphabets) {
  struct Alphabet {
    const char* name;
    std::string bytes;
  } alphabets[] = {
      {"ab", "ab"},
      {"abc", "abc"},
      {"signed edges", std::string("\x00\x01\x7f\x80\x81\xfe\xff", 7)},
      {"letters and high bytes", std::string("ab \xc3\xa9\xff", 6)},
  };
  for (const Alphabet& alphabet : alphabets) {
    std::mt19937 random(12345);
    for (int round = 0; round < 150; ++round) {
      const RandomCase c = randomCase(random, alphabet.bytes, 24, 7, 200);
      expectSameAsNaive(c, std::string(alphabet.name) + " round " + std::to_string(round));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AhoCorasick, MatchesNaiveSearchWithLongPatterns) {
  std::mt19937 random(777);
  for (int round = 0; round < 20; ++round) {
    const RandomCase c = randomCase(random, "ab", 12, 260, 1500);
    expectSameAsNaive(c, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Long texts are walked in several pieces side by side; matches must still come
// complete and in order, at the seams between pieces too, and also where so many
// matches pile up that they cannot all be held back.
TEST(AhoCorasick, LongTextsMatchNaiveSearch) {
  struct Case {
    const char* name;
    std::string alphabet;
    std::size_t maxPatterns;
    std::size_t maxLength;
  } cases[] = {
      {"few matches", "abcdefghij", 30, 8},
      {"a match at nearly every byte", "ab", 30, 5},
      {"patterns longer than the seams' lead", "ab", 10, 256},
      {"all kinds of bytes", std::string("\x00\x01 a\x7f\x80\xc3\xff", 8), 30, 12},
  };
  const std::size_t lengths[] = {4095, 4096, 4097, 16383, 16384, 16385, 32767, 32768, 32769, 40000, 70000};
  for (const Case& c : cases) {
    std::mt19937 random(2024);
    RandomCase generated = randomCase(random, c.alphabet, c.maxPatterns, c.maxLength, 0);
    generated.texts.clear();
    for (std::size_t length : lengths) {
      RandomCase text = randomCase(random, c.alphabet, 1, 1, length);
      // Text with this case's patterns in it, cut to the length.
      std::string mixed;
      std::size_t piece = 0;
      while (mixed.size() < length) {
        mixed += text.texts[0].substr(0, 1 + piece % 7);
        mixed += generated.patterns[piece % generated.patterns.size()];
        ++piece;
      }
      mixed.resize(length);
      generated.texts.push_back(mixed);
    }
    expectSameAsNaive(generated, c.name);
    if (HasFatalFailure()) return;
  }
}

TEST(AhoCorasick, StoppingInALongTextEndsAtThatReport) {
  std::mt19937 random(31337);
  const std::vector<std::string> patterns = {"a", "ab", "bab", "abba", "bb", "aab"};
  std::string dense;
  while (dense.size() < 30000) dense.push_back("ab"[random() % 2]);
  std::string sparse;
  while (sparse.size() < 30000) sparse += (random() % 40 == 0) ? "abba" : "xyz";
  Automaton automaton;
  automaton.addAll(patterns);
  automaton.finalize();
  for (const std::string& text : {dense, sparse}) {
    const std::vector<Report> all = naiveSearch(patterns, text);
    ASSERT_GT(all.size(), 600u);
    for (std::size_t stopAt : {std::size_t{1}, std::size_t{2}, std::size_t{100}, std::size_t{513}, std::size_t{600},
                               all.size() / 3, all.size() / 2, all.size() - 1, all.size()}) {
      const std::vector<Report> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stopAt));
      EXPECT_EQ("", firstDifference(expected, automaton.search(text, stopAt))) << "stopping at report " << stopAt;
    }
  }
}

// Thousands of patterns, with every byte value in use so that rows are wide: more
// states than get full rows, so the search also steps through the edges of deep
// states and falls back from them along their failure links. The patterns over
// two letters make those links lead deep again; the others make the trie wide.
TEST(AhoCorasick, MatchesNaiveSearchWithMoreStatesThanRows) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
  std::mt19937 random(4242);
  auto below = [&random](std::size_t bound) { return randomBelow(random, bound); };
  RandomCase large;
  for (char byte : everyByte) large.patterns.push_back(std::string(1, byte) + "\x01");
  for (int i = 0; i < 2500; ++i) {
    std::string pattern;
    const std::size_t length = 14 + below(9);
    while (pattern.size() < length) pattern.push_back("ab"[below(2)]);
    large.patterns.push_back(pattern);
  }
  for (int i = 0; i < 1500; ++i) {
    std::string pattern(1, static_cast<char>(0x70 + below(32)));
    const std::size_t length = 4 + below(10);
    while (pattern.size() < length) pattern.push_back(everyByte[below(256)]);
    large.patterns.push_back(pattern);
    if (i % 5 == 0) large.patterns.push_back(pattern.substr(below(pattern.size())));
  }
  for (int t = 0; t < 3; ++t) {
    std::string text;
    while (text.size() < 20000) {
      const std::string& pattern = large.patterns[below(large.patterns.size())];
      text += below(2) ? pattern : pattern.substr(below(pattern.size()));
      if (below(3) == 0) text.push_back("ab"[below(2)]);
      if (below(5) == 0) text.push_back(everyByte[below(256)]);
    }
    large.texts.push_back(text);
  }
  expectSameAsNaive(large, "many patterns");
}

// Mostly ASCII keywords beside keywords in other scripts, more states than rows
// with a column for every byte would hold: bytes from 0x80 up then share one
// column, looked up through the high-byte edges of a state and of its failure
// chain, and must give every match a column per byte gives. High bytes stand at
// the start, inside and at the end of keywords, and keywords end on suffixes of
// others, so failure chains run through states with and without high edges.
TEST(AhoCorasick, MatchesNaiveSearchWithMostlyAsciiKeywordsAndSomeHighBytes) {
  std::mt19937 random(6161);
  auto below = [&random](std::size_t bound) { return randomBelow(random, bound); };
  // Every printable ASCII byte: narrow rows too are wide enough that the deepest
  // states get none, so steps also pass between records and high-byte records.
  std::string letters;
  for (char byte = ' '; byte <= '~'; ++byte) letters.push_back(byte);
  auto letter = [&] { return letters[below(letters.size())]; };
  auto highByte = [&] { return static_cast<char>(0x80 + below(128)); };
  RandomCase mixed;
  for (int i = 0; i < 4000; ++i) {
    std::string pattern;
    const std::size_t length = 8 + below(13);
    while (pattern.size() < length) pattern.push_back(letter());
    mixed.patterns.push_back(pattern);
  }
  for (int i = 0; i < 400; ++i) {
    std::string pattern;
    const std::size_t length = 1 + below(9);
    while (pattern.size() < length) pattern.push_back(below(2) ? letter() : highByte());
    mixed.patterns.push_back(pattern);
    // A suffix and an ASCII keyword extended by it: failures into high-byte states.
    mixed.patterns.push_back(pattern.substr(below(pattern.size())));
    const std::string& ascii = mixed.patterns[below(4000)];
    mixed.patterns.push_back(ascii.substr(below(ascii.size())) + pattern);
  }
  for (int t = 0; t < 3; ++t) {
    std::string text;
    while (text.size() < 30000) {
      const std::string& pattern = mixed.patterns[below(mixed.patterns.size())];
      text += below(2) ? pattern : pattern.substr(below(pattern.size()));
      if (below(3) == 0) text.push_back(letter());
      if (below(4) == 0) text.push_back(highByte());
    }
    mixed.texts.push_back(text);
  }
  expectSameAsNaive(mixed, "mostly ASCII keywords");

  Automaton automaton;
  automaton.addAll(mixed.patterns);
  automaton.finalize();
  const std::vector<Report> all = naiveSearch(mixed.patterns, mixed.texts[0]);
  ASSERT_GT(all.size(), 1000u);
  for (std::size_t stopAt : {std::size_t{1}, std::size_t{700}, all.size() / 2, all.size()}) {
    const std::vector<Report> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stopAt));
    EXPECT_EQ("", firstDifference(expected, automaton.search(mixed.texts[0], stopAt))) << "stopping at report " << stopAt;
  }
}

// Sets how much memory full rows may take while a test finalizes automata.
class RowsBudget {
 public:
  explicit RowsBudget(std::size_t bytes) { ac_automata_set_rows_budget_for_testing(bytes); }
  ~RowsBudget() { ac_automata_set_rows_budget_for_testing(0); }
  RowsBudget(const RowsBudget&) = delete;
  RowsBudget& operator=(const RowsBudget&) = delete;
};

// Small automata whose rows hold only the root or a few states: steps go between
// rows, records and (where letters outnumber high bytes) the high-byte records
// of narrow rows, in texts walked alone and side by side.
TEST(AhoCorasick, MatchesNaiveSearchWithFewRows) {
  const std::string alphabets[] = {
      std::string("\x00\x01\x7f\x80\x81\xfe\xff", 7),
      std::string("abcdefg \xc3\xa9\xff", 11),
      std::string("abcdefghijklmn\xc3\xa9", 16),
  };
  for (std::size_t budget : {std::size_t{1}, std::size_t{256}, std::size_t{2048}}) {
    const RowsBudget rows(budget);
    std::mt19937 random(static_cast<unsigned>(budget));
    for (const std::string& alphabet : alphabets) {
      for (int round = 0; round < 40; ++round) {
        const RandomCase c = randomCase(random, alphabet, 40, 9, round % 4 == 0 ? 9000 : 300);
        expectSameAsNaive(c, "budget " + std::to_string(budget) + " alphabet \"" + printable(alphabet) +
                                 "\" round " + std::to_string(round));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A long text is walked in pieces of up to 4 KiB; the longest pattern, ending
// just before, at or just after the start of each piece, is found all the same.
TEST(AhoCorasick, LongestPatternsAcrossTheSeamsOfALongText) {
  std::mt19937 random(5);
  std::string longest;
  while (longest.size() < 256) longest.push_back("ab"[random() % 2]);
  const std::vector<std::string> patterns = {longest, longest.substr(0, 200), longest.substr(100), "b"};
  Automaton automaton;
  automaton.addAll(patterns);
  automaton.finalize();
  for (std::size_t piece = 1; piece <= 9; ++piece) {
    const std::size_t seam = piece * 4096;
    for (std::size_t end = seam - 2; end <= seam + 3; ++end) {
      std::string text(40000, 'x');
      text.replace(end - longest.size(), longest.size(), longest);
      EXPECT_EQ("", firstDifference(naiveSearch(patterns, text), automaton.search(text)))
          << "longest pattern ending at " << end;
    }
  }
}

// ---- Lifecycle and threads ---------------------------------------------------

TEST(AhoCorasick, ReleasedAutomatonStartsOverAfterInit) {
  AC_AUTOMATA automaton;
  ac_automata_init(&automaton, record);
  ac_automata_release(&automaton);  // never finalized

  ac_automata_init(&automaton, record);
  const std::string first = "first";
  AC_STRING pattern{reinterpret_cast<const unsigned char*>(first.data()), 5, tagOf(1)};
  ASSERT_EQ(AC_ADDED, ac_automata_add_string(&automaton, &pattern));
  ac_automata_locate_failure(&automaton);
  ac_automata_release(&automaton);

  ac_automata_init(&automaton, record);
  EXPECT_EQ(1u, automaton.open);
  EXPECT_EQ(0u, automaton.patternCount);
  EXPECT_EQ(1u, automaton.nodeCount);
  const std::string second = "second";
  pattern = {reinterpret_cast<const unsigned char*>(second.data()), 6, tagOf(2)};
  ASSERT_EQ(AC_ADDED, ac_automata_add_string(&automaton, &pattern));
  pattern = {pattern.data, 3, tagOf(3)};
  ASSERT_EQ(AC_ADDED, ac_automata_add_string(&automaton, &pattern));
  ac_automata_locate_failure(&automaton);
  Recorder recorder;
  const std::string text = "first second";
  AC_TEXT searched{reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size())};
  ac_automata_search(&automaton, &searched, &recorder);
  const std::vector<Report> expected = {{9, {{"sec", tagOf(3)}}}, {12, {{"second", tagOf(2)}}}};
  EXPECT_EQ("", firstDifference(expected, recorder.reports));
  ac_automata_release(&automaton);
}

TEST(AhoCorasick, NodeListGrowsPastItsFirstSize) {
  // 150 patterns of 5 bytes with distinct first bytes: 751 nodes, past room for
  // 200, 420 and 662.
  std::vector<std::string> patterns;
  std::string text;
  for (int i = 0; i < 150; ++i) {
    patterns.push_back(std::string(1, static_cast<char>(0x61 + i)) + "wxyz");
    text += patterns.back() + " ";
  }
  Automaton automaton;
  automaton.addAll(patterns);
  EXPECT_EQ(751u, automaton.raw().nodeCount);
  EXPECT_EQ(928u, automaton.raw().nodeCapacity);
  automaton.finalize();
  EXPECT_EQ("", firstDifference(naiveSearch(patterns, text), automaton.search(text)));
}

TEST(AhoCorasick, ThreadsSearchOneAutomatonAtOnce) {
  std::mt19937 random(99);
  RandomCase c = randomCase(random, "abcd", 40, 6, 20000);
  for (int i = 0; i < 2; ++i) {
    RandomCase more = randomCase(random, "abcd", 1, 6, 20000);
    c.texts.insert(c.texts.end(), more.texts.begin(), more.texts.end());
  }
  Automaton automaton;
  automaton.addAll(c.patterns);
  automaton.finalize();
  std::vector<std::vector<Report>> expected;
  for (const std::string& text : c.texts) expected.push_back(naiveSearch(c.patterns, text));

  constexpr int THREADS = 4;
  std::vector<std::string> differences(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3 && differences[t].empty(); ++round) {
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
          const std::size_t which = (i + t) % c.texts.size();
          differences[t] = firstDifference(expected[which], automaton.search(c.texts[which]));
          if (!differences[t].empty()) break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ("", differences[t]) << "thread " << t;
}

}  // namespace
