#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <vector>

namespace {

// getgrouplist as macOS declares it: int group ids, the base group first.
TEST(GroupList, ListsTheBaseGroupFirstAsInts) {
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  std::vector<int> groups(64);
  int count = static_cast<int>(groups.size());
  ASSERT_NE(getgrouplist(root->pw_name, 0, groups.data(), &count), -1);
  ASSERT_GE(count, 1);
  EXPECT_EQ(groups[0], 0);
}

TEST(GroupList, TooSmallARoomFailsAndTellsTheCount) {
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  // The base group alone does not fit in no room at all.
  int count = 0;
  int unused = -1;
  EXPECT_EQ(getgrouplist(root->pw_name, 0, &unused, &count), -1);
  EXPECT_GE(count, 1);
  std::vector<int> groups(static_cast<size_t>(count));
  ASSERT_NE(getgrouplist(root->pw_name, 0, groups.data(), &count), -1);
  EXPECT_EQ(groups[0], 0);
}

}  // namespace
