#include "src/base/rights/RightItem.h"

#include <gtest/gtest.h>

#include <string>

#include "db/DbTestSupport.h"
#include "src/base/DaemonGlobals.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::DbStatement;
using qvp::RightItem;
using qvp_test::databasePath;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

RightItem rule(int type, unsigned vendorId, unsigned productId, const char* serial, int right = 1,
               const char* userSid = "", bool range = false, const char* kind = "", unsigned policyId = 0) {
  return RightItem(static_cast<DeviceType>(type), vendorId, productId, serial, static_cast<DeviceRight>(right), false,
                   userSid, range, kind, policyId);
}

TEST(RightItem, ScoresHowWellADeviceFits) {
  struct Case {
    const char* message;
    RightItem item;
    int type;
    unsigned vendorId;
    unsigned productId;
    const char* serial;
    const char* userSid;
    int score;
  } cases[] = {
      {"type only", rule(1, 0, 0, ""), 1, 0x781, 0x5567, "AB12", nullptr, 1},
      {"type only, other type", rule(1, 0, 0, ""), 8, 0x781, 0x5567, "AB12", nullptr, 0},
      {"vendor", rule(1, 0x781, 0, ""), 1, 0x781, 0x5567, "AB12", nullptr, 2},
      {"vendor, other vendor", rule(1, 0x781, 0, ""), 1, 0x782, 0x5567, "AB12", nullptr, 0},
      {"product without vendor", rule(1, 0, 0x5567, ""), 1, 0x781, 0x5567, "AB12", nullptr, 2},
      {"product, other product", rule(1, 0x781, 0x5567, ""), 1, 0x781, 0x5568, "AB12", nullptr, 0},
      {"vendor and product", rule(1, 0x781, 0x5567, ""), 1, 0x781, 0x5567, "AB12", nullptr, 3},
      {"serial", rule(1, 0x781, 0x5567, "AB12"), 1, 0x781, 0x5567, "AB12", nullptr, 4},
      {"serial ignoring case and blanks", rule(1, 0x781, 0x5567, " AB12"), 1, 0x781, 0x5567, "ab12 ", nullptr, 4},
      {"other serial", rule(1, 0x781, 0x5567, "AB12"), 1, 0x781, 0x5567, "AB13", nullptr, 0},
      {"serial prefix is not enough", rule(1, 0x781, 0x5567, "AB12"), 1, 0x781, 0x5567, "AB123", nullptr, 0},
      {"device without serial", rule(1, 0x781, 0x5567, "AB12"), 1, 0x781, 0x5567, "", nullptr, 0},
      {"device with null serial", rule(1, 0x781, 0x5567, "AB12"), 1, 0x781, 0x5567, nullptr, nullptr, 0},
      {"serial 0 means any", rule(1, 0x781, 0x5567, "0"), 1, 0x781, 0x5567, "ZZ", nullptr, 3},
      {"a single '*' is a serial like any other", rule(1, 0, 0, "*"), 1, 0x781, 0x5567, "ZZ", nullptr, 0},
      {"a single '*' matches itself", rule(1, 0, 0, "*"), 1, 0x781, 0x5567, "*", nullptr, 2},
      {"class 32 weighs the serial double", rule(32, 0x781, 0x5567, "AB12"), 32, 0x781, 0x5567, "AB12", nullptr, 5},
      {"range, inside", rule(1, 0, 0, "r:100|199", 1, "", true), 1, 1, 2, "150", nullptr, 2},
      {"range, outside", rule(1, 0, 0, "r:100|199", 1, "", true), 1, 1, 2, "200", nullptr, 0},
      {"user rule, same user", rule(1, 0x781, 0, "", 0, "S-1-5-21-7"), 1, 0x781, 1, "X", "S-1-5-21-7", 3},
      {"user rule, other user", rule(1, 0x781, 0, "", 0, "S-1-5-21-7"), 1, 0x781, 1, "X", "S-1-5-21-8", 0},
      {"user rule, user compared exactly", rule(1, 0, 0, "", 0, "S-1-5-21-7"), 1, 0, 0, "X", "s-1-5-21-7", 0},
      {"user rule, no user given", rule(1, 0x781, 0, "", 0, "S-1-5-21-7"), 1, 0x781, 1, "X", "", 2},
      {"rule for all users, user given", rule(1, 0x781, 0, ""), 1, 0x781, 1, "X", "S-1-5-21-7", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.item.matchDevice(static_cast<DeviceType>(c.type), c.vendorId, c.productId, c.serial, c.userSid),
              c.score)
        << c.message;
  }
}

TEST(RightItem, MatchesSerialRangesWithPadding) {
  struct Case {
    const char* range;
    const char* serial;
    bool matches;
  } cases[] = {
      {"r:100|199", "100", true},   {"r:100|199", "150", true},  {"r:100|199", "199", true},
      {"r:100|199", "99", false},   {"r:100|199", "200", false}, {"r:100|199", "1000", false},
      {"r:005|100", "5", true},     {"r:005|100", "", false},    {"r:0a0|0f0", "0B7", true},
      {"r:100|zz5", "2ab", true}, {"r:100|zz5", "ab", false},    {"r:1|22", "1", false},      {"r:", "1", false},
      {"r:100199", "150", false},   {"xx100|199", "150", false}, {"x:100|199", "150", false},
      {"R:100|199", "150", true},   {"R:0A0|0F0", "0b7", true},  {"r:100|199", " 150\t", true},
      {"r:100|199", "  ", false},   {"r:|", "", false},          {"r:|", "1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RightItem::matchDeviceSerialRange(c.range, c.serial), c.matches) << c.range << " " << c.serial;
  }
  // Bounds have no length limit; the device serial is cut at 63 characters first.
  const std::string low = "r:" + std::string(128, '0');
  EXPECT_TRUE(RightItem::matchDeviceSerialRange(low + "|" + std::string(128, '9'), "5"));
  EXPECT_TRUE(RightItem::matchDeviceSerialRange(low + "|" + std::string(128, '9'), std::string(70, '9')));
  EXPECT_FALSE(RightItem::matchDeviceSerialRange(low + "|" + std::string(127, '9'), "5"));
}

TEST(RightItem, ReadsTheTextsOfAServerItem) {
  const RightItem item("1", "781", "0x5567", "AB12", "1000", "5", "S-1-5-21-7", "1", "4", "42");
  EXPECT_EQ(item.getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_EQ(item.getVendorId(), 0x781u);
  EXPECT_EQ(item.getProductId(), 0x5567u);
  EXPECT_EQ(item.getSerialNumber(), "AB12");
  EXPECT_EQ(item.getRight(), DEVICE_RIGHT_CUSTOM_POLICY);
  EXPECT_TRUE(item.useWhitelist());
  EXPECT_EQ(item.getUserSid(), "S-1-5-21-7");
  EXPECT_TRUE(item.isDeviceClass());
  EXPECT_EQ(item.getKind(), "4");
  EXPECT_EQ(item.getPolicyId(), 42u);

  const RightItem notRange("8", "", "", "", "10", "0", nullptr, "2", nullptr, nullptr);
  EXPECT_FALSE(notRange.isDeviceClass()) << "only exactly 1 marks a range";
  EXPECT_FALSE(notRange.useWhitelist());
  EXPECT_EQ(notRange.getVendorId(), 0u);
  EXPECT_EQ(notRange.getKind(), "");
  EXPECT_TRUE(notRange.isDefaultKind());

  const RightItem dummy("dummy", "781", "5567", "", "0", "0", "", "0", "", "0");
  EXPECT_EQ(dummy.getDeviceType(), DEVICE_TYPE_NONE);
  EXPECT_EQ(dummy.getVendorId(), 0u);
  EXPECT_EQ(dummy.getProductId(), 0u);
  EXPECT_EQ(dummy.matchDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "X", nullptr), 0);
}

TEST(RightItem, MissingTypeOrRightIsLoggedAndReplaced) {
  TempRoot root;
  root.enableLog();
  const RightItem item(nullptr, "781", "1", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item.getDeviceType(), DEVICE_TYPE_NONE);
  EXPECT_EQ(item.getRight(), DEVICE_RIGHT_ALLOW);
  EXPECT_NE(root.logText().find("ERROR  Invalid parameter, device type ["), std::string::npos);
  EXPECT_NE(root.logText().find("ERROR  Invalid parameter, device right ["), std::string::npos);
}

TEST(RightItem, OrdersByIdentityIgnoringCaseAndRight) {
  struct Case {
    const char* message;
    RightItem left;
    RightItem right;
    bool equal;
  } cases[] = {
      {"rights differ", rule(1, 1, 2, "AB", 0), rule(1, 1, 2, "AB", 1), true},
      {"serial case differs", rule(1, 1, 2, "ab"), rule(1, 1, 2, "AB"), true},
      {"user case differs", rule(1, 1, 2, "", 1, "s-1"), rule(1, 1, 2, "", 1, "S-1"), true},
      {"range flag differs", rule(1, 1, 2, "r:1|2", 1, "", true), rule(1, 1, 2, "r:1|2"), true},
      {"empty kind is 0", rule(1, 1, 2, "", 1, "", false, ""), rule(1, 1, 2, "", 1, "", false, "0"), true},
      {"kinds differ", rule(1, 1, 2, "", 1, "", false, "1"), rule(1, 1, 2, "", 1, "", false, "4"), false},
      {"policies differ", rule(1, 1, 2, "", 1000, "", false, "", 1), rule(1, 1, 2, "", 1000, "", false, "", 2),
       false},
      {"vendors differ", rule(1, 1, 2, ""), rule(1, 3, 2, ""), false},
  };
  for (const Case& c : cases) {
    const bool equal = !(c.left < c.right) && !(c.right < c.left);
    EXPECT_EQ(equal, c.equal) << c.message;
  }
  EXPECT_TRUE(rule(-1, 9, 9, "") < rule(1, 0, 0, "")) << "types compare signed";
  EXPECT_TRUE(rule(1, 1, 0, "") < rule(1, 0xffffffff, 0, "")) << "ids compare unsigned";
}

TEST(RightItem, WritesItsKernelLine) {
  struct Case {
    RightItem item;
    const char* line;
  } cases[] = {
      {rule(1, 0x781, 0x5567, "AB12", 1000), "1\t781\t5567\tAB12\t3e8"},
      {rule(28, 0, 0, "", 0), "1c\t0\t0\t\t0"},
      {rule(1, 0, 0, "r:100|199", 10, "", true), "1\t0\t0\tr:100|199\ta\t1"},
      {rule(6, 0x5ac, 0x8403, "INTERNAL-SERIAL", 1), "6\t5ac\t8403\t\t1"},
      {rule(1, 0x5ac, 0x8403, "INTERNAL-SERIAL", 1), "1\t5ac\t8403\tINTERNAL-SERIAL\t1"},
  };
  const std::string saved = qvp::g_generatedSerialNumberForInternalDevices;
  qvp::g_generatedSerialNumberForInternalDevices = "INTERNAL-SERIAL";
  for (const Case& c : cases) {
    std::string line = "stale";
    EXPECT_TRUE(c.item.toStringForKext(line));
    EXPECT_EQ(line, c.line);
  }
  qvp::g_generatedSerialNumberForInternalDevices = saved;

  const std::string longSerial(400, 'S');
  std::string line;
  ASSERT_TRUE(rule(1, 0x781, 0x5567, longSerial.c_str(), 0).toStringForKext(line));
  EXPECT_EQ(line, "1\t781\t5567\t" + longSerial + "\t0") << "long serials keep the right field";
}

TEST(RightItem, RefusesASerialThatWouldShiftTheFields) {
  for (const char* serial : {"AB\t12", "AB12\n", "AB\r12"}) {
    TempRoot root;
    root.enableLog();
    std::string line = "stale";
    EXPECT_FALSE(rule(1, 0x781, 0x5567, serial, 1).toStringForKext(line));
    EXPECT_EQ(line, "");
    EXPECT_NE(root.logText().find("ERROR  Refusing the rights line of (1,781,5567)"), std::string::npos);
  }
}

TEST(RightItemTable, SavesAndReadsARowWithBoundValues) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection db(path);
  const RightItem item(DEVICE_TYPE_USB_STORAGE, 0xffffffff, 0x5567, "O'Brien'); DROP TABLE devices;--",
                       DEVICE_RIGHT_CUSTOM_POLICY, true, "S-1-5-21-7", true, "5", 42);
  ASSERT_TRUE(item.save(db));
  EXPECT_EQ(runSqliteTool(path, "select device_type, vendor_id, product_id, serial_number, access_right, "
                                "use_whitelist, quote(file_types), ft_rule, user_sid, is_device_class, kind, "
                                "policy_id from device_rights;"),
            "1|4294967295|21863|O'Brien'); DROP TABLE devices;--|1000|1|''|0|S-1-5-21-7|1|5|42\n");
  EXPECT_EQ(runSqliteTool(path, "select count(*) from devices;"), "0\n");

  DbStatement query = db.createStatement(
      "SELECT device_type, vendor_id, product_id, serial_number, access_right, use_whitelist, file_types, ft_rule, "
      "user_sid, is_device_class, kind, policy_id FROM device_rights");
  const RightItem loaded(query.uniqueResult());
  EXPECT_EQ(loaded.getDeviceType(), item.getDeviceType());
  EXPECT_EQ(loaded.getVendorId(), 0xffffffffu);
  EXPECT_EQ(loaded.getProductId(), item.getProductId());
  EXPECT_EQ(loaded.getSerialNumber(), item.getSerialNumber());
  EXPECT_EQ(loaded.getRight(), item.getRight());
  EXPECT_TRUE(loaded.useWhitelist());
  EXPECT_EQ(loaded.getUserSid(), "S-1-5-21-7");
  EXPECT_TRUE(loaded.isDeviceClass());
  EXPECT_EQ(loaded.getKind(), "5");
  EXPECT_EQ(loaded.getPolicyId(), 42u);
}

TEST(RightItemTable, FailedSaveIsLogged) {
  TempRoot root;
  root.enableLog();
  DbConnection db(databasePath(root));
  ASSERT_TRUE(db.executeUpdate(
      "CREATE TRIGGER refuse BEFORE INSERT ON device_rights BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_FALSE(rule(1, 1, 2, "").save(db));
  EXPECT_NE(root.logText().find("ERROR  Failed to save right item ["), std::string::npos);
  ASSERT_TRUE(db.executeUpdate("DROP TABLE device_rights;"));
  EXPECT_FALSE(rule(1, 1, 2, "").save(db));
  EXPECT_NE(root.logText().find("ERROR  Failed to create right item insert statement ["), std::string::npos);
}

}  // namespace
