// The byte tests that short keywords carry into the search: which keywords carry
// one, and that they change no finding. Every text is searched by two lists of
// the same policies, one whose keywords carry their pre-checks and one whose
// keywords do not, and the two must report the same findings in the same order.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"

namespace {

using qvp_test::KeywordReport;
using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;

// One line per report with every field a user or the console sees.
std::string describe(const KeywordSearch& search) {
  std::ostringstream out;
  out << "result " << search.result << ", stopped " << search.stopped << "\n";
  for (const KeywordReport& report : search.reports) {
    out << report.typeName << " (" << report.type << ") \"" << report.text << "\" at " << report.matchOffset << " of "
        << report.bufferLength << ", policy " << report.policyName << ", rule \"" << report.ruleName << "\", action "
        << report.action << "\n";
  }
  return out.str();
}

// The content keys of the detectors that the second policy enables: the
// detectors whose keywords are short, so that a policy lookup that the pre-check
// skipped would still select different policies per detector.
const std::set<std::string> BANKING_AND_ADDRESS_KEYS = {"bank-account", "address"};

// The same policies loaded into two lists: pre-checks on and off.
class BothWays {
 public:
  explicit BothWays(cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    without_.list.setPreChecks(false);
    for (KeywordScan* scan : {&with_, &without_}) {
      auto everything = scan->addPolicy("Everything", action);
      everything->applyContentActions([](const char*, const char*) -> const char* { return "report"; });
      scan->load(everything, "Invoice\nmy\n");
      auto banking = scan->addPolicy("BankingAndAddresses", action);
      banking->applyContentActions([](const char* contentKey, const char*) -> const char* {
        return BANKING_AND_ADDRESS_KEYS.count(contentKey) != 0 ? "report" : nullptr;
      });
      scan->load(banking);
    }
  }

  // The findings with pre-checks, after checking that they equal those without.
  KeywordSearch expectSame(const std::string& text) {
    const KeywordSearch with = with_.search(text);
    const KeywordSearch without = without_.search(text);
    EXPECT_EQ(describe(without), describe(with)) << "text: \"" << text << "\"";
    return with;
  }

  const cf::WordList& withPreChecks() const { return with_.list; }
  const cf::WordList& withoutPreChecks() const { return without_.list; }

 private:
  KeywordScan with_;
  KeywordScan without_;
};

// Texts with a finding of every detector whose keywords are short, at the start
// and end of the buffer and of lines, in upper and lower case, and near misses
// that a pre-check turns away.
const std::vector<std::string> TEXTS = {
    // IBANs, alone, in prose, grouped, glued, cut short.
    "DE89370400440532013000",
    "de89370400440532013000",
    "Please pay DE89370400440532013000 by Friday; the AT611904300234573201 account is closed.",
    "IBAN: GB82 WEST 1234 5698 7654 32\nIT60X0542811101000000123456\n",
    "wire to\nDE89 3704 0044 0532 0130 00.\nthanks",
    "the code DE8",
    "see DE89",
    "xDE89370400440532013000 and 1DE89370400440532013000",
    "it is at the door, de facto in the middle of it all",
    "DE",
    "at",
    // States with ZIP codes, in capitals and not.
    "Springfield, IL 62704",
    "15 Main Street, Springfield, Illinois IL 62701\nDover, DE 19901\n",
    "Boston, MA 02108 and Portland, OR 97201",
    "boston, ma 02108 or portland, or 97201",
    "Honolulu, HI 96813",
    "Springfield, IL",
    "Springfield, IL 6",
    "in 12345 or 6789 in\tIN 46204",
    // Korean passports of both types, at line starts and ends.
    "Passport: MP1234567\n",
    "No: M12345678, ok",
    "\nM12345678",
    "list:\tS1234-5678\tT 12345678 R12345678",
    " JR1234567",
    "the most common term is a mp3 file",
    // Chinese foreigner and special identity numbers.
    "id AND123456789012 x",
    "and123456789012",
    "id M1234567890 x\tH1234567890",
    "are the men here or there? and then",
    // Phone numbers after every kind of short keyword.
    "+44 20 7946 0958",
    "call 010-1234-5678 or 090-1234-5678\n02 1234 5678\n031 123 4567",
    "fax 0212 123 45 67, cn 086 10 1234 5678, (86 10 1234 5678",
    "+1 415 555 0123 and 001 415 555 0123",
    "co 051 234 5678",
    "dial 0 123 456 789",
    // E-mail addresses around the short "@".
    "ann.smith@example.com",
    "write to ann.smith@example.com or @home, a@b, x@y.z",
    "@",
    // Greek identity numbers.
    "id \xCE\x91 123456 x",
    "\xCE\xB1-123456",
    // Polish, British, Irish, German and Indian addresses.
    "ul. Dluga 12 00-950 Warszawa",
    "adres: al. Jerozolimskie 7 00-001 Warszawa, os. Lesne 3 12-345 x",
    "the total. ul. 12",
    "1 High Street, Ely CB7 4AA\n3 Mermaid Street, Rye TN31 7AA",
    "the eye of the beholder likely parts",
    "12 Main Street, Dublin D02 X285",
    "10115 Au\nD-87654 Hof\n",
    "8010 Ulm und 12345 Rom.",
    "Panaji, Goa 403001",
    "goal, Goa",
    // Digits as far from the keyword as each check looks, and a byte farther.
    "ul. Marszalkowska Dluga Bardzo 12 00-950 Warszawa",
    "ul. Marszalkowska Dluga Bardzo Ulica 12 00-950 Warszawa",
    "403001 is the code of the town of Panaji, Goa\n",
    "Mermaid Street, Rye, East Sussex, TN31 7AA",
    "Mermaid Street, Rye, East Sussex, UK TN31 7AA",
    "Passport: MP - - - - 1234567\nPassport: MP - - - - - 1234567",
    "12345   Au\n1234     Au",

    // Prose in mixed case with the words of the word list.
    "My Invoice is attached. The Term sheet States that the Tenant must Pay it at once.",
    "",
    " ",
    "\n",
};

TEST(KeywordPreChecks, FindingsEqualThoseWithoutPreChecks) {
  BothWays both;
  std::set<std::string> typesFound;
  for (const std::string& text : TEXTS) {
    for (const KeywordReport& report : both.expectSame(text).reports) typesFound.insert(report.typeName);
  }
  // The texts are worth comparing only where they find what they plant.
  const std::set<std::string> planted = {
      "iban",         "address/us",         "passport/kr/old", "passport/kr/new", "id/cn/foreign",
      "phone-number",       "e-mail",           "id/gr",           "address/pl",
      "address/uk",   "address/ie",         "address/de",      "address/in",
  };
  for (const std::string& type : planted) EXPECT_EQ(1u, typesFound.count(type)) << type;
}

TEST(KeywordPreChecks, FindingsEqualWhenEveryPolicyBlocks) {
  BothWays both(cf::CONFIG_ACTION_BLOCK);
  for (const std::string& text : TEXTS) both.expectSame(text);
}

// Random texts made of keywords, digits, separators and words, in random case:
// codes land at every kind of boundary, before and after every kind of byte.
TEST(KeywordPreChecks, FindingsEqualOnRandomMixes) {
  const std::vector<std::string> pieces = {
      "DE89",  "3704", "0044", "0532", "0130", "00", "DE89370400440532013000", "GB82", "WEST", "IL", "62704", "MA",
      "02108", "de",   "at",   "in",   "or",   "MP", "M",                      "T",    "S",    "1234567", "12345678",
      "AND",   "123456789012", "H",    "1234567890", "+44", "20", "7946", "0958", "010-1234-5678", "0", "ul.", "al.",
      "00-950", "Ely", "CB7", "4AA",   "D02",  "X285", "Au", "10115", "Goa", "403001", "ann", "@", "example.com",
      "\xCE\x91", "123456", "the",  "word", "Springfield", "Invoice",
  };
  const std::vector<std::string> separators = {" ", " ", " ", "", "\n", "\t", ",", ", ", ".", "-", ";", "\r\n"};
  std::mt19937 random(61);
  BothWays both;
  for (int text = 0; text < 400; ++text) {
    std::string mix;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[random() % pieces.size()];
      const unsigned int casing = random() % 3;
      for (char& byte : piece) {
        if (casing == 1) byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
        if (casing == 2) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
      }
      mix += piece;
      if (i + 1 < count || random() % 2 == 0) mix += separators[random() % separators.size()];
    }
    both.expectSame(mix);
  }
}

// Long texts with many stretches around digits, far enough apart to be searched
// apart: the stretches of one text are searched together, side by side once
// there are several KiB of them, in joined texts of at most some 64 KiB, and
// every hit must still land where it lies.
TEST(KeywordPreChecks, FindingsEqualOnLongTextsWithManyStretchesAroundDigits) {
  const std::vector<std::string> findings = {
      "DE89370400440532013000", "de 12",  "Springfield, IL 62704", "MP1234567", "AND123456789012",
      "ul. Dluga 12 00-950 Warszawa", "Ely CB7 4AA", "10115 Au", "Panaji, Goa 403001", "at 7", "in 1",
      "\xCE\x91 123456",
      // Keywords as far from their digits as their checks look, and a byte farther.
      "ul. Marszalkowska Dluga Bardzo 12 00-950 Warszawa", "ul. Marszalkowska Dluga Bardzo Ulica 12 00-950 Warszawa",
      "Mermaid Street, Rye, East Sussex, TN31 7AA", "Mermaid Street, Rye, East Sussex, UK TN31 7AA",
      "Passport: MP - - - - 1234567", "Passport: MP - - - - - 1234567", "12345   Au", "1234     Au",
  };
  const std::vector<std::string> prose = {
      "the estate of the defendant is at the end of it all ", "in the middle ", "and then there were none, ",
      "of course ", "a ", "it is what it is\n", "<de> ", "",
  };
  std::mt19937 random(1961);
  BothWays both;
  std::size_t found = 0;
  for (const std::size_t size : {std::size_t{5000}, std::size_t{20000}, std::size_t{70000}, std::size_t{400000}}) {
    std::string text;
    while (text.size() < size) {
      text += prose[random() % prose.size()];
      if (random() % 3 == 0) text += findings[random() % findings.size()] + " ";
    }
    found += both.expectSame(text).reports.size();
  }
  EXPECT_GT(found, 100u);
}

// Keys of at most three bytes carry their check's pre-check, longer keys and a
// list with pre-checks switched off carry none.
TEST(KeywordPreChecks, OnlyShortKeywordsCarryThem) {
  const BothWays both;
  std::size_t carried = 0;
  for (const auto& info : both.withPreChecks().words()) {
    for (const cf::KeywordHandler& handler : info->handlers) {
      if (info->key.size() > cf::PRE_CHECKED_KEYWORD_LENGTH) {
        EXPECT_EQ(nullptr, handler.preCheck) << info->key;
      }
      if (handler.preCheck != nullptr) ++carried;
    }
  }
  EXPECT_GT(carried, 300u);
  for (const auto& info : both.withoutPreChecks().words()) {
    for (const cf::KeywordHandler& handler : info->handlers) EXPECT_EQ(nullptr, handler.preCheck) << info->key;
  }
}

// The keywords that stand inside most words of running text, each with the test
// of its own detector; a keyword of several detectors carries one per detector.
TEST(KeywordPreChecks, ShortKeywordsCarryTheirDetectorsTest) {
  const BothWays both;
  const struct {
    std::string key;
    cf::KeywordPreCheck preCheck;
  } cases[] = {
      {"de", cf::mayStartIban},
      {"de", cf::mayBeStateOfUsAddress},
      {"in", cf::mayBeStateOfUsAddress},
      {" t", cf::mayStartKoreanPassport},
      {" mp", cf::mayStartKoreanPassport},
      {" m", cf::mayStartKoreanPassport},
      {"and", cf::mayStartChinaForeignId},
      {"+1", cf::mayStartDelimitedPhone},
      {"02", cf::mayStartDelimitedPhone},
      {" 0", cf::mayStartLocalPhone},
      {"@", cf::mayJoinEmailAddress},
      {"\xCE\xB1 ", cf::mayStartGreekId},
      {"al.", cf::mayStartPolishAddress},
      {"ely", cf::mayBeTownOfUkAddress},
      {"d02", cf::mayBeIrishRoutingKey},
      {"au", cf::mayBeTownOfGermanAddress},
      {"goa", cf::mayBeRegionOfIndiaAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto found = both.withPreChecks().words().find(std::string_view(c.key));
    ASSERT_NE(both.withPreChecks().words().end(), found);
    bool carries = false;
    for (const cf::KeywordHandler& handler : (*found)->handlers) carries = carries || handler.preCheck == c.preCheck;
    EXPECT_TRUE(carries);
  }
}

// A check a test installs sees every hit: it carries no pre-check.
TEST(KeywordPreChecks, InstalledChecksCarryNone) {
  KeywordScan scan;
  static int calls = 0;
  calls = 0;
  scan.list.setCallback(100, [](const AC_MATCH*, unsigned int, unsigned long, cf::MatchHandlerParam*) {
    ++calls;
    return false;
  });
  auto policy = scan.addPolicy("Banking");
  policy->setScanIban(cf::CONFIG_ACTION_REPORT);
  scan.list.addWord("ad", 100, policy, "");
  scan.search("bad road ahead");
  EXPECT_EQ(3, calls);
}

}  // namespace
