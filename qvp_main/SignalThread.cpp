#include "qvp_main/SignalThread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace qvp {

namespace {

void (*g_handler)(int) = nullptr;
pthread_t g_signalThread;

void* runHandler(void* signal) {
  g_handler(static_cast<int>(reinterpret_cast<intptr_t>(signal)));
  return nullptr;
}

void* waitForSignals(void*) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGUSR1);
  sigaddset(&waited, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  for (;;) {
    int signal = 0;
    if (sigwait(&waited, &signal) != 0) continue;
    if (signal == SIGPIPE) {
      g_handler(signal);
      continue;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handlerThread;
    if (pthread_create(&handlerThread, &attributes, runHandler, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) !=
        0) {
      g_handler(signal);
    }
    pthread_attr_destroy(&attributes);
  }
  return nullptr;
}

// Runs on the thread whose write met a closed pipe; only async-signal-safe calls.
void forwardBrokenPipe(int) {
  const int savedErrno = errno;
  pthread_kill(g_signalThread, SIGPIPE);
  errno = savedErrno;
}

}  // namespace

bool startSignalThread(void (*handler)(int signal)) {
  g_handler = handler;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGUSR1);
  if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) return false;
  if (pthread_create(&g_signalThread, nullptr, waitForSignals, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_handler = forwardBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace qvp
