#include "src/base/server/PingReply.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "support/ServerConversation.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::mapItem;
using qvp_test::textItem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The commands of a Ping reply whose return map holds `items`.
qvp::PingCommands commandsOf(const std::string& items) {
  cf::SoapAdapter adapter("m");
  EXPECT_TRUE(adapter.parse(qvp_test::soapReply("Ping", items)));
  const qvp::ReplyReturnMap map = qvp::readReturnMap(adapter, "Ping", "Reply to Ping");
  EXPECT_EQ(map.status, qvp::ReplyReturnMap::FOUND) << items;
  return qvp::readPingCommands(map);
}

TEST(PingReply, JoinsTheActionsInReplyOrder) {
  const qvp::PingCommands commands = commandsOf(arrayItem("actions", {"12", "1", "5"}));
  EXPECT_TRUE(commands.actionsFound);
  EXPECT_EQ(commands.actions, "12|1|5");

  // Entries may also carry their text in a "value" child.
  EXPECT_EQ(commandsOf(textItem("actions", "<item><value>3</value></item><item>4</item>")).actions, "3|4");

  const qvp::PingCommands empty = commandsOf(arrayItem("actions", {}));
  EXPECT_TRUE(empty.actionsFound);
  EXPECT_EQ(empty.actions, "");

  const qvp::PingCommands missing = commandsOf(textItem("other", "1"));
  EXPECT_FALSE(missing.actionsFound);
  EXPECT_EQ(missing.actions, "");
}

TEST(PingReply, ReadsEachCommandByItsOwnRule) {
  struct Case {
    const char* key;
    const char* text;
    bool uninstall;
    bool clearTransferredData;
    bool clearDatabase;
  };
  const Case cases[] = {
      // An uninstall cannot be undone: only the one exact text asks for it.
      {"uninstall", "1", true, false, false},
      {"uninstall", " 1", false, false, false},
      {"uninstall", "1x", false, false, false},
      {"uninstall", "01", false, false, false},
      {"uninstall", "0", false, false, false},
      {"uninstall", "2", false, false, false},
      {"uninstall", "", false, false, false},
      {"uninstall", "yes", false, false, false},
      {"clearTransferredData", "0", false, true, false},
      {"clearTransferredData", "no", false, true, false},
      {"clearTransferredData", "", false, false, false},
      {"clearDatabase", "1", false, false, true},
      {"clearDatabase", "01", false, false, false},
      {"clearDatabase", "true", false, false, false},
      {"clearDatabase", "1 ", false, false, false},
      {"clearDatabase", "", false, false, false},
  };
  for (const Case& c : cases) {
    const qvp::PingCommands commands = commandsOf(textItem(c.key, c.text));
    const std::string label = std::string(c.key) + " '" + c.text + "'";
    EXPECT_EQ(commands.uninstall, c.uninstall) << label;
    EXPECT_EQ(commands.clearTransferredData, c.clearTransferredData) << label;
    EXPECT_EQ(commands.clearDatabase, c.clearDatabase) << label;
  }
}

TEST(PingReply, KeepsTheUpdatesInReplyOrder) {
  const qvp::PingCommands commands = commandsOf(mapItem("updates", {{"path", "/a"}, {"channel", "beta"}}));
  EXPECT_TRUE(commands.hasUpdates);
  EXPECT_EQ(commands.updates, (Pairs{{"path", "/a"}, {"channel", "beta"}}));

  const qvp::PingCommands empty = commandsOf(mapItem("updates", {}));
  EXPECT_TRUE(empty.hasUpdates) << "an empty map is still an updates command";
  EXPECT_TRUE(empty.updates.empty());

  const qvp::PingCommands none = commandsOf(arrayItem("actions", {"1"}));
  EXPECT_FALSE(none.hasUpdates);
  EXPECT_TRUE(none.updates.empty());
}

// A command that does not read whole is not carried out, and one ERROR names it;
// the others are.
TEST(PingReply, ACommandThatDoesNotReadWholeIsNotCarriedOut) {
  const struct {
    const char* what;
    std::string items;
  } cases[] = {
      {"uninstall inside an element", textItem("uninstall", "<b>1</b>")},
      {"uninstall after a comment", textItem("uninstall", "<!--x-->1")},
      {"clearDatabase after a comment", textItem("clearDatabase", "<!--x-->1")},
      {"clearTransferredData holding an element", textItem("clearTransferredData", "<b/>")},
      {"an action holding an element", arrayItem("actions", {"1", "<b>5</b>"})},
      {"an action holding the separator", arrayItem("actions", {"1|5"})},
      {"actions given as text", textItem("actions", "1|5")},
      {"an update given twice", mapItem("updates", {{"path", "/a"}, {"path", "/b"}})},
      {"an update without its value", textItem("updates", "<item><key>path</key></item>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvp_test::TempRoot root;
    root.enableLog();
    // Beside it, a command that reads whole.
    const bool clearsTransfers = c.items.find("clearTransferredData") == std::string::npos;
    const qvp::PingCommands commands =
        commandsOf(c.items + (clearsTransfers ? textItem("clearTransferredData", "1") : textItem("clearDatabase", "1")));
    EXPECT_FALSE(commands.uninstall);
    EXPECT_EQ(commands.actions, "");
    EXPECT_FALSE(commands.hasUpdates);
    EXPECT_TRUE(commands.updates.empty());
    EXPECT_EQ(commands.clearTransferredData, clearsTransfers) << "the other commands are carried out";
    EXPECT_EQ(commands.clearDatabase, !clearsTransfers);
    EXPECT_EQ(qvp_test::countOf(root.logText(), "ERROR  The reply's command refused, it is not carried out: "), 1u)
        << root.logText();
  }
}

TEST(PingReply, AMissingMapHoldsNoCommand) {
  const qvp::PingCommands commands = qvp::readPingCommands(qvp::ReplyReturnMap());
  EXPECT_FALSE(commands.actionsFound);
  EXPECT_FALSE(commands.uninstall);
  EXPECT_FALSE(commands.clearTransferredData);
  EXPECT_FALSE(commands.clearDatabase);
  EXPECT_FALSE(commands.hasUpdates);
}

}  // namespace
