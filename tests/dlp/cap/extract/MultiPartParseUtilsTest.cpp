#include "src/dlp/cap/extract/MultiPartParseUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using cf::MultiPartParseUtils;

struct ProcessInputCase {
  const char* label;
  std::string buffered;
  std::string input;
  const char* delimiter;
  size_t limit;
  int result;
  std::string buffer;  // after the call
  size_t consumed;
};

TEST(MultiPartParseUtils, ProcessInputAccumulatesUpToTheDelimiter) {
  const std::string big(100, 'x');
  const ProcessInputCase cases[] = {
      {"found in the input", "", "ab--b\r\ncd", "--b", 100, 1, "ab--b", 5},
      {"first occurrence wins", "", "--b--b", "--b", 100, 1, "--b", 3},
      {"not found keeps all", "", "abc", "--b", 100, 0, "abc", 3},
      {"appends to what is held", "xy", "abc", "--b", 100, 0, "xyabc", 3},
      {"straddles held and new bytes", "ab-", "-bcd", "--b", 100, 1, "ab--b", 2},
      {"straddles after one held byte", "a\r", "\n\r\nrest", "\r\n\r\n", 100, 1, "a\r\n\r\n", 3},
      {"held bytes plus new too short to hold it", "-", "-", "--b", 100, 0, "--", 1},
      {"a buffer of exactly the limit", "", big, "--b", 100, 0, big, 100},
      {"one byte over the limit", "x", big, "--b", 100, 2, "x" + big, 100},
      {"a found delimiter ignores the limit", big, "x--b", "--b", 10, 1, big + "x--b", 4},
      {"empty input", "ab", "", "--b", 100, 0, "ab", 0},
  };
  for (const auto& c : cases) {
    std::string buffer = c.buffered;
    const char* cursor = c.input.data();
    const int result = MultiPartParseUtils::processInput(buffer, cursor, c.input.size(), c.delimiter,
                                                         std::strlen(c.delimiter), c.limit);
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(buffer, c.buffer) << c.label;
    EXPECT_EQ(static_cast<size_t>(cursor - c.input.data()), c.consumed) << c.label;
  }
}

TEST(MultiPartParseUtils, ProcessInputFindsADelimiterFedOneByteAtATime) {
  const std::string input = "body\r\n--boundary\r\nnext";
  std::string buffer;
  size_t offset = 0;
  int result = 0;
  while (offset < input.size() && result == 0) {
    const char* cursor = input.data() + offset;
    result = MultiPartParseUtils::processInput(buffer, cursor, 1, "--boundary", 10, 1000);
    offset = static_cast<size_t>(cursor - input.data());
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(buffer, "body\r\n--boundary");
}

TEST(MultiPartParseUtils, HeaderBlockEndsAtTheFirstEmptyLineWithEitherLineEnd) {
  const std::string big(100, 'x');
  const ProcessInputCase cases[] = {
      {"CR LF line ends", "", "A: 1\r\n\r\nbody", nullptr, 100, 1, "A: 1\r\n\r\n", 8},
      {"LF line ends", "", "A: 1\n\nbody", nullptr, 100, 1, "A: 1\n\n", 6},
      {"LF then CR LF", "", "A: 1\n\r\nbody", nullptr, 100, 1, "A: 1\n\r\n", 7},
      {"CR LF then LF", "", "A: 1\r\n\nbody", nullptr, 100, 1, "A: 1\r\n\n", 7},
      {"the first empty line wins", "", "A\n\nB\r\n\r\n", nullptr, 100, 1, "A\n\n", 3},
      {"a lone CR is no line end", "", "A\r\rB\n", nullptr, 100, 0, "A\r\rB\n", 5},
      {"line end buffered, LF new", "A\n", "\nbody", nullptr, 100, 1, "A\n\n", 1},
      {"LF CR buffered, LF new", "A\n\r", "\nbody", nullptr, 100, 1, "A\n\r\n", 1},
      {"CR LF CR buffered", "A\r\n\r", "\n", nullptr, 100, 1, "A\r\n\r\n", 1},
      {"an LF at the very start is no empty line", "", "\nA", nullptr, 100, 0, "\nA", 2},
      {"not found keeps all", "", "A: 1\r\n", nullptr, 100, 0, "A: 1\r\n", 6},
      {"one byte over the limit", "x", big, nullptr, 100, 2, "x" + big, 100},
  };
  for (const auto& c : cases) {
    std::string buffer = c.buffered;
    const char* cursor = c.input.data();
    const int result = MultiPartParseUtils::processHeaderBlockInput(buffer, cursor, c.input.size(), c.limit);
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(buffer, c.buffer) << c.label;
    EXPECT_EQ(static_cast<size_t>(cursor - c.input.data()), c.consumed) << c.label;
  }
}

TEST(MultiPartParseUtils, DelimitedFieldGetPropertyReadsNamedParameters) {
  struct Case {
    const char* value;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=abc", "boundary", "abc"},
      {"multipart/mixed; boundary=\"a b=c\"", "boundary", "a b=c"},
      {"multipart/mixed; boundary = abc", "boundary", ""},
      {"multipart/mixed; boundary =abc", "boundary", ""},
      {"multipart/mixed; boundary= abc", "boundary", "abc"},
      {"multipart/mixed; Boundary=abc", "boundary", ""},
      {"multipart/mixed;\tboundary=abc \t", "boundary", "abc"},
      {"attachment; filename=a.pdf", "filename", "a.pdf"},
      {"attachment; filename=\"a.pdf\"; size=10", "filename", "a.pdf"},
      {"attachment; name=b.txt", "filename", ""},
      {"attachment; filename=a.pdf", "name", ""},
      {"attachment; name=b.txt", "name", "b.txt"},
      {"attachment; name=first; name=second", "name", "first"},
      {"attachment; name=", "name", ""},
      {"attachment", "name", ""},
      {"", "name", ""},
      {"name=lead", "name", "lead"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiPartParseUtils::delimitedFieldGetProperty(c.value, c.name), c.expected)
        << c.value << " / " << c.name;
  }
}

}  // namespace
