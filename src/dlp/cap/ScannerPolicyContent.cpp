// The content map of a policy: which detectors it switches on with which action,
// and which card brands it scans.

#include <cstdint>
#include <map>
#include <string>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/Logger.h"

namespace cf {
namespace {

using soap_map::Entries;
using soap_map::Reader;

// The texts of a map's entries as read, by key; an entry is read at its first
// look-up only, so that every field it sets sees one reading.
class MapTexts {
 public:
  MapTexts(Reader& reader, Entries entries, std::string name)
      : reader_(reader), entries_(std::move(entries)), name_(std::move(name)) {}

  // The text stored under `key`, or null when the key is missing or its value
  // is empty (or damaged: the reader then tells).
  const char* text(const std::string& key) {
    auto read = texts_.find(key);
    if (read == texts_.end()) {
      read = texts_.emplace(key, reader_.textOrEmpty(Reader::find(entries_, key), name_ + " / \"" + key + "\""))
                 .first;
    }
    return read->second.empty() ? nullptr : read->second.c_str();
  }

 private:
  Reader& reader_;
  const Entries entries_;
  const std::string name_;
  std::map<std::string, std::string> texts_;
};

// The content keys whose value is a map of country entries.
const char* const COUNTRY_MAP_KEYS[] = {
    "address", "phone-number-localized", "health-insurance-number", "ssn", "tax_id", "idnumber", "vat-number",
    "passport", "driving-license"};

struct CardBrand {
  const char* key;
  ScannerPolicy::CcTypes scanBit;
};

const CardBrand CARD_BRANDS[] = {
    {"diners", ScannerPolicy::DINERS_CLUB},
    {"amex", ScannerPolicy::AMEX},
    {"jcb", ScannerPolicy::JCB},
    {"visa", ScannerPolicy::VISA},
    {"mastercard", ScannerPolicy::MASTERCARD},
    {"discover", ScannerPolicy::DISCOVER},
    {"china-unionpay", ScannerPolicy::CHINA_UNIONPAY},
    {"mir", ScannerPolicy::MIR},
    {"maestro", ScannerPolicy::MAESTRO},
    {"carte-blanche", ScannerPolicy::CARTE_BLANCHE},
};

// The bits of the card word that loading owns: both bits of every brand.
constexpr std::uint64_t CARD_BRAND_BITS = 0xFFFFF;

}  // namespace

// Sets `field` from the action text stored under `key`; a missing key or one
// without text leaves the field as it is.
static void setConfigVar(ConfigActionType& field, const char* key, MapTexts& map) {
  if (const char* text = map.text(key)) field = parseConfigAction(text);
}

bool ScannerPolicy::loadContentSettings(Reader& reader, soap_map::Value content) {
  const std::string contentName = "its \"content\"";
  const Entries contentEntries = reader.map(content, contentName);
  MapTexts contentMap(reader, contentEntries, contentName);
  std::map<std::string, MapTexts> countryMaps;
  for (const char* key : COUNTRY_MAP_KEYS) {
    if (soap_map::Value country = Reader::find(contentEntries, key)) {
      const std::string countryName = contentName + " / \"" + key + "\"";
      countryMaps.emplace(key, MapTexts(reader, reader.map(country, countryName), countryName));
    }
  }

  applyContentActions([&contentMap, &countryMaps](const char* contentKey, const char* entryKey) -> const char* {
    if (entryKey == nullptr) return contentMap.text(contentKey);
    const auto country = countryMaps.find(contentKey);
    return country != countryMaps.end() ? country->second.text(entryKey) : nullptr;
  });
  setConfigVar(transferInfo_.appList, "applist", contentMap);

  // The fields are all set; what follows reports them in the order the content
  // map is documented, with the flags read in between.
  const auto name = [this](ActionField field) { return configActionName(actions_[field]); };
  QLOG_DEBUG("wordlist is %s", name(USE_WORD_LIST));
  if (const char* text = contentMap.text("wordListIsCaseSensitive")) {
    wordListIsCaseSensitive_ = parseConfigFlag(text);
    QLOG_DEBUG("case sensitive word matching: %s", wordListIsCaseSensitive_ ? "true" : "false");
  } else {
    QLOG_INFO("case sensitive word matching policy is missing, using default false.");
  }
  if (const char* text = contentMap.text("wordListWholeWordsOnly")) {
    wordListWholeWordsOnly_ = parseConfigFlag(text);
    QLOG_DEBUG("match whole words only: %s", wordListWholeWordsOnly_ ? "true" : "false");
  } else {
    QLOG_INFO("match whole words only policy is missing, using default false.");
  }
  QLOG_DEBUG("apps are %s", configActionName(transferInfo_.appList));
  QLOG_DEBUG("IBANs are %s", name(SCAN_IBAN));
  QLOG_DEBUG("e-mails are %s", name(SCAN_EMAIL));
  QLOG_DEBUG("Regular-expressions are %s", name(SCAN_REG_EXP));
  QLOG_DEBUG("Date is %s", name(SCAN_DATE));
  QLOG_DEBUG("Swift Bank Code is %s", name(SCAN_SWIFT_CODE));

  if (countryMaps.count("address") != 0) {
    QLOG_DEBUG("Adress is US: %s, DE: %s, IN: %s, CO: %s, PL: %s, JP: %s, UK: '%s', IE: '%s'", name(SCAN_ADDRESS),
               name(SCAN_GERMAN_AREA_CODE), name(SCAN_INDIA_ADDRESS), name(SCAN_COLOMBIA_ADDRESS),
               name(SCAN_POLAND_ADDRESS), name(SCAN_JAPAN_ADDRESS), name(SCAN_UNITED_KINGDOM_ADDRESS),
               name(SCAN_IRELAND_ADDRESS));
  }
  QLOG_DEBUG("International phone numbers are %s", name(SCAN_PHONE));
  QLOG_DEBUG("Local phone no.: %s, kr: %s, jp: %s, cn: %s, mo: %s, hk: %s, tr: %s, de: %s, co: %s, in: %s, ua: %s, "
             "us: %s",
             name(SCAN_LOCAL_PHONE), name(SCAN_KO_PHONE), name(SCAN_JP_PHONE), name(SCAN_CHINA_PHONE),
             name(SCAN_MACAO_PHONE), name(SCAN_HK_PHONE), name(SCAN_TURKISH_PHONE), name(SCAN_GERMAN_LOCAL_PHONE),
             name(SCAN_COLOMBIA_PHONE), name(SCAN_INDIA_PHONE), name(SCAN_UKRAINE_PHONE), name(SCAN_US_PHONE));
  QLOG_DEBUG("Korean HIN: %s, Australian HIN: %s, UK HIN: %s, Canadian HIN: %s", name(SCAN_HEALTH_INSURANCE_KO),
             name(SCAN_AUSTRALIAN_HIN), name(SCAN_UK_HIN), name(SCAN_CANADA_HIN));
  QLOG_DEBUG("SSNs: US: %s, KO: %s, TW: %s, JP: %s, UK: %s, CA: %s", name(SCAN_NORMAL_SSN), name(SCAN_KOREAN_SSN),
             name(SCAN_TW_SSN), name(SCAN_JP_SSN), name(SCAN_INSURANCE_NO_UK), name(SCAN_INSURANCE_NO_CA));
  QLOG_DEBUG("SSNs: RO: %s, FR: %s, PL: %s, ES: %s, DE: %s, AT: %s", name(SCAN_ROMANIAN_CNP), name(SCAN_FRENCH_INSEE),
             name(SCAN_POLISH_SSN), name(SCAN_SPANISH_NID), name(SCAN_GERMAN_SSN), name(SCAN_AUSTRIAN_SSN));
  QLOG_DEBUG("SSNs: CH: %s, RU: %s, NL: %s, LU: %s, CY: %s, HU: %s, GR: %s, IE: %s", name(SCAN_SWISS_SSN),
             name(SCAN_RUSSIA_SSN), name(SCAN_NL_SSN), name(SCAN_LUXEMBOURG_SSN), name(SCAN_CYPRUS_SSN),
             name(SCAN_HUNGARIAN_SSN), name(SCAN_GREECE_SSN), name(SCAN_IRELAND_SSN));
  QLOG_DEBUG("SSNs: SE: %s, IN: %s", name(SCAN_SWEDEN_SSN), name(SCAN_INDIA_SSN));
  QLOG_DEBUG("Tax ID no.: IT: %s, NA: %s, ABA: %s  PE/RUC: %s, BG: %s, AU: %s", name(SCAN_ITALIAN_CF),
             name(SCAN_NORTH_AMERICAN_CUSIP), name(SCAN_US_ABA), name(SCAN_PERU_TAX_ID), name(SCAN_BULGARIA_TAX_ID),
             name(SCAN_AUSTRALIA_TAX_ID));
  QLOG_DEBUG("Tax ID no.: BR: %s, ES: %s, EC: %s", name(SCAN_BRAZIL_TAX_ID), name(SCAN_SPAIN_TAX_ID),
             name(SCAN_ECUADOR_TAX_ID));
  QLOG_DEBUG("ID no.: PL: %s, DK: %s, CL: %s, DE: %s, SG: %s, CN: %s", name(SCAN_POLISH_ID), name(SCAN_DENMARK_ID),
             name(SCAN_CHILE_ID), name(SCAN_GERMAN_NEW_ID), name(SCAN_SINGAPORE_ID), name(SCAN_CHINA_ID));
  QLOG_DEBUG("ID no.: MO: %s, HK: %s, ZA: %s, TR: %s, TH: %s, KZ: %s", name(SCAN_MACAO_ID), name(SCAN_HONG_KONG_ID),
             name(SCAN_SOUTH_AFRICAN_ID), name(SCAN_TURKISH_ID), name(SCAN_THAILAND_ID), name(SCAN_KAZAKHSTAN_ID));
  QLOG_DEBUG("ID no.: FI: %s, ID: %s, BR: %s, CZ: %s, BE: %s", name(SCAN_FINLAND_ID), name(SCAN_INDONESIA_ID),
             name(SCAN_BRAZIL_ID), name(SCAN_CZECH_ID), name(SCAN_BELGIUM_ID));
  QLOG_DEBUG("ID no.: PE: %s, LT: %s, YU: %s, HR: %s, EE: %s, LV: %s", name(SCAN_PERU_ID), name(SCAN_LITHUANIA_ID),
             name(SCAN_YOUGOSLAVIA_ID), name(SCAN_CROATIA_ID), name(SCAN_ESTONIA_ID), name(SCAN_LATVIA_ID));
  QLOG_DEBUG("ID no.: IT: %s, BG: %s, AL: %s, NO: %s, IS: %s, PT: %s", name(SCAN_ITALY_ID), name(SCAN_BULGARIA_ID),
             name(SCAN_ALBANIA_ID), name(SCAN_NORWAY_ID), name(SCAN_ICELAND_ID), name(SCAN_PORTUGAL_ID));
  QLOG_DEBUG("ID no.: IL: %s, AE: %s, FR: %s, MX: %s, MY: %s, GR: %s, Ec: %s, Ar: %s", name(SCAN_ISRAEL_ID),
             name(SCAN_EMIRATES_ID), name(SCAN_FRANCE_ID), name(SCAN_MEXICO_ID), name(SCAN_MALAYSIA_ID),
             name(SCAN_GREECE_ID), name(SCAN_ECUADOR_ID), name(SCAN_ARGENTINA_ID));
  QLOG_DEBUG("VAT no.: DE: %s, PL: %s, SI: %s, IE: %s, LU: %s, FI: %s", name(SCAN_GERMAN_VAT),
             name(SCAN_POLISH_TAX_ID), name(SCAN_SLOVENIA_VAT), name(SCAN_IRELAND_VAT), name(SCAN_LUXEMBOURG_VAT),
             name(SCAN_FINLAND_VAT));
  QLOG_DEBUG("VAT no.: GR: %s, IT: %s", name(SCAN_GREECE_VAT), name(SCAN_ITALY_VAT));
  QLOG_DEBUG("passport no.: KO: %s, JP: %s, CN: %s, MO: %s, HK: %s, UK: %s", name(SCAN_PASSPORT_KO),
             name(SCAN_PASSPORT_JP), name(SCAN_CHINA_PASSPORT), name(SCAN_MACAO_PASSPORT),
             name(SCAN_HONG_KONG_PASSPORT), name(SCAN_PASSPORT_UK));
  QLOG_DEBUG("passport no.: FR: %s, FI: %s, IE: %s, DE: %s, CA: %s, AU: %s", name(SCAN_FRANCE_PASSPORT),
             name(SCAN_FINLAND_PASSPORT), name(SCAN_PASSPORT_IE), name(SCAN_PASSPORT_DE), name(SCAN_PASSPORT_CA),
             name(SCAN_PASSPORT_AU));
  QLOG_DEBUG("Driving license no.: KO: %s, IT: %s, UK: %s, DE: %s ", name(SCAN_DRIVING_LICENSE_KO),
             name(SCAN_DRIVING_LICENSE_IT), name(SCAN_DRIVING_LICENSE_UK), name(SCAN_DRIVING_LICENSE_DE));

  if (soap_map::Value cards = Reader::find(contentEntries, "credit-card")) {
    const std::string cardsName = contentName + " / \"credit-card\"";
    std::map<std::string, ConfigActionType> brands;
    for (const soap_map::Entry& entry : reader.map(cards, cardsName)) {
      const std::string text = reader.textOrEmpty(entry.value, cardsName + " / \"" + entry.key + "\"");
      if (!text.empty()) brands[entry.key] = parseConfigAction(text.c_str());
    }
    if (reader.whole()) loadCcSettings(brands);
  }
  return reader.whole();
}

void ScannerPolicy::loadCcSettings(const std::map<std::string, ConfigActionType>& brands) {
  // Keys apply in ascending order, so the all-brands entry ("" or "/") comes
  // before the brand entries that refine it.
  for (const auto& entry : brands) {
    const std::string key = !entry.first.empty() && entry.first[0] == '/' ? entry.first.substr(1) : entry.first;
    const ConfigActionType action = entry.second;
    // Block only has no card form of its own: it blocks.
    const bool blocks = action == CONFIG_ACTION_BLOCK || action == CONFIG_ACTION_BLOCK_ONLY;
    const bool reports = action == CONFIG_ACTION_REPORT;
    if (key.empty()) {
      ccFlags_ &= ~CARD_BRAND_BITS;
      if (blocks) ccFlags_ |= CC_ALL;
      if (reports) ccFlags_ |= CARD_BRAND_BITS;
      continue;
    }
    const CardBrand* brand = nullptr;
    for (const CardBrand& candidate : CARD_BRANDS) {
      if (key == candidate.key) brand = &candidate;
    }
    if (brand == nullptr) {
      QLOG_ERROR("%s is an invalid or unsupported credit card type name", key.c_str());
      continue;
    }
    const std::uint64_t scanBit = brand->scanBit;
    const std::uint64_t reportBit = scanBit << 1;
    ccFlags_ &= ~(scanBit | reportBit);
    if (blocks) ccFlags_ |= scanBit;
    if (reports) ccFlags_ |= scanBit | reportBit;
  }
  QLOG_DEBUG("Credit cards scan flags are: x%08X", static_cast<unsigned>(ccFlags_ & 0xFFFFFFFFu));
}

}  // namespace cf
