// Identifiers found after a keyword: IBANs, SWIFT codes, Korean passports and
// driving licences, Chinese foreigner and special identity numbers and Greek
// identity numbers, searched through the real keyword list and threat reporting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/IbanDetector.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "support/OracleDriverCases.h"
#include "support/ChildProcess.h"
#include "support/GuardedBuffer.h"

namespace {

using qvp_test::KeywordReport;
using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;
using Setter = qvp_test::DetectorSetter;


const unsigned long CATEGORY_IBAN_FIRST = 100;
const unsigned long CATEGORY_PASSPORT_OLD = 201;
const unsigned long CATEGORY_PASSPORT_NEW = 202;
const unsigned long CATEGORY_DRIVING_LICENCE = 203;
const unsigned long CATEGORY_CHINA_FOREIGN = 224;
const unsigned long CATEGORY_CHINA_SPECIAL = 225;
const unsigned long CATEGORY_SWIFT = 236;
const unsigned long CATEGORY_GREECE = 240;

// Every detector whose keywords these checks serve.
const Setter ALL_SETTERS[] = {
    &cf::ScannerPolicy::setScanIban,           &cf::ScannerPolicy::setScanSwiftCode,
    &cf::ScannerPolicy::setScanPassportKo,     &cf::ScannerPolicy::setScanDrivingLicenseKo,
    &cf::ScannerPolicy::setScanChinaForeignId, &cf::ScannerPolicy::setScanChinaSpecialId,
    &cf::ScannerPolicy::setScanGreeceId,
};

const char SEOUL[] = "\xEC\x84\x9C\xEC\x9A\xB8";           // 서울
const char GREEK_ALPHA[] = "\xCE\x91";                       // Α
const char GREEK_ALPHA_LOWER[] = "\xCE\xB1";                 // α
const char VALID_GERMAN_IBAN[] = "DE89370400440532013000";

unsigned long ibanCategory(const std::string& countryCode) {
  for (unsigned int row = 0; cf::IbanDetector::COUNTRY_IBANS[row].code != nullptr; ++row) {
    if (countryCode == cf::IbanDetector::COUNTRY_IBANS[row].code) return CATEGORY_IBAN_FIRST + row;
  }
  ADD_FAILURE() << countryCode << " is no IBAN country";
  return 0;
}

// One keyword of one detector with a finding that follows it.
struct IdentifierCase {
  const char* label;
  unsigned long category;
  std::string keyword;
  Setter enable;
  std::string buffer;
  // What is reported: text, type, name and where the finding is placed.
  std::string text;
  cf::ThreatType type;
  const char* typeName;
  std::size_t matchOffset;
};

std::vector<IdentifierCase> validHits() {
  return {
      {"iban", ibanCategory("DE"), "DE", &cf::ScannerPolicy::setScanIban,
       std::string("pay ") + VALID_GERMAN_IBAN + " now", qvp_test::asciiLowerCase(VALID_GERMAN_IBAN), cf::THREAT_IBAN, "iban", 4},
      {"swift", CATEGORY_SWIFT, "DEUTDE", &cf::ScannerPolicy::setScanSwiftCode, "to DEUTDEFF500 today",
       "deutdeff500", cf::THREAT_SWIFT, "swift", 3},
      // A passport keyword begins with white space, so what precedes that must end a word.
      {"old passport", CATEGORY_PASSPORT_OLD, " MP", &cf::ScannerPolicy::setScanPassportKo,
       "Passport: MP1234567\n", " mp1234567", cf::THREAT_PASSPORT_KR, "passport/kr/old", 9},
      {"new passport", CATEGORY_PASSPORT_NEW, " M", &cf::ScannerPolicy::setScanPassportKo, "No: M12345678, ok",
       " m12345678", cf::THREAT_PASSPORT_KR, "passport/kr/new", 3},
      // The licence is reported from the region name and placed just after it.
      {"driving licence", CATEGORY_DRIVING_LICENCE, SEOUL, &cf::ScannerPolicy::setScanDrivingLicenseKo,
       std::string("DL ") + SEOUL + " 11-123456-12 end", std::string(SEOUL) + " 11-123456-12",
       cf::THREAT_DRIVING_LICENSE_KR, "driving-license/kr", 9},
      {"driving licence without space", CATEGORY_DRIVING_LICENCE, SEOUL, &cf::ScannerPolicy::setScanDrivingLicenseKo,
       std::string(SEOUL) + "1112345612", std::string(SEOUL) + "1112345612", cf::THREAT_DRIVING_LICENSE_KR,
       "driving-license/kr", 6},
      {"china foreign", CATEGORY_CHINA_FOREIGN, "AND", &cf::ScannerPolicy::setScanChinaForeignId,
       "id AND123456789012 x", "and123456789012", cf::THREAT_ID_CN, "id/cn/foreign", 3},
      // The special identity keyword's white space is not part of the number.
      {"china special", CATEGORY_CHINA_SPECIAL, " M", &cf::ScannerPolicy::setScanChinaSpecialId,
       "id M1234567890 x", "m1234567890", cf::THREAT_ID_CN, "id/cn/special", 3},
      {"china special after tab", CATEGORY_CHINA_SPECIAL, "\tH", &cf::ScannerPolicy::setScanChinaSpecialId,
       "id\tH1234567890", "h1234567890", cf::THREAT_ID_CN, "id/cn/special", 3},
      // The Greek number is reported from its letter and placed after the keyword.
      {"greece", CATEGORY_GREECE, std::string(GREEK_ALPHA) + " ", &cf::ScannerPolicy::setScanGreeceId,
       std::string("id ") + GREEK_ALPHA + " 123456 x", std::string(GREEK_ALPHA_LOWER) + " 123456", cf::THREAT_ID_GR,
       "id/gr", 6},
      {"greece with hyphen", CATEGORY_GREECE, std::string(GREEK_ALPHA) + "-", &cf::ScannerPolicy::setScanGreeceId,
       std::string(GREEK_ALPHA) + "-123456", std::string(GREEK_ALPHA_LOWER) + "-123456", cf::THREAT_ID_GR, "id/gr",
       3},
  };
}

TEST(IdentifierKeywordCallbacks, EachReportsItsIdentifierWithTypeNameAndPlace) {
  for (const IdentifierCase& hit : validHits()) {
    SCOPED_TRACE(hit.label);
    KeywordScan scan;
    auto policy = scan.addPolicy("Identifiers");
    ((*policy).*hit.enable)(cf::CONFIG_ACTION_REPORT);
    scan.list.addWord(hit.keyword, hit.category, policy, "");

    const KeywordSearch found = scan.search(hit.buffer);
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(hit.text, found.reports[0].text);
    EXPECT_EQ(hit.type, found.reports[0].type);
    EXPECT_EQ(hit.typeName, found.reports[0].typeName);
    EXPECT_EQ(hit.matchOffset, found.reports[0].matchOffset);
    EXPECT_EQ("", found.reports[0].ruleName);
    EXPECT_EQ("Identifiers", found.reports[0].policyName);
    EXPECT_EQ(0, found.result);
  }
}

TEST(IdentifierKeywordCallbacks, EachSelectsPoliciesByItsOwnDetector) {
  for (const IdentifierCase& hit : validHits()) {
    SCOPED_TRACE(hit.label);
    KeywordScan scan;
    auto others = scan.addPolicy("EverythingElse");
    for (const Setter setter : ALL_SETTERS) {
      if (setter != hit.enable) ((*others).*setter)(cf::CONFIG_ACTION_REPORT);
    }
    auto wanting = scan.addPolicy("Wanting");
    ((*wanting).*hit.enable)(cf::CONFIG_ACTION_REPORT);
    scan.list.addWord(hit.keyword, hit.category, others, "");
    scan.list.addWord(hit.keyword, hit.category, wanting, "");

    const KeywordSearch found = scan.search(hit.buffer);
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ("Wanting", found.reports[0].policyName);
  }
}

TEST(IdentifierKeywordCallbacks, PassportWithoutLicenceReportsPassportsOnly) {
  KeywordScan scan;
  auto policy = scan.addPolicy("PassportsOnly");
  policy->setScanPassportKo(cf::CONFIG_ACTION_REPORT);
  scan.list.addWord(" MP", CATEGORY_PASSPORT_OLD, policy, "");
  scan.list.addWord(SEOUL, CATEGORY_DRIVING_LICENCE, policy, "");

  const KeywordSearch found = scan.search(std::string("Passport: MP1234567, ") + SEOUL + " 11-123456-12");
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("passport/kr/old", found.reports[0].typeName);
}

// The German IBAN in the surroundings of each case.
TEST(IdentifierKeywordCallbacks, IbanNeedsWordBoundariesAndCheckDigits) {
  const std::string iban = VALID_GERMAN_IBAN;
  const std::string reported = qvp_test::asciiLowerCase(iban);
  const struct {
    const char* label;
    std::string buffer;
    std::string text;  // empty when nothing is reported
    std::size_t matchOffset;
  } cases[] = {
      {"starts the buffer", iban + " paid", reported, 0},
      {"ends the buffer", "paid to " + iban, reported, 8},
      {"is the buffer", iban, reported, 0},
      {"after a comma and before a quote", "a," + iban + "\"", reported, 2},
      {"in lower case", reported, reported, 0},
      {"in groups of four", "IBAN DE89 3704 0044 0532 0130 00\n", "de89 3704 0044 0532 0130 00", 5},
      {"glued to a letter before", "x" + iban + " paid", "", 0},
      {"glued to a digit before", "1" + iban, "", 0},
      {"followed by a letter", iban + "x paid", "", 0},
      {"followed by a digit", iban + "1", "", 0},
      {"closing the text", iban + ".", reported, 0},
      {"in groups closing a sentence", "IBAN: DE89 3704 0044 0532 0130 00. Thanks", "de89 3704 0044 0532 0130 00", 6},
      {"closing a bracket", "(" + iban + ")", "", 0},
      {"followed by a full stop and a digit", iban + ".5", "", 0},
      {"followed by a semicolon and a letter", iban + ";x", "", 0},
      {"one digit then a letter after the code", "DE8A370400440532013000", "", 0},
      {"code and one digit end the buffer", "see DE8", "", 0},
      {"code and check digits end the buffer", "see DE89", "", 0},
      {"wrong check digits", "DE88370400440532013000", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeywordScan scan;
    auto policy = scan.addPolicy("Banking");
    policy->setScanIban(cf::CONFIG_ACTION_REPORT);
    scan.list.addWord("DE", ibanCategory("DE"), policy, "");
    const KeywordSearch found = scan.search(c.buffer);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty());
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.text, found.reports[0].text);
    EXPECT_EQ(c.matchOffset, found.reports[0].matchOffset);
  }
}

TEST(IdentifierKeywordCallbacks, PassportNeedsWordBoundaries) {
  const struct {
    const char* label;
    std::string buffer;
    bool reported;
  } cases[] = {
      {"after a colon", "Passport: MP1234567", true},
      {"at the buffer start", " MP1234567 ok", true},
      {"after a newline keyword", "Passport:\nMP1234567", true},
      {"after a word", "Passport MP1234567", false},
      {"followed by a letter", "Passport: MP1234567x", false},
      {"closing the text", "Passport: MP1234567.", true},
      {"closing a sentence", "Passport: MP1234567! ok", true},
      {"followed by a full stop and a letter", "Passport: MP1234567.x", false},
      {"followed by a space", "Passport: MP1234567 ok", true},
      {"one digit too many", "Passport: MP12345678", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeywordScan scan;
    auto policy = scan.addPolicy("Travel");
    policy->setScanPassportKo(cf::CONFIG_ACTION_REPORT);
    for (const char* keyword : {" MP", "\tMP", "\nMP"}) scan.list.addWord(keyword, CATEGORY_PASSPORT_OLD, policy, "");
    EXPECT_EQ(c.reported ? 1u : 0u, scan.search(c.buffer).reports.size());
  }
}

TEST(IdentifierKeywordCallbacks, ABlockEndsTheSearch) {
  KeywordScan scan;
  auto policy = scan.addPolicy("Blocking", cf::CONFIG_ACTION_BLOCK);
  policy->setScanSwiftCode(cf::CONFIG_ACTION_BLOCK);
  policy->setScanIban(cf::CONFIG_ACTION_BLOCK);
  scan.list.addWord("DEUTDE", CATEGORY_SWIFT, policy, "");
  scan.list.addWord("DE", ibanCategory("DE"), policy, "");

  const KeywordSearch found = scan.search(std::string("DEUTDEFF500 ") + VALID_GERMAN_IBAN);
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("swift", found.reports[0].typeName);
}

TEST(IdentifierKeywordCallbacks, AStoppedScanEndsTheSearchAfterTheReport) {
  KeywordScan scan;
  auto policy = scan.addPolicy("Reporting");
  policy->setScanGreeceId(cf::CONFIG_ACTION_REPORT);
  scan.list.addWord(std::string(GREEK_ALPHA) + " ", CATEGORY_GREECE, policy, "");

  const std::string twice = std::string(GREEK_ALPHA) + " 123456, " + GREEK_ALPHA + " 654321";
  const KeywordSearch stopped = scan.search(twice, true);
  EXPECT_EQ(0, stopped.result);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(1u, stopped.reports.size());
  EXPECT_EQ(2u, scan.search(twice).reports.size());
}

// IBANs of several countries with check digits computed by python3-stdnum, each
// written plain and in groups of four.
TEST(IdentifierKeywordCallbacks, GeneratedIbansAreReportedWithTheirExactText) {
  const char* generator = R"(
import random, sys
try:
    from stdnum import iban
except ImportError:
    sys.exit(77)
random.seed(33117)
examples = ['DE89370400440532013000', 'GB29NWBK60161331926819', 'FR1420041010050500013M02606',
            'IT60X0542811101000000123456', 'NL91ABNA0417164300', 'ES9121000418450200051332',
            'BE68539007547034', 'CH9300762011623852957', 'NO9386011117947', 'PL61109010140000071219812874',
            'SA0380000000608010167519', 'MT84MALT011000012345MTLCAST001S', 'AT611904300234573201',
            'FI2112345600000785', 'SE4550000000058398257466', 'GR1601101250000000012300695']
def vary(bban):
    return ''.join(random.choice('0123456789') if c.isdigit() else random.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ')
                   for c in bban)
for example in examples:
    for bban in (example[4:], vary(example[4:]), vary(example[4:])):
        number = example[:2] + iban.calc_check_digits(example[:2] + '00' + bban) + bban
        print(number[:2] + '\t' + number + '\t' + ' '.join(number[i:i + 4] for i in range(0, len(number), 4)))
)";
  const qvp_test::RunResult generated = qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {"-c", generator}, 60000);
  if (generated.exitCode == qvp_test::GENERATOR_SKIPPED_EXIT) GTEST_SKIP() << "python3-stdnum is not installed";
  ASSERT_EQ(0, generated.exitCode) << "the IBAN generator failed";

  KeywordScan scan;
  auto policy = scan.addPolicy("Banking");
  policy->setScanIban(cf::CONFIG_ACTION_REPORT);
  std::size_t category = CATEGORY_IBAN_FIRST;
  cf::IbanDetector::addStrings(scan.list, category, policy);

  std::string buffer = "Accounts:";
  std::vector<std::string> expected;
  for (const std::string& line : qvp_test::splitText(generated.output, '\n')) {
    const std::vector<std::string> fields = qvp_test::splitText(line, '\t');
    ASSERT_EQ(3u, fields.size()) << line;
    for (const std::string& written : {fields[1], fields[2]}) {
      buffer += " " + written + ",";
      expected.push_back(qvp_test::asciiLowerCase(written));
    }
  }
  ASSERT_EQ(16u * 3 * 2, expected.size());
  const KeywordSearch found = scan.search(buffer);
  std::vector<std::string> reported;
  for (const KeywordReport& report : found.reports) {
    EXPECT_EQ("iban", report.typeName);
    reported.push_back(report.text);
  }
  EXPECT_EQ(expected, reported);
}

TEST(IdentifierKeywordCallbacks, ChecksEndingTheBufferReadNothingPastIt) {
  const std::string iban = qvp_test::asciiLowerCase(VALID_GERMAN_IBAN);
  const std::string seoul = SEOUL;
  const std::string alpha = GREEK_ALPHA_LOWER;
  const struct {
    const char* label;
    cf::MatchCallback callback;
    unsigned long category;
    std::string keyword;
    Setter enable;
    std::string source;
    std::size_t keywordEnd;
    std::string reported;  // empty for none
  } cases[] = {
      {"iban", cf::ibanCb, ibanCategory("DE"), "DE", &cf::ScannerPolicy::setScanIban, "to " + iban, 5, iban},
      {"iban code alone", cf::ibanCb, ibanCategory("DE"), "DE", &cf::ScannerPolicy::setScanIban, "to de", 5, ""},
      {"iban code and a digit", cf::ibanCb, ibanCategory("DE"), "DE", &cf::ScannerPolicy::setScanIban, "to de8", 5,
       ""},
      {"iban cut short", cf::ibanCb, ibanCategory("DE"), "DE", &cf::ScannerPolicy::setScanIban,
       "to " + iban.substr(0, iban.size() - 1), 5, ""},
      {"swift", cf::swiftBankCb, CATEGORY_SWIFT, "DEUTDE", &cf::ScannerPolicy::setScanSwiftCode, "to DEUTDEFF500", 9,
       "deutdeff500"},
      {"old passport", cf::oldKoPassportCb, CATEGORY_PASSPORT_OLD, " MP", &cf::ScannerPolicy::setScanPassportKo,
       "no: mp1234567", 6, " mp1234567"},
      {"old passport cut short", cf::oldKoPassportCb, CATEGORY_PASSPORT_OLD, " MP",
       &cf::ScannerPolicy::setScanPassportKo, "no: mp123456", 6, ""},
      {"new passport", cf::newKoPassportCb, CATEGORY_PASSPORT_NEW, " M", &cf::ScannerPolicy::setScanPassportKo,
       "no: m12345678", 5, " m12345678"},
      {"driving licence", cf::koDrivingLicenseCb, CATEGORY_DRIVING_LICENCE, seoul,
       &cf::ScannerPolicy::setScanDrivingLicenseKo, seoul + " 11-123456-12", 6, seoul + " 11-123456-12"},
      {"driving licence cut short", cf::koDrivingLicenseCb, CATEGORY_DRIVING_LICENCE, seoul,
       &cf::ScannerPolicy::setScanDrivingLicenseKo, seoul + " 11-123456-1", 6, ""},
      {"china foreign", cf::cnForeginIdCb, CATEGORY_CHINA_FOREIGN, "AND", &cf::ScannerPolicy::setScanChinaForeignId,
       "id and123456789012", 6, "and123456789012"},
      {"china special", cf::cnSpecialIdCb, CATEGORY_CHINA_SPECIAL, " M", &cf::ScannerPolicy::setScanChinaSpecialId,
       "id m1234567890", 4, "m1234567890"},
      {"greece", cf::greeceIdCb, CATEGORY_GREECE, std::string(GREEK_ALPHA) + " ", &cf::ScannerPolicy::setScanGreeceId,
       "id " + alpha + " 123456", 6, alpha + " 123456"},
      {"greece cut short", cf::greeceIdCb, CATEGORY_GREECE, std::string(GREEK_ALPHA) + " ",
       &cf::ScannerPolicy::setScanGreeceId, "id " + alpha + " 12345", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The check ends at the last byte of the buffer: the next one cannot be read.
    qvp_test::KeywordScan scan;
    auto policy = scan.addPolicy("Guarded");
    ((*policy).*c.enable)(cf::CONFIG_ACTION_REPORT);
    scan.list.addWord(c.keyword, c.category, policy, "");
    const std::string key = (*scan.list.words().begin())->key;
    const std::vector<KeywordReport> reports =
        scan.callAt(c.callback, c.category, key, c.source, qvp_test::asciiLowerCase(c.source), c.keywordEnd).reports;
    if (c.reported.empty()) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.reported, reports[0].text);
  }
}

}  // namespace
