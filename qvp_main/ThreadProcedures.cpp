#include "qvp_main/ThreadProcedures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/base/DaemonGlobals.h"
#include "src/base/events/EventsLog.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/QvpContext.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

void* asExitValue(int result) { return reinterpret_cast<void*>(static_cast<intptr_t>(result)); }

QvpContext* contextOf(void* argument) { return static_cast<QvpContext*>(argument); }

const std::chrono::milliseconds FIRST_IPC_RETRY_PAUSE(1000);
const std::chrono::milliseconds LONGEST_IPC_RETRY_PAUSE(60000);

}  // namespace

void* deviceEventsThread(void* context) {
  QvpContext* agent = contextOf(context);
  DeviceEventData data(agent->devicesList(), agent->eventsLog());
  return asExitValue(agent->kextClient().listenForDeviceEvents(DevicesList::connectedDevicesEventHandler, &data));
}

void* serverCommunicationThread(void* context) {
  return asExitValue(contextOf(context)->stateMachine().run(contextOf(context)));
}

void* deviceCheckerThread(void* context) {
  return asExitValue(contextOf(context)->deviceChecker().doCheck(contextOf(context)));
}

void* logsUploadThread(void* context) {
  return asExitValue(contextOf(context)->logsUpload().run(contextOf(context)));
}

int runIpcServerUntilStopped(IpcServer& server, const IpcServerCallbacks& callbacks, void* userData,
                             const std::function<void(int error)>& reportFailure,
                             std::chrono::milliseconds firstPause) {
  std::chrono::milliseconds pause = firstPause;
  bool failed = false;
  for (;;) {
    const int result = server.run(callbacks, userData);
    if (server.stopRequested()) return result;
    // Without its socket no local request is answered: the proxy, the
    // clipboard agent and the encrypted-USB application get no verdict.
    QLOG_ERROR("The IPC server is not serving (errno: %d, %s); trying again in %lld ms", result, strerror(result),
               static_cast<long long>(pause.count()));
    // A socket that served and was then lost (its name removed or replaced)
    // is reported every time: each loss is someone's doing.
    if (server.lastRunListened()) {
      pause = firstPause;
      failed = false;
    }
    if (!failed) reportFailure(result);
    failed = true;
    if (!server.waitUnlessStopped(pause)) return result;
    pause = std::min(pause * 2, LONGEST_IPC_RETRY_PAUSE);
  }
}

void* ipcServerThreadProc(void* context) {
  QLOG_DEBUG("started the IPC server thread");
  const std::string socket = IpcServer::socketNameForServer(IpcServer::Service);
  const int result = runIpcServerUntilStopped(
      g_ipcServer, ipc_callbacks::serviceCallbacks(), context,
      [context, &socket](int error) {
        contextOf(context)->eventsLog().addIntegrityFailure(
            socket + "|Cannot be served (errno " + std::to_string(error) + "): local requests get no answer");
      },
      FIRST_IPC_RETRY_PAUSE);
  QLOG_DEBUG("finished the IPC server thread");
  return asExitValue(result);
}

}  // namespace qvp
