#pragma once

#include <llvm/ADT/SmallVector.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/SoapMapReader.h"

// The action fields of a content policy, one row per field. A row names the field,
// its getter, its setter where the search context switches the field by itself,
// and the entry of the policy's content map that loading reads into it: the
// content key, then the key inside the country map under it (null for a plain
// content key). Every field starts at ignore. Two fields may read one entry (the
// Korean resident and foreigner numbers, both German and both Chinese ids), and
// EXTRA_KEY gives a field a second entry, read after the first.
//
//   SETTABLE(FIELD, getter, setter, contentKey, entryKey)
//   LOADED(FIELD, getter, contentKey, entryKey)      no setter
//   HIDDEN(FIELD)                                     neither getter nor content entry
//   EXTRA_KEY(FIELD, contentKey, entryKey)
//
// A null content key means no document entry sets the field: only its setter and
// reset do.
#define CF_SCANNER_POLICY_ACTIONS(SETTABLE, LOADED, HIDDEN, EXTRA_KEY)                                        \
  SETTABLE(SCAN_NORMAL_SSN, getScanNormalSsn, setScanSsnNormal, "ssn", "us")                                   \
  SETTABLE(SCAN_KOREAN_SSN, getScanKoreanSsn, setScanSsnKo, "ssn", "ko")                                       \
  LOADED(SCAN_KOREAN_FOREIGN_REG_NO, getScanKoreanForeignRegNo, "ssn", "ko")                                   \
  SETTABLE(SCAN_TW_SSN, getScanTwSsn, setScanSsnTw, "ssn", "tw")                                               \
  SETTABLE(SCAN_JP_SSN, getScanJpSsn, setScanSsnJp, "ssn", "jp")                                               \
  SETTABLE(SCAN_INSURANCE_NO_UK, getScanInsuranceNoUk, setScanInsuranceNoUk, "ssn", "uk")                      \
  SETTABLE(SCAN_INSURANCE_NO_CA, getScanInsuranceNoCa, setScanInsuranceNoCa, "ssn", "ca")                      \
  SETTABLE(SCAN_ROMANIAN_CNP, getScanRomanianCnp, setScanRomanianCnp, "ssn", "ro")                             \
  SETTABLE(SCAN_IRELAND_SSN, getScanIrelandSsn, setScanIrelandSsn, "ssn", "ie")                                \
  SETTABLE(SCAN_POLISH_ID, getScanPolishId, setScanPolishId, "idnumber", "pl")                                 \
  SETTABLE(SCAN_THAILAND_ID, getScanThailandId, setScanThailandId, "idnumber", "th")                           \
  SETTABLE(SCAN_MEXICO_ID, getScanMexicoId, setScanMexicoId, "idnumber", "mx")                                 \
  SETTABLE(SCAN_MALAYSIA_ID, getScanMalaysiaId, setScanMalaysiaId, "idnumber", "my")                           \
  SETTABLE(SCAN_DENMARK_ID, getScanDenmarkId, setScanDenmarkId, "idnumber", "dk")                              \
  SETTABLE(SCAN_CHILE_ID, getScanChileId, setScanChileId, "idnumber", "cl")                                    \
  LOADED(SCAN_ITALIAN_CF, getScanItalianCF, "tax_id", "it")                                                    \
  SETTABLE(SCAN_NORTH_AMERICAN_CUSIP, getScanNorthAmericanCUSIP, setScanNorthAmericanCUSIP, "tax_id", "us")    \
  EXTRA_KEY(SCAN_NORTH_AMERICAN_CUSIP, "tax_id", "intl")                                                       \
  LOADED(SCAN_US_ABA, getScanUsAba, "tax_id", "aba")                                                           \
  SETTABLE(SCAN_UK_HIN, getScanUkHin, setScanUkHin, "health-insurance-number", "uk")                           \
  SETTABLE(SCAN_INDIA_SSN, getScanIndiaSsn, setScanIndiaSsn, "ssn", "in")                                      \
  SETTABLE(SCAN_POLISH_SSN, getScanPolishSsn, setScanPolishSsn, "ssn", "pl")                                   \
  SETTABLE(SCAN_POLISH_TAX_ID, getScanPolishTaxId, setScanPolishTaxId, "vat-number", "pl")                     \
  SETTABLE(SCAN_SPAIN_TAX_ID, getScanSpainTaxId, setScanSpainTaxId, "tax_id", "es")                            \
  SETTABLE(SCAN_ECUADOR_TAX_ID, getScanEcuadorTaxId, setScanEcuadorTaxId, "tax_id", "ec")                      \
  SETTABLE(SCAN_FRENCH_INSEE, getScanFrenchInsee, setScanFrenchInsee, "ssn", "fr")                             \
  SETTABLE(SCAN_SPANISH_NID, getScanSpanishNid, setScanSpanishNid, "ssn", "es")                                \
  SETTABLE(SCAN_GERMAN_SSN, getScanGermanSsn, setScanGermanSsn, "ssn", "de")                                   \
  SETTABLE(SCAN_GERMAN_NEW_ID, getScanGermanNewId, setScanGermanNewId, "idnumber", "de")                       \
  SETTABLE(SCAN_GERMAN_OLD_ID, getScanGermanOldId, setScanGermanOldId, "idnumber", "de")                       \
  SETTABLE(SCAN_SINGAPORE_ID, getScanSingaporeId, setScanSingaporeId, "idnumber", "sg")                        \
  SETTABLE(SCAN_AUSTRIAN_SSN, getScanAustrianSsn, setScanAustrianSsn, "ssn", "at")                             \
  SETTABLE(SCAN_SWISS_SSN, getScanSwissSsn, setScanSwissSsn, "ssn", "ch")                                      \
  SETTABLE(SCAN_RUSSIA_SSN, getScanRussiaSsn, setScanRuSsn, "ssn", "ru")                                       \
  SETTABLE(SCAN_NL_SSN, getScanNlSsn, setScanNlSsn, "ssn", "nl")                                               \
  SETTABLE(SCAN_IBAN, getScanIban, setScanIban, "bank-account", nullptr)                                       \
  SETTABLE(SCAN_EMAIL, getScanEmail, setScanEmail, "e-mail", nullptr)                                          \
  SETTABLE(SCAN_SWIFT_CODE, getScanSwiftCode, setScanSwiftCode, "swift", nullptr)                              \
  SETTABLE(SCAN_INDIA_ADDRESS, getScanIndiaAddress, setScanIndiaAddress, "address", "in")                      \
  SETTABLE(SCAN_PHONE, getScanPhone, setScanPhone, "phone-number-localized", "intl")                           \
  LOADED(SCAN_LOCAL_PHONE, getScanLocalPhone, "phone-number-localized", "local")                               \
  SETTABLE(SCAN_KO_PHONE, getScanKoPhone, setScanKoPhone, "phone-number-localized", "ko")                      \
  SETTABLE(SCAN_JP_PHONE, getScanJpPhone, setScanJpPhone, "phone-number-localized", "jp")                      \
  SETTABLE(SCAN_UKRAINE_PHONE, getScanUkrainePhone, setScanUkrainePhone, "phone-number-localized", "ua")       \
  SETTABLE(SCAN_US_PHONE, getScanUsPhone, setScanUsPhone, "phone-number-localized", "us")                      \
  SETTABLE(SCAN_PASSPORT_KO, getScanPassportKo, setScanPassportKo, "passport", "ko")                           \
  SETTABLE(SCAN_PASSPORT_JP, getScanPassportJp, setScanPassportJp, "passport", "jp")                           \
  SETTABLE(SCAN_PASSPORT_UK, getScanPassportUk, setScanPassportUk, "passport", "uk")                           \
  SETTABLE(SCAN_PASSPORT_DE, getScanPassportDe, setScanPassportDe, "passport", "de")                           \
  SETTABLE(SCAN_PASSPORT_AU, getScanPassportAu, setScanPassportAu, "passport", "au")                           \
  SETTABLE(SCAN_HEALTH_INSURANCE_KO, getScanHealthInsuranceKo, setScanHealthInsuranceKo,                       \
           "health-insurance-number", "ko")                                                                    \
  SETTABLE(SCAN_DRIVING_LICENSE_KO, getScanDrivingLicenseKo, setScanDrivingLicenseKo, "driving-license", "ko") \
  SETTABLE(SCAN_DRIVING_LICENSE_IT, getScanDrivingLicenseIt, setScanDrivingLicenseIt, "driving-license", "it") \
  SETTABLE(SCAN_DRIVING_LICENSE_UK, getScanDrivingLicenseUk, setScanDrivingLicenseUk, "driving-license", "uk") \
  SETTABLE(SCAN_DRIVING_LICENSE_DE, getScanDrivingLicenseDe, setScanDrivingLicenseDe, "driving-license", "de") \
  SETTABLE(SCAN_COLOMBIA_ADDRESS, getScanColombiaAddress, setScanColombiaStreet, "address", "co")              \
  SETTABLE(SCAN_POLAND_ADDRESS, getScanPolandAddress, setScanPolandStreet, "address", "pl")                    \
  SETTABLE(SCAN_JAPAN_ADDRESS, getScanJapanAddress, setScanJapanStreet, "address", "jp")                       \
  SETTABLE(SCAN_UNITED_KINGDOM_ADDRESS, getScanUnitedKingdomAddress, setScanUnitedKingdomStreet, "address",    \
           "uk")                                                                                               \
  SETTABLE(SCAN_IRELAND_ADDRESS, getScanIrelandAddress, setScanIrelandStreet, "address", "ie")                 \
  SETTABLE(SCAN_GREECE_ID, getScanGreeceId, setScanGreeceId, "idnumber", "gr")                                 \
  SETTABLE(SCAN_ECUADOR_ID, getScanEcuadorId, setScanEcuadorId, "idnumber", "ec")                              \
  SETTABLE(SCAN_ARGENTINA_ID, getScanArgentinaId, setScanArgentinaId, "idnumber", "ar")                        \
  LOADED(USE_WORD_LIST, getUseWordList, "wordlist", nullptr)                                                   \
  LOADED(DETECT_CONTENT, getDetectContent, "file-type", nullptr)                                               \
  LOADED(SCAN_REG_EXP, getScanRegExp, "regex", nullptr)                                                        \
  SETTABLE(SCAN_DATE, getScanDate, setScanDate, "cap_date", nullptr)                                           \
  SETTABLE(SCAN_ADDRESS, getScanAddress, setScanAddress, "address", "us")                                      \
  SETTABLE(SCAN_GERMAN_AREA_CODE, getScanGermanAreaCode, setScanGermanAreaCode, "address", "de")               \
  HIDDEN(HIPAA_DRUGS)                                                                                          \
  HIDDEN(HIPAA_DISEASES)                                                                                       \
  HIDDEN(HIPAA_COMPANIES)                                                                                      \
  SETTABLE(SCAN_CHINA_PHONE, getScanChinaPhone, setScanChinaPhone, "phone-number-localized", "cn")             \
  SETTABLE(SCAN_MACAO_PHONE, getScanMacaoPhone, setScanMacaoPhone, "phone-number-localized", "mo")             \
  SETTABLE(SCAN_HK_PHONE, getScanHKPhone, setScanHKPhone, "phone-number-localized", "hk")                      \
  SETTABLE(SCAN_TURKISH_PHONE, getScanTurkishPhone, setScanTurkishPhone, "phone-number-localized", "tr")       \
  SETTABLE(SCAN_GERMAN_LOCAL_PHONE, getScanGermanLocalPhone, setScanGermanLocalPhone, "phone-number-localized", \
           "de")                                                                                               \
  SETTABLE(SCAN_COLOMBIA_PHONE, getScanColombiaPhone, setScanColombiaPhone, "phone-number-localized", "co")   \
  SETTABLE(SCAN_INDIA_PHONE, getScanIndiaPhone, setScanIndiaPhone, "phone-number-localized", "in")             \
  SETTABLE(SCAN_CHINA_ID, getScanChinaId, setScanChinaId, "idnumber", "cn")                                    \
  SETTABLE(SCAN_CHINA_FOREIGN_ID, getScanChinaForeignId, setScanChinaForeignId, "idnumber", "cn")              \
  SETTABLE(SCAN_CHINA_SPECIAL_ID, getScanChinaSpecialId, setScanChinaSpecialId, nullptr, nullptr)              \
  SETTABLE(SCAN_CHINA_PASSPORT, getScanChinaPassport, setScanChinaPassport, "passport", "cn")                  \
  SETTABLE(SCAN_MACAO_PASSPORT, getScanMacaoPassport, setScanMacaoPassport, "passport", "mo")                  \
  SETTABLE(SCAN_HONG_KONG_PASSPORT, getScanHongKongPassport, setScanHongKongPassport, "passport", "hk")        \
  SETTABLE(SCAN_FRANCE_PASSPORT, getScanFrancePassport, setScanFrancePassport, "passport", "fr")               \
  SETTABLE(SCAN_ISRAEL_ID, getScanIsraelId, setScanIsraelId, "idnumber", "il")                                 \
  SETTABLE(SCAN_GREECE_SSN, getScanGreeceSsn, setScanGreeceSsn, "ssn", "gr")                                   \
  LOADED(SCAN_EMIRATES_ID, getScanEmiratesId, "idnumber", "ae")                                                \
  SETTABLE(SCAN_FINLAND_PASSPORT, getScanFinlandPassport, setScanFinlandPassport, "passport", "fi")            \
  SETTABLE(SCAN_MACAO_ID, getScanMacaoId, setScanMacaoId, "idnumber", "mo")                                    \
  SETTABLE(SCAN_FRANCE_ID, getScanFranceId, setScanFranceId, "idnumber", "fr")                                 \
  SETTABLE(SCAN_HONG_KONG_ID, getScanHongKongId, setScanHongKongId, "idnumber", "hk")                          \
  SETTABLE(SCAN_SOUTH_AFRICAN_ID, getScanSouthAfricanID, setScanSouthAfricaId, "idnumber", "za")               \
  SETTABLE(SCAN_AUSTRALIAN_HIN, getScanAustralianHIN, setScanAustraliaHIN, "health-insurance-number", "au")    \
  SETTABLE(SCAN_CANADA_HIN, getScanCanadaHin, setScanCanadaHin, "health-insurance-number", "ca")               \
  SETTABLE(SCAN_TURKISH_ID, getScanTurkishId, setScanTurkishId, "idnumber", "tr")                              \
  SETTABLE(SCAN_KAZAKHSTAN_ID, getScanKazakhstanId, setScanKazakhstanId, "idnumber", "kz")                     \
  SETTABLE(SCAN_FINLAND_ID, getScanFinlandId, setScanFinlandId, "idnumber", "fi")                              \
  SETTABLE(SCAN_SWEDEN_SSN, getScanSwedenSsn, setScanSwedenSsn, "ssn", "se")                                   \
  SETTABLE(SCAN_INDONESIA_ID, getScanIndonesiaId, setScanIndonesiaId, "idnumber", "id")                        \
  SETTABLE(SCAN_BRAZIL_ID, getScanBrazilId, setScanBrazilId, "idnumber", "br")                                 \
  SETTABLE(SCAN_BRAZIL_TAX_ID, getScanBrazilTaxId, setScanBrazilTaxId, "tax_id", "br")                         \
  SETTABLE(SCAN_CZECH_ID, getScanCzechId, setScanCzechId, "idnumber", "cz")                                    \
  SETTABLE(SCAN_BELGIUM_ID, getScanBelgiumId, setScanBelgiumId, "idnumber", "be")                              \
  SETTABLE(SCAN_GERMAN_VAT, getScanGermanVat, setScanGermanVat, "vat-number", "de")                            \
  LOADED(SCAN_YOUGOSLAVIA_ID, getScanYougoslaviaId, "idnumber", "yu")                                          \
  SETTABLE(SCAN_BULGARIA_TAX_ID, getScanBulgariaTaxId, setScanBulgariaTaxId, "tax_id", "bg")                   \
  SETTABLE(SCAN_BULGARIA_ID, getScanBulgariaId, setScanBulgariaId, "idnumber", "bg")                           \
  SETTABLE(SCAN_CROATIA_ID, getScanCroatiaId, setScanCroatiaId, "idnumber", "hr")                              \
  SETTABLE(SCAN_ESTONIA_ID, getScanEstoniaId, setScanEstoniaId, "idnumber", "ee")                              \
  SETTABLE(SCAN_LITHUANIA_ID, getScanLithuaniaId, setScanLithuaniaId, "idnumber", "lt")                        \
  SETTABLE(SCAN_NORWAY_ID, getScanNorwayId, setScanNorwayId, "idnumber", "no")                                 \
  SETTABLE(SCAN_ICELAND_ID, getScanIcelandId, setScanIcelandId, "idnumber", "is")                              \
  SETTABLE(SCAN_PORTUGAL_ID, getScanPortugalId, setScanPortugalId, "idnumber", "pt")                           \
  SETTABLE(SCAN_LATVIA_ID, getScanLatviaId, setScanLatviaId, "idnumber", "lv")                                 \
  SETTABLE(SCAN_ITALY_ID, getScanItalyId, setScanItalyId, "idnumber", "it")                                    \
  SETTABLE(SCAN_ALBANIA_ID, getScanAlbaniaId, setScanAlbaniaId, "idnumber", "al")                              \
  SETTABLE(SCAN_PERU_ID, getScanPeruId, setScanPeruId, "idnumber", "pe")                                       \
  SETTABLE(SCAN_PASSPORT_IE, getScanPassportIe, setScanIrelandPassport, "passport", "ie")                      \
  SETTABLE(SCAN_PASSPORT_CA, getScanPassportCa, setScanCanadaPassport, "passport", "ca")                       \
  SETTABLE(SCAN_GREECE_VAT, getScanGreeceVat, setScanGreeceVat, "vat-number", "gr")                            \
  SETTABLE(SCAN_ITALY_VAT, getScanItalyVat, setScanItalyVat, "vat-number", "it")                               \
  SETTABLE(SCAN_FINLAND_VAT, getScanFinlandVat, setScanFinlandVat, "vat-number", "fi")                         \
  SETTABLE(SCAN_LUXEMBOURG_VAT, getScanLuxembourgVat, setScanLuxembourgVat, "vat-number", "lu")                \
  SETTABLE(SCAN_AUSTRALIA_TAX_ID, getScanAustraliaTaxId, setScanAustraliaTaxId, "tax_id", "au")                \
  SETTABLE(SCAN_IRELAND_VAT, getScanIrelandVat, setScanIrelandVat, "vat-number", "ie")                         \
  SETTABLE(SCAN_SLOVENIA_VAT, getScanSloveniaVat, setScanSloveniaVat, "vat-number", "si")                      \
  SETTABLE(SCAN_PERU_TAX_ID, getScanPeruTaxId, setScanPeruTaxId, "tax_id", "pe")                               \
  SETTABLE(SCAN_LUXEMBOURG_SSN, getScanLuxembourgSsn, setScanLuxembourgSsn, "ssn", "lu")                       \
  SETTABLE(SCAN_CYPRUS_SSN, getScanCyprusSsn, setScanCyprusSsn, "ssn", "cy")                                   \
  SETTABLE(SCAN_HUNGARIAN_SSN, getScanHungarianSsn, setScanHungarianSsn, "ssn", "hu")

namespace cf {

class ScannerConfig;

// One content policy: whom it applies to, which transfer channels it watches,
// which detectors it switches on with which action, how many findings it
// tolerates, and its lists. Loading fills it once; after it is published as a
// shared pointer to const it is only read, by any number of scanner threads, so
// every getter is a plain inline read.
class ScannerPolicy {
 public:
  // The card-brand word: two bits per brand, of which the low one switches
  // scanning of the brand on and the high one selects report instead of block.
  // The enumerators are the scan bits; their names are the rule names of card
  // findings.
  enum CcTypes : std::uint64_t {
    DINERS_CLUB = 0x1,
    AMEX = 0x4,
    JCB = 0x10,
    VISA = 0x40,
    MASTERCARD = 0x100,
    DISCOVER = 0x400,
    CHINA_UNIONPAY = 0x1000,
    MIR = 0x4000,
    MAESTRO = 0x10000,
    CARTE_BLANCHE = 0x40000,
    CC_ALL = 0x55555,  // every brand, block
  };

  // The action fields of the table above, in its order.
  enum ActionField : unsigned {
#define CF_POLICY_FIELD_ENUM(FIELD, ...) FIELD,
#define CF_POLICY_NO_FIELD(...)
    CF_SCANNER_POLICY_ACTIONS(CF_POLICY_FIELD_ENUM, CF_POLICY_FIELD_ENUM, CF_POLICY_FIELD_ENUM, CF_POLICY_NO_FIELD)
#undef CF_POLICY_FIELD_ENUM
#undef CF_POLICY_NO_FIELD
        ACTION_FIELD_COUNT
  };

  // The policy's action per transfer channel.
  struct TransferInfo {
    ConfigActionType removableStorage = CONFIG_ACTION_IGNORE;
    ConfigActionType networkShares = CONFIG_ACTION_IGNORE;
    // Read from the document but decides nothing.
    ConfigActionType appList = CONFIG_ACTION_IGNORE;
    ConfigActionType clipboard = CONFIG_ACTION_IGNORE;
    ConfigActionType printScreen = CONFIG_ACTION_IGNORE;
    // Follows the policy action when the policy lists applications on network
    // channels; no document key of its own.
    ConfigActionType networkTraffic = CONFIG_ACTION_IGNORE;
  };

  // One content-map entry that loading reads into an action field; `entryKey` is
  // null for a plain content key.
  struct ActionKey {
    const char* contentKey;
    const char* entryKey;
    ActionField field;
  };

  // The text stored under (contentKey, entryKey) of a policy's content map, or
  // null when the entry is missing or has no text. `entryKey` is null for a plain
  // content key.
  using ActionTextLookup = std::function<const char*(const char* contentKey, const char* entryKey)>;

  // A policy named `name` with every action ignore, no cards, no lists, threat
  // threshold 1 and file-size threshold 0.
  explicit ScannerPolicy(const std::string& name);

  // Sets the policy action and every action field to `action`; transfer actions
  // go to ignore, the card word to 0, flags to false and thresholds to their
  // defaults. Keeps the name and the lists.
  void reset(ConfigActionType action);

  const char* getName() const { return name_.c_str(); }
  std::int32_t getPolicyType() const { return policyType_; }
  std::int32_t getPolicyId() const { return policyId_; }
  const std::string& getKind() const { return kind_; }
  ConfigActionType getPolicyAction() const { return policyAction_; }

  const TransferInfo& getTransferInfo() const { return transferInfo_; }
  ConfigActionType getScanRemovableDevice() const { return transferInfo_.removableStorage; }
  ConfigActionType getScanNetworkShares() const { return transferInfo_.networkShares; }
  ConfigActionType getScanClipboard() const { return transferInfo_.clipboard; }
  ConfigActionType getPrintScreen() const { return transferInfo_.printScreen; }
  ConfigActionType getScanNetworkTraffic() const { return transferInfo_.networkTraffic; }

  std::uint64_t getScanCc() const { return ccFlags_; }
  void setScanCc(unsigned long flags) { ccFlags_ = flags; }
  // The action of the card word for one brand (a single CcTypes value other than
  // CC_ALL): ignore when its scan bit is clear, report when its report bit is
  // also set, block otherwise.
  ConfigActionType getCardAction(CcTypes brand) const {
    if ((ccFlags_ & brand) == 0) {
      return CONFIG_ACTION_IGNORE;
    }
    return (ccFlags_ & (static_cast<std::uint64_t>(brand) << 1)) != 0 ? CONFIG_ACTION_REPORT
                                                                       : CONFIG_ACTION_BLOCK;
  }

  // Users the policy applies to; empty means every user.
  const std::vector<std::string>& getUsersList() const { return users_; }
  const std::vector<std::string>& getDictionaryList() const { return dictionaries_; }
  // Exempt e-mail recipients, each lower-cased and reversed, sorted, unique.
  const std::vector<std::string>& getRecipientsWhiteList() const { return recipientsWhiteList_; }

  bool getWordListIsCaseSensitive() const { return wordListIsCaseSensitive_; }
  bool getWordListWholeWordsOnly() const { return wordListWholeWordsOnly_; }
  bool getHideNotifications() const { return hideNotifications_; }
  void setHideNotifications(bool hide) { hideNotifications_ = hide; }
  // The threat threshold counts all findings of the policy together rather than
  // per threat type.
  bool getIsGlobalThreshold() const { return isGlobalThreshold_; }
  // In MiB; 0 switches the file-size check off.
  std::int32_t getFileSizeThreshold() const { return fileSizeThreshold_; }
  // Findings before the policy acts; at least 1.
  std::int32_t getThreatThreshold() const { return threatThreshold_; }

  ConfigActionType getAction(ActionField field) const { return actions_[field]; }

  // Written by loading, before the policy is published.
  void setFileSizeThreshold(std::int32_t mebibytes) { fileSizeThreshold_ = mebibytes; }
  void setPolicyAction(ConfigActionType action) { policyAction_ = action; }
  void setTransferInfo(const TransferInfo& info) { transferInfo_ = info; }
  // At least 1; a smaller value counts as 1.
  void setThreatThreshold(std::int32_t threshold, bool global);
  void setDictionaryList(std::vector<std::string> names) { dictionaries_ = std::move(names); }
  void setWordListIsCaseSensitive(bool caseSensitive) { wordListIsCaseSensitive_ = caseSensitive; }
  void setWordListWholeWordsOnly(bool wholeWordsOnly) { wordListWholeWordsOnly_ = wholeWordsOnly; }
  void setUsersList(std::vector<std::string> users) { users_ = std::move(users); }
  void setPolicyId(std::int32_t id) { policyId_ = id; }
  // Keeps each entry lower-cased and reversed, sorted, without duplicates: the
  // form in which recipients are compared.
  void setRecipientsWhiteList(const std::vector<std::string>& entries);

#define CF_POLICY_GETTER(FIELD, getter, ...) \
  ConfigActionType getter() const { return actions_[FIELD]; }
#define CF_POLICY_SETTER(FIELD, getter, setter, ...) \
  CF_POLICY_GETTER(FIELD, getter)                    \
  void setter(ConfigActionType action) { actions_[FIELD] = action; }
#define CF_POLICY_NO_ACCESSOR(...)
  CF_SCANNER_POLICY_ACTIONS(CF_POLICY_SETTER, CF_POLICY_GETTER, CF_POLICY_NO_ACCESSOR, CF_POLICY_NO_ACCESSOR)
#undef CF_POLICY_GETTER
#undef CF_POLICY_SETTER
#undef CF_POLICY_NO_ACCESSOR

  // What reading a policy out of the policy document came to.
  enum class LoadOutcome {
    LOADED,
    // Of another kind than the one required: left out on purpose.
    OTHER_KIND,
    // Its map, one of its lists or maps, or an entry of its dictionary files or
    // network applications is damaged: what it would enforce is not known.
    UNREADABLE,
  };

  // Reads the policy's map out of the policy document through `reader`, the
  // policy's own: `value` is the value of the document item named after the
  // policy. Its lists go to `config`'s loaders under `self`, the pointer that
  // owns this policy; the dictionaries it names come from the document's
  // (ScannerConfig::setDocumentDictionaries). OTHER_KIND when `requiredKind` is
  // not null and the policy has another non-empty kind (the rest of the map is
  // then not read). UNREADABLE as soon as the reader is not whole, which then
  // names the damaged part.
  LoadOutcome load(soap_map::Reader& reader, soap_map::Value value, ScannerConfig& config,
                   const std::shared_ptr<const ScannerPolicy>& self, const char* requiredKind);
  // The detector actions, flags and card brands of the content map; false when
  // it does not read whole.
  bool loadContentSettings(soap_map::Reader& reader, soap_map::Value content);
  // Applies brand-to-action entries to the card word; the empty key (or "/")
  // stands for every brand.
  void loadCcSettings(const std::map<std::string, ConfigActionType>& brands);
  // The three compliance word lists named in the policy map.
  void loadHipaaPolicy(soap_map::Reader& reader, const soap_map::Entries& policyMap, ScannerConfig& config,
                       const std::shared_ptr<const ScannerPolicy>& self);
  // Builds the recipients white list from the "recipient-whitelist"; false when
  // it does not read whole.
  bool loadOutlookRecipientsWhiteList(soap_map::Reader& reader, soap_map::Value list);

  // Every content-map entry that sets an action field, in reading order (a
  // field's second entry after its first, so it wins when both are present).
  static const std::vector<ActionKey>& contentActionKeys();

  // Sets each action field named by the content map from its entry's text, read
  // as an action. A missing entry, or one without text, leaves its field as it is.
  void applyContentActions(const ActionTextLookup& textOf);

 private:
  // Everything but the name and the lists, with the policy action and every
  // action field set to `action`.
  void setDefaults(ConfigActionType action);

  std::vector<std::string> users_;
  std::vector<std::string> dictionaries_;
  std::vector<std::string> recipientsWhiteList_;
  std::string name_;
  std::int32_t policyType_ = 1;
  std::int32_t policyId_ = 0;
  std::string kind_;
  ConfigActionType policyAction_ = CONFIG_ACTION_IGNORE;
  TransferInfo transferInfo_;
  std::uint64_t ccFlags_ = 0;
  ConfigActionType actions_[ACTION_FIELD_COUNT];
  bool wordListIsCaseSensitive_ = false;
  bool wordListWholeWordsOnly_ = false;
  bool hideNotifications_ = false;
  bool isGlobalThreshold_ = false;
  std::int32_t fileSizeThreshold_ = 0;
  std::int32_t threatThreshold_ = 1;
};

// The empty policy: what a search for a policy gives when it finds none.
inline const std::shared_ptr<const ScannerPolicy> NULL_POLICY;

// The list in which the engine passes the policies of a scan, room for four in
// place.
using PolicySet = llvm::SmallVector<std::shared_ptr<const ScannerPolicy>, 4>;

}  // namespace cf
