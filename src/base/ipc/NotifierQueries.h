#pragma once

#include <string>

namespace qvp {
namespace commands {

// The notifier's questions about the devices and the agent, handled as its other
// commands are (src/base/ipc/NotifierCommands.h): the whole command text in, the
// reply filled, true to send it; `context` is the agent's QvpContext.

// "GET:LISTALL": one TAB-separated line per device, connected ones first, then the
// ten most recently connected of the others.
bool getAllDevices(const std::string& command, std::string& reply, void* context);

// "GET:SYSTEMINFO": the last server connection and the administrator's and user's
// details, one "name<TAB>value" line each.
bool getSystemInfo(const std::string& command, std::string& reply, void* context);

}  // namespace commands
}  // namespace qvp
