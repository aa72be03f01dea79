#include "src/dlp/cap/detect/DlpValidatorSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using cf::dlp::CheckDate;
using cf::dlp::endsIdentifier;
using cf::dlp::findDigit;
using cf::dlp::isIdentifierDelimiter;

std::vector<unsigned char> digitValues(const std::string& digits) {
  std::vector<unsigned char> values;
  for (char digit : digits) {
    values.push_back(static_cast<unsigned char>(digit - '0'));
  }
  return values;
}

TEST(IdentifierDelimiter, AcceptsExactlyTheDelimiterSet) {
  std::string delimiters;
  for (int byte = 0; byte < 256; ++byte) {
    if (isIdentifierDelimiter(static_cast<unsigned char>(byte))) {
      delimiters += static_cast<char>(byte);
    }
  }
  std::string expected = std::string("\x00\x01\t\n\v\f\r \"',:<=>", 15);
  for (int byte = 0x7B; byte <= 0xFF; ++byte) {
    expected += static_cast<char>(byte);
  }
  EXPECT_EQ(expected, delimiters);
}

TEST(IdentifierDelimiter, EndsAnIdentifierAtTheEndOfTextOrBeforeADelimiter) {
  const std::string text = "12345:";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_TRUE(endsIdentifier(bytes, text.size(), 5)) << "colon follows";
  EXPECT_TRUE(endsIdentifier(bytes, 5, 5)) << "end of text";
  EXPECT_FALSE(endsIdentifier(bytes, text.size(), 4)) << "a digit follows";

  struct Case {
    std::string follower;
    bool ends;
  };
  // Punctuation that closes a sentence or a bracket ends the identifier only
  // before white space or the end of the text.
  const Case cases[] = {{":", true},    {">", true},     {"\xC3", true},  {"-", false},   {"/", false},
                        {"a", false},   {"\x02", false}, {"{", true},      {"\x7F", true}, {".", true},
                        {". ", true},   {".\n", true},   {".\r", true},    {"!\t", true},  {"?", true},
                        {";", true},    {"; ", true},    {")", true},      {") ", true},   {"]\f", true},
                        {".4", false},  {".x", false},   {"..", false},    {");", false},  {"),", false},
                        {".-", false},  {"!a", false},   {".\x02", false}, {"?\xC3", false}};
  for (const Case& c : cases) {
    const std::string candidate = "123" + c.follower;
    EXPECT_EQ(c.ends, endsIdentifier(reinterpret_cast<const unsigned char*>(candidate.data()), candidate.size(), 3))
        << "followed by 0x" << std::hex << (static_cast<unsigned>(static_cast<unsigned char>(c.follower[0])));
  }
}

// Every byte value at every position of a text whose other bytes lie just
// around the digits ('/', ':', and the same bytes with the top bit set), searched
// from every start and up to every end: the first digit found is the one a
// byte-by-byte search finds.
TEST(FindDigit, FindsTheFirstDigitAsAByteByByteSearchDoes) {
  const unsigned char fillers[] = {'/', ':', 0xaf, 0xb0, 0xb9, 0xba, 0xff, 'a'};
  for (const unsigned char filler : fillers) {
    for (int probe = 0; probe < 256; ++probe) {
      // Long enough for two blocks of thirty-two bytes and a tail of eight and fewer.
      for (std::size_t at = 0; at < 75; ++at) {
        std::vector<unsigned char> text(75, filler);
        text[at] = static_cast<unsigned char>(probe);
        for (std::size_t from = 0; from < 3; ++from) {
          for (std::size_t end : {text.size(), at, at + 1}) {
            if (end < from || end > text.size()) continue;
            const unsigned char* expected =
                std::find_if(text.data() + from, text.data() + end, [](unsigned char byte) { return byte >= '0' && byte <= '9'; });
            ASSERT_EQ(findDigit(text.data() + from, text.data() + end), expected)
                << "probe " << probe << " at " << at << " filler " << int{filler} << " from " << from << " end " << end;
          }
        }
      }
    }
  }
}

TEST(CheckDate, AcceptsCalendarDatesFrom1800To2100) {
  struct Case {
    int day, month, year;
    bool valid;
  };
  const Case cases[] = {
      {29, 2, 1900, false}, {29, 2, 2000, true}, {29, 2, 2024, true},  {29, 2, 2023, false},
      {1, 1, 1799, false},  {1, 1, 1800, true},  {31, 12, 2100, true}, {1, 1, 2101, false},
      {0, 1, 2000, false},  {1, 0, 2000, false}, {1, 13, 2000, false}, {31, 4, 2000, false},
      {30, 4, 2000, true},  {31, 1, 2000, true}, {32, 1, 2000, false}, {-1, 1, 2000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, CheckDate(c.day, c.month, c.year)) << c.day << "." << c.month << "." << c.year;
  }
}

TEST(CheckDigits, LuhnAcceptsValidNumbersAndCatchesOneDigitErrors) {
  EXPECT_TRUE(cf::dlp::luhnValid(digitValues("4111111111111111").data(), 16));
  EXPECT_TRUE(cf::dlp::luhnValid(digitValues("79927398713").data(), 11));
  EXPECT_FALSE(cf::dlp::luhnValid(digitValues("79927398710").data(), 11));
  EXPECT_FALSE(cf::dlp::luhnValid(digitValues("4111111111111112").data(), 16));
  EXPECT_FALSE(cf::dlp::luhnValid(digitValues("4111111111111121").data(), 16)) << "two digits swapped";
}

TEST(CheckDigits, VerhoeffAcceptsValidNumbersAndCatchesErrors) {
  EXPECT_TRUE(cf::dlp::verhoeffValid(digitValues("2363").data(), 4));
  EXPECT_TRUE(cf::dlp::verhoeffValid(digitValues("123451").data(), 6));
  EXPECT_FALSE(cf::dlp::verhoeffValid(digitValues("2364").data(), 4));
  EXPECT_FALSE(cf::dlp::verhoeffValid(digitValues("213451").data(), 6)) << "adjacent digits swapped";
}

}  // namespace
