#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvp {

struct ReplyReturnMap;

// The commands a Ping reply carries, read from its return map without acting on
// any of them. A command whose item does not read whole (cf::soap_map::Reader)
// is not carried out, and one ERROR names it.
struct PingCommands {
  // The texts of the list "actions", joined with '|'; empty when the list does
  // not read whole.
  std::string actions;
  // False when the reply has no "actions" list.
  bool actionsFound = false;
  // "uninstall" reads as the number 1.
  bool uninstall = false;
  // "clearTransferredData" has any text at all, "0" included.
  bool clearTransferredData = false;
  // "clearDatabase" is exactly "1".
  bool clearDatabase = false;
  // The pairs of the map "updates", in reply order.
  std::vector<std::pair<std::string, std::string>> updates;
  // The reply has an "updates" map that reads whole, even an empty one.
  bool hasUpdates = false;
};

// Reads the commands of the Ping return map `map`.
PingCommands readPingCommands(const ReplyReturnMap& map);

}  // namespace qvp
