#include "src/dlp/cap/detect/PassportLicenceAndHealthNumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectRejected;
using qvp_test::expectTable;
using qvp_test::runCheck;

// ---- Passports ----

TEST(PassportLicenceAndHealthNumbersUkPassport, AcceptsNineDigits) {
  expectTable(dlp_is_valid_uk_passport, {"925076473", "000000000", "999999999"},
              {"92507647", "9250764731", "92507647A", "A25076473", "925-076-473", "925 076 473"});
}

TEST(PassportLicenceAndHealthNumbersCaPassport, AcceptsTwoLettersAndDigitsWithMachineReadableCheckDigit) {
  expectTable(dlp_is_valid_ca_passport, {"AB1234564", "GA3029220", "ZZ9999998", "AA0000000", "HK6543212"},
              {"AB1234565", "GA3029221", "AB1235464", "BA1234564", "AB2134564", "GA3029202", "HK6543221",
               "ab1234564", "Ab1234564", "A11234564", "AB123456", "AB12345640", "AB123456A", "AB-1234564"});
}

TEST(PassportLicenceAndHealthNumbersAuPassport, AcceptsAListedLetterOfEitherCaseAndSevenDigits) {
  expectTable(dlp_is_valid_au_passport, {"m7395108", "M7395108", "A1234567", "X0000000", "n1234567", "e7654321"},
              {"D7395108", "d7395108", "Z1234567", "M739510", "M73951080", "MM739510", "7395108M", "M739510A"});
}

TEST(PassportLicenceAndHealthNumbersAuPassport, FindsEveryFirstLetterOfTheListAndNoOther) {
  const std::string listed = "ABCEGHJLMNPTX";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const size_t expected = listed.find(letter) != std::string::npos ? 8u : 0u;
    EXPECT_EQ(runCheck(dlp_is_valid_au_passport, std::string(1, letter) + "1234567"), expected) << letter;
    const char lower = static_cast<char>(letter - 'A' + 'a');
    EXPECT_EQ(runCheck(dlp_is_valid_au_passport, std::string(1, lower) + "1234567"), expected) << lower;
  }
  // Neighbours of the letters in byte order are not letters.
  EXPECT_EQ(runCheck(dlp_is_valid_au_passport, "@1234567"), 0u);
  EXPECT_EQ(runCheck(dlp_is_valid_au_passport, "[1234567"), 0u);
}

TEST(PassportLicenceAndHealthNumbersHkPassport, AcceptsKOfEitherCaseAndEightDigits) {
  expectTable(dlp_is_valid_hk_passport, {"K12345678", "k00000000"},
              {"H12345678", "KK2345678", "K1234567", "K123456789", "K1234567A", "1K2345678"});
}

TEST(PassportLicenceAndHealthNumbersMoPassport, AcceptsMaOfEitherCaseAndSevenDigits) {
  expectTable(dlp_is_valid_mo_passport, {"MA1234567", "ma1234567", "mA7654321", "Ma0000000"},
              {"MB1234567", "AM1234567", "NA1234567", "MA123456", "MA12345678", "MA123456A", "M1234567"});
}

TEST(PassportLicenceAndHealthNumbersJpPassport, AcceptsMOrTAnyLetterAndSevenDigits) {
  expectTable(dlp_is_valid_jp_passport, {"MZ1234567", "tk1234567", "TR0000000", "mA7654321", "Tz7654321"},
              {"AZ1234567", "NZ1234567", "M11234567", "MZ123456", "MZ12345678", "MZ12345A7", "M-1234567"});
}

TEST(PassportLicenceAndHealthNumbersCnPassport, AcceptsEightDigitsAfterDEGOrSAndSevenAfterP) {
  expectTable(dlp_is_valid_cn_passport,
              {"p7395108", "P1234567", "D12345678", "e12345678", "G00000000", "s87654321", "S12345678"},
              {"P12345678", "D1234567", "E1234567", "A12345678", "F12345678", "PA123456", "G1234567A",
               "P123456", "12345678"});
}

TEST(PassportLicenceAndHealthNumbersCnPassport, OldFormIsFollowedByASpace) {
  EXPECT_EQ(runCheck(dlp_is_valid_cn_passport, "p7395108 "), 8u);
}

TEST(PassportLicenceAndHealthNumbersIePassport, AcceptsTwoUpperCaseLettersAndSevenDigits) {
  expectTable(dlp_is_valid_ie_passport, {"LH1234567", "AB0000000", "PZ7654321"},
              {"lh1234567", "Lh1234567", "L11234567", "LH123456", "LH12345678", "LH123456A"});
}

TEST(PassportLicenceAndHealthNumbersFrPassport, AcceptsDigitsLettersOfEitherCaseDigits) {
  expectTable(dlp_is_valid_fr_passport, {"18AB12345", "05cd67890", "99zZ00000"},
              {"1AAB12345", "18A112345", "181B12345", "18AB1234", "18AB123456", "AB1812345", "18AB1234A",
               "18-AB12345"});
}

TEST(PassportLicenceAndHealthNumbersFiPassport, AcceptsTwoLettersOfEitherCaseAndSevenDigits) {
  expectTable(dlp_is_valid_fi_passport, {"XP8271602", "ab1234567", "Cd0000000"},
              {"X18271602", "1P8271602", "XP827160", "XP82716020", "XP827160A"});
}

TEST(PassportLicenceAndHealthNumbersDePassport, AcceptsPassportAlphabetWithoutThreeZerosInARow) {
  expectTable(dlp_is_valid_de_passport,
              {"C01020304", "CFGHJKLMN", "Z00100100", "K12345678", "DZ0Y0X0W0", "HPRTVWXYZ", "E12300456"},
              {"C01000234", "C12345000", "C00012345", "B12345678", "L12345678", "A12345678", "c01020304",
               "CA1234567", "CB1234567", "CD1234567", "CE1234567", "CQ1234567", "CS1234567", "CU1234567",
               "Cf1234567", "C1234567", "C123456789", "C1234-678"});
}

// ---- Driving licences ----

TEST(PassportLicenceAndHealthNumbersItDrivingLicence, AcceptsPlainAndSeparatedLayouts) {
  expectTable(dlp_is_valid_it_drive,
              {"AB7395108C", "AB 7395108 C", "AB-7395108-C", "VZ1234567A", "AA0000000Z"},
              {"AB-7395108 C", "AB 7395108-C", "WB7395108C", "ZB7395108C", "ab7395108c", "Ab7395108C",
               "AB739510C", "AB73951080C", "AB7395108", "AB 7395108C", "AB7395108 C", "A17395108C",
               "AB7395108-C", "AB--7395108--C", "AB/7395108/C", "AB-739510-C"});
}

TEST(PassportLicenceAndHealthNumbersUkDrivingLicence, AcceptsEighteenCharactersOrASpaceBeforeTheIssueNumber) {
  expectTable(dlp_is_valid_uk_driving_license,
              {"MORGA753116SM9IJ35", "MORGA753116SM9IJ 35", "morga753116sm9ij35", "SMITH762318JA5AB12",
               "JO999801012AB3CD45", "99999712319999ZZ00", "ABCDE812345AB1CD 00"},
              {"MORGA700116SM9IJ35", "MORGA713116SM9IJ35", "MORGA750116SM9IJ35", "MORGA763116SM9IJ35",
               "MORGA799116SM9IJ35", "MORG1753116SM9IJ35", "MORGA753116S19IJ35", "MORGA753116SM9IJ3",
               "MORGA753116SM9IJ355", "MORGA753116SM9IJ  35", "MORGA753116SM9I135", "MORGA753116SMAIJ35",
               "MORGA75311ASM9IJ35", "MORGA753116SM9IJ3A", "MORGA753116SM9IJ-35", "MORGA753116SM9IJ 3"});
}

TEST(PassportLicenceAndHealthNumbersUkDrivingLicence, WomensMonthsAndAnyDayAreAccepted) {
  // December for a woman (62), day 31; January for a woman (51).
  EXPECT_EQ(runCheck(dlp_is_valid_uk_driving_license, "SMITH762318JA5AB12"), 18u);
  EXPECT_EQ(runCheck(dlp_is_valid_uk_driving_license, "SMITH751318JA5AB12"), 18u);
  EXPECT_EQ(runCheck(dlp_is_valid_uk_driving_license, "SMITH712998JA5AB12"), 18u);
  EXPECT_EQ(runCheck(dlp_is_valid_uk_driving_license, "SMITH763318JA5AB12"), 0u);
}

TEST(PassportLicenceAndHealthNumbersDeDrivingLicence, AcceptsElevenLettersAndDigitsInLayout) {
  expectTable(dlp_is_valid_de_drive, {"B072RRE2I55", "b072rre2i55", "J010000SX10", "12345678901", "Z99ZZZZZZ9Z"},
              {"BA72RRE2I55", "B0A2RRE2I55", "B072RRE2IA5", "B072RRE2I5", "B072RRE2I555", "B072-RE2I55",
               "B072RRE2I5-", "B072RR 2I55"});
}

// ---- Health-insurance numbers ----

TEST(PassportLicenceAndHealthNumbersKoHealthNumber, AcceptsDashedNumberNotStartingWithZeroOrFour) {
  expectTable(dlp_is_valid_ko_hin, {"1-9586473021", "9-0000000000", "5-1234567890", "3-9586473021"},
              {"4-9586473021", "0-9586473021", "19586473021", "1-958647302", "1-95864730212", "1 9586473021",
               "A-9586473021", "1-958647302A", "1--958647302"});
}

TEST(PassportLicenceAndHealthNumbersCaHealthNumber, AcceptsLuhnValidTenDigits) {
  // 1000000040: the first nine sum to a multiple of ten, so the check is 0.
  expectTable(dlp_is_valid_ca_hin,
              {"9876543217", "1234567897", "1111111116", "0000000000", "2718281823", "1000000040"},
              {"9876543218", "9876543271", "1234567879", "2718281832", "1000000041", "123456789", "12345678970",
               "123456789A", "1234-567-897", "12345 67897"});
}

TEST(PassportLicenceAndHealthNumbersAuHealthNumber, AcceptsNineDigitsWithWeightedCheckDigit) {
  expectTable(dlp_is_valid_au_hin, {"295012348", "400000004", "612345674", "212345670", "598765437"},
              {"295012349", "295102348", "925012348", "123456788", "712345675", "012345678", "812345676",
               "29501234", "29501234A", "2950-12348"});
}

TEST(PassportLicenceAndHealthNumbersAuHealthNumber, AnIssueNumberDirectlyAfterRejectsTheCandidate) {
  EXPECT_EQ(runCheck(dlp_is_valid_au_hin, "2950123481"), 0u);
  EXPECT_EQ(runCheck(dlp_is_valid_au_hin, "295012348 1"), 9u);
}

TEST(PassportLicenceAndHealthNumbersUkHealthNumber, AcceptsTenDigitsWithModulo11CheckDigit) {
  expectTable(dlp_is_valid_uk_hin, {"9434765919", "4010232137", "9999999999", "0000000019", "4857773457"},
              {"9434765918", "9434765991", "9434756919", "4010232173", "0000000000", "943476591",
               "94347659190", "943476591A", "943 476 5919"});
}

TEST(PassportLicenceAndHealthNumbersUkHealthNumber, NumbersWhoseCheckWouldBeTenAreNeverAccepted) {
  // The first nine digits of these leave a remainder of 1.
  for (const std::string first : {"123456789", "100000001"}) {
    for (char last = '0'; last <= '9'; ++last) {
      expectRejected(dlp_is_valid_uk_hin, first + last);
    }
  }
}

}  // namespace
