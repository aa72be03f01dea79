#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/TextEncodingConversionFilter.h"
#include "src/dlp/cap/extract/TextEncodingFilter.h"
#include "src/dlp/cap/extract/Utf16DataFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

const char GERMAN_UTF8[] =
    "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen. \xC3\x9C" "berweisung an J\xC3\xBCrgen M\xC3\xBC\xC3\x9F" "ig, "
    "Stra\xC3\x9F" "e 5. \xC3\x87" "a va tr\xC3\xA8s bien, gar\xC3\xA7on. D\xC3\xA9j\xC3\xA0 vu \xC3\xA0 la "
    "fran\xC3\xA7" "aise. K\xC3\xB6ln, D\xC3\xBCsseldorf, N\xC3\xBCrnberg.\n";

const char JAPANESE_UTF8[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7"
    "\xE3\x81\x99\xE3\x80\x82\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\xE5\x8C\xBA"
    "\xE4\xB8\xB8\xE3\x81\xAE\xE5\x86\x85\xE4\xB8\x80\xE4\xB8\x81\xE7\x9B\xAE\xE3\x80\x82\xE9\x9B\xBB\xE8\xA9\xB1"
    "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x81\xAF 03-1234-5678 \xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"
    "\xE3\x82\x88\xE3\x82\x8D\xE3\x81\x97\xE3\x81\x8F\xE3\x81\x8A\xE9\xA1\x98\xE3\x81\x84\xE3\x81\x97\xE3\x81\xBE"
    "\xE3\x81\x99\xE3\x80\x82\n";

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// `utf8` converted by iconv to `charset`.
std::string encode(const qvp_test::TempRoot& root, const std::string& utf8, const std::string& charset) {
  filter_test::writeFile(root.dir() + "/source.txt", utf8);
  EXPECT_TRUE(filter_test::shell(root.dir(), "iconv -f UTF-8 -t " + charset + " source.txt > encoded.txt"));
  return filter_test::readFile(root.dir() + "/encoded.txt");
}

enum FilterKind { NONE, PASS_THROUGH, UTF16_LE, UTF16_BE, CONVERSION };

// `filter` is of the kind `expected`, made with `settings` where the kind takes
// the caller's settings.
void expectFilterOfKind(const std::unique_ptr<cf::DataFilter>& filter, FilterKind expected,
                        const cf::FilterSettings& settings, const std::string& message) {
  switch (expected) {
    case NONE:
      EXPECT_EQ(filter, nullptr) << message;
      break;
    case PASS_THROUGH:
      ASSERT_NE(dynamic_cast<cf::IdFilter*>(filter.get()), nullptr) << message;
      EXPECT_EQ(filter->settings(), cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)) << message;
      break;
    case UTF16_LE:
      ASSERT_NE(dynamic_cast<cf::Utf16LittleEndianDataFilter*>(filter.get()), nullptr) << message;
      EXPECT_EQ(filter->settings(), settings) << message;
      break;
    case UTF16_BE:
      ASSERT_NE(dynamic_cast<cf::Utf16BigEndianDataFilter*>(filter.get()), nullptr) << message;
      break;
    case CONVERSION:
      ASSERT_NE(dynamic_cast<cf::TextEncodingConversionFilter*>(filter.get()), nullptr) << message;
      EXPECT_EQ(filter->settings(), settings) << message;
      break;
  }
}

TEST(TextEncodingFilter, ChoosesTheFilterByTheDetectedCharset) {
  qvp_test::TempRoot root;
  const std::string german = repeat(GERMAN_UTF8, 4);
  const std::string latin1 = encode(root, german, "LATIN1");
  const std::string shiftJis = encode(root, repeat(JAPANESE_UTF8, 4), "SHIFT_JIS");
  const std::string withLittleMark = encode(root, german, "UTF-16");  // glibc writes FF FE
  const std::string bigEndian = encode(root, german, "UTF-16BE");
  const std::string withBigMark = std::string("\xFE\xFF", 2) + bigEndian;

  const struct {
    const std::string text;
    const char* mime;
    FilterKind expected;
    const char* message;
  } cases[] = {
      {german, "text/plain", PASS_THROUGH, "UTF-8"},
      {"Plain ASCII text, nothing more.", "text/plain", PASS_THROUGH, "ASCII"},
      {"Silvio Cl\xC3\xA9" "cio contributed the libmicrohttpd examples.\n", "text/plain", PASS_THROUGH,
       "UTF-8 that the detector takes for IBM852"},
      {withLittleMark, "text/x-qvpclipboard", PASS_THROUGH, "clipboard text passes even when it is UTF-16"},
      {withLittleMark, "text/plain", UTF16_LE, "UTF-16 with FF FE"},
      {withBigMark, "text/plain", UTF16_BE, "UTF-16 with FE FF"},
      {latin1, "text/plain", CONVERSION, "Latin-1"},
      {shiftJis, "text/plain", CONVERSION, "Shift-JIS"},
      {german, "", NONE, "no MIME type"},
      {german, "text/html", NONE, "not plain text"},
      {german, "TEXT/PLAIN", NONE, "MIME types compare exactly"},
  };
  for (const auto& c : cases) {
    const cf::FilterSettings settings(cf::FilterSettings::SKIP_FILE_TYPE_CHECK);
    std::unique_ptr<cf::DataFilter> filter = cf::tryMakeTextEncodingFilter(c.text.data(), c.text.size(), c.mime,
                                                                           settings);
    expectFilterOfKind(filter, c.expected, settings, c.message);
  }
}

TEST(TextEncodingFilter, NoCharsetNoFilter) {
  // Bytes in which the detector recognises no charset.
  std::string noise;
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 23);
  }
  EXPECT_EQ(cf::tryMakeTextEncodingFilter(noise.data(), noise.size(), "text/plain", cf::FilterSettings{}), nullptr);
}

// Text of any type that libmagic's check of encodings calls text is decoded as
// plain text is, so that a C header, a script or a makefile in a legacy
// charset keeps its accented letters; data it calls no text, or typed as data,
// is left to the other filters.
TEST(TextEncodingFilter, TextOfEveryTypeIsDecodedAsPlainTextIs) {
  qvp_test::TempRoot root;
  const std::string german = repeat(GERMAN_UTF8, 4);
  const std::string latin1 = encode(root, german, "LATIN1");
  const std::string header = encode(
      root, repeat("/* Author: Fran\xC3\xA7ois M\xC3\xBCller, Z\xC3\xBCrich, \xC3\xA9t\xC3\xA9 2024 */\n", 6) +
                "#define LIMIT 10\n",
      "LATIN1");
  const std::string withLittleMark = encode(root, german, "UTF-16");
  const std::string shiftJis = encode(root, repeat(JAPANESE_UTF8, 4), "SHIFT_JIS");
  const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
  const std::string binary(png, sizeof(png) - 1);
  const struct {
    std::string text;
    const char* mime;
    FilterKind expected;
    const char* message;
  } cases[] = {
      {german, "text/x-c", PASS_THROUGH, "UTF-8 source"},
      {latin1, "text/x-c", CONVERSION, "Latin-1 source"},
      {header, "text/x-c", CONVERSION, "a Latin-1 C header"},
      {latin1, "text/x-shellscript", CONVERSION, "a Latin-1 script"},
      {latin1, "application/javascript", CONVERSION, "a type libmagic names outside text/"},
      {latin1, "text/x-makefile", CONVERSION, "a Latin-1 makefile"},
      {shiftJis, "text/x-script.python", CONVERSION, "Shift-JIS"},
      {withLittleMark, "text/x-c", UTF16_LE, "UTF-16 with FF FE"},
      {latin1, "application/octet-stream", NONE, "libmagic's answer for data"},
      {latin1, "", NONE, "no MIME type"},
      {binary, "image/png", NONE, "binary data"},
  };
  for (const auto& c : cases) {
    const cf::FilterSettings settings(cf::FilterSettings::SKIP_FILE_TYPE_CHECK);
    expectFilterOfKind(cf::tryMakeTextFilterOfAnyType(c.text.data(), c.text.size(), c.mime, settings), c.expected,
                       settings, c.message);
  }
}

TEST(TextEncodingConversionFilter, ShiftJisSplitAtEveryOffsetConvertsWhole) {
  qvp_test::TempRoot root;
  const std::string shiftJis = encode(root, JAPANESE_UTF8, "SHIFT_JIS");
  for (size_t split = 0; split <= shiftJis.size(); ++split) {
    cf::TextEncodingConversionFilter filter(cf::FilterSettings{}, "SHIFT_JIS");
    std::string output = filter_test::runFilter(filter, shiftJis.substr(0, split), 1 << 20, 65536, false).output;
    const filter_test::FilterRun rest = filter_test::runFilter(filter, shiftJis.substr(split), 1 << 20);
    output += rest.output;
    ASSERT_EQ(output, JAPANESE_UTF8) << "split " << split;
  }
}

TEST(TextEncodingConversionFilter, SkipsInvalidSequences) {
  cf::TextEncodingConversionFilter filter(cf::FilterSettings{}, "SHIFT_JIS");
  // 0x80 is no Shift-JIS character; the text around it survives.
  const filter_test::FilterRun run = filter_test::runFilter(filter, "abc\x80" "def", 64);
  EXPECT_EQ(run.output, "abcdef");
  EXPECT_EQ(run.failures, 0);
}

TEST(TextEncodingConversionFilter, HalvesTheWindowWhenTheTextDoesNotFit) {
  const std::string latin1(100, '\xE9');  // each becomes 2 bytes
  cf::TextEncodingConversionFilter filter(cf::FilterSettings{}, "ISO-8859-1");
  const filter_test::FilterRun run = filter_test::runFilter(filter, latin1, latin1.size(), 64);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(run.output, expected);
}

TEST(TextEncodingConversionFilter, AnUnknownCharsetFailsEveryCall) {
  cf::TextEncodingConversionFilter filter(cf::FilterSettings{}, "NO-SUCH-CHARSET");
  const std::string input = "some text";
  const char* cursor = input.data();
  char out[64];
  cf::FilterChainState state;
  EXPECT_EQ(filter.update(cursor, input.data() + input.size(), out, sizeof(out), state), -1);
  EXPECT_EQ(cursor, input.data() + input.size());
  const filter_test::FilterRun run = filter_test::runFilter(filter, input, 3);
  EXPECT_EQ(run.failures, 3);
  EXPECT_EQ(run.output, "");
}

}  // namespace
