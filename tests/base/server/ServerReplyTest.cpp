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

// The rules as the map reader finds them in the whole reply parsed at once.
bool rulesOfTheWholeDocument(const std::string& reply, const std::string& function, std::vector<RightItem>& rules) {
  cf::SoapAdapter adapter("m");
  return adapter.parse(reply) &&
         qvp::getMapItemRights(adapter.getReturnMapForFunction(function), "RightsResponse", rules);
}

// However the rights array stands in a reply, its rules read apart are the rules
// of the whole document; the document and the stored text then hold no rule.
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
      {"only the first of two rights items counts",
       soapReply("Ping", twoRules + arrayItem("RightsResponse", {rule("2", "C", "1")})), "Ping", true},
      {"entries before the first item are no rules, any entry after it is",
       soapReply("Ping", textItem("RightsResponse", "<x>" + textItem("rightid", "9") + "</x><item>" +
                                                        rule("1", "A", "0") + "</item><!-- c -->text<y>" +
                                                        rule("3", "D", "4") + "</y><item>no map</item>")),
       "Ping", true},
      {"character data and references in the rules",
       soapReply("Ping", arrayItem("RightsResponse", {textItem("devicesn", "<![CDATA[a<b]]>") +
                                                      textItem("sid", "S&amp;1") + textItem("rightid", "&#50;")})),
       "Ping", true},
      {"a byte-order mark and UTF-8 in the rules",
       "\xef\xbb\xbf" + soapReply("Ping", arrayItem("RightsResponse", {rule("1", "S\xc3\xa9rie", "0")})), "Ping",
       true},
      {"an escaped key is read from the whole document",
       soapReply("Ping", textItem("Rights&#82;esponse", "<item>" + rule("1", "A", "0") + "</item>")), "Ping", false},
      {"a key with markup before the rights", soapReply("Ping", textItem("<!---->x", "") + twoRules), "Ping", false},
      {"no rights", soapReply("Ping", textItem("RightsHash", "h")), "Ping", false},
      {"a rights item without a value",
       soapReply("Ping", "<item><key>RightsResponse</key></item>" + twoRules), "Ping", false},
      {"an empty array", soapReply("Ping", textItem("RightsResponse", "")), "Ping", true},
      {"a reply to another function", soapReply("Reprovision", twoRules), "Ping", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RightItem> expected;
    const bool present = rulesOfTheWholeDocument(c.reply, c.function, expected);

    ServerReply reply;
    ASSERT_TRUE(reply.parse(c.reply, c.function));
    std::vector<RightItem> rules;
    EXPECT_EQ(reply.rights(rules), present);
    EXPECT_EQ(described(rules), described(expected));

    const bool cut = reply.text().size() < c.reply.size();
    EXPECT_EQ(cut, c.setApart && !expected.empty());
    if (c.setApart) {
      std::vector<RightItem> left;
      EXPECT_TRUE(qvp::getMapItemRights(reply.returnMap(), "RightsResponse", left));
      EXPECT_TRUE(left.empty()) << "the document holds the rest of the reply only";
    }
  }
}

// The rest of the reply reads as before.
TEST(ServerReply, TheRestOfTheReplyReadsAsBefore) {
  ServerReply reply;
  ASSERT_TRUE(reply.parse(soapReply("Ping", textItem("SettingsHash", "s") +
                                                arrayItem("RightsResponse", {rule("1", "A", "0")}) +
                                                textItem("RightsHash", "r")),
                          "Ping"));
  std::string hash;
  EXPECT_TRUE(cf::SoapAdapter::getMapItemText(reply.returnMap(), "SettingsHash", hash));
  EXPECT_EQ(hash, "s");
  EXPECT_TRUE(cf::SoapAdapter::getMapItemText(reply.returnMap(), "RightsHash", hash));
  EXPECT_EQ(hash, "r");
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
    EXPECT_FALSE(rulesOfTheWholeDocument(c.reply, "Ping", ignored) && !ignored.empty());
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
  const std::string entry = "<item>" + textItem("rightid", "0") + "</item>";
  entries.reserve((limit + 10) * entry.size());
  for (size_t i = 0; i < limit + 10; ++i) entries += entry;
  ServerReply reply;
  ASSERT_TRUE(reply.parse(soapReply("Ping", textItem("RightsResponse", entries)), "Ping"));
  std::vector<RightItem> rules;
  EXPECT_TRUE(reply.rights(rules));
  EXPECT_EQ(rules.size(), limit + 1);
}

}  // namespace
