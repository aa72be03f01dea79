// SWIFT codes around a hit on their six-letter bank-and-country unit.

#include "src/dlp/cap/detect/SwiftBankDetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "src/dlp/cap/detect/WordList.h"
#include "support/GuardedBuffer.h"

namespace {

// Whether the unit that ends at `end` in `source` opens a SWIFT code, with the
// lower-cased text given separately (`lowered`, by default `source` lower-cased
// byte by byte). Both are given exactly, their last byte ending a readable page.
bool swiftAt(const std::string& source, size_t end, std::string lowered = "") {
  if (lowered.empty()) {
    lowered = source;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  qvp_test::GuardedBuffer text(lowered);
  qvp_test::GuardedBuffer original(source);
  cf::MatchHandlerParam param{};
  param.text = text.data();
  param.textLength = text.size();
  param.source = original.data();
  param.sourceLength = original.size();
  AC_MATCH match{};
  match.position = end;
  return cf::SwiftBankDetect::validateSwiftBank(&param, &match, cf::PolicyActionList(), cf::CONFIG_ACTION_REPORT);
}

TEST(SwiftBankDetect, TheElevenCharacterCodeAroundTheUnit) {
  const struct {
    const char* text;
    size_t end;  // one past the unit
    bool found;
  } cases[] = {
      {"DEUTDEFF500", 6, true},
      {"pay DEUTDEFF500, thanks", 10, true},
      {"DEUTDEFF500\n", 6, true},
      {"DEUTDEFF500.", 6, true},          // a full stop ends the text
      {"to DEUTDEFF500. Thanks", 9, true},  // a full stop closes the sentence
      {"(DEUTDEFFXXX)", 7, false},        // the code may end a bracket, but not start after one
      {"DEUTDEFF500.1", 6, false},        // a full stop inside a longer token
      {"DEUTDEFF500;x", 6, false},
      {"DEUTDEFF", 6, false},          // the eight-character form is not recognised
      {"DEUTDEFF50", 6, false},        // too short for the branch
      {"DEUTDEFF5001", 6, false},      // one too many
      {"DEUTDEFF50-", 6, false},       // a hyphen in the branch
      {"deutdeff500", 6, false},       // the unit in lower case
      {"DeutDEFF500", 6, false},
      {"xDEUTDEFF500", 7, false},      // glued to a word
      {"-DEUTDEFF500", 7, false},      // a hyphen is no delimiter
      {"(DEUTDEFF500)", 7, false},
      {"\"DEUTDEFF500\"", 7, true},
      {"DEUTDEFFXXX", 6, true},
      {"DEUTDE", 6, false},
      {"DEUTD", 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(swiftAt(c.text, c.end), c.found) << c.text;
}

TEST(SwiftBankDetect, ReadsNothingPastEitherText) {
  const std::string text = "DEUTDEFF500";
  for (size_t prefix = 6; prefix <= text.size(); ++prefix) {
    EXPECT_EQ(swiftAt(text.substr(0, prefix), 6), prefix == text.size()) << prefix;
  }
}

TEST(SwiftBankDetect, WhenLowerCasingChangedTheLengthTheCaseTestIsLeftOut) {
  // "İ" (U+0130, two bytes) lower-cases to "i̇" (three bytes): the lower-cased
  // text is one byte longer, so its positions do not fit the original. The
  // original is also shorter than the position of the code's end.
  const std::string source = "\xC4\xB0 DEUTDEFF500";
  const std::string lowered = "i\xCC\x87 deutdeff500";
  ASSERT_EQ(lowered.size(), source.size() + 1);
  EXPECT_TRUE(swiftAt(source, 10, lowered));
  EXPECT_FALSE(swiftAt(source, 10, "i\xCC\x87 deutdeff50-")) << "the branch is still tested";
}

}  // namespace
