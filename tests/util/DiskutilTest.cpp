#include "src/util/Diskutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RecordingDiskutil.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::RecordingDiskutil;
using qvp_test::TempRoot;

struct Diskutil : ::testing::Test {
  TempRoot root;
  Diskutil() { root.enableLog(); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

TEST_F(Diskutil, ForcedUnmountAndEjectStartDiskutilWithoutWaiting) {
  RecordingDiskutil diskutil(root);
  EXPECT_TRUE(qvp::unmountForcedAsync("/dev/disk2"));
  ASSERT_TRUE(diskutil.waitForCalls(1));
  EXPECT_TRUE(qvp::ejectDiskByRunningDiskutilAsync("/dev/disk2"));
  ASSERT_TRUE(diskutil.waitForCalls(2));
  EXPECT_EQ(diskutil.calls(), (std::vector<std::string>{"unmountDisk force /dev/disk2", "eject /dev/disk2"}));
  EXPECT_TRUE(logged("INFO   Trying to force unmount: /dev/disk2 ["));
  EXPECT_TRUE(logged("INFO   Trying to eject device: /dev/disk2 ["));
}

TEST_F(Diskutil, DiskutilThatCannotStartIsAnError) {
  EXPECT_FALSE(qvp::unmountForcedAsync("/dev/disk2"));
  EXPECT_FALSE(qvp::ejectDiskByRunningDiskutilAsync("/dev/disk2"));
  const std::string log = root.logText();
  const std::string failure = "ERROR  Failed to start diskutil process. [";
  ASSERT_NE(log.find(failure), std::string::npos) << log;
  EXPECT_NE(log.find(failure, log.find(failure) + 1), std::string::npos) << "once for each";
}

TEST_F(Diskutil, MountWaitsForDiskutilAndReportsItsStatus) {
  RecordingDiskutil diskutil(root);
  EXPECT_TRUE(qvp::mountVolumeByRunningDiskutil("/dev/disk2s1"));
  EXPECT_EQ(diskutil.calls(), std::vector<std::string>{"mount /dev/disk2s1"}) << "waited for";
  EXPECT_TRUE(logged("INFO   Trying to mount device: '/dev/disk2s1' ["));
  EXPECT_TRUE(logged(" status is: 0 (x00000000) ["));

  diskutil.failFor("disk2s2", "Volume on disk2s2 failed to mount");
  EXPECT_FALSE(qvp::mountVolumeByRunningDiskutil("/dev/disk2s2"));
  EXPECT_TRUE(logged(" status is: 256 (x00000100) ["));
  EXPECT_TRUE(logged("ERROR  setup diskutil process failure: 256 ["));
}

TEST_F(Diskutil, MountWithoutDiskutilReportsTheFailedExecution) {
  EXPECT_FALSE(qvp::mountVolumeByRunningDiskutil("/dev/disk2s1"));
  EXPECT_TRUE(logged(" status is: 65280 (x0000ff00) ["));
  EXPECT_TRUE(logged("ERROR  failed to `execv` child process ["));
}

TEST_F(Diskutil, NamesThatAreNotDiskNamesAreRefused) {
  RecordingDiskutil diskutil(root);
  const char* const names[] = {"/dev/sdb", "disk2 force", "-all", "/dev/disk2s1/../../x", ""};
  for (const char* name : names) {
    EXPECT_FALSE(qvp::unmountForcedAsync(name)) << name;
    EXPECT_FALSE(qvp::ejectDiskByRunningDiskutilAsync(name)) << name;
    EXPECT_FALSE(qvp::mountVolumeByRunningDiskutil(name)) << name;
    for (const char* action : {"unmount", "eject", "mount"}) {
      EXPECT_TRUE(logged(std::string("ERROR  Refusing to ") + action + " \"" + name + "\": not a disk BSD name"))
          << name;
    }
  }
  EXPECT_TRUE(diskutil.calls().empty());
}

}  // namespace
