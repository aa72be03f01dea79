#include "src/dlp/cap/SetInterner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cf::EMPTY_SET_INDEX;
using cf::SetInterner;

TEST(SetInterner, InternsOrderedSets) {
  SetInterner<int> sets;
  struct Step {
    int element;
    unsigned int index;
    bool findable;
    unsigned int expected;
    const char* what;
  } steps[] = {
      {1, EMPTY_SET_INDEX, true, 0, "1 alone is new"},
      {2, 0, true, 1, "1, 2 is new"},
      {1, 1, true, 1, "1 is already there"},
      {1, 1, false, 2, "an element that is not findable is appended again"},
      {2, 0, true, 1, "1, 2 is shared"},
      {2, EMPTY_SET_INDEX, true, 3, "2 alone is new"},
      {1, 3, true, 4, "2, 1 differs from 1, 2"},
      {3, 99, true, 5, "an unknown index counts as the empty set"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.expected, sets.assign(step.element, step.index, step.findable)) << step.what;
  }
  EXPECT_EQ((std::vector<int>{1, 2, 1}), *sets.getSet(2));
  EXPECT_EQ(nullptr, sets.getSet(EMPTY_SET_INDEX));
  sets.clear();
  EXPECT_EQ(0u, sets.size());
}

}  // namespace
