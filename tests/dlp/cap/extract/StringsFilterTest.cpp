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
       "bytes of 0x80 and above end runs of binary content"},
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

// Text that control bytes interrupt keeps its letters: its UTF-8 sequences, and
// with a single-byte charset its 8-bit bytes written in UTF-8.
TEST(StringsFilter, ReadsEightBitBytesInItsCharset) {
  const struct {
    const char* charset;
    std::string input;
    std::string expected;
  } cases[] = {
      {"", "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\x01", "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\n"},
      {"", "Gr\xFC\xDF" "e aus M\xFCnchen\x01", "e aus M\nnchen\n"},
      {"", "ab\xC3\xA9\xC3" "cd\x01", "ab\xC3\xA9\n"},
      {"ISO-8859-1", std::string("Fran\xE7ois M\xFCller\0\x01Z\xFCrich\n", 24),
       "Fran\xC3\xA7ois M\xC3\xBCller\nZ\xC3\xBCrich\n"},
      {"WINDOWS-1252", "\x80 12 \x93quoted\x94\x01", "\xE2\x82\xAC 12 \xE2\x80\x9Cquoted\xE2\x80\x9D\n"},
      {"ISO-8859-2", "Dvo\xF8\xE1k\x02", "Dvo\xC5\x99\xC3\xA1k\n"},
      // One byte at a time cannot read a charset of two-byte characters: bytes
      // that begin no UTF-8 sequence end runs as they do without a charset.
      {"SHIFT_JIS", "abcd\x82\xA0wxyz", "abcd\nwxyz"},
      // A charset that would misread ASCII is no reading of it.
      {"IBM037", "abcd\xE9wxyz", "abcd\nwxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    cf::StringsFilter filter(cf::FilterSettings{}, c.charset);
    EXPECT_EQ(runFilter(filter, c.input, 65536).output, c.expected);
    for (size_t outSize : {size_t{16}, size_t{7}}) {
      cf::StringsFilter small(cf::FilterSettings{}, c.charset);
      const filter_test::FilterRun run = runFilter(small, c.input, c.input.size(), outSize);
      EXPECT_FALSE(run.stalled);
      EXPECT_LE(run.output.size(), c.expected.size() + c.input.size()) << "output of " << outSize;
    }
  }
}

}  // namespace
