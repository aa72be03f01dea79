#include <copyfile.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/FileProbes.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::contentOf;
using qvp_test::TempRoot;

TEST(CopyFile, CopiesDataAndWithStatTheMode) {
  TempRoot root;
  root.writeFile("/a", "data", 0751);
  ASSERT_EQ(copyfile(root.path("/a").c_str(), root.path("/b").c_str(), nullptr, COPYFILE_DATA | COPYFILE_STAT), 0);
  EXPECT_EQ(root.readFile("/b"), "data");
  struct stat status;
  ASSERT_EQ(stat(root.path("/b").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  EXPECT_EQ(root.readFile("/a"), "data");

  root.writeFile("/c", "old");
  errno = 0;
  EXPECT_EQ(copyfile(root.path("/a").c_str(), root.path("/c").c_str(), nullptr, COPYFILE_DATA | COPYFILE_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(root.readFile("/c"), "old");
}

TEST(CopyFile, ExclusiveMoveNeverReplaces) {
  TempRoot root;
  root.writeFile("/a", "moving");
  root.writeFile("/b", "staying");
  errno = 0;
  EXPECT_EQ(copyfile(root.path("/a").c_str(), root.path("/b").c_str(), nullptr,
                     COPYFILE_ALL | COPYFILE_MOVE | COPYFILE_EXCL),
            -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(root.readFile("/a"), "moving");
  EXPECT_EQ(root.readFile("/b"), "staying");
  EXPECT_EQ(copyfile(root.path("/a").c_str(), root.path("/b").c_str(), nullptr, COPYFILE_ALL | COPYFILE_MOVE), 0);
  EXPECT_EQ(root.readFile("/b"), "moving");
  EXPECT_FALSE(root.exists("/a"));
}

TEST(CopyFile, RecursiveCopyOfATreeWithALink) {
  TempRoot root;
  root.writeFile("/src/one", "1");
  root.writeFile("/src/sub/two", "2", 0700);
  ASSERT_EQ(symlink("one", root.path("/src/link").c_str()), 0);
  ASSERT_EQ(copyfile((root.path("/src") + "/").c_str(), root.path("/dst").c_str(), nullptr,
                     COPYFILE_RECURSIVE | COPYFILE_DATA | COPYFILE_STAT),
            0);
  EXPECT_EQ(root.readFile("/dst/one"), "1");
  EXPECT_EQ(root.readFile("/dst/sub/two"), "2");
  char target[16] = {};
  ASSERT_GT(readlink(root.path("/dst/link").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "one");
  errno = 0;
  EXPECT_EQ(copyfile(root.path("/src").c_str(), root.path("/plain").c_str(), nullptr, COPYFILE_DATA), -1)
      << "a folder needs the recursive flag";
}

TEST(CopyFile, MoveAcrossFileSystemsCopiesThenRemoves) {
  TempRoot root;
  struct stat shm;
  struct stat here;
  if (stat("/dev/shm", &shm) != 0 || stat(root.dir().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string folder = "/dev/shm/qvp-copyfile-test-XXXXXX";
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  root.writeFile("/a", std::string(100000, 'm'), 0640);
  const std::string target = folder + "/a";
  EXPECT_EQ(copyfile(root.path("/a").c_str(), target.c_str(), nullptr, COPYFILE_ALL | COPYFILE_MOVE | COPYFILE_EXCL),
            0);
  EXPECT_FALSE(root.exists("/a"));
  EXPECT_EQ(contentOf(target), std::string(100000, 'm'));
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  root.writeFile("/b", "other");
  errno = 0;
  EXPECT_EQ(copyfile(root.path("/b").c_str(), target.c_str(), nullptr, COPYFILE_ALL | COPYFILE_MOVE | COPYFILE_EXCL),
            -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(root.exists("/b"));
  qvp_test::removeTree(folder);
}

}  // namespace
