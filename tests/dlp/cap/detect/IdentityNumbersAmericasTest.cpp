#include "src/dlp/cap/detect/IdentityNumbersAmericas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectBoundedAtEveryPrefix;
using qvp_test::expectRejected;
using qvp_test::IdentifierCheck;
using qvp_test::runCheck;
using qvp_test::expectTable;

IdentifierCheck ssnVariant(int variant) {
  return [variant](const unsigned char* text, size_t length) { return dlp_is_valid_ssn(text, length, variant); };
}

// A social-security number ends wherever no digit follows, so that it is found
// in "SSN:123-45-6789x" as in running text.
constexpr char kSsnFollowers[] = "-./a";

TEST(IdentityNumbersAmericasSsn, DashedFormChecksAreaGroupAndSerial) {
  expectTable(ssnVariant(0),
              {"123-45-6789", "001-01-0001", "899-99-9999", "665-12-3456", "667-12-3456", "078-05-1120"},
              {"666-12-3456", "123-00-4567", "123-45-0000", "000-12-3456", "900-12-3456", "999-99-9999",
               "123-45-678", "123 45 6789", "123-456789", "1234-5-6789", "12a-45-6789", "123-4b-6789",
               "123-45-678c", "123456789", "123-45-67890"},
              kSsnFollowers);
}

TEST(IdentityNumbersAmericasSsn, OnlyAFollowingDigitEndsTheMatch) {
  EXPECT_EQ(runCheck(ssnVariant(0), "123-45-6789,"), 11u);
  EXPECT_EQ(runCheck(ssnVariant(0), "123-45-6789x"), 11u);
  EXPECT_EQ(runCheck(ssnVariant(0), "123-45-6789)"), 11u);
  EXPECT_EQ(runCheck(ssnVariant(0), "123-45-67890"), 0u);
  EXPECT_EQ(runCheck(ssnVariant(1), "123456789;"), 9u);
  EXPECT_EQ(runCheck(ssnVariant(1), "1234567890"), 0u);
}

TEST(IdentityNumbersAmericasSsn, UndividedFormChecksAreaGroupAndSerial) {
  expectTable(ssnVariant(1), {"123456789", "001010001", "899999999"},
              {"123A56789", "123456B89", "666123456", "123004567", "123450000", "000123456", "900123456",
               "12345678", "1234567890", "123-45-6789", "12345678x"},
              kSsnFollowers);
}

TEST(IdentityNumbersAmericasSsn, UndefinedVariantsMatchNothing) {
  for (const int variant : {-1, 2, 3, 100}) {
    SCOPED_TRACE(variant);
    expectRejected(ssnVariant(variant), "123-45-6789");
    expectRejected(ssnVariant(variant), "123456789");
  }
}

TEST(IdentityNumbersAmericasCaSin, AcceptsLuhnValidGroupsWithOneKindOfSeparator) {
  expectTable(dlp_is_valid_ca_sin, {"046-454-286", "046 454 286", "123-456-782", "999 999 998", "130-130-131"},
              {"123-456 782", "123 456-782", "123456782", "046-454-287", "146-454-286", "046-454-268",
               "064-454-286", "046.454.286", "046-454-28", "04a-454-286", "046--454-286", "046-454-2860"});
}

TEST(IdentityNumbersAmericasPeId, AcceptsCheckDigitOrCheckLetterInEveryLayout) {
  expectTable(dlp_is_valid_pe_id,
              {"101174102", "10117410G", "10117410g", "10117410-2", "10117410<G", "10117410<g", "12345678-1",
               "12345678E", "00000000<K", "00000000k", "11111111A", "111111117", "87654321-0", "87654321D"},
              {"101174103", "10117410H", "10117410-H", "10117410-1", "10117401-2", "01117410-2", "10117410",
               "10117410<", "10117410--2", "1O117410-2", "10117410 2", "10117410=2", "1011741-02", "1234567-8",
               "12345678-K"});
}

TEST(IdentityNumbersAmericasClId, AcceptsDottedNumberWithCheckDigitOrUpperCaseK) {
  expectTable(dlp_is_valid_cl_id,
              {"12.345.678-5", "30.686.957-4", "10.000.013-K", "10.000.004-0", "99.999.999-9", "76.086.428-5"},
              {"10.000.013-k", "12.345.678-6", "13.345.678-5", "12.345.687-5", "21.345.678-5", "02.345.678-5",
               "12345678-5", "12.345.6785", "12,345,678-5", "1.234.567-8", "12.345.678-", "12.345.678 5",
               "12.345.678-55"});
}

TEST(IdentityNumbersAmericasMxId, AcceptsPopulationKeyWithBirthDateAndCheckDigit) {
  expectTable(dlp_is_valid_mx_id,
              {"BOXW310820HNERXN09", "HEGG560427MVZRRL04", "AAAA000229HAAAAA01", "AAAA000229MAAAAAA1",
               "ABCD991231MXYZWA12", "ABCD000101HAAAAA00", "ZZZZ101010HZZZZZZ0", "AAAA021231HAAAAAB3"},
              {"BOXW310820HNERXN08", "BOXW310820HNERXN19", "BOWX310820HNERXN09", "BOXW130820HNERXN09",
               "boxw310820hnerxn09", "BOXW310820XNERXN09", "BOXW311320HNERXN09", "BOXW310832HNERXN09",
               "BOXW310800HNERXN09", "ABCD990230HAAAAA05", "AAAA010229HAAAAA0X", "BOXW31082HNERXN09",
               "BOXW310820HNERX1N09", "B0XW310820HNERXN09", "BOXW310820HNERXN0"});
}

TEST(IdentityNumbersAmericasMxId, LettersAfterNCountOneMoreForTheTildeN) {
  // Published keys whose check digit only holds with O to Z valued 25 to 36.
  EXPECT_EQ(runCheck(dlp_is_valid_mx_id, "BOXW310820HNERXN09"), 18u);
  EXPECT_EQ(runCheck(dlp_is_valid_mx_id, "HEGG560427MVZRRL04"), 18u);
  // The same keys with the check digit that plain A = 10 to Z = 35 would give.
  EXPECT_EQ(runCheck(dlp_is_valid_mx_id, "BOXW310820HNERXN06"), 0u);
  EXPECT_EQ(runCheck(dlp_is_valid_mx_id, "HEGG560427MVZRRL06"), 0u);
}

TEST(IdentityNumbersAmericasBrId, AcceptsPunctuatedNumberWithBothCheckDigits) {
  expectTable(dlp_is_valid_br_id,
              {"123.456.789-09", "111.444.777-35", "529.982.247-25", "390.533.447-05", "987.654.321-00",
               "000.000.000-00"},
              {"123.456.789-08", "123.456.789-19", "123.456.798-09", "213.456.789-09", "123.456.789-90",
               "12345678909", "123.456.789/09", "123-456-789-09", "123.456.78-909", "123.456.789-0",
               "123.456.789-091"});
}

TEST(IdentityNumbersAmericasEcId, AcceptsProvinceThirdDigitAndCheckDigit) {
  // "0000000000" and "1750000000" have weighted sums 0 and 10: check digit 0.
  expectTable(dlp_is_valid_ec_id,
              {"1710254630", "0100000009", "2400000002", "1100000007", "0912345675", "0000000000", "1750000000",
               "1234567897", "1700000019"},
              {"1710254631", "1710254603", "1701254630", "2500000001", "3000000008", "1760000000", "0960000000",
               "171025463", "17102546300", "1710-254630", "171025463a"});
}

TEST(IdentityNumbersAmericasArId, AcceptsEightDigitsWithOptionalSpaces) {
  expectTable(dlp_is_valid_ar_id, {"12345678", "12 345 678", "12 345678", "12345 678", "00000000"},
              {"1234567", "123456789", "12  345 678", "12 345  678", "1 2345678", "123 45 678", "12.345.678",
               "12-345-678", "12 34 5678", "12 345 67", "1234567a", "12345 6789"});
}

}  // namespace
