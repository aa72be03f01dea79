#include "src/dlp/cap/PolicySetsHolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using cf::EMPTY_SET_INDEX;
using cf::PolicySetsHolder;
using cf::ScannerPolicy;

std::shared_ptr<const ScannerPolicy> makePolicy(const char* name) { return std::make_shared<ScannerPolicy>(name); }

TEST(PolicySetsHolder, InternsOrderedSets) {
  auto a = makePolicy("A");
  auto b = makePolicy("B");
  PolicySetsHolder holder;
  struct Step {
    const std::shared_ptr<const ScannerPolicy>& policy;
    unsigned int index;
    unsigned int expected;
    const char* what;
  } steps[] = {
      {a, EMPTY_SET_INDEX, 0, "A alone is new"},
      {b, 0, 1, "A, B is new"},
      {a, 1, 1, "A is already in A, B"},
      {a, EMPTY_SET_INDEX, 0, "A alone is shared"},
      {b, EMPTY_SET_INDEX, 2, "B alone is new"},
      {a, 2, 3, "B, A differs from A, B"},
      {b, 0, 1, "A then B is shared"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.expected, holder.assignPolicySetIndex(step.policy, step.index)) << step.what;
  }
  ASSERT_EQ(4u, holder.size());
  const cf::PolicySet* set = holder.getSet(3);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(2u, set->size());
  EXPECT_EQ(b, (*set)[0]);
  EXPECT_EQ(a, (*set)[1]);
}

TEST(PolicySetsHolder, SetsSharePoliciesWithoutCopyingThem) {
  auto a = makePolicy("A");
  PolicySetsHolder holder;
  unsigned int index = holder.assignPolicySetIndex(a, EMPTY_SET_INDEX);
  EXPECT_EQ(a.get(), (*holder.getSet(index))[0].get());
  EXPECT_EQ(2, a.use_count());
}

TEST(PolicySetsHolder, EmptyAndUnknownIndexesNameNoSet) {
  PolicySetsHolder holder;
  EXPECT_EQ(nullptr, holder.getSet(EMPTY_SET_INDEX));
  EXPECT_EQ(nullptr, holder.getSet(0));
  // An index that names no set counts as the empty set instead of reading past the table.
  auto a = makePolicy("A");
  EXPECT_EQ(0u, holder.assignPolicySetIndex(a, 7));
  EXPECT_EQ(0u, holder.assignPolicySetIndex(a, EMPTY_SET_INDEX));
}

TEST(PolicySetsHolder, NullPolicyIsNeverFoundSoItIsAppended) {
  PolicySetsHolder holder;
  unsigned int first = holder.assignPolicySetIndex(cf::NULL_POLICY, EMPTY_SET_INDEX);
  unsigned int second = holder.assignPolicySetIndex(cf::NULL_POLICY, first);
  EXPECT_NE(first, second);
  EXPECT_EQ(2u, holder.getSet(second)->size());
}

TEST(PolicySetsHolder, ClearEmptiesTheTable) {
  PolicySetsHolder holder;
  holder.assignPolicySetIndex(makePolicy("A"), EMPTY_SET_INDEX);
  holder.clear();
  EXPECT_EQ(0u, holder.size());
  EXPECT_EQ(nullptr, holder.getSet(0));
}

}  // namespace
