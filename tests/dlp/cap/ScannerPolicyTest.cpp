#include "src/dlp/cap/ScannerPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using cf::ConfigActionType;
using cf::ScannerPolicy;

// Every action getter of a policy with its setter (null where the search context
// never switches the field by itself) and the content-map entry that loading
// reads into it: the content key, then the entry of the country map under it
// (null for a plain content key). A null content key: no document entry.
struct GetterRow {
  const char* name;
  ConfigActionType (ScannerPolicy::*get)() const;
  void (ScannerPolicy::*set)(ConfigActionType);
  const char* contentKey;
  const char* entryKey;
};

const GetterRow GETTERS[] = {
    {"getScanNormalSsn", &ScannerPolicy::getScanNormalSsn, &ScannerPolicy::setScanSsnNormal, "ssn", "us"},
    {"getScanKoreanSsn", &ScannerPolicy::getScanKoreanSsn, &ScannerPolicy::setScanSsnKo, "ssn", "ko"},
    {"getScanKoreanForeignRegNo", &ScannerPolicy::getScanKoreanForeignRegNo, nullptr, "ssn", "ko"},
    {"getScanTwSsn", &ScannerPolicy::getScanTwSsn, &ScannerPolicy::setScanSsnTw, "ssn", "tw"},
    {"getScanJpSsn", &ScannerPolicy::getScanJpSsn, &ScannerPolicy::setScanSsnJp, "ssn", "jp"},
    {"getScanInsuranceNoUk", &ScannerPolicy::getScanInsuranceNoUk, &ScannerPolicy::setScanInsuranceNoUk, "ssn", "uk"},
    {"getScanInsuranceNoCa", &ScannerPolicy::getScanInsuranceNoCa, &ScannerPolicy::setScanInsuranceNoCa, "ssn", "ca"},
    {"getScanRomanianCnp", &ScannerPolicy::getScanRomanianCnp, &ScannerPolicy::setScanRomanianCnp, "ssn", "ro"},
    {"getScanIrelandSsn", &ScannerPolicy::getScanIrelandSsn, &ScannerPolicy::setScanIrelandSsn, "ssn", "ie"},
    {"getScanPolishId", &ScannerPolicy::getScanPolishId, &ScannerPolicy::setScanPolishId, "idnumber", "pl"},
    {"getScanThailandId", &ScannerPolicy::getScanThailandId, &ScannerPolicy::setScanThailandId, "idnumber", "th"},
    {"getScanMexicoId", &ScannerPolicy::getScanMexicoId, &ScannerPolicy::setScanMexicoId, "idnumber", "mx"},
    {"getScanMalaysiaId", &ScannerPolicy::getScanMalaysiaId, &ScannerPolicy::setScanMalaysiaId, "idnumber", "my"},
    {"getScanDenmarkId", &ScannerPolicy::getScanDenmarkId, &ScannerPolicy::setScanDenmarkId, "idnumber", "dk"},
    {"getScanChileId", &ScannerPolicy::getScanChileId, &ScannerPolicy::setScanChileId, "idnumber", "cl"},
    {"getScanItalianCF", &ScannerPolicy::getScanItalianCF, nullptr, "tax_id", "it"},
    {"getScanNorthAmericanCUSIP", &ScannerPolicy::getScanNorthAmericanCUSIP, &ScannerPolicy::setScanNorthAmericanCUSIP, "tax_id", "us"},
    {"getScanUsAba", &ScannerPolicy::getScanUsAba, nullptr, "tax_id", "aba"},
    {"getScanUkHin", &ScannerPolicy::getScanUkHin, &ScannerPolicy::setScanUkHin, "health-insurance-number", "uk"},
    {"getScanIndiaSsn", &ScannerPolicy::getScanIndiaSsn, &ScannerPolicy::setScanIndiaSsn, "ssn", "in"},
    {"getScanPolishSsn", &ScannerPolicy::getScanPolishSsn, &ScannerPolicy::setScanPolishSsn, "ssn", "pl"},
    {"getScanPolishTaxId", &ScannerPolicy::getScanPolishTaxId, &ScannerPolicy::setScanPolishTaxId, "vat-number", "pl"},
    {"getScanSpainTaxId", &ScannerPolicy::getScanSpainTaxId, &ScannerPolicy::setScanSpainTaxId, "tax_id", "es"},
    {"getScanEcuadorTaxId", &ScannerPolicy::getScanEcuadorTaxId, &ScannerPolicy::setScanEcuadorTaxId, "tax_id", "ec"},
    {"getScanFrenchInsee", &ScannerPolicy::getScanFrenchInsee, &ScannerPolicy::setScanFrenchInsee, "ssn", "fr"},
    {"getScanSpanishNid", &ScannerPolicy::getScanSpanishNid, &ScannerPolicy::setScanSpanishNid, "ssn", "es"},
    {"getScanGermanSsn", &ScannerPolicy::getScanGermanSsn, &ScannerPolicy::setScanGermanSsn, "ssn", "de"},
    {"getScanGermanNewId", &ScannerPolicy::getScanGermanNewId, &ScannerPolicy::setScanGermanNewId, "idnumber", "de"},
    {"getScanGermanOldId", &ScannerPolicy::getScanGermanOldId, &ScannerPolicy::setScanGermanOldId, "idnumber", "de"},
    {"getScanSingaporeId", &ScannerPolicy::getScanSingaporeId, &ScannerPolicy::setScanSingaporeId, "idnumber", "sg"},
    {"getScanAustrianSsn", &ScannerPolicy::getScanAustrianSsn, &ScannerPolicy::setScanAustrianSsn, "ssn", "at"},
    {"getScanSwissSsn", &ScannerPolicy::getScanSwissSsn, &ScannerPolicy::setScanSwissSsn, "ssn", "ch"},
    {"getScanRussiaSsn", &ScannerPolicy::getScanRussiaSsn, &ScannerPolicy::setScanRuSsn, "ssn", "ru"},
    {"getScanNlSsn", &ScannerPolicy::getScanNlSsn, &ScannerPolicy::setScanNlSsn, "ssn", "nl"},
    {"getScanIban", &ScannerPolicy::getScanIban, &ScannerPolicy::setScanIban, "bank-account", nullptr},
    {"getScanEmail", &ScannerPolicy::getScanEmail, &ScannerPolicy::setScanEmail, "e-mail", nullptr},
    {"getScanSwiftCode", &ScannerPolicy::getScanSwiftCode, &ScannerPolicy::setScanSwiftCode, "swift", nullptr},
    {"getScanIndiaAddress", &ScannerPolicy::getScanIndiaAddress, &ScannerPolicy::setScanIndiaAddress, "address", "in"},
    {"getScanPhone", &ScannerPolicy::getScanPhone, &ScannerPolicy::setScanPhone, "phone-number-localized", "intl"},
    {"getScanLocalPhone", &ScannerPolicy::getScanLocalPhone, nullptr, "phone-number-localized", "local"},
    {"getScanKoPhone", &ScannerPolicy::getScanKoPhone, &ScannerPolicy::setScanKoPhone, "phone-number-localized", "ko"},
    {"getScanJpPhone", &ScannerPolicy::getScanJpPhone, &ScannerPolicy::setScanJpPhone, "phone-number-localized", "jp"},
    {"getScanUkrainePhone", &ScannerPolicy::getScanUkrainePhone, &ScannerPolicy::setScanUkrainePhone, "phone-number-localized", "ua"},
    {"getScanUsPhone", &ScannerPolicy::getScanUsPhone, &ScannerPolicy::setScanUsPhone, "phone-number-localized", "us"},
    {"getScanPassportKo", &ScannerPolicy::getScanPassportKo, &ScannerPolicy::setScanPassportKo, "passport", "ko"},
    {"getScanPassportJp", &ScannerPolicy::getScanPassportJp, &ScannerPolicy::setScanPassportJp, "passport", "jp"},
    {"getScanPassportUk", &ScannerPolicy::getScanPassportUk, &ScannerPolicy::setScanPassportUk, "passport", "uk"},
    {"getScanPassportDe", &ScannerPolicy::getScanPassportDe, &ScannerPolicy::setScanPassportDe, "passport", "de"},
    {"getScanPassportAu", &ScannerPolicy::getScanPassportAu, &ScannerPolicy::setScanPassportAu, "passport", "au"},
    {"getScanHealthInsuranceKo", &ScannerPolicy::getScanHealthInsuranceKo, &ScannerPolicy::setScanHealthInsuranceKo, "health-insurance-number", "ko"},
    {"getScanDrivingLicenseKo", &ScannerPolicy::getScanDrivingLicenseKo, &ScannerPolicy::setScanDrivingLicenseKo, "driving-license", "ko"},
    {"getScanDrivingLicenseIt", &ScannerPolicy::getScanDrivingLicenseIt, &ScannerPolicy::setScanDrivingLicenseIt, "driving-license", "it"},
    {"getScanDrivingLicenseUk", &ScannerPolicy::getScanDrivingLicenseUk, &ScannerPolicy::setScanDrivingLicenseUk, "driving-license", "uk"},
    {"getScanDrivingLicenseDe", &ScannerPolicy::getScanDrivingLicenseDe, &ScannerPolicy::setScanDrivingLicenseDe, "driving-license", "de"},
    {"getScanColombiaAddress", &ScannerPolicy::getScanColombiaAddress, &ScannerPolicy::setScanColombiaStreet, "address", "co"},
    {"getScanPolandAddress", &ScannerPolicy::getScanPolandAddress, &ScannerPolicy::setScanPolandStreet, "address", "pl"},
    {"getScanJapanAddress", &ScannerPolicy::getScanJapanAddress, &ScannerPolicy::setScanJapanStreet, "address", "jp"},
    {"getScanUnitedKingdomAddress", &ScannerPolicy::getScanUnitedKingdomAddress, &ScannerPolicy::setScanUnitedKingdomStreet, "address", "uk"},
    {"getScanIrelandAddress", &ScannerPolicy::getScanIrelandAddress, &ScannerPolicy::setScanIrelandStreet, "address", "ie"},
    {"getScanGreeceId", &ScannerPolicy::getScanGreeceId, &ScannerPolicy::setScanGreeceId, "idnumber", "gr"},
    {"getScanEcuadorId", &ScannerPolicy::getScanEcuadorId, &ScannerPolicy::setScanEcuadorId, "idnumber", "ec"},
    {"getScanArgentinaId", &ScannerPolicy::getScanArgentinaId, &ScannerPolicy::setScanArgentinaId, "idnumber", "ar"},
    {"getUseWordList", &ScannerPolicy::getUseWordList, nullptr, "wordlist", nullptr},
    {"getDetectContent", &ScannerPolicy::getDetectContent, nullptr, "file-type", nullptr},
    {"getScanRegExp", &ScannerPolicy::getScanRegExp, nullptr, "regex", nullptr},
    {"getScanDate", &ScannerPolicy::getScanDate, &ScannerPolicy::setScanDate, "cap_date", nullptr},
    {"getScanAddress", &ScannerPolicy::getScanAddress, &ScannerPolicy::setScanAddress, "address", "us"},
    {"getScanGermanAreaCode", &ScannerPolicy::getScanGermanAreaCode, &ScannerPolicy::setScanGermanAreaCode, "address", "de"},
    {"getScanChinaPhone", &ScannerPolicy::getScanChinaPhone, &ScannerPolicy::setScanChinaPhone, "phone-number-localized", "cn"},
    {"getScanMacaoPhone", &ScannerPolicy::getScanMacaoPhone, &ScannerPolicy::setScanMacaoPhone, "phone-number-localized", "mo"},
    {"getScanHKPhone", &ScannerPolicy::getScanHKPhone, &ScannerPolicy::setScanHKPhone, "phone-number-localized", "hk"},
    {"getScanTurkishPhone", &ScannerPolicy::getScanTurkishPhone, &ScannerPolicy::setScanTurkishPhone, "phone-number-localized", "tr"},
    {"getScanGermanLocalPhone", &ScannerPolicy::getScanGermanLocalPhone, &ScannerPolicy::setScanGermanLocalPhone, "phone-number-localized", "de"},
    {"getScanColombiaPhone", &ScannerPolicy::getScanColombiaPhone, &ScannerPolicy::setScanColombiaPhone, "phone-number-localized", "co"},
    {"getScanIndiaPhone", &ScannerPolicy::getScanIndiaPhone, &ScannerPolicy::setScanIndiaPhone, "phone-number-localized", "in"},
    {"getScanChinaId", &ScannerPolicy::getScanChinaId, &ScannerPolicy::setScanChinaId, "idnumber", "cn"},
    {"getScanChinaForeignId", &ScannerPolicy::getScanChinaForeignId, &ScannerPolicy::setScanChinaForeignId, "idnumber", "cn"},
    {"getScanChinaSpecialId", &ScannerPolicy::getScanChinaSpecialId, &ScannerPolicy::setScanChinaSpecialId, nullptr, nullptr},
    {"getScanChinaPassport", &ScannerPolicy::getScanChinaPassport, &ScannerPolicy::setScanChinaPassport, "passport", "cn"},
    {"getScanMacaoPassport", &ScannerPolicy::getScanMacaoPassport, &ScannerPolicy::setScanMacaoPassport, "passport", "mo"},
    {"getScanHongKongPassport", &ScannerPolicy::getScanHongKongPassport, &ScannerPolicy::setScanHongKongPassport, "passport", "hk"},
    {"getScanFrancePassport", &ScannerPolicy::getScanFrancePassport, &ScannerPolicy::setScanFrancePassport, "passport", "fr"},
    {"getScanIsraelId", &ScannerPolicy::getScanIsraelId, &ScannerPolicy::setScanIsraelId, "idnumber", "il"},
    {"getScanGreeceSsn", &ScannerPolicy::getScanGreeceSsn, &ScannerPolicy::setScanGreeceSsn, "ssn", "gr"},
    {"getScanEmiratesId", &ScannerPolicy::getScanEmiratesId, nullptr, "idnumber", "ae"},
    {"getScanFinlandPassport", &ScannerPolicy::getScanFinlandPassport, &ScannerPolicy::setScanFinlandPassport, "passport", "fi"},
    {"getScanMacaoId", &ScannerPolicy::getScanMacaoId, &ScannerPolicy::setScanMacaoId, "idnumber", "mo"},
    {"getScanFranceId", &ScannerPolicy::getScanFranceId, &ScannerPolicy::setScanFranceId, "idnumber", "fr"},
    {"getScanHongKongId", &ScannerPolicy::getScanHongKongId, &ScannerPolicy::setScanHongKongId, "idnumber", "hk"},
    {"getScanSouthAfricanID", &ScannerPolicy::getScanSouthAfricanID, &ScannerPolicy::setScanSouthAfricaId, "idnumber", "za"},
    {"getScanAustralianHIN", &ScannerPolicy::getScanAustralianHIN, &ScannerPolicy::setScanAustraliaHIN, "health-insurance-number", "au"},
    {"getScanCanadaHin", &ScannerPolicy::getScanCanadaHin, &ScannerPolicy::setScanCanadaHin, "health-insurance-number", "ca"},
    {"getScanTurkishId", &ScannerPolicy::getScanTurkishId, &ScannerPolicy::setScanTurkishId, "idnumber", "tr"},
    {"getScanKazakhstanId", &ScannerPolicy::getScanKazakhstanId, &ScannerPolicy::setScanKazakhstanId, "idnumber", "kz"},
    {"getScanFinlandId", &ScannerPolicy::getScanFinlandId, &ScannerPolicy::setScanFinlandId, "idnumber", "fi"},
    {"getScanSwedenSsn", &ScannerPolicy::getScanSwedenSsn, &ScannerPolicy::setScanSwedenSsn, "ssn", "se"},
    {"getScanIndonesiaId", &ScannerPolicy::getScanIndonesiaId, &ScannerPolicy::setScanIndonesiaId, "idnumber", "id"},
    {"getScanBrazilId", &ScannerPolicy::getScanBrazilId, &ScannerPolicy::setScanBrazilId, "idnumber", "br"},
    {"getScanBrazilTaxId", &ScannerPolicy::getScanBrazilTaxId, &ScannerPolicy::setScanBrazilTaxId, "tax_id", "br"},
    {"getScanCzechId", &ScannerPolicy::getScanCzechId, &ScannerPolicy::setScanCzechId, "idnumber", "cz"},
    {"getScanBelgiumId", &ScannerPolicy::getScanBelgiumId, &ScannerPolicy::setScanBelgiumId, "idnumber", "be"},
    {"getScanGermanVat", &ScannerPolicy::getScanGermanVat, &ScannerPolicy::setScanGermanVat, "vat-number", "de"},
    {"getScanYougoslaviaId", &ScannerPolicy::getScanYougoslaviaId, nullptr, "idnumber", "yu"},
    {"getScanBulgariaTaxId", &ScannerPolicy::getScanBulgariaTaxId, &ScannerPolicy::setScanBulgariaTaxId, "tax_id", "bg"},
    {"getScanBulgariaId", &ScannerPolicy::getScanBulgariaId, &ScannerPolicy::setScanBulgariaId, "idnumber", "bg"},
    {"getScanCroatiaId", &ScannerPolicy::getScanCroatiaId, &ScannerPolicy::setScanCroatiaId, "idnumber", "hr"},
    {"getScanEstoniaId", &ScannerPolicy::getScanEstoniaId, &ScannerPolicy::setScanEstoniaId, "idnumber", "ee"},
    {"getScanLithuaniaId", &ScannerPolicy::getScanLithuaniaId, &ScannerPolicy::setScanLithuaniaId, "idnumber", "lt"},
    {"getScanNorwayId", &ScannerPolicy::getScanNorwayId, &ScannerPolicy::setScanNorwayId, "idnumber", "no"},
    {"getScanIcelandId", &ScannerPolicy::getScanIcelandId, &ScannerPolicy::setScanIcelandId, "idnumber", "is"},
    {"getScanPortugalId", &ScannerPolicy::getScanPortugalId, &ScannerPolicy::setScanPortugalId, "idnumber", "pt"},
    {"getScanLatviaId", &ScannerPolicy::getScanLatviaId, &ScannerPolicy::setScanLatviaId, "idnumber", "lv"},
    {"getScanItalyId", &ScannerPolicy::getScanItalyId, &ScannerPolicy::setScanItalyId, "idnumber", "it"},
    {"getScanAlbaniaId", &ScannerPolicy::getScanAlbaniaId, &ScannerPolicy::setScanAlbaniaId, "idnumber", "al"},
    {"getScanPeruId", &ScannerPolicy::getScanPeruId, &ScannerPolicy::setScanPeruId, "idnumber", "pe"},
    {"getScanPassportIe", &ScannerPolicy::getScanPassportIe, &ScannerPolicy::setScanIrelandPassport, "passport", "ie"},
    {"getScanPassportCa", &ScannerPolicy::getScanPassportCa, &ScannerPolicy::setScanCanadaPassport, "passport", "ca"},
    {"getScanGreeceVat", &ScannerPolicy::getScanGreeceVat, &ScannerPolicy::setScanGreeceVat, "vat-number", "gr"},
    {"getScanItalyVat", &ScannerPolicy::getScanItalyVat, &ScannerPolicy::setScanItalyVat, "vat-number", "it"},
    {"getScanFinlandVat", &ScannerPolicy::getScanFinlandVat, &ScannerPolicy::setScanFinlandVat, "vat-number", "fi"},
    {"getScanLuxembourgVat", &ScannerPolicy::getScanLuxembourgVat, &ScannerPolicy::setScanLuxembourgVat, "vat-number", "lu"},
    {"getScanAustraliaTaxId", &ScannerPolicy::getScanAustraliaTaxId, &ScannerPolicy::setScanAustraliaTaxId, "tax_id", "au"},
    {"getScanIrelandVat", &ScannerPolicy::getScanIrelandVat, &ScannerPolicy::setScanIrelandVat, "vat-number", "ie"},
    {"getScanSloveniaVat", &ScannerPolicy::getScanSloveniaVat, &ScannerPolicy::setScanSloveniaVat, "vat-number", "si"},
    {"getScanPeruTaxId", &ScannerPolicy::getScanPeruTaxId, &ScannerPolicy::setScanPeruTaxId, "tax_id", "pe"},
    {"getScanLuxembourgSsn", &ScannerPolicy::getScanLuxembourgSsn, &ScannerPolicy::setScanLuxembourgSsn, "ssn", "lu"},
    {"getScanCyprusSsn", &ScannerPolicy::getScanCyprusSsn, &ScannerPolicy::setScanCyprusSsn, "ssn", "cy"},
    {"getScanHungarianSsn", &ScannerPolicy::getScanHungarianSsn, &ScannerPolicy::setScanHungarianSsn, "ssn", "hu"},
};

bool sameKey(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return std::strcmp(a, b) == 0;
}

// A content map as loading sees it: (content key, entry key or "") to text.
using ContentMap = std::map<std::pair<std::string, std::string>, std::string>;

ScannerPolicy::ActionTextLookup lookupIn(const ContentMap& content) {
  return [&content](const char* contentKey, const char* entryKey) -> const char* {
    auto found = content.find({contentKey, entryKey != nullptr ? entryKey : ""});
    return found != content.end() ? found->second.c_str() : nullptr;
  };
}

ContentMap entry(const char* contentKey, const char* entryKey, const char* text) {
  return ContentMap{{{contentKey, entryKey != nullptr ? entryKey : ""}, text}};
}

TEST(ScannerPolicy, NewPolicyHasEveryDefault) {
  ScannerPolicy policy("Finance");
  EXPECT_STREQ("Finance", policy.getName());
  for (const GetterRow& row : GETTERS) {
    EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, (policy.*row.get)()) << row.name;
  }
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getPolicyAction());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanRemovableDevice());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanNetworkShares());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getTransferInfo().appList);
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanClipboard());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getPrintScreen());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanNetworkTraffic());
  EXPECT_EQ(0u, policy.getScanCc());
  EXPECT_FALSE(policy.getWordListIsCaseSensitive());
  EXPECT_FALSE(policy.getWordListWholeWordsOnly());
  EXPECT_FALSE(policy.getHideNotifications());
  EXPECT_FALSE(policy.getIsGlobalThreshold());
  EXPECT_EQ(0, policy.getFileSizeThreshold());
  EXPECT_EQ(1, policy.getThreatThreshold());
  EXPECT_EQ(1, policy.getPolicyType());
  EXPECT_EQ(0, policy.getPolicyId());
  EXPECT_TRUE(policy.getKind().empty());
  EXPECT_TRUE(policy.getUsersList().empty());
  EXPECT_TRUE(policy.getDictionaryList().empty());
  EXPECT_TRUE(policy.getRecipientsWhiteList().empty());
}

// Each entry of the content map sets exactly the fields that read it, and no other.
TEST(ScannerPolicy, EachContentEntrySetsItsFields) {
  for (const GetterRow& row : GETTERS) {
    if (row.contentKey == nullptr) {
      continue;
    }
    ContentMap content = entry(row.contentKey, row.entryKey, "report");
    ScannerPolicy policy("p");
    policy.applyContentActions(lookupIn(content));
    for (const GetterRow& other : GETTERS) {
      bool readsEntry = sameKey(other.contentKey, row.contentKey) && sameKey(other.entryKey, row.entryKey);
      EXPECT_EQ(readsEntry ? cf::CONFIG_ACTION_REPORT : cf::CONFIG_ACTION_IGNORE, (policy.*other.get)())
          << other.name << " after " << row.contentKey << " / " << (row.entryKey ? row.entryKey : "");
    }
  }
}

TEST(ScannerPolicy, EntriesShareFieldsAsTheDocumentDefines) {
  struct Case {
    const char* contentKey;
    const char* entryKey;
    std::vector<ConfigActionType (ScannerPolicy::*)() const> getters;
  } cases[] = {
      {"ssn", "ko", {&ScannerPolicy::getScanKoreanSsn, &ScannerPolicy::getScanKoreanForeignRegNo}},
      {"idnumber", "de", {&ScannerPolicy::getScanGermanNewId, &ScannerPolicy::getScanGermanOldId}},
      {"idnumber", "cn", {&ScannerPolicy::getScanChinaId, &ScannerPolicy::getScanChinaForeignId}},
      {"tax_id", "us", {&ScannerPolicy::getScanNorthAmericanCUSIP}},
      {"tax_id", "intl", {&ScannerPolicy::getScanNorthAmericanCUSIP}},
  };
  for (const Case& c : cases) {
    ContentMap content = entry(c.contentKey, c.entryKey, "block");
    ScannerPolicy policy("p");
    policy.applyContentActions(lookupIn(content));
    for (auto getter : c.getters) {
      EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, (policy.*getter)()) << c.contentKey << " / " << c.entryKey;
    }
  }
}

TEST(ScannerPolicy, InternationalSecuritiesEntryWinsOverUs) {
  ContentMap both{{{"tax_id", "us"}, "block"}, {{"tax_id", "intl"}, "0"}};
  ScannerPolicy policy("p");
  policy.applyContentActions(lookupIn(both));
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanNorthAmericanCUSIP());

  ContentMap usOnly{{{"tax_id", "us"}, "block"}};
  ScannerPolicy other("p");
  other.applyContentActions(lookupIn(usOnly));
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, other.getScanNorthAmericanCUSIP());
}

TEST(ScannerPolicy, NoDocumentEntrySetsTheChinaSpecialId) {
  ContentMap everything;
  for (const ScannerPolicy::ActionKey& key : ScannerPolicy::contentActionKeys()) {
    everything[{key.contentKey, key.entryKey != nullptr ? key.entryKey : ""}] = "block";
  }
  everything[{"idnumber", "cn/special"}] = "block";
  everything[{"idnumber", "special"}] = "block";
  ScannerPolicy policy("p");
  policy.applyContentActions(lookupIn(everything));
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanChinaSpecialId());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy.getScanChinaId());

  policy.setScanChinaSpecialId(cf::CONFIG_ACTION_REPORT);
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy.getScanChinaSpecialId());
}

// A missing entry, or one without text, keeps what the field held; a present
// text always replaces it, also when it reads as ignore.
TEST(ScannerPolicy, MissingEntryKeepsTheField) {
  struct Case {
    const char* what;
    ContentMap content;
    ConfigActionType expected;
  } cases[] = {
      {"no entry", ContentMap{}, cf::CONFIG_ACTION_BLOCK_ONLY},
      {"other country", entry("ssn", "de", "report"), cf::CONFIG_ACTION_BLOCK_ONLY},
      {"empty text", entry("ssn", "us", ""), cf::CONFIG_ACTION_BLOCK_ONLY},
      {"report", entry("ssn", "us", "report"), cf::CONFIG_ACTION_REPORT},
      {"unknown word", entry("ssn", "us", "Block"), cf::CONFIG_ACTION_IGNORE},
      {"zero", entry("ssn", "us", "0"), cf::CONFIG_ACTION_IGNORE},
  };
  for (const Case& c : cases) {
    ScannerPolicy policy("p");
    policy.setScanSsnNormal(cf::CONFIG_ACTION_BLOCK_ONLY);
    policy.applyContentActions(lookupIn(c.content));
    EXPECT_EQ(c.expected, policy.getScanNormalSsn()) << c.what;
  }
}

TEST(ScannerPolicy, EachSetterStoresIntoItsGetterAlone) {
  for (const GetterRow& row : GETTERS) {
    if (row.set == nullptr) {
      continue;
    }
    ScannerPolicy policy("p");
    (policy.*row.set)(cf::CONFIG_ACTION_BLOCK_ONLY);
    for (const GetterRow& other : GETTERS) {
      EXPECT_EQ(other.get == row.get ? cf::CONFIG_ACTION_BLOCK_ONLY : cf::CONFIG_ACTION_IGNORE,
                (policy.*other.get)())
          << other.name << " after the setter of " << row.name;
    }
  }
}

TEST(ScannerPolicy, ResetSwitchesEveryDetectorButNoChannel) {
  ScannerPolicy policy("Search");
  policy.setScanCc(ScannerPolicy::CC_ALL);
  policy.setHideNotifications(true);
  policy.reset(cf::CONFIG_ACTION_REPORT);

  EXPECT_STREQ("Search", policy.getName());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy.getPolicyAction());
  for (const GetterRow& row : GETTERS) {
    EXPECT_EQ(cf::CONFIG_ACTION_REPORT, (policy.*row.get)()) << row.name;
  }
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanRemovableDevice());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanNetworkShares());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getTransferInfo().appList);
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanClipboard());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getPrintScreen());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy.getScanNetworkTraffic());
  EXPECT_EQ(0u, policy.getScanCc());
  EXPECT_FALSE(policy.getHideNotifications());
  EXPECT_EQ(1, policy.getThreatThreshold());
  EXPECT_EQ(0, policy.getFileSizeThreshold());
}

TEST(ScannerPolicy, ResetToBlockWithAllCardsBlocksEverything) {
  ScannerPolicy policy("Search");
  policy.reset(cf::CONFIG_ACTION_BLOCK);
  policy.setScanCc(0x55555);
  for (const GetterRow& row : GETTERS) {
    EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, (policy.*row.get)()) << row.name;
  }
  const ScannerPolicy::CcTypes brands[] = {
      ScannerPolicy::DINERS_CLUB, ScannerPolicy::AMEX,     ScannerPolicy::JCB,
      ScannerPolicy::VISA,        ScannerPolicy::MASTERCARD, ScannerPolicy::DISCOVER,
      ScannerPolicy::CHINA_UNIONPAY, ScannerPolicy::MIR,   ScannerPolicy::MAESTRO,
      ScannerPolicy::CARTE_BLANCHE,
  };
  for (ScannerPolicy::CcTypes brand : brands) {
    EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy.getCardAction(brand)) << std::hex << brand;
  }
}

TEST(ScannerPolicy, CardWordGivesEachBrandItsAction) {
  struct Case {
    unsigned long word;
    ScannerPolicy::CcTypes brand;
    ConfigActionType expected;
  } cases[] = {
      {0x3, ScannerPolicy::DINERS_CLUB, cf::CONFIG_ACTION_REPORT},
      {0x3, ScannerPolicy::AMEX, cf::CONFIG_ACTION_IGNORE},
      {0x3, ScannerPolicy::VISA, cf::CONFIG_ACTION_IGNORE},
      {0x1, ScannerPolicy::DINERS_CLUB, cf::CONFIG_ACTION_BLOCK},
      {0xc, ScannerPolicy::AMEX, cf::CONFIG_ACTION_REPORT},
      {0x4, ScannerPolicy::AMEX, cf::CONFIG_ACTION_BLOCK},
      {0x8, ScannerPolicy::AMEX, cf::CONFIG_ACTION_IGNORE},
      {0xFFFFF, ScannerPolicy::CARTE_BLANCHE, cf::CONFIG_ACTION_REPORT},
      {0x40000, ScannerPolicy::CARTE_BLANCHE, cf::CONFIG_ACTION_BLOCK},
  };
  for (const Case& c : cases) {
    ScannerPolicy policy("p");
    policy.setScanCc(c.word);
    EXPECT_EQ(c.word, policy.getScanCc());
    EXPECT_EQ(c.expected, policy.getCardAction(c.brand)) << std::hex << c.word << " brand " << c.brand;
  }
}

TEST(ScannerPolicy, NullPolicyIsEmpty) { EXPECT_EQ(nullptr, cf::NULL_POLICY.get()); }

}  // namespace
