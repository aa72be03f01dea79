// Korean passport and driving-licence numbers measured after their keyword.

#include "src/dlp/cap/detect/KoreanIdentifiers.h"

#include <gtest/gtest.h>

#include "KeywordCheckSupport.h"

namespace {

using cf::KoreanDrivingLicenceDetect;
using cf::KoreanPassportDetect;
using qvp_test::expectKeywordCases;
using qvp_test::KeywordCheckText;

TEST(KoreanPassportDetect, ATwoLetterKeywordIsFollowedByEightDigits) {
  expectKeywordCases(&KoreanPassportDetect::validate, KeywordCheckText::FromKeyword, 2,
                     {
                         {"PM12345678", 10},
                         {"PM 12345678", 11},
                         {"PM1234-5678", 11},
                         {"PM1234 - 5678", 13},
                         {"PM12345678a", 10},
                         {"PM12345678-9", 10},  // separators count only before the last digit
                         {"PM1-2-3-4-5-6-78", 2 + 6 + 8},
                         {"PM1-2-3-4-5-6-7-8", 0},  // the last digit lies past fourteen bytes
                         {"PM123456789", 0},
                         {"PM1234567", 0},
                         {"PM1234567a", 0},
                         {"PM1234567.8", 0},
                         {"PM12a45678", 0},
                     });
}

TEST(KoreanPassportDetect, AnyOtherKeywordIsFollowedBySevenDigits) {
  for (const std::size_t keywordLength : {1u, 3u, 8u}) {
    const std::string keyword = std::string("PASSPORT").substr(0, keywordLength);
    expectKeywordCases(&KoreanPassportDetect::validate, KeywordCheckText::FromKeyword, keywordLength,
                       {
                           {keyword + "1234567", keywordLength + 7},
                           {keyword + " 123-4567", keywordLength + 9},
                           {keyword + "1-2-3-4-5-6-7", keywordLength + 6 + 7},
                           {keyword + "1-2-3-4-5-6--7", 0},  // past thirteen bytes
                           {keyword + "12345678", 0},
                           {keyword + "123456", 0},
                           {keyword + "123456x", 0},
                       });
  }
}

TEST(KoreanDrivingLicenceDetect, TenDigitsPlainOrInTwoSixTwoGroups) {
  expectKeywordCases(&KoreanDrivingLicenceDetect::validate, KeywordCheckText::AfterKeyword, 4,
                     {
                         {"11-123456-78", 4 + 12},
                         {"11 123456 78", 4 + 12},
                         {"1112345678", 4 + 10},
                         {"11123456789", 4 + 10},
                         {" 11-123456-78", 4 + 1 + 12},
                         {"\t1112345678", 4 + 1 + 10},
                         {"\r11 123456 78", 4 + 1 + 12},
                         {"\n1112345678", 4 + 1 + 10},
                         {"11-123456 78", 0},  // the separators differ
                         {"11 123456-78", 0},
                         {"11.123456.78", 0},
                         {"11-12345-678", 0},
                         {"11-1234567-8", 0},
                         {"11-123456-7", 0},
                         {"11-1a3456-78", 0},
                         {"111234567", 0},
                         {"111234567a", 0},
                         {"  1112345678", 0},
                         {"-1112345678", 0},
                         {"\x0e" "1112345678", 0},
                     });
}

}  // namespace
