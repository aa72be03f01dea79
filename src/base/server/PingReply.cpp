#include "src/base/server/PingReply.h"

#include <cstdlib>

#include "src/base/server/ServerReplyMaps.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace qvp {

PingCommands readPingCommands(TiXmlElement* firstItem) {
  PingCommands commands;
  commands.actionsFound = cf::SoapAdapter::getMapItemArray(firstItem, "actions", commands.actions, '|');

  std::string text;
  if (cf::SoapAdapter::getMapItemText(firstItem, "uninstall", text)) commands.uninstall = atoi(text.c_str()) == 1;
  if (cf::SoapAdapter::getMapItemText(firstItem, "clearTransferredData", text)) {
    commands.clearTransferredData = !text.empty();
  }
  // Emptying the database cannot be undone: only the one exact text asks for it.
  if (cf::SoapAdapter::getMapItemText(firstItem, "clearDatabase", text)) commands.clearDatabase = text == "1";

  commands.hasUpdates = getMapItemMapKp(firstItem, "updates", commands.updates, nullptr);
  return commands;
}

}  // namespace qvp
