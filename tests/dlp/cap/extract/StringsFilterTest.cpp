#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/extract/StringsFilter.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::runFilter;

std::string strings(const std::string& input, size_t chunk = 65536) {
  cf::StringsFilter filter(cf::FilterSettings{});
  return runFilter(filter, input, chunk).output;
}

TEST(StringsFilter, KeepsRunsOfAtLeastFourPrintableBytes) {
  const struct {
    std::string input;
    std::string expected;
    const char* message;
  } cases[] = {
      {std::string("ABCD\x01", 5), "ABCD\n", "a run of 4 ends with a line feed"},
      {std::string("ABC\x01", 4), "", "a run of 3 is dropped"},
      {std::string("A\0B\0C\0D\0\0\0", 10), "ABCD\n", "single zero bytes inside a run are skipped"},
      {std::string("ab\ncd\0\0", 7), "ab\ncd\n", "line breaks belong to a run"},
      {std::string("xy\x01" "ABCDE\x02" "zz\x03", 12), "ABCDE\n", "short runs around a long one go"},
      {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\x01", "e aus M\nnchen\n",
       "bytes of 0x80 and above end runs"},
      {std::string("\0\0\0", 3), "", "zero bytes alone give nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(c.input), c.expected) << c.message;
}

TEST(StringsFilter, KeepsAnUnfinishedRunAtTheEndOfEachCall) {
  // The chunk ends inside "AB": it stays, and the next call's short run is judged alone.
  EXPECT_EQ(strings(std::string("xxAB" "C\x01zzzz", 10), 4), "xxABzzzz");
}

TEST(StringsFilter, ReadsLittleEndianUtf16OfAsciiAsText) {
  const std::string text = "Card 4111 1111 1111 1111\nname: Jane Roe\n";
  std::string utf16;
  for (char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(strings(utf16), text);
  for (size_t chunk : filter_test::CHUNK_SIZES) EXPECT_EQ(strings(utf16, chunk), text) << "chunk " << chunk;
}

TEST(StringsFilter, NeverWritesMoreThanTheOutputHolds) {
  cf::StringsFilter filter(cf::FilterSettings{});
  const std::string input(1000, 'a');
  const filter_test::FilterRun run = runFilter(filter, input, input.size(), 64);
  EXPECT_EQ(run.output, input);
  EXPECT_FALSE(run.stalled);
  EXPECT_EQ(run.calls, 16);
}

}  // namespace
