#include "app/NetworkSetupWrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/ListNetworkServiceOrderParser.h"
#include "db/DbTestSupport.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace {

using qvp::INTERFACE_DOWN;
using qvp::INTERFACE_UP;
using qvp::NetworkSetupWrapper;
using qvp_test::RecordingTool;
using Strings = std::vector<std::string>;

const char SIERRA[] = "16.7.0";       // 10.12
const char HIGH_SIERRA[] = "17.7.0";  // 10.13
const char CATALINA[] = "19.6.0";     // the platform's default

const char SERVICE_ORDER[] =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) Thunderbolt Ethernet\n"
    "(Hardware Port: Thunderbolt Ethernet, Device: en5)\n"
    "\n"
    "(3) iPhone USB\n"
    "(Hardware Port: iPhone USB, Device: en8)\n"
    "\n"
    "(4) Mobile Broadband\n"
    "(Hardware Port: HUAWEI Mobile, Device: en7)\n"
    "\n"
    "(5) USB LAN\n"
    "(Hardware Port: USB 10/100/1000 LAN, Device: en6)\n"
    "\n"
    "(6) USB LAN 2\n"
    "(Hardware Port: USB 10/100/1000 LAN 2, Device: en9)\n"
    "\n"
    "(*) Bluetooth PAN\n"
    "(Hardware Port: Bluetooth PAN, Device: en3)\n"
    "\n"
    "(7) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n";

// The system version the tests ask for, restored afterwards.
struct SystemRelease {
  explicit SystemRelease(const char* release) { qvp_platform::setKernelRelease(release); }
  ~SystemRelease() { qvp_platform::setKernelRelease(CATALINA); }
};

// A private root with "networksetup" and "ifconfig" played by recording scripts.
struct NetworkTools {
  NetworkTools() { networksetup.answer("-listnetworkserviceorder", SERVICE_ORDER); }
  qvp_test::TempRoot root;
  std::string log = root.enableLog();
  RecordingTool networksetup{root, "/usr/sbin/networksetup"};
  RecordingTool ifconfig{root, "/sbin/ifconfig"};
};

void feed(qvp::ListNetworkServiceOrderParser& parser, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    parser(text.substr(start, next - start).c_str());
    start = next;
  }
}

TEST(ListNetworkServiceOrderParser, EachKindIsFoundByItsPortAndService) {
  const struct {
    const char* release;
    bool wantWifi;
    bool wantEthernet;
    bool wantModems;
    Strings interfaces;
    Strings modems;
  } cases[] = {
      {CATALINA, true, false, false, {"en0"}, {}},
      {CATALINA, false, true, false, {"en5", "en6"}, {}},
      {SIERRA, false, false, true, {}, {"iPhone USB", "Mobile Broadband"}},
      {HIGH_SIERRA, false, false, true, {}, {"en8", "en7"}},
      {CATALINA, true, true, true, {"en0", "en5", "en6"}, {"en8", "en7"}},
  };
  for (const auto& c : cases) {
    qvp_test::TempRoot root;
    root.enableLog();
    SystemRelease release(c.release);
    qvp::ListNetworkServiceOrderParser parser(c.wantWifi, c.wantEthernet, c.wantModems);
    feed(parser, SERVICE_ORDER);
    EXPECT_EQ(parser.interfaces, c.interfaces) << c.release << c.wantWifi << c.wantEthernet << c.wantModems;
    EXPECT_EQ(parser.modems, c.modems) << c.release << c.wantWifi << c.wantEthernet << c.wantModems;
    EXPECT_EQ(qvp_test::countOf(root.logText(), "INFO   Add another ethernet interface (huawei) Mobile Broadband"),
              c.wantModems ? 1u : 0u);
  }
}

TEST(ListNetworkServiceOrderParser, PhoneServicesAreModemsWhateverTheirPort) {
  SystemRelease release(SIERRA);
  qvp::ListNetworkServiceOrderParser parser(false, false, true);
  feed(parser,
       "(1) My Android\n(Hardware Port: RNDIS, Device: en10)\n"
       "(2) Nexus 5\n(Hardware Port: Nexus, Device: en11)\n"
       "(3) iPad USB\n(Hardware Port: iPad, Device: en12)\n"
       "(4) iphone lowercase\n(Hardware Port: iPhone USB, Device: en13)\n"
       "(5) HUAWEI stick\n(Hardware Port: Huawei Modem, Device: ppp0)\n");
  EXPECT_EQ(parser.modems, (Strings{"My Android", "Nexus 5", "iPad USB"}));
}

TEST(NetworkSetupWrapper, ServiceListsComeFromTheServiceOrder) {
  NetworkTools tools;
  SystemRelease release(SIERRA);
  NetworkSetupWrapper wrapper;
  Strings found;
  EXPECT_EQ(wrapper.getAirportNetworkInterfaces(found), 0);
  EXPECT_EQ(found, Strings{"en0"});
  EXPECT_EQ(wrapper.getUsbModems(found), 0);
  EXPECT_EQ(found, (Strings{"iPhone USB", "Mobile Broadband"}));
  EXPECT_EQ(tools.networksetup.calls(), Strings(2, "-listnetworkserviceorder"));

  tools.networksetup.answer("-listnetworkserviceorder", SERVICE_ORDER, 2);
  EXPECT_NE(wrapper.getAirportNetworkInterfaces(found), 0);
  EXPECT_EQ(found, Strings{"en0"}) << "what was read is still used";
}

TEST(NetworkSetupWrapper, WiredMeansAnEthernetDeviceWithAnAddressOrAnActiveLink) {
  const char* INACTIVE = "en5: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                         "\tether 38:c9:86:00:00:05\n"
                         "\tmedia: autoselect (none)\n"
                         "\tstatus: inactive\n";
  const char* WITH_INET = "en6: flags=8863<UP,BROADCAST,RUNNING> mtu 1500\n"
                          "\tether 38:c9:86:00:00:06\n"
                          "\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255\n";
  const char* WITH_INET6 = "en6: flags=8863<UP,BROADCAST,RUNNING> mtu 1500\n"
                           "\tinet6 fe80::1%en6 prefixlen 64 scopeid 0x6\n";
  const char* ACTIVE = "en5: flags=8863<UP,BROADCAST,RUNNING> mtu 1500\n"
                       "\t  status: active  \n";
  const struct {
    const char* en5;
    int en5Exit;
    const char* en6;
    bool wired;
    Strings calls;
  } cases[] = {
      {INACTIVE, 0, WITH_INET, true, {"en5", "en6"}},
      {INACTIVE, 0, INACTIVE, false, {"en5", "en6"}},
      {ACTIVE, 0, INACTIVE, true, {"en5"}},
      {WITH_INET, 1, INACTIVE, false, {"en5", "en6"}},
      {"", 0, WITH_INET6, true, {"en5", "en6"}},
  };
  for (const auto& c : cases) {
    NetworkTools tools;
    SystemRelease release(SIERRA);
    tools.ifconfig.answer("en5", c.en5, c.en5Exit);
    tools.ifconfig.answer("en6", c.en6);
    NetworkSetupWrapper wrapper;
    EXPECT_EQ(wrapper.getEthernetStatus(), c.wired) << c.en5 << c.en6;
    EXPECT_EQ(tools.ifconfig.calls(), c.calls) << c.en5 << c.en6;
    EXPECT_EQ(tools.networksetup.calls(), Strings{"-listnetworkserviceorder"});
  }
}

TEST(NetworkSetupWrapper, AFailedServiceOrderIsLoggedAndWhatWasReadIsStillUsed) {
  NetworkTools tools;
  SystemRelease release(SIERRA);
  tools.networksetup.answer("-listnetworkserviceorder", SERVICE_ORDER, 1);
  tools.ifconfig.answer("en6", "\tinet 10.0.0.2 netmask 0xff000000\n");
  NetworkSetupWrapper wrapper;
  EXPECT_TRUE(wrapper.getEthernetStatus());
  EXPECT_NE(tools.root.logText().find("ERROR  Failed to run command!"), std::string::npos) << tools.root.logText();
}

// Before 10.13 the airport power decides which Wi-Fi devices are switched; the
// devices are links in a private network namespace, so the switch is real.
TEST(NetworkSetupWrapper, WiFiDevicesWhosePowerDiffersAreSwitched) {
  const struct {
    const char* power;
    bool switched;
    const char* logged;
  } cases[] = {
      {"Wi-Fi Power (en0): On\n", true, nullptr},
      {"Wi-Fi Power (en0): off\n", false, nullptr},
      {"AirPort Power (en0): OFF\n", false, nullptr},
      {"Wi-Fi Power (en0): Unknown\n", true, "ERROR  invalid value (Wi-Fi Power (en0): Unknown) for airport power status."},
      {"Wi-Fi Power (en1): Off\n", true, nullptr},
  };
  for (const auto& c : cases) {
    NetworkTools tools;
    SystemRelease release(SIERRA);
    tools.networksetup.answer("en0", c.power);
    QVP_IN_NETWORK_NAMESPACE([&] {
      ASSERT_TRUE(qvp_test::addLinkPair("en0", "en0peer"));
      ASSERT_EQ(qvp_test::runIp({"link", "set", "en0", "up"}), 0);
      NetworkSetupWrapper wrapper;
      EXPECT_EQ(wrapper.setStatusToAllWiFiInterfaces(INTERFACE_DOWN), 0);
      EXPECT_EQ(qvp_test::linkIsUp("en0"), !c.switched) << c.power;
      EXPECT_EQ(tools.networksetup.calls(), (Strings{"-listnetworkserviceorder", "-getairportpower en0"}));
      const std::string log = tools.root.logText();
      EXPECT_EQ(log.find("Need to change interface 'en0' status to '0'") != std::string::npos, c.switched) << log;
      if (c.logged != nullptr) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      }
    });
  }
}

TEST(NetworkSetupWrapper, From1013WiFiIsFoundAndSwitchedWithoutTheTools) {
  NetworkTools tools;
  SystemRelease release(HIGH_SIERRA);
  tools.root.writeFile(qvp_test::INTERFACE_KINDS_FILE, "qwifi0 3 0\nqwifi1 0 0\n");
  QVP_IN_NETWORK_NAMESPACE([&] {
    ASSERT_TRUE(qvp_test::addLinkPair("qwifi0", "qwifi1"));
    ASSERT_EQ(qvp_test::runIp({"addr", "add", "10.74.0.1/24", "dev", "qwifi0"}), 0);
    NetworkSetupWrapper wrapper;
    // Switching on finds the Wi-Fi interfaces that are not up and running.
    wrapper.setStatusToAllWiFiInterfaces(INTERFACE_UP);
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0"));
    ASSERT_EQ(qvp_test::runIp({"link", "set", "qwifi1", "up"}), 0);
    wrapper.setStatusToAllWiFiInterfaces(INTERFACE_DOWN);
    EXPECT_FALSE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_TRUE(tools.networksetup.calls().empty());
  });
}

TEST(NetworkSetupWrapper, ModemServicesAreSwitchedByNameAsOneArgument) {
  // A service name is data: its quote and command substitution reach the tool as
  // they are, in one argument.
  const std::string service = "Bob's \"iPhone\" $(touch qvp-pwned)";
  const struct {
    bool disable;
    const char* state;
    Strings calls;
  } cases[] = {
      {true, "Enabled\n", {"getnetworkserviceenabled " + service, "setnetworkserviceenabled " + service + " off"}},
      {true, "Disabled\n", {"getnetworkserviceenabled " + service}},
      {false, "  Disabled \n", {"getnetworkserviceenabled " + service, "setnetworkserviceenabled " + service + " on"}},
      {false, "Enabled\n", {"getnetworkserviceenabled " + service}},
      {true, "enabled\n", {"getnetworkserviceenabled " + service}},
  };
  for (const auto& c : cases) {
    NetworkTools tools;
    SystemRelease release(SIERRA);
    tools.networksetup.answer("-listnetworkserviceorder", "(1) " + service + "\n(Hardware Port: iPhone USB, Device: en8)\n");
    tools.networksetup.answer(service, c.state);
    NetworkSetupWrapper wrapper;
    wrapper.setModemStatus(c.disable);
    Strings expected{"-listnetworkserviceorder"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(tools.networksetup.calls(), expected) << c.state;
    EXPECT_NE(access("qvp-pwned", F_OK), 0) << "the service name ran as a command";
    const bool changed = c.calls.size() == 2;
    const char* line = c.disable ? "UsbModem 'Bob's \"iPhone\" $(touch qvp-pwned)' is Enabled, we should disable it!"
                                 : "UsbModem 'Bob's \"iPhone\" $(touch qvp-pwned)' is Disabled, we should enable it";
    EXPECT_EQ(tools.root.logText().find(line) != std::string::npos, changed) << tools.root.logText();
  }
}

TEST(NetworkSetupWrapper, AFailingServiceQueryLeavesTheServiceAlone) {
  NetworkTools tools;
  SystemRelease release(SIERRA);
  tools.networksetup.answer("iPhone USB", "Enabled\n", 4);
  NetworkSetupWrapper wrapper;
  wrapper.setModemStatus(true);
  EXPECT_EQ(tools.networksetup.calls(),
            (Strings{"-listnetworkserviceorder", "getnetworkserviceenabled iPhone USB",
                     "getnetworkserviceenabled Mobile Broadband"}));
}

}  // namespace
