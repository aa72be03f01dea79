// Device control as an administrator relies on it: the management server's
// policy denies USB storage except the stick "AB12". A stick "ZZ99" plugged into
// the computer is hidden by the storage filter, the denial is recorded in the
// events log and reaches the server as a quick log; "AB12" is offered to the
// system; a new policy that allows "ZZ99", delivered with the next Ping, is
// recorded and reported as the stick being enabled, and the storage filter
// offers the stick to the system again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/DeployedAgent.h"
#include "support/EventsLogHarness.h"
#include "support/TestControlClient.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::DeployedAgent;
using qvp_test::eventRows;
using qvp_test::RecordedRequest;
using qvp_test::SoapChildren;
using qvp_test::TestControl;
using qvp_test::textItem;
using qvp_test::textOf;

const char DENIED_STICK[] = "ZZ99";
const char ALLOWED_STICK[] = "AB12";
const char STICK_VENDOR[] = "0x0781";
const char STICK_PRODUCT[] = "0x5567";

// Event types of the events log: a device connected, enabled, disabled.
const char CONNECTED[] = "1";
const char ENABLED[] = "3";
const char DISABLED[] = "4";

// A device-rights rule as the server sends it: USB storage (type 1) of any
// vendor and product, with the serial given (empty for every serial).
std::string usbStorageRule(const std::string& serial, const std::string& right) {
  return textItem("devicetypeid", "1") + textItem("devicevid", "0") + textItem("devicepid", "0") +
         textItem("devicesn", serial) + textItem("rightid", right);
}

// The policy parts of a Ping reply: the device rules, and the event types the
// server wants reported (devices connected, disconnected, enabled, disabled).
std::string policyParts(const std::vector<std::string>& rules, const std::string& hash) {
  return textItem("actions", "") + arrayItem("RightsResponse", rules) + textItem("RightsHash", hash) +
         arrayItem("QLogListResponse", {"1", "2", "3", "4"}) + textItem("QLogListHash", "devices");
}

std::string rightOf(const TestControl& control, const std::string& serial) {
  return control.rightOf(STICK_VENDOR, STICK_PRODUCT, serial);
}

// Whether a quick log the server received holds a row of the event type for the
// stick, sent as the agent describes a stick: USB storage, vendor and product
// with their names.
bool quickLogReports(const RecordedRequest& request, const std::string& eventType, const std::string& serial) {
  for (const SoapChildren& item : qvp_test::quickLogItemsOf(request)) {
    if (textOf(item, "EvtType") == eventType && textOf(item, "SerialNo") == serial &&
        textOf(item, "DeviceType") == "1" && textOf(item, "vid") == "781|Generic" &&
        textOf(item, "pid") == "5567|Flash Disk") {
      return true;
    }
  }
  return false;
}

// The events-log rows of the stick as "type|right" lines, oldest first.
std::string stickEvents(const DeployedAgent& agent, const std::string& serial) {
  return eventRows(agent.root.path("/private/etc/qvp/rights.s3db"), "event_type || '|' || device_right",
                   "where serial_number = '" + serial + "'");
}

bool hasLine(const std::string& lines, const std::string& line) {
  return ("\n" + lines).find("\n" + line + "\n") != std::string::npos;
}

TEST(DeviceControlStory, DeniedSticksAreHiddenRecordedAndReportedUntilThePolicyAllowsThem) {
  DeployedAgent::Setup setup;
  // The shortest ping interval the agent takes.
  setup.settings = "refreshinterval=15\n";
  setup.prepare = [](DeployedAgent& agent) {
    agent.answer("Ping", policyParts({usbStorageRule("", "0"), usbStorageRule(ALLOWED_STICK, "1")}, "deny-usb"));
    agent.answer("QuickLogs", textItem("quickCode", "1"));
  };
  DeployedAgent agent(setup);
  if (!agent.skipReason().empty()) GTEST_SKIP() << agent.skipReason();
  ASSERT_TRUE(agent.started()) << agent.root.logText();
  TestControl control(agent.root.path(qvp_test::TEST_CONTROL_SOCKET));
  ASSERT_TRUE(control.connect()) << "the kernel stand-in serves no test control";
  ASSERT_TRUE(agent.registered()) << agent.requestSummary();

  // The server's policy reaches the storage filter with the first Ping.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return rightOf(control, DENIED_STICK) == "right 0"; }, qvp_test::SERVER_WAIT_MS))
      << "the storage filter's rights do not deny " << DENIED_STICK << ": " << rightOf(control, DENIED_STICK) << "\n"
      << agent.requestSummary();
  EXPECT_EQ(rightOf(control, ALLOWED_STICK), "right 1");

  // A denied stick: hidden, recorded as connected and disabled, reported.
  ASSERT_EQ(control.plugUsbStick(STICK_VENDOR, STICK_PRODUCT, DENIED_STICK), "ok");
  EXPECT_EQ(control.stateOf(DENIED_STICK), "hidden") << "the storage filter offered a denied stick to the system";
  ASSERT_TRUE(qvp_test::waitUntil([&] { return hasLine(stickEvents(agent, DENIED_STICK), std::string(DISABLED) + "|0"); }))
      << "no events row of the denial: " << stickEvents(agent, DENIED_STICK);
  EXPECT_TRUE(hasLine(stickEvents(agent, DENIED_STICK), std::string(CONNECTED) + "|0"))
      << stickEvents(agent, DENIED_STICK);
  ASSERT_TRUE(agent.waitForRequest("QuickLogs",
                                   [](const RecordedRequest& request) {
                                     return quickLogReports(request, DISABLED, DENIED_STICK);
                                   }))
      << "the server received no quick log of the denial\n"
      << agent.requestSummary();

  // The administrator allows the denied stick: the server's next Ping reply
  // carries the new policy.
  agent.answer("Ping", policyParts({usbStorageRule("", "0"), usbStorageRule(ALLOWED_STICK, "1"),
                                    usbStorageRule(DENIED_STICK, "1")},
                                   "allow-zz99"));

  // The stick the policy allows passes; the system mounts it (a hidden stick has
  // no mount point).
  ASSERT_EQ(control.plugUsbStick(STICK_VENDOR, STICK_PRODUCT, ALLOWED_STICK, agent.root.path("/Volumes/AB12")), "ok");
  EXPECT_EQ(control.stateOf(ALLOWED_STICK), "offered") << "the storage filter hid the allowed stick";
  ASSERT_TRUE(qvp_test::waitUntil([&] { return hasLine(stickEvents(agent, ALLOWED_STICK), std::string(ENABLED) + "|1"); }))
      << "no events row of the allowed stick: " << stickEvents(agent, ALLOWED_STICK);

  // The new policy reaches the storage filter: the stick is allowed now.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return rightOf(control, DENIED_STICK) == "right 1"; }, qvp_test::SERVER_WAIT_MS))
      << "the new policy did not reach the storage filter: " << rightOf(control, DENIED_STICK) << "\n"
      << agent.requestSummary();
  ASSERT_TRUE(qvp_test::waitUntil([&] { return hasLine(stickEvents(agent, DENIED_STICK), std::string(ENABLED) + "|1"); }))
      << "the stick's new right was not recorded: " << stickEvents(agent, DENIED_STICK);
  ASSERT_TRUE(agent.waitForRequest("QuickLogs",
                                   [](const RecordedRequest& request) {
                                     return quickLogReports(request, ENABLED, DENIED_STICK);
                                   }))
      << "the server received no quick log of the stick enabled\n"
      << agent.requestSummary();
  // The storage filter lets go of the medium it hid, and the system is offered it.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return control.stateOf(DENIED_STICK) == "offered"; }))
      << "the allowed stick stays " << control.stateOf(DENIED_STICK);

  ASSERT_EQ(agent.stop(), 0);
  EXPECT_FALSE(agent.root.exists(qvp_test::TEST_CONTROL_SOCKET)) << "the test control's socket outlived the daemon";
}

}  // namespace
