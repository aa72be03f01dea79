#pragma once

#include <chrono>
#include <functional>

namespace qvp {

class IpcServer;
struct IpcServerCallbacks;

// Bodies of the worker threads that the daemon's start-up creates; each receives
// the agent context and ends with its body's result as exit value.
void* deviceEventsThread(void* context);
void* serverCommunicationThread(void* context);
void* deviceCheckerThread(void* context);
void* logsUploadThread(void* context);
void* ipcServerThreadProc(void* context);

// Runs `server` until its stop is asked for. A run that ends otherwise (its
// socket could not be made, or stopped serving) is tried again after a pause
// that doubles from `firstPause` up to a minute, the stop cutting the pause
// short; `reportFailure` gets the errno of the first such run. The result of
// the last run.
int runIpcServerUntilStopped(IpcServer& server, const IpcServerCallbacks& callbacks, void* userData,
                             const std::function<void(int error)>& reportFailure,
                             std::chrono::milliseconds firstPause);

}  // namespace qvp
