#include "src/dlp/cap/data_at_rest/ScanLocationFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct FilterCase {
  std::vector<std::string> patterns;
  const char* lowerPath;
  bool kept;
};

TEST(ScanLocationFilter, KeepsPathsThatAPatternMatchesOrStarts) {
  const FilterCase cases[] = {
      {{"*.docx"}, "/users/ann/report.docx", true},
      {{"*.docx"}, "/users/ann/report.docx.txt", false},
      {{"/users/ann"}, "/users/ann/report.docx", true},
      {{"/users/ann"}, "/users/anna/report.docx", true},
      {{"/users/bob"}, "/users/ann/report.docx", false},
      // A pattern as long as the path, or longer, keeps nothing.
      {{"/users/ann/a.txt"}, "/users/ann/a.txt", false},
      {{"/users/ann/a.tx?"}, "/users/ann/a.txt", false},
      {{"*"}, "a", false},
      {{"*"}, "ab", true},
      {{"/users/*/a.t?t"}, "/users/bob/a.txt", true},
      {{"*.pdf", "*.docx"}, "/users/ann/x.docx", true},
      {{}, "/users/ann/x.docx", false},
  };
  for (const FilterCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> locations;
    for (const std::string& pattern : c.patterns) locations.emplace_back(pattern, "Location As Given");
    EXPECT_EQ(qvp::scanLocationsKeep(locations, c.lowerPath), c.kept) << c.lowerPath;
  }
}

}  // namespace
