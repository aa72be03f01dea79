#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/dlp/cap/extract/Utf16DataFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::FilterRun;
using filter_test::runFilter;

// Japanese, Chinese and Korean text with a character outside the BMP (a surrogate
// pair) and some ASCII, as UTF-8.
const char CJK_TEXT[] =
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\xE5\x8C\xBA "
    "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82 \xEC\x84\x9C\xEC\x9A\xB8 tel 03-1234-5678 "
    "\xF0\x9F\x98\x80 \xF0\xA0\x80\x8B\xE6\xBC\xA2\xE5\xAD\x97\n";

struct Utf16Fixture {
  std::string utf8;
  std::string littleEndian;
  std::string bigEndian;
};

Utf16Fixture makeFixture(const qvp_test::TempRoot& root) {
  Utf16Fixture fixture;
  fixture.utf8 = CJK_TEXT;
  filter_test::writeFile(root.dir() + "/cjk.txt", fixture.utf8);
  EXPECT_TRUE(filter_test::shell(
      root.dir(), "iconv -f UTF-8 -t UTF-16LE cjk.txt > le.txt && iconv -f UTF-8 -t UTF-16BE cjk.txt > be.txt"));
  fixture.littleEndian = filter_test::readFile(root.dir() + "/le.txt");
  fixture.bigEndian = filter_test::readFile(root.dir() + "/be.txt");
  return fixture;
}

std::unique_ptr<cf::Utf16DataFilter> makeFilter(bool bigEndian) {
  if (bigEndian) return std::make_unique<cf::Utf16BigEndianDataFilter>(cf::FilterSettings{});
  return std::make_unique<cf::Utf16LittleEndianDataFilter>(cf::FilterSettings{});
}

// Feeds `first` and then `second` as two inputs of one filter, with `outSize`.
FilterRun convertInTwo(bool bigEndian, const std::string& input, size_t split, size_t outSize) {
  auto filter = makeFilter(bigEndian);
  FilterRun run;
  std::string out(outSize + 8, '\0');
  for (const std::string& part : {input.substr(0, split), input.substr(split)}) {
    const char* cursor = part.data();
    const char* end = part.data() + part.size();
    int guard = 0;
    while (cursor < end && ++guard < 100000) {
      cf::FilterChainState state;
      const char* before = cursor;
      const int n = filter->update(cursor, end, &out[0], outSize, state);
      ++run.calls;
      EXPECT_GE(n, 0);
      EXPECT_LE(static_cast<size_t>(n), outSize);
      if (n == 0 && cursor == before) {
        run.stalled = true;
        return run;
      }
      run.output.append(out.data(), static_cast<size_t>(n));
    }
  }
  cf::FilterChainState state;
  EXPECT_EQ(filter->finalUpdate(&out[0], outSize, state), 0);
  return run;
}

TEST(Utf16DataFilter, CjkTextSplitAtEveryOffsetConvertsWhole) {
  qvp_test::TempRoot root;
  const Utf16Fixture fixture = makeFixture(root);
  const struct {
    bool bigEndian;
    const std::string& input;
  } cases[] = {{false, fixture.littleEndian}, {true, fixture.bigEndian}};
  for (const auto& c : cases) {
    for (size_t outSize : {4, 5, 7, 65536}) {
      for (size_t split = 0; split <= c.input.size(); ++split) {
        const FilterRun run = convertInTwo(c.bigEndian, c.input, split, outSize);
        ASSERT_FALSE(run.stalled) << "big endian " << c.bigEndian << " split " << split << " out " << outSize;
        ASSERT_EQ(run.output, fixture.utf8)
            << "big endian " << c.bigEndian << " split " << split << " out " << outSize;
      }
    }
  }
}

TEST(Utf16DataFilter, ConvertsAboutTwoThirdsOfAFullWindowOfCjkPerCall) {
  std::string input;
  for (int i = 0; i < 32768; ++i) input += "\x2C\x67";  // U+672C, 3 bytes in UTF-8
  cf::Utf16LittleEndianDataFilter filter(cf::FilterSettings{});
  std::string out(65536 + 8, '\0');
  const char* cursor = input.data();
  cf::FilterChainState state;
  const int n = filter.update(cursor, input.data() + input.size(), &out[0], 65536, state);
  EXPECT_EQ(n, 65535);
  EXPECT_EQ(cursor - input.data(), 21845 * 2);
}

TEST(Utf16DataFilter, HandlesByteOrderMarks) {
  const struct {
    bool bigEndian;
    std::string input;
    std::string expected;
    const char* message;
  } cases[] = {
      {false, std::string("\xFF\xFE" "A\0", 4), "A", "a leading little-endian mark is dropped"},
      {true, std::string("\xFE\xFF\0A", 4), "\xEF\xBB\xBF" "A", "a leading big-endian mark is kept"},
      {false, std::string("A\0\xFF\xFE", 4), "A\xEF\xBB\xBF", "a later mark is an ordinary character"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {1, 2, 4}) {
      auto filter = makeFilter(c.bigEndian);
      EXPECT_EQ(runFilter(*filter, c.input, chunk).output, c.expected) << c.message << ", chunk " << chunk;
    }
  }
}

TEST(Utf16DataFilter, MarkOnlyAtTheStartOfTheFirstWindowIsDropped) {
  cf::Utf16LittleEndianDataFilter filter(cf::FilterSettings{});
  const std::string first("A\0", 2);
  const std::string second("\xFF\xFE" "B\0", 4);
  std::string output = runFilter(filter, first, 2).output;
  output += runFilter(filter, second, 4).output;
  EXPECT_EQ(output, "A\xEF\xBB\xBF" "B");
}

TEST(Utf16DataFilter, EncodesByUnitsAndSurrogates) {
  const struct {
    std::string littleEndian;
    std::string expected;
    const char* message;
  } cases[] = {
      {std::string("A\0", 2), "A", "one byte below 0x80"},
      {std::string("\xE9\0", 2), "\xC3\xA9", "two bytes below 0x800"},
      {std::string("\x2C\x67", 2), "\xE6\x9C\xAC", "three bytes above"},
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", "a surrogate pair is one four-byte character"},
      {std::string("\x3D\xD8" "A\0", 4), "\xEF\xBF\xBD" "A", "a lone high surrogate is replaced"},
      {std::string("\x00\xDE" "A\0", 4), "\xEF\xBF\xBD" "A", "a lone low surrogate is replaced"},
      {std::string("A\0B", 3), "A", "an odd last byte of the input is dropped at the end"},
  };
  for (const auto& c : cases) {
    cf::Utf16LittleEndianDataFilter filter(cf::FilterSettings{});
    EXPECT_EQ(runFilter(filter, c.littleEndian, c.littleEndian.size()).output, c.expected) << c.message;
  }
}

TEST(Utf16DataFilter, CarriesAnOddByteToTheNextInput) {
  cf::Utf16BigEndianDataFilter filter(cf::FilterSettings{});
  const FilterRun run = runFilter(filter, std::string("\0A\0B\x67\x2C", 6), 3);
  EXPECT_EQ(run.output, "AB\xE6\x9C\xAC");
}

}  // namespace
