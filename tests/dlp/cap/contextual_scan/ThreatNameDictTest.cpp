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

// Every row as it must read, in its stored order.
const std::vector<std::pair<std::string, std::string>> EXPECTED_ROWS = {
    {"address/co", "Address/Colombia"},
    {"address/de", "Address/Germany"},
    {"address/ie", "Address/Ireland"},
    {"address/in", "Address/India"},
    {"address/jp", "Address/Japan"},
    {"address/pl", "Address/Poland"},
    {"address/uk", "Address/UnitedKingdom"},
    {"address/us", "Address/USA"},
    {"credit-card/amex", "Credit_Card/Amex"},
    {"credit-card/carte-blanche", "Credit_Card/Diners(Carte_Blanche)"},
    {"credit-card/china-unionpay", "Credit_Card/China_UnionPay"},
    {"credit-card/diners", "Credit_Card/Diners"},
    {"credit-card/discover", "Credit_Card/Discover"},
    {"credit-card/jcb", "Credit_Card/JCB"},
    {"credit-card/maestro", "Credit_Card/Maestro"},
    {"credit-card/mastercard", "Credit_Card/Mastercard"},
    {"credit-card/mir", "Credit_Card/MIR"},
    {"credit-card/visa", "Credit_Card/Visa"},
    {"date", "Date"},
    {"driving-license/de", "Driving_License/Germany"},
    {"driving-license/gb", "Driving_License/UK"},
    {"driving-license/it", "Driving_License/Italy"},
    {"driving-license/kr", "Driving_License/Korea"},
    {"e-mail", "E-mail"},
    {"health-insurance-number/au", "Health_Insurance_Number/Australia"},
    {"health-insurance-number/ca", "Health_Insurance_Number/Canada"},
    {"health-insurance-number/gb", "Health_Insurance_Number/UK"},
    {"health-insurance-number/kr", "Health_Insurance_Number/Korea"},
    {"iban", "IBAN"},
    {"id/ae", "ID/UAE"},
    {"id/al", "ID/Albania"},
    {"id/ar", "ID/Argentina"},
    {"id/be", "ID/Belgium"},
    {"id/bg", "ID/Bulgaria"},
    {"id/br", "ID/Brazil"},
    {"id/cl", "ID/Chile"},
    {"id/cn", "ID/China_Mainland"},
    {"id/cn/foreign", "ID/China_Mainland"},
    {"id/cn/special", "ID/China_Mainland"},
    {"id/cz", "ID/Czech"},
    {"id/de/new", "ID/Germany"},
    {"id/de/old", "ID/Germany"},
    {"id/dk", "ID/Denmark"},
    {"id/ec", "ID/Ecuador"},
    {"id/ee", "ID/Estonia"},
    {"id/fi", "ID/Finland"},
    {"id/fr", "ID/France"},
    {"id/gr", "ID/Greece"},
    {"id/hk", "ID/Hong_Kong"},
    {"id/hr", "ID/Croatia"},
    {"id/id", "ID/Indonesia"},
    {"id/il", "ID/Israel"},
    {"id/is", "ID/Iceland"},
    {"id/it", "ID/Italy"},
    {"id/kz", "ID/Kazakhstan"},
    {"id/lt", "ID/Lithuania"},
    {"id/lv", "ID/Latvia"},
    {"id/mo", "ID/Macao"},
    {"id/mx", "ID/Mexico"},
    {"id/my", "ID/Malaysia"},
    {"id/no", "ID/Norway"},
    {"id/pe", "ID/Peru"},
    {"id/pl", "ID/Poland"},
    {"id/pt", "ID/Portugal"},
    {"id/sg", "ID/Singapore"},
    {"id/th", "ID/Thailand"},
    {"id/tr", "ID/Turkey"},
    {"id/za", "ID/South_Africa"},
    {"passport/au", "Passport/Australia"},
    {"passport/ca", "Passport/Canada"},
    {"passport/cn", "Passport/China_Mainland"},
    {"passport/de", "Passport/Germany"},
    {"passport/fi", "Passport/Finland"},
    {"passport/fr", "Passport/France"},
    {"passport/gb", "Passport/UK"},
    {"passport/hk", "Passport/Hong_Kong"},
    {"passport/ie", "Passport/Ireland"},
    {"passport/jp", "Passport/Japan"},
    {"passport/kr/new", "Passport/Korea"},
    {"passport/kr/old", "Passport/Korea"},
    {"passport/mo", "Passport/Macao"},
    {"phone-number", "Phone_Number/International"},
    {"phone-number/cn", "Phone_Number/China_Mainland"},
    {"phone-number/co", "Phone_Number/Colombia"},
    {"phone-number/de", "Phone_Number/Germany"},
    {"phone-number/hk", "Phone_Number/Hong_Kong"},
    {"phone-number/in", "Phone_Number/India"},
    {"phone-number/jp", "Phone_Number/Japan"},
    {"phone-number/kr", "Phone_Number/Korea"},
    {"phone-number/mo", "Phone_Number/Macao"},
    {"phone-number/tr", "Phone_Number/Turkey"},
    {"phone-number/ua", "Phone_Number/Ukraine"},
    {"phone-number/us", "Phone_Number/USA"},
    {"ssn/at", "SSN/Austria"},
    {"ssn/ca", "SSN/Canada"},
    {"ssn/ch/new", "SSN/Switzerland"},
    {"ssn/ch/old", "SSN/Switzerland"},
    {"ssn/cy", "SSN/Cyprus"},
    {"ssn/de", "SSN/Germany"},
    {"ssn/es", "SSN/Spain"},
    {"ssn/fr", "SSN/France"},
    {"ssn/gb", "SSN/UK"},
    {"ssn/gr", "SSN/Greece"},
    {"ssn/hu", "SSN/Hungary"},
    {"ssn/ie", "SSN/Ireland"},
    {"ssn/in", "SSN/India"},
    {"ssn/jp", "SSN/Japan"},
    {"ssn/kr", "SSN/Korea"},
    {"ssn/lu", "SSN/Luxembourg"},
    {"ssn/nl", "SSN/Netherlands"},
    {"ssn/pl", "SSN/Poland"},
    {"ssn/ro", "SSN/Romania"},
    {"ssn/ru", "SSN/Russia"},
    {"ssn/se", "SSN/Sweden"},
    {"ssn/tw", "SSN/Taiwan"},
    {"ssn/us", "SSN/USA"},
    {"swift", "SWIFT"},
    {"tax-id/au", "Tax_ID/Australia"},
    {"tax-id/bg", "Tax_ID/Bulgaria"},
    {"tax-id/br", "Tax_ID/Brazil"},
    {"tax-id/ec", "Tax_ID/Ecuador"},
    {"tax-id/es", "Tax_ID/Spain"},
    {"tax-id/intl", "Tax_ID/International"},
    {"tax-id/pe", "Tax_ID/Peru"},
    {"tax-id/us", "Tax_ID/USA"},
    {"vat-number/de", "Vat_ID/Germany"},
    {"vat-number/fi", "Vat_ID/Finland"},
    {"vat-number/gr", "Vat_ID/Greece"},
    {"vat-number/ie", "Vat_ID/Ireland"},
    {"vat-number/it", "Vat_ID/Italy"},
    {"vat-number/lu", "Vat_ID/Luxembourg"},
    {"vat-number/pl", "Vat_ID/Poland"},
    {"vat-number/si", "Vat_ID/Slovenia"},
};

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
  ASSERT_EQ(EXPECTED_ROWS.size(), THREAT_NAME_DICT_SIZE);
  for (size_t i = 0; i < THREAT_NAME_DICT_SIZE; ++i) {
    EXPECT_EQ(EXPECTED_ROWS[i].first, THREAT_NAME_DICT[i].first) << i;
    EXPECT_EQ(EXPECTED_ROWS[i].second, THREAT_NAME_DICT[i].second) << i;
    if (i > 0) {
      EXPECT_LT(strcasecmp(THREAT_NAME_DICT[i - 1].first, THREAT_NAME_DICT[i].first), 0) << i;
    }
  }
}

TEST(ThreatNameDict, TranslatesEveryRowIgnoringCase) {
  for (const auto& row : EXPECTED_ROWS) {
    for (const std::string& name : {row.first, upperCased(row.first), alternatingCase(row.first)}) {
      const char* id = translate_threat_id(name.c_str());
      ASSERT_NE(nullptr, id) << name;
      EXPECT_EQ(row.second, id) << name;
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
