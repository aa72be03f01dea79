#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/events/TovmiraTestSupport.h"
#include "support/Codesign.h"
#include "support/EnvironmentSetting.h"
#include "support/HttpsPeer.h"
#include "support/LocalTcpPort.h"
#include "support/NotifierListener.h"
#include "support/RecordingDiskutil.h"
#include "support/StuckWork.h"
#include "support/WaitUntil.h"
#include "src/util/SettingsFiles.h"

namespace {

using qvp_test::readTextFile;
using qvp_test::stickEvent;
using qvp_test::stickLine;
using qvp_test::writeTextFile;

const char TOVMIRA[] = "\t0000\t0001";
const char BLOCK_LIST[] = "/.Metadata/7C1E9A52-3B4D-4F8A-9E26-0D5B8C3F1A64.dat";
const char KIT_ADDRESS_PATH[] = "/tv/get?id=7";
const char METADATA_QUERY[] = "&os=2&file=2&vid=781&pid=5567&serialNo=AB12";

// A genuine application bundle (as the codesign stand-in judges it) at `app`.
void makeApplication(const std::string& app, const std::string& version = "", const std::string& build = "") {
  writeTextFile(app + "/Contents/MacOS/Tovmira", "#!/bin/sh\n");
  if (!version.empty()) {
    qvp_test::writeInfoPlist(app + "/Contents/Info.plist", {{"CFBundleVersion", version}, {"SpecialBuild", build}});
  }
}

// A stick trusted only with the application, its volume "KEY", the notifier,
// diskutil and codesign played by the test, and the agent's own copy of the
// application in the settings folder.
struct TrustedStick : qvp_test::TovmiraAgent {
  qvp_test::NotifierListener notifier;
  qvp_test::RecordingDiskutil diskutil{root};
  std::string tempFolder = root.path("/private-tmp");
  qvp_test::EnvironmentSetting tmpdir{"TMPDIR", (qvp_test::makeDirectories(tempFolder), tempFolder.c_str())};
  std::string volume;
  std::string app;
  std::string settings;

  explicit TrustedStick(int right = 101, const std::string& volumeName = "KEY") {
    qvp_test::installCodesign(root, 0);
    volume = mount(volumeName, "disk3s1");
    app = volume + "/Tovmira.app";
    connect(stickLine(right == 101 ? "65" : "66"), {"disk3s1"});
    setStickRule(right);
    options.getSettingsBase(settings);
  }
  void provideAgentCopy(const std::string& version = "3.0") {
    makeApplication(settings + "Tovmira.app", version, "27");
    writeTextFile(settings + "Tovmira.exe", "MZ agent");
  }
  bool connected(int right = 101) { return log().writeTovmiraSettingsForTD1(stickEvent(1, right)); }
  std::string startRequest() const { return "startTovmira:/usr/bin/open '" + app + "' --args -gtd "; }
  std::vector<std::string> notifierRequests() const { return notifier.requests(); }
  bool sentDeviceNotification() const {
    for (const std::string& request : notifier.requests()) {
      if (request.rfind("sie_device_changed:", 0) == 0) return true;
    }
    return false;
  }
  // The copy events stored so far (38 copied, 39 not copied).
  std::vector<int> eventTypes() const {
    std::vector<int> copies;
    for (int type : qvp_test::storedEventTypes(dbPath)) {
      if (type == qvp::EVENT_TOVMIRA_COPIED || type == qvp::EVENT_TOVMIRA_NOT_COPIED) copies.push_back(type);
    }
    return copies;
  }
};

TEST(TovmiraDeploy, GenuineApplicationIsDeployed) {
  TrustedStick s;
  makeApplication(s.app);
  EXPECT_TRUE(s.connected()) << s.root.logText();

  EXPECT_EQ(s.entries(), std::vector<std::string>{"add " + s.volume + TOVMIRA});
  EXPECT_EQ(s.notifierRequests(), std::vector<std::string>{s.startRequest()});
  EXPECT_TRUE(s.logged("DEBUG  Tovmira.app is signed!"));
  EXPECT_TRUE(s.logged("DEBUG  found Tovmira: " + s.app));
  EXPECT_TRUE(s.logged("DEBUG  Adding mount point to mountedDevices ..."));
  // The stick's own volume is not fully allowed: it is on the block list.
  EXPECT_EQ(readTextFile(s.volume + BLOCK_LIST), s.volume);
  EXPECT_TRUE(s.diskutil.calls().empty());
  // One wait before the lock, one after the volume was found.
  EXPECT_EQ(s.waits, (std::vector<unsigned>{1, 1}));

  // Disconnected: the entry goes and the user is told.
  EXPECT_TRUE(s.log().writeTovmiraSettingsForTD1(stickEvent(2, 101)));
  EXPECT_EQ(s.entries(), std::vector<std::string>{"remove " + s.volume + TOVMIRA});
  EXPECT_TRUE(s.logged("DEBUG  Removing mount point from mountedDevices ..."));
  EXPECT_TRUE(s.sentDeviceNotification());
}

TEST(TovmiraDeploy, BlockListHoldsTheVolumesOfDevicesNotFullyAllowed) {
  struct Case {
    const char* label;
    int stickRule;
    bool otherAllowed;
    std::string expected(const std::string& key, const std::string& other) const {
      if (stickRule == 1 && otherAllowed) return "";
      if (stickRule == 1) return other;
      return otherAllowed ? key + "\n" : key + "\n" + other;
    }
  };
  const Case cases[] = {
      {"both blocked", 101, false},
      // The last volume is not blocked: the list still ends its line.
      {"last allowed", 101, true},
      {"none blocked", 1, true},
      {"only last blocked", 1, false},
  };
  for (const Case& c : cases) {
    TrustedStick s;
    const std::string other = s.mount("OTHER", "disk4s1");
    s.connect("1\t999\t1\tX1\tAcme\tStick\t1", {"disk4s1"});
    std::vector<qvp::RightItem> rules = {qvp::RightItem(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12",
                                       static_cast<DeviceRight>(c.stickRule), false, "", false, "", 0),
                        qvp::RightItem(DEVICE_TYPE_USB_STORAGE, 0x999, 0x1, "X1",
                                       c.otherAllowed ? DEVICE_RIGHT_ALLOW : DEVICE_RIGHT_DENY, false, "",
                                       false, "", 0)};
    s.rights.setRights(rules, false);
    makeApplication(s.app);
    EXPECT_TRUE(s.connected());
    EXPECT_EQ(readTextFile(s.volume + BLOCK_LIST), c.expected(s.volume, other)) << c.label;
  }
}

TEST(TovmiraDeploy, RegistryAndMountListsStayFreeWhileTheVolumeHoldsUpTheDeployment) {
  for (const bool manualStart : {false, true}) {
    TrustedStick s;
    makeApplication(s.app);
    const std::string offlineLog = qvp_test::plantFifoOfflineLog(s.volume);
    ASSERT_FALSE(offlineLog.empty());
    qvp::QvpDevice* device = s.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
    ASSERT_NE(device, nullptr);
    bool deployed = false;
    {
      qvp_test::StuckWork work(
          [&] { deployed = manualStart ? s.log().tovmiraManualStart(device) : s.connected(); },
          [&] { qvp_test::letFifoReaderGo(offlineLog); });
      // The offline log is read right after the settings are written.
      ASSERT_TRUE(qvp_test::waitUntil([&] { return s.logged("DEBUG  Writing Tovmira settings"); }, 10000));
      // Device events take the registry; the content scanners ask the mount lists.
      EXPECT_TRUE(work.othersGetThrough([&] { std::lock_guard<qvp::RecursiveMutex> guard(s.devices.getLock()); }))
          << manualStart;
      EXPECT_TRUE(work.othersGetThrough([&] { s.log().isAllowedDeviceFile(s.volume + "/a.txt"); })) << manualStart;
      EXPECT_TRUE(work.release());
    }
    EXPECT_TRUE(deployed) << manualStart;
    EXPECT_EQ(s.notifierRequests(), std::vector<std::string>{s.startRequest()}) << manualStart;
    EXPECT_EQ(readTextFile(s.volume + BLOCK_LIST), s.volume) << manualStart;
  }
}

TEST(TovmiraDeploy, DeviceWithTwoPartitionsIsUnmounted) {
  TrustedStick s;
  s.mount("KEY2", "disk3s2");
  s.connect(stickLine("65"), {"disk3s1", "disk3s2"});
  makeApplication(s.app);
  EXPECT_TRUE(s.connected());
  EXPECT_TRUE(s.logged("DEBUG  Device with multiple partitions, TD1 disabled"));
  EXPECT_TRUE(s.logged("DEBUG  Try 1: disk arbitration unmount run loop exited"));
  EXPECT_FALSE(s.logged("Try 2:"));
  EXPECT_TRUE(s.sentDeviceNotification());
  EXPECT_TRUE(s.entries().empty());
  ASSERT_TRUE(s.diskutil.waitForCalls(6));
  const std::vector<std::string> calls = s.diskutil.calls();
  for (const char* call : {"unmount disk3s1", "unmount disk3s2", "unmountDisk force /dev/disk3s1",
                           "unmountDisk force /dev/disk3s2", "eject /dev/disk3s1", "eject /dev/disk3s2"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call << " in " << ::testing::PrintToString(calls);
  }
}

TEST(TovmiraDeploy, VolumeThatStaysMountedIsTriedSevenTimes) {
  TrustedStick s;
  s.diskutil.failFor("disk3s1", "Unmount of disk3s1 failed: at least one volume could not be unmounted: Resource busy");
  qvp::QvpDevice* device = s.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(s.log().unmountDevice(*device));
  EXPECT_TRUE(s.logged("DEBUG  Try 7: disk arbitration unmount run loop exited"));
  EXPECT_FALSE(s.logged("Try 8:"));
  EXPECT_TRUE(s.logged("ERROR  A volume of device AB12 stays mounted after 7 unmount attempts"));
}

TEST(TovmiraDeploy, MissingOrForgedApplicationUnmountsTheDevice) {
  for (bool forged : {false, true}) {
    TrustedStick s;
    if (forged) {
      makeApplication(s.app);
      writeTextFile(s.app + "/" + qvp_test::NOT_GENUINE_MARK, "");
    }
    EXPECT_TRUE(s.connected());
    EXPECT_TRUE(s.logged("Try 1: unmount requests queued")) << forged;
    EXPECT_TRUE(s.sentDeviceNotification());
    EXPECT_TRUE(s.entries().empty());
    EXPECT_EQ(forged, s.logged("DEBUG  Tovmira.app is not signed!"));
    EXPECT_EQ(access((s.volume + BLOCK_LIST).c_str(), F_OK), -1);
    // The device's own copy is never removed for right 101.
    EXPECT_EQ(forged, access(s.app.c_str(), F_OK) == 0);
  }
}

TEST(TovmiraDeploy, ApplicationPathWithAQuoteIsNotStarted) {
  TrustedStick s(101, "Bob's");
  makeApplication(s.app);
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.entries(), std::vector<std::string>{"add " + s.volume + TOVMIRA});
  EXPECT_TRUE(s.notifierRequests().empty());
  EXPECT_TRUE(s.logged("ERROR  Tovmira not started: its path holds a quote or a control character"));
}

TEST(TovmiraDeploy, VolumeWithoutMountPointStillTellsTheUser) {
  TrustedStick s;
  s.connect(stickLine("65"), {});
  s.mountTable.clear();
  s.root.writeFile("/proc/self/mounts", "");
  EXPECT_FALSE(s.connected());
  EXPECT_TRUE(s.logged("DEBUG  mount point not found, sleeping for 2 seconds"));
  EXPECT_TRUE(s.logged("ERROR  Failed to get mount point!"));
  EXPECT_EQ(s.waits, (std::vector<unsigned>{1, 2, 2, 1}));
  EXPECT_TRUE(s.sentDeviceNotification());
}

// Right 102: the application comes from the agent's copy, with the device's
// metadata from the download service.
struct CopyingStick : TrustedStick {
  std::unique_ptr<qvp_test::HttpsPeer> peer;
  CopyingStick() : TrustedStick(102) {
    peer.reset(new qvp_test::HttpsPeer(root.path("/peer")));
    options.setOptionString("ws_cafile", peer->certificates().caFile.c_str(), false);
    options.setOptionString("tv.url", peer->url(KIT_ADDRESS_PATH).c_str(), false);
    options.setOptionString("ws_server", "qvp.example.com", false);
  }
  void serveMetadata(const std::string& text, const std::string& query = METADATA_QUERY) const {
    qvp_test::CannedReply reply;
    reply.contentType = "text/plain";
    reply.body = text;
    peer->setReply(std::string(KIT_ADDRESS_PATH) + query, reply);
  }
};

TEST(TovmiraCopy, AbsentApplicationIsCopiedFromTheAgentsCopy) {
  CopyingStick s;
  ASSERT_TRUE(s.peer->started());
  s.provideAgentCopy();
  s.serveMetadata("qvpUrl=qvp.example.com\n");
  EXPECT_TRUE(s.connected(102)) << s.root.logText();

  EXPECT_EQ(readTextFile(s.volume + "/.Metadata/metadata.txt"), "qvpUrl=qvp.example.com\n");
  EXPECT_EQ(readTextFile(s.app + "/Contents/MacOS/Tovmira"), "#!/bin/sh\n");
  EXPECT_EQ(readTextFile(s.volume + "/Tovmira.exe"), "MZ agent");
  struct stat status;
  ASSERT_EQ(lstat((s.volume + "/.Metadata").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0777u);
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_COPIED});
  EXPECT_TRUE(s.logged("DEBUG  File: 'Tovmira.exe' was copied on device"));
  EXPECT_EQ(s.notifierRequests(), std::vector<std::string>{s.startRequest()});
  // The download went through a private temporary folder, which is gone.
  EXPECT_EQ(qvp_test::runToEnd("/usr/bin/find", {s.tempFolder, "-type", "f"}).output, "");
}

TEST(TovmiraCopy, SerialIsPercentEncodedInTheAddress) {
  CopyingStick s;
  ASSERT_TRUE(s.peer->started());
  s.provideAgentCopy();
  s.connect("1\t781\t5567\tA&B 1\tSanDisk\tCruzer\t66", {"disk3s1"});
  s.serveMetadata("qvpUrl=qvp.example.com\n", "&os=2&file=2&vid=781&pid=5567&serialNo=A%26B%201");
  qvp::EventsLog::NotificationRequest request = stickEvent(1, 102);
  request.serialNumber = "A&B 1";
  EXPECT_TRUE(s.log().writeTovmiraSettingsForTD1(request)) << s.root.logText();
  EXPECT_EQ(readTextFile(s.volume + "/.Metadata/metadata.txt"), "qvpUrl=qvp.example.com\n");
}

TEST(TovmiraCopy, MissingAgentCopyLeavesTheDeviceAsItWas) {
  CopyingStick s;
  // The device's copy is not genuine, and the agent has nothing to replace it.
  makeApplication(s.app);
  writeTextFile(s.app + "/" + qvp_test::NOT_GENUINE_MARK, "");
  writeTextFile(s.volume + "/Tovmira.exe", "MZ device");
  EXPECT_TRUE(s.connected(102));
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_NOT_COPIED});
  EXPECT_EQ(readTextFile(s.volume + "/Tovmira.exe"), "MZ device");
  EXPECT_EQ(access(s.app.c_str(), F_OK), 0);
  EXPECT_TRUE(s.peer->requests().empty());
  EXPECT_TRUE(s.logged("Try 1: unmount requests queued"));
  EXPECT_TRUE(s.notifierRequests().size() == 1 && s.sentDeviceNotification());
}

TEST(TovmiraCopy, FailedDownloadGivesEventThirtyNine) {
  CopyingStick s;
  ASSERT_TRUE(s.peer->started());
  s.provideAgentCopy();
  EXPECT_TRUE(s.connected(102));
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_NOT_COPIED});
  EXPECT_EQ(access(s.app.c_str(), F_OK), -1);
  EXPECT_TRUE(s.sentDeviceNotification());
}

TEST(TovmiraCopy, RegistryStaysFreeWhileTheMetadataDownloadWaits) {
  TrustedStick s(102);
  s.provideAgentCopy();
  // A download service that takes the connection and never answers.
  std::unique_ptr<qvp_test::LocalTcpPort> silent(new qvp_test::LocalTcpPort);
  ASSERT_NE(silent->port(), 0);
  const std::string address = "https://127.0.0.1:" + std::to_string(silent->port()) + KIT_ADDRESS_PATH;
  s.options.setOptionString("tv.url", address.c_str(), false);
  bool handled = false;
  {
    qvp_test::StuckWork work([&] { handled = s.connected(102); }, [&] { silent.reset(); });
    ASSERT_TRUE(qvp_test::waitUntil([&] { return s.logged("DEBUG  Downloading file, url: " + address); }, 10000));
    EXPECT_TRUE(work.othersGetThrough([&] { std::lock_guard<qvp::RecursiveMutex> guard(s.devices.getLock()); }));
    // Closed, the service ends the download at once.
    EXPECT_TRUE(work.release());
  }
  EXPECT_TRUE(handled);
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_NOT_COPIED});
  // Without its application the device is unmounted.
  EXPECT_TRUE(s.logged("Try 1: unmount requests queued"));
}

TEST(TovmiraCopy, UpgradeReplacesOnlyOlderCopiesOfTheUpgradableBuild) {
  struct Case {
    const char* label;
    const char* deviceVersion;
    const char* specialBuild;
    const char* deviceServer;  // null: no metadata on the device
    bool replaced;
  };
  const Case cases[] = {
      {"older build 27", "2.0", "27", nullptr, true},
      {"same version", "3.0", "27", nullptr, false},
      {"other build, older", "2.0", "26", nullptr, false},
      {"build not a number", "2.0", "x27", nullptr, false},
      {"older copy of another server", "2.0", "27", "qvpUrl=other.example.com\n", false},
      {"older copy of this server", "2.0", "27", "qvpUrl=qvp.example.com\n", true},
  };
  for (const Case& c : cases) {
    CopyingStick s;
    ASSERT_TRUE(s.peer->started());
    s.provideAgentCopy("3.0");
    s.options.setOptionInt("tv.upgrade", 1, false);
    s.options.setOptionString("tv.ver", "3.0", false);
    s.serveMetadata("qvpUrl=qvp.example.com\n");
    makeApplication(s.app, c.deviceVersion, c.specialBuild);
    if (c.deviceServer != nullptr) writeTextFile(s.volume + "/.Metadata/metadata.txt", c.deviceServer);
    EXPECT_TRUE(s.connected(102)) << c.label;
    std::string version;
    qvp::findSettingInPlistFile("CFBundleVersion", s.app + "/Contents/Info.plist", version);
    EXPECT_EQ(version, c.replaced ? "3.0" : c.deviceVersion) << c.label;
    EXPECT_EQ(s.eventTypes(), c.replaced ? std::vector<int>{qvp::EVENT_TOVMIRA_COPIED} : std::vector<int>{})
        << c.label;
    // Whatever the copy, the genuine application is deployed.
    EXPECT_EQ(s.notifierRequests(), std::vector<std::string>{s.startRequest()}) << c.label;
  }
}

TEST(TovmiraCopy, LinksPlantedOnTheDeviceAreReplacedNotFollowed) {
  CopyingStick s;
  ASSERT_TRUE(s.peer->started());
  s.provideAgentCopy();
  s.serveMetadata("qvpUrl=qvp.example.com\n");
  const std::string outside = s.root.path("/outside");
  makeApplication(outside + "/Tovmira.app");
  writeTextFile(outside + "/Tovmira.exe", "outside");
  ASSERT_EQ(symlink((outside + "/Tovmira.app").c_str(), s.app.c_str()), 0);
  ASSERT_EQ(symlink((outside + "/Tovmira.exe").c_str(), (s.volume + "/Tovmira.exe").c_str()), 0);

  EXPECT_TRUE(s.connected(102)) << s.root.logText();
  // The links went, their targets stayed as they were.
  EXPECT_TRUE(qvp_test::readTextFile(outside + "/Tovmira.exe") == "outside");
  EXPECT_EQ(readTextFile(outside + "/Tovmira.app/Contents/MacOS/Tovmira"), "#!/bin/sh\n");
  struct stat status;
  ASSERT_EQ(lstat(s.app.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  ASSERT_EQ(lstat((s.volume + "/Tovmira.exe").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(readTextFile(s.volume + "/Tovmira.exe"), "MZ agent");
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_COPIED});
}

TEST(TovmiraDeploy, LinkedMetadataFolderGetsNoBlockListOrMetadata) {
  CopyingStick s;
  ASSERT_TRUE(s.peer->started());
  s.provideAgentCopy();
  s.serveMetadata("qvpUrl=qvp.example.com\n");
  const std::string outside = s.root.path("/outside");
  qvp_test::makeDirectories(outside);
  ASSERT_EQ(symlink(outside.c_str(), (s.volume + "/.Metadata").c_str()), 0);

  EXPECT_TRUE(s.connected(102));
  EXPECT_EQ(qvp_test::runToEnd("/usr/bin/find", {outside, "-mindepth", "1"}).output, "");
  // Without its metadata the copy failed, and the device has no application.
  EXPECT_EQ(s.eventTypes(), std::vector<int>{qvp::EVENT_TOVMIRA_NOT_COPIED});
  EXPECT_TRUE(s.notifierRequests().size() == 1 && s.sentDeviceNotification());
}

TEST(TovmiraManualStart, RemountedDeviceWithItsApplicationIsStarted) {
  TrustedStick s;
  qvp::QvpDevice* device = s.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(s.log().tovmiraManualStart(nullptr));
  // Without the application, nor the agent's copy to bring it: not started.
  EXPECT_FALSE(s.log().tovmiraManualStart(device));
  EXPECT_TRUE(s.notifierRequests().empty());

  makeApplication(s.app);
  EXPECT_TRUE(s.log().tovmiraManualStart(device));
  EXPECT_EQ(s.notifierRequests(), std::vector<std::string>{s.startRequest()});
  EXPECT_EQ(s.entries(), std::vector<std::string>{"add " + s.volume + TOVMIRA});

  // A forged application is not started.
  writeTextFile(s.app + "/" + qvp_test::NOT_GENUINE_MARK, "");
  EXPECT_FALSE(s.log().tovmiraManualStart(device));
  EXPECT_EQ(s.notifierRequests().size(), 1u);
}

TEST(TovmiraManualStart, DeviceWithoutOrWithSeveralVolumesIsNotStarted) {
  TrustedStick s;
  qvp::QvpDevice* device = s.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
  ASSERT_NE(device, nullptr);
  makeApplication(s.app);
  s.mount("KEY2", "disk3s2");
  s.connect(stickLine("65"), {"disk3s1", "disk3s2"});
  EXPECT_FALSE(s.log().tovmiraManualStart(device));
  s.root.writeFile("/proc/self/mounts", "");
  EXPECT_FALSE(s.log().tovmiraManualStart(device));
  EXPECT_TRUE(s.logged("ERROR  Failed to get mount point!"));
  EXPECT_TRUE(s.notifierRequests().empty());
}

}  // namespace
