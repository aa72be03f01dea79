#pragma once

#include <memory>
#include <string>

#include "src/base/ipc/IpcHandOff.h"
#include "src/base/ipc/IpcRequestWorkers.h"
#include "src/base/ipc/IpcServer.h"

namespace qvp {

class QvpContext;
namespace ipc_callbacks {

// Routes one local request by its first bytes: encrypted-USB application reports
// and scan requests, the network-DLP proxy's verdict requests, clipboard text of
// the clipboard agent, and the notifier's commands. `peer` sent it: the files
// the encrypted-USB application names are read only as that user can open them.
// `userData` is the QvpContext.
bool handlePipeEvent(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData);
// Creates the network-DLP event queue the first time the server listens, and
// the request workers.
bool ipcServerInitialized(const std::string& socketName, void* userData);
// Stops the request workers and tells network DLP to unload.
bool ipcServerFinished(const std::string& socketName, void* userData);
// Whether `peer` may make `request`: the user's programs only for root or the
// console user, the proxy's requests only for root or the agent's own proxy.
bool isPeerAllowed(const std::string& request, const IpcPeer& peer, void* userData);

// Root's proxy requests and the clipboard text are judged off the server's
// thread, by the request workers that the server's start makes and its end
// stops; `judge` replaces judgeHandedOff (a test holds requests with it).
void startRequestWorkers(QvpContext& context, IpcRequestWorkers::Judge judge = nullptr);
void stopRequestWorkers();
bool isAnsweredElsewhere(const std::string& beginning, const IpcPeer& peer, void* userData);
// Judges a handed-off request: in memory as handlePipeEvent does; a spooled one
// up to RIZEZE_IN_MEMORY_LIMIT read back into memory, a longer one from its
// spool file.
bool judgeHandedOff(const IpcHandOff& request, std::string& reply, QvpContext& context);
// The answer to a handed-off request that is not judged, for `reason`: a proxy
// request's as rizezeUnjudgedReply gives it; clipboard text "block", with a
// WARN line and the event of a block, while a policy watches the clipboard.
std::string unjudgedReply(const IpcHandOff& request, const std::string& reason, QvpContext& context);
// Hands a request to the workers.
void handOffRequest(std::unique_ptr<IpcHandOff> request, void* userData);

// The callbacks above, as the daemon's service socket uses them.
const IpcServerCallbacks& serviceCallbacks();

}  // namespace ipc_callbacks
}  // namespace qvp
