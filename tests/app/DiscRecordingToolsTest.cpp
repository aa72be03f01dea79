// Controlling the disc of a USB optical drive through the disc-recording
// framework: which discs go, which stay, and that the drive is always let go.

#include "app/DiscRecordingTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "db/DbTestSupport.h"
#include "support/TempRoot.h"
#include "support/UsbOpticalDrive.h"

namespace {

using qvp::dr::controlDRDevice;
using qvp::dr::DrDeviceOperation;
using qvp_platform::OpticalDriveActivity;
using qvp_platform::OpticalDriveStatus;
using qvp_test::countOf;

std::atomic<int> g_waits{0};
void countWait() { ++g_waits; }

OpticalDriveStatus disc(const char* state, bool hasInfo, int blank, bool appendable) {
  OpticalDriveStatus status;
  status.mediaState = state;
  status.hasMediaInfo = hasInfo;
  status.blank = blank;
  status.appendable = appendable;
  return status;
}

const char PRESENT[] = "DRDeviceMediaStateMediaPresent";
const char IN_TRANSITION[] = "DRDeviceMediaStateInTransition";

const OpticalDriveStatus BLANK_DVD = qvp_test::blankDvd();
const OpticalDriveStatus PRESSED_CD = qvp_test::pressedDisc();
const OpticalDriveStatus LOADING = disc(IN_TRANSITION, false, -1, false);

struct OpticalDiscControl : ::testing::Test {
  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  qvp_test::UsbOpticalDrive drive{"DVD-1"};

  OpticalDiscControl() {
    qvp_platform::resetOpticalDrives();
    g_waits = 0;
    qvp::dr::setTransitionRetryWait(countWait);
  }
  ~OpticalDiscControl() override {
    qvp::dr::setTransitionRetryWait(nullptr);
    qvp_platform::resetOpticalDrives();
  }

  bool control(DrDeviceOperation op) { return controlDRDevice(drive.path().c_str(), op); }
  OpticalDriveActivity activity() const { return qvp_platform::opticalDriveActivity(drive.path()); }
  size_t logCount(const std::string& text) const { return countOf(root.logText(), text); }

  // The drive object is let go exactly once, whatever happened.
  void expectDriveReleased() const {
    const OpticalDriveActivity seen = activity();
    EXPECT_EQ(seen.devicesMade, 1u);
    EXPECT_EQ(seen.devicesReleased, 1u);
    EXPECT_EQ(seen.exclusiveAcquired, seen.exclusiveReleased) << "exclusive access is always given back";
  }
};

TEST_F(OpticalDiscControl, MakingReadOnlyEjectsOnlyDiscsThatCanBeWritten) {
  struct Case {
    const char* message;
    OpticalDriveStatus status;
    bool ejected;
    const char* stateLine;
  };
  const Case cases[] = {
      {"blank appendable DVD", BLANK_DVD, true, "make read-only CD/DVD state: 4 (writable)"},
      {"pressed CD", PRESSED_CD, false, "make read-only CD/DVD state: 3 (non-writable)"},
      {"blank disc that cannot be appended to", disc(PRESENT, true, 1, false), false,
       "make read-only CD/DVD state: 3 (non-writable)"},
      {"present disc without media information", disc(PRESENT, false, -1, false), false,
       "make read-only CD/DVD state: 1 (non-writable)"},
      {"empty drive", disc("DRDeviceMediaStateNone", false, -1, false), false,
       "make read-only CD/DVD state: 1 (non-writable)"},
      {"status without a media state", disc("", false, -1, false), false,
       "make read-only CD/DVD state: 0 (non-writable)"},
  };
  for (const Case& c : cases) {
    qvp_platform::resetOpticalDrives();
    qvp_platform::setOpticalDriveStatuses(drive.path(), {c.status});
    const size_t linesBefore = logCount(c.stateLine);
    EXPECT_TRUE(control(qvp::dr::DR_OPERATION_MAKE_READ_ONLY)) << c.message;
    EXPECT_EQ(activity().ejects, c.ejected ? 1u : 0u) << c.message;
    EXPECT_EQ(logCount(c.stateLine), linesBefore + 1) << c.message << root.logText();
    EXPECT_EQ(g_waits, 0) << c.message;
    expectDriveReleased();
  }
  EXPECT_EQ(logCount("Optical media state is: DRDeviceMediaStateNone, returning NotPresent"), 1u);
}

TEST_F(OpticalDiscControl, ADiscStillLoadingIsAskedAgainFiveTimesAtMost) {
  qvp_platform::setOpticalDriveStatuses(drive.path(), {LOADING, LOADING, LOADING, BLANK_DVD});
  EXPECT_TRUE(control(qvp::dr::DR_OPERATION_MAKE_READ_ONLY));
  EXPECT_EQ(g_waits, 3);
  EXPECT_EQ(activity().ejects, 1u) << "the disc turned out writable";
  EXPECT_EQ(logCount("re-tried to get media writable status, result: 2"), 2u);
  EXPECT_EQ(logCount("re-tried to get media writable status, result: 4"), 1u);
  expectDriveReleased();

  qvp_platform::resetOpticalDrives();
  g_waits = 0;
  qvp_platform::setOpticalDriveStatuses(drive.path(), {LOADING});
  EXPECT_TRUE(control(qvp::dr::DR_OPERATION_MAKE_READ_ONLY)) << "a disc that never settles is left alone";
  EXPECT_EQ(g_waits, 5);
  EXPECT_EQ(activity().statusCopies, 6u);
  EXPECT_EQ(activity().ejects, 0u);
  EXPECT_EQ(logCount("make read-only CD/DVD state: 2 (non-writable)"), 1u);
  expectDriveReleased();
}

TEST_F(OpticalDiscControl, EjectingTakesAnyDisc) {
  qvp_platform::setOpticalDriveStatuses(drive.path(), {PRESSED_CD});
  EXPECT_TRUE(control(qvp::dr::DR_OPERATION_EJECT));
  EXPECT_EQ(activity().ejects, 1u);
  EXPECT_EQ(activity().statusCopies, 0u) << "ejecting does not ask what the disc is";
  EXPECT_EQ(logCount("Ejecting optical media ..."), 1u);
  EXPECT_EQ(logCount("Ejected optical media, cleaning up"), 1u);
  expectDriveReleased();
}

TEST_F(OpticalDiscControl, FailuresReturnFalseAndLetTheDriveGo) {
  // Another program holds the drive.
  qvp_platform::setOpticalDriveHeldElsewhere(drive.path(), true);
  EXPECT_FALSE(control(qvp::dr::DR_OPERATION_EJECT));
  EXPECT_EQ(logCount("ERROR  acquire exclusive access to Disc Recorder device failed, code: "), 1u) << root.logText();
  EXPECT_EQ(activity().ejects, 0u);
  expectDriveReleased();

  // The eject itself fails: the disc is still there, so this is no success.
  qvp_platform::resetOpticalDrives();
  qvp_platform::failOpticalDriveEjects(drive.path(), -5);
  EXPECT_FALSE(control(qvp::dr::DR_OPERATION_EJECT));
  EXPECT_EQ(logCount("ERROR  Failed to eject optical media, code: -5"), 1u) << root.logText();
  EXPECT_EQ(logCount("Ejected optical media, cleaning up"), 0u);
  expectDriveReleased();

  // An operation that does not exist.
  qvp_platform::resetOpticalDrives();
  EXPECT_FALSE(control(static_cast<DrDeviceOperation>(3)));
  EXPECT_EQ(logCount("ERROR  invalid parameter 3 in DR device control!"), 1u);
  expectDriveReleased();
}

TEST_F(OpticalDiscControl, NothingToDoOrNoDriveMakesNoDriveObject) {
  EXPECT_TRUE(control(qvp::dr::DR_OPERATION_NONE));
  EXPECT_EQ(activity().devicesMade, 0u);

  const std::string unknown = "IOService:/IOUSBHostDevice@99/NoSuchDisc";
  EXPECT_FALSE(controlDRDevice(unknown.c_str(), qvp::dr::DR_OPERATION_EJECT));
  EXPECT_EQ(qvp_platform::opticalDriveActivity(unknown).devicesMade, 0u);
  EXPECT_EQ(logCount("Failed to obtain DRDevice instance"), 1u);
  EXPECT_EQ(logCount("ERROR "), 0u) << "an unknown drive is no error";
}

TEST(OpticalOperations, FollowTheDrivesRight) {
  struct Case {
    DeviceRight right;
    DrDeviceOperation op;
  };
  const Case cases[] = {
      {DEVICE_RIGHT_DENY, qvp::dr::DR_OPERATION_EJECT},
      {DEVICE_RIGHT_READ_ONLY, qvp::dr::DR_OPERATION_MAKE_READ_ONLY},
      {DEVICE_RIGHT_USER_SET, qvp::dr::DR_OPERATION_MAKE_READ_ONLY},
      {DEVICE_RIGHT_ALLOW, qvp::dr::DR_OPERATION_NONE},
      {static_cast<DeviceRight>(700), qvp::dr::DR_OPERATION_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(qvp::dr::operationForRight(c.right), c.op) << static_cast<int>(c.right);
}

}  // namespace
