#include "src/util/StringExplode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(StringExplode, EverySeparatorEndsAPieceEmptyOnesIncluded) {
  const struct {
    const char* text;
    const char* separator;
    Pieces pieces;
  } cases[] = {
      {"1,2,28", ",", {"1", "2", "28"}},
      {"", ",", {""}},
      {"1,2,", ",", {"1", "2", ""}},
      {",,", ",", {"", "", ""}},
      {"28", ",", {"28"}},
      {"a--b--", "--", {"a", "b", ""}},
      {"a,b", "", {"a,b"}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(utility::stringExplode<char>(test.text, test.separator), test.pieces)
        << "'" << test.text << "' at '" << test.separator << "'";
  }
}

}  // namespace
