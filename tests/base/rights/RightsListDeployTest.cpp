#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "app/QvpDevice.h"
#include "db/DbTestSupport.h"
#include "kext/QvpKextClient.h"
#include "PlatformTestInterface.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightsList.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/PluggedDevices.h"
#include "support/RecordingDiskutil.h"
#include "support/TempRoot.h"
#include "support/UsbOpticalDrive.h"
#include "support/WaitUntil.h"

namespace {

using qvp::DeviceString;
using qvp::QvpDevice;
using qvp::RightItem;
using qvp::RightsList;
using qvp_test::countOf;
using qvp_test::databasePath;
using qvp_test::TempRoot;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char DEQUEUED[] = "Dequeued disk unmount/eject job with ";

// A policy with its registry over a real database below a private root; no
// kernel-extension connection.
struct Deployment {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  qvp::OptionsStore options;
  qvp::DbConnection db{databasePath(root)};
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
  // The log holds the rights list; the rights list is handed the log afterwards.
  RightsList rights;
  qvp_test::EventsLogHarness eventsLog{options, db, devices, &rights};
  qvp::EventsLog& events = *eventsLog;

  Deployment() {
    rights.initialize(&db, nullptr, &options, &devices, &events, nullptr, nullptr);
    rights.setApplicationStartDelay(std::chrono::milliseconds(0));
  }
  // Deploy jobs use the events log, which goes before the rights list.
  ~Deployment() { rights.stopDeployQueue(); }

  QvpDevice* connect(const char* line) {
    devices.updateConnected(DeviceString(line), true, events, false);
    QvpDevice scratch;
    scratch.update(DeviceString(line), false);
    return devices.findDevice(scratch);
  }
  // Deploys through the kernel extension's client instead of to nowhere.
  void useKernel(qvp::QvpKextClient& client) {
    rights.initialize(&db, &client, &options, &devices, &events, nullptr, nullptr);
  }
  void setRules(std::vector<RightItem> rules) { rights.setRights(rules, false); }
  // The types of the stored events, in order.
  std::vector<int> eventTypes() const { return qvp_test::storedEventTypes(databasePath(root)); }
  size_t jobsDone() const { return countOf(root.logText(), DEQUEUED); }
  // Waits a little for the worker; false when it did not get there.
  bool waitForJobs(size_t count) const {
    return qvp_test::waitUntil([&] { return jobsDone() >= count; });
  }
  // Keeps the worker busy with a first job whose unmount waits until the test
  // writes "/gate".
  void occupyWorkerUntilGate() {
    root.writeFile("/usr/sbin/diskutil",
                   "#!/bin/sh\nwhile [ ! -e \"$QVP_ROOT/gate\" ]; do sleep 0.01; done\nexit 0\n", 0755);
    QvpDevice* disk = connect(USB_DISK);
    devices.pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk2s1")}, nullptr);
    rights.ensureTovmiraRun(disk);
  }
  // Position of `text` in the log, npos when absent.
  size_t at(const std::string& text) const { return root.logText().find(text); }
};

RightItem rule(int type, unsigned vendorId, unsigned productId, const char* serial, int right) {
  return RightItem(static_cast<DeviceType>(type), vendorId, productId, serial, static_cast<DeviceRight>(right), false,
                   "", false, "", 0);
}

TEST(RightsDeployment, JobUnmountsThenPushesThenRemounts) {
  Deployment d;
  qvp_test::RecordingDiskutil diskutil(d.root);
  QvpDevice* disk = d.connect(USB_DISK);
  ASSERT_NE(disk, nullptr);
  d.devices.pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk2\tWhole"),
                          DeviceString(std::string(USB_DISK) + "\tdisk2s1"),
                          DeviceString(std::string(USB_DISK) + "\tdisk2s600")},
                         nullptr);

  RightsList::DispEvent job;
  job.bsdNames = {qvp::BsdName("/dev/disk3s1", false)};
  job.rightsText = "1\t781\t5567\tAB12\t0";
  job.device = disk;
  RightsList::DispEventProcessor(&d.rights)(job);

  // The whole medium and the application's own volume are not mounted.
  EXPECT_EQ(diskutil.calls(), (std::vector<std::string>{"unmount disk3s1", "mount /dev/disk2s1"}));
  const size_t dequeued = d.at("DEBUG  Dequeued disk unmount/eject job with 1 disks, right list has: 17 bytes");
  const size_t unmounted = d.at("DEBUG  disk arbitration unmount run loop exited");
  const size_t pushed = d.at("DEBUG  sending rights list to the kernel extension...");
  const size_t mounted = d.at("INFO   About to mount BSD name: '/dev/disk2s1'");
  // The remounted volume is in no mount table here: the application cannot start.
  const size_t started = d.at("WARN   Tovmira was not started!");
  ASSERT_NE(started, std::string::npos) << d.root.logText();
  EXPECT_LT(d.at("ERROR  Failed to get mount point!"), started);
  EXPECT_LT(dequeued, unmounted);
  EXPECT_LT(unmounted, pushed);
  EXPECT_LT(pushed, mounted);
  EXPECT_LT(mounted, started);
}

TEST(RightsDeployment, FailedUnmountsAreForced) {
  Deployment d;
  qvp_test::RecordingDiskutil diskutil(d.root);
  diskutil.failFor("disk3s1", "Unmount of disk3s1 failed: at least one volume could not be unmounted");
  RightsList::DispEvent job;
  job.bsdNames = {qvp::BsdName("/dev/disk3s1", false)};
  RightsList::DispEventProcessor(&d.rights)(job);
  ASSERT_TRUE(diskutil.waitForCalls(2));
  EXPECT_EQ(diskutil.calls(), (std::vector<std::string>{"unmount disk3s1", "unmountDisk force /dev/disk3s1"}));
  EXPECT_EQ(d.at("sending rights list"), std::string::npos) << "an empty text is not pushed";
}

TEST(RightsDeployment, ChangedRightsOfConnectedDevicesWriteEvents) {
  struct Case {
    const char* message;
    int newRight;
    std::vector<int> events;
    unsigned discEjects;  // of the blank DVD in the drive whose disc the watcher recorded
  };
  const Case cases[] = {
      {"allowed to read-only", 10, {4}, 1},
      {"allowed to denied", 0, {4}, 1},
      {"unchanged", 1, {}, 0},
  };
  qvp_test::UsbOpticalDrive drive("DVD-7");
  for (const Case& c : cases) {
    Deployment d;
    qvp_platform::resetOpticalDrives();
    qvp_platform::setOpticalDriveStatuses(drive.path(), {qvp_test::blankDvd()});
    QvpDevice* disk = d.connect(USB_DISK);
    disk->setDRDevicePath(drive.path().c_str());
    QvpDevice* gone = d.connect("1\t781\t5567\tOLD\tSanDisk\tCruzer\t1");
    d.devices.updateConnected(DeviceString("1\t781\t5567\tOLD\tSanDisk\tCruzer\t1"), false, d.events, false);
    const size_t before = d.eventTypes().size();
    d.setRules({rule(1, 0x781, 0x5567, "", c.newRight)});
    d.rights.deployRights(RightsList::DEPLOY_NEW_RIGHTS);
    const std::vector<int> all = d.eventTypes();
    EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), c.events) << c.message;
    EXPECT_EQ(static_cast<int>(disk->getAccessRight()), c.newRight) << c.message;
    EXPECT_EQ(static_cast<int>(gone->getAccessRight()), c.newRight) << "disconnected devices change silently";
    ASSERT_TRUE(d.waitForJobs(1)) << c.message;
    EXPECT_NE(d.at("right list has: 13 bytes"), std::string::npos) << c.message << d.root.logText();
    EXPECT_EQ(qvp_platform::opticalDriveActivity(drive.path()).ejects, c.discEjects) << c.message;
    const std::string opticalLine = "Set optical disk unit right: " + std::to_string(c.newRight) +
                                    ", device 781,5567 'AB12' 'SanDisk' 'Cruzer'";
    EXPECT_EQ(countOf(d.root.logText(), opticalLine), c.events.empty() ? 0u : 1u) << c.message;
    if (!c.events.empty()) {
      EXPECT_LT(d.at("Device right has changed"), d.at(opticalLine)) << c.message;
    }
  }
  qvp_platform::resetOpticalDrives();
}

TEST(RightsDeployment, UserSetRuleForTheApplicationIsKeptOnce) {
  Deployment d;
  qvp_test::RecordingDiskutil diskutil(d.root);
  QvpDevice* disk = d.connect("1\t781\t5567\tAB12\tSanDisk\tCruzer\t258");  // right 600
  d.rights.ensureTovmiraRun(disk);
  d.rights.ensureTovmiraRun(disk);
  EXPECT_EQ(d.rights.userSetRuleCount(), 1u);
  std::string text;
  d.rights.toStringForKext(text, RightsList::CLIENT_BY_RULES);
  EXPECT_EQ(text, "1\t781\t5567\tAB12\t66");
  ASSERT_TRUE(d.waitForJobs(2));
  d.rights.removeUserSetRights(disk);
  EXPECT_EQ(d.rights.userSetRuleCount(), 0u);
}

TEST(RightsDeployment, ApplicationRunWithoutRight600PushesNothingButRemounts) {
  Deployment d;
  qvp_test::RecordingDiskutil diskutil(d.root);
  QvpDevice* disk = d.connect(USB_DISK);
  d.devices.pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk2s1")}, nullptr);
  d.rights.ensureTovmiraRun(disk);
  ASSERT_TRUE(d.waitForJobs(1));
  ASSERT_TRUE(diskutil.waitForCalls(1));
  EXPECT_EQ(diskutil.calls(), std::vector<std::string>{"mount /dev/disk2s1"});
  EXPECT_EQ(d.rights.userSetRuleCount(), 0u);
  EXPECT_NE(d.at("right list has: 0 bytes"), std::string::npos);
}

TEST(RightsDeployment, FullQueueDropsNewJobs) {
  Deployment d;
  d.occupyWorkerUntilGate();
  ASSERT_TRUE(d.waitForJobs(1));

  for (size_t i = 0; i < RightsList::DEPLOY_QUEUE_BOUND + 1; ++i) {
    d.rights.deployRights(RightsList::DEPLOY_DATABASE_CLEARED);
  }
  d.root.writeFile("/gate", "");
  ASSERT_TRUE(d.waitForJobs(2));
  d.rights.deployRights(RightsList::DEPLOY_DATABASE_CLEARED);  // room again
  ASSERT_TRUE(d.waitForJobs(RightsList::DEPLOY_QUEUE_BOUND + 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(d.jobsDone(), RightsList::DEPLOY_QUEUE_BOUND + 2) << "the 301st waiting job was dropped";
}

TEST(RightsDeployment, StoppedQueueFinishesTheRunningJobAndDropsLaterOnes) {
  Deployment d;
  d.occupyWorkerUntilGate();
  ASSERT_TRUE(d.waitForJobs(1));
  d.rights.deployRights(RightsList::DEPLOY_DATABASE_CLEARED);  // waiting behind the first

  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.root.writeFile("/gate", "");
  });
  d.rights.stopDeployQueue();  // returns once the running job is over
  opener.join();
  d.rights.deployRights(RightsList::DEPLOY_DATABASE_CLEARED);
  EXPECT_EQ(d.jobsDone(), 1u);
  EXPECT_NE(d.at("The rights deploy queue is stopped, the job is dropped"), std::string::npos);
}

// The whole path with the kernel stand-in: a stick the registry knows, its medium
// paired through the kernel extension, the rights pushed to it.
TEST(RightsDeployment, UnmountsPairedVolumesByReasonAndRightThenPushes) {
  struct Case {
    const char* message;
    RightsList::RightsDeployReason reason;
    int right;
    bool unmounted;
  };
  const Case cases[] = {
      {"denied at start-up", RightsList::DEPLOY_STARTUP, 0, true},
      {"denied at any reason", RightsList::DEPLOY_OUTSIDE_NETWORK_CHANGED, 0, true},
      {"read-only at start-up", RightsList::DEPLOY_STARTUP, 10, true},
      {"read-only, unchanged, outside start-up", RightsList::DEPLOY_OUTSIDE_NETWORK_CHANGED, 10, false},
      {"content policies never unmount", RightsList::DEPLOY_NEW_CONTENT_POLICIES, 0, false},
  };
  for (const Case& c : cases) {
    qvp_test::PluggedDevices plugged;
    qvp::QvpKextClient client;
    ASSERT_TRUE(client.isConnected()) << c.message;
    Deployment d;
    qvp_test::RecordingDiskutil diskutil(d.root);
    d.useKernel(client);
    d.setRules({rule(1, 0x781, 0x5567, "", c.right)});
    // The registry already holds the stick with its current right, so the right
    // does not change during the deployment.
    const std::string line = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t" + std::string(c.right == 0 ? "0" : "a");
    d.connect(line.c_str());
    plugged.plug(qvp_test::usbStick(0x781, 0x5567, "AB12", "disk5", "SanDisk", "Cruzer"));

    d.rights.deployRights(c.reason);
    // Jobs run one at a time: once a second one starts, the first is done.
    d.rights.deployRights(RightsList::DEPLOY_NEW_CONTENT_POLICIES);
    ASSERT_TRUE(d.waitForJobs(2)) << c.message;
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    if (c.unmounted) {
      EXPECT_NE(d.at("DEBUG  Dequeued disk unmount/eject job with 1 disks"), std::string::npos) << c.message;
      ASSERT_TRUE(diskutil.waitForCalls(1)) << c.message;
      EXPECT_EQ(diskutil.calls(), std::vector<std::string>{"eject disk5"}) << c.message;
      EXPECT_LT(d.at("disk arbitration unmount run loop exited"), d.at("sending rights list to the kernel extension"))
          << c.message;
    } else {
      EXPECT_EQ(d.at("DEBUG  Dequeued disk unmount/eject job with 1 disks"), std::string::npos) << c.message;
      EXPECT_TRUE(diskutil.calls().empty()) << c.message;
    }
    if (c.right == 0) {
      qvp_kernel_platform::PluggedDevice* next =
          plugged.plug(qvp_test::usbStick(0x781, 0x5567, "CD34", "", "SanDisk", "Cruzer"));
      EXPECT_TRUE(qvp_test::mountableNames(next).empty()) << c.message << ": the pushed text denies the sticks";
    }
  }
}

TEST(RightsDeployment, RemovingTheLastRuleLiftsItInTheKernel) {
  qvp_test::PluggedDevices plugged;
  qvp::QvpKextClient client;
  ASSERT_TRUE(client.isConnected());
  Deployment d;
  d.useKernel(client);
  d.setRules({rule(1, 0x781, 0x5567, "", 0)});
  d.rights.deployRights(RightsList::DEPLOY_NEW_RIGHTS);
  d.setRules({});
  d.rights.deployRights(RightsList::DEPLOY_NEW_RIGHTS);
  ASSERT_TRUE(d.waitForJobs(2));
  // Jobs run one at a time: the third starts after the second has pushed.
  d.rights.deployRights(RightsList::DEPLOY_NEW_CONTENT_POLICIES);
  ASSERT_TRUE(d.waitForJobs(3));
  EXPECT_NE(d.at("right list has: 0 bytes"), std::string::npos) << d.root.logText();
  EXPECT_EQ(countOf(d.root.logText(), "sending rights list to the kernel extension"), 3u)
      << "an empty table is pushed too";

  qvp_kernel_platform::PluggedDevice* stick =
      plugged.plug(qvp_test::usbStick(0x781, 0x5567, "EF56", "", "SanDisk", "Cruzer"));
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_FALSE(qvp_test::mountableNames(stick).empty()) << "no deny rule is left in the kernel";
  EXPECT_EQ(client.sendRightsList(""), 0);
}

// Deny every stick but the one the allow rule names: the kernel hides and passes
// exactly the sticks the daemon records as denied and allowed.
TEST(RightsDeployment, KernelAndDaemonTakeARuleSerialAsTheWholeSerial) {
  qvp_test::PluggedDevices plugged;
  qvp::QvpKextClient client;
  ASSERT_TRUE(client.isConnected());
  Deployment d;
  d.useKernel(client);
  d.setRules({rule(1, 0, 0, "", 0), rule(1, 0, 0, "AB", 1)});
  d.rights.deployRights(RightsList::DEPLOY_NEW_RIGHTS);
  // Jobs run one at a time: the second starts after the first has pushed.
  d.rights.deployRights(RightsList::DEPLOY_NEW_CONTENT_POLICIES);
  ASSERT_TRUE(d.waitForJobs(2));

  struct Case {
    const char* serial;
    DeviceRight right;
  } cases[] = {{"AB123", DEVICE_RIGHT_DENY}, {"ab", DEVICE_RIGHT_ALLOW}};
  for (const Case& c : cases) {
    qvp_kernel_platform::PluggedDevice* stick =
        plugged.plug(qvp_test::usbStick(0x781, 0x5567, c.serial, "", "SanDisk", "Cruzer"));
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_EQ(d.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, c.serial), c.right) << c.serial;
    EXPECT_EQ(qvp_test::mountableNames(stick).empty(), c.right == DEVICE_RIGHT_DENY) << c.serial;
  }
}

}  // namespace
