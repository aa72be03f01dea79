#include "src/base/server/ServerReplyMaps.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "support/ChildProcess.h"

namespace {

using cf::SoapAdapter;
using qvp::RightItem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string fixturePath(const std::string& name) {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/../../fixtures/soap/" + name;
}

std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A server reply parsed as the agent parses it, and the first item of its return map.
struct Reply {
  SoapAdapter adapter{"m"};
  TiXmlElement* first = nullptr;

  Reply(const std::string& fixture, const std::string& function) {
    EXPECT_TRUE(adapter.parse(readFixture(fixture)));
    first = adapter.getReturnMapForFunction(function);
    EXPECT_NE(first, nullptr);
  }

  // The `index`th entry (from 0) of the map `name`.
  TiXmlElement* entryOf(const char* name, int index) const {
    TiXmlElement* value = SoapAdapter::getSoapMapItem(first, name);
    TiXmlElement* entry = value != nullptr ? value->FirstChildElement("item") : nullptr;
    for (int i = 0; i < index && entry != nullptr; ++i) entry = entry->NextSiblingElement();
    return entry;
  }
};

Reply settingsReply() { return Reply("settings_reply.xml", "Settings"); }

// '1' for every device type code except those given.
std::string deviceTypeFlagsMuting(std::initializer_list<int> muted) {
  std::string flags(46, '1');
  for (int code : muted) flags[code] = '0';
  return flags;
}

TEST(ServerReplyMapsFixtures, AreWellFormedXml) {
  for (const char* name : {"settings_reply.xml", "rights_reply.xml", "whitelist_reply.xml"}) {
    const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/xmllint", {"--noout", fixturePath(name)});
    EXPECT_EQ(result.exitCode, 0) << name;
  }
}

TEST(ServerReplySettingsMap, ReadsPairsAndCustomStringsInReplyOrder) {
  Reply reply = settingsReply();
  Pairs out = {{"earlier", "kept"}};
  ASSERT_TRUE(qvp::getMapItemMapKp(reply.first, "settings", out, "srv."));
  const Pairs expected = {
      {"earlier", "kept"},
      {"srv.ws_port", "443"},
      {"srv.alternativeLogUrl", ""},
      {"srv.novalue", ""},
      {"srv.any_element_name", "kept"},
      {"notif.msgConnected", "0:Device connected"},
      {"notif.msgBlocked", "1:Device blocked"},
      {"notif.msgReadOnly", "1:Read only"},
      {"notif.msgLeadingZero", "0:Muted too"},
      {"notif.msgPositional", "0:Read by place, not by key"},
      {"dt_notifications", deviceTypeFlagsMuting({0, 5, 6, 7, 17, 45})},
      {"srv.last", "end"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, KeysStayBareWithoutPrefix) {
  Reply reply = settingsReply();
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reply.first, "settings", out, nullptr));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), std::make_pair(std::string("ws_port"), std::string("443")));
  EXPECT_EQ(out.back(), std::make_pair(std::string("last"), std::string("end")));
}

TEST(ServerReplySettingsMap, CustomStringsWithTextAreOrdinarySettings) {
  Reply reply = settingsReply();
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reply.first, "plainCustomStrings", out, nullptr));
  const Pairs expected = {{"clientCustomStrings", "Plain text"}, {"devicetypeCustomStrings", "0101"}};
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, DeviceTypesWithoutEntriesAllNotify) {
  Reply reply = settingsReply();
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reply.first, "emptyDeviceTypes", out, nullptr));
  const Pairs expected = {{"dt_notifications", std::string(46, '1')}};
  EXPECT_EQ(out, expected);
}

// An entry without key text is dropped; a custom-strings key without a value is
// an ordinary (empty) setting.
TEST(ServerReplySettingsMap, BrokenCustomStringEntries) {
  Reply reply = settingsReply();
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reply.first, "brokenCustomStrings", out, nullptr));
  const Pairs expected = {{"clientCustomStrings", ""}};
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, MissingItemIsFalseAndLeavesOutAlone) {
  Reply reply = settingsReply();
  Pairs out = {{"earlier", "kept"}};
  EXPECT_FALSE(qvp::getMapItemMapKp(reply.first, "absent", out, "srv."));
  EXPECT_FALSE(qvp::getMapItemMapKp(nullptr, "settings", out, "srv."));
  EXPECT_EQ(out, (Pairs{{"earlier", "kept"}}));
}

TEST(ServerReplyCustomStrings, RefuseAnEntryWithoutKeyOrValue) {
  Reply reply = settingsReply();
  TiXmlElement* withoutKeyText = reply.entryOf("brokenCustomStrings", 0);
  TiXmlElement* withoutValue = reply.entryOf("brokenCustomStrings", 1);
  ASSERT_NE(withoutKeyText, nullptr);
  ASSERT_NE(withoutValue, nullptr);
  Pairs out;
  EXPECT_FALSE(qvp::parseClientCustomStrings(withoutKeyText, out));
  EXPECT_FALSE(qvp::parseClientCustomStrings(withoutValue, out));
  EXPECT_FALSE(qvp::parseDeviceTypeCustomStrings(withoutKeyText, out));
  EXPECT_FALSE(qvp::parseDeviceTypeCustomStrings(withoutValue, out));
  EXPECT_FALSE(qvp::parseClientCustomStrings(nullptr, out));
  EXPECT_TRUE(out.empty());
}

TEST(ServerReplyCustomStrings, ClientStringsAppendOnePairPerWellFormedNotification) {
  Reply reply = settingsReply();
  TiXmlElement* clientStrings = reply.entryOf("settings", 6);
  ASSERT_NE(clientStrings, nullptr);
  ASSERT_STREQ(clientStrings->FirstChildElement("key")->GetText(), "clientCustomStrings");
  Pairs out = {{"earlier", "kept"}};
  EXPECT_TRUE(qvp::parseClientCustomStrings(clientStrings, out));
  const Pairs expected = {
      {"earlier", "kept"},
      {"notif.msgConnected", "0:Device connected"},
      {"notif.msgBlocked", "1:Device blocked"},
      {"notif.msgReadOnly", "1:Read only"},
      {"notif.msgLeadingZero", "0:Muted too"},
      {"notif.msgPositional", "0:Read by place, not by key"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ServerReplyCustomStrings, DeviceTypeFlagsIgnoreCodesOutOfRange) {
  Reply reply = settingsReply();
  TiXmlElement* deviceTypeStrings = reply.entryOf("settings", 7);
  ASSERT_NE(deviceTypeStrings, nullptr);
  ASSERT_STREQ(deviceTypeStrings->FirstChildElement("key")->GetText(), "devicetypeCustomStrings");
  Pairs out;
  EXPECT_TRUE(qvp::parseDeviceTypeCustomStrings(deviceTypeStrings, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "dt_notifications");
  // 0, 17 and 45 muted by "0", 7 by "00"; 3 muted and then unmuted by "2"; 5 and
  // 6 keep their "0" against the later entries without flag text; 46 and -1 are
  // no device types.
  EXPECT_EQ(out[0].second, deviceTypeFlagsMuting({0, 5, 6, 7, 17, 45}));
}

struct ExpectedRule {
  int type;
  unsigned vendorId;
  unsigned productId;
  const char* serial;
  int right;
  bool useWhitelist;
  const char* userSid;
  bool isDeviceClass;
  const char* kind;
  unsigned policyId;
};

void expectRule(const RightItem& rule, const ExpectedRule& expected) {
  EXPECT_EQ(static_cast<int>(rule.getDeviceType()), expected.type);
  EXPECT_EQ(rule.getVendorId(), expected.vendorId);
  EXPECT_EQ(rule.getProductId(), expected.productId);
  EXPECT_EQ(rule.getSerialNumber(), expected.serial);
  EXPECT_EQ(static_cast<int>(rule.getRight()), expected.right);
  EXPECT_EQ(rule.useWhitelist(), expected.useWhitelist);
  EXPECT_EQ(rule.getUserSid(), expected.userSid);
  EXPECT_EQ(rule.isDeviceClass(), expected.isDeviceClass);
  EXPECT_EQ(rule.getKind(), expected.kind);
  EXPECT_EQ(rule.getPolicyId(), expected.policyId);
}

TEST(ServerReplyRights, ReplacesOutWithTheRulesInReplyOrder) {
  Reply reply("rights_reply.xml", "Rights");
  std::vector<RightItem> out(3);
  ASSERT_TRUE(qvp::getMapItemRights(reply.first, "rights", out));
  const ExpectedRule expected[] = {
      {1, 0x781, 0x5567, "4C530001", 10, true, "S-1-5-21-1004", false, "4:7", 12},
      {17, 0, 0, "", 0, false, "", true, "", 3},
      {8, 0x5ac, 0, "", 1, false, "", false, "", 0},
  };
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    expectRule(out[i], expected[i]);
  }
}

TEST(ServerReplyRights, EmptyArrayEmptiesOut) {
  Reply reply("rights_reply.xml", "Rights");
  std::vector<RightItem> out(2);
  EXPECT_TRUE(qvp::getMapItemRights(reply.first, "emptyRights", out));
  EXPECT_TRUE(out.empty());
}

TEST(ServerReplyRights, MissingItemIsFalseAndKeepsOut) {
  Reply reply("rights_reply.xml", "Rights");
  std::vector<RightItem> out(2);
  EXPECT_FALSE(qvp::getMapItemRights(reply.first, "absent", out));
  EXPECT_EQ(out.size(), 2u);
}

TEST(ServerReplyFileWhiteList, AppendsCompletePairs) {
  Reply reply("whitelist_reply.xml", "WhiteList");
  Pairs out = {{"earlier.txt", "kept"}};
  ASSERT_TRUE(qvp::getMapItemFileWhiteList(reply.first, "whitelist", out));
  const Pairs expected = {
      {"earlier.txt", "kept"},
      {"report.pdf", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a b.txt", "0cc175b9c0f1b6a831c399e269772661"},
      {"any element name.doc", "92eb5ffee6ae2fec3ad71c777531578f"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ServerReplyFileWhiteList, EmptyArrayAddsNothing) {
  Reply reply("whitelist_reply.xml", "WhiteList");
  Pairs out = {{"earlier.txt", "kept"}};
  EXPECT_TRUE(qvp::getMapItemFileWhiteList(reply.first, "emptyList", out));
  EXPECT_EQ(out, (Pairs{{"earlier.txt", "kept"}}));
}

TEST(ServerReplyFileWhiteList, MissingItemIsFalse) {
  Reply reply("whitelist_reply.xml", "WhiteList");
  Pairs out = {{"earlier.txt", "kept"}};
  EXPECT_FALSE(qvp::getMapItemFileWhiteList(reply.first, "absent", out));
  EXPECT_EQ(out, (Pairs{{"earlier.txt", "kept"}}));
}

// A settings map holds neither rule maps nor pairs of items.
TEST(ServerReplyMaps, ReadersFindNothingInAnotherReadersShape) {
  Reply reply = settingsReply();
  std::vector<RightItem> rules(1);
  EXPECT_TRUE(qvp::getMapItemRights(reply.first, "settings", rules));
  EXPECT_TRUE(rules.empty());
  Pairs files;
  EXPECT_TRUE(qvp::getMapItemFileWhiteList(reply.first, "settings", files));
  EXPECT_TRUE(files.empty());
}

}  // namespace
