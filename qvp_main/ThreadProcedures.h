#pragma once

namespace qvp {

// Bodies of the worker threads that the daemon's start-up creates; each receives
// the agent context and ends with its body's result as exit value.
void* deviceEventsThread(void* context);
void* serverCommunicationThread(void* context);
void* deviceCheckerThread(void* context);
void* logsUploadThread(void* context);
void* ipcServerThreadProc(void* context);

}  // namespace qvp
