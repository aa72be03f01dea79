#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DeviceString.h"
#include "src/util/Network.h"
#include "support/TempRoot.h"

namespace {

using qvp::DeviceString;
using qvp::Network;

struct WifiGuard {
  ~WifiGuard() { qvp_platform::removeAllWifiInterfaces(); }
};

std::vector<std::string> wifiLines() {
  std::vector<DeviceString> lines;
  EXPECT_TRUE(Network::find80211NetworkInterfaces(lines));
  std::vector<std::string> texts;
  for (const DeviceString& line : lines) texts.push_back(line.str());
  return texts;
}

struct WifiCase {
  const char* name;
  qvp_platform::WifiInterface interface;
  const char* line;  // null: no line
};

const WifiCase WIFI_CASES[] = {
    {"hexadecimal ids among other lines",
     {"chip: BCM4350\nvendorid: 0x14e4\ndeviceid: 0x43a3\nfirmware: 7.21\n", "Broadcom", "Wireless Adapter",
      "A4:83:E7:0A:00:01"},
     "12\t14e4\t43a3\ta4-83-e7-0a-00-01\tBroadcom\tWireless Adapter\t1\t"},
    {"decimal ids", {"vendorid: 5348\ndeviceid: 17315", "", "", "02:00:00:00:00:02"},
     "12\t14e4\t43a3\t02-00-00-00-00-02\t\t\t1\t"},
    {"no hardware version: ids 0", {"", "Atheros", "AR9280", "00:1b:2c:3d:4e:5f"},
     "12\t0\t0\t00-1b-2c-3d-4e-5f\tAtheros\tAR9280\t1\t"},
    {"prefixes only at the start of a line", {" vendorid: 0x1\nxdeviceid: 0x2\n", "V", "M", "00:00:00:00:00:03"},
     "12\t0\t0\t00-00-00-00-00-03\tV\tM\t1\t"},
    {"the last of repeated ids wins", {"vendorid: 0x1\nvendorid: 0x2\n", "V", "M", "00:00:00:00:00:04"},
     "12\t2\t0\t00-00-00-00-00-04\tV\tM\t1\t"},
    {"no MAC address: skipped", {"vendorid: 0x14e4\n", "Broadcom", "Wireless Adapter", ""}, nullptr},
    {"a model with a tab would shift the fields", {"", "V", "Model\tX", "00:00:00:00:00:05"}, nullptr},
};

TEST(NetworkWifiInterfaces, EachInterfaceGivesItsDeviceLine) {
  for (const WifiCase& wifiCase : WIFI_CASES) {
    SCOPED_TRACE(wifiCase.name);
    WifiGuard guard;
    qvp_test::TempRoot root;
    root.enableLog();
    qvp_platform::addWifiInterface(wifiCase.interface);
    const std::vector<std::string> lines = wifiLines();
    if (wifiCase.line == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{wifiCase.line});
    }
  }
}

TEST(NetworkWifiInterfaces, SkippedInterfaceIsLoggedAndListedOnesAreKept) {
  WifiGuard guard;
  qvp_test::TempRoot root;
  root.enableLog();
  qvp_platform::addWifiInterface({"vendorid: 0x14e4\ndeviceid: 0x43a3\n", "Broadcom", "BCM", ""});
  qvp_platform::addWifiInterface({"vendorid: 0x168c\n", "Atheros", "AR9280", "00:1b:2c:3d:4e:5f"});
  std::vector<DeviceString> lines{DeviceString("earlier line")};
  EXPECT_TRUE(Network::find80211NetworkInterfaces(lines));
  ASSERT_EQ(lines.size(), 2u) << "appended after what the list held";
  EXPECT_EQ(lines[0].str(), "earlier line");
  EXPECT_EQ(lines[1].str(), "12\t168c\t0\t00-1b-2c-3d-4e-5f\tAtheros\tAR9280\t1\t");
  const std::string log = root.logText();
  EXPECT_NE(log.find("Skipping invalid WiFi: 14e4,43a3,'' (Broadcom/BCM)"), std::string::npos) << log;
  EXPECT_NE(log.find("WiFi device: 168c,0,'00-1b-2c-3d-4e-5f' (Atheros/AR9280)"), std::string::npos) << log;
}

TEST(NetworkWifiInterfaces, InterfacesInRegistryOrderAndNoneOnceRemoved) {
  WifiGuard guard;
  const unsigned first = qvp_platform::addWifiInterface({"", "A", "One", "00:00:00:00:00:01"});
  qvp_platform::addWifiInterface({"", "B", "Two", "00:00:00:00:00:02"});
  EXPECT_EQ(wifiLines(), (std::vector<std::string>{"12\t0\t0\t00-00-00-00-00-01\tA\tOne\t1\t",
                                                   "12\t0\t0\t00-00-00-00-00-02\tB\tTwo\t1\t"}));
  qvp_platform::removeWifiInterface(first);
  EXPECT_EQ(wifiLines(), std::vector<std::string>{"12\t0\t0\t00-00-00-00-00-02\tB\tTwo\t1\t"});
  qvp_platform::removeAllWifiInterfaces();
  EXPECT_TRUE(wifiLines().empty()) << "no interface, no line, and still true";
}

}  // namespace
