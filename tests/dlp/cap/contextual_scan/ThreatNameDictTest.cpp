#include "src/dlp/cap/contextual_scan/ThreatNameDict.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using cf::THREAT_NAME_DICT;
using cf::THREAT_NAME_DICT_SIZE;
using cf::translate_threat_id;

std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "pHoNe-NuMbEr": every second letter upper-cased.
std::string alternatingCase(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(i % 2 == 1 ? std::toupper(c) : std::tolower(c));
  }
  return text;
}

TEST(ThreatNameDict, HoldsEveryRowSortedForTheCaseInsensitiveSearch) {
  ASSERT_EQ(133u, THREAT_NAME_DICT_SIZE);
  for (size_t i = 1; i < THREAT_NAME_DICT_SIZE; ++i) {
    EXPECT_LT(strcasecmp(THREAT_NAME_DICT[i - 1].first, THREAT_NAME_DICT[i].first), 0) << i;
  }
  // Rows at both ends and a few between them.
  const std::vector<std::pair<size_t, std::pair<std::string, std::string>>> samples = {
      {0, {"address/co", "Address/Colombia"}},
      {8, {"credit-card/amex", "Credit_Card/Amex"}},
      {18, {"date", "Date"}},
      {23, {"e-mail", "E-mail"}},
      {28, {"iban", "IBAN"}},
      {81, {"phone-number", "Phone_Number/International"}},
      {116, {"swift", "SWIFT"}},
      {132, {"vat-number/si", "Vat_ID/Slovenia"}},
  };
  for (const auto& sample : samples) {
    EXPECT_EQ(sample.second.first, THREAT_NAME_DICT[sample.first].first) << sample.first;
    EXPECT_EQ(sample.second.second, THREAT_NAME_DICT[sample.first].second) << sample.first;
  }
}

TEST(ThreatNameDict, TranslatesEveryRowIgnoringCase) {
  for (const auto& row : THREAT_NAME_DICT) {
    for (const std::string& name : {std::string(row.first), upperCased(row.first), alternatingCase(row.first)}) {
      const char* id = translate_threat_id(name.c_str());
      ASSERT_NE(nullptr, id) << name;
      EXPECT_STREQ(row.second, id) << name;
    }
  }
}

TEST(ThreatNameDict, SeveralTypesShareAnEntity) {
  EXPECT_EQ(std::string("Credit_Card/Visa"), translate_threat_id("Credit-Card/VISA"));
  EXPECT_EQ(std::string("Phone_Number/International"), translate_threat_id("phone-number"));
  for (const char* name : {"id/cn", "id/cn/foreign", "id/cn/special"}) {
    EXPECT_EQ(std::string("ID/China_Mainland"), translate_threat_id(name)) << name;
  }
  for (const char* name : {"ssn/ch/new", "ssn/ch/old"}) {
    EXPECT_EQ(std::string("SSN/Switzerland"), translate_threat_id(name)) << name;
  }
  const std::set<std::string> ids(
      {translate_threat_id("id/de/new"), translate_threat_id("id/de/old"), translate_threat_id("ID/DE/OLD")});
  EXPECT_EQ(std::set<std::string>({"ID/Germany"}), ids);
}

TEST(ThreatNameDict, NamesWithoutARowGiveNull) {
  for (const char* name : {"phone-number/xx", "phone-number/", "phone", "", "a", "zzz", "vat-number/sj",
                           "vat-number/si/x", "address/co ", "word/finance", "Credit_Card/Visa"}) {
    EXPECT_EQ(nullptr, translate_threat_id(name)) << "'" << name << "'";
  }
  EXPECT_EQ(nullptr, translate_threat_id(nullptr));
}

}  // namespace
