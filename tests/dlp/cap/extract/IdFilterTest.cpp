#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/extract/IdFilter.h"
#include "support/FilterTestSupport.h"

namespace {

TEST(IdFilter, PassesInputOnUnchangedInPiecesOfTheOutputSize) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += static_cast<char>(i * 7);
  cf::IdFilter filter(cf::FilterSettings{});
  const filter_test::FilterRun run = filter_test::runFilter(filter, input, input.size(), 1024);
  EXPECT_EQ(run.output, input);
  EXPECT_EQ(run.calls, 5);
  EXPECT_TRUE(run.items.empty());
}

TEST(IdFilter, KeepsTheSettingsItIsGiven) {
  cf::IdFilter filter{cf::FilterSettings{cf::FilterSettings::SKIP_FILE_TYPE_CHECK}};
  EXPECT_TRUE(filter.settings().skipFileTypeCheck());
  EXPECT_FALSE(filter.settings().extractMetadata());
}

}  // namespace
