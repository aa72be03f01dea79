// Phone numbers found after their keywords: international, Korean, Japanese,
// local, Chinese, Macao and Hong Kong, Turkish and Colombian numbers, searched
// through the real keyword list with the real keyword tables and threat reporting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "support/OracleDriverCases.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/detect/KeywordTables.h"
#include "support/ChildProcess.h"

namespace {

using qvp_test::KeywordReport;
using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;
using Enable = std::function<void(cf::ScannerPolicy&)>;

const unsigned long CATEGORY_PHONE = 98;
const unsigned long CATEGORY_KOREA = 204;
const unsigned long CATEGORY_JAPAN = 206;
const unsigned long CATEGORY_JAPAN_SPECIAL = 207;
const unsigned long CATEGORY_LOCAL = 208;
const unsigned long CATEGORY_CHINA = 229;
const unsigned long CATEGORY_MACAO_HONG_KONG = 230;
const unsigned long CATEGORY_TURKEY = 231;
const unsigned long CATEGORY_COLOMBIA = 239;

// Detectors that have no setter are switched on through the policy document.
Enable byContent(const char* entryKey) {
  return [entryKey](cf::ScannerPolicy& policy) {
    policy.applyContentActions([entryKey](const char* contentKey, const char* entry) -> const char* {
      return entry != nullptr && std::string(contentKey) == "phone-number-localized" && std::string(entry) == entryKey
                 ? "report"
                 : nullptr;
    });
  };
}

Enable bySetter(void (cf::ScannerPolicy::*setter)(cf::ConfigActionType)) {
  return [setter](cf::ScannerPolicy& policy) { (policy.*setter)(cf::CONFIG_ACTION_REPORT); };
}

const Enable INTERNATIONAL = bySetter(&cf::ScannerPolicy::setScanPhone);
const Enable KOREA = bySetter(&cf::ScannerPolicy::setScanKoPhone);
const Enable JAPAN = bySetter(&cf::ScannerPolicy::setScanJpPhone);
const Enable LOCAL = byContent("local");
const Enable CHINA = bySetter(&cf::ScannerPolicy::setScanChinaPhone);
const Enable MACAO = bySetter(&cf::ScannerPolicy::setScanMacaoPhone);
const Enable HONG_KONG = bySetter(&cf::ScannerPolicy::setScanHKPhone);
const Enable TURKEY = bySetter(&cf::ScannerPolicy::setScanTurkishPhone);
const Enable COLOMBIA = byContent("co");

struct Expected {
  const char* typeName;
  cf::ThreatType type;
  std::string text;
  std::size_t matchOffset;
};

// A scan with one policy that enables `enable` and holds the real tables.
struct PhoneScan {
  explicit PhoneScan(const std::vector<Enable>& enable, cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    policy = scan.addPolicy("Phones", action);
    for (const Enable& e : enable) e(*policy);
    scan.load(policy);
  }
  KeywordScan scan;
  std::shared_ptr<cf::ScannerPolicy> policy;
};

void expectReports(const std::vector<Expected>& expected, const KeywordSearch& found) {
  ASSERT_EQ(expected.size(), found.reports.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const KeywordReport& report = found.reports[i];
    EXPECT_EQ(expected[i].typeName, report.typeName);
    EXPECT_EQ(expected[i].type, report.type);
    EXPECT_EQ(expected[i].text, report.text);
    EXPECT_EQ(expected[i].matchOffset, report.matchOffset);
    EXPECT_EQ("", report.ruleName);
    EXPECT_EQ("Phones", report.policyName);
  }
}

struct SearchCase {
  const char* label;
  Enable enable;
  std::string buffer;
  std::vector<Expected> reports;
};

void runSearchCases(const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + c.buffer + "\"");
    PhoneScan phones({c.enable});
    const KeywordSearch found = phones.scan.search(c.buffer);
    expectReports(c.reports, found);
    EXPECT_EQ(0, found.result);
  }
}

const char PHONE[] = "phone-number";

TEST(PhoneKeywordCallbacks, InternationalNumbersFollowACallingCode) {
  runSearchCases({
      {"ten digits after a space", INTERNATIONAL, "Call +44 1234567890 now",
       {{PHONE, cf::THREAT_PHONE, "+44 1234567890", 5}}},
      {"seven digits", INTERNATIONAL, "Call +44 1234567 now", {}},
      {"twelve digits", INTERNATIONAL, "Call +44 123456789012 now", {}},
      {"balanced brackets", INTERNATIONAL, "Call +44 (20) 1234 5678, ok",
       {{PHONE, cf::THREAT_PHONE, "+44 (20) 1234 5678", 5}}},
      {"unbalanced bracket", INTERNATIONAL, "Call +44 (20 1234 5678, ok", {}},
      {"two separators in a row", INTERNATIONAL, "Call +44 1234  567890 now", {}},
      {"glued to a letter before", INTERNATIONAL, "Call x+44 1234567890 now", {}},
      {"closing a sentence", INTERNATIONAL, "Call +44 1234567890. Now",
       {{PHONE, cf::THREAT_PHONE, "+44 1234567890", 5}}},
      {"closing the text", INTERNATIONAL, "You can reach the office at +44 121 234 5678.",
       {{PHONE, cf::THREAT_PHONE, "+44 121 234 5678", 28}}},
      {"followed by a question mark", INTERNATIONAL, "Is it +44 1234567890?\n",
       {{PHONE, cf::THREAT_PHONE, "+44 1234567890", 6}}},
      {"followed by a full stop and a digit", INTERNATIONAL, "Call +44 1234567890.5 now", {}},
      {"double-zero form after a colon", INTERNATIONAL, "Tel:0044 1234567890",
       {{PHONE, cf::THREAT_PHONE, "0044 1234567890", 4}}},
      {"after the word phone, lower-cased", INTERNATIONAL, "Phone: 0123456789\n",
       {{PHONE, cf::THREAT_PHONE, "phone: 0123456789", 0}}},
  });
}

TEST(PhoneKeywordCallbacks, KoreanNumbersTakeTheLongFormFirst) {
  const char* kr = "phone-number/kr";
  runSearchCases({
      {"mobile 010 with dashes", KOREA, "HP 010-1234-5678 ok", {{kr, cf::THREAT_PHONE_KR, "010-1234-5678", 3}}},
      {"seven digits, a dash and one", KOREA, "HP 010-1234567-8 ok", {}},
      {"Seoul short form", KOREA, "Tel 02-123-4567", {{kr, cf::THREAT_PHONE_KR, "02-123-4567", 4}}},
      {"Seoul eight digits", KOREA, "Tel 02-1234-5678 ok", {{kr, cf::THREAT_PHONE_KR, "02-1234-5678", 4}}},
      {"first digit 0", KOREA, "Tel 02-0123-4567 ok", {}},
      {"no word end is needed after it", KOREA, "HP 010-1234-5678x",
       {{kr, cf::THREAT_PHONE_KR, "010-1234-5678", 3}}},
      {"glued to a letter before", KOREA, "HPx010-1234-5678 ok", {}},
  });
}

TEST(PhoneKeywordCallbacks, JapaneseMobileAndSpecialNumbers) {
  const char* jp = "phone-number/jp";
  runSearchCases({
      {"090 with dashes", JAPAN, "Tel 090-1234-5678 ok", {{jp, cf::THREAT_PHONE_JP, "090-1234-5678", 4}}},
      {"090 and eight digits", JAPAN, "Tel 09012345678 ok", {{jp, cf::THREAT_PHONE_JP, "09012345678", 4}}},
      {"090 and first digit 0", JAPAN, "Tel 090-0234-5678 ok", {}},
      {"0120, three and three digits", JAPAN, "Free 0120-123-456 ok",
       {{jp, cf::THREAT_PHONE_JP, "0120-123-456", 5}}},
      {"0120, three and four digits", JAPAN, "Free 0120-123-4567 ok",
       {{jp, cf::THREAT_PHONE_JP, "0120-123-4567", 5}}},
      {"0120 and six zeros", JAPAN, "Free 0120000000 ok", {}},
  });
}

TEST(PhoneKeywordCallbacks, LocalNumbersLeaveOutTheLeadingWhiteSpace) {
  const char* local = "phone-number/local";
  runSearchCases({
      {"space, 0 and nine digits", LOCAL, "Call 0123456789 now",
       {{local, cf::THREAT_PHONE_LOCAL, "0123456789", 5}}},
      {"single separators", LOCAL, "Call 012-345-6789 now", {{local, cf::THREAT_PHONE_LOCAL, "012-345-6789", 5}}},
      {"after a newline", LOCAL, "Call\n0123456789", {{local, cf::THREAT_PHONE_LOCAL, "0123456789", 5}}},
      {"two separators in a row", LOCAL, "Call 012--3456789 now", {}},
      {"a letter after the ninth digit", LOCAL, "Call 0123456789x", {}},
  });
}

TEST(PhoneKeywordCallbacks, TurkishColombianAndChineseNumbers) {
  runSearchCases({
      {"Turkish 3, 2 and 2 digits", TURKEY, "Tel 0212 345 67 89 ok",
       {{"phone-number/tr", cf::THREAT_PHONE_TR, "0212 345 67 89", 4}}},
      {"Turkish seven digits", TURKEY, "Tel 02123456789 ok",
       {{"phone-number/tr", cf::THREAT_PHONE_TR, "02123456789", 4}}},
      {"Turkish dash and seven digits", TURKEY, "Tel 0212-3456789 ok", {}},
      {"Colombian eight digits", COLOMBIA, "Tel 051 23456789 ok",
       {{"phone-number/co", cf::THREAT_PHONE_CO, "051 23456789", 4}}},
      {"Colombian first digit 1", COLOMBIA, "Tel 05112345678 ok", {}},
      {"Chinese mobile", CHINA, "Tel 0086 131 2345 6789 ok",
       {{"phone-number/cn", cf::THREAT_PHONE_CN, "0086 131 2345 6789", 4}}},
      {"Chinese number followed by a letter", CHINA, "Tel 0086 131 2345 6789x", {}},
  });
}

TEST(PhoneKeywordCallbacks, MacaoAndHongKongReportToTheirOwnPolicies) {
  const std::string buffer = "Tel (852) 2123 4567 ok";
  const Expected macao{"phone-number/mo", cf::THREAT_PHONE_MO, "(852) 2123 4567", 4};
  const Expected hongKong{"phone-number/hk", cf::THREAT_PHONE_HK, "(852) 2123 4567", 4};
  const struct {
    const char* label;
    std::vector<Enable> enable;
    std::vector<Expected> reports;
  } cases[] = {
      {"Hong Kong only", {HONG_KONG}, {hongKong}},
      {"Macao only", {MACAO}, {macao}},
      {"both, Macao first", {HONG_KONG, MACAO}, {macao, hongKong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PhoneScan phones(c.enable);
    expectReports(c.reports, phones.scan.search(buffer));
  }
}

TEST(PhoneKeywordCallbacks, ABlockingMacaoReportEndsTheSearch) {
  PhoneScan phones({MACAO, HONG_KONG}, cf::CONFIG_ACTION_BLOCK);
  phones.policy->setScanMacaoPhone(cf::CONFIG_ACTION_BLOCK);
  const KeywordSearch found = phones.scan.search("Tel (853) 6612 3456, 0853 6612 3457");
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("phone-number/mo", found.reports[0].typeName);
}

TEST(PhoneKeywordCallbacks, AStoppedScanEndsTheSearchAfterTheReport) {
  PhoneScan phones({MACAO, HONG_KONG});
  const KeywordSearch stopped = phones.scan.search("Tel (853) 6612 3456 ok", true);
  EXPECT_TRUE(stopped.stopped);
  ASSERT_EQ(1u, stopped.reports.size());
  EXPECT_EQ("phone-number/mo", stopped.reports[0].typeName);

  PhoneScan international({INTERNATIONAL});
  const std::string twice = "+44 1234567890, +49 1234567890";
  EXPECT_EQ(1u, international.scan.search(twice, true).reports.size());
  EXPECT_EQ(2u, international.scan.search(twice).reports.size());
}

TEST(PhoneKeywordCallbacks, ChecksReadNothingOutsideTheText) {
  const struct {
    const char* label;
    cf::MatchCallback callback;
    unsigned long category;
    Enable enable;
    std::string keyword;  // lower-cased
    std::string number;   // after the keyword, ending the buffer
    std::string reported;  // from the keyword start; empty when nothing
  } cases[] = {
      {"international", cf::phoneNumberCb, CATEGORY_PHONE, INTERNATIONAL, "+44", " 1234567890", "+44 1234567890"},
      {"international cut short", cf::phoneNumberCb, CATEGORY_PHONE, INTERNATIONAL, "+44", " 1234567", ""},
      {"korean", cf::koPhoneCb, CATEGORY_KOREA, KOREA, "010", "-1234-5678", "010-1234-5678"},
      {"korean short", cf::koPhoneCb, CATEGORY_KOREA, KOREA, "02", "-123-4567", "02-123-4567"},
      {"korean cut short", cf::koPhoneCb, CATEGORY_KOREA, KOREA, "02", "-123-456", ""},
      {"japanese", cf::jpPhoneCb, CATEGORY_JAPAN, JAPAN, "090", "-1234-5678", "090-1234-5678"},
      {"japanese cut short", cf::jpPhoneCb, CATEGORY_JAPAN, JAPAN, "090", "-1234-567", ""},
      {"japanese special", cf::jpSpecialPhoneCb, CATEGORY_JAPAN_SPECIAL, JAPAN, "0120", "-123-4567",
       "0120-123-4567"},
      {"japanese special six digits", cf::jpSpecialPhoneCb, CATEGORY_JAPAN_SPECIAL, JAPAN, "0120", "123456",
       "0120123456"},
      {"local", cf::localPhoneCb, CATEGORY_LOCAL, LOCAL, " 0", "123456789", "0123456789"},
      {"local cut short", cf::localPhoneCb, CATEGORY_LOCAL, LOCAL, " 0", "12345678", ""},
      {"chinese", cf::cnPhoneCb, CATEGORY_CHINA, CHINA, "0086", " 13123456789", "0086 13123456789"},
      {"chinese cut short", cf::cnPhoneCb, CATEGORY_CHINA, CHINA, "0086", " 1312345678", ""},
      {"hong kong", cf::maHkPhoneCb, CATEGORY_MACAO_HONG_KONG, HONG_KONG, "(852)", " 2123 4567", "(852) 2123 4567"},
      {"hong kong cut short", cf::maHkPhoneCb, CATEGORY_MACAO_HONG_KONG, HONG_KONG, "(852)", " 2123 456", ""},
      {"turkish", cf::trPhoneCb, CATEGORY_TURKEY, TURKEY, "0212", " 345 67 89", "0212 345 67 89"},
      {"turkish cut short", cf::trPhoneCb, CATEGORY_TURKEY, TURKEY, "0212", " 345 67 8", ""},
      {"colombian", cf::coPhoneCb, CATEGORY_COLOMBIA, COLOMBIA, "051", "23456789", "05123456789"},
      {"colombian cut short", cf::coPhoneCb, CATEGORY_COLOMBIA, COLOMBIA, "051", "2345678", ""},
  };
  for (const auto& c : cases) {
    PhoneScan phones({c.enable});
    for (std::size_t offset = 0; offset <= 3; ++offset) {
      SCOPED_TRACE(std::string(c.label) + " at offset " + std::to_string(offset));
      const std::string before(offset, ' ');
      const std::size_t keywordEnd = offset + c.keyword.size();
      // The number ends the buffer, and so does the keyword alone.
      for (const std::string& text : {before + c.keyword + c.number, before + c.keyword}) {
        const bool whole = text.size() > keywordEnd;
        const KeywordSearch found = phones.scan.callAt(c.callback, c.category, c.keyword, text, text, keywordEnd);
        if (!whole || c.reported.empty()) {
          EXPECT_TRUE(found.reports.empty());
          continue;
        }
        // Local numbers are reported from the 0, after the keyword's white space.
        const std::size_t reportStart = c.callback == cf::localPhoneCb ? offset + 1 : offset;
        ASSERT_EQ(1u, found.reports.size());
        EXPECT_EQ(c.reported, found.reports[0].text);
        EXPECT_EQ(reportStart, found.reports[0].matchOffset);
        EXPECT_FALSE(found.ended);
      }
    }
  }
}

// Realistic numbers of many countries in their usual layouts, each searched as
// "Tel: <number>\n" with one detector enabled: what is reported where the number
// starts must be what the generator's model of the checks says.
std::string joined(const char* const* table) {
  std::string keywords;
  for (; *table != nullptr; ++table) keywords += std::string(keywords.empty() ? "" : ",") + *table;
  return keywords;
}

std::string generatorPath() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/keyword_phones.py";
}

struct GeneratedKind {
  std::vector<Enable> enable;
  std::vector<const char*> typeNames;
};

TEST(PhoneKeywordCallbacks, RealisticNumbersAreMeasuredAsTheChecksSay) {
  const std::vector<std::string> arguments = {
      generatorPath(),
      "intl=" + joined(cf::COUNTRY_CALLING_CODES),
      "kr=" + joined(cf::KOREAN_PHONE_CODES),
      "jp=" + joined(cf::JAPAN_PHONE_CODES),
      "jpspecial=" + joined(cf::JAPAN_SPECIAL_PHONE_CODES),
      "local=" + joined(cf::LOCAL_AREA_PHONE_CODE),
      "cn=" + joined(cf::CHINA_PHONE_CODES),
      "mohk=" + joined(cf::MACAO_HK_PHONE_CODES),
      "tr=" + joined(cf::TURKEY_PHONE_CODES),
      "co=" + joined(cf::COLOMBIA_PHONE_CODE),
  };
  const qvp_test::RunResult generated = qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, arguments, 120000);
  if (generated.exitCode == qvp_test::GENERATOR_SKIPPED_EXIT) GTEST_SKIP() << "python3-phonenumbers is missing";
  ASSERT_EQ(0, generated.exitCode) << "the phone generator failed";

  const std::map<std::string, GeneratedKind> kinds = {
      {"intl", {{INTERNATIONAL}, {"phone-number"}}},
      {"kr", {{KOREA}, {"phone-number/kr"}}},
      {"jp", {{JAPAN}, {"phone-number/jp"}}},
      {"local", {{LOCAL}, {"phone-number/local"}}},
      {"cn", {{CHINA}, {"phone-number/cn"}}},
      {"mohk", {{MACAO, HONG_KONG}, {"phone-number/mo", "phone-number/hk"}}},
      {"tr", {{TURKEY}, {"phone-number/tr"}}},
      {"co", {{COLOMBIA}, {"phone-number/co"}}},
  };
  std::map<std::string, std::unique_ptr<PhoneScan>> scans;
  std::map<std::string, std::pair<std::size_t, std::size_t>> tallies;  // accepted, refused
  const std::string prefix = "Tel: ";
  std::size_t mismatches = 0;
  for (const std::string& line : qvp_test::splitText(generated.output, '\n')) {
    std::vector<std::string> fields = qvp_test::splitText(line, '\t');
    if (fields.size() == 2) fields.push_back("");
    ASSERT_EQ(3u, fields.size()) << line;
    const auto kind = kinds.find(fields[0]);
    ASSERT_NE(kinds.end(), kind) << line;
    auto& phones = scans[kind->first];
    if (!phones) phones = std::make_unique<PhoneScan>(kind->second.enable);

    std::vector<std::string> expected;
    for (const std::string& length : qvp_test::splitText(fields[2], ',')) {
      expected.push_back(qvp_test::asciiLowerCase(fields[1]).substr(0, std::stoul(length)));
    }
    (expected.empty() ? tallies[kind->first].second : tallies[kind->first].first) += 1;
    const KeywordSearch found = phones->scan.search(prefix + fields[1] + "\n");
    for (const char* typeName : kind->second.typeNames) {
      std::vector<std::string> reported;
      for (const KeywordReport& report : found.reports) {
        if (report.matchOffset == prefix.size() && report.typeName == typeName) reported.push_back(report.text);
      }
      std::sort(reported.begin(), reported.end(),
                [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
      if (reported != expected && ++mismatches <= 20) {
        ADD_FAILURE() << typeName << " for \"" << fields[1] << "\": " << reported.size() << " reports, expected "
                      << expected.size() << (expected.empty() ? "" : " (\"" + expected.back() + "\")");
      }
    }
  }
  EXPECT_EQ(0u, mismatches);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    EXPECT_GT(tallies[kind.first].first, 0u) << "no number is reported";
    EXPECT_GT(tallies[kind.first].second, 0u) << "no number is refused";
  }
}

}  // namespace
