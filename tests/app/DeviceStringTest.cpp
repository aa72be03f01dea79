#include "app/DeviceString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/TempRoot.h"

namespace {

using qvp::DeviceString;
using qvp::DeviceStrings;
using qvp_test::TempRoot;

TEST(DeviceString, BuiltFromPartsInLowerCaseHexWithTabs) {
  const DeviceString line(DEVICE_TYPE_THUNDERBOLT_STORAGE, 0x781, 0x5567, "AB12", "SanDisk", "Cruzer",
                          DEVICE_RIGHT_CUSTOM_POLICY, "/dev/disk2");
  EXPECT_EQ(line.str(), "1c\t781\t5567\tAB12\tSanDisk\tCruzer\t3e8\t/dev/disk2");
  const DeviceString noExtra(DEVICE_TYPE_USB_STORAGE, 0, 0, nullptr, nullptr, nullptr, DEVICE_RIGHT_DENY, nullptr);
  EXPECT_EQ(noExtra.str(), "1\t0\t0\t\t\t\t0\t");
}

TEST(DeviceString, ExtraFieldMayCarryTheWholeMarker) {
  const DeviceString line(DEVICE_TYPE_USB_STORAGE, 1, 2, "S", "V", "P", DEVICE_RIGHT_ALLOW, "disk2\tWhole");
  EXPECT_EQ(line.str(), "1\t1\t2\tS\tV\tP\t1\tdisk2\tWhole");
}

TEST(DeviceString, LongLinesKeepEveryField) {
  const std::string serial(2000, 'S');
  const DeviceString line(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, serial.c_str(), "V", "P",
                          DEVICE_RIGHT_CUSTOM_POLICY, "/dev/disk2");
  EXPECT_GT(line.length(), 1023u);
  EXPECT_EQ(line.str().substr(line.length() - 17), "\tP\t3e8\t/dev/disk2");
}

TEST(DeviceString, TextWithTabOrLineBreakIsRefused) {
  struct Case {
    const char* message;
    const char* serial;
    const char* vendor;
    const char* product;
    const char* extra;
  } cases[] = {
      {"tab in serial", "AB\t12", "V", "P", ""},
      {"carriage return in serial", "AB12\r", "V", "P", ""},
      {"line feed in serial", "AB\n12", "V", "P", ""},
      {"tab in vendor", "AB12", "Vend\tor", "P", ""},
      {"line feed in product", "AB12", "V", "Prod\nuct", ""},
      {"line feed in extra", "AB12", "V", "P", "/dev/disk2\n"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    root.enableLog();
    const DeviceString line(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, c.serial, c.vendor, c.product,
                            DEVICE_RIGHT_DENY, c.extra);
    EXPECT_TRUE(line.empty()) << c.message;
    EXPECT_NE(root.logText().find("ERROR  Refusing the device line of (1,781,5567)"), std::string::npos)
        << c.message << "\n"
        << root.logText();
  }
}

TEST(DeviceString, ConstructorsKeepTheTextAsGiven) {
  EXPECT_TRUE(DeviceString().empty());
  EXPECT_EQ(DeviceString("1\t2").str(), "1\t2");
  EXPECT_TRUE(DeviceString(static_cast<const char*>(nullptr)).empty());
  EXPECT_EQ(DeviceString("1\t2\t3", 3).str(), "1\t2");
  EXPECT_EQ(DeviceString(std::string("a\tb")).str(), "a\tb");
}

TEST(DeviceString, LinesOrderByteWise) {
  DeviceStrings lines = {DeviceString("a\t1"), DeviceString("B\t1"), DeviceString("1c\t1"), DeviceString("1\t1")};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0].str(), "1\t1");
  EXPECT_EQ(lines[1].str(), "1c\t1");
  EXPECT_EQ(lines[2].str(), "B\t1");
  EXPECT_EQ(lines[3].str(), "a\t1");
}

}  // namespace
