#include "src/base/server/ServerReplyMaps.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/base/server/ReplyReturnMap.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "support/ChildProcess.h"
#include "support/ServerConversation.h"

namespace {

using cf::SoapAdapter;
using cf::soap_map::Reader;
using qvp::RightItem;
using qvp_test::soapReply;
using qvp_test::textItem;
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

// A server reply parsed as the agent parses it, and its return map read whole.
struct Reply {
  SoapAdapter adapter{"m"};
  qvp::ReplyReturnMap map;

  Reply(const std::string& text, const std::string& function) {
    EXPECT_TRUE(adapter.parse(text));
    map = qvp::readReturnMap(adapter, function, "Reply to " + function);
    EXPECT_EQ(map.status, qvp::ReplyReturnMap::FOUND) << text;
  }
  static Reply fixture(const std::string& name, const std::string& function) {
    return Reply(readFixture(name), function);
  }
  // A reply whose return map holds the item `key` with `value`.
  static Reply holding(const std::string& key, const std::string& value) {
    return Reply(soapReply("Test", textItem(key, value)), "Test");
  }
};

Reply settingsReply() { return Reply::fixture("settings_reply.xml", "Settings"); }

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

// --- Settings and the custom notification strings --------------------------------

TEST(ServerReplySettingsMap, ReadsPairsAndCustomStringsInReplyOrder) {
  const Reply reply = settingsReply();
  Reader reader;
  Pairs out = {{"earlier", "kept"}};
  ASSERT_TRUE(qvp::getMapItemMapKp(reader, reply.map.entries, "settings", out, "srv."));
  EXPECT_TRUE(reader.whole()) << reader.damage();
  const Pairs expected = {
      {"earlier", "kept"},
      {"srv.ws_port", "443"},
      {"srv.alternativeLogUrl", ""},
      {"srv.line_breaks", "one\ntwo"},
      {"notif.msgConnected", "0:Device connected"},
      {"notif.msgBlocked", "1:Device blocked"},
      {"notif.msgReadOnly", "1:Read only"},
      {"notif.msgLeadingZero", "0:Muted too"},
      // The flag is what mutes: it is kept with an empty message.
      {"notif.msgEmptyMessage", "0:"},
      {"notif.msgPositional", "0:Read by place, not by key"},
      // 0, 5, 17 and 45 muted by "0", 7 by "00"; "2" notifies; 46 and -1 are no
      // device types.
      {"dt_notifications", deviceTypeFlagsMuting({0, 5, 7, 17, 45})},
      {"srv.last", "end"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, KeysStayBareWithoutPrefix) {
  const Reply reply = settingsReply();
  Reader reader;
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reader, reply.map.entries, "settings", out, nullptr));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), std::make_pair(std::string("ws_port"), std::string("443")));
  EXPECT_EQ(out.back(), std::make_pair(std::string("last"), std::string("end")));
}

TEST(ServerReplySettingsMap, CustomStringsWithTextAreOrdinarySettings) {
  const Reply reply = settingsReply();
  Reader reader;
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reader, reply.map.entries, "plainCustomStrings", out, nullptr));
  EXPECT_TRUE(reader.whole()) << reader.damage();
  const Pairs expected = {{"clientCustomStrings", "Plain text"}, {"devicetypeCustomStrings", "0101"}};
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, DeviceTypesWithoutEntriesAllNotify) {
  const Reply reply = settingsReply();
  Reader reader;
  Pairs out;
  ASSERT_TRUE(qvp::getMapItemMapKp(reader, reply.map.entries, "emptyDeviceTypes", out, nullptr));
  EXPECT_TRUE(reader.whole()) << reader.damage();
  const Pairs expected = {{"dt_notifications", std::string(46, '1')}};
  EXPECT_EQ(out, expected);
}

TEST(ServerReplySettingsMap, MissingItemIsFalseAndLeavesOutAlone) {
  const Reply reply = settingsReply();
  Reader reader;
  Pairs out = {{"earlier", "kept"}};
  EXPECT_FALSE(qvp::getMapItemMapKp(reader, reply.map.entries, "absent", out, "srv."));
  EXPECT_FALSE(qvp::getMapItemMapKp(reader, {}, "settings", out, "srv."));
  EXPECT_EQ(out, (Pairs{{"earlier", "kept"}}));
  EXPECT_TRUE(reader.whole());
}

// A client notification as the server sends it.
std::string notification(const std::string& id, const std::string& fields) { return textItem(id, fields); }
std::string messageAndFlag(const std::string& message, const std::string& flag) {
  return textItem("message", message) + textItem("flag", flag);
}

struct DamagedSettingsCase {
  const char* what;
  std::string settings;  // the value of the settings map
  const char* damage;    // the start of the damage named
};

// Settings that do not read whole: what a reading that passes by would store
// differs from what the server sent, so nothing of them is taken.
TEST(ServerReplySettingsMap, RefusesWhatDoesNotReadWhole) {
  const std::string message = messageAndFlag("m", "1");
  const DamagedSettingsCase cases[] = {
      {"an entry without a key", "<item><value>no key</value></item>", "\"settings\": its entry 2 has no key"},
      {"an entry with an empty key", "<item><key></key><value>v</value></item>",
       "\"settings\": its entry 2 has an empty key"},
      {"an entry without a value", "<item><key>novalue</key></item>", "\"settings\": its entry 2 has no value"},
      {"an entry of another name", "<entry><key>k</key><value>v</value></entry>",
       "\"settings\" holds the element \"entry\" among its entries"},
      {"a key given twice", textItem("k", "1") + textItem("k", "2"), "\"settings\" holds the key \"k\" twice"},
      {"a value inside an element", textItem("k", "<b>1</b>"),
       "\"settings\": its setting \"k\" holds the element \"b\" where text belongs"},
      {"a value cut by a comment", textItem("k", "a<!--x-->b"),
       "\"settings\": its setting \"k\" holds a comment inside its text"},
      {"a notification without a flag", textItem("clientCustomStrings", notification("msg", textItem("message", "m"))),
       "\"settings\": its setting \"clientCustomStrings\": its notification \"msg\" is not a message and a flag"},
      {"a notification with an empty flag",
       textItem("clientCustomStrings", notification("msg", messageAndFlag("m", ""))),
       "\"settings\": its setting \"clientCustomStrings\": its notification \"msg\" has an empty flag"},
      {"a notification of three fields",
       textItem("clientCustomStrings", notification("msg", message + textItem("more", "x"))),
       "\"settings\": its setting \"clientCustomStrings\": its notification \"msg\" is not a message and a flag"},
      {"a notification without an id", textItem("clientCustomStrings", "<item><value>" + message + "</value></item>"),
       "\"settings\": its setting \"clientCustomStrings\": its entry 1 has no key"},
      {"a notification given twice",
       textItem("clientCustomStrings", notification("msg", message) + notification("msg", message)),
       "\"settings\": its setting \"clientCustomStrings\" holds the key \"msg\" twice"},
      {"custom strings of text and entries", textItem("clientCustomStrings", "text" + notification("msg", message)),
       "\"settings\": its setting \"clientCustomStrings\" holds text where entries belong"},
      {"a device type code that is no number", textItem("devicetypeCustomStrings", textItem("usb", "0")),
       "\"settings\": its setting \"devicetypeCustomStrings\": its device type \"usb\" is no decimal number"},
      {"a device type flag that is no number", textItem("devicetypeCustomStrings", textItem("1", "off")),
       "\"settings\": its setting \"devicetypeCustomStrings\": its device type \"1\" is no decimal number"},
      {"a device type flag that is empty", textItem("devicetypeCustomStrings", textItem("1", "")),
       "\"settings\": its setting \"devicetypeCustomStrings\": its device type \"1\" is no decimal number"},
      {"a device type given twice", textItem("devicetypeCustomStrings", textItem("3", "0") + textItem("3", "2")),
       "\"settings\": its setting \"devicetypeCustomStrings\" holds the key \"3\" twice"},
  };
  for (const DamagedSettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Reply::holding("settings", textItem("before", "1") + c.settings);
    Reader reader;
    Pairs out;
    EXPECT_TRUE(qvp::getMapItemMapKp(reader, reply.map.entries, "settings", out, nullptr));
    EXPECT_FALSE(reader.whole());
    EXPECT_EQ(reader.damage().rfind(c.damage, 0), 0u) << reader.damage();
  }
}

// --- Device rights ---------------------------------------------------------------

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
  const Reply reply = Reply::fixture("rights_reply.xml", "Rights");
  Reader reader;
  std::vector<RightItem> out(3);
  ASSERT_TRUE(qvp::getMapItemRights(reader, reply.map.entries, "rights", out));
  EXPECT_TRUE(reader.whole()) << reader.damage();
  const ExpectedRule expected[] = {
      {1, 0x781, 0x5567, "4C530001", 10, true, "S-1-5-21-1004", false, "4:7", 12},
      // The fields a class rule leaves out read as empty or 0.
      {17, 0, 0, "", 0, false, "", true, "", 3},
      // A rule may come as the value of a keyed entry.
      {8, 0x5ac, 0, "", 1, false, "", false, "", 0},
  };
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    expectRule(out[i], expected[i]);
  }
}

TEST(ServerReplyRights, EmptyListEmptiesOut) {
  const Reply reply = Reply::fixture("rights_reply.xml", "Rights");
  Reader reader;
  std::vector<RightItem> out(2);
  EXPECT_TRUE(qvp::getMapItemRights(reader, reply.map.entries, "emptyRights", out));
  EXPECT_TRUE(reader.whole());
  EXPECT_TRUE(out.empty());
}

TEST(ServerReplyRights, MissingItemIsFalseAndKeepsOut) {
  const Reply reply = Reply::fixture("rights_reply.xml", "Rights");
  Reader reader;
  std::vector<RightItem> out(2);
  EXPECT_FALSE(qvp::getMapItemRights(reader, reply.map.entries, "absent", out));
  EXPECT_EQ(out.size(), 2u);
}

// The fields of a rule as the server sends them, by key.
std::string fields(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string items;
  for (const auto& pair : pairs) items += textItem(pair.first, pair.second);
  return items;
}

struct RuleFieldCase {
  const char* what;
  std::string rule;       // the entry's content
  const char* damage;     // null: read, as `expected`
  ExpectedRule expected;
};

// How each field of a rule is read: a field that is there must read as what it
// is; a rule that does not read whole refuses the list.
TEST(ServerReplyRights, ReadsEachFieldStrictly) {
  const ExpectedRule none{};
  const RuleFieldCase cases[] = {
      {"type and right alone", fields({{"devicetypeid", "1"}, {"rightid", "0"}}), nullptr,
       {1, 0, 0, "", 0, false, "", false, "", 0}},
      {"empty optional fields",
       fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"devicevid", ""}, {"devicepid", ""}, {"devicesn", ""},
               {"usewhitelist", ""}, {"sid", ""}, {"is_class", ""}, {"kind", ""}, {"policyid", ""}}),
       nullptr, {1, 0, 0, "", 0, false, "", false, "", 0}},
      {"hexadecimal ids of either case", fields({{"devicetypeid", "1"}, {"rightid", "1"}, {"devicevid", "05AC"},
                                                 {"devicepid", "ffff"}}),
       nullptr, {1, 0x5ac, 0xffff, "", 1, false, "", false, "", 0}},
      {"a rule that matches nothing", fields({{"devicetypeid", "dummy"}, {"rightid", "0"}, {"devicevid", "0781"}}),
       nullptr, {0, 0, 0, "", 0, false, "", false, "", 0}},
      {"flags read by their number", fields({{"devicetypeid", "6"}, {"rightid", "3"}, {"usewhitelist", "7"},
                                             {"is_class", "2"}}),
       nullptr, {6, 0, 0, "", 3, true, "", false, "", 0}},
      {"a field no rule has", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"is-class", "1"}}),
       "\"rights\": its entry 2 holds the field \"is-class\", which no device rule has", none},
      {"a field's key with a blank", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"is_class ", "1"}}),
       "\"rights\": its entry 2: its entry 3 has the key \"is_class \", which holds a blank, a control or a "
       "non-ASCII character",
       none},
      {"a field's text holding a NUL", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"sid", "&#0;S-1-5-21"}}),
       "\"rights\": its entry 2: its field \"sid\" holds a NUL character inside its text", none},
      {"no device type", fields({{"rightid", "0"}}), "\"rights\": its entry 2: its field \"devicetypeid\" is missing",
       none},
      {"an empty device type", fields({{"devicetypeid", ""}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" is empty", none},
      {"no right", fields({{"devicetypeid", "1"}}), "\"rights\": its entry 2: its field \"rightid\" is missing", none},
      {"a device type that is no number", fields({{"devicetypeid", "usb"}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" holds no decimal number", none},
      {"a device type with a blank", fields({{"devicetypeid", " 1"}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" holds no decimal number", none},
      {"a negative device type", fields({{"devicetypeid", "-1"}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" holds no decimal number", none},
      {"a right past 32 bits", fields({{"devicetypeid", "1"}, {"rightid", "4294967296"}}),
       "\"rights\": its entry 2: its field \"rightid\" holds no decimal number", none},
      {"a vendor that is no hexadecimal number", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"devicevid", "0x5ac"}}),
       "\"rights\": its entry 2: its field \"devicevid\" holds no hexadecimal number", none},
      {"a policy that is no number", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"policyid", "p3"}}),
       "\"rights\": its entry 2: its field \"policyid\" holds no decimal number", none},
      {"a class flag that is no number", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"is_class", "yes"}}),
       "\"rights\": its entry 2: its field \"is_class\" holds no decimal number", none},
      {"a device type inside an element", fields({{"devicetypeid", "<b>1</b>"}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" holds the element \"b\" where text belongs", none},
      {"a device type after a comment", fields({{"devicetypeid", "<!--x-->1"}, {"rightid", "0"}}),
       "\"rights\": its entry 2: its field \"devicetypeid\" holds a comment inside its text", none},
      {"a kind holding a tab", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"kind", "0\t"}}),
       "\"rights\": its entry 2: its field \"kind\" holds a blank, a control or a non-ASCII character", none},
      {"a user SID holding a line feed", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"sid", "S-1\n5"}}),
       "\"rights\": its entry 2: its field \"sid\" holds a blank, a control or a non-ASCII character", none},
      {"a user SID after a blank", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"sid", " S-1-5"}}),
       "\"rights\": its entry 2: its field \"sid\" holds a blank, a control or a non-ASCII character", none},
      {"a kind ending in a no-break space", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"kind", "0\xc2\xa0"}}),
       "\"rights\": its entry 2: its field \"kind\" holds a blank, a control or a non-ASCII character", none},
      {"a serial holding a carriage return", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"devicesn", "A\rB"}}),
       "\"rights\": its entry 2 has its serial number holding a tab or line break", none},
      {"a field given twice", fields({{"devicetypeid", "1"}, {"rightid", "0"}, {"rightid", "1"}}),
       "\"rights\": its entry 2 holds the key \"rightid\" twice", none},
      {"fields wrapped in another element", "<rule>" + fields({{"devicetypeid", "1"}, {"rightid", "0"}}) + "</rule>",
       "\"rights\": its entry 2 holds the element \"rule\"", none},
      {"a rule given as text", "1|0|0||0", "\"rights\": its entry 2 holds text where entries belong", none},
      {"an empty rule", "", "\"rights\": its entry 2: its field \"devicetypeid\" is missing", none},
  };
  const std::string first = "<item>" + fields({{"devicetypeid", "2"}, {"rightid", "1"}}) + "</item>";
  for (const RuleFieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Reply::holding("rights", first + "<item>" + c.rule + "</item>");
    Reader reader;
    std::vector<RightItem> out;
    ASSERT_TRUE(qvp::getMapItemRights(reader, reply.map.entries, "rights", out));
    if (c.damage == nullptr) {
      EXPECT_TRUE(reader.whole()) << reader.damage();
      ASSERT_EQ(out.size(), 2u);
      expectRule(out[1], c.expected);
    } else {
      EXPECT_FALSE(reader.whole());
      EXPECT_EQ(reader.damage(), c.damage);
      EXPECT_EQ(out.size(), 1u) << "the rule is not taken";
    }
  }
}

TEST(ServerReplyRights, RefusesAListThatHoldsMoreThanRules) {
  const std::string rule = "<item>" + fields({{"devicetypeid", "1"}, {"rightid", "0"}}) + "</item>";
  const std::pair<const char*, std::string> cases[] = {
      {"text for the list", "garbage"},
      {"other elements only", "<rule>" + fields({{"devicetypeid", "1"}, {"rightid", "0"}}) + "</rule>"},
      {"an element before the first rule", "<w/>" + rule},
      {"text between the rules", rule + "and" + rule},
      {"a comment between the rules", rule + "<!--x-->" + rule},
  };
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    const Reply reply = Reply::holding("rights", value);
    Reader reader;
    std::vector<RightItem> out;
    ASSERT_TRUE(qvp::getMapItemRights(reader, reply.map.entries, "rights", out));
    EXPECT_FALSE(reader.whole());
    EXPECT_EQ(reader.damage().rfind("\"rights\" holds ", 0), 0u) << reader.damage();
  }
}

// --- Authorised files and the lists joined into one setting ---------------------------

TEST(ServerReplyFileWhiteList, AppendsThePairs) {
  const Reply reply = Reply::fixture("whitelist_reply.xml", "WhiteList");
  Reader reader;
  Pairs out = {{"earlier.txt", "kept"}};
  ASSERT_TRUE(qvp::getMapItemFileWhiteList(reader, reply.map.entries, "whitelist", out));
  EXPECT_TRUE(reader.whole()) << reader.damage();
  const Pairs expected = {
      {"earlier.txt", "kept"},
      {"report.pdf", "d41d8cd98f00b204e9800998ecf8427e"},
      {"empty-data.txt", ""},
      {"a b.txt", "0cc175b9c0f1b6a831c399e269772661"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ServerReplyFileWhiteList, EmptyListAddsNothingAndMissingItemIsFalse) {
  const Reply reply = Reply::fixture("whitelist_reply.xml", "WhiteList");
  Reader reader;
  Pairs out = {{"earlier.txt", "kept"}};
  EXPECT_TRUE(qvp::getMapItemFileWhiteList(reader, reply.map.entries, "emptyList", out));
  EXPECT_FALSE(qvp::getMapItemFileWhiteList(reader, reply.map.entries, "absent", out));
  EXPECT_TRUE(reader.whole());
  EXPECT_EQ(out, (Pairs{{"earlier.txt", "kept"}}));
}

TEST(ServerReplyFileWhiteList, RefusesAnEntryThatIsNotANameAndItsData) {
  const std::pair<const char*, std::string> cases[] = {
      {"a name alone", "<item><item>only-a-name.txt</item></item>"},
      {"three texts", "<item><item>a</item><item>b</item><item>c</item></item>"},
      {"an empty name", "<item><item></item><item>data without a name</item></item>"},
      {"text for a pair", "<item>a text is no pair</item>"},
      {"an element between the texts", "<item><item>a b.txt</item><note>x</note><item>0cc1</item></item>"},
      {"an entry of another name", "<entry><item>a.doc</item><item>92eb</item></entry>"},
  };
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    const Reply reply = Reply::holding("whitelist", "<item><item>ok.pdf</item><item>d1</item></item>" + value);
    Reader reader;
    Pairs out;
    ASSERT_TRUE(qvp::getMapItemFileWhiteList(reader, reply.map.entries, "whitelist", out));
    EXPECT_FALSE(reader.whole());
    EXPECT_EQ(reader.damage().rfind("\"whitelist\"", 0), 0u) << reader.damage();
  }
}

TEST(ServerReplyJoinedLists, JoinEveryEntryOrRefuseTheList) {
  const struct {
    const char* what;
    std::string value;
    const qvp::JoinedListEntries& entries;
    const char* joined;  // null: refused
  } cases[] = {
      {"event types", "<item>1</item><item><value>28</value></item>", qvp::EVENT_TYPES, "1,28"},
      {"no event types", "", qvp::EVENT_TYPES, ""},
      {"an event type given again", "<item>1</item><item>28</item><item>1</item>", qvp::EVENT_TYPES, "1,28"},
      {"an event type that is no number", "<item>1</item><item>x</item>", qvp::EVENT_TYPES, nullptr},
      {"an empty event type", "<item>1</item><item></item>", qvp::EVENT_TYPES, nullptr},
      {"two event types in one entry", "<item>1,2</item>", qvp::EVENT_TYPES, nullptr},
      {"shares", "<item>\\\\nas\\docs</item><item>//srv/pub</item>", qvp::SHARE_NAMES, "\\\\nas\\docs;//srv/pub"},
      {"an empty share", "<item>a</item><item/>", qvp::SHARE_NAMES, nullptr},
      {"two shares in one entry", "<item>a;b</item>", qvp::SHARE_NAMES, nullptr},
      {"actions in order, empty and repeated ones kept", "<item>1</item><item/><item>5</item><item>1</item>",
       qvp::ACTIONS, "1||5|1"},
      {"an action inside an element", "<item><b>5</b></item>", qvp::ACTIONS, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Reply::holding("list", c.value);
    Reader reader;
    std::string out = "earlier";
    ASSERT_TRUE(qvp::getMapItemJoinedList(reader, reply.map.entries, "list", c.entries, out));
    EXPECT_EQ(reader.whole(), c.joined != nullptr) << reader.damage();
    if (c.joined != nullptr) {
      EXPECT_EQ(out, c.joined);
    }
  }
}

// A part read by the reader of another part's shape is damage, not an empty list.
TEST(ServerReplyMaps, AnotherPartsShapeDoesNotReadWhole) {
  const Reply reply = settingsReply();
  Reader rulesReader;
  std::vector<RightItem> rules;
  EXPECT_TRUE(qvp::getMapItemRights(rulesReader, reply.map.entries, "settings", rules));
  EXPECT_FALSE(rulesReader.whole());
  Reader filesReader;
  Pairs files;
  EXPECT_TRUE(qvp::getMapItemFileWhiteList(filesReader, reply.map.entries, "settings", files));
  EXPECT_FALSE(filesReader.whole());
}

}  // namespace
