#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/ContextInfo.h"
#include "src/dlp/cap/contextual_scan/CtxEntity.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "support/TempRoot.h"

namespace {

using contextual::ContextInfo;
using contextual::CtxEntity;
using contextual::MatchInfo;
using contextual::RulePack;
using Items = std::vector<std::pair<std::string, std::string>>;

std::string inRules(const std::string& rules) { return "<RulePackage><Rules>" + rules + "</Rules></RulePackage>"; }

std::string keyword(const std::string& id, const std::vector<std::string>& terms) {
  std::string group;
  for (const std::string& term : terms) group += "<Term>" + term + "</Term>";
  return "<Keyword id=\"" + id + "\"><Group>" + group + "</Group></Keyword>";
}

// An entity of one pattern whose only reference is `idRef`.
std::string entityOn(const std::string& attributes, const std::string& idRef, int level = 100) {
  return "<Entity " + attributes + "><Pattern confidenceLevel=\"" + std::to_string(level) + "\"><Match idRef=\"" +
         idRef + "\"/></Pattern></Entity>";
}

class ContextualMatching : public ::testing::Test {
 protected:
  ContextualMatching() { root.enableLog(); }

  void load(const std::string& rules) { ASSERT_TRUE(pack.parseRule(inRules(rules))); }

  // The finding of `length` bytes at `offset` of `buffer`.
  bool evaluate(const std::string& type, const std::string& buffer, std::size_t offset, std::size_t length,
                const std::string& mimeType = "text/plain", std::int64_t fileSize = 100) {
    const auto* start = reinterpret_cast<const unsigned char*>(buffer.data());
    const cf::ThreatLocation location{start, start + buffer.size(), start + offset, length, -1, -1, -1};
    return pack.matchEntity(type, location, mimeType, fileSize, length, info);
  }

  // Evaluates the whole of `text` as the finding's context.
  bool evaluateText(const std::string& text, const std::string& mimeType = "text/plain",
                    std::int64_t fileSize = 100) {
    return evaluate("credit-card/visa", text, 0, text.size(), mimeType, fileSize);
  }

  // The confidence of the first entity over a context built by hand.
  float confidenceOfFirstEntity(const std::string& text) {
    ContextInfo context;
    context.text = text;
    context.mimeType = "text/plain";
    return pack.read([&](const RulePack::Rules&, const RulePack::Entities& entities) {
      return entities.front()->computeMatchConfidence(context, info);
    });
  }

  std::size_t logCount(const std::string& part) const {
    const std::string log = root.logText();
    std::size_t count = 0;
    for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++count;
    return count;
  }

  qvp_test::TempRoot root;
  RulePack pack;
  MatchInfo info;
};

// --- Which entity answers ---------------------------------------------------------------------------------

TEST_F(ContextualMatching, EntityIsFoundByItsIdByTheTypeNameOrWithoutId) {
  load(entityOn("id=\"Credit_Card/Visa\"", "kVisa") + entityOn("id=\"ssn/us\"", "kSsn") + entityOn("", "kAny") +
       keyword("kVisa", {"card"}) + keyword("kSsn", {"card"}) + keyword("kAny", {"card"}));
  const struct {
    const char* type;
    const char* rule;
  } cases[] = {
      {"credit-card/visa", "kVisa"},
      {"CREDIT-CARD/Visa", "kVisa"},
      {"Credit_Card/Visa", "kVisa"},  // no row, but the type name is the first entity's id
      {"ssn/us", "kSsn"},            // the type name itself, ahead of the id "SSN/USA"
      {"word/finance", "kAny"},      // no row: the entity without id answers
  };
  for (const auto& c : cases) {
    info = MatchInfo();
    EXPECT_TRUE(evaluate(c.type, "my card 4111", 8, 4)) << c.type;
    EXPECT_EQ(Items({{"card", c.rule}}), info.items) << c.type;
    EXPECT_EQ(100.0f, info.confidence) << c.type;
  }
  EXPECT_EQ(1u, logCount("DEBUG  Unknown sensitive type identifier: 'word/finance' ["));
  EXPECT_EQ(0u, logCount("Unknown sensitive type identifier: 'ssn/us'"));

  info = MatchInfo();
  info.confidence = 7.0f;
  EXPECT_FALSE(evaluate("credit-card/visa", "no such word 4111", 13, 4));
  EXPECT_TRUE(info.items.empty());
  EXPECT_EQ(7.0f, info.confidence);
}

TEST_F(ContextualMatching, TypeWithoutEntityIsRetainedAndItsMatchInfoUntouched) {
  load(entityOn("id=\"Credit_Card/Visa\"", "k") + keyword("k", {"never"}));
  info.items.emplace_back("earlier", "rule");
  info.confidence = 12.5f;
  EXPECT_TRUE(evaluate("credit-card/amex", "amex 371449635398431", 5, 15));
  EXPECT_EQ(Items({{"earlier", "rule"}}), info.items);
  EXPECT_EQ(12.5f, info.confidence);
  EXPECT_EQ(1u, logCount("DEBUG  Threat type 'credit-card/amex' is not in the contextual entities list ["));
}

TEST_F(ContextualMatching, EmptyPackRetainsEverything) {
  info.items.emplace_back("earlier", "rule");
  info.confidence = 3.0f;
  for (const char* type : {"credit-card/visa", "word/x", ""}) {
    EXPECT_TRUE(evaluate(type, "text 4111", 5, 4)) << type;
  }
  EXPECT_EQ(Items({{"earlier", "rule"}}), info.items);
  EXPECT_EQ(3.0f, info.confidence);
}

// --- The window -------------------------------------------------------------------------------------------

TEST_F(ContextualMatching, WindowTakesProximityOnEachSideClippedToTheBuffer) {
  const struct {
    const char* proximity;
    std::size_t bufferLength;
    std::size_t matchOffset;
    std::size_t matchLength;
    std::size_t termOffset;
    bool found;
  } cases[] = {
      {"300", 1000, 100, 16, 0, true},  // clipped at the start: begins at the buffer start
      {"300", 1000, 100, 16, 414, true},
      {"300", 1000, 100, 16, 415, false},  // one byte past the end of the window
      {"300", 1000, 500, 16, 200, true},
      {"300", 1000, 500, 16, 199, false},
      {"300", 1000, 500, 16, 814, true},
      {"300", 1000, 500, 16, 815, false},
      {"300", 1000, 900, 16, 998, true},  // clipped at the end
      {"300", 1000, 900, 16, 600, true},
      {"300", 1000, 900, 16, 599, false},
      {"0", 1000, 500, 16, 500, true},  // the finding alone
      {"0", 1000, 500, 16, 514, true},
      {"0", 1000, 500, 16, 515, false},
      {"0", 1000, 500, 16, 499, false},
      {"-1", 1000, 500, 16, 0, true},  // a negative proximity reaches both ends
      {"-1", 1000, 500, 16, 998, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "proximity " << c.proximity << " finding at " << c.matchOffset
                                    << " term at " << c.termOffset);
    ASSERT_TRUE(pack.parseRule(inRules(entityOn(std::string("id=\"Credit_Card/Visa\" patternsProximity=\"") +
                                                     c.proximity + "\"",
                                                 "k") +
                                       keyword("k", {"q7"}))));
    std::string buffer(c.bufferLength, '.');
    buffer.replace(c.termOffset, 2, "Q7");
    info = MatchInfo();
    EXPECT_EQ(c.found, evaluate("credit-card/visa", buffer, c.matchOffset, c.matchLength));
    EXPECT_EQ(c.found ? Items({{"q7", "k"}}) : Items(), info.items);
  }
}

// --- The score --------------------------------------------------------------------------------------------

TEST_F(ContextualMatching, PatternsCombineInSinglePrecision) {
  const struct {
    std::vector<int> holdingLevels;
    const char* recommendedConfidence;  // null for the default
    float score;
    bool retained;
  } cases[] = {
      {{50}, nullptr, 50.0f, false},
      {{50, 50}, nullptr, 75.0f, true},
      {{60, 40}, nullptr, 76.0f, true},
      {{40}, "40", 39.999996f, false},
      {{50}, "50", 50.0f, true},
      {{75}, "75", 75.0f, true},
      {{100, 100, 30}, nullptr, 100.0f, true},  // evaluated on after the product reaches 0
  };
  for (const auto& c : cases) {
    std::string patterns;
    for (int level : c.holdingLevels) {
      patterns += "<Pattern confidenceLevel=\"" + std::to_string(level) + "\"><IdMatch idRef=\"x\"/></Pattern>";
    }
    // A pattern whose reference fails adds nothing.
    patterns += "<Pattern confidenceLevel=\"90\"><Match idRef=\"never\"/></Pattern>";
    std::string attributes = "id=\"Credit_Card/Visa\"";
    if (c.recommendedConfidence != nullptr) {
      attributes += std::string(" recommendedConfidence=\"") + c.recommendedConfidence + "\"";
    }
    load("<Entity " + attributes + ">" + patterns + "</Entity>" + keyword("never", {"absent"}));
    SCOPED_TRACE(patterns);
    EXPECT_EQ(c.score, confidenceOfFirstEntity("4111") * 100.0f);
    info = MatchInfo();
    info.confidence = -1.0f;
    EXPECT_EQ(c.retained, evaluateText("4111"));
    EXPECT_EQ(c.retained ? c.score : -1.0f, info.confidence);
  }
}

TEST_F(ContextualMatching, SomeLevelsFallJustShortOfAnEqualThreshold) {
  const std::set<int> shortOf = {1, 2, 3, 7, 8, 14, 15, 16, 20, 21, 27, 28, 29, 40, 41, 42, 53, 59};
  for (int level = 0; level <= 100; ++level) {
    const std::string number = std::to_string(level);
    load("<Entity id=\"Credit_Card/Visa\" recommendedConfidence=\"" + number + "\"><Pattern confidenceLevel=\"" +
         number + "\"><IdMatch/></Pattern></Entity>");
    info = MatchInfo();
    EXPECT_EQ(shortOf.count(level) == 0, evaluateText("4111")) << level;
  }
}

TEST_F(ContextualMatching, EntityWithoutPatternsScoresZero) {
  for (const char* threshold : {"0", "75", "1"}) {
    load(std::string("<Entity id=\"Credit_Card/Visa\" recommendedConfidence=\"") + threshold + "\"/>");
    EXPECT_EQ(0.0f, confidenceOfFirstEntity("4111"));
    info = MatchInfo();
    info.confidence = -1.0f;
    const bool retained = std::string(threshold) == "0";
    EXPECT_EQ(retained, evaluateText("4111")) << threshold;
    EXPECT_EQ(retained ? 0.0f : -1.0f, info.confidence) << threshold;
  }
}

TEST_F(ContextualMatching, NegativeThresholdsKeepTheirUnsignedValue) {
  // -1 arrives as the largest unsigned value: no score reaches it.
  load("<Entity id=\"Credit_Card/Visa\" recommendedConfidence=\"-1\"><Pattern confidenceLevel=\"100\"><IdMatch/>"
       "</Pattern></Entity>");
  EXPECT_FALSE(evaluateText("4111"));
}

// --- Match references -------------------------------------------------------------------------------------

TEST_F(ContextualMatching, FailingReferenceEndsThePatternButEarlierPairsStay) {
  load("<Entity id=\"Credit_Card/Visa\"><Pattern confidenceLevel=\"100\"><Match idRef=\"card\"/>"
       "<Match idRef=\"expiry\"/><Match idRef=\"visa\"/></Pattern></Entity>" +
       keyword("card", {"card"}) + keyword("expiry", {"expires"}) + keyword("visa", {"visa"}));
  EXPECT_FALSE(evaluateText("visa card 4111"));
  // The third reference is never evaluated.
  EXPECT_EQ(Items({{"card", "card"}}), info.items);
}

TEST_F(ContextualMatching, UnlinkedReferenceHoldsAloneButDoesNotCountInAny) {
  const struct {
    const char* pattern;
    bool retained;
  } cases[] = {
      {"<Match idRef=\"missing\"/>", true},
      {"<IdMatch idRef=\"never\"/>", true},  // the finding itself; its rule is not consulted
      {"<Any minMatches=\"1\"><Match idRef=\"missing\"/></Any>", false},
      {"<Any minMatches=\"0\"><Match idRef=\"missing\"/></Any>", true},
      {"<Any minMatches=\"1\"><Match idRef=\"missing\"/><Match idRef=\"card\"/></Any>", true},
  };
  for (const auto& c : cases) {
    load("<Entity id=\"Credit_Card/Visa\"><Pattern confidenceLevel=\"100\">" + std::string(c.pattern) +
         "</Pattern></Entity>" + keyword("card", {"card"}) + keyword("never", {"absent"}));
    info = MatchInfo();
    EXPECT_EQ(c.retained, evaluateText("card 4111")) << c.pattern;
  }
}

TEST_F(ContextualMatching, AnyCountsEveryHoldingSubReferenceAgainstItsBounds) {
  const std::string rules = keyword("a", {"alpha"}) + keyword("b", {"beta"}) + keyword("c", {"gamma"});
  const std::string any = "<Match idRef=\"a\"/><Match idRef=\"b\"/><Match idRef=\"c\"/></Any>";
  const struct {
    const char* bounds;
    const char* text;
    bool retained;
  } cases[] = {
      {"minMatches=\"1\" maxMatches=\"2\"", "alpha beta gamma", false},
      {"minMatches=\"1\" maxMatches=\"2\"", "alpha gamma", true},
      {"minMatches=\"1\" maxMatches=\"2\"", "nothing", false},
      {"minMatches=\"3\"", "alpha beta gamma", true},
      {"", "nothing", true},
  };
  for (const auto& c : cases) {
    load("<Entity id=\"Credit_Card/Visa\"><Pattern confidenceLevel=\"100\"><Any " + std::string(c.bounds) + ">" +
         any + "</Pattern></Entity>" + rules);
    info = MatchInfo();
    EXPECT_EQ(c.retained, evaluateText(c.text)) << c.bounds << " " << c.text;
  }
  // Past the maximum every sub-reference was still evaluated.
  EXPECT_EQ(Items({{"alpha", "a"}, {"beta", "b"}, {"gamma", "c"}}), [&] {
    load("<Entity id=\"Credit_Card/Visa\"><Pattern><Any maxMatches=\"1\">" + any + "</Pattern></Entity>" + rules);
    info = MatchInfo();
    evaluateText("alpha beta gamma");
    return info.items;
  }());
}

// --- Rules ------------------------------------------------------------------------------------------------

TEST_F(ContextualMatching, KeywordsMatchInsideWordsIgnoringCase) {
  const struct {
    std::vector<std::string> terms;
    const char* text;
    const char* matched;  // null when the rule fails
  } cases[] = {
      {{"card"}, "creditcards 4111", "card"},
      {{"CARD"}, "Credit Card 4111", "card"},
      {{"visa", "credit"}, "credit visa", "visa"},  // the terms' order, not the text's
      {{"absent", ""}, "4111", ""},                 // an empty term is in every text
      {{"card"}, "\xc3" "CARD 4111", "card"},        // a character cut by the window keeps its byte
      {{}, "4111", nullptr},
      {{"absent"}, "4111", nullptr},
  };
  for (const auto& c : cases) {
    load(entityOn("id=\"Credit_Card/Visa\"", "k") + keyword("k", c.terms));
    info = MatchInfo();
    EXPECT_EQ(c.matched != nullptr, evaluateText(c.text)) << c.text;
    EXPECT_EQ(c.matched != nullptr ? Items({{c.matched, "k"}}) : Items(), info.items) << c.text;
  }
  EXPECT_EQ(3u, logCount("DEBUG  Matched keyword: card ["));
}

TEST_F(ContextualMatching, FileTypeMatchesTheWholeMimeType) {
  load(entityOn("id=\"Credit_Card/Visa\"", "t") +
       "<FileType id=\"t\"><Group><T>Application/PDF</T><T>text/plain</T></Group></FileType>");
  const struct {
    const char* mimeType;
    const char* matched;
  } cases[] = {
      {"application/pdf", "application/pdf"},
      {"text/plain", "text/plain"},
      {"application/pdfx", nullptr},
      {"application/pd", nullptr},
      {"Application/PDF", nullptr},  // compared as passed
      {"", nullptr},
  };
  for (const auto& c : cases) {
    info = MatchInfo();
    EXPECT_EQ(c.matched != nullptr, evaluateText("4111", c.mimeType)) << c.mimeType;
    EXPECT_EQ(c.matched != nullptr ? Items({{c.matched, "t"}}) : Items(), info.items) << c.mimeType;
  }
  EXPECT_EQ(1u, logCount("DEBUG  Matched keyword: application/pdf ["));
}

TEST_F(ContextualMatching, FileSizeHoldsWithinItsBoundsAndAppendsNothing) {
  const struct {
    const char* items;
    std::int64_t size;
    bool holds;
  } cases[] = {
      {"", 0, true},
      {"", 2147483647, true},
      {"", 3LL << 30, false},  // 3 GiB, past the default maximum
      {"", -1, false},
      {"<T>minsize:10</T><T>MAXSIZE:20</T>", 10, true},
      {"<T>minsize:10</T><T>MAXSIZE:20</T>", 20, true},
      {"<T>minsize:10</T><T>MAXSIZE:20</T>", 9, false},
      {"<T>minsize:10</T><T>MAXSIZE:20</T>", 21, false},
  };
  for (const auto& c : cases) {
    load(entityOn("id=\"Credit_Card/Visa\"", "s") + "<FileSize id=\"s\"><Group>" + c.items + "</Group></FileSize>");
    info = MatchInfo();
    EXPECT_EQ(c.holds, evaluateText("4111", "text/plain", c.size)) << c.items << " " << c.size;
    EXPECT_TRUE(info.items.empty());
  }
  EXPECT_EQ(1u, logCount("DEBUG  Matched file size: '2147483647'  ["));
}

// Regex rules run once with their expressions in machine code, where the library
// has a JIT, and once in the interpreter alone; both hold alike.
class ContextualRegex : public ContextualMatching, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { cf::pcre_cpp::setJitEnabledForTesting(GetParam()); }
  void TearDown() override { cf::pcre_cpp::setJitEnabledForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(Engines, ContextualRegex, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Jit" : "Interpreter"; });

TEST_P(ContextualRegex, RegexKeepsTheFirstWellFormedHit) {
  load(entityOn("id=\"Credit_Card/Visa\"", "r") + "<Regex id=\"r\">a.b</Regex>");
  EXPECT_TRUE(evaluateText("a\xff" "b a-b a+b"));
  EXPECT_EQ(Items({{"a-b", "r"}}), info.items);
  EXPECT_EQ(1u, logCount("WARN   Discarding regex match: " + cf::maskedFinding("a\xff" "b", 3) +
                         ", reason: invalid UTF-8 sequence ["));
  EXPECT_EQ(1u, logCount("Discarding regex match"));
  EXPECT_EQ(1u, logCount("DEBUG  Matched regular expression: " + cf::maskedFinding("a-b", 3) + " ["));
  // Hits reach the log masked only.
  EXPECT_EQ(0u, logCount("a-b"));
}

TEST_P(ContextualRegex, RegexSeesOnlyTheLowerCasedText) {
  const struct {
    const char* regex;
    bool holds;
  } cases[] = {
      {"card \\d+", true},
      {"CARD \\d+", false},  // no case folding
      {"(card", false},      // does not compile
      {"[^\\x{0}-\\x{7f}]", false},
  };
  for (const auto& c : cases) {
    load(entityOn("id=\"Credit_Card/Visa\"", "r") + "<Regex id=\"r\">" + c.regex + "</Regex>");
    info = MatchInfo();
    EXPECT_EQ(c.holds, evaluateText("My CARD 4111")) << c.regex;
    EXPECT_EQ(c.holds ? Items({{"card 4111", "r"}}) : Items(), info.items) << c.regex;
  }
}

TEST_P(ContextualRegex, ThreadsShareOneCompiledRule) {
  // A run longer than the JIT's default stack makes some searches finish in the
  // interpreter, on every thread at once.
  load(entityOn("id=\"Credit_Card/Visa\"", "r") + "<Regex id=\"r\">card (a|b)*c</Regex>");
  const std::string text = "My CARD " + std::string(3000, 'a') + "c 4111";
  const Items expected{{"card " + std::string(3000, 'a') + "c", "r"}};
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 20;
  std::vector<int> held(THREADS, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < ROUNDS; ++round) {
        MatchInfo found;
        const auto* start = reinterpret_cast<const unsigned char*>(text.data());
        const cf::ThreatLocation location{start, start + text.size(), start, text.size(), -1, -1, -1};
        if (pack.matchEntity("credit-card/visa", location, "text/plain", 100, text.size(), found) &&
            found.items == expected) {
          ++held[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : held) EXPECT_EQ(ROUNDS, count);
}

TEST_F(ContextualMatching, FunctionRulesRunTheSearchContext) {
  const struct {
    const char* name;
    const char* text;
    const char* hit;  // null when the rule fails
  } cases[] = {
      {"SSN/USA", "SSN: 015-01-2020 on file", "015-01-2020"},
      {"SSN/USA", "nothing to see", nullptr},
      {"ssn/usa", "ssn: 015-01-2020", nullptr},  // not a name of the search context
      {"No/Such_Function", "ssn: 015-01-2020", nullptr},
  };
  for (const auto& c : cases) {
    load(entityOn("id=\"Credit_Card/Visa\"", "f") + "<Function id=\"f\" name=\"" + c.name + "\"/>");
    info = MatchInfo();
    EXPECT_EQ(c.hit != nullptr, evaluateText(c.text)) << c.name << " " << c.text;
    EXPECT_EQ(c.hit != nullptr ? Items({{c.hit, c.name}}) : Items(), info.items) << c.name << " " << c.text;
  }
}

}  // namespace
