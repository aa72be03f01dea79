// Indian postal index numbers and region names.

#include "src/dlp/cap/detect/IndiaDetectors.h"

#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/detect/WordList.h"
#include "support/GuardedBuffer.h"

namespace {

using cf::IndiaPinCode;
using cf::IndiaRegions;

std::size_t pinCodeIn(const std::string& text) {
  std::size_t position = 12345;
  IndiaPinCode::findIndiaPinCode(text, position);
  return position;
}

TEST(IndiaPinCode, FindsTheFirstSixDigitsStandingAlone) {
  const std::size_t none = std::string::npos;
  const struct {
    std::string text;
    std::size_t position;
  } cases[] = {
      {"Bangalore 560001", 10},
      {"560001, Bangalore", 0},
      {"560001 Bangalore", 0},
      {"MG Road,560001 Bangalore", 8},
      {"Pin:560001\n", 4},
      {" 560001", 1},
      {"560001 ", 0},
      {"12345 560001 110001", 6},
      {"1234567 560001", 8},
      {std::string("pin\0" "560001", 10), 4},
      {"A560001", none},
      {"560001A", none},
      {"Bangalore 560001.", 10},  // a full stop closing the text
      {"Bangalore 560001. Next", 10},
      {"Bangalore 560001.5", none},  // a full stop inside a number is no delimiter
      {"Bangalore-560001", none},
      {"Bangalore 5600012", none},
      {"Bangalore 56000", none},
      {"56 0001 Bangalore", none},
      {"560001", none},  // six bytes or fewer hold no address
      {"56000", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(pinCodeIn(c.text), c.position) << c.text;
}

// Whether the region name that ends at `end` of `text` (lower-cased already)
// stands as a word, the text ending a readable page.
bool regionAt(const std::string& text, std::size_t end) {
  qvp_test::GuardedBuffer buffer(text);
  cf::MatchHandlerParam param{};
  param.text = buffer.data();
  param.textLength = buffer.size();
  param.source = buffer.data();
  param.sourceLength = buffer.size();
  AC_MATCH match{};
  match.position = end;
  return IndiaRegions::validateIndiaRegions(&param, &match, cf::PolicyActionList(), cf::CONFIG_ACTION_REPORT);
}

TEST(IndiaRegions, TheRegionNameIsFollowedByTheEndOrADelimiter) {
  const struct {
    const char* text;
    std::size_t end;
    bool found;
  } cases[] = {
      {"karnataka", 9, true},
      {"karnataka 560001", 9, true},
      {"karnataka, india", 9, true},
      {"karnataka\n", 9, true},
      {"bangalore karnataka", 19, true},
      {"karnatakas", 9, false},
      {"karnataka2", 9, false},
      {"karnataka-", 9, false},
      {"karnataka.", 9, true},
      {"karnataka. next", 9, true},
      {"karnataka.in", 9, false},
  };
  for (const auto& c : cases) EXPECT_EQ(regionAt(c.text, c.end), c.found) << c.text;
}

TEST(IndiaRegions, ReadsNothingPastTheText) {
  const std::string text = "karnataka,";
  for (std::size_t length = 9; length <= text.size(); ++length) {
    EXPECT_TRUE(regionAt(text.substr(0, length), 9)) << length;
  }
  EXPECT_FALSE(regionAt("karnataka", 10)) << "a match past the end of the text";
}

}  // namespace
