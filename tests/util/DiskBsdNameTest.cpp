#include "src/util/DiskBsdName.h"

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

TEST(DiskBsdName, OnlyDisksAndTheirVolumesAreDiskNames) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"disk2", true},
      {"disk2s1", true},
      {"/dev/disk12s10", true},
      {"/dev/disk0", true},
      {"", false},
      {"disk", false},
      {"disks1", false},
      {"disk2s", false},
      {"disk2s1s2", false},
      {"disk2x1", false},
      {"/dev/rdisk2", false},
      {"/dev/sda1", false},
      {"/Volumes/disk2s1", false},
      {"/dev//disk2", false},
      {"disk2s1 ", false},
      {"disk2s1; rm -rf /", false},
      {"-disk2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qvp::isDiskBsdName(c.name), c.accepted) << "\"" << c.name << "\"";
}

TEST(DiskBsdName, RefusalIsLoggedAsAnError) {
  qvp_test::TempRoot root;
  root.enableLog();
  EXPECT_TRUE(qvp::acceptDiskBsdName("/dev/disk2s1", "mount"));
  EXPECT_FALSE(qvp::acceptDiskBsdName("/dev/sdb", "mount"));
  EXPECT_NE(root.logText().find("ERROR  Refusing to mount \"/dev/sdb\": not a disk BSD name"), std::string::npos)
      << root.logText();
  EXPECT_EQ(root.logText().find("disk2s1"), std::string::npos);
}

TEST(DiskBsdName, VolumesBelongToTheirOwnDiskOnly) {
  const struct {
    const char* source;
    const char* disk;
    bool onDisk;
  } cases[] = {
      {"/dev/disk2s1", "/dev/disk2", true},
      {"/dev/disk2s12", "disk2", true},
      {"/dev/disk2", "/dev/disk2", true},
      {"/dev/disk21s1", "/dev/disk2", false},
      {"/dev/disk21", "/dev/disk2", false},
      {"/dev/disk3s1", "/dev/disk2", false},
      {"//server/share", "/dev/disk2", false},
      {"map auto_home", "/dev/disk2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qvp::isOnDisk(c.source, c.disk), c.onDisk) << c.source << " on " << c.disk;
}

}  // namespace
