#include "src/dlp/cap/detect/PhoneNumbersAndDates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectBoundedAtEveryPrefix;
using qvp_test::expectRejected;
using qvp_test::expectTable;
using qvp_test::runCheck;

TEST(PhoneNumbersAndDatesInPhone, AcceptsTenDigitsWithOptionalTrunkAndSeparators) {
  expectTable(dlp_is_valid_in_phone,
              {"09876543210", "9876543210", "1129586473", "011-29586473", "011 2958 6473", "11 - 29586473",
               "98765 43210", "98765\t43210", "0612 2345678", "2023456789", "5122345678", "1202345678"},
              {"1119586473", "0112958647", "0987654321", "987654321", "98765432101", "9876543-210",
               "98765432-10", "987654321 0", "98-76543210", "1-129586473", "9876  543210", "0876543210",
               "0098765432", "98765a3210", "11--29586473", "11-2-9586473", "9876543210x"});
}

// After '+' and a country code the number is the country's own, without its
// trunk '0' (or, for Germany, with it in brackets), and is measured whole.
TEST(PhoneNumbersAndDatesCountryCode, EachCountryTakesItsCodeBeforeTheNumber) {
  expectTable(dlp_is_valid_in_phone,
              {"+919876543210", "+91 9876543210", "+91-9876543210", "+91 98765 43210", "+91 1129586473"},
              {"+9109876543210", "+91 09876543210", "+92 9876543210", "+ 919876543210", "+91  9876543210",
               "+91 1119586473", "+91", "+9"});
  expectTable(dlp_is_valid_ua_phone,
              {"+380441234567", "+380 44 123 45 67", "+38 (044) 123-45-67", "+38 044 123 45 67",
               "+380 (44) 123-45-67", "+38-050-123-45-67"},
              {"+381 44 123 45 67", "+380 24 123 45 67", "+380 0441234567", "+3804412345678", "+38 44 123 45 67",
               "+380", "+3"});
  expectTable(dlp_is_valid_de_phone,
              {"+49 30 9586473", "+49 (0)30 9586473", "+4930 9586473", "+49-30-9586473", "+49 89 12345678",
               "+49(0)30/9586473"},
              {"+49 030 9586473", "+49 3 09586473", "+48 30 9586473", "+49 30 95864", "+49 (0)030 9586473",
               "+49 30 1234567890123456"});
  expectTable(dlp_is_valid_us_phone,
              {"+19703905715", "+1 970 390 5715", "+1-970-390-5715", "+1 (970) 390-5715", "+1(970)390-5715",
               "+1-(970) 390-5715"},
              {"+2 970 390 5715", "+ 1 970 390 5715", "+11 970 390 5715", "+1 292 555 0123", "+1 666 555 0123",
               "+1  (970) 390-5715", "+1", "+"});
  EXPECT_EQ(runCheck(dlp_is_valid_in_phone, "+91 9876543210,"), 14u);
  EXPECT_EQ(runCheck(dlp_is_valid_ua_phone, "+380 44 123 45 67 "), 17u);
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "+49 (0)30 9586473,"), 17u);
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "+1-970-390-5715,"), 15u);
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "+19703905715"), 12u);
}

TEST(PhoneNumbersAndDatesInPhone, LengthCountsTrunkAndSeparators) {
  EXPECT_EQ(runCheck(dlp_is_valid_in_phone, "09876543210 "), 11u);
  EXPECT_EQ(runCheck(dlp_is_valid_in_phone, "011 - 29586473,"), 14u);
  EXPECT_EQ(runCheck(dlp_is_valid_in_phone, "98765 43210:"), 11u);
}

TEST(PhoneNumbersAndDatesInPhone, SubscriberDigitFollowsTheListedAreaCode) {
  // "80" is a two-digit area code, so the subscriber starts at the third digit;
  // were it not listed, "8012" would read as a mobile prefix.
  expectRejected(dlp_is_valid_in_phone, "8012345678");
  // "891" is a three-digit area code, not the start of a mobile prefix.
  expectRejected(dlp_is_valid_in_phone, "8911345678");
  // A low first digit with an unlisted prefix is neither landline nor mobile.
  expectRejected(dlp_is_valid_in_phone, "5132345678");
  expectRejected(dlp_is_valid_in_phone, "1212345678");
  // Mobile numbers: the subscriber digit is the fifth.
  expectAccepted(dlp_is_valid_in_phone, "9876243210");
  expectRejected(dlp_is_valid_in_phone, "9876843210");
}

TEST(PhoneNumbersAndDatesInPhone, EveryListedAreaCodeIsFound) {
  for (const std::string code : {"11", "20", "22", "33", "40", "44", "79", "80"}) {
    EXPECT_EQ(runCheck(dlp_is_valid_in_phone, code + "23456789"), 10u) << code;
    EXPECT_EQ(runCheck(dlp_is_valid_in_phone, code + "13456789"), 0u) << code;
  }
  for (const std::string code :
       {"120", "124", "129", "135", "141", "160", "161", "172", "175", "181", "217", "231", "233",
        "240", "241", "250", "251", "253", "257", "260", "261", "265", "343", "413", "422", "431",
        "452", "462", "474", "484", "512", "522", "532", "542", "551", "562", "581", "591", "612",
        "621", "641", "657", "712", "721", "724", "751", "761", "831", "836", "870", "891"}) {
    EXPECT_EQ(runCheck(dlp_is_valid_in_phone, code + "2345678"), 10u) << code;
    EXPECT_EQ(runCheck(dlp_is_valid_in_phone, code + "1345678"), 0u) << code;
  }
}

TEST(PhoneNumbersAndDatesUaPhone, AcceptsOperatorCodeAndGroupsInEveryLayout) {
  expectTable(dlp_is_valid_ua_phone,
              {"(044) 123-45-67", "050.123.45.67", "0501234567", "(050)1234567", "067 123 45 67",
               "063 - 123 - 45 - 67", "099-123-45-67", "010 123 45 67", "(073) 123.45.67", "050  123 45 67",
               "050-123-4567", "(099) - 123 . 45 - 67"},
              {"0259586473", "0059586473", "0301234567", "0401234567", "0491234567", "0711234567",
               "050   1234567", "050--123-45-67", "050.-123-45-67", "(044 123 45 67", "044) 123 45 67",
               "050123456", "050 123 45 6", "1501234567", "(0501234567", "050/123/45/67", "050_123_45_67",
               "050-1234-567", "050 12 345 67", "(44) 123 45 67", "05012345678"});
}

TEST(PhoneNumbersAndDatesUaPhone, OnlyListedOperatorCodesAreAccepted) {
  const std::vector<std::string> vendors = {
      "10", "32", "33", "34", "35", "36", "37", "38", "39", "41", "43", "44", "45", "46", "47", "48",
      "50", "51", "52", "53", "54", "55", "56", "57", "61", "62", "63", "64", "65", "66", "67", "68",
      "69", "70", "73", "80", "89", "90", "91", "92", "93", "94", "95", "96", "97", "98", "99"};
  for (int code = 0; code < 100; ++code) {
    const std::string operatorCode = std::string(1, static_cast<char>('0' + code / 10)) +
                                     static_cast<char>('0' + code % 10);
    const bool listed = std::find(vendors.begin(), vendors.end(), operatorCode) != vendors.end();
    EXPECT_EQ(runCheck(dlp_is_valid_ua_phone, "0" + operatorCode + "1234567"), listed ? 10u : 0u) << operatorCode;
    EXPECT_EQ(runCheck(dlp_is_valid_ua_phone, "(0" + operatorCode + ") 123-45-67"), listed ? 15u : 0u)
        << operatorCode;
  }
}

TEST(PhoneNumbersAndDatesUsPhone, AcceptsAreaCodeExchangeAndLineInEveryLayout) {
  expectTable(dlp_is_valid_us_phone,
              {"(212) 555-0123", "1-212-555-0123", "212-555-0123", "2125550123", "12125550123", "1(212)555-0123",
               "1 212 555 0123", "212 555 0123", "(212)555-0123", "212 - 555 - 0123", "(212)-555-0123",
               "212-5550123", "989-555-0123", "201-200-0000", "1(212) - 555 0123"},
              {"(212) 155-0123", "292-555-0123", "666-555-0123", "112-555-0123", "012-555-0123", "212-055-0123",
               "212-555-012", "212.555.0123", "212/555/0123", "(212 555-0123", "212) 555-0123", "212--555-0123",
               "212-555--0123", "21255501234", "1-(212) 555-0123", "1 (212) 555-0123", "(212) 555-012a",
               "2a2-555-0123", "212-5a5-0123", "212-555-01a3", "212555012", "1-212-555-012", "2-212-555-0123"});
}

TEST(PhoneNumbersAndDatesUsPhone, LengthCountsBracketsAndSeparators) {
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "(212) 555-0123 "), 14u);
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "1-212-555-0123,"), 14u);
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "212 - 555 - 0123>"), 16u);
  EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "12125550123"), 11u);
}

TEST(PhoneNumbersAndDatesUsPhone, UnassignedAreaCodesAreRejected) {
  const std::vector<std::string> notUsedAreaCodes = {
      "200", "221", "222", "230", "232", "233", "235", "237", "238", "241", "243", "244", "245", "247", "255",
      "257", "258", "259", "261", "265", "266", "271", "273", "275", "277", "280", "282", "285", "286", "287",
      "288", "300", "322", "324", "328", "329", "333", "335", "338", "342", "344", "348", "349", "350", "353",
      "355", "356", "357", "358", "359", "362", "363", "366", "370", "371", "372", "373", "374", "375", "376",
      "377", "378", "379", "381", "383", "384", "388", "389", "400", "420", "421", "422", "426", "427", "429",
      "433", "436", "439", "444", "446", "448", "449", "451", "452", "453", "454", "455", "457", "459", "460",
      "461", "462", "465", "466", "467", "471", "472", "476", "477", "481", "482", "483", "485", "486", "487",
      "488", "489", "536", "537", "560", "565", "568", "572", "576", "583", "621", "624", "625", "632", "634",
      "635", "637", "638", "642", "643", "645", "648", "652", "653", "654", "656", "663", "665", "666", "668",
      "673", "674", "675", "676", "685", "686", "687", "722", "723", "728", "729", "733", "735", "736", "738",
      "739", "741", "744", "745", "746", "748", "749", "750", "751", "752", "755", "756", "759", "761", "766",
      "768", "771", "776", "777", "783", "788", "789", "821", "822", "823", "824", "826", "827", "834", "836",
      "837", "841", "842", "846", "851", "852", "853", "861", "871", "874", "875", "880", "881", "882", "883",
      "884", "885", "886", "887", "889", "921", "922", "923", "924", "926", "933", "942", "943", "944", "945",
      "946", "948", "953", "955", "957", "958", "960", "961", "962", "963", "964", "965", "966", "967", "968",
      "969", "974", "976", "977", "981", "982", "983", "987", "988"};
  for (int code = 200; code < 1000; ++code) {
    if (code / 10 % 10 == 9) continue;
    const std::string areaCode = std::to_string(code);
    const bool listed = std::find(notUsedAreaCodes.begin(), notUsedAreaCodes.end(), areaCode) != notUsedAreaCodes.end();
    EXPECT_EQ(runCheck(dlp_is_valid_us_phone, areaCode + "-555-0123"), listed ? 0u : 12u) << areaCode;
    EXPECT_EQ(runCheck(dlp_is_valid_us_phone, "1(" + areaCode + ") 555 0123"), listed ? 0u : 15u) << areaCode;
  }
}

// A German number takes further digits as its own, so it is checked with the
// followers that must end it rather than with a following digit.
void expectGermanNumber(const std::string& number) {
  SCOPED_TRACE("number \"" + number + "\"");
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, number), number.size());
  // Punctuation that closes a sentence or a bracket ends it too.
  for (const std::string follower : {" ", ",", ":", ">", "\t", "\n", "\xC3", ".", ". ", ")", "; ", "!\n"}) {
    EXPECT_EQ(runCheck(dlp_is_valid_de_phone, number + follower), number.size()) << "followed by " << follower;
  }
  for (const std::string follower : {"-", ".x", "/", "a", ");", ";x"}) {
    EXPECT_EQ(runCheck(dlp_is_valid_de_phone, number + follower), 0u) << "followed by " << follower;
  }
  expectBoundedAtEveryPrefix(dlp_is_valid_de_phone, number + " ");
}

TEST(PhoneNumbersAndDatesDePhone, AcceptsTrunkOrBracketedAreaCodeWithSeparators) {
  for (const std::string number :
       {"030/9586473", "0309586473", "030 9586473", "030 958 64 73", "(030) 9586473", "(030)9586473",
        "0171-1234567", "030/958-6473", "030-958/6473", "089 / 1234567", "(0301) 234567", "(892) 1234567",
        "(892)1234567", "(0892)-123456", "030 12345 6789 012"}) {
    expectGermanNumber(number);
  }
  // Fifteen digits are the most a number holds, so a following digit rejects it.
  expectAccepted(dlp_is_valid_de_phone, "030 123456789012");
  expectAccepted(dlp_is_valid_de_phone, "(030) 123/456-789012");
}

TEST(PhoneNumbersAndDatesDePhone, RejectsBrokenSeparatorsAndWrongDigitCounts) {
  for (const std::string text :
       {"030//9586473", "030 1234567890123", "(030) 1234567890123", "030  9586473", "03 09586473", "0 309586473",
        "030/958/6473", "030/-9586473", "030-/9586473", "030-958-6473", "1309586473", "(30) 9586473",
        "(0309586473", "(03095) 86473", "030958647", "(892) 123456", "(89) 12345678", "0a09586473",
        "030.958.6473", "()309586473", "(0) 309586473"}) {
    expectRejected(dlp_is_valid_de_phone, text);
  }
}

TEST(PhoneNumbersAndDatesDePhone, TrailingSeparatorsAreGivenBack) {
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 9586473 - x"), 11u);
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 9586473 / x"), 11u);
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 9586473 x"), 11u);
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 9586473-"), 0u);
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 9586473/ "), 0u);
}

TEST(PhoneNumbersAndDatesDePhone, ScanEndsBeforeItsLimit) {
  // Fourteen digits spread over 29 bytes end the scan in time; a fifteenth
  // digit at byte 30 runs the scan into its limit.
  expectGermanNumber("030 / 1 - 2 3 4 5 6 7 8 9 0 1");
  expectRejected(dlp_is_valid_de_phone, "030 / 1 - 2 3 4 5 6 7 8 9 0 1 2");
  EXPECT_EQ(runCheck(dlp_is_valid_de_phone, "030 / 1 - 2 3 4 5 6 7 8 9 0 1 x"), 29u);
}

TEST(PhoneNumbersAndDatesDate, AcceptsYearFirstAndDayOrMonthFirstForms) {
  expectTable(dlp_is_valid_date,
              {"2020-01-15", "15.01.2020", "5/5/05", "12/31/2020", "2020-31-12", "2020-1-5", "2020-01-5",
               "1900-01-01", "2034-12-31", "31.12.99", "1-1-1900", "01/01/00", "2020/1/15", "15-1.2020",
               "12.12.34", "2020-02-31", "1.12.2034", "2020.1/12"},
              {"15-01-2035", "1899-01-01", "13-13-2020", "15 01 2020", "00-01-2020", "01-00-2020", "2020-00-15",
               "2020-15-00", "32-01-2020", "2020-13-13", "2035-01-01", "15-01-202", "15-01-2", "15-01-20201",
               "015-01-2020", "15-001-2020", "2020-01-155", "20201-01-15", "15--01-2020", "15-01-", "2020-01-",
               "15_01_2020", "1.1.1", "2020-32-01", "31.31.2020", "1a.01.2020", "2020-01", "0-0-00",
               "1899-12-31", "15.01.1899"});
}

TEST(PhoneNumbersAndDatesDate, LengthIsTheDatesOwn) {
  EXPECT_EQ(runCheck(dlp_is_valid_date, "2020-1-5 "), 8u);
  EXPECT_EQ(runCheck(dlp_is_valid_date, "2020-01-5,"), 9u);
  EXPECT_EQ(runCheck(dlp_is_valid_date, "5/5/05"), 6u);
  EXPECT_EQ(runCheck(dlp_is_valid_date, "12/31/2020>"), 10u);
  EXPECT_EQ(runCheck(dlp_is_valid_date, "5/5/05-"), 0u);
  EXPECT_EQ(runCheck(dlp_is_valid_date, "5/5/051"), 0u);
}

}  // namespace
