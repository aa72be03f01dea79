#include "src/dlp/cap/detect/TaxAndBankNumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectBoundedAtEveryPrefix;
using qvp_test::expectRejected;
using qvp_test::expectTable;
using qvp_test::runCheck;

TEST(TaxAndBankNumbersPeRuc, AcceptsTaxpayerKindsWithModulo11Check) {
  expectTable(dlp_is_valid_pe_ruc,
              {"10432058587", "15482498008", "16033527407", "17507935109", "20265814981"},
              {"10432058588", "10432058577", "10432058857", "01432058587", "11432058583", "14432058582",
               "18432058588", "21432058589", "30432058588", "00432058581", "1043205858", "104320585870",
               "1043205858a", "10432 058587", "1O432058587"});
}

TEST(TaxAndBankNumbersPeRuc, RemainderZeroGivesOneAndRemainderOneGivesZero) {
  // Weighted sum leaves remainder 0: check digit 1; remainder 1: check digit 0.
  expectTable(dlp_is_valid_pe_ruc, {"17281948211", "20935181900"}, {"17281948210", "20935181901"});
}

TEST(TaxAndBankNumbersPlTaxid, AcceptsPrefixWithOptionalSpace) {
  expectTable(dlp_is_valid_pl_taxid, {"PL7405429382", "PL 7405429382", "PL0676486945", "PL 3058215726"},
              {"7405429382", "pl7405429382", "Pl7405429382", "PL-7405429382", "PL  7405429382", "PL7405429383",
               "PL7405429832", "PL4705429382", "PL740542938", "PL 740542938", "PL74054293820", "PL7405429a82"});
}

TEST(TaxAndBankNumbersPlTaxid, RemainderTenMatchesNoCheckDigit) {
  for (char check = '0'; check <= '9'; ++check) {
    expectRejected(dlp_is_valid_pl_taxid, std::string("PL795422058") + check);
  }
}

TEST(TaxAndBankNumbersBrCnpj, AcceptsPunctuatedNumberWithBothCheckDigits) {
  expectTable(dlp_is_valid_br_cnpj,
              {"72.811.586/3791-41", "21.820.114/4060-22", "18.165.999/9437-49", "11.222.333/0001-81"},
              {"72.811.586/3791-42", "72.811.586/3791-51", "72.811.586/3719-41", "27.811.586/3791-41",
               "72811586379141", "72.811.586.3791-41", "72.811.586/3791.41", "72-811-586/3791-41",
               "72.811.586/379-141", "72.811.586/3791-4", "72.811.586/3791-411", "72.8a1.586/3791-41"});
}

TEST(TaxAndBankNumbersEcTaxid, AcceptsPersonWithEstablishmentOne) {
  expectTable(dlp_is_valid_ec_taxid,
              {"0156812729001", "0921281812001", "2456812722001", "1756812721001", "0056812720001"},
              {"0156812729002", "0156812729000", "0156812728001", "0165812729001", "2556812721001",
               "015681272900", "01568127290010", "0156812729 001", "015681272a001"});
}

TEST(TaxAndBankNumbersEcTaxid, AcceptsPrivateCompanyWithModulo11Check) {
  expectTable(dlp_is_valid_ec_taxid, {"2499315263001", "2495221507001", "0194149581001", "0199074830001"},
              {"2499315264001", "2499315263002", "2499351263001", "2599315263001", "1794696060001",
               "1794696061001"});
}

TEST(TaxAndBankNumbersEcTaxid, AcceptsPublicBodyWithEstablishmentOne) {
  expectTable(dlp_is_valid_ec_taxid, {"0160444660001", "1769589600001", "0969141720001", "2467631780001"},
              {"0160444670001", "0160444660002", "0160444661001", "0160446460001", "0163079800001",
               "0163079810001"});
}

TEST(TaxAndBankNumbersEcTaxid, ThirdDigitSixIsOnlyEverAPublicBody) {
  // Both hold a person's valid identity number with establishment 001, but a third digit 6
  // asks for the public-body check, which they fail.
  expectTable(dlp_is_valid_ec_taxid, {}, {"1767898800001", "2462940830001"});
}

TEST(TaxAndBankNumbersEcTaxid, OtherThirdDigitsAreNoTaxpayer) {
  expectTable(dlp_is_valid_ec_taxid, {},
              {"0176812729001", "0186812729001", "2176812729001", "2186812729001", "0170444660001"});
}

TEST(TaxAndBankNumbersAuTfn, AcceptsEightOrNineDigitsInEveryGrouping) {
  expectTable(dlp_is_valid_au_tfn,
              {"87097356", "870 973 56", "870973 56", "870 97356", "50807971", "851654924", "851 654 924",
               "851654 924", "851 654924", "324796583", "011 970 720", "870973560", "870 973 560"},
              {"87097357", "87097365", "851654925", "851654942", "870-973-56", "870  973 56", "870 973  56",
               "8709735", "870 973 5", "000 000 000", "00000000", "87O97356", "8709735600"});
}

TEST(TaxAndBankNumbersAuTfn, NinthDigitDirectlyAfterTheEighthExtendsTheNumber) {
  EXPECT_EQ(runCheck(dlp_is_valid_au_tfn, "870 973 560 "), 11u);
  EXPECT_EQ(runCheck(dlp_is_valid_au_tfn, "870 973 561 "), 0u);
  // A ninth digit after a space is not part of the number.
  EXPECT_EQ(runCheck(dlp_is_valid_au_tfn, "870 973 56 1"), 10u);
}

TEST(TaxAndBankNumbersEsTaxid, ControlDigitOrLetterByOrganisationKind) {
  expectTable(dlp_is_valid_es_taxid,
              {"A32684540", "B47111513", "B99331134", "E47111513", "H47111513", "P9134658E", "Q9134658E",
               "S9644313J", "W9644313J", "P9644313J", "G14920862", "G1492086B", "N25416512", "N2541651B",
               "G1240051A", "G12400511", "G0041456E", "U0041456E"},
              {"A3268454J", "B4711151C", "H4711151C", "P91346585", "Q91346585", "P96443130", "G00414565",
               "A00414565", "A0041456E", "B0041456E", "G14920863", "G1492086C", "G14290862", "I14920862",
               "K14920862", "L14920862", "M14920862", "O14920862", "T14920862", "X14920862", "Y14920862",
               "Z14920862", "g14920862", "G1492086b", "914920862", "G1492086", "G149208622", "G1492 0862",
               "G1492086-"});
}

TEST(TaxAndBankNumbersBgEik, NineDigitFormEndsAtWhiteSpaceOrTheEndOfText) {
  for (const std::string number : {"175074752", "222298341", "832315108", "756919338", "961689790"}) {
    SCOPED_TRACE(number);
    for (const std::string prefix : {"", "BG"}) {
      const std::string identifier = prefix + number;
      EXPECT_EQ(runCheck(dlp_is_valid_bg_eik, identifier), identifier.size());
      for (const char follower : std::string(" \t\n\r")) {
        EXPECT_EQ(runCheck(dlp_is_valid_bg_eik, identifier + follower), identifier.size());
      }
      // Any other byte asks for the thirteen-digit form.
      for (const char follower : std::string(",:>\"\x0b\x0c-./a7")) {
        EXPECT_EQ(runCheck(dlp_is_valid_bg_eik, identifier + follower), 0u) << "followed by " << int(follower);
      }
      expectBoundedAtEveryPrefix(dlp_is_valid_bg_eik, identifier + " ");
    }
  }
}

TEST(TaxAndBankNumbersBgEik, RejectsBrokenNineDigitNumbers) {
  // 756919338 takes its check from the second weights, 961689790 counts a second 10 as 0.
  for (const std::string text : {"175074751", "175074725", "157074752", "756919339", "961689791", "17507475",
                                 "bg175074752", "BG 175074752", "BG-175074752", "Bg175074752", "1750a4752"}) {
    expectRejected(dlp_is_valid_bg_eik, text);
  }
}

TEST(TaxAndBankNumbersBgEik, AcceptsThirteenDigitBranchNumbers) {
  expectTable(dlp_is_valid_bg_eik,
              {"1750747529386", "1750747521194", "1750747521015", "1750747528388", "BG1750747529386"},
              {"1750747529387", "1750747529368", "1750747519386", "175074752938", "1750747529 386",
               "175074752-9386", "1750747529386a"});
}

TEST(TaxAndBankNumbersLuVat, FirstSixDigitsModulo89GiveTheLastTwo) {
  expectTable(dlp_is_valid_lu_vat, {"LU33828080", "LU 45246275", "LU22928016", "LU00000000", "LU00008888"},
              {"LU33828081", "LU33828008", "LU38328080", "33828080", "lu33828080", "LU-33828080",
               "LU  33828080", "LU3382808", "LU338280800", "LX33828080"});
}

TEST(TaxAndBankNumbersIeVat, AcceptsSevenDigitsAndTheirCheckLetter) {
  expectTable(dlp_is_valid_ie_vat, {"IE9797610G", "IE 2991982R", "IE8120885K", "IE7802079W"},
              {"IE9797610g", "IE9797610H", "IE9797601G", "IE0000000W", "IE97976101", "IE979761G", "ie9797610G",
               "IE-9797610G", "IE  9797610G", "9797610G", "IE9797610GA", "IE97976100G"});
}

TEST(TaxAndBankNumbersSiVat, RemainderOneGivesZeroAndRemainderZeroIsInvalid) {
  expectTable(dlp_is_valid_si_vat, {"SI89879643", "SI 86056689", "SI90084730", "SI05997780"},
              {"SI89879644", "SI89879634", "SI98879643", "SI05997781", "SI36166340", "SI36166341", "SI36166349",
               "SI00000000", "si89879643", "SI-89879643", "SI8987964", "SI898796430"});
}

TEST(TaxAndBankNumbersDeVat, AcceptsSpaceOrHyphenAfterThePrefix) {
  expectTable(dlp_is_valid_de_vat,
              {"DE487603823", "DE 487603823", "DE-487603823", "DE623581246", "DE074789845", "DE547613106"},
              {"de487603823", "De487603823", "DE -487603823", "DE--487603823",
               "DE  487603823", "DE.487603823", "DE/487603823", "DE_487603823", "487603823", "DE487603824",
               "DE487608323", "DE48760382", "DE4876038230", "DE48760382a"});
}

TEST(TaxAndBankNumbersDeVat, ProductOneGivesCheckDigitZero) {
  expectTable(dlp_is_valid_de_vat, {"DE811866140", "DE-811866140"}, {"DE811866141", "DE811866149"});
}

TEST(TaxAndBankNumbersFiVat, RemainderZeroGivesZeroAndRemainderOneIsInvalid) {
  expectTable(dlp_is_valid_fi_vat, {"FI06965938", "FI 68118179", "FI15136437", "FI26070330"},
              {"FI06965939", "FI06969538", "FI91834190", "FI91834191", "FI91834199", "fi06965938",
               "FI-06965938", "FI0696593", "FI069659380", "FI 0696593 8"});
}

TEST(TaxAndBankNumbersItVat, ChecksSerialOfficeCodeAndLuhn) {
  expectTable(dlp_is_valid_it_vat,
              {"IT80083380057", "IT 49175810685", "IT20619370339", "IT12345671205", "IT12345671213",
               "IT12345671007", "IT12345670017"},
              {"IT80083380058", "IT80083830057", "IT12345671015", "IT12345670009", "IT00000000018",
               "it80083380057", "IT-80083380057", "80083380057", "IT8008338005", "IT800833800570"});
}

TEST(TaxAndBankNumbersGrVat, AcceptsElPrefixWithPowersOfTwoCheck) {
  expectTable(dlp_is_valid_gr_vat, {"EL605365810", "EL 545340553", "EL474319922", "EL203689230"},
              {"GR605365810", "el605365810", "EL605365811", "EL605356810", "EL203689231", "EL000000000",
               "EL-605365810", "EL60536581", "EL6053658100"});
}

TEST(TaxAndBankNumbersNaCusip, AcceptsLettersAndDigitsWithCheckDigit) {
  expectTable(dlp_is_valid_na_cusip,
              {"037833100", "38259P508", "594918104", "G3922B107", "7TQNU8L09", "25NPY9A67", "GUGMOC2T5"},
              {"000000000", "037833101", "038733100", "38259p508", "38259P50A", "38259P5O8", "38259*508",
               "03783310", "0378331000", "38259P509"});
}

TEST(TaxAndBankNumbersUsAba, AcceptsWeightedSumDivisibleByTen) {
  // The first eight weighted digits of 028201001 sum to 29.
  expectTable(dlp_is_valid_us_aba,
              {"028201001", "121234564", "211234568", "321234568", "611234566", "811234560", "001234561",
               "991234561", "066798806", "308932621"},
              {"028201002", "028210001", "131234567", "201234565", "331234561", "601234563", "801234567",
               "02820100", "0282010010", "02820100a", "028-201-001"});
}

}  // namespace
