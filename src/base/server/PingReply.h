#pragma once

#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

namespace qvp {

// The commands a Ping reply carries, read from its return map without acting on
// any of them.
struct PingCommands {
  // The texts of the array "actions", joined with '|'.
  std::string actions;
  // False when the reply has no "actions" array.
  bool actionsFound = false;
  // "uninstall" reads as the number 1.
  bool uninstall = false;
  // "clearTransferredData" has any text at all, "0" included.
  bool clearTransferredData = false;
  // "clearDatabase" is exactly "1".
  bool clearDatabase = false;
  // The pairs of the map "updates", in reply order.
  std::vector<std::pair<std::string, std::string>> updates;
  // The reply has an "updates" map, even an empty one.
  bool hasUpdates = false;
};

// Reads the commands of the Ping return map whose first item is `firstItem`
// (null reads as a map without items).
PingCommands readPingCommands(TiXmlElement* firstItem);

}  // namespace qvp
