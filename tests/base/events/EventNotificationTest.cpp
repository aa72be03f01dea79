#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "db/DbTestSupport.h"
#include "dlp/cap/StoreServices.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightsList.h"
#include "src/base/server/StateMachine.h"
#include "src/util/OtpUtils.h"
#include "support/EventsLogHarness.h"
#include "support/NotifierListener.h"
#include "support/RecordingDiskutil.h"

namespace {

using qvp::EventsLog;
using qvp_test::NotifierListener;
using Request = qvp::EventsLog::NotificationRequest;

const char REFRESH[] = "refreshOtpDevices";

// An events log whose device steps record their calls instead of keeping the
// mount-point lists.
class RecordingEventsLog : public EventsLog {
 public:
  using EventsLog::EventsLog;

  void refreshNoCapDevices() override { calls.push_back("refreshNoCapDevices"); }
  void updateCustomCapDevices(const Request& request, unsigned policyId) override {
    calls.push_back("updateCustomCapDevices " + std::to_string(policyId));
    seen.push_back(request);
  }
  void findUnmountedDevices() override { calls.push_back("findUnmountedDevices"); }
  bool writeTovmiraSettings(const Request& request) override {
    calls.push_back("writeTovmiraSettings");
    seen.push_back(request);
    return true;
  }
  bool writeTovmiraSettingsForTD1(const Request& request) override {
    calls.push_back("writeTovmiraSettingsForTD1");
    seen.push_back(request);
    return true;
  }
  bool writeAllowedDevsSettings(const Request& request) override {
    calls.push_back("writeAllowedDevsSettings");
    seen.push_back(request);
    return true;
  }

  std::vector<std::string> calls;
  std::vector<Request> seen;
};

// The recording log over a real database and registry below a private root, with
// a rights list that knows them.
struct Notification : qvp_test::AgentStore {
  Notification() {
    options.setOptionString("filter_ql", qvp_test::ALL_EVENT_TYPES, false);
    log.reset(new RecordingEventsLog(options, db, devices, stateMachine, rights, services));
    rights.initialize(&db, nullptr, &options, &devices, log.get(), nullptr, nullptr);
    rights.setApplicationStartDelay(std::chrono::milliseconds(0));
  }
  // Deploy jobs use the log, which goes first.
  ~Notification() { rights.stopDeployQueue(); }

  // Adds a row; `values` are those of NOTIFY_COLUMNS.
  void insert(const std::string& values) const {
    qvp_test::runSqliteTool(dbPath, std::string("insert into events_log (") + NOTIFY_COLUMNS + ") values (" + values +
                                        ");");
  }
  std::string rows(const std::string& columns, const std::string& where = "") const {
    return qvp_test::eventRows(dbPath, columns, where);
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  static constexpr const char* NOTIFY_COLUMNS =
      "event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, device_right, "
      "vendor_name, product_name, file_name, file_type, event_data, field_size, hide_notif";

  qvp::StateMachine stateMachine;
  qvp_test::StoreServices services;
  qvp::RightsList rights;
  std::unique_ptr<RecordingEventsLog> log;
};

// A device row of `type` and `right` for a SanDisk stick (0x781:0x5567).
std::string deviceRow(int type, int right, int state = 0, int deviceType = 1) {
  return std::to_string(type) + ", '2024-03-05 14:07:09', " + std::to_string(state) + ", " +
         std::to_string(deviceType) + ", 1921, 21863, 'AB12', " + std::to_string(right) +
         ", 'SanDisk', 'Cruzer', '', '', '', 190, 0";
}

std::string threatRow(int type, const std::string& file, const std::string& details, const std::string& data) {
  return std::to_string(type) + ", '2024-03-05 14:07:09', 0, 0, 0, 0, '', 0, '', '', '" + file + "', '" + details +
         "', '" + data + "', 190, 0";
}

Request device(int type, int right, const char* deviceTypeHex = "1", const char* vendorIdHex = "781",
               const char* productIdHex = "5567") {
  Request request;
  request.eventId = 1;
  request.eventType = type;
  request.deviceRight = right;
  request.deviceTypeHex = deviceTypeHex;
  request.vendorIdHex = vendorIdHex;
  request.productIdHex = productIdHex;
  request.serialNumber = "AB12";
  request.vendorName = "SanDisk";
  request.productName = "Cruzer";
  return request;
}

Request threat(int type, const char* details) {
  Request request;
  request.eventType = type;
  request.fileName = "/Users/ann/plan.txt";
  request.fileType = details;
  request.eventData = "data";
  return request;
}

TEST(EventNotification, OnePassNotifiesTheOldestRowsAndEveryOtherNewRow) {
  Notification n;
  NotifierListener notifier;
  for (int i = 0; i < 28; ++i) n.insert(threatRow(28, "/f" + std::to_string(i), "a|b|c|d|e", ""));
  for (int i = 0; i < 5; ++i) n.insert(deviceRow(1, 1));
  for (int i = 0; i < 17; ++i) n.insert(threatRow(28, "/g" + std::to_string(i), "a|b|c|d|e", ""));

  EXPECT_EQ(n.log->processUserNotificationEvents(30), 30);
  std::string allNotified;
  for (int i = 0; i < 45; ++i) allNotified += "1\n";
  EXPECT_EQ(n.rows("event_state", "where event_type = 28"), allNotified) << "beyond the limit too, never shown";
  EXPECT_EQ(n.rows("event_id || ':' || event_state", "where event_type = 1"), "29:1\n30:1\n31:0\n32:0\n33:0\n");

  const std::vector<std::string> texts = notifier.requests();
  EXPECT_EQ(texts.size(), 28u + 2u * 2u) << "28 threats, two connections with their refresh";
  EXPECT_EQ(texts.front(), "cf_threat:/f0:a:b:c:d:e:0:");
  EXPECT_EQ(texts.back(), REFRESH);

  // The connections left over come next; nothing else is new.
  EXPECT_EQ(n.log->processUserNotificationEvents(30), 3);
  EXPECT_EQ(n.rows("count(*)", "where event_state = 0"), "0\n");
  EXPECT_EQ(n.log->processUserNotificationEvents(30), 0);
  EXPECT_EQ(notifier.requests().size(), 28u + 5u * 2u);
}

TEST(EventNotification, RowIsReadBackWithHexNumbersAndTheDeviceCode) {
  Notification n;
  n.insert(deviceRow(1, 1));
  n.insert("28, '2024-03-05 14:07:09', 0, 1, 1921, 21863, 'AB12', 1, 'SanDisk', 'Cruzer', '/Volumes/S/a.txt', "
           "'t|m|p|po|r', 'payload', 190, 1");
  n.insert("6, '2024-03-05 14:07:09', 0, 1, 1921, 21863, 'AB12', 1, 'SanDisk', 'Cruzer', '/Volumes/S/b.txt', "
           "'doc', 'F00D', 190, 0");
  EXPECT_EQ(n.log->processUserNotificationEvents(30), 3);

  // Only the connection has device steps that take the request: two of them.
  ASSERT_EQ(n.log->seen.size(), 2u);
  const Request& connection = n.log->seen.front();
  EXPECT_EQ(connection.eventId, 1);
  EXPECT_EQ(connection.eventType, 1);
  EXPECT_EQ(connection.deviceRight, 1);
  EXPECT_EQ(connection.eventTime, "2024-03-05 14:07:09");
  EXPECT_EQ(connection.deviceTypeHex, "1");
  EXPECT_EQ(connection.vendorIdHex, "781");
  EXPECT_EQ(connection.productIdHex, "5567");
  EXPECT_EQ(connection.serialNumber, "AB12");
  EXPECT_EQ(connection.vendorName, "SanDisk");
  EXPECT_EQ(connection.productName, "Cruzer");
  std::string code;
  otp_utils::getOtpDeviceCode(1, 0x781, 0x5567, "AB12", code);
  EXPECT_EQ(connection.otpDeviceCode, code);
  EXPECT_EQ(connection.eventData, "");
  EXPECT_EQ(connection.hideNotif, 0);
}

TEST(EventNotification, EventDataIsReadOnlyForContentThreats) {
  Notification n;
  NotifierListener notifier;
  n.insert(threatRow(28, "/a.txt", "t|m|p|po|r", "reported"));
  n.insert(threatRow(29, "/b.txt", "t|m|p|po|r", "blocked"));
  n.insert(deviceRow(2, 1));
  n.insert(threatRow(6, "/c.txt", "t|m|p|po|r", "otp"));
  EXPECT_EQ(n.log->processUserNotificationEvents(30), 4);
  EXPECT_EQ(notifier.requests(),
            (std::vector<std::string>{"cf_threat:/a.txt:t:m:p:po:r:0:reported", "cf_threat:/b.txt:t:m:p:po:r:1:blocked",
                                      "sie_device_changed:2:1:AB12:SanDisk_Cruzer:", REFRESH}));
  ASSERT_FALSE(n.log->seen.empty());
  EXPECT_EQ(n.log->seen.back().eventData, "") << "a disconnection carries no event data";
}

TEST(EventNotification, ThreatDetailsArriveAsFiveColonSeparatedParts) {
  const struct {
    int type;
    const char* details;
    const char* text;
  } cases[] = {
      {28, "Card|4111:1111|Preview|Policy A|Rule 1",
       "cf_threat:/Users/ann/plan.txt:Card:4111 1111:Preview:Policy A:Rule 1:0:data"},
      {29, "a:b|c||d|", "cf_threat:/Users/ann/plan.txt:a b:c::d::1:data"},
      {28, "", "cf_threat:/Users/ann/plan.txt::0:data"},
  };
  for (const auto& c : cases) {
    Notification n;
    NotifierListener notifier;
    n.log->SendToNotifier(threat(c.type, c.details));
    EXPECT_EQ(notifier.requests(), std::vector<std::string>{c.text}) << c.details;
  }
}

TEST(EventNotification, DeviceTextCarriesTheRightClass) {
  // 0951:1690 is listed at trust level 3, 124c:4006 at 4, 0781:5567 not at all.
  const struct {
    int type;
    int right;
    const char* vendor;
    const char* product;
    const char* rightClass;
  } cases[] = {
      {2, 10, "781", "5567", "2"},   {2, 0, "781", "5567", "0"},    {2, 600, "781", "5567", "4"},
      {2, 1, "781", "5567", "1"},    {2, 3, "781", "5567", "1"},    {2, 1000, "781", "5567", "1"},
      {2, 101, "951", "1690", "1"},  {2, 102, "951", "1690", "1"},  {2, 101, "781", "5567", "0"},
      {2, 102, "781", "5567", "0"},  {2, 201, "951", "1690", "3"},  {2, 201, "781", "5567", "0"},
      {2, 301, "951", "1690", "3"},  {2, 302, "951", "1690", "3"},  {2, 302, "781", "5567", "0"},
      {2, 401, "951", "1690", "0"},  {2, 401, "124c", "4006", "3"}, {3, 10, "781", "5567", "2"},
      {4, 0, "781", "5567", "0"},    {1, 201, "951", "1690", "3"},
  };
  for (const auto& c : cases) {
    Notification n;
    NotifierListener notifier;
    n.log->SendToNotifier(device(c.type, c.right, "1", c.vendor, c.product));
    const std::string expected = "sie_device_changed:" + std::to_string(c.type) + ":" + c.rightClass +
                                 ":AB12:SanDisk_Cruzer:";
    EXPECT_EQ(notifier.requests(), std::vector<std::string>{expected})
        << "type " << c.type << " right " << c.right << " " << c.vendor << ":" << c.product;
  }
}

TEST(EventNotification, SettingsMuteTexts) {
  std::string mutedBluetooth(46, '1');
  mutedBluetooth[17] = '0';
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> settings;
    Request request;
    std::vector<std::string> texts;
    const char* logLine;
  } cases[] = {
      {"a muted device type", {{"dt_notifications", mutedBluetooth}}, device(1, 1, "11"), {REFRESH}, nullptr},
      {"another device type", {{"dt_notifications", mutedBluetooth}}, device(2, 1, "10"),
       {"sie_device_changed:2:1:AB12:SanDisk_Cruzer:", REFRESH}, nullptr},
      {"a type beyond the text", {{"dt_notifications", "000"}}, device(2, 1, "11"),
       {"sie_device_changed:2:1:AB12:SanDisk_Cruzer:", REFRESH}, nullptr},
      {"muted connections", {{"notif.msgConnected", "0:Device connected"}}, device(1, 1), {REFRESH},
       "INFO   notif.msgConnected is muted, skipping notification"},
      {"muted connections, a disconnection", {{"notif.msgConnected", "0:Device connected"}}, device(2, 1),
       {"sie_device_changed:2:1:AB12:SanDisk_Cruzer:", REFRESH}, nullptr},
      {"connections shown", {{"notif.msgConnected", "1:Device connected"}}, device(1, 1),
       {"sie_device_changed:1:1:AB12:SanDisk_Cruzer:", REFRESH}, nullptr},
      {"muted threats", {{"notif.msgCfThreat", "0:Threat"}}, threat(29, "t|m|p|po|r"), {},
       "INFO   notif.msgCfThreat is muted, skipping notification"},
      {"threats shown", {{"notif.msgCfThreat", "1:0:Threat"}}, threat(28, "t"),
       {"cf_threat:/Users/ann/plan.txt:t:0:data"}, nullptr},
      {"tray off", {{"mode.tray", "0"}}, device(2, 1), {REFRESH}, nullptr},
      {"tray off, a threat", {{"mode.tray", "0"}}, threat(28, "t"), {}, nullptr},
      {"the application's own connection", {}, device(1, 101, "1", "951", "1690"), {REFRESH}, nullptr},
      {"the application's device leaving", {}, device(2, 102, "1", "951", "1690"),
       {"sie_device_changed:2:1:AB12:SanDisk_Cruzer:", REFRESH}, nullptr},
      {"other types", {}, device(6, 1), {}, nullptr},
  };
  for (const auto& c : cases) {
    Notification n;
    NotifierListener notifier;
    for (const auto& setting : c.settings) n.options.setOptionString(setting.first, setting.second.c_str(), false);
    n.log->localNotify(c.request);
    EXPECT_EQ(notifier.requests(), c.texts) << c.what;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(n.logged(c.logLine)) << c.what << "\n" << n.root.logText();
    }
  }

  Notification hidden;
  NotifierListener notifier;
  Request request = threat(28, "t");
  request.hideNotif = 1;
  hidden.log->localNotify(request);
  EXPECT_TRUE(notifier.requests().empty()) << "the policy hides its findings";
}

TEST(EventNotification, DeviceStepsFollowTypeAndRight) {
  const struct {
    int type;
    int right;
    std::vector<std::string> calls;
  } cases[] = {
      {1, 3, {"refreshNoCapDevices"}},
      {28, 3, {"refreshNoCapDevices"}},
      {1, 1, {"writeTovmiraSettings", "writeAllowedDevsSettings"}},
      {2, 1, {"findUnmountedDevices", "writeAllowedDevsSettings"}},
      {3, 1, {"writeAllowedDevsSettings"}},
      {4, 0, {"findUnmountedDevices"}},
      {3, 0, {"findUnmountedDevices"}},
      {28, 0, {"findUnmountedDevices"}},
      {1, 101, {"writeTovmiraSettingsForTD1"}},
      {4, 102, {"findUnmountedDevices", "writeTovmiraSettingsForTD1"}},
      {3, 101, {}},
      {1, 301, {"writeAllowedDevsSettings"}},
      {3, 302, {}},
      {1, 1000, {"updateCustomCapDevices 7", "writeAllowedDevsSettings"}},
      {4, 1000, {"updateCustomCapDevices 7", "findUnmountedDevices", "writeAllowedDevsSettings"}},
      {3, 1000, {"writeAllowedDevsSettings"}},
      {6, 1, {}},
      {1, 10, {}},
  };
  for (const auto& c : cases) {
    Notification n;
    std::vector<qvp::RightItem> rules = {qvp::RightItem(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12",
                                                        DEVICE_RIGHT_CUSTOM_POLICY, false, "", false, "", 7)};
    n.rights.setRights(rules, false);
    NotifierListener notifier;
    n.log->localNotify(device(c.type, c.right));
    EXPECT_EQ(n.log->calls, c.calls) << "type " << c.type << " right " << c.right;
    const bool deviceEvent = c.type >= 1 && c.type <= 4;
    const std::vector<std::string> texts = notifier.requests();
    EXPECT_EQ(!texts.empty() && texts.back() == REFRESH, deviceEvent) << "type " << c.type << " right " << c.right;
  }

  Notification n;
  n.log->localNotify(device(1, 1000));
  EXPECT_EQ(n.log->calls, std::vector<std::string>{"writeAllowedDevsSettings"}) << "no policy for the device";
}

TEST(EventNotification, UserSetRuleGoesWhenTheDeviceComesOrGoes) {
  const struct {
    int type;
    const char* serial;
    size_t rulesLeft;
  } cases[] = {
      {1, "AB12", 0},
      {2, "AB12", 0},
      {3, "AB12", 1},
      {2, "OTHER", 1},
  };
  for (const auto& c : cases) {
    Notification n;
    qvp_test::RecordingDiskutil diskutil(n.root);
    n.devices.updateConnected(qvp::DeviceString("1\t781\t5567\tAB12\tSanDisk\tCruzer\t258"), true, *n.log, false);
    const qvp::QvpDevice* disk = n.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12");
    ASSERT_NE(disk, nullptr);
    n.rights.ensureTovmiraRun(disk);
    ASSERT_EQ(n.rights.userSetRuleCount(), 1u);
    Request request = device(c.type, 600);
    request.serialNumber = c.serial;
    n.log->localNotify(request);
    EXPECT_EQ(n.rights.userSetRuleCount(), c.rulesLeft) << "type " << c.type << " " << c.serial;
  }
}

}  // namespace
