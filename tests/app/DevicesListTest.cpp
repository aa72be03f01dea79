#include "app/DevicesList.h"

#include <gtest/gtest.h>

#include <mutex>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DeviceEventData.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "src/util/OtpUtils.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::DeviceString;
using qvp::DeviceStrings;
using qvp::QvpDevice;
using qvp_test::databasePath;
using qvp_test::makeDirectories;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char USB_DISK_DENIED[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t0";
const char OTHER_DISK[] = "1\t999\t1\tX1\tAcme\tStick\t1";
const char BLUETOOTH[] = "11\t5ac\t220\tBT1\tApple\tKeyboard\t1";
const char STORED_ROWS[] = "select device_type, vendor_id, product_id, serial_number, connected from devices order by 4;";

// A registry over a real database file below a private root.
struct Registry {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  std::string dbPath = databasePath(root);
  qvp::OptionsStore options;
  qvp::DbConnection db{dbPath};
  qvp::NetworkShareManager shares;
  // Made at first use, so that a test can prepare the rows the registry loads.
  std::unique_ptr<qvp::DevicesList> list;
  std::unique_ptr<qvp_test::EventsLogHarness> eventsLog;

  qvp::DevicesList& devices() {
    if (!list) {
      eventsLog.reset();
      list.reset(new qvp::DevicesList(db, shares));
      eventsLog.reset(new qvp_test::EventsLogHarness(options, db, *list));
    }
    return *list;
  }
  qvp::EventsLog& events() {
    devices();
    return **eventsLog;
  }
  void connect(const char* line, bool always = false) {
    devices().updateConnected(DeviceString(line), true, events(), always);
  }
  void disconnect(const char* line, bool always = false) {
    devices().updateConnected(DeviceString(line), false, events(), always);
  }
  void fullList(const DeviceStrings& lines, std::set<DeviceType> types) {
    devices().updateConnected(lines, events(), types, false);
  }
  void partialList(const DeviceStrings& lines) { devices().updateConnected(lines, events(), {}, true); }
  // The types of the stored events, in order.
  std::vector<int> eventTypes() const { return qvp_test::storedEventTypes(dbPath); }
  std::string stored() const { return runSqliteTool(dbPath, STORED_ROWS); }
  size_t count() { return static_cast<size_t>(devices().end() - devices().begin()); }
  QvpDevice* find(unsigned vendorId, const char* serial, DeviceType type = DEVICE_TYPE_USB_STORAGE) {
    return devices().findDevice(type, vendorId, vendorId == 0x781 ? 0x5567u : 1u, serial);
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

std::string volume(const TempRoot& root, const std::string& name) {
  const std::string folder = root.path("/Volumes/" + name);
  makeDirectories(folder);
  return folder;
}

TEST(DevicesList, ConnectRegistersRecordsAndSavesTheirRows) {
  Registry r;
  r.connect(USB_DISK);
  ASSERT_EQ(r.count(), 1u);
  QvpDevice* disk = r.find(0x781, "AB12");
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->getConnected());
  EXPECT_FALSE(disk->getLastConnectTime().empty());
  EXPECT_EQ(r.eventTypes(), (std::vector<int>{1, 3}));
  EXPECT_EQ(qvp_test::eventRows(r.dbPath, std::string("event_type, ") + qvp_test::EVENT_DEVICE_COLUMNS),
            "1|1|1921|21863|AB12\n3|1|1921|21863|AB12\n")
      << "both events name the disk";
  EXPECT_TRUE(r.logged("INFO   Connected: (1,0x781,0x5567,AB12,SanDisk,Cruzer)")) << r.root.logText();
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|1\n");

  r.disconnect(USB_DISK);
  EXPECT_EQ(r.count(), 1u) << "records are never removed";
  EXPECT_FALSE(disk->getConnected());
  EXPECT_EQ(r.eventTypes(), (std::vector<int>{1, 3, 2}));
  EXPECT_TRUE(r.logged("Disconnected: (1,0x781,0x5567,AB12,SanDisk,Cruzer)"));
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|0\n");
}

TEST(DevicesList, RepeatedOrUnknownLinesWriteEventsOnlyWhenForced) {
  struct Case {
    const char* message;
    bool connectFirst;
    bool connected;
    bool always;
    std::vector<int> events;  // after the first connect, when there is one
    bool logLine;
  };
  const Case cases[] = {
      {"connect of a connected device", true, true, false, {}, false},
      {"forced connect of a connected device", true, true, true, {1, 3}, true},
      {"disconnect of a device never seen", false, false, false, {}, false},
      {"forced disconnect of a device never seen", false, false, true, {}, true},
  };
  for (const Case& c : cases) {
    Registry r;
    if (c.connectFirst) r.connect(USB_DISK);
    const size_t before = r.eventTypes().size();
    const std::string logBefore = r.root.logText();
    r.devices().updateConnected(DeviceString(USB_DISK), c.connected, r.events(), c.always);
    const std::vector<int> all = r.eventTypes();
    EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), c.events) << c.message;
    const std::string added = r.root.logText().substr(logBefore.size());
    EXPECT_EQ(added.find("connected: (1,0x781") != std::string::npos ||
                  added.find("Connected: (1,0x781") != std::string::npos,
              c.logLine)
        << c.message << "\n" << added;
    EXPECT_EQ(r.count(), c.connectFirst ? 1u : 0u) << c.message;
  }
}

TEST(DevicesList, KeepsTheRegisteredRightWhenALineDisagrees) {
  Registry r;
  r.connect(USB_DISK);
  r.disconnect(USB_DISK);
  r.connect(USB_DISK_DENIED);
  EXPECT_TRUE(r.logged("WARN   right difference between kext (0) and daemon (1)!")) << r.root.logText();
  EXPECT_EQ(r.find(0x781, "AB12")->getAccessRight(), DEVICE_RIGHT_ALLOW);
}

TEST(DevicesList, InvalidLinesAreLoggedAndIgnored) {
  Registry r;
  r.connect("1\t781\t5567");
  r.partialList({DeviceString("zz")});
  EXPECT_EQ(r.count(), 0u);
  EXPECT_TRUE(r.eventTypes().empty());
  EXPECT_TRUE(r.logged("ERROR  Invalid device 1\\t781\\t5567")) << r.root.logText();
  EXPECT_TRUE(r.logged("ERROR  Invalid device zz"));
}

TEST(DevicesList, FullListDisconnectsOnlyOmittedDevicesOfItsTypes) {
  Registry r;
  r.connect(USB_DISK);
  r.connect(BLUETOOTH);
  const size_t before = r.eventTypes().size();
  r.fullList({DeviceString(OTHER_DISK)}, {DEVICE_TYPE_USB_STORAGE, DEVICE_TYPE_FIREWIRE});
  EXPECT_FALSE(r.find(0x781, "AB12")->getConnected());
  EXPECT_TRUE(r.devices().findDevice(DEVICE_TYPE_BLUETOOTH, 0x5ac, 0x220, "BT1")->getConnected());
  EXPECT_TRUE(r.find(0x999, "X1")->getConnected());
  const std::vector<int> all = r.eventTypes();
  EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), (std::vector<int>{1, 3, 2}));
  EXPECT_TRUE(r.logged("INFO   Disconnected: SanDisk,Cruzer"));
  EXPECT_TRUE(r.logged("INFO   Connected: Acme,Stick"));
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|0\n17|1452|544|BT1|1\n1|2457|1|X1|1\n");
}

TEST(DevicesList, RepeatedFullListsConnectOncePartialListsEveryTime) {
  const DeviceStrings lines = {DeviceString(USB_DISK), DeviceString(OTHER_DISK)};
  Registry full;
  full.fullList(lines, {DEVICE_TYPE_USB_STORAGE});
  full.fullList(lines, {DEVICE_TYPE_USB_STORAGE});
  EXPECT_EQ(full.eventTypes(), (std::vector<int>{1, 3, 1, 3}));

  Registry partial;
  partial.partialList(lines);
  partial.partialList(lines);
  EXPECT_EQ(partial.eventTypes(), (std::vector<int>{1, 3, 1, 3, 1, 3, 1, 3}));
  EXPECT_EQ(partial.count(), 2u);
}

TEST(DevicesList, EnabledDisabledAndTrustedEventsFollowTheRight) {
  struct Case {
    const char* line;
    int event;  // 0: none
  };
  const Case cases[] = {
      {"1\t1\t1\tS\tV\tP\t0", 4},           {"1\t1\t1\tS\tV\tP\t1", 3},
      {"1\t1\t1\tS\tV\tP\ta", 3},           {"1\t1\t1\tS\tV\tP\t3e8", 3},
      {"1\t1\t1\tS\tV\tP\t65", 10},         {"1\t1\t1\tS\tV\tP\tc9", 4},  // 201, not a trusted device
      {"1\ta16\t3003\tS\tV\tP\tc9", 10},    // 201, trusted at level 2
      {"1\ta16\t3003\tS\tV\tP\t12d", 4},    // 301 needs level 3
      {"1\t1\t1\tS\tV\tP\t1f4", 0},
  };
  for (const Case& c : cases) {
    Registry r;
    r.connect(c.line);
    const std::vector<int> expected = c.event == 0 ? std::vector<int>{1} : std::vector<int>{1, c.event};
    EXPECT_EQ(r.eventTypes(), expected) << c.line;
  }
}

TEST(DevicesList, ReportsTrustLevelsOnlyForRightsThatRequireThem) {
  int actual = -1;
  int required = -1;
  EXPECT_FALSE(qvp::DevicesList::shouldTrustDevice(DEVICE_RIGHT_ALLOW, DEVICE_TYPE_USB_STORAGE, 0xa16, 0x3003,
                                                   &actual, &required));
  EXPECT_EQ(actual, -1);
  EXPECT_EQ(required, -1);
  EXPECT_TRUE(qvp::DevicesList::shouldTrustDevice(DEVICE_RIGHT_TRUSTED_201, DEVICE_TYPE_USB_STORAGE, 0xa16, 0x3003,
                                                  &actual, &required));
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(required, 2);
}

TEST(DevicesList, SavesAndLoadsTheRecordsBack) {
  Registry r;
  r.connect(USB_DISK);
  r.connect(OTHER_DISK);
  r.disconnect(OTHER_DISK);
  ASSERT_TRUE(r.devices().save());
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|1\n1|2457|1|X1|0\n");

  r.list.reset();
  ASSERT_EQ(r.count(), 2u);
  EXPECT_TRUE(r.logged("DEBUG  Loaded 2 devices")) << r.root.logText();
  EXPECT_TRUE(r.find(0x781, "AB12")->getConnected()) << "connected flags load as stored";
  EXPECT_FALSE(r.find(0x999, "X1")->getConnected());
}

TEST(DevicesList, KeepsUnreadableRowsInPlace) {
  Registry r;
  runSqliteTool(r.dbPath,
                "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, connected) "
                "values (0, 1, 1, 'BROKEN', 1, 0), (1, 2, 2, 'GOOD', 1, 0);");
  EXPECT_EQ(r.count(), 2u);
  EXPECT_TRUE(r.logged("ERROR  Failed to load record from the database")) << r.root.logText();
  EXPECT_TRUE(r.logged("DEBUG  Loaded 1 devices"));
}

TEST(DevicesList, ReadThatFailsPartWayAddsNoDevice) {
  Registry r;
  // More rows than one page of the table holds.
  runSqliteTool(r.dbPath,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                "INSERT INTO devices (device_type, vendor_id, product_id, serial_number, access_right, connected) "
                "SELECT 1, i, 1, printf('SERIAL%040d', i), 1, 0 FROM n;");
  const std::string whole = qvp_test::databaseFileBytes(r.dbPath);
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(r.dbPath, "devices"));

  EXPECT_EQ(r.count(), 0u);
  EXPECT_TRUE(r.logged("ERROR  The stored devices could not be read whole; the 0 devices known stay"))
      << r.root.logText();

  // The disk reads again: the devices known are still not all there are.
  ASSERT_TRUE(qvp_test::restoreDatabaseFile(r.dbPath, whole));
  EXPECT_FALSE(r.devices().save());
  EXPECT_TRUE(r.logged("ERROR  The stored devices were not read whole; they are not replaced")) << r.root.logText();
  EXPECT_EQ(runSqliteTool(r.dbPath, "select count(*) from devices;"), "600\n");
  // A load that reads them whole lets saves replace them again.
  EXPECT_TRUE(r.devices().load());
  EXPECT_EQ(r.count(), 600u);
  EXPECT_TRUE(r.devices().save());
  EXPECT_EQ(runSqliteTool(r.dbPath, "select count(*) from devices;"), "600\n");
}

TEST(DevicesList, FailedSaveKeepsTheStoredRows) {
  Registry r;
  r.connect(USB_DISK);
  r.connect("1\t999\t1\tBAD\tAcme\tStick\t1");
  const std::string before = r.stored();
  ASSERT_EQ(before, "1|1921|21863|AB12|1\n1|2457|1|BAD|1\n");
  runSqliteTool(r.dbPath,
                "create trigger refuse_bad before insert on devices when new.serial_number = 'BAD' "
                "begin select raise(abort, 'refused'); end;");
  r.disconnect(USB_DISK);  // its own row is still written

  EXPECT_FALSE(r.devices().save());
  EXPECT_TRUE(r.logged("ERROR  Failed to save device object Acme,Stick")) << r.root.logText();
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|0\n1|2457|1|BAD|1\n");

  // The connection is usable afterwards, and a save that can succeed does.
  runSqliteTool(r.dbPath, "drop trigger refuse_bad;");
  EXPECT_TRUE(r.devices().save());
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|0\n1|2457|1|BAD|1\n");
}

TEST(DevicesList, SaveRunsInsideAnOpenTransaction) {
  Registry r;
  r.connect(USB_DISK);
  {
    // The registry's lock before the database's, as the registry takes them.
    std::lock_guard<qvp::RecursiveMutex> registry(r.devices().getLock());
    ASSERT_TRUE(r.db.beginTransaction());
    EXPECT_TRUE(r.devices().save());
    ASSERT_TRUE(r.db.commitTransaction());
  }
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|1\n");
}

TEST(DevicesList, HandlesDeviceEvents) {
  Registry r;
  qvp::DeviceEventData data(r.devices(), r.events());
  const DeviceString line(USB_DISK);
  data.setData(&line, true, true, false, false);
  qvp::DevicesList::connectedDevicesEventHandler(&data);
  ASSERT_NE(r.find(0x781, "AB12"), nullptr);
  EXPECT_TRUE(r.find(0x781, "AB12")->getConnected());

  qvp::DeviceEventData list(r.devices(), r.events());
  const DeviceStrings none;
  const DeviceType types[] = {DEVICE_TYPE_USB_STORAGE};
  list.setData(&none, false, types, 1);
  qvp::DevicesList::connectedDevicesEventHandler(&list);
  EXPECT_FALSE(r.find(0x781, "AB12")->getConnected());
  EXPECT_EQ(r.eventTypes(), (std::vector<int>{1, 3, 2}));
}

TEST(DevicesList, PairsMediaLinesWithBsdNames) {
  Registry r;
  r.connect(USB_DISK);
  std::vector<QvpDevice*> paired;
  r.devices().pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk3\tWhole"),
                            DeviceString(std::string(USB_DISK) + "\t/dev/disk3s1"),
                            DeviceString(std::string(OTHER_DISK) + "\tdisk4s1"), DeviceString("1\t2\t3")},
                           &paired);
  QvpDevice* disk = r.find(0x781, "AB12");
  ASSERT_EQ(paired, std::vector<QvpDevice*>{disk});
  ASSERT_EQ(disk->getBsdNames().size(), 2u);
  // Lines are taken in byte order: "/dev/disk3s1" sorts before "disk3".
  EXPECT_EQ(disk->getBsdNames()[0].name, "/dev/disk3s1");
  EXPECT_FALSE(disk->getBsdNames()[0].isWhole);
  EXPECT_EQ(disk->getBsdNames()[1].name, "/dev/disk3");
  EXPECT_TRUE(disk->getBsdNames()[1].isWhole);

  QvpDevice* other = r.find(0x999, "X1");
  ASSERT_NE(other, nullptr) << "unknown media make new records";
  EXPECT_EQ(other->getBsdNames()[0].name, "/dev/disk4s1");
  EXPECT_TRUE(r.logged("INFO   New device detected: 0x01,0999,0001,X1")) << r.root.logText();
  EXPECT_TRUE(r.logged("DEBUG  4 active and controlled device partitions were found."));
  EXPECT_EQ(r.stored(), "1|1921|21863|AB12|1\n1|2457|1|X1|0\n");
}

TEST(DevicesList, FindsDevicesByMountPrefixAndRight) {
  Registry r;
  const std::string usb = volume(r.root, "USB");
  const std::string usb2 = volume(r.root, "USB2");
  r.root.writeFile("/proc/self/mounts",
                   "/dev/disk3s1 " + usb + " hfs rw 0 0\n/dev/disk4s1 " + usb2 + " hfs rw 0 0\n");
  r.connect(USB_DISK);
  r.connect("1\t999\t1\tX1\tAcme\tStick\ta");
  r.devices().pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk3s1"),
                            DeviceString("1\t999\t1\tX1\tAcme\tStick\ta\tdisk4s1")},
                           nullptr);
  QvpDevice* first = r.find(0x781, "AB12");
  QvpDevice* second = r.find(0x999, "X1");

  EXPECT_EQ(r.devices().deviceForFile(usb2 + "/file.txt"), first) << "a plain text prefix";
  EXPECT_EQ(r.devices().deviceForFile(""), nullptr);
  EXPECT_EQ(r.devices().deviceForFile("/elsewhere/file.txt"), nullptr);

  std::vector<std::string> any;
  r.devices().getCurrentMountedDevs(any, DEVICE_RIGHT_ANY);
  EXPECT_EQ(any, (std::vector<std::string>{usb, usb2}));
  std::vector<std::string> readOnly;
  r.devices().getCurrentMountedDevs(readOnly, DEVICE_RIGHT_READ_ONLY);
  EXPECT_EQ(readOnly, std::vector<std::string>{usb2});

  r.disconnect(USB_DISK);
  std::vector<std::string> afterDisconnect;
  r.devices().getCurrentMountedDevs(afterDisconnect, DEVICE_RIGHT_ANY);
  EXPECT_EQ(afterDisconnect, std::vector<std::string>{usb2});
  EXPECT_NE(second, nullptr);
}

TEST(DevicesList, FindsDevicesByOfflinePasswordCode) {
  Registry r;
  r.connect(USB_DISK);
  r.connect(OTHER_DISK);
  QvpDevice* other = r.find(0x999, "X1");
  EXPECT_EQ(r.devices().getDeviceForOtpCode(other->getDeviceData()), other);
  EXPECT_EQ(r.devices().getDeviceForOtpCode(""), nullptr);
  EXPECT_EQ(r.devices().getDeviceForOtpCode(other->getDeviceData() + "0"), nullptr);
}

}  // namespace
