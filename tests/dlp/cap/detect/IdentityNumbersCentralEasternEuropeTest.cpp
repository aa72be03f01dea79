#include "src/dlp/cap/detect/IdentityNumbersCentralEasternEurope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentifierCheckSupport.h"

namespace {

using qvp_test::expectAccepted;
using qvp_test::expectRejected;
using qvp_test::IdentifierCheck;

// A text that must not be taken for an identifier, and why.
struct Rejection {
  std::string text;
  const char* reason;
};

void expectEachAccepted(const IdentifierCheck& check, const std::vector<std::string>& identifiers) {
  for (const std::string& identifier : identifiers) {
    expectAccepted(check, identifier);
  }
}

void expectEachRejected(const IdentifierCheck& check, const std::vector<Rejection>& rejections) {
  for (const Rejection& rejection : rejections) {
    SCOPED_TRACE(rejection.reason);
    expectRejected(check, rejection.text);
  }
}

TEST(AlbanianIdentityNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_al_id, {
                                             "J00101999F",  // 1 January 1990
                                             "K05512001C",  // a woman, 12 May 2000
                                             "I91231123Q",  // day above 12
                                             "985515456J",  // a digit decade: 1898
                                             "T91231000A",  // 2099
                                             "U00101000H",  // 2100, the last year
                                             "A40229000L",  // 29 February 1904
                                             "J70515124W",  // remainder 0 gives W
                                         });
}

TEST(AlbanianIdentityNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_al_id, {
                                             {"J00101999G", "wrong check letter"},
                                             {"J10101999F", "one digit changed"},
                                             {"J01001999F", "neighbours swapped"},
                                             {"J00101999f", "lower-case check letter"},
                                             {"j00101999F", "lower-case decade letter"},
                                             {"J0010199F", "too short"},
                                             {"J001019997", "digit in place of the check letter"},
                                             {"U10101000J", "2101 is past the last year"},
                                             {"X00101001T", "decade letter past 2100"},
                                             {"A00229000D", "29 February 1900"},
                                             {"J00230999S", "30 February"},
                                             {"J05230999K", "30 February, a woman"},
                                             {"J01300999K", "month 13"},
                                             {"J05001999Q", "month 50"},
                                             {"J06301999I", "month 63"},
                                             {"J00100999W", "day 00"},
                                             {"J00132999D", "day 32"},
                                             {"J0010-999F", "hyphen inside"},
                                         });
}

TEST(BulgarianPersonalNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_bg_id, {
                                             "7523169263",  // born 1875 (month + 20)
                                             "8032056031",  // born 1980
                                             "0041010002",  // born 2000 (month + 40)
                                             "0542150007",
                                             "0042290000",  // 29 February 2000
                                             "7501010010",  // remainder 10 gives check digit 0
                                         });
}

TEST(BulgarianPersonalNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_bg_id, {
                                             {"7523169264", "wrong check digit"},
                                             {"8523169263", "one digit changed"},
                                             {"5723169263", "neighbours swapped"},
                                             {"752316926", "nine digits"},
                                             {"7513010000", "month 13"},
                                             {"7533010005", "month 33"},
                                             {"7553010000", "month 53"},
                                             {"7500010000", "month 00"},
                                             {"0022290006", "29 February 1800"},
                                             {"7502300008", "30 February"},
                                             {"75231692-3", "hyphen inside"},
                                         });
}

TEST(CypriotNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_cy_ssn, {"10259033P", "12345678F", "00000000E", "99999999Q"});
}

TEST(CypriotNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_cy_ssn, {
                                              {"10259033Q", "wrong check letter"},
                                              {"20259033P", "one digit changed"},
                                              {"01259033P", "neighbours swapped"},
                                              {"10259033p", "lower-case check letter"},
                                              {"1025903P", "seven digits"},
                                              {"102590337", "digit in place of the letter"},
                                          });
}

TEST(CzechBirthNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_cz_id, {
                                             "710319/2745",
                                             "785515/1238",  // a woman (month + 50)
                                             "000229/1234",  // 29 February, real in 2000
                                             // Before 1985 a remainder 10 took the check digit 0.
                                             "710319/0040",
                                             "841231/0050",
                                         });
}

TEST(CzechBirthNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_cz_id, {
                                             {"710319/2746", "not divisible by 11"},
                                             {"810319/2745", "one digit changed"},
                                             {"170319/2745", "neighbours swapped"},
                                             {"7103192745", "no slash"},
                                             {"710319-2745", "hyphen in place of the slash"},
                                             {"710319/274", "three digits after the slash"},
                                             {"010229/0012", "29 February in no century"},
                                             {"015229/0017", "29 February in no century, a woman"},
                                             {"990230/1233", "30 February"},
                                             {"991301/1240", "month 13"},
                                             {"995001/1236", "month 50"},
                                             {"996301/1234", "month 63"},
                                             {"990100/1231", "day 00"},
                                             {"990132/1232", "day 32"},
                                             {"800431/1238", "31 April"},
                                         });
}

TEST(GreekSocialSecurityNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_gr_amka, {
                                               "01013099997",  // 1930
                                               "31129912346",  // 1999
                                               "29020012349",  // 29 February 2000
                                               "29022812340",  // 29 February 2028: years below 30 are 20YY
                                               "01012912349",
                                           });
}

TEST(GreekSocialSecurityNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_gr_amka, {
                                               {"01013099998", "Luhn fails"},
                                               {"11013099997", "one digit changed"},
                                               {"10013099997", "neighbours swapped"},
                                               {"0101309999", "ten digits"},
                                               {"29023012346", "29 February 1930"},
                                               {"31049912343", "31 April"},
                                               {"00010012342", "day 00"},
                                               {"01130012345", "month 13"},
                                           });
}

TEST(CroatianPersonalNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_hr_id, {"33392005961", "69435151530", "00000000001", "12345678903"});
}

TEST(CroatianPersonalNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_hr_id, {
                                             {"33392005962", "wrong check digit"},
                                             {"43392005961", "one digit changed"},
                                             {"33932005961", "neighbours swapped"},
                                             {"3339200596", "ten digits"},
                                             {"3339200596A", "letter in place of the check digit"},
                                         });
}

TEST(HungarianTaxNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_hu_ssn, {"8071592153", "8000000008", "8123456786", "8234567896"});
}

TEST(HungarianTaxNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_hu_ssn, {
                                              {"8071592154", "wrong check digit"},
                                              {"8071592163", "one digit changed"},
                                              {"8701592153", "neighbours swapped"},
                                              {"7071592153", "first digit not 8"},
                                              {"807159215", "nine digits"},
                                          });
}

TEST(LithuanianEstonianPersonalCode, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_lt_id, {
                                             "33309240064",
                                             "36805280109",  // Estonian
                                             "49002010965",
                                             "70001011234",  // first digit 7
                                             "38801010113",  // first remainder 10, second weights used
                                             "38801010600",  // both remainders 10: check digit 0
                                         });
}

TEST(LithuanianEstonianPersonalCode, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_lt_id, {
                                             {"33309240065", "wrong check digit"},
                                             {"43309240064", "one digit changed"},
                                             {"33039240064", "neighbours swapped"},
                                             {"3330924006", "ten digits"},
                                             {"83309240064", "first digit 8"},
                                             {"03309240064", "first digit 0"},
                                             {"33313240064", "month 13"},
                                             {"33300240064", "month 00"},
                                             {"33309000064", "day 00"},
                                             {"33309320064", "day 32"},
                                         });
}

TEST(LatvianPersonalCode, AcceptsBothLayoutsOfTheSameNumber) {
  for (const std::string hyphenated : {"161175-19997", "311299-11238", "290200-21239", "010100-31236"}) {
    std::string plain = hyphenated;
    plain.erase(6, 1);
    expectAccepted(dlp_is_valid_lv_id, hyphenated);
    expectAccepted(dlp_is_valid_lv_id, plain);
  }
}

TEST(LatvianPersonalCode, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_lv_id, {
                                             {"161175-19998", "wrong check digit"},
                                             {"261175-19997", "one digit changed"},
                                             {"611175-19997", "neighbours swapped"},
                                             {"16117519998", "wrong check digit, no hyphen"},
                                             {"161175/19997", "slash in place of the hyphen"},
                                             {"161175 19997", "space in place of the hyphen"},
                                             {"161175-1999", "four digits after the hyphen"},
                                             {"290200-11233", "29 February 1900"},
                                             {"300200-21237", "30 February"},
                                             {"000100-11230", "day 00"},
                                             {"010101-31237", "2101 is past the last year"},
                                             {"010100-41231", "century digit 4"},
                                             {"850101/0090", "remainder 10 and check digit 0 in 1985"},
                                             {"530101/0100", "remainder 10 and check digit 0 in 2053"},
                                             {"710319/0041", "remainder 10 and check digit 1"},
                                         });
}

TEST(PolishPersonalNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_pl_PESEL, {
                                                "44051401359",
                                                "12210803627",  // month 21: January 2012
                                                "10300101235",  // month 30: October 2010
                                                "99923112347",  // month 92: December 1899
                                                "00810100002",  // month 81: January 1800
                                                "00410100000",  // month 41: January 2100
                                                "00610100006",  // month 61: January 2200
                                                "00222900009",  // 29 February 2000
                                                "02270803624",  // the first digit 0
                                                "44051421355",  // any seventh digit
                                                "44051491356",
                                            });
}

TEST(PolishPersonalNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_pl_PESEL, {
                                                {"44051401358", "wrong check digit"},
                                                {"54051401359", "one digit changed"},
                                                {"40451401359", "neighbours swapped"},
                                                {"4405140135", "ten digits"},
                                                {"00022900003", "29 February 1900"},
                                                {"44023001356", "30 February"},
                                                {"44001401354", "month 00"},
                                                {"44131401350", "month 13"},
                                                {"44331401356", "month 33"},
                                                {"44050001352", "day 00"},
                                                {"44053201353", "day 32"},
                                            });
}

TEST(PolishIdentityCard, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_pl_id, {"ABA300000", "AXZ312345", "ZZZ499999", "ABC412345"});
}

TEST(PolishIdentityCard, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_pl_id, {
                                             {"ABA400000", "wrong check digit"},
                                             {"ABA300001", "one digit changed"},
                                             {"BAA300000", "neighbours swapped"},
                                             {"aba300000", "lower-case letters"},
                                             {"AB1300000", "digit among the letters"},
                                             {"ABA30000", "four digits after the check digit"},
                                         });
}

TEST(RomanianPersonalCode, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_ro_cnp, {
                                              "1630615123457",
                                              "2990101520017",  // county 52
                                              "6000229991231",  // county 99
                                              "9991231011231",
                                              "1630615120031",  // remainder 10 gives check digit 1
                                          });
}

TEST(RomanianPersonalCode, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_ro_cnp, {
                                              {"1630615123458", "wrong check digit"},
                                              {"2630615123457", "one digit changed"},
                                              {"6130615123457", "neighbours swapped"},
                                              {"163061512345", "twelve digits"},
                                              {"0630615123455", "first digit 0"},
                                              {"1631315123457", "month 13"},
                                              {"1630015123455", "month 00"},
                                              {"1630632123451", "day 32"},
                                              {"1630615003458", "county 00"},
                                              {"1630615533452", "county 53"},
                                              {"1630615983457", "county 98"},
                                          });
}

TEST(RussianInsuranceNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_ru_ssn, {
                                              "112-233-445 95",
                                              "112-233-445-95",
                                              "000-029-998 99",  // sum 99
                                              "000-029-999 00",  // sum 100
                                              "000-038-999 00",  // sum 101
                                              "445-814-709 00",  // sum 202
                                              "000-399-899-49",  // sum 150
                                          });
}

TEST(RussianInsuranceNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_ru_ssn, {
                                              {"112-233-445 96", "wrong check number"},
                                              {"212-233-445 95", "one digit changed"},
                                              {"121-233-445 95", "neighbours swapped"},
                                              {"000-029-999 100", "check number 100 for sum 100"},
                                              {"445-814-709 01", "sum 202 with check number 01"},
                                              {"112233445 95", "no hyphens"},
                                              {"112-233-445.95", "full stop before the check number"},
                                              {"112-233 445 95", "space in place of the second hyphen"},
                                              {"112-233-44595", "no separator before the check number"},
                                          });
}

TEST(TurkishIdentityNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_tr_id, {
                                             "17291716060",
                                             "10000000078",
                                             "19090909018",  // 7 x odd sum less the even sum is negative
                                         });
}

TEST(TurkishIdentityNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_tr_id, {
                                             {"17291716061", "wrong eleventh digit"},
                                             {"17291716070", "wrong tenth digit"},
                                             {"27291716060", "one digit changed"},
                                             {"71291716060", "neighbours swapped"},
                                             {"01234567840", "first digit 0"},
                                             {"19090909098", "tenth digit from the magnitude of a negative difference"},
                                             {"1729171606", "ten digits"},
                                         });
}

TEST(YugoslavMasterCitizenNumber, AcceptsValidNumbers) {
  expectEachAccepted(dlp_is_valid_yu_id, {
                                             "0101006500006",
                                             "3112999505000",
                                             "3102100505000",  // 31 February: the date is not checked beyond ranges
                                             "0101800505004",
                                             "0101006500030",  // 11 - remainder above 9 gives check digit 0
                                         });
}

TEST(YugoslavMasterCitizenNumber, RejectsMalformedNumbers) {
  expectEachRejected(dlp_is_valid_yu_id, {
                                             {"0101006500007", "wrong check digit"},
                                             {"1101006500006", "one digit changed"},
                                             {"1001006500006", "neighbours swapped"},
                                             {"010100650000", "twelve digits"},
                                             {"0001006500001", "day 00"},
                                             {"3201006500001", "day 32"},
                                             {"0100006500000", "month 00"},
                                             {"0113006500004", "month 13"},
                                             {"0101101500005", "year digits 101"},
                                             {"0101799500001", "year digits 799"},
                                         });
}

}  // namespace
