#include <DiskArbitration/DiskArbitration.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/RecordingDiskutil.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::RecordingDiskutil;
using qvp_test::TempRoot;

// What one completion call-back saw.
struct Outcome {
  std::string disk;
  bool dissented;
  DAReturn status;
  std::string text;
};

struct Outcomes {
  std::vector<Outcome> seen;
  size_t stopAfter = 1;
};

void record(DADiskRef disk, DADissenterRef dissenter, void* context) {
  auto* outcomes = static_cast<Outcomes*>(context);
  Outcome outcome = {DADiskGetBSDName(disk), dissenter != nullptr, DADissenterGetStatus(dissenter), ""};
  char text[256];
  CFStringRef statusString = DADissenterGetStatusString(dissenter);
  if (statusString != nullptr && CFStringGetCString(statusString, text, sizeof(text), kCFStringEncodingUTF8)) {
    outcome.text = text;
  }
  outcomes->seen.push_back(outcome);
  if (outcomes->seen.size() >= outcomes->stopAfter) CFRunLoopStop(CFRunLoopGetCurrent());
}

// A session scheduled on the current thread's loop for the length of a test.
struct ScheduledSession {
  DASessionRef session = DASessionCreate(kCFAllocatorDefault);
  ScheduledSession() { DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode); }
  ~ScheduledSession() {
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(session);
  }
  // Requests an unmount (or eject) of `name` and runs the loop until `outcomes`
  // has its calls.
  void request(const char* name, bool eject, Outcomes& outcomes) const {
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, name);
    ASSERT_NE(disk, nullptr) << name;
    if (eject) {
      DADiskEject(disk, kDADiskEjectOptionDefault, &record, &outcomes);
    } else {
      DADiskUnmount(disk, kDADiskUnmountOptionDefault, &record, &outcomes);
    }
    CFRelease(disk);
  }
};

TEST(DiskArbitration, UnmountAndEjectRunDiskutilAndCompleteOnTheRunLoop) {
  TempRoot root;
  RecordingDiskutil diskutil(root);
  ScheduledSession da;
  Outcomes outcomes;
  outcomes.stopAfter = 2;
  da.request("/dev/disk2s1", false, outcomes);
  da.request("disk2", true, outcomes);
  EXPECT_TRUE(outcomes.seen.empty()) << "call-backs arrive only while the loop runs";
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
  ASSERT_EQ(outcomes.seen.size(), 2u);
  EXPECT_EQ(outcomes.seen[0].disk, "disk2s1");
  EXPECT_FALSE(outcomes.seen[0].dissented);
  EXPECT_EQ(outcomes.seen[1].disk, "disk2");
  EXPECT_FALSE(outcomes.seen[1].dissented);
  EXPECT_EQ(diskutil.calls(), (std::vector<std::string>{"unmount disk2s1", "eject disk2"}));
}

TEST(DiskArbitration, FailingDiskutilDissentsWithAStatusFromItsMessage) {
  const struct {
    const char* message;
    DAReturn status;
    const char* text;
  } cases[] = {
      {"Volume KEY on disk2s1 failed to unmount: dissented by PID 812 (/usr/bin/less)", kDAReturnBusy,
       "Volume KEY on disk2s1 failed to unmount: dissented by PID 812 (/usr/bin/less)"},
      {"\n  Volume is busy  \nsecond line", kDAReturnBusy, "Volume is busy"},
      {"Unmount failed: Resource busy", unix_err(EBUSY), "Unmount failed: Resource busy"},
      {"disk2s1 is Not Mounted", kDAReturnNotMounted, "disk2s1 is Not Mounted"},
      {"Could not find disk: disk2s1", kDAReturnError, "Could not find disk: disk2s1"},
      {"", kDAReturnError, ""},
  };
  for (const auto& c : cases) {
    TempRoot root;
    RecordingDiskutil diskutil(root);
    diskutil.failFor("disk2s1", c.message);
    ScheduledSession da;
    Outcomes outcomes;
    da.request("disk2s1", false, outcomes);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped) << c.message;
    ASSERT_EQ(outcomes.seen.size(), 1u) << c.message;
    EXPECT_TRUE(outcomes.seen[0].dissented) << c.message;
    EXPECT_EQ(outcomes.seen[0].status, c.status) << c.message;
    EXPECT_EQ(outcomes.seen[0].text, c.text) << c.message;
  }
}

TEST(DiskArbitration, MissingDiskutilDissentsWithoutText) {
  TempRoot root;
  ScheduledSession da;
  Outcomes outcomes;
  da.request("disk2s1", false, outcomes);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
  ASSERT_EQ(outcomes.seen.size(), 1u);
  EXPECT_TRUE(outcomes.seen[0].dissented);
  EXPECT_EQ(outcomes.seen[0].status, kDAReturnError);
  EXPECT_EQ(outcomes.seen[0].text, "");
}

TEST(DiskArbitration, CompletionsWaitUntilTheSessionIsScheduled) {
  TempRoot root;
  RecordingDiskutil diskutil(root);
  DASessionRef session = DASessionCreate(kCFAllocatorDefault);
  ASSERT_NE(session, nullptr);
  Outcomes outcomes;
  DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, "disk3s2");
  DADiskUnmount(disk, kDADiskUnmountOptionForce, &record, &outcomes);
  CFRelease(disk);
  ASSERT_TRUE(diskutil.waitForCalls(1));
  EXPECT_EQ(diskutil.calls()[0], "unmount force disk3s2");
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false), kCFRunLoopRunFinished)
      << "the loop has no source of the session yet";
  DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
  EXPECT_EQ(outcomes.seen.size(), 1u);
  DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  CFRelease(session);
}

TEST(DiskArbitration, DisksAreMadeOnlyFromDeviceNames) {
  ScheduledSession da;
  const char* const refused[] = {"", "/dev/", "-force", "../disk2", "disk2 s1", "/tmp/disk2", "disk2;reboot"};
  for (const char* name : refused) {
    EXPECT_EQ(DADiskCreateFromBSDName(kCFAllocatorDefault, da.session, name), nullptr) << name;
  }
  EXPECT_EQ(DADiskCreateFromBSDName(kCFAllocatorDefault, da.session, nullptr), nullptr);
  EXPECT_EQ(DADiskCreateFromBSDName(kCFAllocatorDefault, nullptr, "disk2"), nullptr);
  DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, da.session, "/dev/disk4s1");
  ASSERT_NE(disk, nullptr);
  EXPECT_STREQ(DADiskGetBSDName(disk), "disk4s1");
  CFRelease(disk);
}

TEST(DiskArbitration, SessionCreationCanBeMadeToFail) {
  qvp_platform::setDiskArbitrationAvailable(false);
  EXPECT_EQ(DASessionCreate(kCFAllocatorDefault), nullptr);
  qvp_platform::setDiskArbitrationAvailable(true);
  DASessionRef session = DASessionCreate(kCFAllocatorDefault);
  EXPECT_NE(session, nullptr);
  CFRelease(session);
}

}  // namespace
