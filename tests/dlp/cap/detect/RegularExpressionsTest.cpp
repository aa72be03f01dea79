#include "src/dlp/cap/detect/RegularExpressions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/RecordedThreat.h"
#include "tests/dlp/cap/StoreServices.h"
#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexStartFilters.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using cf::ConfigActionType;
using cf::ScannerPolicy;
using qvp_test::RecordedThreat;

constexpr ConfigActionType IGNORE = cf::CONFIG_ACTION_IGNORE;
constexpr ConfigActionType REPORT = cf::CONFIG_ACTION_REPORT;
constexpr ConfigActionType BLOCK = cf::CONFIG_ACTION_BLOCK;

// Every test runs twice: once with the expressions studied into machine code,
// where the library has a JIT, and once in the interpreter alone, as where it has
// none. Both find the same matches.
class RegularExpressions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { cf::pcre_cpp::setJitEnabledForTesting(GetParam()); }
  void TearDown() override { cf::pcre_cpp::setJitEnabledForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(Engines, RegularExpressions, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Jit" : "Interpreter"; });

bool libraryHasJit() {
  int available = 0;
  return pcre_config(PCRE_CONFIG_JIT, &available) == 0 && available != 0;
}

// A private root whose log is on before anything logs.
struct LoggedRoot : qvp_test::TempRoot {
  LoggedRoot() { enableLog(); }
};

// (offset, length) of one match in the searched text.
using Span = std::pair<long, long>;

struct Collected {
  const char* textStart = nullptr;
  const char* textEnd = nullptr;
  std::vector<Span> spans;
  // The match after which the callback asks to stop; 0 never.
  size_t stopAfter = 0;
};

cf::RegexAction collect(const char* textStart, const char* textEnd, const char* matchStart,
                        unsigned long matchLength, void* userData) {
  auto& collected = *static_cast<Collected*>(userData);
  collected.textStart = textStart;
  collected.textEnd = textEnd;
  collected.spans.emplace_back(matchStart - textStart, static_cast<long>(matchLength));
  return collected.spans.size() == collected.stopAfter ? cf::REGEX_ACTION_STOP : cf::REGEX_ACTION_CONTINUE;
}

std::vector<Span> searchAll(const std::string& expression, const std::string& text, size_t stopAfter = 0) {
  Collected collected;
  collected.stopAfter = stopAfter;
  cf::doRegexSearch(expression, text.data(), text.data() + text.size(), collect, &collected);
  if (!collected.spans.empty()) {
    EXPECT_EQ(text.data(), collected.textStart);
    EXPECT_EQ(text.data() + text.size(), collected.textEnd);
  }
  return collected.spans;
}

// Every match of an expression compiled beforehand.
std::vector<Span> searchAllWith(const cf::pcre_cpp::RegexHolder& regex, const std::string& text) {
  Collected collected;
  cf::doRegexSearch(regex, text.data(), text.data() + text.size(), collect, &collected);
  return collected.spans;
}

// The matches pcregrep finds in a file, from its "offset,length" lines.
std::vector<Span> pcregrepSpans(const std::string& expression, const std::string& path) {
  const qvp_test::RunResult run = qvp_test::runToEnd("/usr/bin/pcregrep", {"--file-offsets", "-e", expression, path});
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "pcregrep exit " << run.exitCode;
  std::vector<Span> spans;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) {
      ADD_FAILURE() << "unexpected pcregrep line: " << line;
      continue;
    }
    spans.emplace_back(std::stol(line.substr(0, comma)), std::stol(line.substr(comma + 1)));
  }
  return spans;
}

// Lines people write, with addresses, links, codes and numbers; no match of the
// expressions below runs across a line break.
const std::string FIXTURE =
    "Server 10.0.0.1 answered, the backup 192.168.20.254 did not.\n"
    "See https://intranet.example.com/wiki/Plan?id=7 and http://example.org for details.\n"
    "Name: Alice Smith\n"
    "Name:   Bob\n"
    "Order AB1234, order CD5678 and ef9012 (lower case) shipped.\n"
    "The colour of the color chart is grey; colours vary.\n"
    "Total 1250\n"
    "Count 7 of 12\n"
    "\n"
    "fe80::1ff:fe23:4567:890a is a link-local address, 2001:db8::8a2e:370:7334 another.\n"
    "We will meet in the large room on the third floor at noon\n"
    "Trailing words and the number 42\n";

const char* const COMPARED_EXPRESSIONS[] = {
    "\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b",
    "https?://[^\\s]+",
    "^Name:\\s*\\w+",
    "[A-Z]{2}\\d{4}",
    "(?i)[a-z]{2}\\d{4}",
    "colou?rs?",
    "\\d+$",
    "^\\w+",
    "[0-9a-f]{1,4}(?::[0-9a-f]{0,4}){2,7}",
    // More captures than the search keeps room for: the whole match still counts.
    "(\\w+) (\\w+) (\\w+) (\\w+) (\\w+) (\\w+) (\\w+) (\\w+) (\\w+)",
};

TEST_P(RegularExpressions, MatchPositionsAgreeWithPcregrep) {
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/fixture.txt";
  filter_test::writeFile(path, FIXTURE);
  for (const char* expression : COMPARED_EXPRESSIONS) {
    SCOPED_TRACE(expression);
    const std::vector<Span> expected = pcregrepSpans(expression, path);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, searchAll(expression, FIXTURE));
  }
}

TEST_P(RegularExpressions, EmptyMatchesAreHandedOverOnceEach) {
  struct Case {
    const char* expression;
    const char* text;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"(?=b)", "abab", {{1, 0}, {3, 0}}},
      {"x*", "ab", {{0, 0}, {1, 0}}},
      {"b*", "abba", {{0, 0}, {1, 2}, {3, 0}}},
      {"$", "a\nb", {{1, 0}, {3, 0}}},
      {"^", "a\nb", {{0, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(c.spans, searchAll(c.expression, c.text));
  }
}

TEST_P(RegularExpressions, CallbackEndsTheSearch) {
  EXPECT_EQ((std::vector<Span>{{0, 1}, {2, 1}}), searchAll("a", "a a a a", 2));
}

TEST_P(RegularExpressions, AnyNewlineConventionEndsALine) {
  EXPECT_EQ((std::vector<Span>{{0, 3}, {4, 3}, {9, 3}}), searchAll("^\\w+$", "one\rtwo\r\nsix"));
}

// A match may begin at the line feed of a CR LF pair: both engines try that
// place as every other, whatever the expression begins with, so "\s\d{4}" finds
// a number at the start of a line of Windows text.
TEST_P(RegularExpressions, MatchAtTheLineFeedOfACrLfPairIsFound) {
  struct Case {
    const char* expression;
    const char* text;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"\\WS", "\r\nS", {{1, 2}}},
      {"\\s\\d{4}", "card\r\n4111 and\r\n\r\n5500", {{5, 5}, {17, 5}}},
      {"[^a]S|x", "\r\nS", {{1, 2}}},
      {"(?s).S", "a\r\nS", {{2, 2}}},
      // Quoting left open, and an extended expression ending in a comment.
      {"\\W\\QS", "\r\nS", {{1, 2}}},
      {"(?x) \\W S # a line feed, then S", "\r\nS", {{1, 2}}},
      // An expression that names a line break was never skipped past one.
      {"[\\r\\n]S", "\r\nS", {{1, 2}}},
      // Line starts and ends are where they were: a CR LF pair is one line end.
      {"^\\w+$", "one\r\ntwo", {{0, 3}, {5, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(c.spans, searchAll(c.expression, c.text));
    const cf::pcre_cpp::RegexHolder regex(c.expression, cf::REGEX_SEARCH_OPTIONS, true);
    EXPECT_EQ(c.spans, searchAllWith(regex, c.text));
  }
}

TEST_P(RegularExpressions, NothingIsSearchedInAnEmptyText) {
  EXPECT_TRUE(searchAll("x*", "").empty());
}

// \K can move a match's start past its end, or end it where the search began;
// neither hands over a backwards span nor keeps the search in place.
TEST_P(RegularExpressions, ResetMatchStartNeitherReversesNorStalls) {
  EXPECT_TRUE(searchAll("(?=ab\\K)", "abab").empty());
  const std::string text = "aaa";
  const std::vector<Span> spans = searchAll("(?<=\\Ka)", text);
  EXPECT_FALSE(spans.empty());
  EXPECT_LE(spans.size(), text.size());
  for (const Span& span : spans) {
    EXPECT_GE(span.first, 0);
    EXPECT_LE(span.first + span.second, static_cast<long>(text.size()));
  }
}

TEST_P(RegularExpressions, InvalidExpressionIsLoggedAndSearchesNothing) {
  LoggedRoot root;
  EXPECT_TRUE(searchAll("a(", "a(a(a(").empty());
  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("failed to compile regex: missing ), rx: 'a('")) << log;
  EXPECT_NE(std::string::npos, log.find("The regex: 'a(' is invalid")) << log;
  EXPECT_LT(log.find("failed to compile regex"), log.find("The regex: 'a(' is invalid"));
}

TEST_P(RegularExpressions, ValidityIsDecidedByCompiling) {
  LoggedRoot root;
  EXPECT_TRUE(cf::isRegExpValid("\\d{3}-\\d{4}"));
  EXPECT_TRUE(cf::isRegExpValid(""));
  EXPECT_FALSE(cf::isRegExpValid("[a-"));
  EXPECT_FALSE(cf::isRegExpValid("x{2,1}"));
  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("rx: '[a-'")) << log;
  EXPECT_NE(std::string::npos, log.find("rx: 'x{2,1}'")) << log;
}

TEST_P(RegularExpressions, HolderKeepsPatternAndStudyData) {
  const cf::pcre_cpp::RegexHolder studied("abc|abd", PCRE_MULTILINE, true);
  EXPECT_NE(nullptr, studied.pattern());
  EXPECT_NE(nullptr, studied.studyData()) << "a literal prefix leaves something to learn";
  const cf::pcre_cpp::RegexHolder unstudied("abc", PCRE_MULTILINE, false);
  EXPECT_NE(nullptr, unstudied.pattern());
  EXPECT_EQ(nullptr, unstudied.studyData());
  const cf::pcre_cpp::RegexHolder broken("(", PCRE_MULTILINE, true);
  EXPECT_EQ(nullptr, broken.pattern());
  EXPECT_EQ(nullptr, broken.studyData());
}

TEST_P(RegularExpressions, StudyMakesMachineCodeWhereTheLibraryHasAJit) {
  const cf::pcre_cpp::RegexHolder studied("[A-Z]{2}\\d{4}", cf::REGEX_SEARCH_OPTIONS, true);
  EXPECT_EQ(GetParam() && libraryHasJit(), studied.hasJitCode());
  const cf::pcre_cpp::RegexHolder unstudied("[A-Z]{2}\\d{4}", cf::REGEX_SEARCH_OPTIONS, false);
  EXPECT_FALSE(unstudied.hasJitCode());
  const cf::pcre_cpp::RegexHolder broken("(", cf::REGEX_SEARCH_OPTIONS, true);
  EXPECT_FALSE(broken.hasJitCode());
}

// A group repeated over a long run keeps one backtracking frame per repeat: more
// than the JIT's default stack holds, well within the interpreter's reach.
const char LONG_RUN_EXPRESSION[] = "z(a|b)*c";
const std::string LONG_RUN_TEXT = "z" + std::string(3000, 'a') + "c";

TEST_P(RegularExpressions, MatchBeyondTheJitStackIsStillFound) {
  const cf::pcre_cpp::RegexHolder regex(LONG_RUN_EXPRESSION, cf::REGEX_SEARCH_OPTIONS, true);
  if (regex.hasJitCode()) {
    int offsets[3];
    ASSERT_EQ(PCRE_ERROR_JIT_STACKLIMIT, pcre_exec(regex.pattern(), regex.studyData(), LONG_RUN_TEXT.data(),
                                                   static_cast<int>(LONG_RUN_TEXT.size()), 0, 0, offsets, 3))
        << "the text must outgrow the JIT stack for this test to mean anything";
  }
  const std::vector<Span> expected{{0, static_cast<long>(LONG_RUN_TEXT.size())}};
  EXPECT_EQ(expected, searchAllWith(regex, LONG_RUN_TEXT));
  EXPECT_EQ(expected, searchAll(LONG_RUN_EXPRESSION, LONG_RUN_TEXT));
}

// Far longer runs need more backtracking frames than a thread's stack holds: the
// search gives up with a WARN line instead of overflowing the stack and taking
// the process down, and the scan goes on with what it found before.
TEST_P(RegularExpressions, BacktrackingDeeperThanTheStackGivesUpInsteadOfCrashing) {
  LoggedRoot root;
  const std::string text = "ok z" + std::string(200000, 'a') + "c and zac";
  const std::vector<Span> found = searchAll(LONG_RUN_EXPRESSION, text);
  EXPECT_TRUE(found.empty()) << "the search ends at the first run it cannot follow";
  EXPECT_NE(std::string::npos, root.logText().find("Regex search stopped: the text needs deeper backtracking than "
                                                   "the stack allows, rx: 'z(a|b)*c'"))
      << root.logText();
}

// Expressions of every kind the engine is given: those above, typical policy
// expressions, and constructs where an engine could differ (empty matches, \K,
// lookbehind, back references, case folding, newlines, bytes beyond ASCII).
const char* const DIFFERENTIAL_EXPRESSIONS[] = {
    "\\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\\b",
    "https?://[^\\s\"'<>]+",
    "\\bPRJ-\\d{4}-[A-Z]{3}\\b",
    "(?i)\\bconfidential\\b",
    "\\b\\d{3}-\\d{3}-\\d{4}\\b",
    "(?i)\\bpassword\\s*[:=]\\s*\\S+",
    "\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b",
    "(?<=\\d)[a-z]+",
    "(\\w)\\1",
    "a\\Kb",
    "(?<=\\Ka)",
    "x*",
    "b*",
    "^",
    "$",
    "^\\s*$",
    "\\R",
    "(?s).{3}",
    "(?U)a+",
    "[^\\x00-\\x7f]+",
    "(a|b)*c",
    "(?:the|and|of)\\s+\\w+",
    // Expressions that may begin at the line feed of a CR LF pair.
    "\\WS?",
    "\\s\\d+",
    "[^a]b|x",
    "(?s).\\d",
    "\\W\\Q7",
};

// Text drawn from prose, digits, punctuation, every newline convention and bytes
// beyond ASCII, so that every expression above finds something somewhere.
std::string randomText(std::mt19937& random) {
  static const std::vector<std::string> PIECES{
      "the ", "and ", "of ", "a", "b", "c", "ab", "aab", "x", "AB1234 ", "10.0.0.1", " ", "\n", "\r", "\r\n", "-",
      ":", "=", "@", ".", "7", "42", "\xc3\xa9", "\xff", "PRJ-2024-ABC", "password: pw", "Confidential",
      "555-123-4567", "https://example.org/x", "ann@EXAMPLE.COM", "fe80:0:0:0:1ff:fe23:4567:890a"};
  std::uniform_int_distribution<std::size_t> count(0, 400);
  std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1);
  std::string text;
  for (std::size_t i = count(random); i > 0; --i) text += PIECES[piece(random)];
  return text;
}

TEST(RegularExpressionEngines, JitAndInterpreterFindTheSameMatches) {
  if (!libraryHasJit()) GTEST_SKIP() << "the PCRE library has no JIT";
  std::vector<std::string> expressions(std::begin(COMPARED_EXPRESSIONS), std::end(COMPARED_EXPRESSIONS));
  expressions.insert(expressions.end(), std::begin(DIFFERENTIAL_EXPRESSIONS), std::end(DIFFERENTIAL_EXPRESSIONS));
  std::mt19937 random(61);
  std::vector<std::string> texts{FIXTURE, LONG_RUN_TEXT};
  for (int i = 0; i < 100; ++i) texts.push_back(randomText(random));
  // Lines ended by CR LF, with what may begin a match right after a line end.
  for (const char* start : {"7", "S", "b", " 42", "\r\n", "\xc3\xa9", "x"}) {
    texts.push_back(std::string("one\r\n") + start + "\r\ntwo\r\n\r\n" + start + " and\r\n");
  }

  for (const std::string& expression : expressions) {
    SCOPED_TRACE(expression);
    cf::pcre_cpp::setJitEnabledForTesting(false);
    const cf::pcre_cpp::RegexHolder interpreted(expression, cf::REGEX_SEARCH_OPTIONS, true);
    cf::pcre_cpp::setJitEnabledForTesting(true);
    const cf::pcre_cpp::RegexHolder compiled(expression, cf::REGEX_SEARCH_OPTIONS, true);
    ASSERT_FALSE(interpreted.hasJitCode());
    ASSERT_TRUE(compiled.hasJitCode());
    std::size_t matches = 0;
    for (const std::string& text : texts) {
      const std::vector<Span> expected = searchAllWith(interpreted, text);
      ASSERT_EQ(expected, searchAllWith(compiled, text)) << testing::PrintToString(text);
      matches += expected.size();
    }
    EXPECT_GT(matches, 0u) << "an expression that never matches compares nothing";
  }
}

// A policy that looks for regular expressions with `action` (ignore: not at all).
std::shared_ptr<ScannerPolicy> regexPolicy(const char* name, ConfigActionType action) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action == IGNORE ? REPORT : action);
  const char* text = action == BLOCK ? "block" : action == REPORT ? "report" : "0";
  policy->applyContentActions([text](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "regex") == 0 ? text : nullptr;
  });
  return policy;
}

// A registry searched in one scan whose policies are `scanned`, recording every
// report. The scan has no configuration, so every UTF-8 match is confirmed.
class RegistryScan {
 public:
  explicit RegistryScan(const std::vector<std::shared_ptr<ScannerPolicy>>& scanned) {
    cf::PolicySet set(scanned.begin(), scanned.end());
    context = std::make_unique<cf::ScanContext>("/Users/ann/notes.txt", set, nullptr, cf::FILE_OPERATION_TRANSFER,
                                                qvp_test::recordThreat, &reports, nullptr,
                                                cf::ProcessInfo("Finder"), nullptr, nullptr);
  }

  bool search(const std::string& text) {
    text_ = text;
    return registry.regExpSearch(text_.data(), text_.size(), *context);
  }
  long offsetOf(const RecordedThreat& report) const {
    return reinterpret_cast<const char*>(report.matchStart) - text_.data();
  }

  cf::RegularExpressions registry;
  std::vector<RecordedThreat> reports;
  std::unique_ptr<cf::ScanContext> context;

 private:
  std::string text_;
};

TEST_P(RegularExpressions, NameDecidesThreatTypeAndRuleName) {
  struct Case {
    const char* name;
    cf::ThreatType type;
  };
  const Case cases[] = {
      {"IPv4", cf::THREAT_REGEX_IPV4},          {"IPv6", cf::THREAT_REGEX_IPV6},
      {"URL", cf::THREAT_REGEX_URL},            {"url", cf::THREAT_REGULAR_EXPRESSION},
      {"ipv4", cf::THREAT_REGULAR_EXPRESSION},  {"Order number", cf::THREAT_REGULAR_EXPRESSION},
      {"", cf::THREAT_REGULAR_EXPRESSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = regexPolicy("Engineering", REPORT);
    RegistryScan scan({policy});
    scan.registry.setRegExpContainer({{"[A-Z]{2}\\d{4}", c.name}}, policy);
    EXPECT_FALSE(scan.search("order AB1234 shipped"));
    ASSERT_EQ(1u, scan.reports.size());
    EXPECT_EQ(c.type, scan.reports[0].type);
    EXPECT_EQ("regular-expression", scan.reports[0].typeName);
    EXPECT_EQ(c.name, scan.reports[0].ruleName);
    EXPECT_EQ("AB1234", scan.reports[0].text);
    EXPECT_EQ(6, scan.offsetOf(scan.reports[0]));
    EXPECT_EQ("Engineering", scan.reports[0].policyName);
  }
}

TEST_P(RegularExpressions, SharedEntryIsReportedOnceForBothPolicies) {
  auto first = regexPolicy("First", REPORT);
  auto second = regexPolicy("Second", REPORT);
  RegistryScan scan({first, second});
  scan.registry.setRegExpContainer({{"AB\\d+", "code"}}, first);
  scan.registry.setRegExpContainer({{"AB\\d+", "code"}}, second);
  EXPECT_FALSE(scan.search("AB12 and AB34"));
  ASSERT_EQ(2u, scan.reports.size()) << "one report per match, not per policy";
  EXPECT_EQ("AB12", scan.reports[0].text);
  EXPECT_EQ("AB34", scan.reports[1].text);
}

TEST_P(RegularExpressions, SameExpressionUnderTwoNamesIsReportedTwice) {
  auto policy = regexPolicy("Network", REPORT);
  RegistryScan scan({policy});
  scan.registry.setRegExpContainer({{"\\d+\\.\\d+\\.\\d+\\.\\d+", "IPv4"}, {"\\d+\\.\\d+\\.\\d+\\.\\d+", "hosts"}},
                                   policy);
  EXPECT_FALSE(scan.search("host 10.1.2.3 up"));
  ASSERT_EQ(2u, scan.reports.size());
  // Entries run in the order of their names: "IPv4" sorts before "hosts".
  EXPECT_EQ(cf::THREAT_REGEX_IPV4, scan.reports[0].type);
  EXPECT_EQ("IPv4", scan.reports[0].ruleName);
  EXPECT_EQ(cf::THREAT_REGULAR_EXPRESSION, scan.reports[1].type);
  EXPECT_EQ("hosts", scan.reports[1].ruleName);
  EXPECT_EQ("10.1.2.3", scan.reports[1].text);
}

TEST_P(RegularExpressions, MatchThatIsNotUtf8IsDiscardedAndSearchGoesOn) {
  LoggedRoot root;
  auto policy = regexPolicy("Codes", REPORT);
  RegistryScan scan({policy});
  scan.registry.setRegExpContainer({{"id=\\S+", "id"}}, policy);
  const std::string broken = "id=7\xff\xfe" "5312";
  EXPECT_FALSE(scan.search(broken + " id=4242"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("id=4242", scan.reports[0].text);

  const std::string log = root.logText();
  const std::string expected =
      "Discarding regex match: " + cf::maskedFinding(broken.data(), broken.size()) + ", reason: invalid UTF-8 sequence";
  EXPECT_NE(std::string::npos, log.find(expected)) << log;
  EXPECT_EQ(std::string::npos, log.find("id=7")) << "the match is masked";
}

TEST_P(RegularExpressions, BlockEndsTheWholeSearch) {
  auto policy = regexPolicy("Secrets", BLOCK);
  RegistryScan scan({policy});
  // "A..." sorts before "B...", so the blocking entry runs first.
  scan.registry.setRegExpContainer({{"A\\d", "first"}, {"B\\d", "second"}}, policy);
  EXPECT_TRUE(scan.search("A1 A2 B3"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("A1", scan.reports[0].text);
  EXPECT_EQ(ACTION_TYPE_BLOCK, scan.reports[0].action);
}

TEST_P(RegularExpressions, StopRequestEndsTheSearchWithoutBlocking) {
  auto policy = regexPolicy("Secrets", REPORT);
  RegistryScan scan({policy});
  scan.context->stopWhenThresholdReached = true;
  scan.registry.setRegExpContainer({{"A\\d", "first"}, {"B\\d", "second"}}, policy);
  EXPECT_FALSE(scan.search("A1 A2 B3"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("A1", scan.reports[0].text);
}

TEST_P(RegularExpressions, EntriesWithoutApplicablePoliciesAreSkipped) {
  auto scanned = regexPolicy("Scanned", REPORT);
  auto other = regexPolicy("Other", BLOCK);
  auto ignoring = regexPolicy("Ignoring", IGNORE);
  RegistryScan scan({scanned, ignoring});
  scan.registry.setRegExpContainer({{"A\\d", "not in the scan"}}, other);
  scan.registry.setRegExpContainer({{"B\\d", "ignored"}}, ignoring);
  scan.registry.setRegExpContainer({{"C\\d", "searched"}, {"B\\d", "shared"}}, scanned);
  scan.registry.setRegExpContainer({{"C\\d", "searched"}}, ignoring);
  EXPECT_FALSE(scan.search("A1 B2 C3"));
  ASSERT_EQ(2u, scan.reports.size());
  EXPECT_EQ("shared", scan.reports[0].ruleName);
  EXPECT_EQ("B2", scan.reports[0].text);
  EXPECT_EQ("searched", scan.reports[1].ruleName);
  EXPECT_EQ("Scanned", scan.reports[1].policyName);
}

TEST_P(RegularExpressions, InvalidEntryIsSkippedAndLaterEntriesRun) {
  LoggedRoot root;
  auto policy = regexPolicy("Codes", REPORT);
  RegistryScan scan({policy});
  scan.registry.setRegExpContainer({{"(A", "broken"}, {"B\\d", "fine"}}, policy);
  EXPECT_FALSE(scan.search("(A1 B2"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("B2", scan.reports[0].text);
  EXPECT_NE(std::string::npos, root.logText().find("The regex: '(A' is invalid"));
}

TEST_P(RegularExpressions, EmptyMatchIsReportedOnce) {
  auto policy = regexPolicy("Lookahead", REPORT);
  RegistryScan scan({policy});
  scan.registry.setRegExpContainer({{"(?=b)", "before b"}}, policy);
  EXPECT_FALSE(scan.search("abab"));
  ASSERT_EQ(2u, scan.reports.size());
  EXPECT_EQ(1, scan.offsetOf(scan.reports[0]));
  EXPECT_EQ(3, scan.offsetOf(scan.reports[1]));
}

TEST_P(RegularExpressions, ResetEmptiesTheRegistry) {
  auto policy = regexPolicy("Codes", REPORT);
  RegistryScan scan({policy});
  scan.registry.setRegExpContainer({{"B\\d", "fine"}}, policy);
  scan.registry.resetRegExpContainer();
  EXPECT_FALSE(scan.search("B2"));
  EXPECT_TRUE(scan.reports.empty());
  scan.registry.setRegExpContainer({{"B\\d", "again"}}, policy);
  EXPECT_FALSE(scan.search("B2"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("again", scan.reports[0].ruleName);
}

TEST_P(RegularExpressions, ScansSearchAtOnce) {
  auto policy = regexPolicy("Codes", REPORT);
  cf::RegularExpressions registry;
  registry.setRegExpContainer({{"AB\\d{4}", "code"}, {"\\d+\\.\\d+\\.\\d+\\.\\d+", "IPv4"}}, policy);
  const std::string text = "AB1234 at 10.0.0.1, AB5678 at 10.0.0.2\n";
  constexpr int SCANS = 8;
  std::vector<std::vector<RecordedThreat>> reports(SCANS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SCANS; ++i) {
    threads.emplace_back([&, i] {
      cf::ScanContext context("", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat,
                              &reports[i], nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
      for (int round = 0; round < 50; ++round) registry.regExpSearch(text.data(), text.size(), context);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& scanReports : reports) {
    ASSERT_EQ(200u, scanReports.size());
    EXPECT_EQ("AB1234", scanReports[0].text);
    EXPECT_EQ("10.0.0.1", scanReports[2].text);
  }
}

TEST_P(RegularExpressions, BufferScanRunsTheConfigurationsExpressions) {
  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
  cf::ScannerConfig config(&services);
  auto policy = regexPolicy("Infrastructure", BLOCK);
  config.installPolicies({{policy, ""}});
  cf::ScannerConfig::LoadBeingBuilt(config).regularExpressions().setRegExpContainer({{"https?://[^\\s]+", "URL"}},
                                                                                    policy);

  std::vector<RecordedThreat> reports;
  cf::ScanContext context("", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat,
                          &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
  const std::string text = "The plan is at https://wiki.example.com/plan today.\n";
  EXPECT_TRUE(cf::scanBuffer(text.data(), text.size(), config, context));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(cf::THREAT_REGEX_URL, reports[0].type);
  EXPECT_EQ("https://wiki.example.com/plan", reports[0].text);
  EXPECT_EQ("URL", reports[0].ruleName);
  EXPECT_EQ(ACTION_TYPE_BLOCK, reports[0].action);
}

// However the first places of the expressions' start filters are found (each
// filter alone, all in one pass, or the way the number of filters chooses), the
// registry finds what each expression searched alone by the library finds, in
// the same order: for counts of filtered expressions from a few to hundreds and
// either side of where the choice changes; with matches at the very start and
// end of the text, right after CR LF, either side of the edge of a block of
// places tested at once, where one match's start lies inside another's, late
// or nowhere, in texts of every length down to one byte.
TEST_P(RegularExpressions, EveryWayOfFindingFirstPlacesFindsWhatEachSearchFinds) {
  cf::RegularExpressions::ExpressionList kinds;
  for (const char* expression : COMPARED_EXPRESSIONS) kinds.emplace_back(expression, "compared");
  kinds.emplace_back("(?i)\\bsecret\\b", "marking");
  kinds.emplace_back("x$", "last byte");
  kinds.emplace_back("\\r\\nZ\\d", "after a line break");
  std::size_t filteredKinds = 0;
  for (const auto& kind : kinds) {
    const cf::pcre_cpp::RegexHolder regex(kind.first, cf::REGEX_SEARCH_OPTIONS, true);
    if (regex.startFilter() != nullptr) ++filteredKinds;
  }
  std::mt19937 random(7919);
  std::vector<std::string> codes;
  while (codes.size() < 300) {
    std::string prefix;
    for (int letter = 0; letter < 3; ++letter) prefix += static_cast<char>('A' + random() % 26);
    if (std::find(codes.begin(), codes.end(), prefix) == codes.end()) codes.push_back(prefix);
  }
  // Places that begin inside other places and matches: every digit of an
  // address, capitals that begin both a code and an order number, a code
  // written twice whose second passes the filter but is not a word.
  const std::string overlapping = "1.2.3.4.5.6.7.8 " + codes[3].substr(0, 2) + "1234 " + codes[3] + codes[3] +
                                  "-9876 " + codes[3] + "-1234567 " + codes[9] + "-12345";
  const std::string block(64, 'e');
  const std::vector<std::string> texts = {
      FIXTURE + "Codes " + codes[3] + "-1234, " + codes[250] + "-9999 and SECRET; and at the very end " + codes[7] +
          "-0007 x",
      codes[0] + "-1234 begins the text",
      "the text ends with " + codes[1] + "-5678",
      codes[2] + "-0000",
      "lines\r\n" + codes[3] + "-1111\r\nZ7\r\n" + codes[4] + "-2222\r\n",
      block.substr(0, 59) + codes[5] + "-3333" + block,
      block.substr(0, 63) + codes[6] + "-4444",
      block + codes[8] + "-5555" + block.substr(0, 1),
      overlapping,
      "x",
      codes[0] + "-000",
      FIXTURE,
  };

  using Finding = std::tuple<std::string, long, std::string>;
  const cf::StartPlacesWay ways[] = {cf::StartPlacesWay::BY_COUNT, cf::StartPlacesWay::EACH_ALONE,
                                     cf::StartPlacesWay::ONE_PASS};
  const std::size_t crossover = cf::RegexStartFilters::ONE_PASS_FROM;
  for (const std::size_t filters : {filteredKinds, crossover - 1, crossover, crossover + 1, filteredKinds + 300}) {
    SCOPED_TRACE(filters);
    cf::RegularExpressions::ExpressionList expressions = kinds;
    for (std::size_t i = 0; i + filteredKinds < filters; ++i) {
      expressions.emplace_back("\\b" + codes[i] + "-\\d{4}\\b", "code " + codes[i]);
    }
    auto policy = regexPolicy("Codes", REPORT);
    RegistryScan filtered({policy});
    filtered.registry.setRegExpContainer(expressions, policy);
    cf::pcre_cpp::setStartFilterEnabledForTesting(false);
    RegistryScan unfiltered({policy});
    unfiltered.registry.setRegExpContainer(expressions, policy);
    cf::pcre_cpp::setStartFilterEnabledForTesting(true);
    const auto findingsOf = [](RegistryScan& scan, const std::string& text) {
      scan.reports.clear();
      scan.search(text);
      std::vector<Finding> findings;
      for (const RecordedThreat& report : scan.reports) {
        findings.emplace_back(report.ruleName, scan.offsetOf(report), report.text);
      }
      return findings;
    };
    std::size_t found = 0;
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::PrintToString(text.substr(0, 70)));
      const std::vector<Finding> expected = findingsOf(unfiltered, text);
      found += expected.size();
      for (const cf::StartPlacesWay way : ways) {
        cf::setStartPlacesWayForTesting(way);
        EXPECT_EQ(expected, findingsOf(filtered, text)) << "way " << static_cast<int>(way);
      }
      cf::setStartPlacesWayForTesting(cf::StartPlacesWay::BY_COUNT);
    }
    EXPECT_GE(found, 20u) << "the texts hold findings to compare";
  }
}

// One configuration's compiled expressions serve every scanner thread at once,
// each finding what a scan alone finds, also when a search outgrows the JIT stack.
TEST_P(RegularExpressions, ThreadsShareOneCompiledConfiguration) {
  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
  cf::ScannerConfig config(&services);
  auto policy = regexPolicy("Infrastructure", REPORT);
  config.installPolicies({{policy, ""}});
  cf::ScannerConfig::LoadBeingBuilt(config).regularExpressions().setRegExpContainer(
      {{"https?://[^\\s]+", "URL"},
       {"\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b", "IPv4"},
       {"[A-Z]{2}\\d{4}", "Order"},
       {LONG_RUN_EXPRESSION, "Long run"}},
      policy);
  const std::string text = FIXTURE + LONG_RUN_TEXT + "\n";

  // (rule, offset, text) of each report of one scan.
  using Finding = std::tuple<std::string, long, std::string>;
  const auto scan = [&]() {
    std::vector<RecordedThreat> reports;
    cf::ScanContext context("", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat,
                            &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    cf::scanBuffer(text.data(), text.size(), config, context);
    std::vector<Finding> findings;
    for (const RecordedThreat& report : reports) {
      findings.emplace_back(report.ruleName, reinterpret_cast<const char*>(report.matchStart) - text.data(),
                            report.text);
    }
    return findings;
  };
  const std::vector<Finding> alone = scan();
  const auto at = [&](const char* rule, const std::string& found) {
    return Finding{rule, static_cast<long>(text.find(found)), found};
  };
  // Entries run in the order of their expressions.
  const std::vector<Finding> expected{at("Order", "AB1234"),
                                      at("Order", "CD5678"),
                                      at("IPv4", "10.0.0.1"),
                                      at("IPv4", "192.168.20.254"),
                                      at("URL", "https://intranet.example.com/wiki/Plan?id=7"),
                                      at("URL", "http://example.org"),
                                      at("Long run", LONG_RUN_TEXT)};
  EXPECT_EQ(expected, alone);

  constexpr int THREADS = 8;
  constexpr int ROUNDS = 10;
  std::vector<std::vector<std::vector<Finding>>> found(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < ROUNDS; ++round) found[i].push_back(scan());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& rounds : found) {
    ASSERT_EQ(static_cast<std::size_t>(ROUNDS), rounds.size());
    for (const auto& findings : rounds) EXPECT_EQ(alone, findings);
  }
}

}  // namespace
