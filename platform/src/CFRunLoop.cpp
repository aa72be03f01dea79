#include <CoreFoundation/CoreFoundation.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

// One loop per thread. A loop serves the event sources attached to it; the
// stand-ins that deliver notifications attach theirs, and without any the loop
// has nothing to serve and CFRunLoopRun returns at once, as on macOS.
struct __CFRunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  unsigned attachedSources = 0;
  bool running = false;
  bool stopRequested = false;
};

namespace {

__CFRunLoop g_mainLoop;
pthread_t g_mainThread;
pthread_once_t g_mainOnce = PTHREAD_ONCE_INIT;

// The main thread is the one that ran static initialisation.
void recordMainThread() { g_mainThread = pthread_self(); }
struct MainThreadRecorder {
  MainThreadRecorder() { pthread_once(&g_mainOnce, recordMainThread); }
} g_mainThreadRecorder;

thread_local __CFRunLoop g_threadLoop;

}  // namespace

extern "C" CFRunLoopRef CFRunLoopGetMain(void) { return &g_mainLoop; }

extern "C" CFRunLoopRef CFRunLoopGetCurrent(void) {
  pthread_once(&g_mainOnce, recordMainThread);
  return pthread_equal(pthread_self(), g_mainThread) ? &g_mainLoop : &g_threadLoop;
}

extern "C" void CFRunLoopRun(void) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::unique_lock<std::mutex> lock(loop->mutex);
  if (loop->attachedSources == 0) return;
  loop->running = true;
  loop->stopRequested = false;
  loop->wake.wait(lock, [loop] { return loop->stopRequested || loop->attachedSources == 0; });
  loop->running = false;
  loop->stopRequested = false;
}

extern "C" void CFRunLoopStop(CFRunLoopRef loop) {
  if (loop == nullptr) return;
  std::lock_guard<std::mutex> lock(loop->mutex);
  if (!loop->running) return;
  loop->stopRequested = true;
  loop->wake.notify_all();
}
