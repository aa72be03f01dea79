// Replies of a hostile or damaged management server, in forms the damage tables
// beside this one do not make: character references that the parser turns into
// a NUL byte (or into nothing), attributes and prefixed names, numbers in every
// near-miss form, a part or its hash alone, an item twice, the rights read apart
// against the rights read from the whole document. Each reply either is refused
// whole (what is in force and its hash stay) or puts in force exactly what the
// good reply does.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/rights/RightsList.h"
#include "src/base/server/PingServer.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/db/DbStatement.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "support/EventsLogHarness.h"
#include "support/ServerConversation.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::countOf;
using qvp_test::soapReply;
using qvp_test::textItem;

std::string pingReply(const std::string& items) { return soapReply("Ping", items); }

class Agent {
 public:
  Agent() : server("filter_ql=35\n") {}
  bool ready() const { return server.ready(); }
  qvp::QvpContext& context() { return server.agent(); }
  bool apply(const std::string& text) {
    qvp::ServerReply reply;
    if (!reply.parse(text, "Ping")) return false;
    qvp::qvpReProvision("", server.agent(), &reply);
    return true;
  }
  std::string option(const char* key) {
    std::string value;
    server.agent().options().getOptionString(key, value, "<absent>");
    return value;
  }
  std::string rows(const char* sql) {
    std::string lines;
    qvp::DbStatement query = server.agent().database().createStatement(sql);
    for (qvp::DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
      const char* text = (*row).getText(0);
      lines += std::string(text != nullptr ? text : "<null>") + "\n";
    }
    return lines;
  }
  std::string integrityEvents() {
    return rows("select file_name || '|' || file_type from events_log where event_type = 35 order by event_id");
  }
  size_t integrityEventCount() { return countOf(integrityEvents(), "\n"); }
  std::string log() const { return server.root.logText(); }

  qvp_test::ServerConversation server;
};

const char CONSOLE_SID_OTHER[] = "S-1-5-21-1004336348-1177238915-682003330-1001";

std::string rule(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string items;
  for (const auto& field : fields) items += textItem(field.first, field.second);
  return items;
}

std::string classDeny() { return rule({{"devicetypeid", "1"}, {"is_class", "1"}, {"rightid", "0"}, {"kind", "0"}}); }

// One stick allowed for one user who is not at the console.
std::string stickForOneUser(const std::string& serial, const std::string& sid) {
  return rule({{"devicetypeid", "1"},
               {"devicevid", "0781"},
               {"devicepid", "5567"},
               {"devicesn", serial},
               {"rightid", "1"},
               {"usewhitelist", "0"},
               {"sid", sid},
               {"is_class", "0"},
               {"kind", "0"},
               {"policyid", "7"}});
}

std::string rightsReply(const std::string& value, const std::string& hash) {
  return pingReply(textItem("RightsResponse", value) + textItem("RightsHash", hash));
}

std::string goodRightsValue() {
  return "<item>" + classDeny() + "</item><item>" + stickForOneUser("4C530001", CONSOLE_SID_OTHER) + "</item>";
}

std::string rightsInForce(Agent& agent) {
  std::string text;
  agent.context().rightsList().toStringForKext(text, qvp::RightsList::CLIENT_BY_RULES);
  return "in force:\n" + text + "\nstored:\n" +
         agent.rows("select device_type || '|' || vendor_id || '|' || product_id || '|' || serial_number || '|' || "
                    "access_right || '|' || use_whitelist || '|' || user_sid || '|' || is_device_class || '|' || kind "
                    "|| '|' || policy_id from device_rights order by 1") +
         "hash: " + agent.option("hash_rights");
}

int stickRight(Agent& agent, const char* serial) {
  return agent.context().rightsList().rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x0781, 0x5567, serial);
}

// Every text of a map value in `xml` (between "<value>" and "</value>" or
// "<key>" and "</key>", without markup) given `change` in turn: one form per
// text.
std::vector<std::pair<std::string, std::string>> textForms(const std::string& xml, size_t from, size_t to,
                                                           const std::string& name,
                                                           const std::function<std::string(const std::string&)>& change) {
  std::vector<std::pair<std::string, std::string>> forms;
  static const std::regex text("<(value|key)>([^<]*)</(value|key)>");
  for (auto match = std::sregex_iterator(xml.begin() + from, xml.begin() + to, text); match != std::sregex_iterator();
       ++match) {
    const size_t at = from + static_cast<size_t>(match->position(2));
    const std::string original = match->str(2);
    std::string damaged = xml;
    damaged.replace(at, original.size(), change(original));
    forms.emplace_back(name + " in <" + match->str(1) + ">" + original + "</" + match->str(1) + ">", damaged);
  }
  return forms;
}

struct TextChange {
  const char* name;
  std::function<std::string(const std::string&)> change;
  // The parser reads the changed text as the original: taking it is right.
  bool readsAsTheOriginal;
};

const std::vector<TextChange>& textChanges() {
  static const std::vector<TextChange> changes = {
      {"&#0; before", [](const std::string& t) { return "&#0;" + t; }, false},
      {"&#0; after", [](const std::string& t) { return t + "&#0;"; }, false},
      {"&#x0; inside", [](const std::string& t) { return t.substr(0, t.size() / 2) + "&#x0;" + t.substr(t.size() / 2); },
       false},
      {"&#x0;+tab after", [](const std::string& t) { return t + "&#x0;&#9;x"; }, false},
      {"&#9; after", [](const std::string& t) { return t + "&#9;"; }, false},
      {"&#10; before", [](const std::string& t) { return "&#10;" + t; }, false},
      {"&#x200000; inside (no character)", [](const std::string& t) { return t + "&#x200000;"; }, false},
      {"CDATA around", [](const std::string& t) { return "<![CDATA[" + t + "]]>"; }, true},
      {"split CDATA", [](const std::string& t) { return t.substr(0, 1) + "<![CDATA[" + t.substr(1) + "]]>"; }, true},
      {"&#32; before", [](const std::string& t) { return "&#32;" + t; }, false},
      {"form feed after", [](const std::string& t) { return t + "\f"; }, false},
      {"BOM before", [](const std::string& t) { return "\xef\xbb\xbf" + t; }, false},
      {"NBSP after", [](const std::string& t) { return t + "\xc2\xa0"; }, false},
      {"fullwidth digit", [](const std::string& t) { return t + "\xef\xbc\x91"; }, false},
  };
  return changes;
}

// Every text of the good rights changed every way: each reply is refused whole
// (the rules and hash before stay, the stick of another user stays denied
// here) or puts in force what the good rights do.
TEST(HostileRights, EveryTextChangedIsRefusedWholeOrReadAsTheGoodRights) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  const std::string good = rightsReply(goodRightsValue(), "rights-good");
  ASSERT_TRUE(agent.apply(good));
  const std::string goodInForce = rightsInForce(agent);
  const std::string before =
      rightsReply("<item>" + classDeny() + "</item><item>" + stickForOneUser("OLD1", CONSOLE_SID_OTHER) + "</item>",
                  "rights-before");
  ASSERT_TRUE(agent.apply(before));
  const std::string beforeInForce = rightsInForce(agent);
  ASSERT_NE(goodInForce, beforeInForce);

  const size_t from = good.find("<key>RightsResponse</key>");
  const size_t to = good.find("<key>RightsHash</key>");
  std::vector<std::string> wrong;
  size_t forms = 0;
  for (const TextChange& change : textChanges()) {
    for (const auto& [name, xml] : textForms(good, from, to, change.name, change.change)) {
      // A serial is the device's own text: changed but for a field break, it
      // names another stick, as the server may.
      if (name.find("<value>4C530001</value>") != std::string::npos) continue;
      ++forms;
      if (!agent.apply(xml)) continue;  // refused unparsed: whole
      const std::string inForce = rightsInForce(agent);
      if (inForce == beforeInForce) continue;
      if (inForce == goodInForce) {
        agent.apply(before);
        continue;
      }
      wrong.push_back(name + ": in force\n" + inForce + "\nstick of the other user for the console user: " +
                      std::to_string(stickRight(agent, "4C530001")) +
                      ", another stick of the model: " + std::to_string(stickRight(agent, "ELSE")));
      agent.apply(before);
    }
  }
  std::string named;
  for (const std::string& form : wrong) named += form + "\n\n";
  EXPECT_GT(forms, 100u);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << forms << " forms neither refused nor good:\n" << named;
}

// A NUL written as a reference in a rule's text field makes the field end
// there for every user of the rule: the user SID of a rule bound to one user
// reads empty, and the rule then binds every user; the serial number of a
// stick reads empty.
TEST(HostileRights, ANulReferenceInTheUserSidBindsTheRuleToEveryUser) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  ASSERT_TRUE(agent.apply(rightsReply(goodRightsValue(), "rights-A")));
  ASSERT_EQ(stickRight(agent, "4C530001"), DEVICE_RIGHT_DENY) << "allowed for another user only";

  const std::string damaged =
      "<item>" + classDeny() + "</item><item>" + stickForOneUser("4C530001", std::string("&#0;") + CONSOLE_SID_OTHER) +
      "</item>";
  ASSERT_TRUE(agent.apply(rightsReply(damaged, "rights-B")));

  EXPECT_EQ(stickRight(agent, "4C530001"), DEVICE_RIGHT_DENY) << "the console user gets the other user's stick";
  EXPECT_EQ(agent.option("hash_rights"), "rights-A");
}

// Numbers in near-miss forms: none reads as a number, and the part is refused.
TEST(HostileRights, NumbersInNearMissFormsAreRefused) {
  const char* const nearMisses[] = {" 1",   "1 ",     "+1",        "-1",   "0x1",  "1.0", "1e0",
                                    "４",   "4294967296", "99999999999999999999", "1\n", "&#49;&#0;", "0b1", ""};
  for (const char* field : {"devicetypeid", "rightid", "is_class", "usewhitelist", "policyid", "devicevid"}) {
    for (const char* number : nearMisses) {
      if (std::string(number).empty() && std::string(field) != "devicetypeid" && std::string(field) != "rightid")
        continue;
      // Hexadecimal digits, for the vendor id.
      if (std::string(field) == "devicevid" && (std::string(number) == "1e0" || std::string(number) == "0b1"))
        continue;
      SCOPED_TRACE(std::string(field) + "=\"" + number + "\"");
      std::vector<std::pair<std::string, std::string>> fields = {
          {"devicetypeid", "1"}, {"is_class", "1"}, {"rightid", "0"}, {"kind", "0"}};
      bool replaced = false;
      for (auto& each : fields) {
        if (each.first == field) {
          each.second = number;
          replaced = true;
        }
      }
      if (!replaced) fields.emplace_back(field, number);
      const std::string reply = rightsReply("<item>" + rule(fields) + "</item>", "h");
      qvp::ServerReply parsed;
      if (!parsed.parse(reply, "Ping")) continue;
      std::vector<qvp::RightItem> rules;
      std::string damage;
      parsed.rights(rules, damage);
      EXPECT_FALSE(damage.empty()) << "read as " << (rules.empty() ? -1 : static_cast<int>(rules[0].getDeviceType()));
    }
  }
}

// The rights read apart (the usual reply) and read from the whole document
// (the same reply with an unreadable key before them) give the same rules or
// the same damage, whatever the rules hold.
TEST(HostileRights, ReadApartAndReadWholeAgree) {
  const std::vector<std::pair<const char*, std::string>> values = {
      {"good", goodRightsValue()},
      {"NUL reference in a SID", "<item>" + stickForOneUser("A", "&#0;S-1") + "</item>"},
      {"form feed between rules", "<item>" + classDeny() + "</item>\f<item>" + classDeny() + "</item>"},
      {"vertical tab between rules", "<item>" + classDeny() + "</item>\v<item>" + classDeny() + "</item>"},
      {"BOM between rules", "<item>" + classDeny() + "</item>\xef\xbb\xbf<item>" + classDeny() + "</item>"},
      {"NBSP between rules", "<item>" + classDeny() + "</item>\xc2\xa0<item>" + classDeny() + "</item>"},
      {"empty CDATA between rules", "<item>" + classDeny() + "</item><![CDATA[]]><item>" + classDeny() + "</item>"},
      {"CDATA blank", "<![CDATA[ ]]>"},
      {"CDATA of rules", "<![CDATA[<item>" + classDeny() + "</item>]]>"},
      {"attribute on an entry", "<item a=\"1\">" + classDeny() + "</item>"},
      {"prefixed entry", "<ns:item>" + classDeny() + "</ns:item>"},
      {"prefixed key", "<item><item><ns:key>devicetypeid</ns:key><value>1</value></item></item>"},
      {"entry as <item/>", "<item/>"},
      {"empty entry", "<item></item>"},
      {"key and value, value empty", "<item><key>k</key><value/></item>"},
      {"rule wrapped in key and value", "<item><key>0</key><value>" + classDeny() + "</value></item>"},
      {"rule with a key twice", "<item>" + classDeny() + textItem("rightid", "1") + "</item>"},
      {"lead byte at the end of a serial", "<item>" + stickForOneUser("A\xc3", "") + "</item>"},
      {"&#256; in a serial", "<item>" + stickForOneUser("A&#256;B", "") + "</item>"},
  };
  const std::string declarations[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", ""};
  size_t readApart = 0;
  for (const std::string& declaration : declarations) {
    for (const auto& [name, value] : values) {
      SCOPED_TRACE(std::string(name) + " under " + (declaration.empty() ? "no declaration" : declaration));
      std::string apart = soapReply("Ping", textItem("RightsResponse", value));
      std::string whole = soapReply("Ping", textItem("Hash&#101;s", "x") + textItem("RightsResponse", value));
      for (std::string* text : {&apart, &whole}) {
        const size_t close = text->find("?>");
        text->replace(0, close + 2, declaration);
      }
      qvp::ServerReply a;
      qvp::ServerReply w;
      const bool aParsed = a.parse(apart, "Ping");
      const bool wParsed = w.parse(whole, "Ping");
      ASSERT_EQ(aParsed, wParsed);
      if (!aParsed) continue;
      std::vector<qvp::RightItem> aRules;
      std::vector<qvp::RightItem> wRules;
      std::string aDamage;
      std::string wDamage;
      EXPECT_EQ(a.rights(aRules, aDamage), w.rights(wRules, wDamage));
      EXPECT_EQ(aDamage, wDamage);
      EXPECT_FALSE(wDamage.empty() && w.text().size() < whole.size()) << "the other one is read whole";
      ASSERT_EQ(aRules.size(), wRules.size());
      for (size_t i = 0; i < aRules.size(); ++i) {
        EXPECT_EQ(aRules[i].getSerialNumber(), wRules[i].getSerialNumber());
        EXPECT_EQ(aRules[i].getUserSid(), wRules[i].getUserSid());
        EXPECT_EQ(aRules[i].getDeviceType(), wRules[i].getDeviceType());
      }
      if (a.text().size() < apart.size()) ++readApart;
    }
  }
}

// A hash alone, without its part, is not taken; a part alone is taken without
// a hash, and the hash kept names what is in force.
TEST(HostileParts, AHashWithoutItsPartIsNotTaken) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  ASSERT_TRUE(agent.apply(rightsReply(goodRightsValue(), "rights-A")));
  const struct {
    const char* what;
    std::string items;
    const char* hashOption;
    const char* hash;
  } cases[] = {
      {"rights hash alone", textItem("RightsHash", "rights-B"), "hash_rights", "rights-B"},
      {"settings hash alone", textItem("SettingsHash", "settings-B"), "hash_settings", "settings-B"},
      {"white-list hash alone", textItem("WhiteListHash", "wl-B"), "hash_wlist", "wl-B"},
      {"events-filter hash alone", textItem("QLogListHash", "ql-B"), "hash_qlogs", "ql-B"},
      {"share hash alone", textItem("NetworkShareWhitelistHash", "ns-B"), "hash_network_share_whitelist", "ns-B"},
      {"content hash alone", textItem("ContentFilteringHashPolicies", "cf-B"), "cf_hash", "cf-B"},
      {"content hash with a misspelt content key",
       textItem("ContentFilteringRespons", "<item><key>P</key><value/></item>") +
           textItem("ContentFilteringHashPolicies", "cf-C"),
       "cf_hash", "cf-C"},
      {"data-at-rest hash alone", textItem("DataRestHashPolicies", "sdr-B"), "sdr_hash", "sdr-B"},
      {"data-at-rest objects hash alone", textItem("DataRestHashObjects", "sdro-B"), "sdr_obj_hash", "sdro-B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(agent.apply(pingReply(c.items)));
    EXPECT_NE(agent.option(c.hashOption), c.hash);
  }
}

// Two items of one key in the return map refuse the whole reply; the
// administrator hears of a reply refused whole as of a part refused.
TEST(HostileParts, AReplyRefusedWholeIsToldToTheAdministrator) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  ASSERT_TRUE(agent.apply(rightsReply(goodRightsValue(), "rights-A")));
  const size_t events = agent.integrityEventCount();
  const std::string twice = pingReply(textItem("RightsResponse", "") + textItem("RightsResponse", goodRightsValue()) +
                                      textItem("RightsHash", "rights-B"));
  agent.server.answer(twice);
  std::string actions;
  bool changed = false;
  EXPECT_FALSE(qvp::qvpPingServer(actions, agent.context(), changed));
  EXPECT_EQ(agent.option("hash_rights"), "rights-A");
  EXPECT_EQ(agent.integrityEventCount() - events, 1u) << agent.integrityEvents();
}

// A settings key that ends in a NUL reference names the same setting as the
// key without it: the map holds that setting twice, which is damage.
TEST(HostileSettings, TwoKeysThatNameOneSettingAreRefused) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  ASSERT_TRUE(agent.apply(pingReply(textItem("SettingsResponse", textItem("custom.setting", "A")) +
                                    textItem("SettingsHash", "s-A"))));
  ASSERT_EQ(agent.option("custom.setting"), "A");
  ASSERT_TRUE(agent.apply(pingReply(
      textItem("SettingsResponse", textItem("custom.setting", "B") + textItem("custom.setting&#0;", "C")) +
      textItem("SettingsHash", "s-B"))));
  EXPECT_EQ(agent.option("hash_settings"), "s-A") << "custom.setting is now " << agent.option("custom.setting");
}

}  // namespace

namespace {

// The parser condenses white space until the first reply document is parsed
// (SoapAdapter::parse switches it off for the process); the rights are read
// apart before that document. The first reply after a start then reads its
// rules otherwise than every later one, and otherwise than the whole document.
TEST(HostileRights, TheFirstReplyOfAProcessReadsItsRulesAsLaterOnesDo) {
  const std::string reply = soapReply(
      "Ping", textItem("RightsResponse", "<item>" + rule({{"devicetypeid", " 1"},
                                                           {"devicesn", "  A  B "},
                                                           {"sid", " S-1 "},
                                                           {"rightid", "1"}}) +
                                             "</item>"));
  const auto read = [&reply](std::string& damage) {
    qvp::ServerReply parsed;
    EXPECT_TRUE(parsed.parse(reply, "Ping"));
    std::vector<qvp::RightItem> rules;
    parsed.rights(rules, damage);
    return rules.empty() ? std::string("no rule") : "[" + rules[0].getSerialNumber() + "]";
  };
  // As in a process that has parsed no reply yet.
  TiXmlBase::SetCondenseWhiteSpace(true);
  std::string firstDamage;
  const std::string first = read(firstDamage);
  ASSERT_FALSE(TiXmlBase::IsWhiteSpaceCondensed()) << "the reply's document switched it off";
  std::string laterDamage;
  const std::string later = read(laterDamage);
  EXPECT_EQ(first, later);
  EXPECT_EQ(firstDamage, laterDamage);
}

}  // namespace
