#include "src/dlp/cap/DetectorCascades.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/ThreatType.h"
#include "src/dlp/cap/detect/dlp.h"
#include "src/util/StringUtils.h"

namespace cf {
namespace {

// An identifier check: the length of the identifier that starts at `text` (with
// `length` bytes up to the buffer's end), or 0. A check that takes a variant is
// entered through `WithVariant`.
using IdentifierCheck = unsigned long (*)(const unsigned char* text, unsigned long length);

template <auto check, int variant>
unsigned long WithVariant(const unsigned char* text, unsigned long length) {
  // Some checks return the length in the low 32 bits of a wider result.
  return static_cast<std::uint32_t>(check(text, length, variant));
}

// One identifier type of a cascade.
struct CascadeRow {
  const char* typeName;
  ThreatType type;
  policy::SkipperByIgnoredProp::Getter getter;
  IdentifierCheck check;
};

using Policy = ScannerPolicy;

// The rows are tried in this order at each position; the order decides which
// finding reaches a threshold or a block first.

// At the first digit of a digit run.
constexpr CascadeRow kRunStartRows[] = {
    {"ssn/us", THREAT_SSN_US, &Policy::getScanNormalSsn, &WithVariant<dlp_is_valid_ssn, 0>},  // dashed
    {"ssn/kr", THREAT_SSN_KR, &Policy::getScanKoreanSsn, &WithVariant<dlp_is_valid_ko_ssn, 0>},  // dashed
    {"frn/kr", THREAT_FRN_KR, &Policy::getScanKoreanForeignRegNo, &WithVariant<dlp_is_valid_ko_frn, 0>},
};

// The Taiwanese id starts at the upper-case letter before its first digit.
constexpr CascadeRow kTaiwanRow = {"ssn/tw", THREAT_SSN_TW, &Policy::getScanTwSsn, &dlp_is_valid_tw_ssn};

constexpr CascadeRow kIndiaPhoneRow = {"phone-number/in", THREAT_PHONE_IN, &Policy::getScanIndiaPhone,
                                       &dlp_is_valid_in_phone};

// At the first digit of a digit run that starts the buffer or follows a delimiter,
// after the payment cards.
constexpr CascadeRow kDelimitedRunRows[] = {
    {"health-insurance-number/kr", THREAT_HEALTH_INSURANCE_KR, &Policy::getScanHealthInsuranceKo, &dlp_is_valid_ko_hin},
    {"ssn/jp", THREAT_SSN_JP, &Policy::getScanJpSsn, &dlp_is_valid_jp_ssn},
    {"ssn/ca", THREAT_SSN_CA, &Policy::getScanInsuranceNoCa, &dlp_is_valid_ca_sin},
    {"ssn/ro", THREAT_SSN_RO, &Policy::getScanRomanianCnp, &dlp_is_valid_ro_cnp},
    {"ssn/ie", THREAT_SSN_IE, &Policy::getScanIrelandSsn, &dlp_is_valid_ie_ssn},
    {"id/dk", THREAT_ID_DK, &Policy::getScanDenmarkId, &dlp_is_valid_dk_id},
    {"id/pe", THREAT_ID_PE, &Policy::getScanPeruId, &dlp_is_valid_pe_id},
    {"tax-id/pe", THREAT_TAX_ID_PE, &Policy::getScanPeruTaxId, &dlp_is_valid_pe_ruc},
    {"tax-id/ec", THREAT_TAX_ID_EC, &Policy::getScanEcuadorTaxId, &dlp_is_valid_ec_taxid},
    {"id/cl", THREAT_ID_CL, &Policy::getScanChileId, &dlp_is_valid_cl_id},
    {"id/fr", THREAT_ID_FR, &Policy::getScanFranceId, &dlp_is_valid_fr_id},
    {"ssn/pl", THREAT_SSN_PL, &Policy::getScanPolishSsn, &dlp_is_valid_pl_PESEL},
    {"id/za", THREAT_ID_ZA, &Policy::getScanSouthAfricanID, &dlp_is_valid_za_SAID},
    {"health-insurance-number/au", THREAT_HEALTH_INSURANCE_AU, &Policy::getScanAustralianHIN, &dlp_is_valid_au_hin},
    {"health-insurance-number/ca", THREAT_HEALTH_INSURANCE_CA, &Policy::getScanCanadaHin, &dlp_is_valid_ca_hin},
    {"id/kz", THREAT_ID_KZ, &Policy::getScanKazakhstanId, &dlp_is_valid_kz_id},
    {"id/my", THREAT_ID_MY, &Policy::getScanMalaysiaId, &dlp_is_valid_my_id},
    {"id/fi", THREAT_ID_FI, &Policy::getScanFinlandId, &dlp_is_valid_fi_id},
    {"id/ec", THREAT_ID_EC, &Policy::getScanEcuadorId, &dlp_is_valid_ec_id},
    {"id/ar", THREAT_ID_AR, &Policy::getScanArgentinaId, &dlp_is_valid_ar_id},
    {"ssn/se", THREAT_SSN_SE, &Policy::getScanSwedenSsn, &dlp_is_valid_se_ssn},
    kIndiaPhoneRow,
    {"id/br", THREAT_ID_BR, &Policy::getScanBrazilId, &dlp_is_valid_br_id},
    {"tax-id/br", THREAT_TAX_ID_BR, &Policy::getScanBrazilTaxId, &dlp_is_valid_br_cnpj},
    {"id/cz", THREAT_ID_CZ, &Policy::getScanCzechId, &dlp_is_valid_cz_id},
    {"id/be", THREAT_ID_BE, &Policy::getScanBelgiumId, &dlp_is_valid_be_id},
    {"passport/gb", THREAT_PASSPORT_GB, &Policy::getScanPassportUk, &dlp_is_valid_uk_passport},
    {"id/il", THREAT_ID_IL, &Policy::getScanIsraelId, &dlp_is_valid_il_id},
    {"tax-id/au", THREAT_TAX_ID_AU, &Policy::getScanAustraliaTaxId, &dlp_is_valid_au_tfn},
    {"ssn/gr", THREAT_SSN_GR, &Policy::getScanGreeceSsn, &dlp_is_valid_gr_amka},
    {"id/ae", THREAT_ID_AE, &Policy::getScanEmiratesId, &dlp_is_valid_ae_id},
    {"passport/fr", THREAT_PASSPORT_FR, &Policy::getScanFrancePassport, &dlp_is_valid_fr_passport},
    {"id/tr", THREAT_ID_TR, &Policy::getScanTurkishId, &dlp_is_valid_tr_id},
    {"id/th", THREAT_ID_TH, &Policy::getScanThailandId, &dlp_is_valid_th_id},
    {"id/yu", THREAT_ID_YU, &Policy::getScanYougoslaviaId, &dlp_is_valid_yu_id},
    {"id/bg", THREAT_ID_BG, &Policy::getScanBulgariaId, &dlp_is_valid_bg_id},
    {"id/hr", THREAT_ID_HR, &Policy::getScanCroatiaId, &dlp_is_valid_hr_id},
    // Estonian and Lithuanian personal codes share one format and check.
    {"id/ee", THREAT_ID_EE, &Policy::getScanEstoniaId, &dlp_is_valid_lt_id},
    {"id/no", THREAT_ID_NO, &Policy::getScanNorwayId, &dlp_is_valid_no_id},
    {"id/is", THREAT_ID_IS, &Policy::getScanIcelandId, &dlp_is_valid_is_id},
    {"id/pt", THREAT_ID_PT, &Policy::getScanPortugalId, &dlp_is_valid_pt_id},
    {"id/lv", THREAT_ID_LV, &Policy::getScanLatviaId, &dlp_is_valid_lv_id},
    {"id/lt", THREAT_ID_LT, &Policy::getScanLithuaniaId, &dlp_is_valid_lt_id},
    {"id/id", THREAT_ID_ID, &Policy::getScanIndonesiaId, &dlp_is_valid_id_id},
    {"ssn/ru", THREAT_SSN_RU, &Policy::getScanRussiaSsn, &dlp_is_valid_ru_ssn},
    {"ssn/nl", THREAT_SSN_NL, &Policy::getScanNlSsn, &dlp_is_valid_nl_ssn},
    {"ssn/hu", THREAT_SSN_HU, &Policy::getScanHungarianSsn, &dlp_is_valid_hu_ssn},
    {"tax-id/us", THREAT_TAX_ID_US_ABA, &Policy::getScanUsAba, &dlp_is_valid_us_aba},
    {"health-insurance-number/gb", THREAT_HEALTH_INSURANCE_GB, &Policy::getScanUkHin, &dlp_is_valid_uk_hin},
    {"ssn/in", THREAT_SSN_IN, &Policy::getScanIndiaSsn, &dlp_is_valid_in_aadhaar},
    {"ssn/fr", THREAT_SSN_FR, &Policy::getScanFrenchInsee, &dlp_is_valid_fr_insee},
    {"ssn/es", THREAT_SSN_ES, &Policy::getScanSpanishNid, &dlp_is_valid_es_no},
    {"ssn/de", THREAT_SSN_DE, &Policy::getScanGermanSsn, &dlp_is_valid_de_ssn},
    {"ssn/ch/old", THREAT_SSN_CH, &Policy::getScanSwissSsn, &dlp_is_valid_old_ch_ssn},
    {"ssn/ch/new", THREAT_SSN_CH, &Policy::getScanSwissSsn, &dlp_is_valid_new_ch_ssn},
    {"id/de/old", THREAT_ID_DE, &Policy::getScanGermanOldId, &dlp_is_valid_de_old_id},
    {"ssn/at", THREAT_SSN_AT, &Policy::getScanAustrianSsn, &dlp_is_valid_at_ssn},
    {"ssn/lu", THREAT_SSN_LU, &Policy::getScanLuxembourgSsn, &dlp_is_valid_lu_ssn},
    {"ssn/cy", THREAT_SSN_CY, &Policy::getScanCyprusSsn, &dlp_is_valid_cy_ssn},
};

// At the '+' before a digit run, where the '+' starts the buffer or follows a
// delimiter: a phone number written with its country code.
constexpr CascadeRow kPlusPrefixedRunRows[] = {kIndiaPhoneRow};

// At the first digit of a digit run that starts the buffer or follows a delimiter
// or '-' (dates and ids written after a dash).
constexpr CascadeRow kDelimitedOrDashedRunRows[] = {
    {"date", THREAT_DATE, &Policy::getScanDate, &dlp_is_valid_date},
    {"id/cn", THREAT_ID_CN, &Policy::getScanChinaId, &dlp_is_valid_china_id},
    {"id/mo", THREAT_ID_MO, &Policy::getScanMacaoId, &dlp_is_valid_macao_id},
};

// The UK national-insurance number is found from its digits: the digits and the
// final letter (compact 1, or 0 for the spaced form), then the letter pair before
// them.
using NinSuffixCheck = unsigned long (*)(const unsigned char* text, unsigned long length, int compact);
using NinPrefixCheck = bool (*)(const unsigned char* text);
constexpr const char* kUkInsuranceName = "ssn/gb";
constexpr policy::SkipperByIgnoredProp::Getter kUkInsuranceGetter = &Policy::getScanInsuranceNoUk;
constexpr NinSuffixCheck kUkInsuranceSuffixCheck = &dlp_is_valid_uk_sufix_nin;
constexpr NinPrefixCheck kUkInsurancePrefixCheck = &dlp_is_valid_uk_prefix_nin;

// At the first byte of every token.
constexpr CascadeRow kTokenRows[] = {
    {"id/de/new", THREAT_ID_DE, &Policy::getScanGermanNewId, &dlp_is_valid_de_new_id},
    {"id/sg", THREAT_ID_SG, &Policy::getScanSingaporeId, &dlp_is_valid_sg_id},
    {"id/pl", THREAT_ID_PL, &Policy::getScanPolishId, &dlp_is_valid_pl_id},
    {"tax-id/it", THREAT_TAX_ID_IT, &Policy::getScanItalianCF, &dlp_is_valid_it_cf},
    // A CUSIP is offered twice: the two names lead to different contextual rules.
    {"tax-id/us", THREAT_TAX_ID_CUSIP, &Policy::getScanNorthAmericanCUSIP, &dlp_is_valid_na_cusip},
    {"tax-id/intl", THREAT_TAX_ID_CUSIP, &Policy::getScanNorthAmericanCUSIP, &dlp_is_valid_na_cusip},
    {"driving-license/it", THREAT_DRIVING_LICENSE_IT, &Policy::getScanDrivingLicenseIt, &dlp_is_valid_it_drive},
    {"driving-license/gb", THREAT_DRIVING_LICENSE_GB, &Policy::getScanDrivingLicenseUk, &dlp_is_valid_uk_driving_license},
    {"driving-license/de", THREAT_DRIVING_LICENSE_DE, &Policy::getScanDrivingLicenseDe, &dlp_is_valid_de_drive},
    {"phone-number/ua", THREAT_PHONE_UA, &Policy::getScanUkrainePhone, &dlp_is_valid_ua_phone},
    {"phone-number/us", THREAT_PHONE_US, &Policy::getScanUsPhone, &dlp_is_valid_us_phone},
    {"phone-number/de", THREAT_PHONE_DE, &Policy::getScanGermanLocalPhone, &dlp_is_valid_de_phone},
    {"passport/fi", THREAT_PASSPORT_FI, &Policy::getScanFinlandPassport, &dlp_is_valid_fi_passport},
    {"passport/ie", THREAT_PASSPORT_IE, &Policy::getScanPassportIe, &dlp_is_valid_ie_passport},
    {"passport/ca", THREAT_PASSPORT_CA, &Policy::getScanPassportCa, &dlp_is_valid_ca_passport},
    {"passport/de", THREAT_PASSPORT_DE, &Policy::getScanPassportDe, &dlp_is_valid_de_passport},
    {"passport/au", THREAT_PASSPORT_AU, &Policy::getScanPassportAu, &dlp_is_valid_au_passport},
    {"passport/hk", THREAT_PASSPORT_HK, &Policy::getScanHongKongPassport, &dlp_is_valid_hk_passport},
    {"passport/mo", THREAT_PASSPORT_MO, &Policy::getScanMacaoPassport, &dlp_is_valid_mo_passport},
    {"passport/jp", THREAT_PASSPORT_JP, &Policy::getScanPassportJp, &dlp_is_valid_jp_passport},
    {"passport/cn", THREAT_PASSPORT_CN, &Policy::getScanChinaPassport, &dlp_is_valid_cn_passport},
    {"vat-number/it", THREAT_VAT_IT, &Policy::getScanItalyVat, &dlp_is_valid_it_vat},
    {"vat-number/gr", THREAT_VAT_GR, &Policy::getScanGreeceVat, &dlp_is_valid_gr_vat},
    {"vat-number/fi", THREAT_VAT_FI, &Policy::getScanFinlandVat, &dlp_is_valid_fi_vat},
    {"vat-number/lu", THREAT_VAT_LU, &Policy::getScanLuxembourgVat, &dlp_is_valid_lu_vat},
    {"vat-number/ie", THREAT_VAT_IE, &Policy::getScanIrelandVat, &dlp_is_valid_ie_vat},
    {"vat-number/si", THREAT_VAT_SI, &Policy::getScanSloveniaVat, &dlp_is_valid_si_vat},
    {"vat-number/de", THREAT_VAT_DE, &Policy::getScanGermanVat, &dlp_is_valid_de_vat},
    {"vat-number/pl", THREAT_VAT_PL, &Policy::getScanPolishTaxId, &dlp_is_valid_pl_taxid},
    {"id/it", THREAT_ID_IT, &Policy::getScanItalyId, &dlp_is_valid_it_id},
    {"id/al", THREAT_ID_AL, &Policy::getScanAlbaniaId, &dlp_is_valid_al_id},
    {"tax-id/bg", THREAT_TAX_ID_BG, &Policy::getScanBulgariaTaxId, &dlp_is_valid_bg_eik},
    {"tax-id/es", THREAT_TAX_ID_ES, &Policy::getScanSpainTaxId, &dlp_is_valid_es_taxid},
    {"id/hk", THREAT_ID_HK, &Policy::getScanHongKongId, &dlp_is_valid_hk_id},
    {"id/mx", THREAT_ID_MX, &Policy::getScanMexicoId, &dlp_is_valid_mx_id},
};

constexpr unsigned long kShortestDigitBuffer = 6;
constexpr unsigned long kShortestTokenBuffer = 9;

bool isDigit(unsigned char byte) { return dlp::isDigit(byte); }
bool isDelimiter(unsigned char byte) { return dlp::isIdentifierDelimiter(byte); }

// The policies of the scan that look for each row's type.
template <std::size_t N>
struct RowPolicies {
  std::array<PolicyActionList, N> lists;
  bool any = false;
  // The rows some policy wants, in order: a cascade is tried at every run of
  // digits, and a policy wants few of its rows.
  std::array<std::uint8_t, N> wanted{};
  std::size_t wantedCount = 0;

  static_assert(N <= 256, "row numbers are kept in bytes");

  RowPolicies(const CascadeRow (&rows)[N], const PolicySet& policies) {
    for (std::size_t row = 0; row < N; ++row) {
      active_policy_for_threat2(policies, lists[row], policy::SkipperByIgnoredProp(rows[row].getter));
      if (!lists[row].empty()) wanted[wantedCount++] = static_cast<std::uint8_t>(row);
    }
    any = wantedCount != 0;
  }
};

PolicyActionList policiesFor(policy::SkipperByIgnoredProp::Getter getter, const PolicySet& policies) {
  PolicyActionList list;
  active_policy_for_threat2(policies, list, policy::SkipperByIgnoredProp(getter));
  return list;
}

enum class Outcome { Continue, Block, Stop };

// Reports one accepted identifier and says how the cascade goes on.
Outcome report(ScanContext& context, const char* typeName, ThreatType type, const unsigned char* matchStart,
               unsigned long matchLength, const PolicyActionList& policies, ThreatLocation& location) {
  location.matchStart = matchStart;
  const int answer = threatDetected(context, typeName, reinterpret_cast<const char*>(matchStart), matchLength,
                                    policies, type, location, "");
  if (answer == 1) return Outcome::Block;
  if (context.stopRequested) return Outcome::Stop;
  return Outcome::Continue;
}

constexpr unsigned long kBarePhoneDigits = 10;

// People write a North American or Indian number with separators, brackets or a
// country code, or name it ("Phone number: 9703905715"). Ten bare digits are the
// value of a log line or a record (an id, a count, a time) when the label before
// ':' is an identifier word ("ID: 9703905715", "Order ID:\t9703905715"), and of a
// query string right after '=' ("?id=9703905715"); a label that names a phone
// keeps its number either way ("Phone ID: ...", "phone=..."), and any other label
// leaves the answer to the validator.
namespace value_label {

// How far before the separator a label is read, and how many blanks may stand
// between ':' and the digits.
constexpr std::size_t kReach = 48;
constexpr std::size_t kBlankReach = 16;

bool isBlank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

// The bytes a label is written with: words, blanks and the marks that join
// them ("request_id", "Tel.-Nr.", "Order #"); anything else ends it.
bool isLabelByte(unsigned char byte) {
  return dlp::isAsciiLetterOrDigit(byte) || byte == ' ' || byte == '_' || byte == '-' || byte == '.' || byte == '/' ||
         byte == '#' || byte >= 0x80;
}

std::string lowerCased(const unsigned char* start, const unsigned char* end) {
  return qvp::str::asciiLowerCase(std::string(start, end));
}

bool isOneOf(const std::string& word, const char* const* list, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (word == list[i]) return true;
  }
  return false;
}

bool isPhoneWord(const std::string& word) {
  static const char* const PHONE_WORDS[] = {"tel",  "mobile", "cell",   "fax",       "ph",      "mob", "whatsapp",
                                            "home", "work",   "office", "emergency", "contact", "call"};
  return word.find("phone") != std::string::npos || isOneOf(word, PHONE_WORDS, std::size(PHONE_WORDS));
}

bool isIdentifierWord(const std::string& word) {
  static const char* const IDENTIFIER_WORDS[] = {"id",  "uid",   "pid",   "ref",    "key",
                                                 "code", "seq", "order", "count", "status"};
  return isOneOf(word, IDENTIFIER_WORDS, std::size(IDENTIFIER_WORDS));
}

// The words of a label: its runs of letters, and the parts of a run written in
// camel case ("orderId", "OrderID", "HomePhone"), each lower-cased.
struct LabelWords {
  bool namesAPhone = false;
  bool endsWithAnIdentifier = false;
};

LabelWords wordsOf(const unsigned char* start, const unsigned char* end) {
  LabelWords words;
  for (const unsigned char* run = start; run < end;) {
    if (!dlp::isLetterOfEitherCase(*run)) {
      ++run;
      continue;
    }
    const unsigned char* runEnd = run;
    while (runEnd < end && dlp::isLetterOfEitherCase(*runEnd)) ++runEnd;
    const std::string whole = lowerCased(run, runEnd);
    words.namesAPhone = words.namesAPhone || isPhoneWord(whole);
    bool lastPartIsIdentifier = false;
    for (const unsigned char* part = run; part < runEnd;) {
      const unsigned char* partEnd = part + 1;
      while (partEnd < runEnd &&
             !(dlp::isUpperLetter(*partEnd) &&
               (dlp::isLowerLetter(partEnd[-1]) || (partEnd + 1 < runEnd && dlp::isLowerLetter(partEnd[1]))))) {
        ++partEnd;
      }
      const std::string word = lowerCased(part, partEnd);
      words.namesAPhone = words.namesAPhone || isPhoneWord(word);
      lastPartIsIdentifier = isIdentifierWord(word);
      part = partEnd;
    }
    words.endsWithAnIdentifier = isIdentifierWord(whole) || lastPartIsIdentifier;
    run = runEnd;
  }
  return words;
}

// The words of the label that ends right before `separator`, read back at most
// kReach bytes; a word cut by that reach is left out.
LabelWords labelBefore(const unsigned char* separator, const unsigned char* bufferStart) {
  const unsigned char* const limit = separator - std::min<std::size_t>(kReach, separator - bufferStart);
  const unsigned char* start = separator;
  while (start > limit && isLabelByte(start[-1])) --start;
  if (start == limit && start > bufferStart && isLabelByte(start[-1])) {
    while (start < separator && dlp::isLetterOfEitherCase(*start)) ++start;
  }
  return wordsOf(start, separator);
}

// Whether the ten bare digits at `at` are the value of a label rather than a
// phone number.
bool isLabelledValue(const unsigned char* at, const unsigned char* bufferStart) {
  const unsigned char* separator = at;
  std::size_t blanks = 0;
  while (separator > bufferStart && blanks < kBlankReach && isBlank(separator[-1])) {
    --separator;
    ++blanks;
  }
  if (separator == bufferStart) return false;
  --separator;
  if (*separator == '=' && blanks == 0) return !labelBefore(separator, bufferStart).namesAPhone;
  if (*separator != ':') return false;
  const LabelWords words = labelBefore(separator, bufferStart);
  return words.endsWithAnIdentifier && !words.namesAPhone;
}

}  // namespace value_label

bool isValueAfterSeparator(const CascadeRow& row, const unsigned char* at, unsigned long accepted,
                           const unsigned char* bufferStart) {
  if ((row.type != THREAT_PHONE_US && row.type != THREAT_PHONE_IN) || accepted != kBarePhoneDigits ||
      !dlp::allDigits(at, kBarePhoneDigits)) {
    return false;
  }
  return value_label::isLabelledValue(at, bufferStart);
}

bool isPhoneRow(const CascadeRow& row) {
  return row.type == THREAT_PHONE_US || row.type == THREAT_PHONE_IN || row.type == THREAT_PHONE_UA ||
         row.type == THREAT_PHONE_DE;
}

// Tries the rows in order at `at`; every row that accepts is reported. The
// digit groups inside a phone number found before `phoneEnd` are no numbers of
// their own ("+1 970 390 5715" holds one number, not two): phone rows are not
// tried there, and a phone number found moves `phoneEnd` to its end.
template <std::size_t N>
Outcome tryRows(const CascadeRow (&rows)[N], const RowPolicies<N>& policies, const unsigned char* at,
                unsigned long remaining, ScanContext& context, ThreatLocation& location,
                const unsigned char*& phoneEnd) {
  const unsigned char* const bufferStart = location.bufferStart;
  for (std::size_t k = 0; k < policies.wantedCount; ++k) {
    const std::size_t row = policies.wanted[k];
    const bool phone = isPhoneRow(rows[row]);
    if (phone && at < phoneEnd) continue;
    const unsigned long accepted = rows[row].check(at, remaining);
    if (accepted == 0 || isValueAfterSeparator(rows[row], at, accepted, bufferStart)) continue;
    if (phone) phoneEnd = std::max(phoneEnd, at + accepted);
    const Outcome outcome =
        report(context, rows[row].typeName, rows[row].type, at, accepted, policies.lists[row], location);
    if (outcome != Outcome::Continue) return outcome;
  }
  return Outcome::Continue;
}

std::uint64_t cardMaskOf(const PolicySet& policies) {
  std::uint64_t mask = 0;
  for (const auto& policy : policies) mask |= policy->getScanCc();
  return mask;
}

// The UK national-insurance number whose digits start at offset `i` (at least 1).
Outcome tryUkInsurance(const unsigned char* buffer, unsigned long length, unsigned long i,
                       const PolicyActionList& policies, ScanContext& context, ThreatLocation& location) {
  const bool spaced = buffer[i - 1] == ' ';
  const unsigned long suffix = kUkInsuranceSuffixCheck(buffer + i, length - i, spaced ? 0 : 1);
  if (suffix == 0) return Outcome::Continue;
  const unsigned long prefixGap = spaced ? 3 : 2;
  if (i < prefixGap) return Outcome::Continue;
  const unsigned long prefix = i - prefixGap;
  if (prefix > 0 && !isDelimiter(buffer[prefix - 1])) return Outcome::Continue;
  if (!kUkInsurancePrefixCheck(buffer + prefix)) return Outcome::Continue;
  return report(context, kUkInsuranceName, THREAT_SSN_GB, buffer + prefix, suffix + prefixGap, policies, location);
}

}  // namespace

bool containsSsnOrCc(const unsigned char* buffer, unsigned long length, ScanContext& context) {
  if (length < kShortestDigitBuffer) return false;

  const RowPolicies runStart(kRunStartRows, context.policies);
  const PolicyActionList taiwan = policiesFor(kTaiwanRow.getter, context.policies);
  const RowPolicies delimitedRun(kDelimitedRunRows, context.policies);
  const RowPolicies delimitedOrDashedRun(kDelimitedOrDashedRunRows, context.policies);
  const RowPolicies plusPrefixedRun(kPlusPrefixedRunRows, context.policies);
  const PolicyActionList ukInsurance = policiesFor(kUkInsuranceGetter, context.policies);
  const std::uint64_t cardMask = cardMaskOf(context.policies);

  ThreatLocation location{buffer, buffer + length, nullptr, 0, -1, -1, -1};
  const unsigned char* const end = buffer + length;
  const unsigned char* phoneEnd = buffer;
  for (const unsigned char* at = dlp::findDigit(buffer, end); at != end; at = dlp::findDigit(at + 1, end)) {
    const unsigned long i = static_cast<unsigned long>(at - buffer);
    const unsigned long remaining = length - i;
    const bool atBufferStart = i == 0;
    const unsigned char before = atBufferStart ? 0 : buffer[i - 1];

    if (atBufferStart || !isDigit(before)) {
      Outcome outcome = tryRows(kRunStartRows, runStart, at, remaining, context, location, phoneEnd);
      if (outcome == Outcome::Continue && !taiwan.empty() && !atBufferStart && (*at == '1' || *at == '2') &&
          before >= 'A' && before <= 'Z' && (i == 1 || !isDigit(buffer[i - 2]))) {
        const unsigned long accepted = kTaiwanRow.check(at - 1, remaining + 1);
        if (accepted != 0) {
          outcome = report(context, kTaiwanRow.typeName, kTaiwanRow.type, at - 1, accepted, taiwan, location);
        }
      }
      if (outcome == Outcome::Continue && (atBufferStart || isDelimiter(before))) {
        location.matchStart = at;
        if (cardMask != 0 && dlp_is_valid_cc(at, remaining, cardMask, context, location) != 0) return true;
        if (context.stopRequested) return false;
        outcome = tryRows(kDelimitedRunRows, delimitedRun, at, remaining, context, location, phoneEnd);
      }
      if (outcome == Outcome::Continue && plusPrefixedRun.any && before == '+' &&
          (i == 1 || isDelimiter(buffer[i - 2]))) {
        outcome = tryRows(kPlusPrefixedRunRows, plusPrefixedRun, at - 1, remaining + 1, context, location, phoneEnd);
      }
      if (outcome == Outcome::Continue && (atBufferStart || isDelimiter(before) || before == '-')) {
        outcome =
            tryRows(kDelimitedOrDashedRunRows, delimitedOrDashedRun, at, remaining, context, location, phoneEnd);
      }
      if (outcome != Outcome::Continue) return outcome == Outcome::Block;
    }

    if (!atBufferStart && !ukInsurance.empty()) {
      const Outcome outcome = tryUkInsurance(buffer, length, i, ukInsurance, context, location);
      if (outcome != Outcome::Continue) return outcome == Outcome::Block;
    }
  }
  return false;
}

bool tokenSearch(const unsigned char* buffer, unsigned long length, ScanContext& context) {
  if (length < kShortestTokenBuffer) return false;

  const RowPolicies tokenRows(kTokenRows, context.policies);
  if (!tokenRows.any) return false;

  ThreatLocation location{buffer, buffer + length, nullptr, 0, -1, -1, -1};
  const unsigned char* phoneEnd = buffer;
  unsigned long i = 0;
  while (true) {
    while (i < length && isDelimiter(buffer[i])) ++i;
    if (i == length) return false;
    const Outcome outcome = tryRows(kTokenRows, tokenRows, buffer + i, length - i, context, location, phoneEnd);
    if (outcome != Outcome::Continue) return outcome == Outcome::Block;
    while (i < length && !isDelimiter(buffer[i])) ++i;
  }
}

}  // namespace cf
