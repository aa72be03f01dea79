#include "src/base/DaemonGlobals.h"

namespace qvp {

QvpContext* g_qvpContext = nullptr;
IpcServer g_ipcServer(IpcServer::Service);
WorkerThread g_dataQueueThread;
WorkerThread g_commThread;
WorkerThread g_deviceCheckerThread;
WorkerThread g_logUploadThread;
WorkerThread g_ipcServerThread;
std::atomic<bool> g_keepRunning{false};
std::atomic<bool> g_isStopQvpInProgress{false};
std::atomic<bool> g_isServerUninstallInProgress{false};
std::string g_generatedSerialNumberForInternalDevices;

}  // namespace qvp
