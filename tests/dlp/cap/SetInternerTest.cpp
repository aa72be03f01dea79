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

// Sets whose hashes collide are still told apart by their elements, and a step
// made again is answered as it was the first time.
TEST(SetInterner, CollidingHashesKeepSetsApart) {
  struct SameHash {
    std::size_t operator()(int) const { return 7; }
  };
  SetInterner<int, std::vector<int>, SameHash> sets;
  const unsigned int one = sets.assign(1, EMPTY_SET_INDEX, true);
  const unsigned int two = sets.assign(2, EMPTY_SET_INDEX, true);
  const unsigned int oneTwo = sets.assign(2, one, true);
  const unsigned int twoOne = sets.assign(1, two, true);
  EXPECT_EQ(4u, sets.size());
  EXPECT_NE(oneTwo, twoOne);
  EXPECT_EQ((std::vector<int>{2, 1}), *sets.getSet(twoOne));
  EXPECT_EQ(oneTwo, sets.assign(2, one, true));
  EXPECT_EQ(oneTwo, sets.assign(2, oneTwo, true));
  sets.clear();
  EXPECT_EQ(0u, sets.assign(2, EMPTY_SET_INDEX, true)) << "no step is remembered past clear";
}

// Many owners that each receive the same elements in the same order share one
// chain of sets: a keyword list shared by many policies makes one set per
// policy count, not one per keyword.
TEST(SetInterner, SharedElementsMakeOneChainOfSets) {
  SetInterner<int> sets;
  constexpr int OWNERS = 2000;
  constexpr int ELEMENTS = 300;
  std::vector<unsigned int> owners(OWNERS, EMPTY_SET_INDEX);
  for (int element = 0; element < ELEMENTS; ++element) {
    for (unsigned int& owner : owners) owner = sets.assign(element, owner, true);
  }
  EXPECT_EQ(static_cast<std::size_t>(ELEMENTS), sets.size());
  for (unsigned int owner : owners) EXPECT_EQ(owners.front(), owner);
  EXPECT_EQ(static_cast<std::size_t>(ELEMENTS), sets.getSet(owners.front())->size());
}

}  // namespace
