#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

TEST(MountTable, ListsEveryMountedFileSystemWithItsSize) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/Volumes/My Disk"));
  root.writeFile("/proc/self/mounts",
                 "/dev/disk2s1 " + root.path("/Volumes/My\\040Disk") + " msdos rw 0 0\n" +
                     "//server/share /Volumes/gone smbfs rw 0 0\n");
  struct statfs* entries = nullptr;
  ASSERT_EQ(getmntinfo(&entries, MNT_WAIT), 2);
  EXPECT_STREQ(entries[0].f_mntfromname, "/dev/disk2s1");
  EXPECT_EQ(std::string(entries[0].f_mntonname), root.path("/Volumes/My Disk"));
  EXPECT_STREQ(entries[0].f_fstypename, "msdos");
  EXPECT_GT(entries[0].f_bsize, 0u);
  EXPECT_GT(entries[0].f_blocks, 0u);
  EXPECT_STREQ(entries[1].f_mntfromname, "//server/share");
  EXPECT_EQ(entries[1].f_blocks, 0u) << "a mount point that cannot be examined has no size";
}

TEST(MountTable, UnreadableTableGivesNothing) {
  TempRoot root;
  struct statfs* entries = nullptr;
  errno = 0;
  EXPECT_EQ(getmntinfo(&entries, MNT_NOWAIT), 0);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(getmntinfo(nullptr, MNT_WAIT), 0);
}

}  // namespace
