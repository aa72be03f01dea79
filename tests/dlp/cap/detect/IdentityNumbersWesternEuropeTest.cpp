#include "src/dlp/cap/detect/IdentityNumbersWesternEurope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"
#include "support/GuardedBuffer.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectRejected;
using qvp_test::IdentifierCheck;

struct Table {
  IdentifierCheck check;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
};

void expectTable(const Table& table) {
  for (const std::string& identifier : table.accepted) expectAccepted(table.check, identifier);
  for (const std::string& text : table.rejected) expectRejected(table.check, text);
}

TEST(IdentityNumbersWesternEurope, AustrianSocialSecurityNumber) {
  expectTable({dlp_is_valid_at_ssn,
               {"1237 010180",
                // Serial 100 would need the check 10: the sum of serial 101 gives it.
                "1008 010180",
                // The month has no upper bound.
                "1234 011380"},
               {"1238 010180", "2137 010180", "1273 010180", "1237 100180", "1237 000180", "1237 320180", "1237 010080",
                "1237010180", "1237-010180", "1237 01018", "A237 010180"}});
}

TEST(IdentityNumbersWesternEurope, BelgianIdentityCardNumber) {
  expectTable({dlp_is_valid_be_id,
               {"591-1917064-58",
                // The ten digits 9876543210 lie above 2^32.
                "987-6543210-09",
                // One hyphen in place is enough.
                "591 1917064-58", "591-1917064 58"},
               {"591-1917064-59", "591-1917046-58", "951-1917064-58", "591 1917064 58", "59119170645 8",
                "591-1917064-5", "591-19170A4-58", "987-6543210-10"}});
}

TEST(IdentityNumbersWesternEurope, OldSwissSocialSecurityNumber) {
  expectTable({dlp_is_valid_old_ch_ssn,
               {"123.45.378.901", "000.00.101.000", "999.99.492.999"},
               {"123.45.578.901", "123.45.078.901", "123.45.300.901", "123.45.393.901", "123-45-378-901", "12345378901",
                "123.45.378.90", "123.4A.378.901"}});
}

TEST(IdentityNumbersWesternEurope, NewSwissSocialSecurityNumber) {
  expectTable({dlp_is_valid_new_ch_ssn,
               {"756.9217.0769.85", "756.1234.5678.97"},
               {"756.9217.0769.84", "756.9217.0796.85", "757.9217.0769.85", "756-9217-0769-85", "7569217076985",
                "756.9217.0769.8", "756.92170.769.85"}});
}

TEST(IdentityNumbersWesternEurope, GermanPensionInsuranceNumber) {
  expectTable({dlp_is_valid_de_ssn,
               {"65170839J003", "12150595M121", "89170839J001"},
               {"65170839J004", "65170893J003", "65170839J030", "65170839K003",
                // Right check digits, but area 01 and 22, day 00, month 13.
                "01170839J006", "22170839J001", "65000039J005", "65171339J005", "65170839j003", "6517083J9003",
                "65170839J00"}});
}

TEST(IdentityNumbersWesternEurope, GermanNewIdentityCardNumber) {
  expectTable({dlp_is_valid_de_new_id,
               {"T220001293", "L01X00T471"},
               {"T220001294", "T220001239", "T220002193", "t220001293", "T22000129A", "1220001297", "T-20001293",
                "T22000129"}});
}

TEST(IdentityNumbersWesternEurope, GermanOldIdentityCardNumber) {
  expectTable({dlp_is_valid_de_old_id,
               {"1220001297"},
               {"1220001298", "1220001927", "2120001297", "0000000000", "T220001293", "122000129"}});
}

TEST(IdentityNumbersWesternEurope, DanishPersonalNumber) {
  expectTable({dlp_is_valid_dk_id,
               {"211062-5629", "311299-0000",
                // 29 February of 1996, and of 2000 when 1900 has none.
                "290296-1234", "290200-1234",
                // The first nine days of a month.
                "050390-4821", "010100-0001"},
               {"000390-4821", "290297-1234", "211362-5629", "210062-5629", "320162-1234", "310462-1234", "211062 5629",
                "2110625629", "211062-562"}});
}

TEST(IdentityNumbersWesternEurope, SpanishIdentityNumber) {
  expectTable({dlp_is_valid_es_no,
               {"12345678-Z", "99999999-R", "00000000-T"},
               {"12345678-A", "12345687-Z", "12345678Z", "12345678-z", "12345678 Z", "1234567-Z"}});
}

TEST(IdentityNumbersWesternEurope, FinnishPersonalIdentityCode) {
  expectTable({dlp_is_valid_fi_id,
               {"131052-308T", "010100A123D", "290200A001B", "010190+123M"},
               {"131052-308U", "131052-380T", "131052-308t", "290200-001B", "131052X308T", "131052a308T", "321052-308T",
                "131352-308T", "131052-30T"}});
}

TEST(IdentityNumbersWesternEurope, FrenchSocialSecurityNumber) {
  expectTable({dlp_is_valid_fr_insee,
               {"295109912611193", "2951099126111 93", "185037812345657", "1850378123456 57",
                // Months 20 to 42 and 50 to 99 are given to people without a known month.
                "185207812345638", "285507812345680",
                // Corsica: 2A counts as 19, 2B as 18.
                "185032A12345601", "185032B12345628", "185032A123456 01"},
               {"295109912611194", "295109912611139", "385037812345654", "185137812345623", "185032A12345671",
                "185032B12345601", "185032C12345601", "185031A12345601", "2951099126111-93", "2951099126111  93",
                "29510991261119", "2 95 10 99 126 111 93"}});
}

TEST(IdentityNumbersWesternEurope, FrenchIdentityCardNumber) {
  expectTable({dlp_is_valid_fr_id,
               {"880692310285", "8806AbC10285", "880012310285", "881292310285"},
               {"881392310285", "88069231028A", "8806-2310285", "A80692310285", "88069231028"}});
}

TEST(IdentityNumbersWesternEurope, IrishPersonalPublicServiceNumber) {
  expectTable({dlp_is_valid_ie_ssn,
               {"6433435F", "1000016W", "1234567FA", "6433435OA",
                // A second letter W adds nothing.
                "1234567TW", "1234567T"},
               {"6433435G", "6433453F", "6433435FA", "1234567F1", "1234567Fa", "643343F5", "6433435f", "643343F"}});
}

TEST(IdentityNumbersWesternEurope, IcelandicIdentityNumber) {
  expectTable({dlp_is_valid_is_id,
               {"120174-3399", "1201743399",
                // Sum divisible by 11: the ninth digit is 0.
                "1201741509",
                // Days from 41, and the 2000s.
                "4101741030", "5201741099", "2902001050"},
               {"1201743398", "1201743389", "1201743939", "2902001059", "7201741059", "1213743399",
                // c would be 10: no ninth digit fits.
                "1201741009", "1201741019", "1201741099", "120174 3399", "120174-339"}});
}

TEST(IdentityNumbersWesternEurope, ItalianFiscalCodeWithBirthDate) {
  expectTable({dlp_is_valid_it_id,
               {"RSSMRA85T10A562S", "RSSMRA85T50A562W", "MRTMTT25D09F205Z"},
               {"RSSMRA85T10A562T", "RSSMRA85T10A526S", "RSMSRA85T10A562S", "RSSMRA85Z10A562B", "RSSMRA85T32A562Y",
                "RSSMRA85T72A562C", "RSSMRA85T00A562S", "rssmra85t10a562s", "RSSMRA8TT10A562S", "RSSMRA85T10A562"}});
}

TEST(IdentityNumbersWesternEurope, ItalianFiscalCode) {
  expectTable({dlp_is_valid_it_cf,
               {"RSSMRA85T10A562S", "MRTMTT25D09F205Z",
                // No month-letter or day test.
                "RSSMRA85Z10A562B", "RSSMRA85T32A562Y"},
               {"RSSMRA85T10A562T", "RSSMRA85T10A526S", "rssmra85t10a562s", "RSSMRA8TT10A562S", "RSSMRA85T10A5625"}});
}

TEST(IdentityNumbersWesternEurope, ItalianFiscalCodesAgreeOnTheCheckLetter) {
  for (const std::string prefix : {"RSSMRA85T10A562", "MRTMTT25D09F205", "AAAAAA00A41A000"}) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string code = prefix + letter;
      EXPECT_EQ(qvp_test::runCheck(dlp_is_valid_it_id, code), qvp_test::runCheck(dlp_is_valid_it_cf, code)) << code;
    }
  }
}

TEST(IdentityNumbersWesternEurope, LuxembourgNationalNumber) {
  expectTable({dlp_is_valid_lu_ssn,
               {"1983011512313", "1893011201289", "2000022900197"},
               {// The Luhn digit wrong, then the Verhoeff digit wrong.
                "1983011512303", "1983011512312", "1983101512313", "1983131512370", "1799011512354", "1900022900197",
                "198301151231", "19830115123A3"}});
}

TEST(IdentityNumbersWesternEurope, DutchCitizenServiceNumber) {
  expectTable({dlp_is_valid_nl_ssn,
               {"111222333", "123456782"},
               {"111222334", "111223233", "012345672",
                // The sum is 0.
                "100000009", "11122233", "11122233A"}});
}

TEST(IdentityNumbersWesternEurope, NorwegianBirthNumber) {
  expectTable({dlp_is_valid_no_id,
               {"15108695088",
                // Individual numbers 500 and up: the 2000s below year 40, the 1800s from 54,
                // the 1900s from 900.
                "01010050053", "01016050012", "29024090041", "29020050088",
                // D-numbers: the day plus 40.
                "41018650078", "71019949936", "41010050047"},
               {"15108695089", "15108695098", "15108659088",
                // Day 40, and 32 once 40 is taken off.
                "40108650097", "72018610079",
                // 750 to 899 with a year from 40 belongs to no century.
                "01014575053", "30020050088", "1510869508", "151086-95088"}});
}

TEST(IdentityNumbersWesternEurope, PortugueseCitizenCardNumber) {
  expectTable({dlp_is_valid_pt_id,
               {"000000000ZZ4", "00000000 0 ZZ4", "00000000-0-ZZ4", "00000000 0ZZ4", "000000000-ZZ4", "123456789ZZ1",
                "111111111AB3",
                // A doubled 5 counts 1.
                "500000000009"},
               {"123456789ZY1", "123456798ZZ1", "123456789ZZ2", "123456789zz1", "12345678 9  ZZ1", "12345678/9ZZ1",
                "12345678A9ZZ1", "123456789ZZ", "1234567 89ZZ1"}});
}

TEST(IdentityNumbersWesternEurope, SwedishPersonalIdentityNumber) {
  expectTable({dlp_is_valid_se_ssn,
               {"811218-9876", "811218+9876", "121212-1212",
                // 29 February 1800 and 1900 do not exist, 2000 does.
                "000229-1235"},
               {"811218-9877", "811218-9867", "811318-9876", "811200-9876", "8112189876", "811218 9876", "010229-1235",
                "811218-987"}});
}

TEST(IdentityNumbersWesternEurope, UkInsuranceNumberDigitsAndSuffix) {
  const IdentifierCheck spaced = [](const unsigned char* text, size_t length) {
    return dlp_is_valid_uk_sufix_nin(text, length, 0);
  };
  const IdentifierCheck joined = [](const unsigned char* text, size_t length) {
    return dlp_is_valid_uk_sufix_nin(text, length, 1);
  };
  expectTable({spaced,
               {"12 34 56 C", "00 00 00 A", "99 99 99 D"},
               {"12 34 56 E", "12 34 56 c", "12-34-56 C", "123456 C", "12 34 56C", "12 34 5 C", "123456C"}});
  expectTable({joined, {"123456A", "000000D"}, {"123456E", "12345C", "12345AC", "12 34 56 C", "123456a"}});
}

TEST(IdentityNumbersWesternEurope, UkInsuranceNumberUndefinedVariants) {
  for (const int variant : {2, -1, 100}) {
    const IdentifierCheck check = [variant](const unsigned char* text, size_t length) {
      return dlp_is_valid_uk_sufix_nin(text, length, variant);
    };
    expectRejected(check, "12 34 56 C");
    expectRejected(check, "123456A");
  }
}

TEST(IdentityNumbersWesternEurope, UkInsuranceNumberPrefix) {
  // Exactly two readable bytes: a third read faults.
  const auto prefixValid = [](const std::string& letters) {
    qvp_test::GuardedBuffer buffer(letters);
    return dlp_is_valid_uk_prefix_nin(buffer.data());
  };
  for (const std::string letters : {"AB", "CE", "ZY", "NA", "TA", "OA", "GA"}) {
    EXPECT_TRUE(prefixValid(letters)) << letters;
  }
  for (const std::string letters : {"QQ", "AO", "DA", "AD", "FA", "AI", "QA", "UA", "AV", "BG",
                                    "GB", "KN", "NK", "NT", "TN", "ZZ", "ab", "A1", "1A", "A "}) {
    EXPECT_FALSE(prefixValid(letters)) << letters;
  }
}

}  // namespace
