#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceania.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectRejected;
using qvp_test::IdentifierCheck;
using qvp_test::runCheck;
using qvp_test::expectTable;

IdentifierCheck koreanResident(int variant) {
  return [variant](const unsigned char* text, size_t length) { return dlp_is_valid_ko_ssn(text, length, variant); };
}

IdentifierCheck koreanForeigner(int variant) {
  return [variant](const unsigned char* text, size_t length) { return dlp_is_valid_ko_frn(text, length, variant); };
}

// The Korean and Taiwanese numbers end wherever no digit follows.
constexpr char kNoDigitFollowers[] = "-./a";

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanResident, DashedFormChecksDateGenderAndCheckDigit) {
  expectTable(koreanResident(0), {"800101-1234560", "991231-2345671", "000229-4123457"},
              {// one digit changed, neighbours swapped
               "800101-1234561", "800101-1234506", "800101-1243560",
               // check digit right, but month 13, 00, day 00, 32, gender digit 5 or 0
               "801301-1234567", "800001-1234564", "800100-1234566", "800132-1234567", "800101-5234561",
               "800101-0234567",
               // other layouts
               "8001011234560", "800101 1234560", "800101-123456", "80010-11234560", "800101-123456A"},
              kNoDigitFollowers);
}

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanResident, UndividedFormChecksDateGenderAndCheckDigit) {
  expectTable(koreanResident(1), {"8001011234560", "9912312345671", "0002294123457"},
              {"8001011234561", "8001011234506", "8001011243560", "8013011234567", "8000011234564", "8001001234566",
               "8001321234567", "8001015234561", "8001010234567", "800101-1234560", "800101123456", "80010112345A0"},
              kNoDigitFollowers);
}

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanResident, UndefinedVariantsFindNothing) {
  EXPECT_EQ(runCheck(koreanResident(2), "800101-1234560"), 0u);
  EXPECT_EQ(runCheck(koreanResident(2), "8001011234560"), 0u);
  EXPECT_EQ(runCheck(koreanResident(-1), "8001011234560"), 0u);
  qvp_test::expectBoundedAtEveryPrefix(koreanResident(2), "800101-1234560 ");
}

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanForeigner, DashedFormChecksDateFieldsAndCheckDigit) {
  expectTable(koreanForeigner(0), {"850101-51200670", "991231-90405765", "010101-00801996", "771231-61801184"},
              {"850101-51200671", "850101-51200607", "850101-52100670",
               // check digit right, but first digit after the date 4, third 3, seventh 5, month 13, day 00
               "850101-41200677", "850101-51300678", "850101-51200659", "851301-51200677", "850100-51200676",
               "85010151200670", "850101-5120067", "850101 51200670"},
              kNoDigitFollowers);
}

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanForeigner, UndividedFormTakesFourteenDigitsAndSkipsTheTenthInItsSum) {
  expectTable(koreanForeigner(1),
              {"85010151200670", "99123190405765", "01010100801996", "77123161801184",
               // the tenth digit changed: the sum does not see it
               "85010151270670", "85010151290670"},
              {"85010151200671", "85010151200607", "85010141200677", "85010151300678", "85010151200659",
               "85130151200677", "85010051200676", "850101-51200670", "8501015120067"},
              kNoDigitFollowers);
}

TEST(IdentityNumbersAsiaAfricaOceaniaKoreanForeigner, UndefinedVariantsFindNothing) {
  EXPECT_EQ(runCheck(koreanForeigner(2), "850101-51200670"), 0u);
  EXPECT_EQ(runCheck(koreanForeigner(2), "85010151200670"), 0u);
  qvp_test::expectBoundedAtEveryPrefix(koreanForeigner(3), "85010151200670 ");
}

TEST(IdentityNumbersAsiaAfricaOceaniaJapan, IndividualNumberChecksItsMod11Digit) {
  expectTable(dlp_is_valid_jp_ssn,
              {"123456789018", "987654321093", "000000000000", "111111111118",
               // remainders 1 and 0 both give check digit 0
               "123456780070", "123456780010"},
              {"123456789019", "123456789081", "213456789018", "123456780071", "12345678901", "1234567890180",
               "12345678901A", "1234 5678 9018", "1234-5678-9018"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaTaiwan, LetterGenderAndEightDigitsSumToAMultipleOfTen) {
  expectTable(dlp_is_valid_tw_ssn,
              {"A123456789", "Z200000004", "I198765437", "O222222220", "W187654323"},
              {"A123456780", "B123456789", "A123465789",
               // lower-case letter, gender digit 3 with a fitting sum, digit first
               "a123456789", "A312345671", "1123456789", "A12345678", "A1234567X9", "A-123456789"},
              kNoDigitFollowers);
}

TEST(IdentityNumbersAsiaAfricaOceaniaChina, ResidentNumberChecksDateRangeAndMod11Check) {
  expectTable(dlp_is_valid_china_id,
              {"11010519491231002X", "440304202002291235", "110105190001011231", "44030419900115009X",
               "440304199001150030", "440304202101011235"},
              {"11010519491231002x", "110105194912310020", "11010519491213002X",
               // check right, but year 1899, month 13, day 32 or 00
               "440304189912311238", "440304199013011230", "440304199001321231",
               "440304199001001238", "11010519491231002", "1101051949123100 2X", "A1010519491231002X"});
}

// Seventeen digits and their ISO 7064 MOD 11-2 check character.
std::string withChineseCheck(const std::string& digits) {
  static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) sum += weights[i] * (digits[i] - '0');
  const int check = (12 - sum % 11) % 11;
  return digits + (check == 10 ? 'X' : static_cast<char>('0' + check));
}

TEST(IdentityNumbersAsiaAfricaOceaniaChina, YearsRunUpToThisYear) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  const int thisYear = parts.tm_year + 1900;
  expectTable(dlp_is_valid_china_id, {withChineseCheck("440304" + std::to_string(thisYear) + "0101123")},
              {withChineseCheck("440304" + std::to_string(thisYear + 1) + "0101123")});
}

TEST(IdentityNumbersAsiaAfricaOceaniaHongKong, ShortAndLongFormsWithCheckCharacter) {
  expectTable(dlp_is_valid_hk_id, {"A123456(3)", "AB987654(3)", "C000005(A)", "Z683365(A)", "G000005(0)"},
              {"A123456(4)", "A124356(3)", "A123456(a)", "a123456(3)",
               // sums fitting, but a long form that starts with X or F, or has a digit second
               "XA123456(8)", "FA123456(5)", "A1123456(1)", "1123456(9)",
               // other layouts
               "A123456 3", "A123456(3", "A123456[3]", "A1234567(3)", "AB98765(3)"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaMacao, SevenDigitsAndBracketedDigitWithKnownFirstDigit) {
  expectTable(dlp_is_valid_macao_id, {"1234567(8)", "5234567(8)", "7000000(0)"},
              {"2234567(8)", "0234567(8)", "9234567(8)", "1234567(A)", "1234567 8", "1234567(8", "123456(8)",
               "12345678(9)"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaSingapore, CheckLetterOfEachSeriesInEitherCase) {
  expectTable(dlp_is_valid_sg_id,
              {"S1234567D", "s1234567d", "S1234567d", "T0123456G", "T1234567J", "F1234567N", "G7654321L",
               "G1234567X"},
              {"S1234567E", "S1234576D", "T1234567D", "F1234567D", "G1234567D", "M1234567K", "A1234567D",
               "S123456D", "S12345678", "S1234567", "S-1234567D"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaMalaysia, DateInEitherCenturyAndAssignedPlaceOfBirth) {
  expectTable(dlp_is_valid_my_id, {"850101-14-5678", "000229-14-1234", "850101-16-5678", "991231-01-0001"},
              {// 1999 and 2099 are both common years
               "990229-14-1234", "851301-14-5678", "850132-14-5678", "850100-14-5678",
               // unassigned places of birth
               "850101-17-5678", "850101-20-5678", "850101-69-5678", "850101-97-5678",
               "850101145678", "850101-14-567", "850101 14 5678", "850101-14-56A8"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaIndonesia, ProvinceAndDateOfBirthWithWomensDayOffset) {
  expectTable(dlp_is_valid_id_id,
              {"3174014501850001", "3174010501850001", "1174013112990001", "9474012902000001",
               // 29 February 1896 passes in the first century tried
               "9474016902960001"},
              {"3174017201850001", "3174013201850001", "3174014000850001", "3174010013850001",
               "3174010100850001", "2074010501850001", "9974010501850001", "9474012902010001", "317401050185001",
               "31740105018500011", "3174-0105-0185-0001"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaThailand, BothLayoutsWithMod11CheckDigit) {
  expectTable(dlp_is_valid_th_id,
              {"1101700203166", "3100501234563", "1-1017-00203-16-6", "3-1005-01234-56-3",
               // remainder 1 gives check digit 0
               "1234567890040", "1-2345-67890-04-0"},
              {"1101700203167", "1101700203616", "1234567890041", "9101700203161", "9-1017-00203-16-1",
               "0101700203168", "0-1017-00203-16-8", "1-10170-0203-16-6", "1-1017-00203-166", "110170020316",
               "1 1017 00203 16 6"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaKazakhstan, CenturyDateAndTwoPassCheckDigit) {
  expectTable(dlp_is_valid_kz_id,
              {"850101300124", "951231400568", "120229500111", "120229100126", "960229300123", "850101600123",
               // the first pass leaves 10, the second gives the check digit
               "850101300603"},
              {"850101300125", "850101300142", "850101300600",
               // both passes leave 10
               "850101300690",
               // century digit 0 or 7, 29 February of a common year, first digit 0, month 13
               "850101000125", "850101700125", "970229300125", "050101500127", "851301300124", "85010130012",
               "8501013001245", "85010130012A"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaIndia, AadhaarInBothLayoutsWithVerhoeffCheck) {
  expectTable(dlp_is_valid_in_aadhaar,
              {"234123412346", "2341 2341 2346", "499118227313", "123456789010", "023412341233"},
              {"234123412347", "234123412364", "2341 2341 2347", "2341 23412346", "23412341 2346", "2341-2341-2346",
               "23412341234", "2341 2341 234"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaIsrael, NineDigitsWithLuhnCheck) {
  expectTable(dlp_is_valid_il_id, {"123456782", "000000018", "031315229"},
              {"123456783", "123456728", "213456782", "12345678", "1234567820", "12345678A", "123-456-782"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaEmirates, PrefixLayoutAndYearRange) {
  expectTable(dlp_is_valid_ae_id, {"784-1980-1234567-1", "784-1850-1234567-1", "784-2050-0000000-0"},
              {"784-1849-1234567-1", "784-2051-1234567-1", "785-1980-1234567-1", "784 1980 1234567 1",
               "78419801234567-1", "784-1980-123456-1", "784-1980-1234567-"});
}

TEST(IdentityNumbersAsiaAfricaOceaniaSouthAfrica, BothLayoutsWithDateCitizenshipAndCheckDigit) {
  expectTable(dlp_is_valid_za_SAID,
              {"8001015009087", "800101 5009 087", "8702010120080",
               // sum a multiple of 10, check digit 0
               "8001015003080",
               // years 00 to 09
               "0501015009084", "0001015009085", "0503155800082", "050315 5800 082"},
              {"8001015009088", "8001015009078", "8001015009807",
               // check right, but month 13, day 32 or 00, citizenship 2
               "8013015009082", "8001325009082", "8001005009089",
               "8001015009285", "800101 500908 7", "8001015009 087", "800101500908"});
}

}  // namespace
