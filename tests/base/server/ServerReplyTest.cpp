#include "src/base/server/ServerReply.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "src/base/rights/RightItem.h"
#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "support/ServerConversation.h"
#include "support/TempRoot.h"

namespace {

using qvp::RightItem;
using qvp::ServerReply;
using qvp_test::arrayItem;
using qvp_test::soapReply;
using qvp_test::textItem;

std::string rule(const std::string& type, const std::string& serial, const std::string& right) {
  return textItem("devicetypeid", type) + textItem("devicesn", serial) + textItem("rightid", right);
}

// A rule as text, every field the readers keep.
std::string described(const RightItem& item) {
  return std::to_string(item.getDeviceType()) + "/" + item.getSerialNumber() + "/" +
         std::to_string(item.getRight()) + "/" + item.getUserSid() + "/" + item.getKind();
}

std::vector<std::string> described(const std::vector<RightItem>& rules) {
  std::vector<std::string> texts;
  for (const RightItem& item : rules) texts.push_back(described(item));
  return texts;
}

// The rules as the map reader finds them in the whole reply parsed at once, and
// where they do not read whole.
bool rulesOfTheWholeDocument(const std::string& reply, const std::string& function, std::vector<RightItem>& rules,
                             std::string& damage) {
  cf::SoapAdapter adapter("m");
  if (!adapter.parse(reply)) return false;
  const qvp::ReplyReturnMap map = qvp::readReturnMap(adapter, function, "Reply to " + function);
  cf::soap_map::Reader reader;
  const bool present = qvp::getMapItemRights(reader, map.entries, "RightsResponse", rules);
  damage = reader.damage();
  return present;
}

// However the rights list stands in a reply, its rules read apart are the rules
// of the whole document, and so is where they do not read whole; the document
// and the stored text then hold no rule.
TEST(ServerReply, RulesReadApartAreTheRulesOfTheWholeDocument) {
  const std::string twoRules = arrayItem("RightsResponse", {rule("1", "A", "0"), rule("6", "B", "2")});
  const struct {
    const char* what;
    std::string reply;
    const char* function;
    bool setApart;  // the rules are cut out of the text
  } cases[] = {
      {"the usual Ping reply", soapReply("Ping", textItem("RightsHash", "h") + twoRules), "Ping", true},
      {"a Reprovision reply", soapReply("Reprovision", twoRules), "Reprovision", true},
      {"the key after the value",
       soapReply("Ping", "<item><value><item>" + rule("1", "A", "0") + "</item></value><key>RightsResponse</key></item>"),
       "Ping", true},
      {"blanks between the rules", soapReply("Ping", textItem("RightsResponse", "\n <item>" + rule("1", "A", "0") +
                                                                         "</item>\r\n\t<item>" + rule("6", "B", "2") +
                                                                         "</item> ")),
       "Ping", true},
      {"a damaged rule", soapReply("Ping", arrayItem("RightsResponse", {rule("1", "A", "0"), rule("<b>6</b>", "B", "2")})),
       "Ping", true},
      {"an element before the first rule is read whole",
       soapReply("Ping", textItem("RightsResponse", "<x>" + textItem("rightid", "9") + "</x><item>" +
                                                        rule("1", "A", "0") + "</item>")),
       "Ping", false},
      {"text and a comment between the rules are read whole",
       soapReply("Ping", textItem("RightsResponse", "<item>" + rule("1", "A", "0") + "</item><!-- c -->text<item>" +
                                                        rule("3", "D", "4") + "</item>")),
       "Ping", false},
      {"a blank written as a reference between the rules is read whole",
       soapReply("Ping", textItem("RightsResponse", "<item>" + rule("1", "A", "0") + "</item>&#32;<item>" +
                                                        rule("3", "D", "4") + "</item>")),
       "Ping", false},
      {"the rules given as text are read whole", soapReply("Ping", textItem("RightsResponse", "garbage")), "Ping",
       false},
      {"character data and references in the rules",
       soapReply("Ping", arrayItem("RightsResponse", {textItem("devicetypeid", "1") +
                                                      textItem("devicesn", "<![CDATA[a<b]]>") +
                                                      textItem("sid", "S&amp;1") + textItem("rightid", "&#50;")})),
       "Ping", true},
      {"a byte-order mark and UTF-8 in the rules",
       "\xef\xbb\xbf" + soapReply("Ping", arrayItem("RightsResponse", {rule("1", "S\xc3\xa9rie", "0")})), "Ping",
       true},
      {"an escaped key is read from the whole document",
       soapReply("Ping", textItem("Rights&#82;esponse", "<item>" + rule("1", "A", "0") + "</item>")), "Ping", false},
      {"no rights", soapReply("Ping", textItem("RightsHash", "h")), "Ping", false},
      {"an empty list", soapReply("Ping", textItem("RightsResponse", "")), "Ping", true},
      {"a reply to another function", soapReply("Reprovision", twoRules), "Ping", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RightItem> expected;
    std::string expectedDamage;
    const bool present = rulesOfTheWholeDocument(c.reply, c.function, expected, expectedDamage);

    ServerReply reply;
    ASSERT_TRUE(reply.parse(c.reply, c.function));
    std::vector<RightItem> rules;
    std::string damage;
    EXPECT_EQ(reply.rights(rules, damage), present);
    EXPECT_EQ(damage, expectedDamage);
    if (expectedDamage.empty()) {
      EXPECT_EQ(described(rules), described(expected));
    }

    const bool cut = reply.text().size() < c.reply.size();
    EXPECT_EQ(cut, c.setApart && (!expected.empty() || !expectedDamage.empty()));
    if (c.setApart) {
      cf::soap_map::Reader reader;
      std::vector<RightItem> left;
      EXPECT_TRUE(qvp::getMapItemRights(reader, reply.returnMap().entries, "RightsResponse", left));
      EXPECT_TRUE(left.empty() && reader.whole()) << "the document holds the rest of the reply only";
    }
  }
  // The table holds what each way of reading meets.
  std::vector<RightItem> rules;
  std::string damage;
  EXPECT_TRUE(rulesOfTheWholeDocument(cases[4].reply, "Ping", rules, damage));
  EXPECT_EQ(damage, "\"RightsResponse\": its entry 2: its field \"devicetypeid\" holds the element \"b\" where text belongs");
  EXPECT_TRUE(rulesOfTheWholeDocument(cases[8].reply, "Ping", rules, damage));
  EXPECT_EQ(damage, "\"RightsResponse\" holds text where entries belong");
}

// The rest of the reply reads as before.
TEST(ServerReply, TheRestOfTheReplyReadsAsBefore) {
  ServerReply reply;
  ASSERT_TRUE(reply.parse(soapReply("Ping", textItem("SettingsHash", "s") +
                                                arrayItem("RightsResponse", {rule("1", "A", "0")}) +
                                                textItem("RightsHash", "r")),
                          "Ping"));
  cf::soap_map::Reader reader;
  EXPECT_EQ(reader.text(reply.returnMap().find("SettingsHash"), "the hash"), "s");
  EXPECT_EQ(reader.text(reply.returnMap().find("RightsHash"), "the hash"), "r");
}

// A return map that does not read whole is refused with the reply, as a reply
// that does not parse is: one ERROR names the damage.
TEST(ServerReply, AReturnMapThatDoesNotReadWholeFailsTheReply) {
  const std::string twoRules = arrayItem("RightsResponse", {rule("1", "A", "0"), rule("6", "B", "2")});
  const struct {
    const char* what;
    std::string items;
    const char* logged;
  } cases[] = {
      {"two rights items", twoRules + arrayItem("RightsResponse", {rule("2", "C", "1")}),
       "ERROR  Reply to Ping refused: the return map holds the key \"RightsResponse\" twice"},
      {"a rights item without a value", "<item><key>RightsResponse</key></item>" + twoRules,
       "ERROR  Reply to Ping refused: the return map: its entry 1 has no value"},
      {"a rights item with two values", "<item><key>RightsResponse</key><value/><value/></item>",
       "ERROR  Reply to Ping refused: the return map: its entry 1 holds the element \"value\" twice"},
      {"a key with markup before the rights", textItem("<!---->x", "") + twoRules,
       "ERROR  Reply to Ping refused: the return map: its entry 1: its key holds a comment inside its text"},
      {"text among the items", "text" + twoRules, "ERROR  Reply to Ping refused: the return map holds text"},
      {"an item of another name", "<other><key>k</key><value/></other>" + twoRules,
       "ERROR  Reply to Ping refused: the return map holds the element \"other\" among its entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvp_test::TempRoot root;
    root.enableLog();
    ServerReply reply;
    EXPECT_FALSE(reply.parse(soapReply("Ping", c.items), "Ping"));
    EXPECT_NE(root.logText().find(c.logged), std::string::npos) << root.logText();
  }
}

std::string nestedElements(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += "<x>";
  for (size_t i = 0; i < levels; ++i) text += "</x>";
  return text;
}

// What would not parse whole does not parse apart either, with one line naming
// the request.
TEST(ServerReply, ARightsArrayThatIsNoXmlFailsTheReply) {
  const struct {
    const char* what;
    std::string reply;
    const char* logged;
  } cases[] = {
      {"a broken rule", soapReply("Ping", arrayItem("RightsResponse", {"<item><key>rightid</key><value>0</item>"})),
       "ERROR  Failed to parse input XML"},
      {"a broken entity in a rule", soapReply("Ping", arrayItem("RightsResponse", {textItem("rightid", "&#xg;")})),
       "ERROR  Failed to parse input XML"},
      {"a rule nested past the limit", soapReply("Ping", arrayItem("RightsResponse", {nestedElements(300)})),
       "ERROR  Reply to Ping refused unparsed: elements nested deeper than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvp_test::TempRoot root;
    root.enableLog();
    std::vector<RightItem> ignored;
    std::string damage;
    EXPECT_FALSE(rulesOfTheWholeDocument(c.reply, "Ping", ignored, damage) && !ignored.empty());
    ServerReply reply;
    EXPECT_FALSE(reply.parse(c.reply, "Ping"));
    EXPECT_NE(root.logText().find(c.logged), std::string::npos) << root.logText();
  }
  qvp_test::TempRoot root;
  root.enableLog();
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<item>";
  ServerReply reply;
  EXPECT_FALSE(reply.parse(soapReply("Ping", textItem("RightsResponse", deep)), "Ping"));
  EXPECT_NE(root.logText().find("ERROR  Reply to Ping refused unparsed: elements nested deeper than 256"),
            std::string::npos)
      << root.logText();
}

// Past the limit the reading stops: one rule more than the limit is read, so the
// caller can refuse the part.
TEST(ServerReply, ReadsAtMostOneRulePastTheLimit) {
  const size_t limit = qvp::server_reply_limits::DEVICE_RULES;
  std::string entries;
  const std::string entry = "<item>" + rule("1", "", "0") + "</item>";
  entries.reserve((limit + 10) * entry.size());
  for (size_t i = 0; i < limit + 10; ++i) entries += entry;
  ServerReply reply;
  ASSERT_TRUE(reply.parse(soapReply("Ping", textItem("RightsResponse", entries)), "Ping"));
  std::vector<RightItem> rules;
  std::string damage;
  EXPECT_TRUE(reply.rights(rules, damage));
  EXPECT_EQ(damage, "");
  EXPECT_EQ(rules.size(), limit + 1);
}

}  // namespace
