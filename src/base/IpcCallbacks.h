#pragma once

#include <string>

#include "src/base/IpcServer.h"

namespace qvp {
namespace ipc_callbacks {

// Routes one local request by its first bytes: encrypted-USB application reports
// and scan requests, the network-DLP proxy's verdict requests, clipboard text of
// the clipboard agent, and the notifier's commands. `peer` sent it: the files
// the encrypted-USB application names are read only as that user can open them.
// `userData` is the QvpContext.
bool handlePipeEvent(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData);
// Creates the network-DLP event queue the first time the server listens.
bool ipcServerInitialized(const std::string& socketName, void* userData);
// Tells network DLP to unload.
bool ipcServerFinished(const std::string& socketName, void* userData);
// Whether `peer` may make `request`: the user's programs only for root or the
// console user, the proxy's requests only for root or the agent's own proxy.
bool isPeerAllowed(const std::string& request, const IpcPeer& peer, void* userData);

// The four callbacks above, as the daemon's service socket uses them.
const IpcServerCallbacks& serviceCallbacks();

}  // namespace ipc_callbacks
}  // namespace qvp
