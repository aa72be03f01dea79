#include "src/base/DaemonGlobals.h"

#include <algorithm>
#include <thread>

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

namespace {

// How soon a wait notices the stop.
const std::chrono::milliseconds STOP_CHECK_INTERVAL(100);

}  // namespace

bool waitUnlessStopping(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!g_isStopQvpInProgress) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(STOP_CHECK_INTERVAL, end - now));
  }
  return false;
}

}  // namespace qvp
