// Chinese identity and phone numbers measured after their keyword.

#include "src/dlp/cap/detect/ChinaPIIDetection.h"

#include <gtest/gtest.h>

#include "KeywordCheckSupport.h"

namespace {

using cf::ChinaPIIDetection;
using qvp_test::expectKeywordCases;
using qvp_test::KeywordCheckText;

TEST(ChinaPIIDetection, ForeignIdIsTwelveDigitsDirectlyAfterTheKeyword) {
  expectKeywordCases(&ChinaPIIDetection::validateForeignId, KeywordCheckText::FromKeyword, 3,
                     {
                         {"CHN123456789012", 15},
                         {"CHN1234567890123", 15},  // nothing is asked of the next byte
                         {"CHN123456789012a", 15},
                         {"CHN12345678901X", 0},
                         {"CHN12345678901", 0},
                         {"CHN 123456789012", 0},
                         {"CHN1234-56789012", 0},
                     });
  expectKeywordCases(&ChinaPIIDetection::validateForeignId, KeywordCheckText::FromKeyword, 0,
                     {{"123456789012", 12}, {"12345678901", 0}});
}

TEST(ChinaPIIDetection, SpecialIdIsTenDigitsDirectlyAfterTheKeyword) {
  expectKeywordCases(&ChinaPIIDetection::validateSpecialId, KeywordCheckText::FromKeyword, 1,
                     {
                         {"H1234567890", 11},
                         {"H12345678901", 11},
                         {"H123456789", 0},
                         {"H123456789x", 0},
                         {"H 1234567890", 0},
                         {"H12345.67890", 0},
                     });
}

TEST(ChinaPIIDetection, MainlandPhoneHasTenDigitsAfterATwoDigitAreaCodeElseEleven) {
  expectKeywordCases(&ChinaPIIDetection::validatePhoneChina, KeywordCheckText::FromKeyword, 3,
                     {
                         // mobile prefixes
                         {"+86 138-9586-4730", 3 + 1 + 13},
                         {"+86-138-9586-4730", 3 + 1 + 13},
                         {"+86)138 9586 4730", 3 + 1 + 13},
                         {"+8613895864730", 3 + 11},
                         {"+86 13895864730123", 3 + 1 + 11},  // counted up to the last required digit
                         {"+86 145.9586.4730", 3 + 1 + 13},
                         {"+86 138-9586-473", 0},
                         {"+86 138-95-86-4730", 0},  // three separators: past ten bytes after the prefix
                         // two-digit area codes
                         {"+86 10 6512 3456", 3 + 1 + 12},
                         {"+86 10 6512 34567", 3 + 1 + 12},
                         {"+861065123456", 3 + 10},
                         {"+86 21-9586-4730", 3 + 1 + 12},
                         {"+86 29(9586)4730", 3 + 1 + 12},
                         {"+8621--95864730", 0},  // a second separator in a row ends the number
                         {"+86 21-9586--4730", 0},
                         {"+86 10 6512 345", 0},
                         {"+86 21-95-86-4730", 0},  // three separators: past twelve bytes
                         // any other start
                         {"+86 0571-8888777", 3 + 1 + 12},
                         {"+86 0571-88887777", 3 + 1 + 12},  // counted up to the eleventh digit
                         {"+86 05718888777", 3 + 1 + 11},
                         {"+86 30 1234 5678", 0},  // ten digits only
                         {"+86 30 1234 56789", 3 + 1 + 13},
                         {"+86 0571-888-7777", 3 + 1 + 13},
                         {"+86 057-18-88-8777", 0},  // three separators: past thirteen bytes
                         {"+86 140 1234 5678", 3 + 1 + 13},
                         // what may follow the keyword
                         {"+86  1065123456", 0},
                         {"+86.1065123456", 0},
                         {"+86(1065123456", 0},
                         {"+86x1065123456", 0},
                         {"+86106512345x", 0},
                     });
}

TEST(ChinaPIIDetection, MacaoAndHongKongPhoneIsEightDigitsNotStartingWithZeroOrOne) {
  expectKeywordCases(&ChinaPIIDetection::validatePhoneMacaoHK, KeywordCheckText::FromKeyword, 4,
                     {
                         {"+853 2888 1234", 4 + 1 + 9},
                         {"+85328881234", 4 + 8},
                         {"+852-9123-4567", 4 + 1 + 9},
                         {"+852)9-123-4567", 4 + 1 + 10},
                         {"+852 9123456789", 4 + 1 + 8},
                         {"+852 (9123)4567", 0},  // '(' is no separator before the number
                         {"+853 0888 1234", 0},
                         {"+853 1888 1234", 0},
                         {"+85318881234", 0},
                         {"+852 91-23-45-67", 0},  // three separators: past ten bytes
                         {"+852 9123--4567", 0},
                         {"+852 9123456", 0},
                         {"+852  91234567", 0},
                         {"+852.91234567", 0},
                     });
}

}  // namespace
