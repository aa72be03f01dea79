// The Ping reply reader: any text parsed as a server reply, its "Ping" return map
// read into the commands the agent carries out.
//
// The reader must keep its promises on any shape: actions only from an "actions"
// array, an uninstall only for a text that reads as 1, the database cleared only
// for the exact text "1", updates only from an "updates" map; and the list of
// actions must be one the action test can read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/PingReply.h"
#include "src/base/server/PingServer.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

using cf::SoapAdapter;

// The text of `key` as the reader sees it; empty when absent.
std::string textOf(TiXmlElement* first, const char* key) {
  std::string text;
  SoapAdapter::getMapItemText(first, key, text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SoapAdapter adapter("m");
  if (!adapter.parse(text)) return 0;
  TiXmlElement* first = adapter.getReturnMapForFunction("Ping");
  const qvp::PingCommands commands = qvp::readPingCommands(first);

  if (first == nullptr) {
    FUZZ_REQUIRE(!commands.actionsFound && !commands.uninstall && !commands.clearTransferredData &&
                 !commands.clearDatabase && !commands.hasUpdates);
  }
  FUZZ_REQUIRE(commands.actionsFound || commands.actions.empty());
  FUZZ_REQUIRE(commands.actionsFound == (SoapAdapter::getSoapMapItem(first, "actions") != nullptr));
  FUZZ_REQUIRE(commands.uninstall == (atoi(textOf(first, "uninstall").c_str()) == 1));
  FUZZ_REQUIRE(commands.clearTransferredData == !textOf(first, "clearTransferredData").empty());
  FUZZ_REQUIRE(commands.clearDatabase == (textOf(first, "clearDatabase") == "1"));
  FUZZ_REQUIRE(commands.hasUpdates == (SoapAdapter::getSoapMapItem(first, "updates") != nullptr));
  FUZZ_REQUIRE(commands.hasUpdates || commands.updates.empty());

  // Every piece of the list is read as a number; an empty list holds none.
  const bool registerAgain = qvp::qvpPingActionIsSet(commands.actions, qvp::QVP_ACTION_REGISTER_AGAIN);
  if (commands.actions.empty()) FUZZ_REQUIRE(!registerAgain);
  if (registerAgain) FUZZ_REQUIRE(qvp::qvpPingActionIsSet(commands.actions + "|1", qvp::QVP_ACTION_REGISTER_AGAIN));
  return 0;
}
