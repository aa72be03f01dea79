// The search context: its entity table and the validators behind each entity
// name, run against the real detectors and keyword tables.

#include "src/dlp/cap/SearchContext.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/GuardedBuffer.h"
#include "support/IdentifierMembers.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::GuardedBuffer;

// Where the search context places `entity` in `text`, checking the location
// it returns on the way.
struct Found {
  bool found = false;
  unsigned long position = 0;
  unsigned long length = 0;
};

Found find(const std::string& entity, const std::string& text) {
  GuardedBuffer buffer(text);
  const cf::ThreatLocation location = cf::searchContextThreat(entity, buffer.data(), buffer.size());
  Found result;
  if (location.matchStart == nullptr) {
    EXPECT_EQ(nullptr, location.bufferStart);
    EXPECT_EQ(nullptr, location.bufferEnd);
    EXPECT_EQ(0u, location.matchLength);
    EXPECT_EQ(-1, location.filePosition1);
    return result;
  }
  EXPECT_EQ(buffer.data(), location.bufferStart);
  EXPECT_EQ(buffer.data() + buffer.size(), location.bufferEnd);
  EXPECT_EQ(-1, location.filePosition1);
  EXPECT_EQ(-1, location.filePosition2);
  EXPECT_EQ(-1, location.filePosition3);
  result.found = true;
  result.position = static_cast<unsigned long>(location.matchStart - location.bufferStart);
  result.length = location.matchLength;
  return result;
}

class SearchContextTest : public ::testing::Test {
 protected:
  qvp_test::TempRoot root_;
};

TEST_F(SearchContextTest, OneInstanceHoldsTheWholeEntityTable) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  EXPECT_EQ(&context, &cf::SearchContext::Instance());
  EXPECT_EQ(121u, context.entityCount());
  const cf::SearchEntity* ssn = context.entity("SSN/USA");
  ASSERT_NE(nullptr, ssn);
  EXPECT_EQ(cf::COUNTRY_UNITED_STATES, ssn->country);
  EXPECT_EQ(cf::SEARCH_DIGIT_STARTS, ssn->method);
  EXPECT_EQ(&cf::SearchContext::validateSocialSecurityNumber, ssn->validator);
  const cf::SearchEntity* diners = context.entity("Credit_Card/Diners(Carte_Blanche)");
  ASSERT_NE(nullptr, diners);
  EXPECT_EQ(cf::CARD_DINERS_CARTE_BLANCHE, diners->country);
  const cf::SearchEntity* greece = context.entity("ID/Greece");
  ASSERT_NE(nullptr, greece);
  EXPECT_EQ(cf::SEARCH_WHOLE_TEXT, greece->method);
}

TEST_F(SearchContextTest, NamesMatchExactlyCaseIncluded) {
  EXPECT_TRUE(find("SSN/USA", "015-01-2020").found);
  EXPECT_FALSE(find("ssn/usa", "015-01-2020").found);
  EXPECT_FALSE(find("SSN/USA ", "015-01-2020").found);
  EXPECT_FALSE(find("Passport/Nowhere", "015-01-2020").found);
}

TEST_F(SearchContextTest, UsSocialSecurityNumbersTryTheDashedFormFirst) {
  // Nine digits inside the dashed form would be accepted alone too, but shorter.
  const Found dashed = find("SSN/USA", "ssn 015-01-2020 ok");
  EXPECT_TRUE(dashed.found);
  EXPECT_EQ(4u, dashed.position);
  EXPECT_EQ(11u, dashed.length);
  const Found plain = find("SSN/USA", "ssn 001234561 ok");
  EXPECT_TRUE(plain.found);
  EXPECT_EQ(4u, plain.position);
  EXPECT_EQ(9u, plain.length);
}

TEST_F(SearchContextTest, GermanAndSwissNumbersTryTheOldFormatThenTheNew) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  unsigned long position = 7;
  const struct {
    const char* label;
    cf::SearchContext::Validator validator;
    cf::COUNTRY_CODE country;
    std::string text;
  } cases[] = {
      {"German old identity card", &cf::SearchContext::validateIdentificationNumber, cf::COUNTRY_GERMANY, "0098765432"},
      {"German new identity card", &cf::SearchContext::validateIdentificationNumber, cf::COUNTRY_GERMANY, "A1234567X9"},
      {"Swiss old number", &cf::SearchContext::validateSocialSecurityNumber, cf::COUNTRY_SWITZERLAND,
       "123.45.378.901"},
      {"Swiss 13-digit number", &cf::SearchContext::validateSocialSecurityNumber, cf::COUNTRY_SWITZERLAND,
       "756.1234.5678.97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GuardedBuffer buffer(c.text);
    EXPECT_EQ(c.text.size(), (context.*c.validator)(buffer.data(), buffer.size(), c.country, position));
    EXPECT_EQ(7u, position);
  }
}

TEST_F(SearchContextTest, CardCheckAcceptsOnlyItsBrandAndCapsTheLength) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  unsigned long position = 5;
  const auto validate = [&](const std::string& text, cf::COUNTRY_CODE brand) {
    GuardedBuffer buffer(text);
    return context.validateCreditCard(buffer.data(), buffer.size(), brand, position);
  };
  EXPECT_EQ(16u, validate("4111111111111111", cf::CARD_VISA));
  EXPECT_EQ(0u, validate("5555555555554444", cf::CARD_VISA));
  EXPECT_EQ(16u, validate("5555555555554444", cf::CARD_MASTERCARD));
  EXPECT_EQ(24u, validate("4111111111111111 " + std::string(40, 'x'), cf::CARD_VISA));
  EXPECT_EQ(0u, validate("4111111111111112", cf::CARD_VISA));
  EXPECT_EQ(0u, validate("4111111111111111", cf::COUNTRY_UNITED_STATES));
  EXPECT_EQ(0u, validate("4111111111111111", cf::COUNTRY_NONE));
  EXPECT_EQ(5u, position);

  const Found visa = find("Credit_Card/Visa", "card 4111111111111111 " + std::string(40, 'x'));
  EXPECT_TRUE(visa.found);
  EXPECT_EQ(5u, visa.position);
  EXPECT_EQ(24u, visa.length);
  EXPECT_FALSE(find("Credit_Card/Visa", "card 5555555555554444 ok").found);
  EXPECT_TRUE(find("Credit_Card/Mastercard", "card 5555555555554444 ok").found);
}

TEST_F(SearchContextTest, ValidatorsAnswerZeroForACountryWithoutACheck) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  unsigned long position = 3;
  const std::string text = "784-1850-1234567-1";
  GuardedBuffer buffer(text);
  EXPECT_EQ(0u, context.validateIdentificationNumber(buffer.data(), buffer.size(), cf::COUNTRY_UNITED_ARAB_EMIRATES,
                                                     position));
  EXPECT_EQ(0u, context.validatePhoneNumber(buffer.data(), buffer.size(), cf::COUNTRY_ALBANIA, position));
  EXPECT_EQ(3u, position);
  EXPECT_FALSE(find("ID/UAE", text).found);
}


// A keyword-anchored entity, a text holding one finding of it, and where that
// finding lies.
struct KeywordEntityCase {
  const char* entity;
  std::string text;
  unsigned long position;
  std::string found;
};

TEST_F(SearchContextTest, KeywordEntitiesReportWhereTheirDetectorFoundTheIdentifier) {
  const KeywordEntityCase cases[] = {
      {"IBAN", "pay DE89370400440532013000 now", 4, "DE89370400440532013000"},
      {"SWIFT", "to DEUTDEFF500 today", 3, "DEUTDEFF500"},
      {"E-mail", "write to ann@example.com today", 9, "ann@example.com"},
      {"ID/Greece", "id \xCE\x91 123456 x", 6, "\xCE\x91 123456"},
      {"Passport/Korea", "No: M12345678, ok", 3, " M12345678"},
      {"Driving_License/Korea", "DL \xEC\x84\x9C\xEC\x9A\xB8 11-123456-12 end", 9,
       "\xEC\x84\x9C\xEC\x9A\xB8 11-123456-12"},
      {"Phone_Number/Japan", "Free 0120-123-456 ok", 5, "0120-123-456"},
      {"Phone_Number/Korea", "HP 010-1234-5678 ok", 3, "010-1234-5678"},
      {"Phone_Number/Turkey", "Tel 0212 345 67 89 ok", 4, "0212 345 67 89"},
      {"Phone_Number/China_Mainland", "Tel 0086 131 2345 6789 ok", 4, "0086 131 2345 6789"},
      {"Phone_Number/Colombia", "Tel 051 23456789 ok", 4, "051 23456789"},
      {"Phone_Number/Hong_Kong", "Tel (852) 2123 4567 ok", 4, "(852) 2123 4567"},
      {"Phone_Number/Macao", "Tel (853) 6612 3456 ok", 4, "(853) 6612 3456"},
      // The Macao check hears every number of the shared keywords first.
      {"Phone_Number/Macao", "Tel (852) 2123 4567 ok", 4, "(852) 2123 4567"},
      {"Address/USA", " Springfield, IL 62704", 1, "springfield, il 62704"},
      {"Address/Germany", "Ort: D-10115 Berlin", 5, "d-10115 berlin"},
      {"Address/Colombia", "Vivo en Calle 5 centro", 8, "calle 5"},
      {"Address/Poland", "Adres: Al. Jerozolimskie 44 00-024 Warszawa", 7, "al. jerozolimskie 44 00-024"},
      {"Address/UnitedKingdom", "Send to 10 Union Street, Aberdeen, AB12 3DE today", 8,
       "10 union street, aberdeen, ab12 3de"},
      {"Address/Ireland", "Send it to 5/7 Oak Road, Dublin 2, D02 X285 soon", 11, "5/7 oak road, dublin 2, d02 x285"},
  };
  for (const KeywordEntityCase& c : cases) {
    SCOPED_TRACE(c.entity + std::string(": ") + c.text);
    const Found found = find(c.entity, c.text);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(c.position, found.position);
    EXPECT_EQ(c.found.size(), found.length);
  }
}

// Capitals whose lower-case form is longer ('İ', 'Ⱥ') or shorter ('ẞ') before
// the finding: the keyword search runs over a lower-cased copy, and the range it
// returns must still hold the finding in the caller's text.
TEST_F(SearchContextTest, KeywordEntitiesPlaceTheFindingInTheCallersText) {
  const struct {
    const char* entity;
    std::string text;
    std::string found;
  } cases[] = {
      {"IBAN",
       "\xC4\xB0STANBUL \xC5\x9E" "UBES\xC4\xB0, HESAP SAH\xC4\xB0" "B\xC4\xB0: AY\xC5\x9E" "E YILMAZ, "
       "IBAN: TR33 0006 1005 1978 6457 8413 26",
       "TR33 0006 1005 1978 6457 8413 26"},
      {"E-mail", "\xC4\xB0LET\xC4\xB0\xC5\x9E\xC4\xB0M: ayse.yilmaz@example.com.tr adresine yaz\xC4\xB1n",
       "ayse.yilmaz@example.com.tr"},
      {"E-mail", "\xC8\xBA" "DRESSE \xC8\xBA\xC8\xBA: ann@example.com", "ann@example.com"},
      {"IBAN", "STRA\xE1\xBA\x9E" "E \xE1\xBA\x9E pay DE89370400440532013000 now", "DE89370400440532013000"},
      {"SWIFT", "\xC4\xB0\xC4\xB0 to DEUTDEFF500", "DEUTDEFF500"},
      {"Address/USA", "\xC4\xB0STANBUL ofisi; Springfield, IL 62704 \xE1\xBA\x9E", "Springfield, IL 62704"},
      {"Address/Germany", "\xE1\xBA\x9E\xE1\xBA\x9E\xE1\xBA\x9E Ort: D-10115 Berlin", "D-10115 Berlin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity + std::string(": ") + c.text);
    const Found found = find(c.entity, c.text);
    ASSERT_TRUE(found.found);
    ASSERT_LE(found.position + found.length, c.text.size());
    EXPECT_EQ(c.found, c.text.substr(found.position, found.length));
  }
}

TEST_F(SearchContextTest, AKeywordCheckWithoutAFindingLeavesThePositionAlone) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  const struct {
    const char* label;
    cf::SearchContext::Validator validator;
    cf::COUNTRY_CODE country;
    std::string text;
  } cases[] = {
      {"no IBAN", &cf::SearchContext::validateIban, cf::COUNTRY_NONE, "pay DE89370400440532013001 now"},
      // A finding of another detector is not one of this check.
      {"an e-mail address is no IBAN", &cf::SearchContext::validateIban, cf::COUNTRY_NONE, "ann@example.com"},
      {"a Colombian number is no Japanese one", &cf::SearchContext::validatePhoneNumber, cf::COUNTRY_JAPAN,
       "Tel 051 23456789 ok"},
      {"no Korean passport", &cf::SearchContext::validatePassportNumber, cf::COUNTRY_SOUTH_KOREA, "No: X12345678"},
      {"no street", &cf::SearchContext::validateAddress, cf::COUNTRY_COLOMBIA, "en la calle "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GuardedBuffer buffer(c.text);
    unsigned long position = 42;
    EXPECT_EQ(0u, (context.*c.validator)(buffer.data(), buffer.size(), c.country, position));
    EXPECT_EQ(42u, position);
  }
  EXPECT_FALSE(find("IBAN", "nothing to see").found);
}

TEST_F(SearchContextTest, EveryValidatorSwitchesOffTheDetectorTheOneBeforeUsed) {
  // An e-mail search right after an IBAN search must not report the IBAN.
  EXPECT_TRUE(find("IBAN", "pay DE89370400440532013000 now").found);
  EXPECT_FALSE(find("E-mail", "pay DE89370400440532013000 now").found);
  EXPECT_TRUE(find("E-mail", "pay ann@example.com now").found);

  // An IBAN detector left on would block at the IBAN and end the search before
  // the address.
  const std::string both = "pay DE89370400440532013000 now ann@example.com";
  EXPECT_TRUE(find("IBAN", both).found);
  const Found address = find("E-mail", both);
  ASSERT_TRUE(address.found);
  EXPECT_EQ("ann@example.com", both.substr(address.position, address.length));
}


// An entity whose validator runs one identifier check directly, the check's C
// name and variant (its specimen is the valid sample), and a near miss: a text
// like the specimen that the entity must not accept anywhere. An empty near
// miss stands for the specimen with its last digit changed, which breaks a
// check digit; formats without one miss by a character short (or, where a
// shorter form is valid too, one too many).
struct DirectEntityCase {
  const char* entity;
  const char* check;
  int variant;
  std::string nearMiss;
};

const qvp_test::IdentifierMember* memberNamed(const char* name, int variant) {
  for (const qvp_test::IdentifierMember& member : qvp_test::identifierMembers()) {
    if (std::strcmp(member.name, name) == 0 && member.variant == variant) return &member;
  }
  return nullptr;
}

std::string withLastDigitChanged(std::string text) {
  for (auto c = text.rbegin(); c != text.rend(); ++c) {
    if (*c >= '0' && *c <= '9') {
      *c = static_cast<char>('0' + (*c - '0' + 1) % 10);
      break;
    }
  }
  return text;
}

std::vector<DirectEntityCase> directEntityCases() {
  return {
      {"SSN/USA", "dlp_is_valid_ssn", 0, "015-01-202"},
      {"SSN/Austria", "dlp_is_valid_at_ssn", -1, ""},
      {"SSN/Canada", "dlp_is_valid_ca_sin", -1, ""},
      {"SSN/France", "dlp_is_valid_fr_insee", -1, ""},
      {"SSN/Germany", "dlp_is_valid_de_ssn", -1, ""},
      {"SSN/Japan", "dlp_is_valid_jp_ssn", -1, ""},
      {"SSN/Korea", "dlp_is_valid_ko_ssn", 0, ""},
      {"SSN/Netherlands", "dlp_is_valid_nl_ssn", -1, ""},
      {"SSN/Poland", "dlp_is_valid_pl_PESEL", -1, ""},
      {"SSN/Romania", "dlp_is_valid_ro_cnp", -1, ""},
      {"SSN/Spain", "dlp_is_valid_es_no", -1, ""},
      {"SSN/Switzerland", "dlp_is_valid_new_ch_ssn", -1, ""},
      {"SSN/UK", "dlp_is_valid_uk_sufix_nin", 0, "12 34 56 "},
      {"SSN/Russia", "dlp_is_valid_ru_ssn", -1, ""},
      {"SSN/India", "dlp_is_valid_in_aadhaar", -1, ""},
      {"SSN/Sweden", "dlp_is_valid_se_ssn", -1, ""},
      {"ID/Albania", "dlp_is_valid_al_id", -1, ""},
      {"ID/Belgium", "dlp_is_valid_be_id", -1, ""},
      {"ID/Brazil", "dlp_is_valid_br_id", -1, ""},
      {"ID/Bulgaria", "dlp_is_valid_bg_id", -1, ""},
      {"ID/Chile", "dlp_is_valid_cl_id", -1, ""},
      {"ID/Croatia", "dlp_is_valid_hr_id", -1, ""},
      {"ID/Czech", "dlp_is_valid_cz_id", -1, ""},
      {"ID/Denmark", "dlp_is_valid_dk_id", -1, "120174-339"},
      {"ID/Estonia", "dlp_is_valid_lt_id", -1, ""},
      {"ID/Finland", "dlp_is_valid_fi_id", -1, ""},
      {"ID/France", "dlp_is_valid_fr_id", -1, "05010150012"},
      {"ID/Germany", "dlp_is_valid_de_old_id", -1, ""},
      {"ID/Iceland", "dlp_is_valid_is_id", -1, "010130999"},
      {"ID/Indonesia", "dlp_is_valid_id_id", -1, "117401311299000"},
      {"ID/Israel", "dlp_is_valid_il_id", -1, ""},
      {"ID/Italy", "dlp_is_valid_it_id", -1, ""},
      {"ID/Kazakhstan", "dlp_is_valid_kz_id", -1, ""},
      {"ID/Latvia", "dlp_is_valid_lv_id", -1, ""},
      {"ID/Lithuania", "dlp_is_valid_lt_id", -1, ""},
      {"ID/Norway", "dlp_is_valid_no_id", -1, ""},
      {"ID/Peru", "dlp_is_valid_pe_id", -1, ""},
      {"ID/Poland", "dlp_is_valid_pl_id", -1, ""},
      {"ID/Portugal", "dlp_is_valid_pt_id", -1, ""},
      {"ID/Singapore", "dlp_is_valid_sg_id", -1, ""},
      {"ID/South_Africa", "dlp_is_valid_za_SAID", -1, ""},
      {"ID/Thailand", "dlp_is_valid_th_id", -1, ""},
      {"ID/Turkey", "dlp_is_valid_tr_id", -1, ""},
      {"ID/China_Mainland", "dlp_is_valid_china_id", -1, ""},
      {"ID/Macao", "dlp_is_valid_macao_id", -1, "1123456(9"},
      {"ID/Hong_Kong", "dlp_is_valid_hk_id", -1, ""},
      {"ID/Mexico", "dlp_is_valid_mx_id", -1, ""},
      {"ID/Malaysia", "dlp_is_valid_my_id", -1, "000229-14-123"},
      {"ID/Ecuador", "dlp_is_valid_ec_id", -1, ""},
      {"ID/Argentina", "dlp_is_valid_ar_id", -1, "0282010"},
      {"Passport/Japan", "dlp_is_valid_jp_passport", -1, "MA123456"},
      {"Passport/UK", "dlp_is_valid_uk_passport", -1, "00012345"},
      {"Passport/China_Mainland", "dlp_is_valid_cn_passport", -1, "D1234567"},
      {"Passport/Macao", "dlp_is_valid_mo_passport", -1, "MA123456"},
      {"Passport/Hong_Kong", "dlp_is_valid_hk_passport", -1, "K1234567"},
      {"Passport/France", "dlp_is_valid_fr_passport", -1, "05cd6789"},
      {"Passport/Finland", "dlp_is_valid_fi_passport", -1, "AB123456"},
      {"Passport/Ireland", "dlp_is_valid_ie_passport", -1, "AB123456"},
      {"Passport/Canada", "dlp_is_valid_ca_passport", -1, ""},
      {"Passport/Germany", "dlp_is_valid_de_passport", -1, "C0102030"},
      {"Passport/Australia", "dlp_is_valid_au_passport", -1, "A123456"},
      {"Phone_Number/Germany", "dlp_is_valid_de_phone", -1, "(030) 123/456-7890127"},
      {"Phone_Number/India", "dlp_is_valid_in_phone", -1, "011 2958 647"},
      {"Phone_Number/Ukraine", "dlp_is_valid_ua_phone", -1, "(044) 123-45-6"},
      {"Phone_Number/USA", "dlp_is_valid_us_phone", -1, "(212) 555-012"},
      {"Driving_License/Germany", "dlp_is_valid_de_drive", -1, "0001001234"},
      {"Driving_License/Italy", "dlp_is_valid_it_drive", -1, "AB 7395108 "},
      {"Driving_License/UK", "dlp_is_valid_uk_driving_license", -1, "99999712319999ZZ0"},
      {"Tax_ID/Australia", "dlp_is_valid_au_tfn", -1, ""},
      {"Tax_ID/Brazil", "dlp_is_valid_br_cnpj", -1, ""},
      {"Tax_ID/Bulgaria", "dlp_is_valid_bg_eik", -1, ""},
      {"Tax_ID/International", "dlp_is_valid_na_cusip", -1, ""},
      {"Tax_ID/Peru", "dlp_is_valid_pe_ruc", -1, ""},
      {"Tax_ID/Spain", "dlp_is_valid_es_taxid", -1, ""},
      {"Tax_ID/USA", "dlp_is_valid_na_cusip", -1, ""},
      {"Tax_ID/Ecuador", "dlp_is_valid_ec_taxid", -1, ""},
      {"Vat_ID/Finland", "dlp_is_valid_fi_vat", -1, ""},
      {"Vat_ID/Germany", "dlp_is_valid_de_vat", -1, ""},
      {"Vat_ID/Greece", "dlp_is_valid_gr_vat", -1, ""},
      {"Vat_ID/Ireland", "dlp_is_valid_ie_vat", -1, ""},
      {"Vat_ID/Italy", "dlp_is_valid_it_vat", -1, ""},
      {"Vat_ID/Luxembourg", "dlp_is_valid_lu_vat", -1, ""},
      {"Vat_ID/Poland", "dlp_is_valid_pl_taxid", -1, ""},
      {"Vat_ID/Slovenia", "dlp_is_valid_si_vat", -1, ""},
      {"Health_Insurance_Number/Australia", "dlp_is_valid_au_hin", -1, ""},
      {"Health_Insurance_Number/Korea", "dlp_is_valid_ko_hin", -1, "1-958647302"},
      {"Health_Insurance_Number/UK", "dlp_is_valid_uk_hin", -1, ""},
      {"Health_Insurance_Number/Canada", "dlp_is_valid_ca_hin", -1, ""},
      {"Date", "dlp_is_valid_date", -1, "01/01/0"},
  };
}

bool startsWithLetterOrDigit(const std::string& text) {
  return !text.empty() && std::isalnum(static_cast<unsigned char>(text[0])) != 0;
}

TEST_F(SearchContextTest, EveryDirectEntityAcceptsItsSampleAndRejectsANearMiss) {
  cf::SearchContext& context = cf::SearchContext::Instance();
  for (const DirectEntityCase& c : directEntityCases()) {
    SCOPED_TRACE(c.entity);
    const qvp_test::IdentifierMember* member = memberNamed(c.check, c.variant);
    ASSERT_NE(nullptr, member) << c.check;
    const cf::SearchEntity* row = context.entity(c.entity);
    ASSERT_NE(nullptr, row);
    const std::string specimen = member->specimen;
    // A word in front is passed over by the word walk, and by the digit walk when
    // the sample starts with a digit; other samples stand at the start.
    const bool digitStart = specimen[0] >= '0' && specimen[0] <= '9';
    const std::string prefix =
        (row->method == cf::SEARCH_WORD_POSITIONS && startsWithLetterOrDigit(specimen)) || digitStart ? "No. " : "";
    const Found found = find(c.entity, prefix + specimen + " ok");
    EXPECT_TRUE(found.found) << specimen;
    EXPECT_EQ(prefix.size(), found.position) << specimen;
    EXPECT_EQ(specimen.size(), found.length) << specimen;

    const std::string nearMiss = c.nearMiss.empty() ? withLastDigitChanged(specimen) : c.nearMiss;
    const Found missed = find(c.entity, prefix + nearMiss + " ok");
    EXPECT_FALSE(missed.found) << nearMiss << " at " << missed.position << ", " << missed.length << " bytes";
  }
}

TEST_F(SearchContextTest, ThreadsAtOnceShareOneInstanceAndGetTheirOwnResults) {
  // Each thread asks for a different kind, direct checks and keyword searches
  // mixed, so that a validator running into another's policy would show.
  const KeywordEntityCase asks[] = {
      {"IBAN", "pay DE89370400440532013000 now", 4, "DE89370400440532013000"},
      {"SSN/USA", "ssn 015-01-2020 ok", 4, "015-01-2020"},
      {"E-mail", "write to ann@example.com today", 9, "ann@example.com"},
      {"Credit_Card/Visa", "card 4111111111111111 ok", 5, "4111111111111111 ok"},
      {"Phone_Number/Japan", "Free 0120-123-456 ok", 5, "0120-123-456"},
      {"ID/Hong_Kong", "id A123456(3) ok", 3, "A123456(3)"},
      {"SWIFT", "to DEUTDEFF500 today", 3, "DEUTDEFF500"},
      {"Address/Germany", "Ort: D-10115 Berlin", 5, "d-10115 berlin"},
  };
  std::atomic<int> waiting{8};
  std::vector<cf::SearchContext*> instances(8, nullptr);
  std::vector<int> correct(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      instances[t] = &cf::SearchContext::Instance();
      const KeywordEntityCase& ask = asks[t];
      for (int round = 0; round < 20; ++round) {
        GuardedBuffer buffer(ask.text);
        const cf::ThreatLocation location = cf::searchContextThreat(ask.entity, buffer.data(), buffer.size());
        if (location.matchStart == buffer.data() + ask.position && location.matchLength == ask.found.size()) {
          ++correct[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    SCOPED_TRACE(asks[t].entity);
    EXPECT_EQ(instances[0], instances[t]);
    EXPECT_EQ(20, correct[t]);
  }
}

}  // namespace
