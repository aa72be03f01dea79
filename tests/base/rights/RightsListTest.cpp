#include "src/base/rights/RightsList.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::RightItem;
using qvp::RightsList;
using qvp_test::databasePath;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

RightItem rule(int type, unsigned vendorId, unsigned productId, const char* serial, int right,
               const char* kind = "", const char* userSid = "", bool range = false, unsigned policyId = 0) {
  return RightItem(static_cast<DeviceType>(type), vendorId, productId, serial, static_cast<DeviceRight>(right), false,
                   userSid, range, kind, policyId);
}

// A policy over a real settings store and database below a private root.
struct Policy {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  qvp::OptionsStore options;
  DbConnection db{databasePath(root)};
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
  // The log holds the rights list; the rights list is handed the log afterwards.
  RightsList rights;
  qvp_test::EventsLogHarness eventsLog{options, db, devices, &rights};
  qvp::EventsLog& events = *eventsLog;

  Policy() { loaded = rights.initialize(&db, nullptr, &options, &devices, &events, nullptr, nullptr); }
  // Deploy jobs use the events log, which goes before the rights list.
  ~Policy() { rights.stopDeployQueue(); }

  bool set(std::vector<RightItem> rules, bool save = false) { return rights.setRights(rules, save); }
  int right(int type, unsigned vendorId, unsigned productId, const char* serial) const {
    return rights.rightForDevice(static_cast<DeviceType>(type), vendorId, productId, serial);
  }
  std::string text(RightsList::ClientBlockMode mode = RightsList::CLIENT_BY_RULES) const {
    std::string out = "stale";
    rights.toStringForKext(out, mode);
    return out;
  }
  void setOption(const char* key, const char* value) { options.setOptionString(key, value, false); }
  void setVolatile(const char* key, const char* value) { options.setVolatileOption(key, value); }
  // Gives the console to `uid`.
  void setConsoleOwner(uid_t uid) {
    root.writeFile("/dev/console", "");
    ASSERT_EQ(chown(root.path("/dev/console").c_str(), uid, 0), 0) << "tests run as root";
  }

  bool loaded = false;
};

struct Device {
  int type;
  unsigned vendorId;
  unsigned productId;
  const char* serial;
};

const Device SANDISK_AB12 = {1, 0x781, 0x5567, "AB12"};
const Device SANDISK_OTHER = {1, 0x781, 0x5567, "ZZ99"};
const Device OTHER_USB = {1, 0x999, 0x1, "X1"};
const Device FIREWIRE = {8, 0x1, 0x2, "FW"};
const Device SHARE = {29, 0, 0, "//server/share"};

const char HOMOGENEOUS_ALLOW[] = "1\t0\t0\t\t1\n8\t0\t0\t\t1\na\t0\t0\t\t1\n6\t0\t0\t\t1\n1c\t0\t0\t\t1";
const char HOMOGENEOUS_DENY[] = "1\t0\t0\t\t0\n8\t0\t0\t\t0\na\t0\t0\t\t0\n6\t0\t0\t\t0\n1c\t0\t0\t\t0";

TEST(RightsList, WithoutRulesEveryDeviceIsAllowed) {
  Policy policy;
  EXPECT_TRUE(policy.loaded);
  for (const Device& device : {SANDISK_AB12, FIREWIRE, SHARE, Device{17, 0, 0, ""}, Device{0, 0, 0, nullptr}}) {
    EXPECT_EQ(policy.right(device.type, device.vendorId, device.productId, device.serial), 1) << device.type;
  }
  EXPECT_EQ(policy.text(), "");
}

TEST(RightsList, MostSpecificRuleDecides) {
  Policy policy;
  policy.set({
      rule(1, 0, 0, "", 0),
      rule(1, 0x781, 0, "", 10),
      rule(1, 0x781, 0x5567, "AB12", 1000, "", "", false, 7),
      rule(1, 0, 0, "r:100|199", 1, "", "", true),
      rule(32, 0x1, 0x2, "SN", 3),
      rule(8, 0, 0, "", 0),
  });
  struct Case {
    const char* message;
    Device device;
    int right;
  } cases[] = {
      {"serial rule", SANDISK_AB12, 1000},
      {"serial rule ignores case and blanks", {1, 0x781, 0x5567, "ab12 "}, 1000},
      {"vendor rule", SANDISK_OTHER, 10},
      {"type rule", OTHER_USB, 0},
      {"serial in range", {1, 0x999, 0x1, "150"}, 1},
      {"serial above range", {1, 0x999, 0x1, "250"}, 0},
      {"serial padded below range", {1, 0x999, 0x1, "99"}, 0},
      {"range and vendor tie: first in set order", {1, 0x781, 0x1, "150"}, 1},
      {"class 32", {32, 0x1, 0x2, "SN"}, 3},
      {"another class", FIREWIRE, 0},
      {"class without rules", {10, 0x1, 0x2, "CD"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.right(c.device.type, c.device.vendorId, c.device.productId, c.device.serial), c.right)
        << c.message;
  }
}

TEST(RightsList, AmongEqualScoresTheFirstRuleInSetOrderWins) {
  Policy policy;
  // Both score 3 for the device; the smaller vendor id comes first.
  policy.set({rule(1, 0x781, 0x5567, "", 10), rule(1, 0, 0x5567, "AB12", 0)});
  EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 0);
}

TEST(RightsList, StateOfTheComputerSelectsTheKindOfRules) {
  struct Case {
    const char* message;
    std::vector<std::pair<const char*, const char*>> volatileOptions;
    std::vector<std::pair<const char*, const char*>> options;
    int sandisk;
    int otherUsb;
    int firewire;
    int share;
  } cases[] = {
      {"normal state: default rules", {}, {}, 0, 0, 1, 1},
      {"outside the network: only kind 1", {{"is_outside_network", "1"}}, {}, 10, 1, 1, 1},
      {"state counts only when exactly 1", {{"is_outside_network", "true"}}, {}, 0, 0, 1, 1},
      {"outside working hours: only kind 4", {{"is_outside_hours", "1"}}, {}, 3, 3, 1, 1},
      {"outside the network wins over working hours",
       {{"is_outside_network", "1"}, {"is_outside_hours", "1"}},
       {},
       10,
       1,
       1,
       1},
      {"blocked USB transfers deny USB storage whatever the rules",
       {{"is_block_transfers", "1"}},
       {{"usb.file.transfers", "1"}},
       0,
       0,
       0,
       1},
      {"blocked share transfers deny shares",
       {{"is_block_transfers", "1"}},
       {{"ns.data.transfers", "1"}},
       10,
       0,
       0,
       0},
      {"limit action 3: every kind competes",
       {{"is_block_transfers", "1"}},
       {{"usb.file.transfers", "1"}, {"transfer.limit.action", "3"}},
       10,
       0,
       0,
       1},
      {"counted USB channel: only kind 5 for USB",
       {{"is_block_transfers", "1"}},
       {{"usb.data.transfers", "2"}},
       1,
       1,
       0,
       1},
  };
  for (const Case& c : cases) {
    Policy policy;
    policy.set({
        rule(1, 0, 0, "", 0),
        rule(1, 0x781, 0, "", 10, "1"),
        rule(1, 0, 0, "", 3, "4"),
        rule(8, 0, 0, "", 0, "5"),
    });
    for (const auto& option : c.volatileOptions) policy.setVolatile(option.first, option.second);
    for (const auto& option : c.options) policy.setOption(option.first, option.second);
    EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), c.sandisk) << c.message;
    EXPECT_EQ(policy.right(1, 0x999, 0x1, "X1"), c.otherUsb) << c.message;
    EXPECT_EQ(policy.right(8, 0x1, 0x2, "FW"), c.firewire) << c.message;
    EXPECT_EQ(policy.right(29, 0, 0, "//server/share"), c.share) << c.message;
  }
}

TEST(RightsList, StateWithoutRulesOfItsKindKeepsTheDefaultRules) {
  Policy policy;
  policy.set({rule(1, 0, 0, "", 0)});
  policy.setVolatile("is_outside_network", "1");
  policy.setVolatile("is_outside_hours", "1");
  EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 0);
  EXPECT_EQ(policy.text(), "1\t0\t0\t\t0");
}

TEST(RightsList, OperatingModeOverridesTheRules) {
  struct Case {
    const char* message;
    const char* special;
    const char* functionality;
    RightsList::ClientBlockMode mode;
    int usb;
    int bluetooth;
  } cases[] = {
      {"defaults", nullptr, nullptr, RightsList::CLIENT_BY_RULES, 0, 0},
      {"special 1 allows everything", "1", "0", RightsList::CLIENT_ALLOW_ALL, 1, 1},
      {"special 2 applies the fixed table", "2", "1", RightsList::CLIENT_BLOCK_STORAGE, 0, 1},
      {"functionality 1 allows everything", "0", "1", RightsList::CLIENT_ALLOW_ALL, 1, 1},
      {"functionality 0 applies the fixed table", nullptr, "0", RightsList::CLIENT_BLOCK_STORAGE, 0, 1},
      {"other functionality applies the rules", "3", "7", RightsList::CLIENT_BY_RULES, 0, 0},
  };
  for (const Case& c : cases) {
    Policy policy;
    policy.set({rule(1, 0, 0, "", 0), rule(17, 0, 0, "", 0)});
    if (c.special != nullptr) policy.setOption("mode.special", c.special);
    if (c.functionality != nullptr) policy.setOption("mode.functionality", c.functionality);
    EXPECT_EQ(policy.rights.getClientBlockMode(), c.mode) << c.message;
    EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), c.usb) << c.message;
    EXPECT_EQ(policy.right(17, 0, 0, "00-11"), c.bluetooth) << c.message;
  }
}

TEST(RightsList, FixedTableAllowsOnlyRadiosAndModems) {
  Policy policy;
  policy.setOption("mode.special", "2");
  for (int type = 0; type <= 45; ++type) {
    const bool allowed = type == 17 || type == 18 || type == 34 || type == 41;
    EXPECT_EQ(policy.right(type, 0, 0, ""), allowed ? 1 : 0) << type;
  }
  EXPECT_EQ(policy.text(policy.rights.getClientBlockMode()), HOMOGENEOUS_DENY);
}

TEST(RightsList, HomogeneousTextCoversTheKernelStorageClasses) {
  EXPECT_EQ(qvp::getHomogenousRigthsListForStorageDevices(DEVICE_RIGHT_ALLOW), HOMOGENEOUS_ALLOW);
  EXPECT_EQ(qvp::getHomogenousRigthsListForStorageDevices(DEVICE_RIGHT_DENY), HOMOGENEOUS_DENY);
  Policy policy;
  policy.set({rule(1, 0x781, 0, "", 10)});
  EXPECT_EQ(policy.text(RightsList::CLIENT_ALLOW_ALL), HOMOGENEOUS_ALLOW);
  EXPECT_EQ(policy.text(RightsList::CLIENT_BLOCK_STORAGE), HOMOGENEOUS_DENY);
}

TEST(RightsList, RightsTextListsTheRulesOfTheCurrentKindInSetOrder) {
  Policy policy;
  policy.set({
      rule(8, 0, 0, "", 0),
      rule(1, 0x781, 0x5567, "AB12", 1000, "0"),
      rule(1, 0, 0, "r:100|199", 1, "", "", true),
      rule(1, 0, 0, "", 0, "1"),
  });
  EXPECT_EQ(policy.text(), "1\t0\t0\tr:100|199\t1\t1\n1\t781\t5567\tAB12\t3e8\n8\t0\t0\t\t0");
  policy.setVolatile("is_outside_network", "1");
  EXPECT_EQ(policy.text(), "1\t0\t0\t\t0");
}

// A rule the kernel extension cannot take is refused where it comes in, so the
// daemon's decision and the kernel's table agree, and the log says so once. The
// list without it would let through what it denies: the rules before stay in
// force and stored.
TEST(RightsList, RuleWithAFieldBreakIsRefusedOnBothSides) {
  struct Case {
    const char* field;
    RightItem refused;
  } cases[] = {
      {"serial number", rule(1, 0x781, 0x5567, "SECRET\t1", 0, "", "", false, 7)},
      {"user SID", rule(1, 0x781, 0x5567, "SECRET1", 0, "", "S-1-5\n21", false, 7)},
      {"kind", rule(1, 0x781, 0x5567, "SECRET1", 0, "0\r", "", false, 7)},
  };
  for (const Case& c : cases) {
    Policy policy;
    ASSERT_TRUE(policy.set({rule(8, 0, 0, "", 0)}, true));
    EXPECT_FALSE(policy.set({c.refused, rule(6, 0, 0, "", 0)}, true)) << c.field;

    EXPECT_EQ(policy.right(1, 0x781, 0x5567, c.refused.getSerialNumber().c_str()), 1) << c.field;
    EXPECT_EQ(policy.right(6, 1, 2, "P1"), 1) << c.field << ": the list is refused whole";
    EXPECT_EQ(policy.right(8, 1, 2, "FW"), 0) << c.field << ": the rules before stay";
    std::string text;
    EXPECT_TRUE(policy.rights.toStringForKext(text, RightsList::CLIENT_BY_RULES)) << c.field;
    EXPECT_EQ(text, "8\t0\t0\t\t0") << c.field;
    EXPECT_EQ(runSqliteTool(databasePath(policy.root), "select device_type from device_rights;"), "8\n") << c.field;

    const std::string log = policy.root.logText();
    const std::string kind = std::string(c.field) == "kind" ? "?" : "0";
    EXPECT_EQ(qvp_test::countOf(log, "ERROR  Refusing the rights rule (1,781,5567) of kind " + kind +
                                         ", policy 7: its " + c.field + " holds a tab or line break ["),
              1u)
        << c.field << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << "the rule's texts stay out of the log";
    EXPECT_EQ(log.find("Refusing the rights line"), std::string::npos) << "decided once, where the rules came in";
  }
}

TEST(RightsList, UserBoundRulesApplyOnlyToTheConsoleUser) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const uid_t uid = nobody->pw_uid;
  const std::string sidKey = "user_sid." + std::to_string(uid);
  struct Case {
    const char* message;
    bool loggedIn;
    const char* cachedSid;
    int usb;
    int firewire;
    int sandisk;
    const char* text;
  } cases[] = {
      {"rules of the console user", true, "S-1-5-21-7", 0, 1, 3, "1\t0\t0\t\t0\n1\t781\t0\t\t3"},
      {"rules of the other user", true, "S-1-5-21-8", 10, 0, 10, "1\t0\t0\t\ta\n8\t0\t0\t\t0"},
      {"nobody at the console", false, "S-1-5-21-7", 1, 1, 1, ""},
      {"console user without a known SID", true, nullptr, 1, 1, 1, ""},
  };
  for (const Case& c : cases) {
    Policy policy;
    policy.setConsoleOwner(c.loggedIn ? uid : 0);
    if (c.cachedSid != nullptr) policy.setVolatile(sidKey.c_str(), c.cachedSid);
    policy.set({
        rule(1, 0, 0, "", 0, "", "S-1-5-21-7"),
        rule(1, 0x781, 0, "", 3, "", "S-1-5-21-7"),
        rule(1, 0, 0, "", 10, "", "S-1-5-21-8"),
        rule(8, 0, 0, "", 0, "", "S-1-5-21-8"),
    });
    EXPECT_EQ(policy.right(1, 0x999, 0x1, "X1"), c.usb) << c.message;
    EXPECT_EQ(policy.right(8, 0x1, 0x2, "FW"), c.firewire) << c.message;
    EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), c.sandisk) << c.message;
    EXPECT_EQ(policy.text(), c.text) << c.message;
  }
}

TEST(RightsList, ConsoleUserRuleOutweighsTheSameRuleForEveryone) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  Policy policy;
  policy.setConsoleOwner(nobody->pw_uid);
  policy.setVolatile(("user_sid." + std::to_string(nobody->pw_uid)).c_str(), "S-1-5-21-7");
  policy.set({rule(1, 0x781, 0, "", 1), rule(1, 0x781, 0, "", 0, "", "S-1-5-21-7")});
  EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 0);
}

TEST(RightsList, SetRightsNormalisesRangesInTheCallersList) {
  Policy policy;
  std::vector<RightItem> rules = {
      rule(1, 0, 0, "r:5|100", 10, "", "", true),  rule(1, 1, 0, "r:100|5", 1, "", "", true),
      rule(1, 2, 0, "r:AB1|ZZ9", 0, "", "", true), rule(1, 3, 0, "R:1|22", 1, "", "", true),
      rule(1, 4, 0, "r:1|22", 1),
  };
  policy.rights.setRights(rules, false);
  EXPECT_EQ(rules[0].getSerialNumber(), "r:005|100");
  EXPECT_EQ(rules[1].getSerialNumber(), "r:100|zz5");
  EXPECT_EQ(rules[2].getSerialNumber(), "r:ab1|zz9");
  EXPECT_EQ(rules[3].getSerialNumber(), "r:01|22") << "an upper-case prefix marks a range too";
  EXPECT_EQ(rules[4].getSerialNumber(), "r:1|22") << "only range rules are touched";
  EXPECT_EQ(policy.right(1, 0x9, 0x9, "7"), 10) << "padded to 007";
  EXPECT_EQ(policy.right(1, 0x2, 0x9, "AC5"), 0) << "bounds compare without case";
}

TEST(RightsList, LaterEqualRuleWinsAndKindsAreCounted) {
  Policy policy;
  policy.set({
      rule(1, 0x781, 0x5567, "ab12", 0),
      rule(1, 0x781, 0x5567, "AB12", 10),
      rule(1, 0, 0, "", 0, "1"),
      rule(1, 0, 0, "", 1, "1"),
      rule(1, 1, 0, "", 0, "1"),
      rule(1, 0, 0, "", 0, "4"),
      rule(8, 0, 0, "", 0, "5"),
      rule(8, 0, 0, "", 0, "0"),
  });
  EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 10);
  EXPECT_EQ(policy.rights.outsideNetworkRuleCount(), 2);
  EXPECT_EQ(policy.rights.timedRuleCount(), 1);
  EXPECT_EQ(policy.rights.dataTransferRuleCount(), 1);
  policy.set({});
  EXPECT_EQ(policy.rights.outsideNetworkRuleCount(), 0);
  EXPECT_EQ(policy.rights.timedRuleCount(), 0);
  EXPECT_EQ(policy.rights.dataTransferRuleCount(), 0);
}

TEST(RightsListTable, StoresTheRulesAndLoadsThemBack) {
  Policy policy;
  std::vector<RightItem> rules = {
      RightItem("1", "781", "5567", "AB12", "1000", "1", "S-1-5-21-7", "0", "", "7"),
      RightItem("1", "0", "0", "r:5|100", "1", "0", "", "1", "5", "0"),
      RightItem("dummy", "", "", "", "0", "0", "", "0", "", "0"),
  };
  ASSERT_TRUE(policy.rights.setRights(rules, true));
  EXPECT_EQ(runSqliteTool(databasePath(policy.root),
                          "select device_type, vendor_id, product_id, serial_number, access_right, use_whitelist, "
                          "quote(file_types), ft_rule, user_sid, is_device_class, kind, policy_id "
                          "from device_rights order by device_type, vendor_id;"),
            "0|0|0||0|0|''|0||0||0\n"
            "1|0|0|r:005|100|1|0|''|0||1|5|0\n"
            "1|1921|21863|AB12|1000|1|''|0|S-1-5-21-7|0||7\n");

  // Replacing the rules replaces the rows.
  ASSERT_TRUE(policy.set({rule(8, 0, 0, "", 0)}, true));
  EXPECT_EQ(runSqliteTool(databasePath(policy.root), "select device_type, access_right from device_rights;"),
            "8|0\n");

  RightsList reloaded;
  EXPECT_TRUE(reloaded.initialize(&policy.db, nullptr, &policy.options, &policy.devices, &policy.events, nullptr,
                                  nullptr));
  EXPECT_EQ(reloaded.rightForDevice(DEVICE_TYPE_FIREWIRE, 1, 2, "FW"), DEVICE_RIGHT_DENY);
  EXPECT_EQ(reloaded.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), DEVICE_RIGHT_ALLOW);
}

TEST(RightsListTable, LoadsRowsWithTheLaterEqualRowWinning) {
  Policy policy;
  runSqliteTool(databasePath(policy.root),
                "insert into device_rights values (1, 1921, 21863, 'AB12', 0, 0, '', 0, '', 0, '', 0);"
                "insert into device_rights values (1, 1921, 21863, 'ab12', 10, 0, '', 0, '', 0, '0', 0);"
                "insert into device_rights values (1, 0, 0, '', 0, 0, NULL, NULL, NULL, NULL, '1', NULL);"
                "insert into device_rights values (8, 0, 0, 'r:100|199', 3, 1, '', 0, '', 1, '5', 0);");
  ASSERT_TRUE(policy.rights.load());
  EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 10);
  EXPECT_EQ(policy.right(8, 1, 2, "150"), 1) << "kind-5 rules wait for blocked transfers";
  EXPECT_EQ(policy.rights.outsideNetworkRuleCount(), 1);
  EXPECT_EQ(policy.rights.dataTransferRuleCount(), 1);
  EXPECT_NE(policy.root.logText().find("DEBUG  Loaded 3 of 4 rights ["), std::string::npos) << policy.root.logText();
}

TEST(RightsListTable, LoadingRefusesARowWithAFieldBreak) {
  Policy policy;
  runSqliteTool(databasePath(policy.root),
                "insert into device_rights values (1, 1921, 21863, 'SECRET' || char(9) || '1', 0, 0, '', 0, '', 0, "
                "'1', 3);"
                "insert into device_rights values (8, 0, 0, '', 0, 0, '', 0, '', 0, '', 0);");
  EXPECT_FALSE(policy.rights.load());
  EXPECT_EQ(policy.right(8, 1, 2, "FW"), 0) << "the valid row goes in";
  EXPECT_EQ(policy.rights.outsideNetworkRuleCount(), 0) << "the refused row is not counted";
  EXPECT_EQ(policy.text(), "8\t0\t0\t\t0");
  const std::string log = policy.root.logText();
  EXPECT_NE(log.find("ERROR  Refusing the rights rule (1,781,5567) of kind 1, policy 3: its serial number holds a "
                     "tab or line break ["),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG  Loaded 1 of 2 rights ["), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

// A rule that cannot be stored leaves the stored table as it was: a table
// without it would be read as whole at the next start.
TEST(RightsListTable, ARuleThatCannotBeStoredLeavesTheStoredTableWhole) {
  Policy policy;
  ASSERT_TRUE(policy.set({rule(1, 0, 0, "", 0)}, true));
  ASSERT_TRUE(policy.db.executeUpdate("CREATE TRIGGER refuse_bad BEFORE INSERT ON device_rights "
                                      "WHEN NEW.serial_number = 'BAD' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_FALSE(policy.set({rule(1, 0, 0, "", 10), rule(1, 0x781, 0, "BAD", 0), rule(8, 0, 0, "", 0)}, true));
  EXPECT_EQ(runSqliteTool(databasePath(policy.root),
                          "select device_type, serial_number, access_right from device_rights order by device_type;"),
            "1||0\n");
  EXPECT_EQ(policy.right(1, 0x781, 0x1, "BAD"), 0) << "the rules in memory stay as set";
  EXPECT_EQ(policy.right(1, 0x999, 0x1, "S"), 10) << "the rules in memory stay as set";
}

// One rule denying each vendor's sticks, stored: more rows than one page of
// the table holds, so that damage to its last page leaves earlier rows readable.
constexpr unsigned VENDORS = 600;
void storeVendorDenials(Policy& policy) {
  std::vector<RightItem> rules;
  for (unsigned vendor = 1; vendor <= VENDORS; ++vendor) rules.push_back(rule(1, vendor, 0, "", 0));
  ASSERT_TRUE(policy.set(rules, true));
}

TEST(RightsListTable, ReadThatFailsPartWayKeepsTheRulesInForce) {
  Policy policy;
  storeVendorDenials(policy);
  ASSERT_TRUE(policy.rights.load());
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(databasePath(policy.root), "device_rights"));

  EXPECT_FALSE(policy.rights.load());
  for (unsigned vendor = 1; vendor <= VENDORS; ++vendor) {
    ASSERT_EQ(policy.right(1, vendor, 0x1, "S1"), 0) << "vendor " << vendor << " is still denied";
  }
  const std::string log = policy.root.logText();
  EXPECT_NE(log.find("ERROR  The stored device rights could not be read whole (the read failed after "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rows); the 600 rules in force stay ["), std::string::npos) << log;
  EXPECT_EQ(qvp_test::eventRows(databasePath(policy.root), "event_type", " WHERE event_type = 35"), "35\n");
}

// A start that cannot read the stored rules has none in force: the hash the
// ping reports is forgotten so that the server sends them again, the
// administrator is told once however often the read fails again, and a later
// read that works puts the rules in force. A failed read with rules in force
// keeps them and their hash.
TEST(RightsListTable, StartThatCannotReadTheRulesForgetsTheirHashAndTellsOnce) {
  Policy policy;
  storeVendorDenials(policy);
  const std::string path = databasePath(policy.root);
  const std::string whole = qvp_test::databaseFileBytes(path);
  policy.setOption("hash_rights", "h-rules");
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(path, "device_rights"));
  const std::string integrityEvents = " WHERE event_type = 35";

  RightsList started;
  EXPECT_FALSE(started.initialize(&policy.db, nullptr, &policy.options, &policy.devices, &policy.events, nullptr,
                                  nullptr));
  EXPECT_EQ(started.rightForDevice(DEVICE_TYPE_USB_STORAGE, 5, 1, "S1"), DEVICE_RIGHT_ALLOW) << "no rule is in force";
  std::string hash;
  EXPECT_FALSE(policy.options.getOptionString("hash_rights", hash, "")) << "forgotten: " << hash;
  EXPECT_FALSE(started.load());
  EXPECT_FALSE(started.readUnreadRulesAgain());
  EXPECT_EQ(qvp_test::eventRows(path, "event_type", integrityEvents), "35\n") << "one event for the failure";

  ASSERT_TRUE(qvp_test::restoreDatabaseFile(path, whole));
  EXPECT_TRUE(started.readUnreadRulesAgain());
  EXPECT_EQ(started.rightForDevice(DEVICE_TYPE_USB_STORAGE, 5, 1, "S1"), DEVICE_RIGHT_DENY);
  EXPECT_FALSE(started.readUnreadRulesAgain()) << "nothing left to read";
  EXPECT_NE(policy.root.logText().find("The stored device rights were read on a later try: 600 rules in force"),
            std::string::npos);

  // Rules in force now: a read that fails again keeps them, and their hash.
  policy.setOption("hash_rights", "h-rules");
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(path, "device_rights"));
  EXPECT_FALSE(started.load());
  EXPECT_EQ(started.rightForDevice(DEVICE_TYPE_USB_STORAGE, 5, 1, "S1"), DEVICE_RIGHT_DENY);
  EXPECT_TRUE(policy.options.getOptionString("hash_rights", hash, ""));
  EXPECT_EQ(hash, "h-rules");
  EXPECT_EQ(qvp_test::eventRows(path, "event_type", integrityEvents), "35\n")
      << "a new failure (the copy put back holds no event before it)";
  started.stopDeployQueue();
}

// While the events table takes no row (a lock, here a trigger that refuses),
// the failure cannot be told at the start: it is told when the rules are read.
TEST(RightsListTable, AStartWithoutRulesThatCouldNotBeToldIsToldOnceTheyAreRead) {
  Policy policy;
  storeVendorDenials(policy);
  const std::string path = databasePath(policy.root);
  const std::string whole = qvp_test::databaseFileBytes(path);
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(path, "device_rights"));
  runSqliteTool(path, "CREATE TRIGGER refuse BEFORE INSERT ON events_log BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  RightsList started;
  EXPECT_FALSE(started.initialize(&policy.db, nullptr, &policy.options, &policy.devices, &policy.events, nullptr,
                                  nullptr));
  EXPECT_EQ(qvp_test::eventRows(path, "event_type", " WHERE event_type = 35"), "");

  ASSERT_TRUE(qvp_test::restoreDatabaseFile(path, whole));
  EXPECT_TRUE(started.readUnreadRulesAgain());
  EXPECT_EQ(qvp_test::eventRows(path, "file_name, file_type", " WHERE event_type = 35"),
            "Device rights|The stored rules could not be read at the start: no rules were in force until they were "
            "read on a later try\n");
  started.stopDeployQueue();
}

// A row whose device or right is no number would read as "any device" or
// "allow": the table is not put in force, whichever column it is.
TEST(RightsListTable, RowWithoutANumberForItsDeviceOrRightKeepsTheRulesInForce) {
  const char* rows[] = {
      "(1, 'x', 'y', 'AB12', 10, 0, '', 0, '', 0, '', 0)",
      "(NULL, 0, 0, '', 0, 0, '', 0, '', 0, '', 0)",
      "(1, 5, 0, '', 'allow', 0, '', 0, '', 0, '', 0)",
      "(1, 1921, X'01', '', 10, 0, '', 0, '', 0, '', 0)",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    Policy policy;
    ASSERT_TRUE(policy.set({rule(1, 0, 0, "", 0)}, true));
    runSqliteTool(databasePath(policy.root), std::string("insert into device_rights values ") + row + ";");
    EXPECT_FALSE(policy.rights.load());
    EXPECT_EQ(policy.right(1, 0x781, 0x5567, "AB12"), 0) << "every stick stays denied";
    EXPECT_NE(policy.root.logText().find("holds no number where its device or right is due; the 1 rules in force "
                                         "stay"),
              std::string::npos)
        << policy.root.logText();
    EXPECT_EQ(qvp_test::eventRows(databasePath(policy.root), "event_type", " WHERE event_type = 35"), "35\n");
  }
}

TEST(RightsList, PolicyIdNeedsTheExactDevice) {
  Policy policy;
  policy.set({rule(1, 0, 0, "", 1000, "", "", false, 9), rule(1, 0x781, 0x5567, "AB12", 1000, "", "", false, 7)});
  EXPECT_EQ(policy.rights.policyIdForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"), 7u);
  EXPECT_EQ(policy.rights.policyIdForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "ab12"), 0u);
  EXPECT_EQ(policy.rights.policyIdForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x1, "AB12"), 0u);
  EXPECT_EQ(policy.rights.policyIdForDevice(DEVICE_TYPE_USB_STORAGE, 0, 0, ""), 9u);
  EXPECT_EQ(policy.rights.policyIdForDevice(DEVICE_TYPE_USB_STORAGE, 0, 0, nullptr), 9u);
  EXPECT_NE(policy.root.logText().find("DEBUG  PolicyId for device with serialNo AB12 is 7 ["), std::string::npos);
}

TEST(RightsList, WorksWithoutCollaboratorsBeforeInitialisation) {
  TempRoot root;
  RightsList rights;
  EXPECT_FALSE(rights.load());
  std::vector<RightItem> rules = {rule(1, 0, 0, "", 0)};
  EXPECT_FALSE(rights.setRights(rules, true)) << "nowhere to store";
  EXPECT_EQ(rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 1, 2, "S"), DEVICE_RIGHT_DENY);
  std::string text;
  EXPECT_TRUE(rights.toStringForKext(text, RightsList::CLIENT_BY_RULES));
  EXPECT_EQ(text, "1\t0\t0\t\t0");
}

}  // namespace
