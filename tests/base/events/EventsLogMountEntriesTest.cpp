#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <PlatformTestInterface.h>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "app/QvpDlpAppServices.h"
#include "kext/QvpkauthControl.h"
#include "src/base/events/EventsLog.h"
#include "src/base/QvpContext.h"
#include "src/base/rights/RightsList.h"
#include "src/base/server/StateMachine.h"
#include "db/DbTestSupport.h"
#include "support/EventsLogHarness.h"

namespace {

using qvp::DeviceString;
using qvp_test::countOf;
using qvp::EventsLog;
using qvp_platform::KernelControlPeer;
using Request = qvp::EventsLog::NotificationRequest;

const char ALLOWED[] = "\t0000\t0002";
const char TOVMIRA[] = "\t0000\t0001";
// The same fields as the log shows them.
const char LOGGED_ALLOWED[] = "\\t0000\\t0002";
const char LOGGED_TOVMIRA[] = "\\t0000\\t0001";

// A SanDisk stick (0x781:0x5567, serial AB12) with the right `rightHex`.
std::string stickLine(const std::string& rightHex) { return "1\t781\t5567\tAB12\tSanDisk\tCruzer\t" + rightHex; }
// Another stick (0x999:0x1, serial X1).
std::string otherLine(const std::string& rightHex) { return "1\t999\t1\tX1\tAcme\tStick\t" + rightHex; }

std::string hex(int right) {
  char text[16];
  snprintf(text, sizeof(text), "%x", static_cast<unsigned>(right));
  return text;
}

Request quietStickEvent(int type, int right) {
  Request request = qvp_test::stickEvent(type, right);
  // No notifier in these tests.
  request.hideNotif = 1;
  return request;
}

// An events log over a real registry and database below a private root, with
// the file-authorization extension played by a peer that records the options it
// is given. Volumes are folders under the root listed in its mount table.
struct MountEntries : qvp_test::AgentStore {
  KernelControlPeer qvpkauth{qvp::QVPKAUTH_CONTROL_NAME};
  qvp_test::EventsLogHarness harness{options, db, devices};
  std::vector<unsigned> waits;
  std::string mountTable;
  size_t seen = 0;

  MountEntries() {
    log().setMountPointWait([this](unsigned seconds) { waits.push_back(seconds); });
  }

  EventsLog& log() { return *harness; }

  // A mounted volume named `name`, from the BSD name `bsdName`.
  std::string mount(const std::string& name, const std::string& bsdName) {
    const std::string folder = root.path("/Volumes/" + name);
    qvp_test::makeDirectories(folder);
    mountTable += "/dev/" + bsdName + " " + folder + " hfs rw 0 0\n";
    root.writeFile("/proc/self/mounts", mountTable);
    return folder;
  }
  // Connects the device of `line` with the volumes of `bsdNames`.
  void connect(const std::string& line, const std::vector<std::string>& bsdNames) {
    devices.updateConnected(DeviceString(line), true, log(), false);
    qvp::DeviceStrings media;
    for (const std::string& name : bsdNames) media.push_back(DeviceString(line + "\t" + name));
    devices.pairBsdNames(media, nullptr);
  }
  void disconnect(const std::string& line) { devices.updateConnected(DeviceString(line), false, log(), false); }

  // The entries received since the last call, as "add <entry>" or "remove
  // <entry>"; each must have come with its NUL, which is left out here.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    const auto options = qvpkauth.receivedOptions();
    for (; seen < options.size(); ++seen) {
      std::string value = options[seen].value;
      if (value.empty() || value.back() != '\0') {
        out.push_back("unterminated " + value);
        continue;
      }
      value.pop_back();
      const int option = options[seen].option;
      out.push_back((option == 4 ? "add " : option == 5 ? "remove " : "option " + std::to_string(option) + " ") +
                    value);
    }
    return out;
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

TEST(MountEntries, DeviceVolumeEntriesAreSentWithTheirNul) {
  MountEntries m;
  EventsLog::SetMountedAllowedDevs("/Volumes/KEY");
  EventsLog::UnsetMountedAllowedDevs("/Volumes/KEY");
  EventsLog::SetMountedTovmiraDevs("/Volumes/KEY");
  EventsLog::UnsetMountedTovmiraDevs("/Volumes/KEY");

  const auto options = m.qvpkauth.receivedOptions();
  ASSERT_EQ(options.size(), 4u);
  const std::string allowed("/Volumes/KEY\t0000\t0002\0", 23);
  const std::string tovmira("/Volumes/KEY\t0000\t0001\0", 23);
  EXPECT_EQ(options[0].option, qvp::QVPKAUTH_ADD_MOUNT_ENTRY);
  EXPECT_EQ(options[0].value, allowed);
  EXPECT_EQ(options[1].option, qvp::QVPKAUTH_REMOVE_MOUNT_ENTRY);
  EXPECT_EQ(options[1].value, allowed);
  EXPECT_EQ(options[2].option, qvp::QVPKAUTH_ADD_MOUNT_ENTRY);
  EXPECT_EQ(options[2].value, tovmira);
  EXPECT_EQ(options[3].option, qvp::QVPKAUTH_REMOVE_MOUNT_ENTRY);
  EXPECT_EQ(options[3].value, tovmira);
  EXPECT_TRUE(m.logged("DEBUG  Setting allowed device mount point: /Volumes/KEY\\t0000\\t0002")) << m.root.logText();
  EXPECT_TRUE(m.logged("DEBUG  Unsetting Tovmira device mount point: /Volumes/KEY\\t0000\\t0001"));
}

TEST(MountEntries, ShareEntriesAreSentAsGivenAddsFirst) {
  MountEntries m;
  m.log().updateNetShareRightsInDriver({"/Volumes/docs\t0001\t0002", "/Volumes/pub\t0001\t0004"},
                                       {"/Volumes/old\t0001\t0003"});
  EXPECT_EQ(m.sent(), (std::vector<std::string>{"add /Volumes/docs\t0001\t0002", "add /Volumes/pub\t0001\t0004",
                                                "remove /Volumes/old\t0001\t0003"}));
  EXPECT_TRUE(m.logged("DEBUG  NS setting mount point device mount point: /Volumes/docs\\t0001\\t0002"));
  EXPECT_TRUE(m.logged("DEBUG  NS unsetting mount point device mount point: /Volumes/old\\t0001\\t0003"));
}

TEST(MountEntries, PathWithTabOrLineBreakIsNotSent) {
  MountEntries m;
  for (const char* path : {"/Volumes/A\tB", "/Volumes/A\nB", "/Volumes/A\rB", ""}) {
    EventsLog::SetMountedAllowedDevs(path);
    EventsLog::UnsetMountedTovmiraDevs(path);
  }
  m.log().updateNetShareRightsInDriver({"/Volumes/do\tcs\t0001\t0002", "/Volumes/do\ncs\t0001\t0002"},
                                       {"/Volumes/old\t0001\t0003\n", "no fields"});
  EXPECT_EQ(m.sent(), std::vector<std::string>{});
  EXPECT_TRUE(m.logged("ERROR  Refusing a mount entry")) << m.root.logText();
  EXPECT_FALSE(m.logged("/Volumes/A")) << "the refused text stays out of the log";

  EventsLog::SetMountedAllowedDevs("/Volumes/A B");
  EXPECT_EQ(m.sent(), std::vector<std::string>{std::string("add /Volumes/A B") + ALLOWED});
}

TEST(MountEntries, AllowedFilesLieBelowAnAllowedVolume) {
  MountEntries m;
  const std::string usb = m.mount("USB", "disk3s1");
  m.connect(stickLine("1"), {"disk3s1"});
  m.log().findMountedAllowedDevs();

  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {usb + "/a.txt", true},
      {usb + "/folder/b.txt", true},
      {usb + "/", true},
      {usb, false},
      {usb + "2/a.txt", false},
      {usb + "2", false},
      {usb.substr(0, usb.size() - 1) + "/a.txt", false},
      {"", false},
      {"/elsewhere" + usb + "/a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.log().isAllowedDeviceFile(c.path), c.allowed) << c.path;
}

TEST(MountEntries, RefreshCollectsTheVolumesOfRightsOneThreeHundredOneAndOneThousand) {
  MountEntries m;
  const std::string plain = m.mount("PLAIN", "disk3s1");
  const std::string trusted = m.mount("TRUSTED", "disk4s1");
  const std::string custom = m.mount("CUSTOM", "disk5s1");
  const std::string unscanned = m.mount("UNSCANNED", "disk6s1");
  const std::string readOnly = m.mount("READONLY", "disk7s1");
  m.connect("1\t781\t1\tA\tAcme\tStick\t1", {"disk3s1"});
  m.connect("1\t781\t2\tB\tAcme\tStick\t12d", {"disk4s1"});
  m.connect("1\t781\t3\tC\tAcme\tStick\t3e8", {"disk5s1"});
  m.connect("1\t781\t4\tD\tAcme\tStick\t3", {"disk6s1"});
  m.connect("1\t781\t5\tE\tAcme\tStick\ta", {"disk7s1"});

  m.log().findMountedAllowedDevs();
  const std::vector<std::string> added = {"add " + plain + ALLOWED, "add " + trusted + ALLOWED,
                                          "add " + custom + ALLOWED};
  EXPECT_EQ(m.sent(), added);
  for (const std::string& volume : {plain, trusted, custom}) EXPECT_TRUE(m.log().isAllowedDeviceFile(volume + "/f"));
  for (const std::string& volume : {unscanned, readOnly}) EXPECT_FALSE(m.log().isAllowedDeviceFile(volume + "/f"));

  // The periodic refresh sends the same entries again and keeps the right-301 volume.
  m.log().findMountedAllowedDevs();
  EXPECT_EQ(m.sent(), added);
  EXPECT_TRUE(m.log().isAllowedDeviceFile(trusted + "/f"));
}

TEST(MountEntries, TrustedVolumeAddedByItsEventSurvivesTheRefresh) {
  MountEntries m;
  const std::string trusted = m.mount("TRUSTED", "disk4s1");
  m.connect(stickLine("12d"), {"disk4s1"});
  EXPECT_TRUE(m.log().writeAllowedDevsSettings(quietStickEvent(1, 301)));
  EXPECT_EQ(m.sent(), (std::vector<std::string>{"remove " + trusted + TOVMIRA, "add " + trusted + ALLOWED}));

  m.log().findMountedAllowedDevs();
  EXPECT_EQ(m.sent(), std::vector<std::string>{"add " + trusted + ALLOWED});
  EXPECT_TRUE(m.log().isAllowedDeviceFile(trusted + "/report.pdf"));
}

// What one local notification of a stick event tells the extension. The allowed
// list starts with the volume of a stick that has since gone (OLD); the stick of
// the event (USB) is connected with the event's right.
TEST(MountEntries, NotificationsKeepTheEntriesByEventAndRight) {
  struct Case {
    int event;
    int right;
    // Of "USB", "OLD", "-USB", "-OLD", "+USB", "~USB": removals and additions of
    // allowed entries, "~" the removal of an encrypted-USB entry.
    std::vector<std::string> sent;
    bool usbAllowed;
    bool oldAllowed;
  };
  const std::vector<Case> cases = {
      // Connected or enabled with an allowed right: added, and the stale entry reconciled away.
      {1, 1, {"~USB", "+USB", "-OLD"}, true, false},
      {3, 1, {"~USB", "+USB", "-OLD"}, true, false},
      {1, 301, {"~USB", "+USB", "-OLD"}, true, false},
      {3, 301, {"~USB", "+USB", "-OLD"}, true, false},
      {1, 1000, {"~USB", "+USB", "-OLD"}, true, false},
      // Gone: entries of unmounted volumes leave the extension, not the list.
      {2, 1, {"-OLD", "-USB"}, false, true},
      {4, 1, {"-OLD", "-USB"}, false, true},
      {2, 1000, {"-OLD", "-USB"}, false, true},
      {4, 301, {"-OLD", "-USB"}, false, true},
      // Denied: only the unmounted volumes are reconciled.
      {1, 0, {"-OLD"}, false, true},
      {3, 0, {"-OLD"}, false, true},
      // Allowed without scanning, or read-only: neither list holds USB, nothing to do.
      {1, 3, {}, false, true},
      {1, 10, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event) + ", right " + std::to_string(c.right));
    MountEntries m;
    const std::string old = m.mount("OLD", "disk9s1");
    const std::string usb = m.mount("USB", "disk3s1");
    m.connect(otherLine("1"), {"disk9s1"});
    m.log().findMountedAllowedDevs();
    m.disconnect(otherLine("1"));
    m.connect(stickLine(hex(c.right)), {"disk3s1"});
    m.sent();

    m.log().localNotify(quietStickEvent(c.event, c.right));

    std::vector<std::string> expected;
    for (const std::string& step : c.sent) {
      const std::string& volume = step.substr(1) == "USB" ? usb : old;
      if (step[0] == '~') expected.push_back("remove " + volume + TOVMIRA);
      if (step[0] == '+') expected.push_back("add " + volume + ALLOWED);
      if (step[0] == '-') expected.push_back("remove " + volume + ALLOWED);
    }
    EXPECT_EQ(m.sent(), expected);
    EXPECT_EQ(m.log().isAllowedDeviceFile(usb + "/a.txt"), c.usbAllowed);
    EXPECT_EQ(m.log().isAllowedDeviceFile(old + "/a.txt"), c.oldAllowed);
  }
}

TEST(MountEntries, RightThreeTakesAnAllowedVolumeOut) {
  MountEntries m;
  const std::string usb = m.mount("USB", "disk3s1");
  m.connect(stickLine("1"), {"disk3s1"});
  m.log().localNotify(quietStickEvent(1, 1));
  ASSERT_TRUE(m.log().isAllowedDeviceFile(usb + "/a.txt"));
  m.sent();

  // The policy now lets the stick through without scanning.
  {
    std::lock_guard<qvp::RecursiveMutex> guard(m.devices.getLock());
    qvp::QvpDevice* stick = m.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
    stick->setAccessRight(DEVICE_RIGHT_ALLOW_WITHOUT_SCAN);
  }
  m.log().localNotify(quietStickEvent(3, 3));
  EXPECT_EQ(m.sent(), std::vector<std::string>{"remove " + usb + ALLOWED});
  EXPECT_FALSE(m.log().isAllowedDeviceFile(usb + "/a.txt"));

  // Gone from the list, it is not removed twice.
  m.log().refreshNoCapDevices();
  EXPECT_EQ(m.sent(), std::vector<std::string>{});
}

TEST(MountEntries, EveryVolumeOfADeviceIsAddedWithItsOwnReconciliation) {
  MountEntries m;
  const std::string first = m.mount("PART1", "disk3s1");
  const std::string second = m.mount("PART2", "disk3s2");
  m.connect(stickLine("1"), {"disk3s1", "disk3s2"});
  EXPECT_TRUE(m.log().writeAllowedDevsSettings(quietStickEvent(1, 1)));
  EXPECT_EQ(m.sent(), (std::vector<std::string>{"remove " + first + TOVMIRA, "add " + first + ALLOWED,
                                                "remove " + second + TOVMIRA, "add " + second + ALLOWED}));
  EXPECT_TRUE(m.logged("Adding ALLOWED mount point " + second + " to mountedDevices, size is now 2"));
  EXPECT_TRUE(m.logged("Mounted device " + first + " found in current mounted devices list"));
  EXPECT_TRUE(m.log().isAllowedDeviceFile(first + "/a"));
  EXPECT_TRUE(m.log().isAllowedDeviceFile(second + "/a"));

  EXPECT_TRUE(m.log().writeAllowedDevsSettings(quietStickEvent(2, 1)));
  EXPECT_EQ(m.sent(), (std::vector<std::string>{"remove " + first + ALLOWED, "remove " + second + ALLOWED}));
  EXPECT_FALSE(m.log().isAllowedDeviceFile(first + "/a"));
  EXPECT_FALSE(m.log().isAllowedDeviceFile(second + "/a"));
  EXPECT_EQ(m.waits, (std::vector<unsigned>{1, 1})) << "one pause before each look at the volumes";
}

TEST(MountEntries, AllowedSettingsNeedAStorageDeviceThatIsKnownAndMounted) {
  MountEntries m;
  Request bluetooth = quietStickEvent(1, 1);
  bluetooth.deviceTypeHex = "b";
  EXPECT_FALSE(m.log().writeAllowedDevsSettings(bluetooth));
  EXPECT_TRUE(m.waits.empty());

  EXPECT_FALSE(m.log().writeAllowedDevsSettings(quietStickEvent(1, 1)));
  EXPECT_TRUE(m.logged("ERROR  Device 1,781,5567,AB12 not found!")) << m.root.logText();
  EXPECT_TRUE(m.waits.empty());

  // Known but without a volume: one pause, then three more looks a second apart.
  m.connect(stickLine("1"), {});
  EXPECT_FALSE(m.log().writeAllowedDevsSettings(quietStickEvent(1, 1)));
  EXPECT_EQ(m.waits, (std::vector<unsigned>{1, 1, 1, 1}));
  EXPECT_TRUE(m.logged("ERROR  Failed to get mount point!"));
  EXPECT_EQ(m.sent(), std::vector<std::string>{});
}

TEST(MountEntries, CustomPolicyVolumeComesAndGoesWithTheHostServices) {
  qvp_test::AgentStore store;
  KernelControlPeer qvpkauth(qvp::QVPKAUTH_CONTROL_NAME);
  qvp::QvpContext context;
  qvp::StateMachine stateMachine;
  qvp::RightsList rights;
  store.options.setOptionString("filter_ql", qvp_test::ALL_EVENT_TYPES, false);
  EventsLog log(store.options, store.db, store.devices, stateMachine, rights, context.appServices());
  std::vector<unsigned> waits;
  log.setMountPointWait([&](unsigned seconds) { waits.push_back(seconds); });

  const std::string first = store.root.path("/Volumes/CUSTOM");
  const std::string second = store.root.path("/Volumes/CUSTOM2");
  qvp_test::makeDirectories(first);
  qvp_test::makeDirectories(second);
  store.root.writeFile("/proc/self/mounts",
                       "/dev/disk3s1 " + first + " hfs rw 0 0\n/dev/disk3s2 " + second + " hfs rw 0 0\n");
  const std::string line = stickLine("3e8");
  store.devices.updateConnected(DeviceString(line), true, log, false);
  store.devices.pairBsdNames({DeviceString(line + "\tdisk3s1"), DeviceString(line + "\tdisk3s2")}, nullptr);

  // Only the first volume of the device is given its policy, and only a
  // connection adds it: every other event removes it.
  qvp::QvpDlpAppServices& services = context.appServices();
  const auto policies = [&] {
    return std::to_string(services.isCustomCapDevice(first + "/a.txt")) + " " +
           std::to_string(services.isCustomCapDevice(second + "/a.txt"));
  };
  log.updateCustomCapDevices(quietStickEvent(1, 1000), 7);
  EXPECT_EQ(policies(), "7 0");
  log.updateCustomCapDevices(quietStickEvent(2, 1000), 7);
  EXPECT_EQ(policies(), "0 0");
  services.updateCapWhitelistedDevices(first, DEVICE_RIGHT_CUSTOM_POLICY, 3, true);
  log.updateCustomCapDevices(quietStickEvent(4, 1000), 9);
  EXPECT_EQ(policies(), "0 0");
  const auto customDeviceLines = [&] { return countOf(store.root.logText(), "the list of custom devices"); };
  EXPECT_EQ(customDeviceLines(), 4u) << store.root.logText();
  EXPECT_TRUE(waits.empty());

  // Unknown, or known without a volume: the host services hear nothing.
  Request unknown = quietStickEvent(1, 1000);
  unknown.serialNumber = "ZZ";
  log.updateCustomCapDevices(unknown, 7);
  EXPECT_NE(store.root.logText().find("ERROR  Device (vid: 781, pid: 5567, serial: ZZ) not found!"),
            std::string::npos);
  const std::string bare = otherLine("3e8");
  store.devices.updateConnected(DeviceString(bare), true, log, false);
  Request unmounted = quietStickEvent(1, 1000);
  unmounted.vendorIdHex = "999";
  unmounted.productIdHex = "1";
  unmounted.serialNumber = "X1";
  log.updateCustomCapDevices(unmounted, 7);
  EXPECT_EQ(waits, (std::vector<unsigned>{1, 1, 1}));
  EXPECT_NE(store.root.logText().find("ERROR  Failed to get mount point!"), std::string::npos);
  EXPECT_EQ(customDeviceLines(), 4u) << "the host services heard nothing";
  EXPECT_EQ(policies(), "0 0");
  EXPECT_TRUE(qvpkauth.receivedOptions().empty()) << "custom policies are not the extension's business";
}

TEST(MountEntries, ListsAreKeptWhenTheExtensionRefusesTheEntries) {
  MountEntries m;
  const std::string usb = m.mount("USB", "disk3s1");
  m.connect(stickLine("1"), {"disk3s1"});
  m.qvpkauth.failOption(qvp::QVPKAUTH_ADD_MOUNT_ENTRY, EIO);

  EXPECT_TRUE(m.log().writeAllowedDevsSettings(quietStickEvent(1, 1)));
  EXPECT_TRUE(m.logged("ERROR  failed to add allowed device mount point: " + usb + LOGGED_ALLOWED)) << m.root.logText();
  EXPECT_TRUE(m.log().isAllowedDeviceFile(usb + "/a.txt"));
}

TEST(MountEntries, ListsAreKeptWhenTheExtensionIsNotThere) {
  qvp_test::AgentStore store;
  qvp_test::EventsLogHarness harness(store.options, store.db, store.devices);
  const std::string usb = store.root.path("/Volumes/USB");
  qvp_test::makeDirectories(usb);
  store.root.writeFile("/proc/self/mounts", "/dev/disk3s1 " + usb + " hfs rw 0 0\n");
  store.devices.updateConnected(DeviceString(stickLine("1")), true, *harness, false);
  store.devices.pairBsdNames({DeviceString(stickLine("1") + "\tdisk3s1")}, nullptr);

  (*harness).findMountedAllowedDevs();
  const std::string log = store.root.logText();
  EXPECT_NE(log.find("ERROR  failed to add allowed device mount point: " + usb + LOGGED_ALLOWED), std::string::npos) << log;
  EXPECT_TRUE((*harness).isAllowedDeviceFile(usb + "/a.txt"));

  EventsLog::UnsetMountedTovmiraDevs(usb.c_str());
  EXPECT_NE(store.root.logText().find("ERROR  failed to remove Tovmira device mount point: " + usb + LOGGED_TOVMIRA),
            std::string::npos);
}

}  // namespace
