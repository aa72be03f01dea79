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

TEST(MountTable, NamesLinuxNetworkFileSystemsAsMacOSDoes) {
  TempRoot root;
  root.writeFile("/proc/self/mounts",
                 "//srv/docs /mnt/docs cifs rw,vers=3.0,username=ann,uid=0 0 0\n"
                 "//srv/pub /mnt/pub smb3 rw,vers=3.1.1 0 0\n"
                 "//bob@srv/home /mnt/home cifs rw,username=ann 0 0\n"
                 "srv:/export /mnt/export nfs4 rw,vers=4.2 0 0\n"
                 "srv:/old /mnt/old nfs rw 0 0\n"
                 "/dev/sda1 / ext4 rw 0 0\n");
  const struct {
    const char* type;
    const char* from;
  } expected[] = {
      {"smbfs", "//ann@srv/docs"}, {"smbfs", "//srv/pub"}, {"smbfs", "//bob@srv/home"},
      {"nfs", "srv:/export"},      {"nfs", "srv:/old"},    {"ext4", "/dev/sda1"},
  };
  struct statfs* entries = nullptr;
  ASSERT_EQ(getmntinfo(&entries, MNT_WAIT), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(entries[i].f_fstypename, expected[i].type) << "entry " << i;
    EXPECT_STREQ(entries[i].f_mntfromname, expected[i].from) << "entry " << i;
  }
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
