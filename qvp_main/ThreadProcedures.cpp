#include "qvp_main/ThreadProcedures.h"

#include <cstdint>

#include "src/base/DaemonGlobals.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/QvpContext.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

void* asExitValue(int result) { return reinterpret_cast<void*>(static_cast<intptr_t>(result)); }

QvpContext* contextOf(void* argument) { return static_cast<QvpContext*>(argument); }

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

void* ipcServerThreadProc(void* context) {
  QLOG_DEBUG("started the IPC server thread");
  const int result = g_ipcServer.run(ipc_callbacks::serviceCallbacks(), context);
  QLOG_DEBUG("finished the IPC server thread");
  return asExitValue(result);
}

}  // namespace qvp
