#include "src/base/server/PingReply.h"

#include "src/base/server/ReplyReturnMap.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// Whether the command read whole; logged when not.
bool readWhole(const cf::soap_map::Reader& reader) {
  if (reader.whole()) return true;
  QLOG_ERROR("The reply's command refused, it is not carried out: %s", reader.damage().c_str());
  return false;
}

// The text of the command item `key`; nothing when absent or when it does not
// read whole.
std::optional<std::string> commandText(const ReplyReturnMap& map, const char* key) {
  cf::soap_map::Reader reader;
  std::optional<std::string> text = reader.text(map.find(key), "the command " + cf::soap_map::Reader::quoted(key));
  return readWhole(reader) ? text : std::nullopt;
}

}  // namespace

PingCommands readPingCommands(const ReplyReturnMap& map) {
  PingCommands commands;
  {
    cf::soap_map::Reader reader;
    commands.actionsFound = getMapItemJoinedList(reader, map.entries, "actions", ACTIONS, commands.actions);
    if (!readWhole(reader)) commands.actions.clear();
  }
  // Nor can an uninstall: a damaged text never starts one.
  if (const auto text = commandText(map, "uninstall")) commands.uninstall = *text == "1";
  if (const auto text = commandText(map, "clearTransferredData")) commands.clearTransferredData = !text->empty();
  // Emptying the database cannot be undone: only the one exact text asks for it.
  if (const auto text = commandText(map, "clearDatabase")) commands.clearDatabase = *text == "1";

  cf::soap_map::Reader reader;
  commands.hasUpdates = getMapItemMapKp(reader, map.entries, "updates", commands.updates, nullptr);
  if (!readWhole(reader)) {
    commands.hasUpdates = false;
    commands.updates.clear();
  }
  return commands;
}

}  // namespace qvp
