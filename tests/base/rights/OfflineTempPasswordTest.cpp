#include "src/base/rights/OfflineTempPassword.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "base/OtpTestSupport.h"
#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::OfflineTempPassword;
using qvp_test::DAY;
using qvp_test::issuedCode;
using qvp_test::MINUTE;
using qvp_test::OTP_NOW;
using qvp_test::parsedForm;
using qvp_test::typedForm;
using qvp_test::versionThreeCode;
using namespace otp_utils;

using Result = OfflineTempPassword::Result;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t0";
const char USB_DISK_RIGHTS_LINE[] = "1\t781\t5567\tAB12\t1";

std::string deviceCodeOf(int type, unsigned vendorId, unsigned productId, const char* serial) {
  std::string code;
  getOtpDeviceCode(type, vendorId, productId, serial, code);
  return code;
}

const std::string USB_DISK_CODE = deviceCodeOf(1, 0x781, 0x5567, "AB12");

// A store over a real settings store, database and device registry below a
// private root, on a computer whose client certificate names THIS_COMPUTER and
// that holds the server's key TEST_TAG_KEY, at a time the test chooses.
struct Store : qvp_test::AgentStore {
  time_t now = OTP_NOW;
  std::unique_ptr<OfflineTempPassword> store;

  explicit Store(const char* computer = qvp_test::THIS_COMPUTER) {
    qvp_test::installClientCertificate(root, options, computer);
    qvp_test::installTagKey(options);
    start();
  }

  // The daemon stops: the store saves what it holds.
  void stop() { store.reset(); }
  // The daemon starts: a new store over the same table.
  Result start() {
    store.reset(new OfflineTempPassword(db, options, devices));
    store->setClock([this] { return now; });
    return store->load();
  }
  // A restart at `at`.
  Result restartAt(time_t at) {
    stop();
    now = at;
    return start();
  }
  Result add(const std::string& parsed, const std::string& deviceCode = "") {
    return store->addPassword(typedForm(parsed).c_str(), deviceCode.c_str());
  }
  void registerDevice(const char* line) {
    devices.pairBsdNames({qvp::DeviceString(std::string(line) + "\tdisk2s1")}, nullptr);
  }
  // The table as the sqlite3 tool reads it: password|time_created|device_info|is_global.
  std::string rows() const {
    return qvp_test::runSqliteTool(dbPath, "select password, time_created, device_info, is_global from "
                                           "offline_passwords order by time_created, password;");
  }
  std::string rightsText(bool* hasGlobal = nullptr) {
    std::string text = "stale";
    bool global = true;
    store->getAssociatedRightItems(text, global, '\n');
    if (hasGlobal != nullptr) *hasGlobal = global;
    return text;
  }
  bool allDevicesUnlocked() {
    bool global = false;
    rightsText(&global);
    return global;
  }
  std::string log() const { return root.logText(); }
};

std::string row(const std::string& parsed, time_t created, const std::string& deviceInfo = "", int global = 0) {
  return parsed + "|" + std::to_string(created) + "|" + deviceInfo + "|" + std::to_string(global) + "\n";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The codes in the table, in parsed form.
std::vector<std::string> storedCodes(const std::string& dbPath) {
  const std::string rows = qvp_test::runSqliteTool(dbPath, "select password from offline_passwords;");
  std::vector<std::string> codes;
  for (size_t start = 0, end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1) {
    codes.push_back(rows.substr(start, end - start));
  }
  return codes;
}

TEST(OfflineTempPassword, RefusesCodesNotIssuedForThisComputerUserAndDevice) {
  const std::string deviceCode = USB_DISK_CODE;
  struct Case {
    const char* message;
    std::string code;
    std::string deviceCode;
    const char* logLine;
  } cases[] = {
      {"another computer",
       issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER), "",
       "is invalid"},
      {"another device",
       issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER, "BEEF"),
       deviceCode, "is invalid"},
      {"one-device code typed without its device code",
       issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER,
                  deviceCode.c_str()),
       "", "is invalid"},
      {"another user",
       issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_USER, 60, OTP_NOW, "", "", "S-1-5-21-2002"), "",
       "is invalid"},
      {"window over", issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW - 3 * DAY), "",
       "has expired"},
  };
  for (const Case& c : cases) {
    Store s;
    qvp_test::setConsoleUser(s.root, s.options, 501, qvp_test::CONSOLE_USER_SID);
    const Result result = s.add(c.code, c.deviceCode);
    EXPECT_EQ(result.first, 0u) << c.message;
    EXPECT_EQ(s.rows(), "") << c.message;
    EXPECT_EQ(s.store->activePasswordCount(), 0u) << c.message;
    EXPECT_TRUE(contains(s.log(), c.logLine)) << c.message;
  }
}

TEST(OfflineTempPassword, AcceptsCodesForThisComputerUserAndDeviceByTheirScope) {
  struct Case {
    const char* message;
    std::string code;
    std::string deviceCode;
  } cases[] = {
      {"this computer", issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW), ""},
      {"this user",
       issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_USER, 60, OTP_NOW, "", "", qvp_test::CONSOLE_USER_SID), ""},
      {"this computer and user",
       issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER_AND_USER, 60, OTP_NOW, qvp_test::THIS_COMPUTER, "",
                  qvp_test::CONSOLE_USER_SID),
       ""},
      {"anyone", issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_ANY, 60, OTP_NOW, ""), ""},
      {"a device code is ignored for all devices", issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW),
       "BEEF"},
  };
  for (const Case& c : cases) {
    Store s;
    qvp_test::setConsoleUser(s.root, s.options, 501, qvp_test::CONSOLE_USER_SID);
    EXPECT_EQ(s.add(c.code, c.deviceCode), Result(OfflineTempPassword::DEVICE_CONTROL_ADDED, 0)) << c.message;
    EXPECT_EQ(s.rows(), row(c.code, OTP_NOW)) << c.message;
    EXPECT_TRUE(s.allDevicesUnlocked()) << c.message;
  }
}

TEST(OfflineTempPassword, TheSameCodeTypedTwiceIsRejectedTheSecondTime) {
  Store s;
  const std::string code = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  EXPECT_EQ(s.add(code).first, OfflineTempPassword::DEVICE_CONTROL_ADDED);
  s.now += MINUTE;
  EXPECT_EQ(s.add(code).first, 0u);
  EXPECT_TRUE(contains(s.log(), "is already in use, rejecting"));
  EXPECT_EQ(s.rows(), row(code, OTP_NOW));
  EXPECT_EQ(s.store->activePasswordCount(), 1u);
}

TEST(OfflineTempPassword, OneDeviceCodeUnlocksThatDeviceThroughItsRightsLine) {
  Store s;
  s.registerDevice(USB_DISK);
  s.registerDevice("1\t781\t5567\tZZ99\tSanDisk\tCruzer\t0");
  const std::string code = issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW,
                                      qvp_test::THIS_COMPUTER, USB_DISK_CODE.c_str());

  EXPECT_EQ(s.add(code, USB_DISK_CODE),
            Result(OfflineTempPassword::DEVICE_CONTROL_ADDED, OfflineTempPassword::ONE_DEVICE_CODE));
  EXPECT_EQ(s.rows(), row(code, OTP_NOW, USB_DISK_RIGHTS_LINE));
  bool hasGlobal = true;
  EXPECT_EQ(s.rightsText(&hasGlobal), USB_DISK_RIGHTS_LINE);
  EXPECT_FALSE(hasGlobal);
  EXPECT_TRUE(s.store->matchDevice(1, 0x781, 0x5567, "AB12"));
  EXPECT_FALSE(s.store->matchDevice(1, 0x781, 0x5567, "ZZ99"));
  EXPECT_FALSE(s.store->matchDevice(8, 0x781, 0x5567, "AB12"));
  EXPECT_TRUE(contains(s.log(), "associated right item: 1\\t781\\t5567\\tAB12\\t1"));
}

TEST(OfflineTempPassword, OneDeviceCodeForADeviceNotSeenYetIsKeptWithoutRightsLine) {
  Store s;
  const std::string deviceCode = deviceCodeOf(1, 0x999, 0x1, "NEW1");
  const std::string code =
      issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER, deviceCode.c_str());

  EXPECT_EQ(s.add(code, deviceCode),
            Result(OfflineTempPassword::DEVICE_CONTROL_ADDED, OfflineTempPassword::ONE_DEVICE_CODE));
  EXPECT_EQ(s.rows(), row(code, OTP_NOW));
  EXPECT_EQ(s.rightsText(), "") << "no empty line reaches the kernel";
  // Once the device shows up, the code is what allows it.
  EXPECT_TRUE(s.store->matchDevice(1, 0x999, 0x1, "NEW1"));
}

TEST(OfflineTempPassword, UniversalCodeNeedsTheServerToken) {
  Store s;
  const std::string universal =
      issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 120, OTP_NOW, "", "", "", qvp_test::SERVER_TOKEN);
  EXPECT_EQ(s.add(universal), Result(0, 0));
  EXPECT_TRUE(contains(s.log(), "Universal password requires an OTP token!"));

  s.options.setOptionString("server_otp_token", "another-token", false);
  EXPECT_EQ(s.add(universal), Result(0, 0));
  EXPECT_TRUE(contains(s.log(), "is invalid"));
  EXPECT_EQ(s.rows(), "");
}

TEST(OfflineTempPassword, UniversalCodeBecomesAnAllDevicesAndAnHourOfContentProtectionForThisComputer) {
  Store s;
  s.options.setOptionString("server_otp_token", qvp_test::SERVER_TOKEN, false);
  const std::string universal = issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 120, OTP_NOW - 10 * MINUTE, "",
                                           "", "", qvp_test::SERVER_TOKEN);

  EXPECT_EQ(s.add(universal),
            Result(OfflineTempPassword::DEVICE_CONTROL_ADDED | OfflineTempPassword::CONTENT_PROTECTION_ADDED, 0));
  ASSERT_EQ(s.store->activePasswordCount(), 2u);
  const std::string rows = s.rows();
  EXPECT_FALSE(contains(rows, universal)) << "the universal code itself is not kept";

  const std::vector<std::string> held = storedCodes(s.dbPath);
  ASSERT_EQ(held.size(), 2u) << rows;
  std::map<OtpPurpose, long> minutesByPurpose;
  for (const std::string& code : held) {
    const OtpInfo info(getOtpInfo(code.c_str(), code.size()));
    EXPECT_EQ(info.scope(), OTP_SCOPE_COMPUTER) << code;
    const OtpTagKey key(qvp_test::TEST_TAG_KEY);
    EXPECT_TRUE(otpIsValid(key, code.c_str(), qvp_test::THIS_COMPUTER, "", "", nullptr)) << "bound to this computer";
    EXPECT_FALSE(otpIsValid(key, code.c_str(), qvp_test::OTHER_COMPUTER, "", "", nullptr));
    long minutes = 0;
    // The last whole minute after entry at which the code is still active.
    while (minutes < 24 * 60 &&
           otpHasExpired(code.c_str(), OTP_NOW, OTP_NOW + (minutes + 1) * MINUTE) == OTP_STATE_ACTIVE) {
      ++minutes;
    }
    minutesByPurpose[info.purpose()] = minutes;
  }
  const std::map<OtpPurpose, long> expected = {{OTP_PURPOSE_ALL_DEVICES, 120}, {OTP_PURPOSE_CONTENT_PROTECTION, 60}};
  EXPECT_EQ(minutesByPurpose, expected) << "the universal code's validity, and an hour";
  EXPECT_TRUE(s.allDevicesUnlocked());
}

TEST(OfflineTempPassword, UniversalCodeOutsideItsWindowAddsNothing) {
  Store s;
  s.options.setOptionString("server_otp_token", qvp_test::SERVER_TOKEN, false);
  const std::string stale = issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 15, OTP_NOW - 3 * DAY, "", "", "",
                                       qvp_test::SERVER_TOKEN);
  EXPECT_EQ(s.add(stale), Result(0, 0));
  EXPECT_TRUE(contains(s.log(), "has expired"));
  EXPECT_EQ(s.rows(), "");
  EXPECT_FALSE(contains(s.log(), "an universal OTP was used"));
}

TEST(OfflineTempPassword, CodeWhoseStartLiesAheadIsAcceptedAndBecomesActiveByItself) {
  Store s;
  const std::string later = versionThreeCode(0x4, 0, 30, OTP_NOW + 10 * MINUTE);
  EXPECT_EQ(s.add(later), Result(OfflineTempPassword::NOT_YET_ACTIVE_ADDED, 0));
  EXPECT_EQ(s.rows(), row(later, OTP_NOW));
  EXPECT_FALSE(s.allDevicesUnlocked());
  EXPECT_FALSE(s.store->matchDevice(1, 0x781, 0x5567, "AB12"));
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(0, 0));

  s.now = OTP_NOW + 11 * MINUTE;
  EXPECT_TRUE(s.allDevicesUnlocked());
  EXPECT_TRUE(s.store->matchDevice(1, 0x781, 0x5567, "AB12"));
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(1, 0));

  s.now = OTP_NOW + 40 * MINUTE;
  EXPECT_FALSE(s.allDevicesUnlocked()) << "expires at start plus its minutes";
}

TEST(OfflineTempPassword, CodeEnteredInsideItsWindowLastsItsDurationFromEntry) {
  Store s;
  const std::string code = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW);
  s.now = OTP_NOW + 10 * MINUTE;
  ASSERT_EQ(s.add(code).first, OfflineTempPassword::DEVICE_CONTROL_ADDED);

  s.now = OTP_NOW + 20 * MINUTE;
  EXPECT_TRUE(s.allDevicesUnlocked()) << "past the window's end, inside the duration after entry";
  s.now = OTP_NOW + 26 * MINUTE;
  EXPECT_FALSE(s.allDevicesUnlocked());
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(OfflineTempPassword::EXPIRED_DEVICE_CODE, 0));
}

TEST(OfflineTempPassword, RestartDropsCodesThatExpiredMeanwhile) {
  Store s;
  const std::string shortLived = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW);
  const std::string longLived = issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 43200, OTP_NOW);
  ASSERT_NE(s.add(shortLived).first, 0u);
  ASSERT_NE(s.add(longLived).first, 0u);
  s.stop();
  qvp_test::runSqliteTool(s.dbPath, "insert into offline_passwords values ('NOT-A-CODE', 1, '', 0);");

  s.now = OTP_NOW + 2 * DAY;
  const Result loaded = s.start();
  EXPECT_EQ(loaded, Result(2 * OfflineTempPassword::ROWS_DROPPED + OfflineTempPassword::CONTENT_PROTECTION_ADDED, 0));
  EXPECT_EQ(s.store->activePasswordCount(), 1u);
  EXPECT_TRUE(contains(s.log(), "Removing expired password: "));
  EXPECT_TRUE(contains(s.log(), "Invalid password: "));
  EXPECT_TRUE(contains(s.log(), "Found global CAP password"));

  ASSERT_TRUE(s.store->save());
  EXPECT_EQ(s.rows(), row(longLived, OTP_NOW));
}

TEST(OfflineTempPassword, ResultsCarryTheirCountsInTheirBitFields) {
  const std::string deviceCode = USB_DISK_CODE;
  struct Case {
    const char* message;
    std::string code;
    std::string deviceCode;
    Result added;
  } cases[] = {
      {"all devices", issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW), "", {1, 0}},
      {"one device",
       issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER,
                  deviceCode.c_str()),
       deviceCode,
       {1, 0x10000}},
      {"content protection", issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW), "",
       {1ull << 16, 0}},
      {"not yet active", versionThreeCode(0x8, 0, 30, OTP_NOW + MINUTE), "", {1ull << 32, 0}},
      {"transfer limit", versionThreeCode(0x0, 1, 30, OTP_NOW), "", {0, 0x1010000}},
      {"rejected one-device code keeps its flag", issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW),
       "BEEF", {0, 0x10000}},
  };
  for (const Case& c : cases) {
    Store s;
    EXPECT_EQ(s.add(c.code, c.deviceCode), c.added) << c.message;
  }
}

TEST(OfflineTempPassword, LoadCountsActiveContentProtectionAndTransferLimitCodes) {
  Store s;
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 120, OTP_NOW)).first, 0u);
  ASSERT_NE(s.add(versionThreeCode(0x0, 1, 30, OTP_NOW)).second, 0u);
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);

  EXPECT_EQ(s.restartAt(OTP_NOW), Result(2ull << 16, OfflineTempPassword::TRANSFER_LIMIT_CODE));
  EXPECT_EQ(s.store->activePasswordCount(), 4u);
}

TEST(OfflineTempPassword, PeriodicBookkeepingCountsActiveAndExpiredCodesByKind) {
  Store s;
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 120, OTP_NOW)).first, 0u);
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 120, OTP_NOW)).first, 0u);
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(1 + (1ull << 16), 0));
  s.now = OTP_NOW + 150 * MINUTE;
  // The expired content-protection code is counted by both walks.
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(1ull << 48, 2));

  s.now = OTP_NOW;
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 480, OTP_NOW)).first, 0u);
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 480, OTP_NOW)).first, 0u);
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(2 + (2ull << 16), 0));
  s.now = OTP_NOW + 150 * MINUTE;
  // The first walk stops once a device code and a content-protection code have
  // expired, before the active device code; the second walk sees every
  // content-protection code.
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result((1ull << 48) + (1ull << 16), 2));
  EXPECT_EQ(s.store->activePasswordCount(), 4u) << "bookkeeping changes nothing held";
}

TEST(OfflineTempPassword, ContentProtectionCodeThatExpiredLeavesNoActiveOne) {
  Store s;
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 15, OTP_NOW)).first, 0u);
  EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(1ull << 16, 0));
  s.now = OTP_NOW + 16 * MINUTE;
  const Result counts = s.store->callPeriodicProcForOTP();
  EXPECT_EQ((counts.first >> 16) & 0xFFFF, 0u);
  EXPECT_GT(counts.second & 0xFFFF, 0u);
}

TEST(OfflineTempPassword, ComputerWithoutCertificateMatchesOnlyCodesForAnyComputer) {
  Store s;
  s.options.removeOption("ws_certpath", false);
  s.restartAt(OTP_NOW);
  EXPECT_EQ(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);
  EXPECT_EQ(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_ANY, 60, OTP_NOW, "")).first,
            OfflineTempPassword::DEVICE_CONTROL_ADDED);
}

TEST(OfflineTempPassword, CodeForThisComputerIsInvalidOnAnother) {
  Store other(qvp_test::OTHER_COMPUTER);
  EXPECT_EQ(other.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);
  EXPECT_EQ(other.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER))
                .first,
            OfflineTempPassword::DEVICE_CONTROL_ADDED);
}

TEST(OfflineTempPassword, SaveThatFailsHalfWayKeepsTheStoredCodes) {
  Store s;
  const std::string first = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  const std::string second = issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  ASSERT_NE(s.add(first).first, 0u);
  ASSERT_NE(s.add(second).first, 0u);
  const std::string stored = s.rows();
  // The second insert of the save fails, after the delete and the first insert ran.
  qvp_test::runSqliteTool(s.dbPath, "create trigger refuse before insert on offline_passwords when new.password = '" +
                                        second + "' begin select raise(abort, 'refused'); end;");

  EXPECT_FALSE(s.store->save());
  EXPECT_EQ(s.rows(), stored);
  EXPECT_TRUE(contains(s.log(), "Failed to save OTP list."));

  qvp_test::runSqliteTool(s.dbPath, "drop trigger refuse;");
  EXPECT_TRUE(s.store->save());
  EXPECT_EQ(s.rows(), stored);
}

TEST(OfflineTempPassword, ReadThatFailsPartWayKeepsTheCodesInForce) {
  Store s;
  // Rows that a load drops, more than one page of the table holds, before the
  // codes in force, which the damaged last page holds.
  qvp_test::runSqliteTool(s.dbPath,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                          "INSERT INTO offline_passwords SELECT printf('NOT-A-CODE-%040d', i), 1, '', 0 FROM n;");
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);
  ASSERT_NE(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first, 0u);
  const std::string whole = qvp_test::databaseFileBytes(s.dbPath);
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(s.dbPath, "offline_passwords"));

  EXPECT_EQ(s.store->load(), Result(0, 0)) << "nothing dropped, so nothing to save over the table";
  EXPECT_EQ(s.store->activePasswordCount(), 2u);
  EXPECT_TRUE(s.allDevicesUnlocked());
  EXPECT_TRUE(contains(s.log(), "ERROR  The stored offline passwords could not be read whole; the 2 in force stay ["))
      << s.log();

  // The disk reads again; the daemon stops before another load: the codes it
  // holds are not all that is stored, so they are not saved over the table.
  ASSERT_TRUE(qvp_test::restoreDatabaseFile(s.dbPath, whole));
  const std::string stored = s.rows();
  s.stop();
  EXPECT_TRUE(contains(s.log(), "ERROR  The stored offline passwords were not read whole; they are not replaced ["))
      << s.log();
  EXPECT_EQ(s.rows(), stored);
}

TEST(OfflineTempPassword, NoCodeReachesTheLogInClear) {
  Store s;
  s.options.setOptionString("server_otp_token", qvp_test::SERVER_TOKEN, false);
  s.registerDevice(USB_DISK);
  std::vector<std::string> codes = {
      issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 15, OTP_NOW, qvp_test::THIS_COMPUTER,
                 USB_DISK_CODE.c_str()),
      issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 15, OTP_NOW),
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER),
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW - 3 * DAY),
      issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 120, OTP_NOW, "", "", "", qvp_test::SERVER_TOKEN),
      issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 15, OTP_NOW - 3 * DAY, "", "", "", qvp_test::SERVER_TOKEN),
  };
  for (const std::string& code : codes) s.add(code, USB_DISK_CODE);
  // The universal code's derived codes are codes too.
  for (const std::string& derived : storedCodes(s.dbPath)) codes.push_back(derived);
  s.add(codes[0], USB_DISK_CODE);
  s.store->matchDevice(1, 0x781, 0x5567, "AB12");
  s.store->callPeriodicProcForOTP();
  s.now = OTP_NOW + 20 * MINUTE;
  s.store->callPeriodicProcForOTP();
  s.restartAt(OTP_NOW + 20 * MINUTE);
  s.stop();
  qvp_test::runSqliteTool(s.dbPath, "insert into offline_passwords values ('" + codes[2] + "Z', 1, '', 0);");
  s.now = OTP_NOW + 3 * DAY;
  s.start();

  const std::string log = s.log();
  for (const char* line : {"is already in use", "was matched with password", "is invalid", "has expired",
                           "Removing expired password", "Invalid password", "Found global CAP password",
                           "New off-line temporary password"}) {
    EXPECT_TRUE(contains(log, line)) << "the test reaches the line: " << line;
  }
  for (const std::string& code : codes) {
    EXPECT_FALSE(contains(log, code)) << code;
    EXPECT_FALSE(contains(log, typedForm(code))) << typedForm(code);
    EXPECT_FALSE(contains(log, code.substr(0, code.size() - 4))) << "only the last four characters show";
    EXPECT_FALSE(contains(log, typedForm(code).substr(0, typedForm(code).size() - 4)));
  }
  EXPECT_TRUE(contains(log, std::string(codes[0].size() - 4, '*') + codes[0].substr(codes[0].size() - 4)));
}

const char NO_KEY_LINE[] = "WARN   Offline password refused: no key from the server";
const char UNCHECKED_LINE[] = "WARN   Offline password refused unchecked: 5 codes failed within 15 minutes";

TEST(OfflineTempPasswordKey, WithoutAValidKeyFromTheServerEveryCodeIsRefused) {
  struct Case {
    const char* message;
    const char* keyDigits;  // null: the setting is absent
    bool secret;
  } cases[] = {
      {"absent", nullptr, true},
      {"empty", "", true},
      {"63 digits", "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c41", true},
      {"not hexadecimal", "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c41x", true},
      {"stored in clear", qvp_test::TEST_TAG_KEY, false},
  };
  for (const Case& c : cases) {
    Store s;
    s.options.removeOption(OfflineTempPassword::TAG_KEY_OPTION, false);
    if (c.keyDigits != nullptr && c.secret) qvp_test::installTagKey(s.options, c.keyDigits);
    if (c.keyDigits != nullptr && !c.secret) {
      s.options.setOptionString(OfflineTempPassword::TAG_KEY_OPTION, c.keyDigits, false);
    }
    s.options.setOptionString("server_otp_token", qvp_test::SERVER_TOKEN, false);
    const std::string codes[] = {
        issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW),
        issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_ANY, 60, OTP_NOW, ""),
        issuedCode(OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 60, OTP_NOW, "", "", "", qvp_test::SERVER_TOKEN),
    };
    for (const std::string& code : codes) EXPECT_EQ(s.add(code), Result(0, 0)) << c.message;
    EXPECT_EQ(s.rows(), "") << c.message;
    EXPECT_EQ(qvp_test::countOf(s.log(), NO_KEY_LINE), 3u) << c.message << "\n" << s.log();
  }
}

TEST(OfflineTempPasswordKey, CodeIssuedUnderAnotherKeyIsInvalid) {
  Store s;
  const std::string code = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW,
                                      qvp_test::THIS_COMPUTER, "", "", nullptr, qvp_test::OTHER_TAG_KEY);
  EXPECT_EQ(s.add(code), Result(0, 0));
  EXPECT_TRUE(contains(s.log(), "is invalid"));
  EXPECT_EQ(s.rows(), "");
}

TEST(OfflineTempPasswordKey, HeldCodesAreInForceOnlyUnderTheKeyTheyWereIssuedUnder) {
  struct Case {
    const char* message;
    const char* keyDigits;  // null: withdrawn
  } cases[] = {
      {"key withdrawn", nullptr},
      {"another key", qvp_test::OTHER_TAG_KEY},
      {"key no longer valid", "5f2c9a41"},
  };
  for (const Case& c : cases) {
    Store s;
    s.registerDevice(USB_DISK);
    ASSERT_EQ(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 120, OTP_NOW)).first,
              OfflineTempPassword::DEVICE_CONTROL_ADDED);
    ASSERT_EQ(s.add(issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 120, OTP_NOW)).first,
              OfflineTempPassword::CONTENT_PROTECTION_ADDED);
    ASSERT_EQ(s.add(issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 120, OTP_NOW, qvp_test::THIS_COMPUTER,
                               USB_DISK_CODE.c_str()),
                    USB_DISK_CODE)
                  .first,
              OfflineTempPassword::DEVICE_CONTROL_ADDED);
    ASSERT_TRUE(s.allDevicesUnlocked());
    ASSERT_EQ(s.rightsText(), USB_DISK_RIGHTS_LINE);

    s.options.removeOption(OfflineTempPassword::TAG_KEY_OPTION, false);
    if (c.keyDigits != nullptr) qvp_test::installTagKey(s.options, c.keyDigits);
    bool hasGlobal = true;
    EXPECT_EQ(s.rightsText(&hasGlobal), "") << c.message;
    EXPECT_FALSE(hasGlobal) << c.message;
    EXPECT_FALSE(s.store->matchDevice(1, 0x781, 0x5567, "AB12")) << c.message;
    // Counted as expired, so that the rights list restores what they lifted.
    EXPECT_EQ(s.store->callPeriodicProcForOTP(), Result(OfflineTempPassword::EXPIRED_DEVICE_CODE, 2)) << c.message;
    EXPECT_EQ(s.restartAt(OTP_NOW), Result(0, 0)) << c.message << ": no content protection code counts";
    EXPECT_EQ(s.store->activePasswordCount(), 3u) << c.message << ": the rows stay";

    qvp_test::installTagKey(s.options);
    EXPECT_TRUE(s.allDevicesUnlocked()) << c.message;
    EXPECT_EQ(s.rightsText(), USB_DISK_RIGHTS_LINE) << c.message;
    EXPECT_TRUE(s.store->matchDevice(1, 0x781, 0x5567, "AB12")) << c.message;
  }
}

TEST(OfflineTempPasswordKey, RowsNotIssuedUnderTheKeyUnlockNothing) {
  Store s;
  s.registerDevice(USB_DISK);
  const char* other = qvp_test::OTHER_TAG_KEY;
  struct Row {
    std::string code;
    const char* deviceInfo;
  } rows[] = {
      {issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_ANY, 43200, OTP_NOW, "", "", "", nullptr, other), ""},
      {issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_ANY, 43200, OTP_NOW, "", "", "", nullptr, other), ""},
      {issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 43200, OTP_NOW, qvp_test::THIS_COMPUTER,
                  USB_DISK_CODE.c_str(), "", nullptr, other),
       "1\t781\t5567\tAB12\t1"},
  };
  s.stop();
  for (const Row& r : rows) {
    qvp_test::runSqliteTool(s.dbPath, "insert into offline_passwords values ('" + r.code + "', " +
                                          std::to_string(OTP_NOW) + ", '" + r.deviceInfo + "', 0);");
  }
  EXPECT_EQ(s.start(), Result(0, 0)) << "no content protection code counts";
  EXPECT_EQ(s.store->activePasswordCount(), 3u);
  bool hasGlobal = true;
  EXPECT_EQ(s.rightsText(&hasGlobal), "");
  EXPECT_FALSE(hasGlobal);
  EXPECT_FALSE(s.store->matchDevice(1, 0x781, 0x5567, "AB12"));
  EXPECT_EQ(OfflineTempPassword::countOf(s.store->callPeriodicProcForOTP().first,
                                         OfflineTempPassword::CONTENT_PROTECTION_ADDED),
            0u);
}

// Five failures began at OTP_NOW, a minute apart: `good` is offered while the
// window holds them all (refused unchecked, a WARN line each) and once the first
// has left it (checked and accepted); `restart` builds the store anew first.
void offerThroughTheWindow(Store& s, const std::string& good, bool restart) {
  const struct {
    time_t now;
    bool accepted;
  } steps[] = {
      {OTP_NOW + 5 * MINUTE, false},
      {OTP_NOW + 15 * MINUTE - 1, false},
      // The first failure leaves the window: four remain, the code is checked.
      {OTP_NOW + 15 * MINUTE, true},
  };
  size_t refusals = 0;
  for (const auto& step : steps) {
    if (restart) {
      s.restartAt(step.now);
    } else {
      s.now = step.now;
    }
    const Result result = s.add(good);
    EXPECT_EQ(result.first != 0, step.accepted) << step.now - OTP_NOW;
    if (!step.accepted) {
      EXPECT_EQ(result, Result(0, 0));
      EXPECT_EQ(qvp_test::countOf(s.log(), UNCHECKED_LINE), ++refusals) << step.now - OTP_NOW << ": a WARN line each";
    }
  }
}

TEST(OfflineTempPasswordGuessing, AfterFiveFailedCodesEvenAGoodCodeIsRefusedUnchecked) {
  Store s;
  const std::string good = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  const std::string failing[] = {
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER),
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER, "", "", nullptr,
                 qvp_test::OTHER_TAG_KEY),
      issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 15, OTP_NOW - 3 * DAY),
      issuedCode(OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::THIS_COMPUTER, "BEEF"),
      good.substr(0, 8) + (good[8] == '0' ? "1" : "0") + good.substr(9),  // mistyped
  };
  for (size_t i = 0; i < 5; ++i) {
    s.now = OTP_NOW + static_cast<time_t>(i) * MINUTE;
    EXPECT_EQ(s.add(failing[i], USB_DISK_CODE).first, 0u) << i;
  }
  const size_t checked = qvp_test::countOf(s.log(), "is invalid") + qvp_test::countOf(s.log(), "has expired");
  EXPECT_EQ(checked, 5u) << s.log();

  offerThroughTheWindow(s, good, false);
  EXPECT_EQ(qvp_test::countOf(s.log(), "is invalid") + qvp_test::countOf(s.log(), "has expired"), checked)
      << "refused unchecked";
  EXPECT_EQ(s.rows(), row(good, OTP_NOW + 15 * MINUTE));
}

TEST(OfflineTempPasswordGuessing, OnlyRefusedCodesWithinTheWindowCount) {
  Store s;
  const std::string wrong = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW,
                                       qvp_test::OTHER_COMPUTER);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.add(wrong).first, 0u);
  s.now = OTP_NOW + 15 * MINUTE;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.add(wrong).first, 0u);
  // A code held already is no guess.
  const std::string held = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW + 15 * MINUTE);
  for (int i = 0; i < 6; ++i) s.add(held);
  EXPECT_EQ(qvp_test::countOf(s.log(), "is already in use"), 5u);
  const std::string good = issuedCode(OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  EXPECT_EQ(s.add(good).first, OfflineTempPassword::CONTENT_PROTECTION_ADDED);
  EXPECT_EQ(qvp_test::countOf(s.log(), "refused unchecked"), 0u);
  // The fifth failure within the window closes it.
  EXPECT_EQ(s.add(wrong).first, 0u);
  EXPECT_EQ(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_ANY, 60, OTP_NOW, "")).first, 0u);
  EXPECT_EQ(qvp_test::countOf(s.log(), UNCHECKED_LINE), 1u);
}

// The failures row as the sqlite3 tool reads it: val|type.
std::string failuresRow(const std::string& dbPath) {
  return qvp_test::runSqliteTool(dbPath, std::string("select val, type from settings where key='") +
                                             OfflineTempPassword::FAILED_CODE_TIMES_SETTING + "';");
}

void storeFailuresRow(const std::string& dbPath, const std::string& value) {
  qvp_test::runSqliteTool(dbPath, std::string("insert or replace into settings values ('") +
                                      OfflineTempPassword::FAILED_CODE_TIMES_SETTING + "', '" + value + "', '');");
}

std::string wrongComputerCode() {
  return issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW, qvp_test::OTHER_COMPUTER);
}

TEST(OfflineTempPasswordGuessing, TheLockOutOutlivesARestart) {
  Store s;
  const std::string good = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  std::string expectedRow;
  for (time_t i = 0; i < 5; ++i) {
    s.now = OTP_NOW + i * MINUTE;
    EXPECT_EQ(s.add(wrongComputerCode()).first, 0u) << i;
    expectedRow += (i == 0 ? "" : ",") + std::to_string(OTP_NOW + i * MINUTE);
  }
  EXPECT_EQ(failuresRow(s.dbPath), expectedRow + "|\n");
  const size_t checked = qvp_test::countOf(s.log(), "is invalid");
  ASSERT_EQ(checked, 5u) << s.log();

  offerThroughTheWindow(s, good, true);
  EXPECT_EQ(qvp_test::countOf(s.log(), "is invalid"), checked) << "refused unchecked";
  EXPECT_EQ(s.rows(), row(good, OTP_NOW + 15 * MINUTE));
  EXPECT_EQ(failuresRow(s.dbPath), expectedRow.substr(expectedRow.find(',') + 1) + "|\n")
      << "the failure that left the window left the row too";
}

TEST(OfflineTempPasswordGuessing, AMalformedStoredValueIsIgnored) {
  const std::string time = std::to_string(OTP_NOW);
  const std::string values[] = {
      "not a time",
      time + ",," + time,
      time + ";" + time,
      time + " ",
      "-" + time,
      "99999999999999999999",
      // Longer than any list of five times: not read whole.
      std::string(200, '1'),
  };
  for (const std::string& value : values) {
    Store s;
    s.stop();
    storeFailuresRow(s.dbPath, value);
    s.start();
    EXPECT_EQ(qvp_test::countOf(s.log(), "WARN   Offline password failure times ignored"), 1u) << value;

    EXPECT_EQ(s.add(issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW)).first,
              OfflineTempPassword::DEVICE_CONTROL_ADDED)
        << value;
    EXPECT_EQ(s.add(wrongComputerCode()).first, 0u) << value;
    EXPECT_EQ(failuresRow(s.dbPath), time + "|\n") << value << ": the next failure replaces the value";
  }
}

TEST(OfflineTempPasswordGuessing, OnlyTheNewestStoredTimesCount) {
  Store s;
  s.stop();
  // Seven failures a minute apart, the newest a minute ago.
  std::string value;
  for (time_t i = 7; i >= 1; --i) value += std::to_string(OTP_NOW - i * MINUTE) + (i == 1 ? "" : ",");
  storeFailuresRow(s.dbPath, value);
  s.start();
  const std::string good = issuedCode(OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, OTP_NOW);
  EXPECT_EQ(s.add(good), Result(0, 0));
  EXPECT_EQ(qvp_test::countOf(s.log(), UNCHECKED_LINE), 1u) << "five are held, not seven\n" << s.log();
  // The oldest of the newest five leaves the window at 10 minutes; the two
  // older ones at 8 and 9.
  s.now = OTP_NOW + 9 * MINUTE;
  EXPECT_EQ(s.add(good), Result(0, 0));
  EXPECT_EQ(qvp_test::countOf(s.log(), UNCHECKED_LINE), 2u);
  s.now = OTP_NOW + 10 * MINUTE;
  EXPECT_EQ(s.add(good).first, OfflineTempPassword::DEVICE_CONTROL_ADDED);
}

}  // namespace
