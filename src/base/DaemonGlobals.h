#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "src/base/ipc/IpcServer.h"
#include "src/base/WorkerThread.h"

namespace qvp {

class QvpContext;

// Process-wide state of the daemon, owned by its lifecycle in qvp_main.
extern QvpContext* g_qvpContext;
extern IpcServer g_ipcServer;
extern WorkerThread g_dataQueueThread;
extern WorkerThread g_commThread;
extern WorkerThread g_deviceCheckerThread;
extern WorkerThread g_logUploadThread;
extern WorkerThread g_ipcServerThread;
// Set by TERM or INT: the end of the process has been asked for.
extern std::atomic<bool> g_keepRunning;
// Set by the first entry into the stop routine and never cleared; transfers abort on it.
extern std::atomic<bool> g_isStopQvpInProgress;
// Waits `wait`, or less when the daemon's stop begins: true after the whole
// wait, false once the stop has begun.
bool waitUnlessStopping(std::chrono::milliseconds wait);
// Set by a server-ordered uninstall.
extern std::atomic<bool> g_isServerUninstallInProgress;
// The computer's MAC address without '-', the serial of internal devices.
extern std::string g_generatedSerialNumberForInternalDevices;

}  // namespace qvp
