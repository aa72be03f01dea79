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

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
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

// A server's reply carries a few short strings: one wider or holding more values
// is refused before it is parsed, whatever it would have parsed to.
TEST(JsonText, RepliesPastTheirWidthAreRefusedUnparsed) {
  std::string manyValues = "[0";
  // The array and its zeros: as many values as allowed.
  for (size_t i = 2; i < qvp::MAX_JSON_REPLY_VALUES; ++i) manyValues += ",0";
  const std::string padded = "{\"statusCode\":\"ALLOK\",\"pad\":\"";
  const struct {
    const char* what;
    std::string text;
    bool parsed;
  } cases[] = {
      {"a usual reply", "{\"statusCode\":\"ALLOK\",\"uploadId\":\"u-1\"}", true},
      {"as long as allowed", padded + std::string(qvp::MAX_JSON_REPLY_BYTES - padded.size() - 2, 'x') + "\"}", true},
      {"one byte longer", padded + std::string(qvp::MAX_JSON_REPLY_BYTES - padded.size() - 1, 'x') + "\"}", false},
      {"as many values as allowed", manyValues + "]", true},
      {"one value more", manyValues + ",0]", false},
      {"one object more", manyValues + ",{}]", false},
      {"commas and brackets inside strings are no values", "[\"" + std::string(1000, ',') + "[{\\\"\",1]", true},
      {"64 KiB of zeros", "[0" + repeated(",0", 32 * 1024) + "]", false},
  };
  for (const auto& c : cases) {
    Json::Value root(7);
    EXPECT_EQ(qvp::parseJsonReply(c.text, "Test", root), c.parsed) << c.what;
    EXPECT_EQ(root.isNull(), !c.parsed) << c.what;
  }
}

TEST(JsonText, ValueCountBoundCountsEveryValue) {
  const struct {
    std::string text;
    size_t bound;
  } cases[] = {
      {"", 0}, {"1", 1}, {"[]", 2}, {"[1,2]", 3}, {"{\"a\":[1,{}]}", 5}, {"\"a,b[\\\",{\"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvp::jsonValueCountBound(c.text.data(), c.text.data() + c.text.size()), c.bound) << c.text;
  }
}

}  // namespace
