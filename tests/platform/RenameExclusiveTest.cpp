#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

TEST(RenameExclusive, MovesBetweenOpenFoldersWithoutReplacing) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/from"));
  qvp_test::makeDirectories(root.path("/to"));
  root.writeFile("/from/a", "first");
  root.writeFile("/from/b", "second");
  root.writeFile("/to/taken", "kept");
  const int from = open(root.path("/from").c_str(), O_RDONLY | O_DIRECTORY);
  const int to = open(root.path("/to").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);

  ASSERT_EQ(renameatx_np(from, "a", to, "moved", RENAME_EXCL), 0);
  EXPECT_EQ(root.readFile("/to/moved"), "first");
  EXPECT_FALSE(root.exists("/from/a"));

  errno = 0;
  EXPECT_EQ(renameatx_np(from, "b", to, "taken", RENAME_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(root.readFile("/to/taken"), "kept");
  EXPECT_EQ(root.readFile("/from/b"), "second");

  // Without the flag it is a plain rename, which replaces.
  ASSERT_EQ(renameatx_np(from, "b", to, "taken", 0), 0);
  EXPECT_EQ(root.readFile("/to/taken"), "second");

  errno = 0;
  EXPECT_EQ(renameatx_np(to, "taken", to, "other", RENAME_SWAP | RENAME_EXCL), -1);
  EXPECT_EQ(errno, EINVAL);
  close(from);
  close(to);
}

// A swap trades two names in one step: neither name is free at any moment, so
// nobody else can take one in between. It needs both entries.
TEST(RenameExclusive, SwapTradesTwoNamesInOneStep) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/folder/made"));
  root.writeFile("/folder/made/inside", "ours");
  root.writeFile("/folder/found", "theirs");
  const int folder = open(root.path("/folder").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);

  ASSERT_EQ(renameatx_np(folder, "made", folder, "found", RENAME_SWAP), 0);
  EXPECT_EQ(root.readFile("/folder/found/inside"), "ours");
  EXPECT_EQ(root.readFile("/folder/made"), "theirs");

  errno = 0;
  EXPECT_EQ(renameatx_np(folder, "found", folder, "missing", RENAME_SWAP), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(root.readFile("/folder/found/inside"), "ours");
  close(folder);
}

}  // namespace
