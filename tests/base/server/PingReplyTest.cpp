#include "src/base/server/PingReply.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "support/ServerConversation.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::mapItem;
using qvp_test::textItem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The commands of a Ping reply whose return map holds `items`.
qvp::PingCommands commandsOf(const std::string& items) {
  cf::SoapAdapter adapter("m");
  EXPECT_TRUE(adapter.parse(qvp_test::soapReply("Ping", items)));
  return qvp::readPingCommands(adapter.getReturnMapForFunction("Ping"));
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
      {"uninstall", "1", true, false, false},
      {"uninstall", " 1", true, false, false},
      {"uninstall", "1x", true, false, false},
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
  const qvp::PingCommands commands =
      commandsOf(mapItem("updates", {{"path", "/a"}, {"channel", "beta"}, {"path", "/b"}}));
  EXPECT_TRUE(commands.hasUpdates);
  EXPECT_EQ(commands.updates, (Pairs{{"path", "/a"}, {"channel", "beta"}, {"path", "/b"}}));

  const qvp::PingCommands empty = commandsOf(mapItem("updates", {}));
  EXPECT_TRUE(empty.hasUpdates) << "an empty map is still an updates command";
  EXPECT_TRUE(empty.updates.empty());

  const qvp::PingCommands none = commandsOf(arrayItem("actions", {"1"}));
  EXPECT_FALSE(none.hasUpdates);
  EXPECT_TRUE(none.updates.empty());
}

TEST(PingReply, AMissingMapHoldsNoCommand) {
  const qvp::PingCommands commands = qvp::readPingCommands(nullptr);
  EXPECT_FALSE(commands.actionsFound);
  EXPECT_FALSE(commands.uninstall);
  EXPECT_FALSE(commands.clearTransferredData);
  EXPECT_FALSE(commands.clearDatabase);
  EXPECT_FALSE(commands.hasUpdates);
}

}  // namespace
