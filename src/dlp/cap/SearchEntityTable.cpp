// The entity table of the search context: the names the function rules of the
// rule packs use, each with its country, walk and validator.

#include "src/dlp/cap/SearchContext.h"

namespace cf {

namespace {

struct EntityRow {
  const char* name;
  COUNTRY_CODE country;
  SEARCH_METHOD method;
  SearchContext::Validator validator;
};

using S = SearchContext;

// The keyword-anchored checks search the whole text in one pass, so their rows
// walk the whole text; the others are tried at candidate offsets.
const EntityRow ENTITY_ROWS[] = {
    // validateSocialSecurityNumber
    {"SSN/USA", COUNTRY_UNITED_STATES, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Austria", COUNTRY_AUSTRIA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Canada", COUNTRY_CANADA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/France", COUNTRY_FRANCE, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Germany", COUNTRY_GERMANY, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Japan", COUNTRY_JAPAN, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Korea", COUNTRY_SOUTH_KOREA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Netherlands", COUNTRY_NETHERLANDS, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Poland", COUNTRY_POLAND, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Romania", COUNTRY_ROMANIA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Spain", COUNTRY_SPAIN, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Switzerland", COUNTRY_SWITZERLAND, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/UK", COUNTRY_UNITED_KINGDOM, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Russia", COUNTRY_RUSSIA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/India", COUNTRY_INDIA, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    {"SSN/Sweden", COUNTRY_SWEDEN, SEARCH_DIGIT_STARTS, &S::validateSocialSecurityNumber},
    // validateIdentificationNumber
    {"ID/Albania", COUNTRY_ALBANIA, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Belgium", COUNTRY_BELGIUM, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Brazil", COUNTRY_BRAZIL, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Bulgaria", COUNTRY_BULGARIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Chile", COUNTRY_CHILE, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Croatia", COUNTRY_CROATIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Czech", COUNTRY_CZECH_REPUBLIC, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Denmark", COUNTRY_DENMARK, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Estonia", COUNTRY_ESTONIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Finland", COUNTRY_FINLAND, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/France", COUNTRY_FRANCE, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Germany", COUNTRY_GERMANY, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Iceland", COUNTRY_ICELAND, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Indonesia", COUNTRY_INDONESIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Israel", COUNTRY_ISRAEL, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Italy", COUNTRY_ITALY, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Kazakhstan", COUNTRY_KAZAKHSTAN, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Latvia", COUNTRY_LATVIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Lithuania", COUNTRY_LITHUANIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Norway", COUNTRY_NORWAY, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Peru", COUNTRY_PERU, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Poland", COUNTRY_POLAND, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Portugal", COUNTRY_PORTUGAL, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Singapore", COUNTRY_SINGAPORE, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/South_Africa", COUNTRY_SOUTH_AFRICA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Thailand", COUNTRY_THAILAND, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Turkey", COUNTRY_TURKEY, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/UAE", COUNTRY_UNITED_ARAB_EMIRATES, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/China_Mainland", COUNTRY_CHINA_MAINLAND, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Macao", COUNTRY_MACAO, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Hong_Kong", COUNTRY_HONG_KONG, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Mexico", COUNTRY_MEXICO, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Malaysia", COUNTRY_MALAYSIA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    {"ID/Greece", COUNTRY_GREECE, SEARCH_WHOLE_TEXT, &S::validateIdentificationNumber},
    {"ID/Ecuador", COUNTRY_ECUADOR, SEARCH_WORD_POSITIONS, &S::validateIdentificationNumber},
    {"ID/Argentina", COUNTRY_ARGENTINA, SEARCH_DIGIT_STARTS, &S::validateIdentificationNumber},
    // validatePassportNumber
    {"Passport/Japan", COUNTRY_JAPAN, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/UK", COUNTRY_UNITED_KINGDOM, SEARCH_DIGIT_STARTS, &S::validatePassportNumber},
    {"Passport/Korea", COUNTRY_SOUTH_KOREA, SEARCH_WHOLE_TEXT, &S::validatePassportNumber},
    {"Passport/China_Mainland", COUNTRY_CHINA_MAINLAND, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Macao", COUNTRY_MACAO, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Hong_Kong", COUNTRY_HONG_KONG, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/France", COUNTRY_FRANCE, SEARCH_DIGIT_STARTS, &S::validatePassportNumber},
    {"Passport/Finland", COUNTRY_FINLAND, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Ireland", COUNTRY_IRELAND, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Canada", COUNTRY_CANADA, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Germany", COUNTRY_GERMANY, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    {"Passport/Australia", COUNTRY_AUSTRALIA, SEARCH_WORD_POSITIONS, &S::validatePassportNumber},
    // validatePhoneNumber
    {"Phone_Number/Germany", COUNTRY_GERMANY, SEARCH_WORD_POSITIONS, &S::validatePhoneNumber},
    {"Phone_Number/Japan", COUNTRY_JAPAN, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/Korea", COUNTRY_SOUTH_KOREA, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/Turkey", COUNTRY_TURKEY, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/China_Mainland", COUNTRY_CHINA_MAINLAND, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/Macao", COUNTRY_MACAO, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/Hong_Kong", COUNTRY_HONG_KONG, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/Colombia", COUNTRY_COLOMBIA, SEARCH_WHOLE_TEXT, &S::validatePhoneNumber},
    {"Phone_Number/India", COUNTRY_INDIA, SEARCH_WORD_POSITIONS, &S::validatePhoneNumber},
    {"Phone_Number/Ukraine", COUNTRY_UKRAINE, SEARCH_WORD_POSITIONS, &S::validatePhoneNumber},
    {"Phone_Number/USA", COUNTRY_UNITED_STATES, SEARCH_WORD_POSITIONS, &S::validatePhoneNumber},
    // validateDrivingLicence
    {"Driving_License/Germany", COUNTRY_GERMANY, SEARCH_WORD_POSITIONS, &S::validateDrivingLicence},
    {"Driving_License/Italy", COUNTRY_ITALY, SEARCH_WORD_POSITIONS, &S::validateDrivingLicence},
    {"Driving_License/Korea", COUNTRY_SOUTH_KOREA, SEARCH_WHOLE_TEXT, &S::validateDrivingLicence},
    {"Driving_License/UK", COUNTRY_UNITED_KINGDOM, SEARCH_WORD_POSITIONS, &S::validateDrivingLicence},
    // validateTaxIdentificationNumber
    {"Tax_ID/Australia", COUNTRY_AUSTRALIA, SEARCH_DIGIT_STARTS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/Brazil", COUNTRY_BRAZIL, SEARCH_DIGIT_STARTS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/Bulgaria", COUNTRY_BULGARIA, SEARCH_WORD_POSITIONS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/International", COUNTRY_NONE, SEARCH_WORD_POSITIONS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/Peru", COUNTRY_PERU, SEARCH_DIGIT_STARTS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/Spain", COUNTRY_SPAIN, SEARCH_WORD_POSITIONS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/USA", COUNTRY_UNITED_STATES, SEARCH_WORD_POSITIONS, &S::validateTaxIdentificationNumber},
    {"Tax_ID/Ecuador", COUNTRY_ECUADOR, SEARCH_WORD_POSITIONS, &S::validateTaxIdentificationNumber},
    // validateValueAddedTax
    {"Vat_ID/Finland", COUNTRY_FINLAND, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Germany", COUNTRY_GERMANY, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Greece", COUNTRY_GREECE, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Ireland", COUNTRY_IRELAND, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Italy", COUNTRY_ITALY, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Luxembourg", COUNTRY_LUXEMBOURG, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Poland", COUNTRY_POLAND, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    {"Vat_ID/Slovenia", COUNTRY_SLOVENIA, SEARCH_WORD_POSITIONS, &S::validateValueAddedTax},
    // validateHealthInsurance
    {"Health_Insurance_Number/Australia", COUNTRY_AUSTRALIA, SEARCH_DIGIT_STARTS, &S::validateHealthInsurance},
    {"Health_Insurance_Number/Korea", COUNTRY_SOUTH_KOREA, SEARCH_DIGIT_STARTS, &S::validateHealthInsurance},
    {"Health_Insurance_Number/UK", COUNTRY_UNITED_KINGDOM, SEARCH_DIGIT_STARTS, &S::validateHealthInsurance},
    {"Health_Insurance_Number/Canada", COUNTRY_CANADA, SEARCH_DIGIT_STARTS, &S::validateHealthInsurance},
    // validateAddress
    {"Address/USA", COUNTRY_UNITED_STATES, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/Germany", COUNTRY_GERMANY, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/India", COUNTRY_INDIA, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/Colombia", COUNTRY_COLOMBIA, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/Poland", COUNTRY_POLAND, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/Japan", COUNTRY_JAPAN, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/UnitedKingdom", COUNTRY_UNITED_KINGDOM, SEARCH_WHOLE_TEXT, &S::validateAddress},
    {"Address/Ireland", COUNTRY_IRELAND, SEARCH_WHOLE_TEXT, &S::validateAddress},
    // validateDate
    {"Date", COUNTRY_NONE, SEARCH_DIGIT_STARTS, &S::validateDate},
    // validateIban
    {"IBAN", COUNTRY_NONE, SEARCH_WHOLE_TEXT, &S::validateIban},
    // validateSwift
    {"SWIFT", COUNTRY_NONE, SEARCH_WHOLE_TEXT, &S::validateSwift},
    // validateEmail
    {"E-mail", COUNTRY_NONE, SEARCH_WHOLE_TEXT, &S::validateEmail},
    // validateCreditCard
    {"Credit_Card/Amex", CARD_AMERICAN_EXPRESS, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Discover", CARD_DISCOVER, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Maestro", CARD_MAESTRO, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Diners(Carte_Blanche)", CARD_DINERS_CARTE_BLANCHE, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/JCB", CARD_JCB, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Visa", CARD_VISA, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Diners", CARD_DINERS_CLUB, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/Mastercard", CARD_MASTERCARD, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/China_UnionPay", CARD_CHINA_UNIONPAY, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
    {"Credit_Card/MIR", CARD_MIR, SEARCH_DIGIT_STARTS, &S::validateCreditCard},
};

}  // namespace

void SearchContext::addEntities() {
  for (const EntityRow& row : ENTITY_ROWS) {
    entities_.emplace(row.name, SearchEntity{row.country, row.method, row.validator});
  }
}

}  // namespace cf
