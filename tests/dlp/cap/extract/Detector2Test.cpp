#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/dlp/cap/extract/Detector2.h"

namespace {

TEST(Detector2, AppliesTheConfidenceRuleWhereAConfidenceExists) {
  const struct {
    const char* charset;
    std::optional<float> confidence;
    bool expected;
    const char* message;
  } cases[] = {
      {"WINDOWS-1252", 0.60f, true, "0.60 is enough"},
      {"WINDOWS-1252", 0.50f, false, "0.50 is not"},
      {"WINDOWS-1252", 0.504f, true, "the limit itself is enough"},
      {"WINDOWS-1252", 0.503f, false, "just below the limit is not"},
      {"WINDOWS-1252", std::nullopt, true, "a named charset without a confidence counts"},
      {"", 0.99f, false, "no charset, no detection"},
      {"", std::nullopt, false, "no charset and no confidence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf::Detector2::isConfident(c.charset, c.confidence), c.expected) << c.message;
  }
}

TEST(Detector2, NamesTheCharsetOfText) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"Plain ASCII text, nothing else in it.\n", "ASCII"},
      {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, \xC3\x9C" "berweisung an J\xC3\xBCrgen M\xC3\xBC\xC3\x9F" "ig.\n",
       "UTF-8"},
  };
  for (const auto& c : cases) {
    cf::Detector2 detector;
    ASSERT_EQ(detector.handleData(c.text.data(), c.text.size()), 0);
    detector.dataEnd();
    EXPECT_EQ(detector.charset(), c.expected);
    detector.reset();
    EXPECT_EQ(detector.charset(), "");
  }
}

}  // namespace
