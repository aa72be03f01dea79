#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <PlatformTestInterface.h>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "base/OtpTestSupport.h"
#include "db/DbTestSupport.h"
#include "kext/QvpkauthControl.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightsList.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"
#include "support/TransferCounters.h"

namespace {

using qvp::RightItem;
using qvp::RightsList;
using qvp_test::countOf;
using qvp_test::issuedCode;
using qvp_test::MINUTE;
using qvp_test::OTP_NOW;
using qvp_test::typedForm;
using namespace otp_utils;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t0";
// preDeployRights names every registered device once per deployment.
const char DEPLOYED_USB_DISK[] = ",AB12 connected: ";

std::string usbDiskCode() {
  std::string code;
  getOtpDeviceCode(1, 0x781, 0x5567, "AB12", code);
  return code;
}

// A rights list with all its collaborators over a real settings store and
// database below a private root, on a computer whose client certificate names
// THIS_COMPUTER and that holds the server's key TEST_TAG_KEY, with qvpkauth
// played by the test and a clock the test sets.
struct Hooks : qvp_test::AgentStore {
  // The log holds the rights list; the rights list is handed the log afterwards.
  RightsList rights;
  qvp_test::EventsLogHarness eventsLog{options, db, devices, &rights};
  qvp::EventsLog& events = *eventsLog;
  cf::ScannerConfig scanner{nullptr};
  qvp::TransferQuota quota{options, root.dir().c_str()};
  qvp_platform::KernelControlPeer qvpkauth{qvp::QVPKAUTH_CONTROL_NAME};
  time_t now = OTP_NOW;

  Hooks() {
    qvp_test::installClientCertificate(root, options, qvp_test::THIS_COMPUTER);
    qvp_test::installTagKey(options);
    rights.initialize(&db, nullptr, &options, &devices, &events, &quota, &scanner);
    rights.setOfflinePasswordClock([this] { return now; });
    rights.setApplicationStartDelay(std::chrono::milliseconds(0));
  }
  // Deploy jobs use the events log, which goes before the rights list.
  ~Hooks() { rights.stopDeployQueue(); }

  bool add(const std::string& parsed, const char* justification = "customer visit", const char* deviceCode = nullptr) {
    return rights.addOfflineTempPassword(typedForm(parsed), justification, deviceCode);
  }
  // A connected USB disk that the rules deny.
  void connectDeniedDisk() {
    std::vector<RightItem> rules = {RightItem(DEVICE_TYPE_USB_STORAGE, 0, 0, "", DEVICE_RIGHT_DENY, false, "", false,
                                              "", 0)};
    rights.setRights(rules, false);
    devices.updateConnected(qvp::DeviceString(USB_DISK), true, events, false);
  }
  // Deployments started so far (counted when they start, not when their job ran).
  size_t deployments() const { return countOf(root.logText(), DEPLOYED_USB_DISK); }
  std::string offlinePasswordEvents() const {
    return qvp_test::eventRows(dbPath, "file_name, file_type, " + std::string(qvp_test::EVENT_DEVICE_COLUMNS),
                               "where event_type = 22");
  }
  std::vector<int> eventTypes() const { return qvp_test::storedEventTypes(dbPath); }
  bool flagsSent(size_t count) const {
    if (!qvpkauth.waitForOptions(count, 5000)) return false;
    for (const auto& option : qvpkauth.receivedOptions()) {
      if (option.option != qvp::QVPKAUTH_SET_FLAGS) return false;
    }
    return true;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RightsListOfflinePasswords, ContentProtectionCodeSuspendsContentScanning) {
  Hooks h;
  h.connectDeniedDisk();
  const std::string code = issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  ASSERT_FALSE(h.scanner.isCapPasswordActive());
  const size_t before = h.deployments();

  EXPECT_TRUE(h.add(code, "customer visit"));
  EXPECT_TRUE(h.scanner.isCapPasswordActive());
  EXPECT_EQ(h.deployments(), before) << "device rights are not touched";
  EXPECT_EQ(h.offlinePasswordEvents(), typedForm(code) + "|customer visit|0|0|0|\n");
}

TEST(RightsListOfflinePasswords, DeviceCodeRedeploysTheRightsWithTheKauthFlags) {
  Hooks h;
  h.connectDeniedDisk();
  const size_t before = h.deployments();

  EXPECT_TRUE(h.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW), "travel"));
  EXPECT_EQ(h.deployments(), before + 1);
  EXPECT_TRUE(h.flagsSent(1)) << "the password's own deployment reason sends the flags";
  const std::vector<int> types = h.eventTypes();
  EXPECT_NE(std::find(types.begin(), types.end(), qvp::EVENT_DEVICE_ENABLED), types.end())
      << "the denied disk is allowed now";
  EXPECT_FALSE(h.scanner.isCapPasswordActive());
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_ALLOW);
}

TEST(RightsListOfflinePasswords, TransferLimitCodeClearsTheCountersAndRedeploys) {
  Hooks h;
  h.connectDeniedDisk();
  const size_t before = h.deployments();
  qvp_test::countOneApplicationFile(h.options, h.quota);

  EXPECT_TRUE(h.add(qvp_test::versionThreeCode(0x0, 1, 30, OTP_NOW), "quota"));
  EXPECT_EQ(qvp_test::storedFileCounters(h.root.dir()), "0|0|0\n") << "cleared and stored";
  EXPECT_EQ(h.deployments(), before + 1);
  const std::string log = h.root.logText();
  EXPECT_TRUE(contains(log, "Transfer limit pwd, counters should be cleared"));
  EXPECT_TRUE(contains(log, "reload called, but no policy was ever loaded!")) << "the content policies reload";
  EXPECT_EQ(countOf(h.offlinePasswordEvents(), "|quota|"), 1u);
}

TEST(RightsListOfflinePasswords, OneDeviceCodeEventNamesTheDevice) {
  Hooks h;
  h.connectDeniedDisk();
  const std::string deviceCode = usbDiskCode();
  const std::string code = issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW,
                                      qvp_test::THIS_COMPUTER, deviceCode.c_str());

  EXPECT_TRUE(h.add(code, "presentation", deviceCode.c_str()));
  EXPECT_EQ(h.offlinePasswordEvents(), typedForm(code) + "|presentation|1|1921|21863|AB12\n");
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_ALLOW);
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "ZZ99"), DEVICE_RIGHT_DENY);
}

TEST(RightsListOfflinePasswords, RefusedCodeChangesNothing) {
  Hooks h;
  h.connectDeniedDisk();
  const size_t before = h.deployments();
  const std::string code =
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER);
  qvp_test::countOneApplicationFile(h.options, h.quota);

  EXPECT_FALSE(h.add(code));
  EXPECT_FALSE(h.add(""));
  EXPECT_EQ(h.deployments(), before);
  EXPECT_EQ(h.offlinePasswordEvents(), "");
  EXPECT_EQ(qvp_test::storedFileCounters(h.root.dir()), "") << "the counters were not cleared";
  EXPECT_FALSE(h.scanner.isCapPasswordActive());
}

TEST(RightsListOfflinePasswords, AfterFiveRefusedCodesAGoodOneChangesNothingUntilTheWindowEnds) {
  Hooks h;
  h.connectDeniedDisk();
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(h.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER)));
  }
  const size_t before = h.deployments();
  const std::string good = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);

  EXPECT_FALSE(h.add(good, "travel"));
  EXPECT_EQ(h.deployments(), before);
  EXPECT_EQ(h.offlinePasswordEvents(), "");
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_DENY);

  h.now += 15 * MINUTE;
  EXPECT_TRUE(h.add(good, "travel"));
  EXPECT_EQ(h.deployments(), before + 1);
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_ALLOW);
}

TEST(RightsListOfflinePasswords, CodeNotYetActiveIsAcceptedAndActsLater) {
  Hooks h;
  h.connectDeniedDisk();
  const size_t before = h.deployments();

  EXPECT_TRUE(h.add(qvp_test::versionThreeCode(0x4, 0, 30, OTP_NOW + 10 * MINUTE)));
  EXPECT_EQ(h.deployments(), before);
  EXPECT_EQ(countOf(h.offlinePasswordEvents(), "\n"), 1u);
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_DENY);
  h.now += 11 * MINUTE;
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_ALLOW);
}

TEST(RightsListOfflinePasswords, BookkeepingResumesContentScanningOnceTheLastCodeExpired) {
  Hooks h;
  ASSERT_TRUE(h.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 15, OTP_NOW)));
  h.scanner.setActivePwdForCAP(false);

  h.now += 5 * MINUTE;
  h.rights.callPeriodicProcForOTP();
  EXPECT_TRUE(h.scanner.isCapPasswordActive()) << "an active code keeps scanning suspended";
  EXPECT_TRUE(contains(h.root.logText(), "OTP status: Active CAP: 1, Expired CAP: 0, Active DC: 0, Expired DC: 0"));

  h.now += 15 * MINUTE;
  h.rights.callPeriodicProcForOTP();
  EXPECT_FALSE(h.scanner.isCapPasswordActive());
  EXPECT_TRUE(contains(h.root.logText(), "All active CAP passwords have expired!"));
}

TEST(RightsListOfflinePasswords, BookkeepingRedeploysWhenADeviceCodeExpired) {
  Hooks h;
  h.connectDeniedDisk();
  ASSERT_TRUE(h.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW)));
  ASSERT_TRUE(h.flagsSent(1));
  h.now += 5 * MINUTE;
  size_t before = h.deployments();
  h.rights.callPeriodicProcForOTP();
  EXPECT_EQ(h.deployments(), before) << "nothing expired yet";

  h.now += 15 * MINUTE;
  h.rights.callPeriodicProcForOTP();
  EXPECT_EQ(h.deployments(), before + 1);
  EXPECT_TRUE(h.flagsSent(2)) << "the expiry's deployment reason sends the flags";
  EXPECT_TRUE(contains(h.root.logText(), "Found expired Device password"));
  EXPECT_EQ(h.rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_DENY);
  const std::vector<int> types = h.eventTypes();
  EXPECT_EQ(types.back(), qvp::EVENT_DEVICE_DISABLED) << "the disk is denied again";
}

TEST(RightsListOfflinePasswords, WithoutAPasswordStoreNothingIsAdded) {
  qvp_test::TempRoot root;
  RightsList rights;
  EXPECT_FALSE(rights.addOfflineTempPassword("ABCDEFGHIJKLMNOP", "any", nullptr));
  rights.callPeriodicProcForOTP();
  rights.stopDeployQueue();
}

}  // namespace
