#include "src/dlp/cap/extract/MagicTestScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The screen against libmagic's own tests is shown through the detector
// (FileMagicTest) and its fuzz target; here, what it takes for a possible match.

namespace {

cf::ScreenableBytes bytesAt(std::uint32_t offset, const std::string& pattern) {
  cf::ScreenableBytes test;
  test.offset = offset;
  test.pattern = pattern;
  return test;
}

cf::ScreenableBytes looseBlanks(cf::ScreenableBytes test) {
  test.looseBlanks = true;
  return test;
}

cf::ScreenableBytes lowerEither(cf::ScreenableBytes test) {
  test.lowerMatchesEither = true;
  return test;
}

cf::ScreenableBytes upperEither(cf::ScreenableBytes test) {
  test.upperMatchesEither = true;
  return test;
}

cf::ScreenableBytes masked(cf::ScreenableBytes test, const std::string& mask) {
  test.mask = mask;
  return test;
}

TEST(MagicTestScreen, RulesOutOnlyWhatCannotMatch) {
  const struct {
    cf::ScreenableBytes test;
    std::string data;
    bool mightMatch;
    const char* what;
  } cases[] = {
      {bytesAt(0, "#!"), "#!/bin/sh\n", true, "at the start"},
      {bytesAt(0, "#!"), " #!/bin/sh\n", false, "one byte further"},
      {bytesAt(0, "%PDF-"), "%pdf-1.4", false, "letters compare exactly"},
      {lowerEither(bytesAt(0, "begin:vcard")), "BEGIN:VCARD\n", true, "lower-case letters match either case"},
      {lowerEither(bytesAt(0, "Begin")), "begin", false, "an upper-case letter of the pattern stays exact"},
      {upperEither(bytesAt(0, "BEGIN")), "begin", true, "upper-case letters match either case"},
      {upperEither(bytesAt(0, "bEGIN")), "BEGIN", false, "a lower-case letter of the pattern stays exact"},
      {looseBlanks(bytesAt(0, "#! /bin/sh")), "#!/bin/sh", true, "a loose blank against none"},
      {looseBlanks(bytesAt(0, "#! /bin/sh")), "#! \t /bin/sh", true, "a loose blank against a run of blanks"},
      {bytesAt(0, "#! /bin/sh"), "#!  /bin/sh", false, "a blank that is not loose is one blank"},
      {looseBlanks(bytesAt(0, " x")), "x", true, "a pattern that begins with a loose blank"},
      {bytesAt(4, "moov"), "....moov", true, "at its offset"},
      {bytesAt(4, "moov"), "...moov", false, "one byte before it"},
      {bytesAt(2, std::string("ab\0\0", 4)), "xxab", true, "past the end the data reads as zero bytes"},
      {bytesAt(2, std::string("ab\0\0", 4)), "xxabc", false, "a byte where the pattern wants a zero"},
      {bytesAt(40, "x"), "short", false, "past the end of the data"},
      {masked(bytesAt(0, std::string("\x98", 1)), "\xFC"), "\x9A", true, "a number under its mask"},
      {masked(bytesAt(0, std::string("\x98", 1)), "\xFC"), "\x9C", false, "a number that differs under its mask"},
      {masked(bytesAt(1, std::string("\x10\0", 2)), std::string("\xF0\xFF", 2)), std::string("x\x1F\0", 3), true,
       "a masked number further in"},
  };
  for (const auto& c : cases) {
    cf::MagicTestScreen screen;
    screen.add(c.test);
    EXPECT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen.anyMightMatch(c.data.data(), c.data.size()), c.mightMatch) << c.what;
  }
}

TEST(MagicTestScreen, AnyTestOfSeveralMayMatch) {
  cf::MagicTestScreen screen;
  EXPECT_FALSE(screen.anyMightMatch("plain words", 11)) << "no test";
  screen.add(bytesAt(0, "#!"));
  screen.add(lowerEither(bytesAt(0, "from:")));
  screen.add(bytesAt(8, "WAVE"));
  screen.add(cf::ScreenableSearch{"%PDF-", 1024, false, 16});
  EXPECT_EQ(screen.size(), 4u);
  EXPECT_FALSE(screen.anyMightMatch("plain words of a letter\n", 24));
  EXPECT_TRUE(screen.anyMightMatch("#!/bin/sh", 9));
  EXPECT_TRUE(screen.anyMightMatch("From: ann", 9));
  EXPECT_TRUE(screen.anyMightMatch("RIFF1234WAVEfmt ", 16));
  const std::string pdfLate = std::string(20, 'x') + "%PDF-1.4";
  EXPECT_TRUE(screen.anyMightMatch(pdfLate.data(), pdfLate.size())) << "a search from its offset";
  const std::string pdfEarly = "%PDF-1.4" + std::string(20, 'x');
  EXPECT_FALSE(screen.anyMightMatch(pdfEarly.data(), pdfEarly.size())) << "before the search's offset";
  EXPECT_FALSE(screen.anyMightMatch("", 0));
}

}  // namespace
