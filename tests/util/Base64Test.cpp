#include <gtest/gtest.h>

#include <string>

#include "src/util/Base64.h"

namespace {

using qvp::base64::decode;
using qvp::base64::encode;

std::string pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 67 + 3) & 0xFF);
  return data;
}

TEST(Base64, EncodesStandardVectors) {
  const struct {
    const char* plain;
    const char* oneLine;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) {
    const std::string plain = c.plain;
    std::string text = "old";
    encode(plain.data(), plain.size(), text, false);
    EXPECT_EQ(text, c.oneLine) << "plain \"" << c.plain << "\"";
    std::string back = "old";
    decode(text.data(), text.size(), back, false);
    EXPECT_EQ(back, plain) << "plain \"" << c.plain << "\"";
  }
}

TEST(Base64, WithNewlinesEveryLineHas64CharactersAndTheTextEndsWithALineFeed) {
  std::string text;
  encode("abc", 3, text, true);
  EXPECT_EQ(text, "YWJj\n");

  const std::string fullLine = pattern(48);
  encode(fullLine.data(), fullLine.size(), text, true);
  ASSERT_EQ(text.size(), 65u);
  EXPECT_EQ(text.find('\n'), 64u);

  const std::string longer = pattern(1000);
  encode(longer.data(), longer.size(), text, true);
  size_t start = 0;
  size_t lines = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    ++lines;
    if (end + 1 < text.size()) {
      EXPECT_EQ(end - start, 64u) << "line " << lines;
    }
    start = end + 1;
  }
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(lines, (1336u + 63) / 64);

  std::string back;
  decode(text.data(), text.size(), back, true);
  EXPECT_EQ(back, longer);
}

TEST(Base64, WithoutNewlinesTheTextIsOneLineHoweverLong) {
  const std::string data = pattern(100000);
  std::string text;
  encode(data.data(), data.size(), text, false);
  EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::string back;
  decode(text.data(), text.size(), back, false);
  EXPECT_EQ(back, data);
}

TEST(Base64, DecodingStopsAtWhatIsNotBase64) {
  std::string out = "old";
  decode("", 0, out, false);
  EXPECT_EQ(out, "");
  const std::string garbage = "!!!! not base64 ????";
  decode(garbage.data(), garbage.size(), out, false);
  EXPECT_EQ(out, "");
}

}  // namespace
