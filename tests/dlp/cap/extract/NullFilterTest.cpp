#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/extract/NullFilter.h"

namespace {

TEST(NullFilter, ConsumesAnyInputInOneCallAndWritesNothing) {
  cf::NullFilter filter;
  const std::string input(200000, 'x');
  const char* cursor = input.data();
  char out[16];
  cf::FilterChainState state;
  EXPECT_EQ(filter.update(cursor, input.data() + input.size(), out, sizeof(out), state), 0);
  EXPECT_EQ(cursor, input.data() + input.size());
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
  EXPECT_EQ(state.flags, 0);
}

TEST(NullFilter, ItsItemsSkipTheFileTypeCheck) {
  cf::NullFilter filter;
  EXPECT_TRUE(filter.settings().skipFileTypeCheck());
  EXPECT_FALSE(filter.settings().extractMetadata());
}

}  // namespace
