#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "src/util/FileDescriptor.h"
#include "src/util/SafeOpen.h"
#include "support/TempRoot.h"

namespace {

using qvp::file_util::LinkPolicy;
using qvp::file_util::openParentFolderByLevels;
using qvp_test::TempRoot;

// A user other than root who owns the links a test plants.
const uid_t OTHER_USER = 4321;

// The tree of every case: a user's folder with a report in it, and a place
// that holds a file the user must not reach through root.
class OpenByLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    root.writeFile("/Users/alice/docs/report.txt", "report");
    root.writeFile("/private/secret/report.txt", "secret");
  }

  // Plants a link at `at` to `target`, owned by `owner`; false when the link
  // cannot be given that owner (not running as root).
  bool link(const std::string& at, const std::string& target, uid_t owner) const {
    EXPECT_EQ(symlink(target.c_str(), root.path(at).c_str()), 0) << at;
    return lchown(root.path(at).c_str(), owner, static_cast<gid_t>(-1)) == 0;
  }

  // The folder and entry name `path` (below the root) comes to; "" with errno
  // in `error` when refused.
  std::string resolve(const std::string& path, LinkPolicy policy, std::string& name, int& error) const {
    error = 0;
    const qvp::FileDescriptor folder(openParentFolderByLevels(root.path(path), policy, name));
    if (!folder.valid()) {
      error = errno;
      return "";
    }
    struct stat opened;
    EXPECT_EQ(fstat(folder.get(), &opened), 0);
    for (const char* candidate : {"/Users/alice/docs", "/private/secret", "/Users/alice", "/private"}) {
      struct stat status;
      if (stat(root.path(candidate).c_str(), &status) == 0 && status.st_ino == opened.st_ino &&
          status.st_dev == opened.st_dev) {
        return candidate;
      }
    }
    return "?";
  }

  TempRoot root;
};

TEST_F(OpenByLevels, OpensTheFolderOfAPlainPath) {
  std::string name;
  int error = 0;
  EXPECT_EQ(resolve("/Users/alice/docs/report.txt", LinkPolicy::REFUSE, name, error), "/Users/alice/docs");
  EXPECT_EQ(name, "report.txt");
  // A missing entry still has its folder; ".." and "." steps are taken as they stand.
  EXPECT_EQ(resolve("/Users/alice/docs/./../docs/new.txt", LinkPolicy::REFUSE, name, error), "/Users/alice/docs");
  EXPECT_EQ(name, "new.txt");
}

TEST_F(OpenByLevels, RefusesPathsThatNameNoFileInAFolder) {
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"relative/report.txt", EINVAL},
      {root.path("/Users/alice/docs/"), EISDIR},
      {root.path("/Users/alice/docs/.."), EISDIR},
      {root.path("/Users/alice/docs/."), EISDIR},
      {"/", EISDIR},
      {root.path("/Users/nobody/report.txt"), ENOENT},
      {root.path("/Users/alice/docs/report.txt/x"), ENOTDIR},
  };
  for (const auto& c : cases) {
    std::string name;
    errno = 0;
    EXPECT_EQ(openParentFolderByLevels(c.path, LinkPolicy::FOLLOW_ROOT_OWNED, name), -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
}

TEST_F(OpenByLevels, FollowsOnlyLinksThatRootOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another owner need root";
  ASSERT_TRUE(link("/Users/alice/byroot", root.path("/Users/alice/docs"), 0));
  ASSERT_TRUE(link("/Users/alice/relative", "../alice/docs", 0));
  ASSERT_TRUE(link("/Users/alice/swapped", root.path("/private/secret"), OTHER_USER));
  ASSERT_TRUE(link("/Users/alice/docs/pointer.txt", root.path("/private/secret/report.txt"), OTHER_USER));
  ASSERT_TRUE(link("/Users/alice/docs/alias.txt", "report.txt", 0));
  ASSERT_TRUE(link("/Users/alice/loop1", root.path("/Users/alice/loop2"), 0));
  ASSERT_TRUE(link("/Users/alice/loop2", root.path("/Users/alice/loop1"), 0));

  const struct {
    const char* path;
    LinkPolicy policy;
    const char* folder;
    const char* name;
    int error;
  } cases[] = {
      {"/Users/alice/byroot/report.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "/Users/alice/docs", "report.txt", 0},
      {"/Users/alice/relative/report.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "/Users/alice/docs", "report.txt", 0},
      {"/Users/alice/docs/alias.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "/Users/alice/docs", "report.txt", 0},
      {"/Users/alice/byroot/report.txt", LinkPolicy::REFUSE, "", "", ELOOP},
      {"/Users/alice/docs/alias.txt", LinkPolicy::REFUSE, "", "", ELOOP},
      {"/Users/alice/swapped/report.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "", "", ELOOP},
      {"/Users/alice/docs/pointer.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "", "", ELOOP},
      {"/Users/alice/loop1/report.txt", LinkPolicy::FOLLOW_ROOT_OWNED, "", "", ELOOP},
  };
  for (const auto& c : cases) {
    std::string name;
    int error = 0;
    EXPECT_EQ(resolve(c.path, c.policy, name, error), c.folder) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
}

// A folder itself, as a job's location is opened: every level as above, the
// last one too.
TEST_F(OpenByLevels, OpensAFolderItselfThroughLinksThatRootOwnsOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another owner need root";
  ASSERT_TRUE(link("/Users/alice/byroot", root.path("/Users/alice/docs"), 0));
  ASSERT_TRUE(link("/Users/alice/swapped", root.path("/private/secret"), OTHER_USER));
  const struct {
    std::string path;
    const char* folder;
    int error;
  } cases[] = {
      {root.path("/Users/alice/docs"), "/Users/alice/docs", 0},
      {root.path("/Users//alice/./docs/"), "/Users/alice/docs", 0},
      {root.path("/Users/alice/byroot"), "/Users/alice/docs", 0},
      {root.path("/Users/alice/swapped"), "", ELOOP},
      {root.path("/Users/alice/swapped/"), "", ELOOP},
      {root.path("/Users/alice/docs/report.txt"), "", ENOTDIR},
      {root.path("/Users/nobody"), "", ENOENT},
      {"/", "/", 0},
  };
  for (const auto& c : cases) {
    errno = 0;
    const qvp::FileDescriptor folder(qvp::file_util::openFolderByLevels(c.path, LinkPolicy::FOLLOW_ROOT_OWNED));
    EXPECT_EQ(folder.valid() ? 0 : errno, c.error) << c.path;
    if (!folder.valid()) continue;
    struct stat opened;
    struct stat expected;
    ASSERT_EQ(fstat(folder.get(), &opened), 0);
    ASSERT_EQ(stat(c.folder[1] == '\0' ? "/" : root.path(c.folder).c_str(), &expected), 0);
    EXPECT_TRUE(opened.st_dev == expected.st_dev && opened.st_ino == expected.st_ino) << c.path;
  }
}

}  // namespace
