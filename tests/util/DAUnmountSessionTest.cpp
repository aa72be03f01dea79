#include "src/util/DAUnmountSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/RecordingDiskutil.h"
#include "support/TempRoot.h"

namespace {

using qvp::BsdName;
using qvp::DAUnmountSession;
using qvp::tryUnmountDevice;
using qvp_test::RecordingDiskutil;
using qvp_test::TempRoot;

// Long enough for any diskutil run; a run that ends early shows it was stopped.
const double UNBOUNDED_WAIT = 20;

struct DiskUnmount : ::testing::Test {
  TempRoot root;
  RecordingDiskutil diskutil{root};
  DiskUnmount() { root.enableLog(); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

TEST_F(DiskUnmount, UnmountingAVolumeCompletesAndStopsTheLoop) {
  DAUnmountSession session;
  EXPECT_TRUE(tryUnmountDevice(BsdName("/dev/disk2s1", false), session));
  EXPECT_EQ(session.getUnmountsInProgress(), 1);
  EXPECT_EQ(session.runLoop(UNBOUNDED_WAIT), kCFRunLoopRunStopped);
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 0);
  EXPECT_EQ(diskutil.calls(), std::vector<std::string>{"unmount disk2s1"});
  EXPECT_TRUE(logged("INFO   Trying to unmount device: \"/dev/disk2s1\"  ["));
  EXPECT_TRUE(logged("INFO   Unmounted/ejected disk: disk2s1 ["));
  EXPECT_TRUE(logged("DEBUG  no unmounts are in progress, stopping the DA run loop ["));
}

TEST_F(DiskUnmount, EjectingAWholeDiskUnmountsItsMountedVolumesFirst) {
  root.writeFile("/proc/self/mounts",
                 "/dev/disk1s1 / apfs rw 0 0\n"
                 "/dev/disk2s1 /Volumes/ONE msdos rw 0 0\n"
                 "/dev/disk21s1 /Volumes/OTHER msdos rw 0 0\n"
                 "/dev/disk2s2 /Volumes/TWO msdos rw 0 0\n");
  DAUnmountSession session;
  EXPECT_TRUE(tryUnmountDevice(BsdName("/dev/disk2", true), session));
  EXPECT_EQ(session.getUnmountsInProgress(), 3);
  EXPECT_EQ(session.runLoop(UNBOUNDED_WAIT), kCFRunLoopRunStopped);
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 0);
  EXPECT_EQ(diskutil.calls(), (std::vector<std::string>{"unmount disk2s1", "unmount disk2s2", "eject disk2"}))
      << "disk21 is another disk";
  EXPECT_TRUE(logged("INFO   Trying to eject device: \"/dev/disk2\"  ["));
  EXPECT_TRUE(logged("INFO   Trying to unmount device: \"/dev/disk2s2\"  ["));
}

TEST_F(DiskUnmount, VolumeThatIsNotMountedIsNoError) {
  diskutil.failFor("disk2s1", "Volume on disk2s1 is not mounted");
  DAUnmountSession session;
  EXPECT_TRUE(tryUnmountDevice(BsdName("/dev/disk2s1", false), session));
  EXPECT_EQ(session.runLoop(UNBOUNDED_WAIT), kCFRunLoopRunStopped);
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 0);
  EXPECT_TRUE(logged("INFO   Disk is not mounted! ["));
  EXPECT_TRUE(logged("stopping the DA run loop"));
}

TEST_F(DiskUnmount, BusyVolumeCountsAnErrorAndStaysInProgress) {
  const struct {
    const char* message;
    const char* logLine;
  } cases[] = {
      {"Volume KEY on disk2s1 failed to unmount: dissented by PID 812 (/usr/bin/less)",
       "ERROR  Failed to unmount/eject disk 'disk2s1' ! DAError: F8DA0002, Volume KEY on disk2s1 failed to unmount: "
       "dissented by PID 812 (/usr/bin/less) ["},
      {"Unmount failed: Resource busy",
       "ERROR  Failed to unmount/eject disk 'disk2s1' ! DAError: 0000C010, Unmount failed: Resource busy ["},
  };
  for (const auto& c : cases) {
    diskutil.failFor("disk2s1", c.message);
    DAUnmountSession session;
    EXPECT_TRUE(tryUnmountDevice(BsdName("/dev/disk2s1", false), session));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.runLoop(0.3), kCFRunLoopRunTimedOut) << c.message;
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.3);
    EXPECT_EQ(session.getUnmountsInProgress(), 1) << c.message;
    EXPECT_EQ(session.getUnmountErrors(), 1) << c.message;
    EXPECT_TRUE(logged(c.logLine)) << root.logText();
  }
}

TEST_F(DiskUnmount, OtherFailureCountsAnErrorAndEndsTheRequest) {
  // The explanation is shown cut to 127 bytes, never inside a character.
  const std::string explanation = "Could not unmount: " + std::string(107, 'x') + "\xC3\xA9" + "tail";
  diskutil.failFor("disk2s1", explanation);
  DAUnmountSession session;
  EXPECT_TRUE(tryUnmountDevice(BsdName("/dev/disk2s1", false), session));
  EXPECT_EQ(session.runLoop(UNBOUNDED_WAIT), kCFRunLoopRunStopped);
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 1);
  const std::string shown = "Could not unmount: " + std::string(107, 'x') + " [";
  EXPECT_TRUE(logged("ERROR  Failed to unmount/eject disk 'disk2s1' ! DAError: F8DA0001, " + shown)) << root.logText();
}

TEST_F(DiskUnmount, WithoutASessionNothingIsRequested) {
  qvp_platform::setDiskArbitrationAvailable(false);
  DAUnmountSession session;
  qvp_platform::setDiskArbitrationAvailable(true);
  EXPECT_FALSE(tryUnmountDevice(BsdName("/dev/disk2s1", false), session));
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 0);
  EXPECT_TRUE(logged("ERROR  DASessionCreate failed. ["));
  EXPECT_TRUE(logged("ERROR  no disk arbitration session, quitting! ["));
  EXPECT_TRUE(diskutil.calls().empty());
}

TEST_F(DiskUnmount, NamesThatAreNotDiskNamesAreRefused) {
  const struct {
    const char* name;
    bool whole;
  } cases[] = {
      {"/dev/sdb1", false}, {"/dev/disk2s1; reboot", false}, {"-force", false}, {"/Volumes/KEY", false},
      {"../disk2", true},   {"", true},
  };
  DAUnmountSession session;
  for (const auto& c : cases) {
    EXPECT_FALSE(tryUnmountDevice(BsdName(c.name, c.whole), session)) << c.name;
    EXPECT_TRUE(logged(std::string("Refusing to ") + (c.whole ? "eject" : "unmount") + " \"" + c.name + "\"")) << c.name;
  }
  EXPECT_EQ(session.getUnmountsInProgress(), 0);
  EXPECT_EQ(session.getUnmountErrors(), 0);
  EXPECT_EQ(session.runLoop(0), kCFRunLoopRunTimedOut);
  EXPECT_TRUE(diskutil.calls().empty());
}

}  // namespace
