// The compiled-in keyword tables, how one table is added under its category, and
// which tables a policy's word-list load adds, in which order.

#include "src/dlp/cap/detect/KeywordTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "support/OracleDriverCases.h"
#include "support/ChildProcess.h"
#include "src/dlp/cap/detect/BaseCAPDetect.h"
#include "src/dlp/cap/LowerCase.h"

namespace {


using Setter = qvp_test::DetectorSetter;

std::vector<std::string> entriesOf(const char* const* table) {
  std::vector<std::string> entries;
  for (; *table != nullptr; ++table) entries.emplace_back(*table);
  return entries;
}

std::string lowerCased(const std::string& word) { return cf::toLowerCase(word.data(), word.data() + word.size()); }

// The keys of the list's keywords that carry `category`.
std::set<std::string> keysUnder(const cf::WordList& list, unsigned long category) {
  std::set<std::string> keys;
  for (const auto& info : list.words()) {
    for (const cf::KeywordHandler& handler : info->handlers) {
      if (handler.category == category) keys.insert(info->key);
    }
  }
  return keys;
}

// Every category of the list's keywords.
std::set<unsigned long> categoriesOf(const cf::WordList& list) {
  std::set<unsigned long> categories;
  for (const auto& info : list.words()) {
    for (const cf::KeywordHandler& handler : info->handlers) categories.insert(handler.category);
  }
  return categories;
}

const cf::WordInfo* keyword(const cf::WordList& list, const std::string& key) {
  const auto found = list.words().find(std::string_view(key));
  return found == list.words().end() ? nullptr : found->get();
}

struct TableCase {
  unsigned long id;
  const char* const* table;
  std::size_t entries;
  const char* first;
  const char* last;
};

const TableCase TABLES[] = {
    {98, cf::COUNTRY_CALLING_CODES, 785, "+1", "0082"},
    {201, cf::PASSPORT_TYPE_OLD, 261, " MP", "\nPU"},
    {202, cf::PASSPORT_TYPE_NEW, 18, " O", "\nR"},
    {203, cf::DRIVING_LICENSE_TYPE, 16, "서울", "부산"},
    {204, cf::KOREAN_PHONE_CODES, 36, "02", "전화:"},
    {206, cf::JAPAN_PHONE_CODES, 4, "020", "090"},
    {207, cf::JAPAN_SPECIAL_PHONE_CODES, 99, "0010", "0990"},
    {208, cf::LOCAL_AREA_PHONE_CODE, 3, " 0", "\n0"},
    {209, cf::DATE_MONTHS, 23, "January ", "Dec "},
    {210, cf::STATES_ZONE_0, 21, "Connecticut", "Fleet Post Office Europe"},
    {211, cf::STATES_ZONE_1, 6, "Delaware", "PA"},
    {212, cf::STATES_ZONE_2, 12, "District of Columbia", "WV"},
    {213, cf::STATES_ZONE_3, 13, "Alabama", "Fleet Post Office Americas"},
    {214, cf::STATES_ZONE_4, 8, "Indiana", "OH"},
    {215, cf::STATES_ZONE_5, 12, "Iowa", "WI"},
    {216, cf::STATES_ZONE_6, 8, "Illinois", "NE"},
    {217, cf::STATES_ZONE_7, 8, "Arkansas", "TX"},
    {218, cf::STATES_ZONE_8, 14, "Arizona", "WY"},
    {219, cf::STATES_ZONE_9, 25, "Alaska", "Fleet Post Office Pacific"},
    {224, cf::FOREIGN_ID_CHINA, 250, "AND", "ZWE"},
    {225, cf::CHINA_SPECIAL_ID, 6, " M", "\nH"},
    {229, cf::CHINA_PHONE_CODES, 3, "086", "(86"},
    {230, cf::MACAO_HK_PHONE_CODES, 6, "0852", "00853"},
    {231, cf::TURKEY_PHONE_CODES, 117, nullptr, "0559"},
    {237, cf::INDIA_REGIONS, 36, "Andaman and Nicobar Islands", "West Bengal"},
    {238, cf::COLOMBIA_STREET, 16, "Calle ", "Esquina\t"},
    {239, cf::COLOMBIA_PHONE_CODE, 56, "051", "04448"},
    {240, cf::GREECE_ID_TYPE, 66, "Ά ", "Ϋ-"},
    {241, cf::POLAND_STREET, 4, "ul.", "os."},
    {242, cf::JAPAN_STREET, 47, "愛知県", "北海道"},
    {243, cf::JAPAN_EN_STREET, 47, "Aichi", "Yamanashi"},
};

TEST(KeywordTables, EachTableHasItsEntriesAndEnds) {
  for (const TableCase& row : TABLES) {
    SCOPED_TRACE(row.id);
    const std::vector<std::string> entries = entriesOf(row.table);
    ASSERT_EQ(row.entries, entries.size());
    if (row.first != nullptr) {
      EXPECT_EQ(row.first, entries.front());
    }
    EXPECT_EQ(row.last, entries.back());
  }
}

TEST(KeywordTables, AddingATableAddsEachOfItsEntriesUnderItsId) {
  for (const TableCase& row : TABLES) {
    SCOPED_TRACE(row.id);
    qvp_test::KeywordScan scan;
    const auto policy = scan.addPolicy("Tables");
    cf::BaseCAPDetect::addStrings(scan.list, row.id, policy);

    std::set<std::string> expected;
    for (const std::string& entry : entriesOf(row.table)) expected.insert(lowerCased(entry));
    EXPECT_EQ(expected, keysUnder(scan.list, row.id));
    EXPECT_EQ(std::set<unsigned long>{row.id}, categoriesOf(scan.list));
    EXPECT_EQ(expected.size(), scan.list.words().size());
  }
}

TEST(KeywordTables, CallingCodesComeInThreeFormsInTextOrder) {
  const std::vector<std::string> entries = entriesOf(cf::COUNTRY_CALLING_CODES);
  const std::vector<std::string> closing = {"Phone:", "Phone ", "Telefon:", "Telefono:", "0082"};
  const std::vector<std::string> colombia = {"01157", "001157", "(+57)", "(0057)", "(01157)", "(001157)"};
  ASSERT_TRUE(std::equal(closing.begin(), closing.end(), entries.end() - closing.size()));

  std::vector<std::string> codes;
  std::size_t i = 0;
  while (i + closing.size() < entries.size()) {
    ASSERT_EQ('+', entries[i][0]) << i;
    const std::string code = entries[i].substr(1);
    EXPECT_EQ("011-" + code, entries[i + 1]);
    EXPECT_EQ("00" + code, entries[i + 2]);
    codes.push_back(code);
    i += 3;
    if (code == "57") {
      ASSERT_TRUE(std::equal(colombia.begin(), colombia.end(), entries.begin() + i));
      i += colombia.size();
    }
  }
  EXPECT_EQ(entries.size() - closing.size(), i);
  EXPECT_EQ(258u, codes.size());
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(codes.end(), std::adjacent_find(codes.begin(), codes.end()));
  for (const char* code : {"1", "1242", "1939", "20", "211", "44", "57", "39066", "5399", "7840", "88213", "99544"}) {
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), code)) << code;
  }
  // "1" and its Caribbean and Pacific area codes come before "20".
  EXPECT_EQ("1242", codes[1]);
  const auto lastNorthAmerican = std::find(codes.begin(), codes.end(), "1939");
  ASSERT_NE(codes.end(), lastNorthAmerican);
  EXPECT_EQ("20", *(lastNorthAmerican + 1));
  EXPECT_EQ("211", *(lastNorthAmerican + 2));
  for (const char* entry : {"+44", "011-44", "0044", "(+57)"}) {
    EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), entry)) << entry;
  }
}

// python3-phonenumbers knows the assigned country codes and which area codes of
// "1" belong to members other than the United States and Canada.
TEST(KeywordTables, CallingCodesHoldEveryCodeThatPhonenumbersKnows) {
  const char script[] = R"py(
import re, phonenumbers
from phonenumbers import PhoneMetadata
codes = set(map(str, phonenumbers.COUNTRY_CODE_TO_REGION_CODE))
for region in phonenumbers.COUNTRY_CODE_TO_REGION_CODE[1]:
    for area in (PhoneMetadata.metadata_for_region(region).leading_digits or '').split('|'):
        parts = re.fullmatch(r'(\d)(\d|\[\d+\])(\d)', area)
        for middle in (parts.group(2).strip('[]') if parts else ''):
            codes.add('1' + parts.group(1) + middle + parts.group(3))
print('\n'.join(sorted(codes)))
)py";
  const qvp_test::RunResult known =
      qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {"-c", script}, 60000);
  ASSERT_EQ(0, known.exitCode);

  const std::vector<std::string> entries = entriesOf(cf::COUNTRY_CALLING_CODES);
  const std::set<std::string> table(entries.begin(), entries.end());
  std::istringstream lines(known.output);
  std::size_t count = 0;
  for (std::string code; std::getline(lines, code);) {
    EXPECT_EQ(1u, table.count("+" + code)) << code;
    ++count;
  }
  EXPECT_LT(230u, count);
}

TEST(KeywordTables, WhiteSpaceFormsPrecedeEachCodeBySpaceTabAndNewline) {
  for (const char* const* table : {cf::PASSPORT_TYPE_OLD, cf::PASSPORT_TYPE_NEW, cf::LOCAL_AREA_PHONE_CODE,
                                   cf::CHINA_SPECIAL_ID}) {
    const std::vector<std::string> entries = entriesOf(table);
    ASSERT_EQ(0u, entries.size() % 3);
    std::set<std::string> codes;
    for (std::size_t i = 0; i < entries.size(); i += 3) {
      const std::string code = entries[i].substr(1);
      EXPECT_EQ(" " + code, entries[i]);
      EXPECT_EQ("\t" + code, entries[i + 1]);
      EXPECT_EQ("\n" + code, entries[i + 2]);
      codes.insert(code);
    }
    EXPECT_EQ(entries.size() / 3, codes.size());
  }
}

TEST(KeywordTables, NumberedTablesFollowTheirPatterns) {
  const std::vector<std::string> special = entriesOf(cf::JAPAN_SPECIAL_PHONE_CODES);
  for (int i = 1; i <= 99; ++i) {
    EXPECT_EQ("0" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "0", special[i - 1]);
  }

  const std::vector<std::string> turkish = entriesOf(cf::TURKEY_PHONE_CODES);
  const std::vector<std::string> geographic(turkish.begin(), turkish.begin() + 83);
  EXPECT_EQ(83u, std::set<std::string>(geographic.begin(), geographic.end()).size());
  EXPECT_EQ("0212", *std::min_element(geographic.begin(), geographic.end()));
  EXPECT_EQ("0488", *std::max_element(geographic.begin(), geographic.end()));
  EXPECT_EQ("0850", turkish[83]);
  std::vector<std::string> mobile = {"0501", "0505", "0506", "0507"};
  for (int prefix = 530; prefix <= 559; ++prefix) {
    if (prefix != 550) mobile.push_back("0" + std::to_string(prefix));
  }
  EXPECT_EQ(mobile, std::vector<std::string>(turkish.begin() + 84, turkish.end()));

  const std::vector<std::string> colombia = entriesOf(cf::COLOMBIA_PHONE_CODE);
  const std::vector<std::string> forms = {"051", "071", "091", "04141", "04681", "04561", "04441"};
  const std::string lastDigits = "12235678";
  for (std::size_t group = 0; group < lastDigits.size(); ++group) {
    for (std::size_t form = 0; form < forms.size(); ++form) {
      std::string expected = forms[form];
      expected.back() = lastDigits[group];
      EXPECT_EQ(expected, colombia[group * forms.size() + form]);
    }
  }

  const std::vector<std::string> greek = entriesOf(cf::GREECE_ID_TYPE);
  for (std::size_t i = 0; i < greek.size(); i += 2) {
    const std::string letter = greek[i].substr(0, greek[i].size() - 1);
    EXPECT_EQ(letter + " ", greek[i]);
    EXPECT_EQ(letter + "-", greek[i + 1]);
  }
}

TEST(KeywordTables, ChineseForeignIdCodesFollowTheTwoLetterOrder) {
  const std::vector<std::string> codes = entriesOf(cf::FOREIGN_ID_CHINA);
  const std::vector<std::string> start = {"AND", "ARE", "AFG"};
  const std::vector<std::string> end = {"ZAF", "ZMB", "ZWE"};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), codes.begin()));
  EXPECT_TRUE(std::equal(end.begin(), end.end(), codes.end() - end.size()));
  const auto nkr = std::find(codes.begin(), codes.end(), "NKR");
  ASSERT_NE(codes.end(), nkr);
  EXPECT_EQ("NIC", *(nkr - 1));
  EXPECT_EQ("NLD", *(nkr + 1));
  EXPECT_EQ(codes.size(), std::set<std::string>(codes.begin(), codes.end()).size());
}

TEST(KeywordTables, UnknownIdLogsAndAddsNothing) {
  for (const unsigned long id : {205ul, 220ul, 200ul, 226ul, 235ul, 370ul}) {
    SCOPED_TRACE(id);
    qvp_test::KeywordScan scan;
    cf::BaseCAPDetect::addStrings(scan.list, id, scan.addPolicy("Tables"));
    EXPECT_TRUE(scan.list.words().empty());
    EXPECT_TRUE(scan.logged("Error, string ID: " + std::to_string(id) + " is unknown")) << scan.log();
  }
}

TEST(KeywordTables, TwoPoliciesEnablingATableShareEachKeyword) {
  qvp_test::KeywordScan scan;
  const auto first = scan.addPolicy("First");
  const auto second = scan.addPolicy("Second");
  cf::BaseCAPDetect::addStrings(scan.list, 209, first);
  cf::BaseCAPDetect::addStrings(scan.list, 209, second);

  ASSERT_EQ(23u, scan.list.words().size());
  for (const auto& info : scan.list.words()) {
    SCOPED_TRACE(info->key);
    const cf::PolicySet* policies = scan.list.policySets().getSet(info->policySetIndex);
    ASSERT_NE(nullptr, policies);
    ASSERT_EQ(2u, policies->size());
    EXPECT_EQ(first, (*policies)[0]);
    EXPECT_EQ(second, (*policies)[1]);
    ASSERT_EQ(1u, info->handlers.size());
    EXPECT_EQ(209u, info->handlers[0].category);
  }
}

struct DetectorCase {
  const char* name;
  Setter enable;
  std::vector<unsigned long> categories;
};

const DetectorCase DETECTORS[] = {
    {"phone", &cf::ScannerPolicy::setScanPhone, {98}},
    {"Korean passport", &cf::ScannerPolicy::setScanPassportKo, {201, 202}},
    {"Korean driving licence", &cf::ScannerPolicy::setScanDrivingLicenseKo, {203}},
    {"Korean phone", &cf::ScannerPolicy::setScanKoPhone, {204}},
    {"Japanese phone", &cf::ScannerPolicy::setScanJpPhone, {206, 207}},
    {"date", &cf::ScannerPolicy::setScanDate, {209}},
    {"US address", &cf::ScannerPolicy::setScanAddress, {210, 211, 212, 213, 214, 215, 216, 217, 218, 219}},
    {"Chinese foreign id", &cf::ScannerPolicy::setScanChinaForeignId, {224}},
    {"Chinese special id", &cf::ScannerPolicy::setScanChinaSpecialId, {225}},
    {"Chinese phone", &cf::ScannerPolicy::setScanChinaPhone, {229}},
    {"Macao phone", &cf::ScannerPolicy::setScanMacaoPhone, {230}},
    {"Hong Kong phone", &cf::ScannerPolicy::setScanHKPhone, {230}},
    {"Turkish phone", &cf::ScannerPolicy::setScanTurkishPhone, {231}},
    {"India address", &cf::ScannerPolicy::setScanIndiaAddress, {237}},
    {"Colombia address", &cf::ScannerPolicy::setScanColombiaStreet, {238}},
    {"Greek id", &cf::ScannerPolicy::setScanGreeceId, {240}},
    {"Poland address", &cf::ScannerPolicy::setScanPolandStreet, {241}},
    {"Japan address", &cf::ScannerPolicy::setScanJapanStreet, {242, 243}},
};

TEST(KeywordTables, WordListLoadAddsTheTablesOfTheEnabledDetectorOnly) {
  for (const DetectorCase& row : DETECTORS) {
    SCOPED_TRACE(row.name);
    qvp_test::KeywordScan scan;
    const auto policy = scan.addPolicy("Detector");
    ((*policy).*row.enable)(cf::CONFIG_ACTION_REPORT);
    EXPECT_EQ(0, scan.load(policy));

    qvp_test::KeywordScan reference;
    const auto tables = reference.addPolicy("Tables");
    for (const unsigned long category : row.categories) cf::BaseCAPDetect::addStrings(reference.list, category, tables);

    EXPECT_EQ(std::set<unsigned long>(row.categories.begin(), row.categories.end()), categoriesOf(scan.list));
    for (const unsigned long category : row.categories) {
      EXPECT_EQ(keysUnder(reference.list, category), keysUnder(scan.list, category)) << category;
    }
    EXPECT_EQ(reference.list.words().size(), scan.list.words().size());
  }
}

TEST(KeywordTables, WordListLoadOfAPolicyWithoutDetectorsAddsOnlyItsWords) {
  qvp_test::KeywordScan scan;
  const auto policy = scan.addPolicy("Plain");
  EXPECT_EQ(1, scan.load(policy, "invoice\n"));
  ASSERT_EQ(1u, scan.list.words().size());
  EXPECT_EQ(std::set<unsigned long>{cf::KEYWORD_CATEGORY_WORD}, categoriesOf(scan.list));
}

TEST(KeywordTables, SharedKeywordTakesItsCategoriesInLoadOrder) {
  qvp_test::KeywordScan scan;
  const auto policy = scan.addPolicy("Phones");
  policy->setScanJpPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanMacaoPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanChinaPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanKoPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanPhone(cf::CONFIG_ACTION_REPORT);
  scan.load(policy);

  const struct {
    const char* key;
    std::vector<unsigned long> categories;
  } shared[] = {
      {"020", {204, 206}},   // Korean and Japanese mobile prefix
      {"0086", {98, 229}},   // China's international form
      {"00852", {98, 230}},  // Hong Kong's international form
      {"0082", {98}},        // Korea's international form, twice in the table
  };
  for (const auto& row : shared) {
    SCOPED_TRACE(row.key);
    const cf::WordInfo* info = keyword(scan.list, row.key);
    ASSERT_NE(nullptr, info);
    std::vector<unsigned long> categories;
    for (const cf::KeywordHandler& handler : info->handlers) categories.push_back(handler.category);
    EXPECT_EQ(row.categories, categories);
  }
}

}  // namespace
