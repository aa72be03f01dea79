#include "src/dlp/cap/contextual_scan/RulePack.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/contextual_scan/RulePackDescription.h"

namespace {

using contextual::AnyMatch;
using contextual::CtxEntity;
using contextual::Match;
using contextual::Pattern;
using contextual::RulePack;
using contextual_test::describeRulePack;

std::string readFixture(const std::string& path) {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  std::ifstream in(folder + "/../../../fixtures/" + path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string fixturePack() { return readFixture("contextual/rule_pack.xml"); }

// The fixture as read: the rule shared by the two patterns of the card entity is
// rule 0; "Keyword_Removed" names no rule.
const std::string FIXTURE_PACK =
    "rule 0 keyword \"Keyword_Card\": \"credit card\" \"visa\"\n"
    "rule 1 keyword \"Keyword_Expiry\": \"expires\" \"valid thru\"\n"
    "rule 2 keyword \"Keyword_SSN\": \"social security number\" \"ssn\"\n"
    "rule 3 regex \"Regex_SSN_Label\": \"(ssn|ss#)  :\\s*\\d{3}\"\n"
    "rule 4 filetype \"FileType_Documents\": \"application/pdf\" \"text/plain\"\n"
    "rule 5 filesize \"FileSize_Documents\": 10..1048576\n"
    "rule 6 function \"Func_Visa\" name \"Credit_Card/Visa\": \"digits only\" \"luhn\"\n"
    "entity \"Credit_Card/Visa\" proximity 200 confidence 60\n"
    "  pattern 80: idmatch \"Func_Visa\"->rule 6; match \"Keyword_Card\"->rule 0\n"
    "  pattern 40: idmatch \"Func_Visa\"->rule 6; any 1..2 [match \"Keyword_Card\"->rule 0, "
    "match \"Keyword_Expiry\"->rule 1, match \"Keyword_Removed\"->unlinked]\n"
    "entity \"SSN/USA\" proximity 300 confidence 75\n"
    "  pattern 50: match \"Keyword_SSN\"->rule 2; match \"Regex_SSN_Label\"->rule 3; "
    "match \"FileType_Documents\"->rule 4; match \"FileSize_Documents\"->rule 5\n";

// Sets the parser's process-wide white-space condensing for one scope.
class WhiteSpaceCondensing {
 public:
  explicit WhiteSpaceCondensing(bool on) : saved_(TiXmlBase::IsWhiteSpaceCondensed()) {
    TiXmlBase::SetCondenseWhiteSpace(on);
  }
  ~WhiteSpaceCondensing() { TiXmlBase::SetCondenseWhiteSpace(saved_); }
  WhiteSpaceCondensing(const WhiteSpaceCondensing&) = delete;
  WhiteSpaceCondensing& operator=(const WhiteSpaceCondensing&) = delete;

 private:
  bool saved_;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string inRules(const std::string& body) { return "<Pack><Rules>" + body + "</Rules></Pack>"; }

// A private root for the log of every test.
class RulePackTest : public ::testing::Test {
 protected:
  qvp_test::TempRoot root;
  RulePack pack;

  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

using RulePackDocument = RulePackTest;
using RulePackParse = RulePackTest;
using RulePackLinking = RulePackTest;
using RulePackReset = RulePackTest;
using RulePackProximity = RulePackTest;
using RulePackConcurrency = RulePackTest;

TEST_F(RulePackDocument, ReadsEveryKindOfRuleAndEntityOfAPack) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  EXPECT_EQ(describeRulePack(pack), FIXTURE_PACK);
}

struct GrammarCase {
  const char* name;
  std::string document;
  std::string pack;
};

const GrammarCase GRAMMAR_CASES[] = {
    {"a root named Rules is only the pack element, with no Rules inside",
     "<Rules><Regex id=\"r\">x</Regex><Entity id=\"E\"/></Rules>", ""},
    {"the RulePack element and other children of the root are skipped",
     "<Pack><RulePack><Rules><Regex id=\"inner\">x</Regex></Rules></RulePack><Other/>"
     "<Rules><Regex id=\"r\">y</Regex></Rules></Pack>",
     "rule 0 regex \"r\": \"y\"\n"},
    {"two Rules elements are both read and refer to each other's rules",
     "<Pack><Rules><Regex id=\"a\">x</Regex><Entity id=\"E1\"><Pattern><Match idRef=\"b\"/></Pattern></Entity></Rules>"
     "<Rules><Entity id=\"E2\"><Pattern><Match idRef=\"a\"/></Pattern></Entity><Regex id=\"b\">y</Regex></Rules></Pack>",
     "rule 0 regex \"a\": \"x\"\nrule 1 regex \"b\": \"y\"\n"
     "entity \"E1\" proximity 300 confidence 75\n  pattern 50: match \"b\"->rule 1\n"
     "entity \"E2\" proximity 300 confidence 75\n  pattern 50: match \"a\"->rule 0\n"},
    {"unknown and misplaced elements are skipped",
     inRules("<Unknown id=\"u\"/><Pattern/><Match idRef=\"r\"/><Entity id=\"E\"><Note/><Match idRef=\"r\"/>"
             "<Pattern confidenceLevel=\"70\"><Comment/><Match idRef=\"r\"/><Keyword id=\"k\"/></Pattern></Entity>"
             "<Regex id=\"r\">x</Regex>"),
     "rule 0 regex \"r\": \"x\"\nentity \"E\" proximity 300 confidence 75\n  pattern 70: match \"r\"->rule 0\n"},
    {"element names are case-sensitive",
     inRules("<keyword id=\"k\"><Group><T>a</T></Group></keyword><entity id=\"E\"/><REGEX id=\"r\">x</REGEX>"), ""},
    {"an entity without attributes or patterns takes the defaults", inRules("<Entity/>"),
     "entity \"\" proximity 300 confidence 75\n"},
    {"a numeric attribute of letters gives 0, not the default",
     inRules("<Entity id=\"E\" patternsProximity=\"abc\" recommendedConfidence=\"\"/>"),
     "entity \"E\" proximity 0 confidence 0\n"},
    {"a numeric attribute is its leading number after blanks, with an optional sign",
     inRules("<Entity id=\"E\" patternsProximity=\"  42 bytes\" recommendedConfidence=\"+80%\"/>"),
     "entity \"E\" proximity 42 confidence 80\n"},
    {"a negative numeric attribute is widened with its sign",
     inRules("<Entity id=\"E\" patternsProximity=\"-1\"><Pattern confidenceLevel=\"-2\"/></Entity>"),
     "entity \"E\" proximity 18446744073709551615 confidence 75\n  pattern 18446744073709551614:\n"},
    {"a numeric attribute beyond 32 bits stops at the 32-bit limit",
     inRules("<Entity id=\"E\" patternsProximity=\"99999999999\" recommendedConfidence=\"-99999999999\"/>"),
     "entity \"E\" proximity 2147483647 confidence 18446744071562067968\n"},
    {"patterns keep their order and default level", inRules("<Entity id=\"E\"><Pattern/><Pattern confidenceLevel=\"65\"/></Entity>"),
     "entity \"E\" proximity 300 confidence 75\n  pattern 50:\n  pattern 65:\n"},
    {"Any takes its bounds and only its Match children; IdMatch and Any inside Any are ignored",
     inRules("<Entity id=\"E\"><Pattern><Any/><Any minMatches=\"2\" maxMatches=\"x\"><IdMatch idRef=\"r\"/>"
             "<Any><Match idRef=\"r\"/></Any><Match idRef=\"r\"/><Match/></Any></Pattern></Entity><Regex id=\"r\">x</Regex>"),
     "rule 0 regex \"r\": \"x\"\nentity \"E\" proximity 300 confidence 75\n"
     "  pattern 50: any 0..2147483647 []; any 2..0 [match \"r\"->rule 0, match \"\"->unlinked]\n"},
    {"the first rule of an id wins every link",
     inRules("<Regex id=\"r\">first</Regex><Keyword id=\"r\"/><Entity id=\"E\"><Pattern><Match idRef=\"r\"/>"
             "<IdMatch idRef=\"r\"/><Any><Match idRef=\"r\"/></Any></Pattern></Entity>"),
     "rule 0 regex \"r\": \"first\"\nrule 1 keyword \"r\":\nentity \"E\" proximity 300 confidence 75\n"
     "  pattern 50: match \"r\"->rule 0; idmatch \"r\"->rule 0; any 0..2147483647 [match \"r\"->rule 0]\n"},
    {"ids are compared case-sensitively",
     inRules("<Regex id=\"R\">x</Regex><Entity id=\"E\"><Pattern><Match idRef=\"r\"/></Pattern></Entity>"),
     "rule 0 regex \"R\": \"x\"\nentity \"E\" proximity 300 confidence 75\n  pattern 50: match \"r\"->unlinked\n"},
    {"a reference without idRef links to a rule without id",
     inRules("<Entity id=\"E\"><Pattern><Match/><IdMatch/></Pattern></Entity><Regex>x</Regex>"),
     "rule 0 regex \"\": \"x\"\nentity \"E\" proximity 300 confidence 75\n"
     "  pattern 50: match \"\"->rule 0; idmatch \"\"->rule 0\n"},
    {"keyword terms are lower-cased with Unicode rules; the names inside Group are free",
     inRules("<Keyword id=\"k\"><Group><Term>Passport</Term><Word>ÄRGER ΣΟΦΙΑ</Word><x>CPR-NR</x></Group></Keyword>"),
     "rule 0 keyword \"k\": \"passport\" \"ärger σοφια\" \"cpr-nr\"\n"},
    {"a Group child without text gives the empty term",
     inRules("<Keyword id=\"k\"><Group><A/><B>x</B><C><D>y</D></C><E><!-- note -->z</E><F>   </F></Group></Keyword>"),
     "rule 0 keyword \"k\": \"\" \"x\" \"\" \"\" \"\"\n"},
    {"a Keyword whose first child element is not Group has no terms",
     inRules("<Keyword id=\"k\"><Note/><Group><T>a</T></Group></Keyword><Keyword id=\"none\"/>"),
     "rule 0 keyword \"k\":\nrule 1 keyword \"none\":\n"},
    {"only the first Group is read", inRules("<Keyword id=\"k\"><Group><T>a</T></Group><Group><T>b</T></Group></Keyword>"),
     "rule 0 keyword \"k\": \"a\"\n"},
    {"bytes that are not UTF-8 stay as they are in lower-cased terms",
     inRules("<Keyword id=\"k\"><Group><T>AB\xFF\xC3" "C</T></Group></Keyword>"),
     "rule 0 keyword \"k\": \"ab\xFF\xC3" "c\"\n"},
    {"file types are lower-cased terms", inRules("<FileType id=\"t\"><Group><T>Text/HTML</T><T/></Group></FileType>"),
     "rule 0 filetype \"t\": \"text/html\" \"\"\n"},
    {"bare size prefixes are ignored",
     inRules("<FileSize id=\"s\"><Group><I>minsize:</I><I>maxsize:</I><I>minsize</I></Group></FileSize>"),
     "rule 0 filesize \"s\": 0..2147483647\n"},
    {"a size prefix in capitals works", inRules("<FileSize id=\"s\"><Group><I>MINSIZE:10</I></Group></FileSize>"),
     "rule 0 filesize \"s\": 10..2147483647\n"},
    {"a size of letters gives 0", inRules("<FileSize id=\"s\"><Group><I>maxsize:abc</I></Group></FileSize>"),
     "rule 0 filesize \"s\": 0..0\n"},
    {"a later size item replaces an earlier one; other prefixes are ignored",
     inRules("<FileSize id=\"s\"><Group><I>minsize:5</I><I>size:1000</I><I>minsize:7</I><I>max:1</I></Group></FileSize>"),
     "rule 0 filesize \"s\": 7..2147483647\n"},
    {"sizes take blanks, a sign and trailing text",
     inRules("<FileSize id=\"s\"><Group><I>minsize:-5</I><I>maxsize:  +12kb</I></Group></FileSize>"),
     "rule 0 filesize \"s\": -5..12\n"},
    {"a FileSize without Group keeps its bounds", inRules("<FileSize id=\"s\"><Item>minsize:10</Item></FileSize>"),
     "rule 0 filesize \"s\": 0..2147483647\n"},
    {"a Function without Parameters has no parameters", inRules("<Function id=\"f\" name=\"SSN/USA\"/><Function/>"),
     "rule 0 function \"f\" name \"SSN/USA\":\nrule 1 function \"\" name \"\":\n"},
    {"a Function reads the children with text of its first Parameters",
     inRules("<Function id=\"f\" name=\"n\"><Other/><Parameters><P>a</P><P/><P><X/></P><P>   </P>"
             "<P><![CDATA[ b  c ]]></P></Parameters><Parameters><P>z</P></Parameters></Function>"),
     "rule 0 function \"f\" name \"n\": \"a\" \" b  c \"\n"},
    {"a Regex without text is empty", inRules("<Regex id=\"r\"/><Regex id=\"q\"><X/>y</Regex>"),
     "rule 0 regex \"r\": \"\"\nrule 1 regex \"q\": \"\"\n"},
    {"a Regex keeps its case and, in CDATA, its white space",
     inRules("<Regex id=\"r\">\\bSSN\\b</Regex><Regex id=\"c\"><![CDATA[ a  <b> ]]></Regex>"),
     "rule 0 regex \"r\": \"\\bSSN\\b\"\nrule 1 regex \"c\": \" a  <b> \"\n"},
    {"plain text is condensed whether or not the parser does it",
     inRules("<Keyword id=\"k\"><Group><T>\n\t  credit \r\n  card  </T><T>a&#32;&#32;b</T></Group></Keyword>"
             "<Regex id=\"r\">  \\d{3}   \\d{4}\n</Regex>"
             "<Function id=\"f\" name=\"n\"><Parameters><P>\xEF\xBB\xBF x  y </P></Parameters></Function>"),
     "rule 0 keyword \"k\": \"credit card\" \"a b\"\nrule 1 regex \"r\": \"\\d{3} \\d{4}\"\n"
     "rule 2 function \"f\" name \"n\": \"x y\"\n"},
    {"a document of only a comment declares nothing", "<!-- nothing yet -->", ""},
};

TEST_F(RulePackDocument, ReadsTheGrammarWhateverTheParsersWhiteSpaceCondensing) {
  for (const GrammarCase& c : GRAMMAR_CASES) {
    for (bool condense : {true, false}) {
      WhiteSpaceCondensing condensing(condense);
      EXPECT_TRUE(pack.parseRule(c.document)) << c.name;
      EXPECT_EQ(describeRulePack(pack), c.pack) << c.name << (condense ? " (condensing)" : " (keeping white space)");
    }
  }
}

TEST_F(RulePackDocument, ReadsTheSamePackBeforeAndAfterASoapReplyIsParsed) {
  // A process starts condensing; the first SOAP reply switches that off for good.
  WhiteSpaceCondensing condensing(true);
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  const std::string before = describeRulePack(pack);

  cf::SoapAdapter adapter("m");
  ASSERT_TRUE(adapter.parse(readFixture("soap/ping_reply.xml")));
  ASSERT_FALSE(TiXmlBase::IsWhiteSpaceCondensed());

  ASSERT_TRUE(pack.parseRule(fixturePack()));
  EXPECT_EQ(before, FIXTURE_PACK);
  EXPECT_EQ(describeRulePack(pack), FIXTURE_PACK);
}

TEST_F(RulePackDocument, LeavesTheParsersWhiteSpaceCondensingAlone) {
  for (bool condense : {true, false}) {
    WhiteSpaceCondensing condensing(condense);
    ASSERT_TRUE(pack.parseRule(fixturePack()));
    EXPECT_EQ(TiXmlBase::IsWhiteSpaceCondensed(), condense);
  }
}

TEST_F(RulePackParse, TextThatIsNotWellFormedEmptiesThePackAndFails) {
  const char* const broken[] = {
      "<Pack><Rules></Pack>",
      "<Pack><Rules><Regex id=\"r\">x</Regex>",
      "rules: none",
      "<Pack><Rules><Regex id=\"r\">x</Regex></Rules></Pack",
      "   \n",
  };
  root.enableLog();
  size_t failures = 0;
  for (const char* text : broken) {
    ASSERT_TRUE(pack.parseRule(fixturePack()));
    EXPECT_FALSE(pack.parseRule(text)) << text;
    EXPECT_EQ(describeRulePack(pack), "") << text;
    EXPECT_EQ(occurrences(root.logText(), "ERROR  Failed to parse contextual rule ["), ++failures) << text;
  }
}

TEST_F(RulePackParse, EmptyTextEmptiesThePackAndSucceeds) {
  root.enableLog();
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  EXPECT_TRUE(pack.parseRule(""));
  EXPECT_EQ(describeRulePack(pack), "");
  EXPECT_FALSE(logged("ERROR")) << root.logText();
}

TEST_F(RulePackParse, LogsTheDocumentAtDebug) {
  root.enableLog();
  const std::string document = inRules("<Regex id=\"r\">x</Regex>");
  ASSERT_TRUE(pack.parseRule(document));
  EXPECT_TRUE(logged("DEBUG  Policy content is " + document + " [")) << root.logText();
}

TEST_F(RulePackParse, ReloadingReplacesEveryEntityAndRule) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  ASSERT_TRUE(pack.parseRule(inRules("<Entity id=\"Other\"><Pattern><Match idRef=\"Keyword_Card\"/></Pattern></Entity>"
                                     "<Regex id=\"r\">x</Regex>")));
  EXPECT_EQ(describeRulePack(pack),
            "rule 0 regex \"r\": \"x\"\nentity \"Other\" proximity 300 confidence 75\n"
            "  pattern 50: match \"Keyword_Card\"->unlinked\n");
  EXPECT_EQ(pack.getPatternProximity("Credit_Card/Visa", "credit-card/visa"), CtxEntity::DEFAULT_PATTERNS_PROXIMITY);
}

// The references of the fixture's card entity: the Match of its first pattern and
// the sub-matches of the Any of its second.
struct CardReferences {
  std::shared_ptr<Match> firstPatternMatch;
  std::shared_ptr<Match> anyCardMatch;
  std::shared_ptr<Match> anyRemovedMatch;
  std::shared_ptr<contextual::Rule> keywordCard;
};

CardReferences cardReferences(const RulePack& pack) {
  return pack.read([](const RulePack::Rules& rules, const RulePack::Entities& entities) {
    CardReferences references;
    const std::vector<Pattern>& patterns = entities.at(0)->patterns();
    references.firstPatternMatch = patterns.at(0).matches().at(1);
    const auto* any = dynamic_cast<const AnyMatch*>(patterns.at(1).matches().at(1).get());
    if (any != nullptr) {
      references.anyCardMatch = any->subMatches().at(0);
      references.anyRemovedMatch = any->subMatches().at(2);
    }
    references.keywordCard = rules.at(0);
    return references;
  });
}

TEST_F(RulePackLinking, PatternsShareTheOneRuleObjectOfAnId) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  const CardReferences references = cardReferences(pack);
  ASSERT_NE(references.anyCardMatch, nullptr);
  EXPECT_EQ(references.firstPatternMatch->rule(), references.keywordCard);
  EXPECT_EQ(references.anyCardMatch->rule(), references.keywordCard);
  EXPECT_EQ(references.keywordCard->getId(), "Keyword_Card");
}

TEST_F(RulePackLinking, ReferencesAreResolvedOnceWhenThePackIsLoaded) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  // A rule added after the load is not found by references that named it.
  pack.addRule(std::make_shared<contextual::RegexRule>("Keyword_Removed", "x"));
  EXPECT_EQ(cardReferences(pack).anyRemovedMatch->rule(), nullptr);
}

// A pack of many rules and many references links each reference to the first
// rule of its id, the way a search from the start finds it.
TEST_F(RulePackLinking, EachReferenceFindsTheFirstRuleOfItsIdAmongMany) {
  const size_t rules = 20000;
  std::string body;
  for (size_t i = 0; i < rules; ++i) body += "<Regex id=\"r" + std::to_string(i) + "\">x</Regex>";
  body += "<Regex id=\"r7\">second of its id</Regex>";
  std::string entity = "<Entity id=\"e\"><Pattern>";
  for (size_t i = 0; i < rules; i += 2) entity += "<Match idRef=\"r" + std::to_string(i) + "\"/>";
  entity += "<Match idRef=\"r7\"/><Match idRef=\"missing\"/></Pattern></Entity>";
  ASSERT_TRUE(pack.parseRule(inRules(entity + body)));
  // For each reference, the index of the rule it names, or -1.
  const std::vector<long> linked = pack.read([](const RulePack::Rules& all, const RulePack::Entities& entities) {
    std::vector<long> indexes;
    for (const auto& match : entities.at(0)->patterns().at(0).matches()) {
      const auto found = std::find(all.begin(), all.end(), match->rule());
      indexes.push_back(match->rule() == nullptr || found == all.end() ? -1 : found - all.begin());
    }
    return indexes;
  });
  ASSERT_EQ(linked.size(), rules / 2 + 2);
  for (size_t i = 0; i < rules / 2; ++i) ASSERT_EQ(linked[i], static_cast<long>(2 * i)) << i;
  EXPECT_EQ(linked[rules / 2], 7) << "the first rule of the id";
  EXPECT_EQ(linked[rules / 2 + 1], -1);
}

TEST_F(RulePackReset, ResetContextualRulesEmptiesThePack) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  pack.resetContextualRules();
  EXPECT_EQ(describeRulePack(pack), "");
  EXPECT_EQ(pack.getPatternProximity("Credit_Card/Visa", "credit-card/visa"), CtxEntity::DEFAULT_PATTERNS_PROXIMITY);
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  EXPECT_EQ(describeRulePack(pack), FIXTURE_PACK);
}

TEST_F(RulePackReset, RulesLiveOnWhileAReferenceSharesThem) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  std::shared_ptr<Match> kept = cardReferences(pack).firstPatternMatch;
  pack.resetContextualRules();
  ASSERT_NE(kept->rule(), nullptr);
  EXPECT_EQ(kept->rule()->getId(), "Keyword_Card");
}

TEST_F(RulePackReset, EachListEmptiesOnItsOwn) {
  ASSERT_TRUE(pack.parseRule(fixturePack()));
  pack.resetEntitiesList();
  EXPECT_EQ(pack.read([](const RulePack::Rules& rules, const RulePack::Entities& entities) {
    return std::make_pair(rules.size(), entities.size());
  }),
            std::make_pair(size_t{7}, size_t{0}));
  pack.resetRulesList();
  EXPECT_EQ(describeRulePack(pack), "");
}

TEST_F(RulePackProximity, IsThatOfTheFirstEntityOfTheIdOrTypeName) {
  ASSERT_TRUE(pack.parseRule(inRules("<Entity id=\"Credit_Card/Visa\" patternsProximity=\"120\"/>"
                                     "<Entity id=\"credit-card/visa\" patternsProximity=\"80\"/>"
                                     "<Entity id=\"ssn/us\" patternsProximity=\"40\"/>"
                                     "<Entity id=\"Credit_Card/Visa\" patternsProximity=\"10\"/>"
                                     "<Entity patternsProximity=\"5\"/>")));
  const struct {
    const char* entityId;
    const char* typeName;
    std::uint64_t proximity;
  } cases[] = {
      {"Credit_Card/Visa", "credit-card/visa", 120},  // both match: the first in document order
      {"Credit_Card/Amex", "credit-card/visa", 80},    // the type name alone
      {"SSN/USA", "ssn/us", 40},
      {"credit_card/visa", "CREDIT-CARD/VISA", 300},  // case-sensitive; none matches
      {"", "unknown/type", 5},                        // an empty id matches an entity without id
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack.getPatternProximity(c.entityId, c.typeName), c.proximity) << c.entityId << " " << c.typeName;
  }
}

// Every linked reference points at a rule of the pack with its id.
bool linksAreConsistent(const RulePack& pack) {
  return pack.read([](const RulePack::Rules& rules, const RulePack::Entities& entities) {
    auto consistent = [&](const Match& match) {
      if (!match.rule()) return true;
      return std::find(rules.begin(), rules.end(), match.rule()) != rules.end() &&
             std::strcmp(match.rule()->getId().c_str(), match.idRef().c_str()) == 0;
    };
    for (const std::shared_ptr<CtxEntity>& entity : entities) {
      for (const Pattern& pattern : entity->patterns()) {
        for (const std::shared_ptr<Match>& match : pattern.matches()) {
          if (!consistent(*match)) return false;
          if (const auto* any = dynamic_cast<const AnyMatch*>(match.get())) {
            for (const std::shared_ptr<Match>& sub : any->subMatches()) {
              if (!consistent(*sub)) return false;
            }
          }
        }
      }
    }
    return true;
  });
}

TEST_F(RulePackConcurrency, ScannersReadAWholeStateWhileThePackIsReplaced) {
  const std::string documents[] = {
      fixturePack(),
      // Both packs confirm the finding, so a scanner that catches the pack in any
      // state of a replacement (empty, partly filled, unlinked) keeps it.
      inRules("<Entity id=\"Credit_Card/Visa\" patternsProximity=\"111\" recommendedConfidence=\"50\">"
              "<Pattern><Match idRef=\"k\"/></Pattern></Entity><Keyword id=\"k\"><Group><T>visa</T></Group></Keyword>"),
  };
  std::atomic<bool> stop{false};
  std::atomic<unsigned> reads{0};
  std::atomic<unsigned> faults{0};
  std::thread scanner([&] {
    const unsigned char buffer[] = "visa 4111111111111111 expires 12/30";
    const cf::ThreatLocation location{buffer, buffer + sizeof buffer - 1, buffer + 5, 16, -1, -1, -1};
    while (!stop.load()) {
      contextual::MatchInfo info;
      if (!pack.matchEntity("credit-card/visa", location, "text/plain", 36, 16, info)) ++faults;
      const std::uint64_t proximity = pack.getPatternProximity("Credit_Card/Visa", "credit-card/visa");
      if (proximity != 200 && proximity != 111 && proximity != CtxEntity::DEFAULT_PATTERNS_PROXIMITY) ++faults;
      if (!linksAreConsistent(pack)) ++faults;
      describeRulePack(pack);
      ++reads;
    }
  });
  // Replacements start once the scanner reads.
  while (reads.load() == 0) std::this_thread::yield();
  for (int load = 0; load < 100; ++load) EXPECT_TRUE(pack.parseRule(documents[load % 2]));
  stop = true;
  scanner.join();
  EXPECT_EQ(faults.load(), 0u);
  EXPECT_EQ(describeRulePack(pack),
            "rule 0 keyword \"k\": \"visa\"\nentity \"Credit_Card/Visa\" proximity 111 confidence 50\n"
            "  pattern 50: match \"k\"->rule 0\n");
}

}  // namespace
