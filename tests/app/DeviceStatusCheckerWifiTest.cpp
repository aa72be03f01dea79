#include <gtest/gtest.h>

#include <string>

#include "PlatformTestInterface.h"
#include "app/DeviceStatusChecker.h"
#include "src/base/QvpContext.h"
#include "support/CheckerAgent.h"

namespace {

using qvp::DeviceCheckSchedule;
using qvp::DeviceStatusChecker;

// The checker's context with its rights policy over the real database, and the
// registry's Wi-Fi interfaces gone afterwards.
struct WifiCheckerAgent : qvp_test::CheckerAgent {
  WifiCheckerAgent() {
    context->rightsList().initialize(&context->database(), &context->kextClient(), &context->options(),
                                     &context->devicesList(), &context->eventsLog(), &context->transferQuota(),
                                     &context->scannerConfig());
  }
  ~WifiCheckerAgent() { qvp_platform::removeAllWifiInterfaces(); }

  // The stored connect events of Wi-Fi devices.
  std::string wifiConnects() const {
    return rows("event_type, device_type, vendor_id, product_id, serial_number, vendor_name, product_name",
                "where event_type = 1 and device_type = 18");
  }
};

DeviceCheckSchedule::Pass pass(unsigned number) {
  DeviceCheckSchedule::Pass pass;
  pass.number = number;
  pass.firstPass = number == 1;
  return pass;
}

TEST(DeviceStatusCheckerWifi, EachInterfaceIsReportedOnceAtTheFirstPass) {
  WifiCheckerAgent agent;
  qvp_platform::addWifiInterface(
      {"vendorid: 0x14e4\ndeviceid: 0x43a3\n", "Broadcom", "Wireless Adapter", "a4:83:e7:0a:00:01"});
  qvp_platform::addWifiInterface({"vendorid: 0x168c\ndeviceid: 0x2a\n", "Atheros", "AR9280", "00:1b:2c:3d:4e:5f"});
  DeviceStatusChecker::ThreadState state;
  agent.checker().runPass(*agent.context, pass(1), state);

  const std::string both =
      "1|18|5348|17315|a4-83-e7-0a-00-01|Broadcom|Wireless Adapter\n"
      "1|18|5772|42|00-1b-2c-3d-4e-5f|Atheros|AR9280\n";
  EXPECT_EQ(agent.wifiConnects(), both);
  const qvp::QvpDevice* device =
      agent.context->devicesList().findDevice(DEVICE_TYPE_WIFI, 0x14e4, 0x43a3, "a4-83-e7-0a-00-01");
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->getConnected());

  // Later passes neither report them again nor look for new interfaces.
  qvp_platform::addWifiInterface({"", "Later", "Adapter", "02:00:00:00:00:09"});
  agent.checker().runPass(*agent.context, pass(2), state);
  agent.checker().runPass(*agent.context, pass(3), state);
  EXPECT_EQ(agent.wifiConnects(), both);
  EXPECT_EQ(agent.context->devicesList().findDevice(DEVICE_TYPE_WIFI, 0, 0, "02-00-00-00-00-09"), nullptr);
}

TEST(DeviceStatusCheckerWifi, NoInterfaceReportsNothing) {
  WifiCheckerAgent agent;
  // An interface without a hardware address is no device.
  qvp_platform::addWifiInterface({"vendorid: 0x14e4\n", "Broadcom", "Wireless Adapter", ""});
  DeviceStatusChecker::ThreadState state;
  agent.checker().runPass(*agent.context, pass(1), state);
  EXPECT_EQ(agent.wifiConnects(), "");
  EXPECT_EQ(agent.rows("device_type", "where device_type = 18"), "");
}

}  // namespace
