#include "src/util/ConsoleUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

void makeConsole(const TempRoot& root, uid_t owner, gid_t group) {
  root.writeFile("/dev/console", "");
  ASSERT_EQ(chown(root.path("/dev/console").c_str(), owner, group), 0) << "tests run as root";
}

TEST(ConsoleUser, RootOwnedConsoleMeansNoOneIsLoggedIn) {
  TempRoot root;
  makeConsole(root, 0, 0);
  std::string name = "stale";
  unsigned uid = 77;
  unsigned gid = 77;
  EXPECT_FALSE(qvp::getConsoleUserName(&name, &uid, &gid));
  EXPECT_EQ(name, "");
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(gid, 0u);
  EXPECT_FALSE(qvp::getConsoleUserName(nullptr, nullptr, nullptr));
}

TEST(ConsoleUser, UserOwningTheConsoleIsReportedByLoginName) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const uid_t expectedUid = nobody->pw_uid;
  const gid_t expectedGid = nobody->pw_gid;
  const std::string expectedName = nobody->pw_name;
  TempRoot root;
  makeConsole(root, expectedUid, expectedGid);
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  EXPECT_TRUE(qvp::getConsoleUserName(&name, &uid, &gid));
  EXPECT_EQ(name, expectedName);
  EXPECT_EQ(uid, expectedUid);
  EXPECT_EQ(gid, expectedGid);
}

TEST(ConsoleUser, UnknownOwnerHasNoNameButIsNotRoot) {
  const uid_t unknown = 54321;
  if (getpwuid(unknown) != nullptr) GTEST_SKIP() << "uid 54321 exists here";
  TempRoot root;
  makeConsole(root, unknown, unknown);
  std::string name = "stale";
  unsigned uid = 0;
  EXPECT_FALSE(qvp::getConsoleUserName(&name, &uid, nullptr));
  EXPECT_EQ(name, "");
  EXPECT_EQ(uid, unknown);
  EXPECT_TRUE(qvp::getConsoleUserName(nullptr, &uid, nullptr));
}

TEST(ConsoleUser, UserAccountsGiveTheirNameAndPrimaryGroup) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodyGroup = nobody->pw_gid;
  std::string name;
  unsigned group = 77;
  EXPECT_TRUE(qvp::getUserAccount(nobodyUid, &name, &group));
  EXPECT_EQ(name, "nobody");
  EXPECT_EQ(group, nobodyGroup);
  EXPECT_TRUE(qvp::getUserAccount(0, nullptr, nullptr));

  const uid_t unknown = 54321;
  if (getpwuid(unknown) != nullptr) GTEST_SKIP() << "uid 54321 exists here";
  name = "stale";
  group = 77;
  EXPECT_FALSE(qvp::getUserAccount(unknown, &name, &group));
  EXPECT_EQ(name, "stale");
  EXPECT_EQ(group, 77u);
}

TEST(ConsoleUser, MissingConsoleReadsAsRoot) {
  TempRoot root;
  std::string name = "stale";
  unsigned uid = 77;
  unsigned gid = 77;
  EXPECT_FALSE(qvp::getConsoleUserName(&name, &uid, &gid));
  EXPECT_EQ(name, "");
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(gid, 0u);
}

}  // namespace
