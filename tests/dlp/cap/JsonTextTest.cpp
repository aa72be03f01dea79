#include "src/dlp/cap/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(const std::string& open, const std::string& inner, const std::string& close, size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The reader recurses once per level: outside JSON nested deeper than 256 levels
// is refused as no JSON, and the process goes on.
TEST(JsonText, NestingPastTheLimitIsNoJson) {
  const struct {
    const char* what;
    std::string text;
    bool parsed;
  } cases[] = {
      {"arrays as deep as allowed", nested("[", "", "]", 256), true},
      {"objects as deep as allowed", nested("{\"a\":", "{}", "}", 255), true},
      {"one array deeper", nested("[", "", "]", 257), false},
      {"a value one level too deep", nested("[", "1", "]", 256), false},
      {"100,000 levels", nested("{\"a\":", "1", "}", 100000), false},
  };
  for (const auto& c : cases) {
    Json::Value root(7);
    EXPECT_EQ(qvp::parseJsonText(c.text, root), c.parsed) << c.what;
    EXPECT_EQ(root.isNull(), !c.parsed) << c.what;
  }
}

}  // namespace
