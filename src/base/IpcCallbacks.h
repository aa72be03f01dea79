#pragma once

#include <string>

#include "src/base/IpcServer.h"

namespace qvp {
namespace ipc_callbacks {

// Routes one local request by its first bytes: encrypted-USB application reports
// and scan requests, the network-DLP proxy's verdict requests, clipboard text of
// the clipboard agent, and the notifier's commands, as `peer` made it. `userData`
// is the QvpContext.
bool handlePipeEvent(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData);
// Creates the network-DLP event queue the first time the server listens.
bool ipcServerInitialized(const std::string& socketName, void* userData);
// Tells network DLP to unload.
bool ipcServerFinished(const std::string& socketName, void* userData);
// Whether `peer` may make a request that begins with `beginning`: root any
// request, the console user any but the network-DLP proxy's, nobody else any.
// Logs why it refused.
bool isPeerAllowed(const std::string& beginning, const IpcPeer& peer, void* userData);

// The four callbacks above, as the daemon's service socket uses them.
const IpcServerCallbacks& serviceCallbacks();

}  // namespace ipc_callbacks
}  // namespace qvp
