// A policy part of a server reply that does not read whole is refused whole:
// what is in force before stays, with its hash, the administrator hears of it
// once, and the next ping reports the old hash, so the server sends the part
// again. Whatever one change to one element of a good part gives is either
// refused so, or reads as exactly the good part.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/base/rights/RightsList.h"
#include "src/base/server/PingServer.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReply.h"
#include "support/ServerConversation.h"
#include "support/SoapRequestReader.h"
#include "support/XmlMutations.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::countOf;
using qvp_test::mapItem;
using qvp_test::ServerConversation;
using qvp_test::soapReply;
using qvp_test::textItem;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";

std::string pingReply(const std::string& items) { return soapReply("Ping", items); }

// The agent of a server played by the test; its events log keeps integrity
// failures.
class Agent {
 public:
  Agent() : server("filter_ql=35\n") {}

  bool ready() const { return server.ready(); }
  qvp::QvpContext& context() { return server.agent(); }

  // The reply handed over as the Ping hands it; false when it did not parse.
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
  // Every stored setting, as the settings file holds them once saved.
  std::string settings() {
    server.agent().options().commit();
    return server.root.readFile(SETTINGS_FILE);
  }
  std::string integrityEvents() {
    return rows("select file_name || '|' || file_type from events_log where event_type = 35 order by event_id");
  }
  size_t integrityEventCount() { return countOf(integrityEvents(), "\n"); }
  std::string log() const { return server.root.logText(); }
  size_t logCount(const std::string& text) const { return countOf(log(), text); }
  // The rows of a query of one text column on the agent's own connection,
  // one line each.
  std::string rows(const char* sql) {
    std::string lines;
    qvp::DbStatement query = server.agent().database().createStatement(sql);
    for (qvp::DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
      const char* text = (*row).getText(0);
      lines += std::string(text != nullptr ? text : "<null>") + "\n";
    }
    return lines;
  }

  ServerConversation server;
};

// --- Device rights -----------------------------------------------------------------

const unsigned STICK_VENDOR = 0x0781;
const unsigned STICK_PRODUCT = 0x5567;
const char STICK_SERIAL[] = "4C530001";

// A rule of ten fields as the server sends it, in its own order.
std::string rule(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string items;
  for (const auto& field : fields) items += textItem(field.first, field.second);
  return items;
}

// Every USB stick denied: the class rule, with the fields it carries.
std::string classDeny(const std::string& kind = "0", const std::string& sid = "",
                      const std::string& type = "1") {
  return rule({{"devicetypeid", type}, {"is_class", "1"}, {"rightid", "0"}, {"kind", kind}, {"sid", sid}});
}

// One stick allowed, every field given.
std::string allowedStick(const std::string& vendor = "0781", const std::string& product = "5567",
                         const std::string& serial = STICK_SERIAL) {
  return rule({{"devicetypeid", "1"},
               {"devicevid", vendor},
               {"devicepid", product},
               {"devicesn", serial},
               {"rightid", "1"},
               {"usewhitelist", "0"},
               {"sid", ""},
               {"is_class", "0"},
               {"kind", "0"},
               {"policyid", "0"}});
}

std::string rightsReply(const std::string& rightsValue, const std::string& hash) {
  return pingReply(textItem("RightsResponse", rightsValue) + textItem("RightsHash", hash));
}

std::string goodRights(const std::string& hash) {
  return rightsReply("<item>" + classDeny() + "</item><item>" + allowedStick() + "</item>", hash);
}

int rightOf(Agent& agent, unsigned vendor, unsigned product, const char* serial) {
  return agent.context().rightsList().rightForDevice(DEVICE_TYPE_USB_STORAGE, vendor, product, serial);
}
int unlistedStickRight(Agent& agent) { return rightOf(agent, 0x0951, 0x1666, "UNLISTED1"); }

// The rules in force (their rights text for the kernel extension) and stored,
// and the hash the next ping reports.
std::string rightsInForce(Agent& agent) {
  std::string text;
  agent.context().rightsList().toStringForKext(text, qvp::RightsList::CLIENT_BY_RULES);
  return "in force:\n" + text + "\nstored:\n" +
         agent.rows("select device_type || '|' || vendor_id || '|' || product_id || '|' || serial_number || '|' || "
                    "access_right || '|' || use_whitelist || '|' || user_sid || '|' || is_device_class || '|' || kind "
                    "|| '|' || policy_id from device_rights order by 1") +
         "hash: " + agent.option("hash_rights");
}

struct DamagedRightsCase {
  const char* name;
  std::string rightsValue;
};

// The damaged forms of the good rights, each losing the class rule on a
// reading that passes what it cannot read by.
std::vector<DamagedRightsCase> damagedRights() {
  const std::string stick = "<item>" + allowedStick() + "</item>";
  return {
      {"a kind holding a tab", "<item>" + classDeny("0\t") + "</item>" + stick},
      {"a user SID holding a line feed", "<item>" + classDeny("0", "S-1-5\n21") + "</item>" + stick},
      {"a device type inside an element", "<item>" + classDeny("0", "", "<b>1</b>") + "</item>" + stick},
      {"a device type that is no number", "<item>" + classDeny("0", "", "usb") + "</item>" + stick},
      {"a device type after a comment", "<item>" + classDeny("0", "", "<!--x-->1") + "</item>" + stick},
      {"the fields of a rule wrapped in another element", "<item><rule>" + classDeny() + "</rule></item>" + stick},
      {"a rule given as text", "<item>1|0|0||0</item>" + stick},
      {"the rights given as text", "garbage"},
      {"the rights holding other elements only", "<rule>" + classDeny() + "</rule><rule>" + allowedStick() + "</rule>"},
  };
}

TEST(ReplyDamagedRights, LeaveTheRulesAndHashInForceAndAreToldOnce) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  for (const DamagedRightsCase& damaged : damagedRights()) {
    SCOPED_TRACE(damaged.name);
    ASSERT_TRUE(agent.apply(goodRights("rights-A")));
    ASSERT_EQ(agent.option("hash_rights"), "rights-A");
    ASSERT_EQ(unlistedStickRight(agent), DEVICE_RIGHT_DENY);
    ASSERT_EQ(rightOf(agent, STICK_VENDOR, STICK_PRODUCT, STICK_SERIAL), DEVICE_RIGHT_ALLOW);
    const std::string before = rightsInForce(agent);
    const size_t errorsBefore = agent.logCount("ERROR  The reply's device rights refused: ");
    const size_t eventsBefore = agent.integrityEventCount();

    ASSERT_TRUE(agent.apply(rightsReply(damaged.rightsValue, "rights-B")));

    EXPECT_EQ(unlistedStickRight(agent), DEVICE_RIGHT_DENY) << "the class rule stays in force";
    EXPECT_EQ(agent.option("hash_rights"), "rights-A") << "the server is asked for the rules again";
    EXPECT_EQ(rightsInForce(agent), before);
    EXPECT_EQ(agent.logCount("ERROR  The reply's device rights refused: ") - errorsBefore, 1u) << agent.log();
    const std::string events = agent.integrityEvents();
    EXPECT_EQ(agent.integrityEventCount() - eventsBefore, 1u) << events;
    EXPECT_EQ(countOf(events, "Device rights|"), agent.integrityEventCount()) << events;
  }
}

// The hash the last ping reported for the device rights.
std::string reportedRightsHash(Agent& agent) {
  const std::vector<qvp_test::RecordedRequest> requests = agent.server.requests();
  if (requests.empty()) return "<no request>";
  TiXmlDocument document;
  document.Parse(requests.back().body.c_str());
  return qvp_test::textOf(qvp_test::childrenOf(qvp_test::requestElementOf(document)), "m:sie_hash_rights");
}

bool ping(Agent& agent, const std::string& reply) {
  agent.server.answer(reply);
  std::string actions;
  bool changed = false;
  return qvp::qvpPingServer(actions, agent.context(), changed);
}

// The server sends the rules again while they come damaged, as the ping
// reports the hash in force; the administrator hears of it once, and again only
// after good rules were taken in between.
TEST(ReplyDamagedRights, AreAskedForAgainAndToldOncePerEpisode) {
  Agent agent;
  ASSERT_TRUE(agent.ready());
  const std::string damaged = rightsReply("<item>" + classDeny("0", "", "usb") + "</item>", "rights-B");
  ASSERT_TRUE(ping(agent, goodRights("rights-A")));
  ASSERT_EQ(agent.option("hash_rights"), "rights-A");
  const size_t events = agent.integrityEventCount();

  for (int time = 0; time < 3; ++time) {
    ASSERT_TRUE(ping(agent, damaged));
    EXPECT_EQ(reportedRightsHash(agent), "rights-A") << time;
    EXPECT_EQ(unlistedStickRight(agent), DEVICE_RIGHT_DENY) << time;
  }
  EXPECT_EQ(agent.integrityEventCount() - events, 1u) << agent.integrityEvents();
  EXPECT_EQ(agent.logCount("ERROR  The reply's device rights refused: "), 3u) << "each refusal is logged";

  ASSERT_TRUE(ping(agent, goodRights("rights-C")));
  ASSERT_TRUE(ping(agent, damaged));
  EXPECT_EQ(reportedRightsHash(agent), "rights-C");
  EXPECT_EQ(agent.integrityEventCount() - events, 2u) << "a new episode is told: " << agent.integrityEvents();
}

// A part past its limit is refused whole as a damaged one is: what is in force
// and its hash stay, and the administrator hears of it.
TEST(ReplyPartsPastTheirLimit, AreRefusedWhole) {
  const auto numbered = [](size_t count, const std::string& prefix) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back(prefix + std::to_string(i));
    return entries;
  };
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i <= qvp::server_reply_limits::SETTINGS; ++i) settings.emplace_back("k" + std::to_string(i), "v");
  const struct {
    const char* part;
    std::string reply;
    const char* option;
    const char* hashOption;
    const char* logged;
  } cases[] = {
      {"Events filter",
       pingReply(arrayItem("QLogListResponse", numbered(qvp::server_reply_limits::LIST_ENTRIES + 1, "")) +
                 textItem("QLogListHash", "too-many")),
       "filter_ql", "hash_qlogs",
       "ERROR  The reply's events filter refused: \"QLogListResponse\" holds more than 100000 entries; what is in "
       "force is kept"},
      {"Network-share white list",
       pingReply(arrayItem("NetworkShareWhitelistResponse", numbered(qvp::server_reply_limits::LIST_ENTRIES + 1, "s")) +
                 textItem("NetworkShareWhitelistHash", "too-many")),
       "exclude.network.shares", "hash_network_share_whitelist",
       "ERROR  The reply's network-share white list refused: \"NetworkShareWhitelistResponse\" holds more than "
       "100000 entries"},
      {"Settings", pingReply(mapItem("SettingsResponse", settings) + textItem("SettingsHash", "too-many")), "k0",
       "hash_settings", "ERROR  The reply's settings refused: \"SettingsResponse\" holds more than 20000 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Agent agent;
    ASSERT_TRUE(agent.ready());
    const std::string option = agent.option(c.option);
    const std::string hash = agent.option(c.hashOption);
    ASSERT_TRUE(agent.apply(c.reply));
    EXPECT_EQ(agent.option(c.option), option);
    EXPECT_EQ(agent.option(c.hashOption), hash);
    EXPECT_EQ(agent.logCount(c.logged), 1u) << agent.log().substr(0, 4000);
    EXPECT_EQ(agent.integrityEvents().rfind(std::string(c.part) + "|", 0), 0u) << agent.integrityEvents();
  }
}

// --- The kind: every damaged form of a good part ---------------------------------

// A policy part of a reply: the reply in force before, the good reply, and
// what the part puts in force (compared whole).
struct PartUnderDamage {
  const char* key;
  std::string before;
  std::string good;
  std::function<std::string(Agent&)> inForce;
};

// Applies every damaged form of the good reply's part over the reply before;
// each must leave what was in force, told once while refusals follow each
// other, or put in force exactly what the good reply does and tell nothing. The
// forms that do neither, named.
std::vector<std::string> formsNeitherRefusedNorWhole(const PartUnderDamage& part, size_t& forms) {
  std::vector<std::string> wrong;
  std::unique_ptr<Agent> agent(new Agent);
  if (!agent->ready()) return {"the agent did not start"};
  if (!agent->apply(part.good)) return {"the good reply does not parse"};
  const std::string good = part.inForce(*agent);
  if (!agent->apply(part.before)) return {"the reply before does not parse"};
  const std::string before = part.inForce(*agent);
  if (good == before) return {"the good reply puts nothing new in force"};

  const std::vector<qvp_test::XmlMutation> mutations =
      qvp_test::xmlMutations(part.good, qvp_test::replyItemValue("Ping", part.key));
  forms = mutations.size();
  // Whether the last form was refused: a refusal that follows it is not told again.
  bool refusing = false;
  std::string inForce = before;
  for (const qvp_test::XmlMutation& mutation : mutations) {
    if (inForce != before) {
      agent->apply(part.before);
      refusing = false;
      if (part.inForce(*agent) != before) {
        // What the last form left behind the reply before does not undo.
        agent.reset();
        agent.reset(new Agent);
        agent->apply(part.good);
        agent->apply(part.before);
        if (part.inForce(*agent) != before) {
          return {"the reply before is not taken by a new agent:\n" + part.inForce(*agent) + "\nbut\n" + before};
        }
      }
    }
    const size_t eventsBefore = agent->integrityEventCount();
    if (!agent->apply(mutation.xml)) {
      wrong.push_back(mutation.description + ": the reply does not parse");
      continue;
    }
    inForce = part.inForce(*agent);
    const size_t events = agent->integrityEventCount() - eventsBefore;
    const bool refused = inForce == before && events == (refusing ? 0u : 1u);
    const bool whole = inForce == good && events == 0;
    refusing = inForce == before;
    if (refused || whole) continue;
    wrong.push_back(mutation.description + " (" + std::to_string(events) + " events)" +
                    (inForce == before ? ": refused" : inForce == good ? ": taken" : ": in force:\n" + inForce));
  }
  return wrong;
}

void expectEveryFormRefusedWholeOrGood(const PartUnderDamage& part) {
  size_t forms = 0;
  const std::vector<std::string> wrong = formsNeitherRefusedNorWhole(part, forms);
  std::string named;
  for (const std::string& form : wrong) named += form + "\n";
  EXPECT_GT(forms, 20u) << part.key;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << forms << " damaged forms of " << part.key
                             << " were neither refused whole nor read as the good part:\n"
                             << named;
}

TEST(ReplyDamagedParts, DeviceRightsAreRefusedWholeOrReadAsTheGoodRights) {
  expectEveryFormRefusedWholeOrGood(
      {"RightsResponse",
       rightsReply("<item>" + classDeny() + "</item><item>" + allowedStick("090c", "1000", "OLD1") + "</item>",
                   "rights-before"),
       goodRights("rights-good"), rightsInForce});
}

// A notification text of the client custom strings: its message and flag.
std::string notification(const std::string& message, const std::string& flag) {
  return textItem("message", message) + textItem("flag", flag);
}

// Settings of every kind the server sends: plain pairs, a list, the key of the
// offline codes, and the two maps of custom notification strings.
std::string settingsReply(const std::string& variant, const std::string& muted) {
  const std::string texts = notification("Stick " + variant, muted);
  return pingReply(
      textItem("SettingsResponse",
               textItem("custom.setting", variant) + textItem("exclude.cap.extensions", "pdf;" + variant) +
                   textItem("otp_tag_key", "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c4" + variant) +
                   textItem("clientCustomStrings", textItem("msgConnected", texts) + textItem("msgBlocked", texts)) +
                   textItem("devicetypeCustomStrings", textItem("1", muted) + textItem("17", muted))) +
      textItem("SettingsHash", "settings-" + variant));
}

// The stored settings but those naming this agent's root, server and computer
// (the last kept once an event first names it).
std::string settingsInForce(Agent& agent) {
  std::string kept;
  std::istringstream lines(agent.settings());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("db_path=", 0) == 0 || line.rfind("ws_", 0) == 0 || line.rfind("computer_", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

TEST(ReplyDamagedParts, SettingsAreRefusedWholeOrReadAsTheGoodSettings) {
  expectEveryFormRefusedWholeOrGood({"SettingsResponse", settingsReply("11", "1"), settingsReply("17", "0"),
                                     settingsInForce});
}

std::string whiteListReply(const std::vector<std::string>& files, const std::string& hash) {
  return pingReply(arrayItem("WhiteListResponse", files) + textItem("WhiteListHash", hash));
}

std::string whiteListInForce(Agent& agent) {
  std::string items;
  for (const auto& item : agent.context().fileWhiteList().items()) items += item.name + "=" + item.data + "\n";
  return "in force:\n" + items + "stored:\n" +
         agent.rows("select item_name || '=' || ifnull(item_data, '<null>') from file_rights where item_type=1 "
                    "order by 1") +
         "hash: " + agent.option("hash_wlist");
}

TEST(ReplyDamagedParts, AuthorisedFilesAreRefusedWholeOrReadAsTheGoodList) {
  expectEveryFormRefusedWholeOrGood(
      {"WhiteListResponse", whiteListReply({"<item>old.pdf</item><item>d0</item>"}, "files-before"),
       whiteListReply({"<item>report.pdf</item><item>d41d8cd98f00b204</item>", "<item>a b.txt</item><item>0cc1</item>"},
                      "files-good"),
       whiteListInForce});
}

std::string sharesReply(const std::vector<std::string>& shares, const std::string& hash) {
  return pingReply(arrayItem("NetworkShareWhitelistResponse", shares) + textItem("NetworkShareWhitelistHash", hash));
}

std::string sharesInForce(Agent& agent) {
  return agent.option("exclude.network.shares") + "\nhash: " + agent.option("hash_network_share_whitelist");
}

TEST(ReplyDamagedParts, NetworkSharesAreRefusedWholeOrReadAsTheGoodList) {
  expectEveryFormRefusedWholeOrGood({"NetworkShareWhitelistResponse", sharesReply({"\\\\old\\share"}, "shares-before"),
                                     sharesReply({"\\\\nas\\docs", "\\\\srv\\pub"}, "shares-good"), sharesInForce});
}

std::string eventFilterReply(const std::vector<std::string>& types, const std::string& hash) {
  return pingReply(arrayItem("QLogListResponse", types) + textItem("QLogListHash", hash));
}

std::string eventFilterInForce(Agent& agent) {
  return agent.option("filter_ql") + "\nhash: " + agent.option("hash_qlogs");
}

TEST(ReplyDamagedParts, EventFiltersAreRefusedWholeOrReadAsTheGoodFilter) {
  expectEveryFormRefusedWholeOrGood({"QLogListResponse", eventFilterReply({"35", "1"}, "filter-before"),
                                     eventFilterReply({"35", "28", "29"}, "filter-good"), eventFilterInForce});
}

}  // namespace
