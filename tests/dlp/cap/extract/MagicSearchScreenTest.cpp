#include "src/dlp/cap/extract/MagicSearchScreen.h"

#include <gtest/gtest.h>

#include <string>

// The screen against libmagic's own searches is shown through the detector
// (FileMagicTest); here, what it takes for a possible match.

namespace {

TEST(MagicSearchScreen, RulesOutOnlyWhatCannotMatch) {
  const struct {
    cf::ScreenableSearch search;
    std::string data;
    bool mightMatch;
    const char* what;
  } cases[] = {
      {{"<title", 10, false}, "<title>", true, "at the start"},
      {{"<title", 10, false}, "xxxxxxxxxx<title>", true, "at the last place, a byte-order mark's length on"},
      {{"<title", 10, false}, "xxxxxxxxxxxxx<title>", false, "further on"},
      {{"<title", 10, false}, "<TiTlE>", true, "letters of any case"},
      {{"<title", 10, false}, "<titl", false, "cut short by the end"},
      {{"<a href=", 10, true}, "<a \t\n href=", true, "a loose blank against a run of blanks"},
      {{"<a href=", 10, true}, "<ahref=", true, "a loose blank against none"},
      {{"<a href=", 10, false}, "<a  href=", false, "a blank that is not loose is one blank"},
      {{" <p", 10, true}, "xxxxxxxx<p", true, "a pattern that begins with a loose blank begins anywhere"},
      {{"%PDF-", 10, false}, "no such thing here", false, "nothing like it"},
      {{"<title", 10, false, 20}, std::string(25, 'x') + "<title>", true, "from its offset on"},
      {{"<title", 10, false, 20}, "<title>" + std::string(25, 'x'), false, "before its offset"},
      {{"<title", 10, false, 20}, std::string(34, 'x') + "<title>", false, "past its range from its offset"},
  };
  for (const auto& c : cases) {
    cf::MagicSearchScreen screen;
    screen.add(c.search);
    EXPECT_EQ(screen.anyMightMatch(c.data.data(), c.data.size()), c.mightMatch) << c.what;
  }
}

TEST(MagicSearchScreen, AnySearchOfSeveralMayMatch) {
  cf::MagicSearchScreen screen;
  EXPECT_FALSE(screen.anyMightMatch("<title>", 7)) << "no search";
  screen.add({"%PDF-", 256, false});
  screen.add({"<html", 4096, true});
  EXPECT_EQ(screen.size(), 2u);
  EXPECT_TRUE(screen.anyMightMatch("text <HTML> text", 16));
  EXPECT_TRUE(screen.anyMightMatch("%PDF-1.4", 8));
  EXPECT_FALSE(screen.anyMightMatch("<head> %PD", 10));
}

}  // namespace
