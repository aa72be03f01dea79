#include "app/QvpDevice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/DaemonGlobals.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "src/util/OtpUtils.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp::BsdName;
using qvp::DbConnection;
using qvp::DbStatement;
using qvp::DeviceString;
using qvp::QvpDevice;
using qvp_test::databasePath;
using qvp_test::makeDirectories;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

const char SELECT_DEVICES_SQL[] =
    "select device_type, vendor_id, product_id, serial_number, access_right, connected, vendor_name, product_name, "
    "description, device_size, user_description, device_class, device_data, last_connect_time from devices";

// Sets the serial of internal devices for one test and puts the old one back.
class GeneratedSerial {
 public:
  explicit GeneratedSerial(const char* serial) : saved_(qvp::g_generatedSerialNumberForInternalDevices) {
    qvp::g_generatedSerialNumberForInternalDevices = serial;
  }
  ~GeneratedSerial() { qvp::g_generatedSerialNumberForInternalDevices = saved_; }

 private:
  std::string saved_;
};

// A folder below the root that stands for a mounted volume.
std::string volume(const TempRoot& root, const std::string& name) {
  const std::string folder = root.path("/Volumes/" + name);
  makeDirectories(folder);
  return folder;
}

void writeMountTable(const TempRoot& root, const std::vector<std::pair<std::string, std::string>>& mounts) {
  std::string table;
  for (const auto& mount : mounts) table += mount.first + " " + mount.second + " hfs rw 0 0\n";
  root.writeFile("/proc/self/mounts", table);
}

std::string deviceCode(int type, unsigned vendorId, unsigned productId, const char* serial) {
  std::string code;
  otp_utils::getOtpDeviceCode(type, vendorId, productId, serial, code);
  return code;
}

TEST(QvpDevice, StartsEmptyAndAllowed) {
  const QvpDevice device;
  EXPECT_EQ(device.getDeviceType(), DEVICE_TYPE_NONE);
  EXPECT_EQ(device.getVendorId(), 0u);
  EXPECT_EQ(device.getProductId(), 0u);
  EXPECT_EQ(device.getAccessRight(), DEVICE_RIGHT_ALLOW);
  EXPECT_FALSE(device.getConnected());
  EXPECT_EQ(device.getSerialNumber(), "");
  EXPECT_EQ(device.getDRDevicePath(), nullptr);
}

TEST(QvpDevice, NamesDeviceTypes) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {
      {0, "Unknown device"},  {46, "Unknown device"},    {25, "Unknown device"},     {-1, "Unknown device"},
      {1, "USB Storage Device"}, {15, "Mobile Phones (Sony Ericsson, etc.)"}, {28, "Thunderbolt Storage"},
      {34, "USB modem"},      {35, "Android device"},    {45, "Network Printers"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(QvpDevice::getDeviceTypeName(static_cast<DeviceType>(c.type)), c.name) << c.type;
  }
}

TEST(QvpDevice, ParsesDeviceLines) {
  GeneratedSerial generated("00-1c-42-aa-bb-cc");
  struct Case {
    const char* message;
    const char* line;
    bool keepRight;
    bool valid;
    int type;
    unsigned vendorId;
    unsigned productId;
    const char* serial;
    const char* vendorName;
    const char* productName;
    int right;
  } cases[] = {
      {"serial with blanks around it, right 0", "1\t781\t5567\t  AB12 \tSanDisk\tCruzer\t0", false, true, 1, 0x781,
       0x5567, "AB12", "SanDisk", "Cruzer", 0},
      {"keepRight leaves the right alone", "1\t781\t5567\t  AB12 \tSanDisk\tCruzer\t0", true, true, 1, 0x781,
       0x5567, "AB12", "SanDisk", "Cruzer", 10},
      {"internal reader without serial", "6\t5ac\t8403\t\tApple\tReader\t1", false, true, 6, 0x5ac, 0x8403,
       "00-1c-42-aa-bb-cc", "Apple", "Reader", 1},
      {"empty last right field", "1\t781\t5567\tAB12\tSanDisk\tCruzer\t", false, false, 1, 0x781, 0x5567, "AB12",
       "SanDisk", "Cruzer", 10},
      {"empty names, right present", "1\t781\t5567\tAB12\t\t\ta", false, true, 1, 0x781, 0x5567, "AB12", "", "", 10},
      {"eighth field changes nothing", "1c\t781\t5567\tAB12\tV\tP\t3e8\t/dev/disk2\tWhole", false, true, 28, 0x781,
       0x5567, "AB12", "V", "P", 1000},
      {"kernel line without right", "1\t781\t5567\tAB12\tV\tP", false, false, 1, 0x781, 0x5567, "AB12", "V", "P",
       10},
      {"prefixes and blanks before numbers", " 0x1\t0X781\t 5567zz\tS\tV\tP\t0x1", false, true, 1, 0x781, 0x5567,
       "S", "V", "P", 1},
      {"numbers without digits", "x\t\tq\tS\tV\tP\t1", false, true, 0, 0, 0, "S", "V", "P", 1},
      {"empty line", "", false, false, 0, 0, 0, "", "", "", 10},
  };
  for (const Case& c : cases) {
    QvpDevice device;
    device.setAccessRight(DEVICE_RIGHT_READ_ONLY);
    EXPECT_EQ(device.update(DeviceString(c.line), c.keepRight), c.valid) << c.message;
    EXPECT_EQ(device.getDeviceType(), c.type) << c.message;
    EXPECT_EQ(device.getVendorId(), c.vendorId) << c.message;
    EXPECT_EQ(device.getProductId(), c.productId) << c.message;
    EXPECT_EQ(device.getSerialNumber(), c.serial) << c.message;
    EXPECT_EQ(device.getVendorName(), c.vendorName) << c.message;
    EXPECT_EQ(device.getProductName(), c.productName) << c.message;
    EXPECT_EQ(device.getAccessRight(), c.right) << c.message;
    EXPECT_EQ(device.getDeviceData(), deviceCode(c.type, c.vendorId, c.productId, c.serial)) << c.message;
  }
}

TEST(QvpDevice, RefusesLinesWithLineBreaks) {
  TempRoot root;
  root.enableLog();
  QvpDevice device;
  ASSERT_TRUE(device.update(DeviceString("1\t781\t5567\tAB12\tV\tP\t1"), false));
  EXPECT_FALSE(device.update(DeviceString("8\t1\t2\tAB\n12\tV\tP\t0"), false));
  EXPECT_FALSE(device.update(DeviceString("8\t1\t2\tAB12\tV\tP\t0\r"), false));
  EXPECT_EQ(device.getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_EQ(device.getSerialNumber(), "AB12");
  EXPECT_EQ(device.getAccessRight(), DEVICE_RIGHT_ALLOW);
  EXPECT_NE(root.logText().find("ERROR  Refusing a device line that holds a line break"), std::string::npos);
}

TEST(QvpDevice, DeviceLineRoundTrip) {
  const std::string longSerial(1500, 'x');
  struct Case {
    DeviceType type;
    unsigned vendorId;
    unsigned productId;
    const char* serial;
    const char* vendorName;
    const char* productName;
    DeviceRight right;
  } cases[] = {
      {DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12", "SanDisk", "Cruzer Blade", DEVICE_RIGHT_READ_ONLY},
      {DEVICE_TYPE_BLUETOOTH, 0, 0, "00-11-22-33-44-55", "", "", DEVICE_RIGHT_DENY},
      {DEVICE_TYPE_WIFI, 0x14e4, 0x43a0, "a4-83-e7-01-02-03", "Broadcom", "AirPort", DEVICE_RIGHT_WIFI_OFF_ON_WIRED},
      {DEVICE_TYPE_NETWORK_PRINTER, 0xffffffff, 0x1, "ipp://printer", "HP", "LaserJet", DEVICE_RIGHT_CUSTOM_POLICY},
      {DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, longSerial.c_str(), "V", "P", DEVICE_RIGHT_ALLOW},
  };
  for (const Case& c : cases) {
    const DeviceString line(c.type, c.vendorId, c.productId, c.serial, c.vendorName, c.productName, c.right, "");
    QvpDevice device;
    ASSERT_TRUE(device.update(line, false)) << line.str();
    EXPECT_EQ(device.getDeviceType(), c.type);
    EXPECT_EQ(device.getVendorId(), c.vendorId);
    EXPECT_EQ(device.getProductId(), c.productId);
    EXPECT_EQ(device.getSerialNumber(), c.serial);
    EXPECT_EQ(device.getVendorName(), c.vendorName);
    EXPECT_EQ(device.getProductName(), c.productName);
    EXPECT_EQ(device.getAccessRight(), c.right);
    const DeviceString again(device.getDeviceType(), device.getVendorId(), device.getProductId(),
                             device.getSerialNumber().c_str(), device.getVendorName().c_str(),
                             device.getProductName().c_str(), device.getAccessRight(), "");
    EXPECT_EQ(again, line);
  }
}

TEST(QvpDevice, IdentityIsTypeVendorProductAndSerial) {
  QvpDevice first;
  first.update(DeviceString("1\t781\t5567\tAB12\tSanDisk\tCruzer\t1"), false);
  QvpDevice renamed;
  renamed.update(DeviceString("1\t781\t5567\tAB12\tOther\tName\t0"), false);
  EXPECT_TRUE(first == renamed) << "vendor name and right are not part of the identity";
  QvpDevice otherCase;
  otherCase.update(DeviceString("1\t781\t5567\tab12\tSanDisk\tCruzer\t1"), false);
  EXPECT_TRUE(first != otherCase) << "serials compare byte for byte";
  QvpDevice otherType = first;
  otherType.setDeviceType(DEVICE_TYPE_FIREWIRE);
  EXPECT_FALSE(first == otherType);
}

TEST(QvpDevice, ConnectingStampsTheLocalTime) {
  QvpDevice device;
  device.setConnected(false);
  EXPECT_EQ(device.getLastConnectTime(), "");
  device.setConnected(true);
  EXPECT_TRUE(device.getConnected());
  EXPECT_TRUE(qvp_test::matchesPattern(device.getLastConnectTime(), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))
      << device.getLastConnectTime();
  const std::string stamped = device.getLastConnectTime();
  device.setConnected(false);
  EXPECT_FALSE(device.getConnected());
  EXPECT_EQ(device.getLastConnectTime(), stamped);
}

TEST(QvpDevice, BsdNamesAreFullDevicePaths) {
  QvpDevice device;
  device.addBsdName(BsdName("disk2s1", false), false);
  device.addBsdName(BsdName("/dev/disk2", true), false);
  ASSERT_EQ(device.getBsdNames().size(), 2u);
  EXPECT_EQ(device.getBsdNames()[0].name, "/dev/disk2s1");
  EXPECT_FALSE(device.getBsdNames()[0].isWhole);
  EXPECT_EQ(device.getBsdNames()[1].name, "/dev/disk2");
  EXPECT_TRUE(device.getBsdNames()[1].isWhole);
  device.addBsdName(BsdName("disk3", true), true);
  ASSERT_EQ(device.getBsdNames().size(), 1u);
  EXPECT_EQ(device.getBsdNames()[0].name, "/dev/disk3");
  device.setBsdNames({BsdName("disk4s2", false), BsdName("/dev/disk4", true)});
  ASSERT_EQ(device.getBsdNames().size(), 2u);
  EXPECT_EQ(device.getBsdNames()[0].name, "/dev/disk4s2");
  EXPECT_TRUE(device.getBsdNames()[1].isWhole);
}

TEST(QvpDevice, FindsMountPointsOfItsOwnMediaOnly) {
  TempRoot root;
  root.enableLog();
  const std::string first = volume(root, "USB");
  const std::string other = volume(root, "OTHER");
  writeMountTable(root, {{"/dev/disk2s10", other}, {"/dev/disk2s1", first}, {"/dev/disk3", other}});
  QvpDevice device;
  device.update(DeviceString("1\t781\t5567\tAB12\tV\tP\t1"), false);
  device.addBsdName(BsdName("disk2s1", false), false);
  EXPECT_EQ(device.getMountPoint(false), std::vector<std::string>{first});
  EXPECT_GT(device.getDeviceSize(), 0);
  struct stat info;
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(device.getBsdDevices(), std::vector<uint32_t>{static_cast<uint32_t>(info.st_dev)});
  EXPECT_NE(root.logText().find("DEBUG  Found device mount point: /dev/disk2s1 -> " + first), std::string::npos);
}

TEST(QvpDevice, OnlyStorageClassesHaveMountPoints) {
  TempRoot root;
  const std::string folder = volume(root, "PRN");
  writeMountTable(root, {{"/dev/disk2s1", folder}});
  for (const int type : {16, 2, 17, 29}) {
    QvpDevice device;
    device.setDeviceType(static_cast<DeviceType>(type));
    device.addBsdName(BsdName("disk2s1", false), false);
    EXPECT_TRUE(device.getMountPoint(true).empty()) << type;
    EXPECT_EQ(device.getDeviceSize(), 0) << type;
    EXPECT_TRUE(device.getBsdDevices().empty()) << type;
  }
  for (const int type : {1, 6, 8, 10, 28}) {
    QvpDevice device;
    device.setDeviceType(static_cast<DeviceType>(type));
    device.addBsdName(BsdName("disk2s1", false), false);
    EXPECT_EQ(device.getMountPoint(false).size(), 1u) << type;
  }
}

TEST(QvpDevice, NewBsdNamesMakeTheNextLookupListAgain) {
  TempRoot root;
  const std::string first = volume(root, "FIRST");
  const std::string second = volume(root, "SECOND");
  writeMountTable(root, {{"/dev/disk2s1", first}});
  QvpDevice device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.addBsdName(BsdName("disk2s1", false), false);
  ASSERT_EQ(device.getMountPoint(false), std::vector<std::string>{first});
  ASSERT_EQ(device.getBsdDevices().size(), 1u);

  writeMountTable(root, {{"/dev/disk2s1", first}, {"/dev/disk5s1", second}});
  EXPECT_EQ(device.getMountPoint(false), std::vector<std::string>{first}) << "kept until refreshed";
  device.setBsdNames({BsdName("disk5s1", false)});
  EXPECT_EQ(device.getMountPoint(false), std::vector<std::string>{second});

  // The volume numbers go with the mount points they came from.
  writeMountTable(root, {});
  EXPECT_TRUE(device.getMountPoint(true).empty());
  EXPECT_TRUE(device.getBsdDevices().empty());
}

TEST(QvpDevice, MountTableFailureIsLoggedAndGivesNoMountPoints) {
  TempRoot root;
  root.enableLog();
  QvpDevice device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.addBsdName(BsdName("disk2s1", false), false);
  EXPECT_TRUE(device.getMountPoint(false).empty());
  EXPECT_EQ(device.getDeviceSize(), 0);
  EXPECT_NE(root.logText().find("ERROR  Failed to get mountpoints, errno: "), std::string::npos) << root.logText();
}

TEST(QvpDevice, MissingMountPointIsLoggedAndSkipped) {
  TempRoot root;
  root.enableLog();
  const std::string present = volume(root, "PRESENT");
  writeMountTable(root, {{"/dev/disk2s1", root.path("/Volumes/GONE")}, {"/dev/disk2s2", present}});
  QvpDevice device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.setBsdNames({BsdName("disk2s1", false), BsdName("disk2s2", false)});
  EXPECT_EQ(device.getMountPoint(false).size(), 2u);
  EXPECT_EQ(device.getBsdDevices().size(), 1u);
  EXPECT_NE(root.logText().find("ERROR  Failed to stat. errno: 2, "), std::string::npos) << root.logText();
}

TEST(QvpDevice, CopiesCarryTheCaches) {
  TempRoot root;
  const std::string folder = volume(root, "USB");
  writeMountTable(root, {{"/dev/disk2s1", folder}});
  QvpDevice device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.addBsdName(BsdName("disk2s1", false), false);
  device.setDRDevicePath("IODVDServices/0");
  ASSERT_EQ(device.getMountPoint(false).size(), 1u);
  writeMountTable(root, {});
  QvpDevice copy = device;
  EXPECT_EQ(copy.getMountPoint(false), std::vector<std::string>{folder});
  EXPECT_STREQ(copy.getDRDevicePath(), "IODVDServices/0");
  copy.setDRDevicePath(nullptr);
  EXPECT_EQ(copy.getDRDevicePath(), nullptr);
}

TEST(QvpDeviceTable, SavesEveryColumnWithBoundValues) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection db(path);
  QvpDevice device;
  ASSERT_TRUE(device.update(DeviceString("1\t781\t5567\tO'Brien\"; drop table devices;--\tSan|Disk\tCruzer\ta"),
                            false));
  device.setConnected(true);
  ASSERT_TRUE(device.save(db));
  const std::string expected = "1|1921|21863|O'Brien\"; drop table devices;--|10|1|San|Disk|Cruzer||0|||" +
                               device.getDeviceData() + "|" + device.getLastConnectTime() + "\n";
  EXPECT_EQ(runSqliteTool(path, std::string(SELECT_DEVICES_SQL) + ";"), expected);

  device.setAccessRight(DEVICE_RIGHT_DENY);
  ASSERT_TRUE(device.save(db));
  EXPECT_EQ(runSqliteTool(path, "select count(*), access_right from devices;"), "1|0\n") << "replaced, not added";
}

TEST(QvpDeviceTable, LoadsRowsAndComputesAMissingDeviceCode) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection db(path);
  runSqliteTool(path,
                "insert into devices values (1, 1921, 21863, 'AB12', 10, 1, 'SanDisk', 'Cruzer', 'desc', 4096, "
                "'mine', 'class', '', '2024-03-01 09:05:00');"
                "insert into devices values (8, 4294967295, 2, 'FW', 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, "
                "'BEEF', NULL);"
                "insert into devices values (0, 1, 2, 'ZERO', 1, 0, '', '', '', 0, '', '', '', '');");
  DbStatement query = db.createStatement(SELECT_DEVICES_SQL);
  std::vector<QvpDevice> devices;
  std::vector<bool> loaded;
  for (DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
    qvp::DbRowProxy proxy = *row;
    devices.emplace_back();
    loaded.push_back(devices.back().load(proxy));
  }
  query.close();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(loaded, (std::vector<bool>{true, true, false}));

  const QvpDevice& usb = devices[0];
  EXPECT_EQ(usb.getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_EQ(usb.getVendorId(), 0x781u);
  EXPECT_EQ(usb.getProductId(), 0x5567u);
  EXPECT_EQ(usb.getSerialNumber(), "AB12");
  EXPECT_EQ(usb.getAccessRight(), DEVICE_RIGHT_READ_ONLY);
  EXPECT_TRUE(usb.getConnected());
  EXPECT_EQ(usb.getVendorName(), "SanDisk");
  EXPECT_EQ(usb.getProductName(), "Cruzer");
  EXPECT_EQ(usb.getDescription(), "desc");
  EXPECT_EQ(usb.getUserDescription(), "mine");
  EXPECT_EQ(usb.getDeviceClass(), "class");
  EXPECT_EQ(usb.getDeviceData(), deviceCode(1, 0x781, 0x5567, "AB12"));
  EXPECT_EQ(usb.getLastConnectTime(), "2024-03-01 09:05:00");
  EXPECT_EQ(devices[1].getVendorId(), 0xffffffffu);
  EXPECT_EQ(devices[1].getDeviceData(), "BEEF") << "a stored device code is kept";

  qvp::DbRowProxy none;
  QvpDevice nothing;
  EXPECT_FALSE(nothing.load(none));
}

TEST(QvpDeviceTable, FailedSaveIsLogged) {
  TempRoot root;
  root.enableLog();
  DbConnection db(databasePath(root));
  ASSERT_TRUE(db.executeUpdate("DROP TABLE devices;"));
  QvpDevice device;
  device.update(DeviceString("1\t781\t5567\tAB12\tV\tP\t1"), false);
  EXPECT_FALSE(device.save(db));
  EXPECT_NE(root.logText().find("ERROR  Failed to save device object ["), std::string::npos) << root.logText();
}

}  // namespace
