// The Ping reply reader: any text parsed as a server reply, its "Ping" return map
// read into the commands the agent carries out.
//
// The reader must keep its promises on any shape: actions only from an "actions"
// list, an uninstall only for a text that reads as 1, the database cleared only
// for the exact text "1", updates only from an "updates" map, and none of them
// from an item that does not read whole; and the list of actions must be one the
// action test can read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/PingReply.h"
#include "src/base/server/PingServer.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

using cf::soap_map::Reader;

// The text of the item `key` as a strict reading takes it; empty when absent
// or when it holds more than text.
std::string textOf(const qvp::ReplyReturnMap& map, const char* key) {
  Reader reader;
  const std::optional<std::string> text = reader.text(map.find(key), key);
  return reader.whole() && text ? *text : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cf::SoapAdapter adapter("m");
  if (!adapter.parse(text)) return 0;
  const qvp::ReplyReturnMap map = qvp::readReturnMap(adapter, "Ping", "Reply to Ping");
  const qvp::PingCommands commands = qvp::readPingCommands(map);

  if (map.status != qvp::ReplyReturnMap::FOUND) {
    FUZZ_REQUIRE(!commands.actionsFound && !commands.uninstall && !commands.clearTransferredData &&
                 !commands.clearDatabase && !commands.hasUpdates);
  }
  FUZZ_REQUIRE(commands.actionsFound || commands.actions.empty());
  FUZZ_REQUIRE(commands.actionsFound == (map.find("actions") != nullptr));
  FUZZ_REQUIRE(commands.uninstall == (textOf(map, "uninstall") == "1"));
  FUZZ_REQUIRE(commands.clearTransferredData == !textOf(map, "clearTransferredData").empty());
  FUZZ_REQUIRE(commands.clearDatabase == (textOf(map, "clearDatabase") == "1"));
  if (commands.hasUpdates) FUZZ_REQUIRE(map.find("updates") != nullptr);
  FUZZ_REQUIRE(commands.hasUpdates || commands.updates.empty());

  // Every piece of the list is read as a number; an empty list holds none.
  const bool registerAgain = qvp::qvpPingActionIsSet(commands.actions, qvp::QVP_ACTION_REGISTER_AGAIN);
  if (commands.actions.empty()) FUZZ_REQUIRE(!registerAgain);
  if (registerAgain) FUZZ_REQUIRE(qvp::qvpPingActionIsSet(commands.actions + "|1", qvp::QVP_ACTION_REGISTER_AGAIN));
  return 0;
}
