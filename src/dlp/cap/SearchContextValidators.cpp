// The validators of the search context: each selects, by country, one identifier
// check that tests the text at its first byte, or the keyword list with one
// detector switched on, which searches the whole text.

#include <algorithm>
#include <mutex>

#include "src/dlp/cap/detect/PaymentCards.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/SearchContext.h"
#include "src/dlp/cap/detect/dlp.h"

namespace cf {

std::unique_lock<boost::shared_mutex> SearchContext::beginCheck() {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  policy_->reset(CONFIG_ACTION_IGNORE);
  return lock;
}

unsigned long SearchContext::validateSocialSecurityNumber(const unsigned char* text, unsigned long length,
                                                          COUNTRY_CODE country, unsigned long&) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_UNITED_STATES: {
      // The dashed form first, nine plain digits only when it is not there.
      const unsigned long dashed = dlp_is_valid_ssn(text, length, 0);
      return dashed != 0 ? dashed : dlp_is_valid_ssn(text, length, 1);
    }
    case COUNTRY_AUSTRIA: return dlp_is_valid_at_ssn(text, length);
    case COUNTRY_CANADA: return dlp_is_valid_ca_sin(text, length);
    case COUNTRY_FRANCE: return dlp_is_valid_fr_insee(text, length);
    case COUNTRY_GERMANY: return dlp_is_valid_de_ssn(text, length);
    case COUNTRY_JAPAN: return dlp_is_valid_jp_ssn(text, length);
    case COUNTRY_SOUTH_KOREA: {
      const unsigned long dashed = dlp_is_valid_ko_ssn(text, length, 0);
      return dashed != 0 ? dashed : dlp_is_valid_ko_ssn(text, length, 1);
    }
    case COUNTRY_NETHERLANDS: return dlp_is_valid_nl_ssn(text, length);
    case COUNTRY_POLAND: return dlp_is_valid_pl_PESEL(text, length);
    case COUNTRY_ROMANIA: return dlp_is_valid_ro_cnp(text, length);
    case COUNTRY_SPAIN: return dlp_is_valid_es_no(text, length);
    case COUNTRY_SWITZERLAND: {
      const unsigned long old = dlp_is_valid_old_ch_ssn(text, length);
      return old != 0 ? old : dlp_is_valid_new_ch_ssn(text, length);
    }
    case COUNTRY_UNITED_KINGDOM: {
      const unsigned long first = dlp_is_valid_uk_sufix_nin(text, length, 0);
      return first != 0 ? first : dlp_is_valid_uk_sufix_nin(text, length, 1);
    }
    case COUNTRY_RUSSIA: return dlp_is_valid_ru_ssn(text, length);
    case COUNTRY_INDIA: return dlp_is_valid_in_aadhaar(text, length);
    case COUNTRY_SWEDEN: return dlp_is_valid_se_ssn(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validateIdentificationNumber(const unsigned char* text, unsigned long length,
                                                          COUNTRY_CODE country, unsigned long& position) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_GREECE: return keywordCheck(text, length, &ScannerPolicy::setScanGreeceId, THREAT_ID_GR, position);
    case COUNTRY_ALBANIA: return dlp_is_valid_al_id(text, length);
    case COUNTRY_BELGIUM: return dlp_is_valid_be_id(text, length);
    case COUNTRY_BRAZIL: return dlp_is_valid_br_id(text, length);
    case COUNTRY_BULGARIA: return dlp_is_valid_bg_id(text, length);
    case COUNTRY_CHILE: return dlp_is_valid_cl_id(text, length);
    case COUNTRY_CROATIA: return dlp_is_valid_hr_id(text, length);
    case COUNTRY_CZECH_REPUBLIC: return dlp_is_valid_cz_id(text, length);
    case COUNTRY_DENMARK: return dlp_is_valid_dk_id(text, length);
    // Estonian personal codes have the Lithuanian structure.
    case COUNTRY_ESTONIA: return dlp_is_valid_lt_id(text, length);
    case COUNTRY_FINLAND: return dlp_is_valid_fi_id(text, length);
    case COUNTRY_FRANCE: return dlp_is_valid_fr_id(text, length);
    case COUNTRY_GERMANY: {
      const unsigned long old = dlp_is_valid_de_old_id(text, length);
      return old != 0 ? old : dlp_is_valid_de_new_id(text, length);
    }
    case COUNTRY_ICELAND: return dlp_is_valid_is_id(text, length);
    case COUNTRY_INDONESIA: return dlp_is_valid_id_id(text, length);
    case COUNTRY_ISRAEL: return dlp_is_valid_il_id(text, length);
    case COUNTRY_ITALY: return dlp_is_valid_it_id(text, length);
    case COUNTRY_KAZAKHSTAN: return dlp_is_valid_kz_id(text, length);
    case COUNTRY_LATVIA: return dlp_is_valid_lv_id(text, length);
    case COUNTRY_LITHUANIA: return dlp_is_valid_lt_id(text, length);
    case COUNTRY_NORWAY: return dlp_is_valid_no_id(text, length);
    case COUNTRY_PERU: return dlp_is_valid_pe_id(text, length);
    case COUNTRY_POLAND: return dlp_is_valid_pl_id(text, length);
    case COUNTRY_PORTUGAL: return dlp_is_valid_pt_id(text, length);
    case COUNTRY_SINGAPORE: return dlp_is_valid_sg_id(text, length);
    case COUNTRY_SOUTH_AFRICA: return dlp_is_valid_za_SAID(text, length);
    case COUNTRY_THAILAND: return dlp_is_valid_th_id(text, length);
    case COUNTRY_TURKEY: return dlp_is_valid_tr_id(text, length);
    case COUNTRY_CHINA_MAINLAND: return dlp_is_valid_china_id(text, length);
    case COUNTRY_MACAO: return dlp_is_valid_macao_id(text, length);
    case COUNTRY_HONG_KONG: return dlp_is_valid_hk_id(text, length);
    case COUNTRY_MEXICO: return dlp_is_valid_mx_id(text, length);
    case COUNTRY_MALAYSIA: return dlp_is_valid_my_id(text, length);
    case COUNTRY_ECUADOR: return dlp_is_valid_ec_id(text, length);
    case COUNTRY_ARGENTINA: return dlp_is_valid_ar_id(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validatePassportNumber(const unsigned char* text, unsigned long length,
                                                    COUNTRY_CODE country, unsigned long& position) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_JAPAN: return dlp_is_valid_jp_passport(text, length);
    case COUNTRY_UNITED_KINGDOM: return dlp_is_valid_uk_passport(text, length);
    case COUNTRY_SOUTH_KOREA:
      return keywordCheck(text, length, &ScannerPolicy::setScanPassportKo, THREAT_PASSPORT_KR, position);
    case COUNTRY_CHINA_MAINLAND: return dlp_is_valid_cn_passport(text, length);
    case COUNTRY_MACAO: return dlp_is_valid_mo_passport(text, length);
    case COUNTRY_HONG_KONG: return dlp_is_valid_hk_passport(text, length);
    case COUNTRY_FRANCE: return dlp_is_valid_fr_passport(text, length);
    case COUNTRY_FINLAND: return dlp_is_valid_fi_passport(text, length);
    case COUNTRY_IRELAND: return dlp_is_valid_ie_passport(text, length);
    case COUNTRY_CANADA: return dlp_is_valid_ca_passport(text, length);
    case COUNTRY_GERMANY: return dlp_is_valid_de_passport(text, length);
    case COUNTRY_AUSTRALIA: return dlp_is_valid_au_passport(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validatePhoneNumber(const unsigned char* text, unsigned long length,
                                                 COUNTRY_CODE country, unsigned long& position) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_GERMANY: return dlp_is_valid_de_phone(text, length);
    case COUNTRY_INDIA: return dlp_is_valid_in_phone(text, length);
    case COUNTRY_UKRAINE: return dlp_is_valid_ua_phone(text, length);
    case COUNTRY_UNITED_STATES: return dlp_is_valid_us_phone(text, length);
    case COUNTRY_JAPAN: return keywordCheck(text, length, &ScannerPolicy::setScanJpPhone, THREAT_PHONE_JP, position);
    case COUNTRY_SOUTH_KOREA:
      return keywordCheck(text, length, &ScannerPolicy::setScanKoPhone, THREAT_PHONE_KR, position);
    case COUNTRY_TURKEY:
      return keywordCheck(text, length, &ScannerPolicy::setScanTurkishPhone, THREAT_PHONE_TR, position);
    case COUNTRY_CHINA_MAINLAND:
      return keywordCheck(text, length, &ScannerPolicy::setScanChinaPhone, THREAT_PHONE_CN, position);
    case COUNTRY_MACAO:
      return keywordCheck(text, length, &ScannerPolicy::setScanMacaoPhone, THREAT_PHONE_MO, position);
    case COUNTRY_HONG_KONG:
      return keywordCheck(text, length, &ScannerPolicy::setScanHKPhone, THREAT_PHONE_HK, position);
    case COUNTRY_COLOMBIA:
      return keywordCheck(text, length, &ScannerPolicy::setScanColombiaPhone, THREAT_PHONE_CO, position);
    default: return 0;
  }
}

unsigned long SearchContext::validateDrivingLicence(const unsigned char* text, unsigned long length,
                                                    COUNTRY_CODE country, unsigned long& position) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_GERMANY: return dlp_is_valid_de_drive(text, length);
    case COUNTRY_ITALY: return dlp_is_valid_it_drive(text, length);
    case COUNTRY_UNITED_KINGDOM: return dlp_is_valid_uk_driving_license(text, length);
    case COUNTRY_SOUTH_KOREA:
      return keywordCheck(text, length, &ScannerPolicy::setScanDrivingLicenseKo, THREAT_DRIVING_LICENSE_KR,
                          position);
    default: return 0;
  }
}

unsigned long SearchContext::validateTaxIdentificationNumber(const unsigned char* text, unsigned long length,
                                                             COUNTRY_CODE country, unsigned long&) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_AUSTRALIA: return dlp_is_valid_au_tfn(text, length);
    case COUNTRY_BRAZIL: return dlp_is_valid_br_cnpj(text, length);
    case COUNTRY_BULGARIA: return dlp_is_valid_bg_eik(text, length);
    case COUNTRY_NONE: return dlp_is_valid_na_cusip(text, length);
    case COUNTRY_PERU: return dlp_is_valid_pe_ruc(text, length);
    case COUNTRY_SPAIN: return dlp_is_valid_es_taxid(text, length);
    case COUNTRY_UNITED_STATES: return dlp_is_valid_na_cusip(text, length);
    case COUNTRY_ECUADOR: return dlp_is_valid_ec_taxid(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validateValueAddedTax(const unsigned char* text, unsigned long length,
                                                   COUNTRY_CODE country, unsigned long&) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_FINLAND: return dlp_is_valid_fi_vat(text, length);
    case COUNTRY_GERMANY: return dlp_is_valid_de_vat(text, length);
    case COUNTRY_GREECE: return dlp_is_valid_gr_vat(text, length);
    case COUNTRY_IRELAND: return dlp_is_valid_ie_vat(text, length);
    case COUNTRY_ITALY: return dlp_is_valid_it_vat(text, length);
    case COUNTRY_LUXEMBOURG: return dlp_is_valid_lu_vat(text, length);
    case COUNTRY_POLAND: return dlp_is_valid_pl_taxid(text, length);
    case COUNTRY_SLOVENIA: return dlp_is_valid_si_vat(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validateHealthInsurance(const unsigned char* text, unsigned long length,
                                                     COUNTRY_CODE country, unsigned long&) {
  const auto lock = beginCheck();
  switch (country) {
    case COUNTRY_AUSTRALIA: return dlp_is_valid_au_hin(text, length);
    case COUNTRY_SOUTH_KOREA: return dlp_is_valid_ko_hin(text, length);
    case COUNTRY_CANADA: return dlp_is_valid_ca_hin(text, length);
    case COUNTRY_UNITED_KINGDOM: return dlp_is_valid_uk_hin(text, length);
    default: return 0;
  }
}

unsigned long SearchContext::validateAddress(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                             unsigned long& position) {
  const auto lock = beginCheck();
  switch (country) {
    // German addresses are recognised by their town names.
    case COUNTRY_GERMANY:
      return keywordCheck(text, length, &ScannerPolicy::setScanGermanAreaCode, THREAT_ADDRESS_DE, position);
    case COUNTRY_UNITED_STATES:
      return keywordCheck(text, length, &ScannerPolicy::setScanAddress, THREAT_ADDRESS_US, position);
    case COUNTRY_INDIA:
      return keywordCheck(text, length, &ScannerPolicy::setScanIndiaAddress, THREAT_ADDRESS_IN, position);
    case COUNTRY_COLOMBIA:
      return keywordCheck(text, length, &ScannerPolicy::setScanColombiaStreet, THREAT_ADDRESS_CO, position);
    case COUNTRY_POLAND:
      return keywordCheck(text, length, &ScannerPolicy::setScanPolandStreet, THREAT_ADDRESS_PL, position);
    case COUNTRY_JAPAN:
      return keywordCheck(text, length, &ScannerPolicy::setScanJapanStreet, THREAT_ADDRESS_JP, position);
    case COUNTRY_UNITED_KINGDOM:
      return keywordCheck(text, length, &ScannerPolicy::setScanUnitedKingdomStreet, THREAT_ADDRESS_UK, position);
    case COUNTRY_IRELAND:
      return keywordCheck(text, length, &ScannerPolicy::setScanIrelandStreet, THREAT_ADDRESS_IE, position);
    default: return 0;
  }
}

unsigned long SearchContext::validateDate(const unsigned char* text, unsigned long length, COUNTRY_CODE,
                                          unsigned long&) {
  const auto lock = beginCheck();
  return dlp_is_valid_date(text, length);
}

unsigned long SearchContext::validateIban(const unsigned char* text, unsigned long length, COUNTRY_CODE,
                                          unsigned long& position) {
  const auto lock = beginCheck();
  return keywordCheck(text, length, &ScannerPolicy::setScanIban, THREAT_IBAN, position);
}

unsigned long SearchContext::validateSwift(const unsigned char* text, unsigned long length, COUNTRY_CODE,
                                           unsigned long& position) {
  const auto lock = beginCheck();
  return keywordCheck(text, length, &ScannerPolicy::setScanSwiftCode, THREAT_SWIFT, position);
}

unsigned long SearchContext::validateEmail(const unsigned char* text, unsigned long length, COUNTRY_CODE,
                                           unsigned long& position) {
  const auto lock = beginCheck();
  return keywordCheck(text, length, &ScannerPolicy::setScanEmail, THREAT_EMAIL, position);
}

unsigned long SearchContext::validateCreditCard(const unsigned char* text, unsigned long length,
                                                COUNTRY_CODE country, unsigned long&) {
  const auto lock = beginCheck();
  std::uint64_t brand = 0;
  switch (country) {
    case CARD_AMERICAN_EXPRESS: brand = ScannerPolicy::AMEX; break;
    case CARD_DISCOVER: brand = ScannerPolicy::DISCOVER; break;
    case CARD_MAESTRO: brand = ScannerPolicy::MAESTRO; break;
    case CARD_DINERS_CARTE_BLANCHE: brand = ScannerPolicy::CARTE_BLANCHE; break;
    case CARD_JCB: brand = ScannerPolicy::JCB; break;
    case CARD_VISA: brand = ScannerPolicy::VISA; break;
    case CARD_DINERS_CLUB: brand = ScannerPolicy::DINERS_CLUB; break;
    case CARD_MASTERCARD: brand = ScannerPolicy::MASTERCARD; break;
    case CARD_CHINA_UNIONPAY: brand = ScannerPolicy::CHINA_UNIONPAY; break;
    case CARD_MIR: brand = ScannerPolicy::MIR; break;
    default: return 0;
  }
  SearchResult result;
  result.expectedType = THREAT_CREDIT_CARD;
  policy_->setScanCc(brand);
  ScanContext context("", policies_, nullptr, FILE_OPERATION_TRANSFER, searchCallback, &result, nullptr,
                      ProcessInfo(""), nullptr, nullptr);
  const ThreatLocation location{text, text + length, text, 0, -1, -1, -1};
  // The card check reports an enabled brand's card itself and answers 1 when that
  // report blocks. The rest of the text, capped, stands for the card: the check
  // does not say how long the number was.
  if (dlp_is_valid_cc(text, length, brand, context, location) == 0) return 0;
  return std::min<unsigned long>(length, 24);
}

}  // namespace cf
