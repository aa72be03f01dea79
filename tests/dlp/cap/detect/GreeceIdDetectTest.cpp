// Greek identity numbers measured after their keyword.

#include "src/dlp/cap/detect/GreeceIdDetect.h"

#include <gtest/gtest.h>

#include "KeywordCheckSupport.h"

namespace {

using cf::GreeceIdDetect;
using qvp_test::expectKeywordCases;
using qvp_test::KeywordCheckText;

TEST(GreeceIdDetect, SixDigitsAfterOneOptionalSpace) {
  expectKeywordCases(&GreeceIdDetect::validate, KeywordCheckText::AfterKeyword, 2,
                     {
                         {"123456", 2 + 6},
                         {"1234567", 2 + 6},  // nothing is asked of the next byte
                         {"123456x", 2 + 6},
                         {" 123456", 2 + 1 + 6},
                         {"\t123456", 2 + 1 + 6},
                         {"\n123456", 2 + 1 + 6},
                         {"\v123456", 2 + 1 + 6},
                         {"\f123456", 2 + 1 + 6},
                         {"\r123456", 2 + 1 + 6},
                         {"12345", 0},
                         {" 12345", 0},
                         {"12345x", 0},
                         {"  123456", 0},
                         {"-123456", 0},
                         {"\x08" "123456", 0},
                         {"\x0e" "123456", 0},
                         {"123 456", 0},
                     });
  expectKeywordCases(&GreeceIdDetect::validate, KeywordCheckText::AfterKeyword, 0, {{"654321", 6}});
}

}  // namespace
