#include <CoreFoundation/CoreFoundation.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CFObjectHeader.h"
#include "CFRunLoopInternal.h"

struct __CFRunLoop;

struct __CFRunLoopSource : CFObjectHeader {
  explicit __CFRunLoopSource(const CFRunLoopSourceContext& sourceContext)
      : CFObjectHeader(TYPE_RUN_LOOP_SOURCE), context(sourceContext) {
    if (context.retain != nullptr && context.info != nullptr) {
      context.info = const_cast<void*>(context.retain(context.info));
    }
  }
  ~__CFRunLoopSource() override {
    if (context.release != nullptr && context.info != nullptr) context.release(context.info);
  }

  CFRunLoopSourceContext context;
  std::atomic<bool> signalled{false};
  // The loops the source is attached to, under g_sourceLoopsMutex; a loop leaves
  // the list when the source is removed from it or the loop goes with its thread.
  std::vector<__CFRunLoop*> loops;
};

// One loop per thread. Without any source attached in its mode a loop has nothing
// to serve, and running it returns at once, as on macOS.
struct __CFRunLoop {
  struct Attachment {
    CFRunLoopSourceRef source;
    CFRunLoopMode mode;
  };

  ~__CFRunLoop();

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Attachment> attachments;  // each holds a reference to its source and mode
  bool running = false;
  bool stopRequested = false;
  bool wakeUpPending = false;
};

namespace {

std::mutex g_sourceLoopsMutex;

void addSourceLoop(CFRunLoopSourceRef source, __CFRunLoop* loop) {
  std::lock_guard<std::mutex> lock(g_sourceLoopsMutex);
  for (__CFRunLoop* known : source->loops) {
    if (known == loop) return;
  }
  source->loops.push_back(loop);
}

void removeSourceLoop(CFRunLoopSourceRef source, __CFRunLoop* loop) {
  std::lock_guard<std::mutex> lock(g_sourceLoopsMutex);
  for (auto it = source->loops.begin(); it != source->loops.end(); ++it) {
    if (*it == loop) {
      source->loops.erase(it);
      return;
    }
  }
}

}  // namespace

__CFRunLoop::~__CFRunLoop() {
  for (const Attachment& attachment : attachments) {
    removeSourceLoop(attachment.source, this);
    CFRelease(attachment.source);
    CFRelease(attachment.mode);
  }
}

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

// Longer runs than this (CFRunLoopRun's) wait without a deadline.
const CFTimeInterval UNBOUNDED_SECONDS = 1e9;

bool servedIn(CFRunLoopMode attachedMode, CFRunLoopMode runMode) {
  if (CFEqual(attachedMode, runMode)) return true;
  return CFEqual(attachedMode, kCFRunLoopCommonModes) && CFEqual(runMode, kCFRunLoopDefaultMode);
}

// The caller holds the loop's mutex.
bool hasSourcesIn(const __CFRunLoop& loop, CFRunLoopMode mode) {
  for (const auto& attachment : loop.attachments) {
    if (servedIn(attachment.mode, mode)) return true;
  }
  return false;
}

bool hasSignalledSourceIn(const __CFRunLoop& loop, CFRunLoopMode mode) {
  for (const auto& attachment : loop.attachments) {
    if (servedIn(attachment.mode, mode) && attachment.source->signalled.load()) return true;
  }
  return false;
}

// Calls the perform call-back of every signalled source of the mode, without the
// loop's mutex so that call-backs may stop the loop or change its sources. True
// when at least one was served.
bool performSignalledSources(__CFRunLoop& loop, CFRunLoopMode mode, std::unique_lock<std::mutex>& lock) {
  std::vector<CFRunLoopSourceRef> due;
  for (const auto& attachment : loop.attachments) {
    CFRunLoopSourceRef source = attachment.source;
    if (!servedIn(attachment.mode, mode)) continue;
    bool listed = false;
    for (CFRunLoopSourceRef known : due) listed = listed || known == source;
    if (listed || !source->signalled.exchange(false)) continue;
    CFRetain(source);
    due.push_back(source);
  }
  if (due.empty()) return false;
  lock.unlock();
  for (CFRunLoopSourceRef source : due) {
    source->context.perform(source->context.info);
    CFRelease(source);
  }
  lock.lock();
  return true;
}

}  // namespace

extern "C" {

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

CFRunLoopRef CFRunLoopGetMain(void) { return &g_mainLoop; }

CFRunLoopRef CFRunLoopGetCurrent(void) {
  pthread_once(&g_mainOnce, recordMainThread);
  return pthread_equal(pthread_self(), g_mainThread) ? &g_mainLoop : &g_threadLoop;
}

SInt32 CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  const bool unbounded = seconds >= UNBOUNDED_SECONDS;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(unbounded || seconds < 0 ? 0 : seconds));
  std::unique_lock<std::mutex> lock(loop->mutex);
  if (!hasSourcesIn(*loop, mode)) return kCFRunLoopRunFinished;
  const bool outerRunning = loop->running;
  loop->running = true;
  loop->stopRequested = false;
  SInt32 result = kCFRunLoopRunTimedOut;
  for (;;) {
    const bool handled = performSignalledSources(*loop, mode, lock);
    if (loop->stopRequested) {
      result = kCFRunLoopRunStopped;
      break;
    }
    if (handled && returnAfterSourceHandled) {
      result = kCFRunLoopRunHandledSource;
      break;
    }
    if (!hasSourcesIn(*loop, mode)) {
      result = kCFRunLoopRunFinished;
      break;
    }
    if (!unbounded && std::chrono::steady_clock::now() >= deadline) {
      result = kCFRunLoopRunTimedOut;
      break;
    }
    const auto awake = [loop, mode] {
      return loop->stopRequested || loop->wakeUpPending || hasSignalledSourceIn(*loop, mode);
    };
    if (unbounded) {
      loop->wake.wait(lock, awake);
    } else {
      loop->wake.wait_until(lock, deadline, awake);
    }
    loop->wakeUpPending = false;
  }
  loop->running = outerRunning;
  loop->stopRequested = false;
  return result;
}

void CFRunLoopRun(void) {
  for (;;) {
    const SInt32 result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, UNBOUNDED_SECONDS, false);
    if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished) return;
  }
}

void CFRunLoopStop(CFRunLoopRef loop) {
  if (loop == nullptr) return;
  std::lock_guard<std::mutex> lock(loop->mutex);
  if (!loop->running) return;
  loop->stopRequested = true;
  loop->wake.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
  if (loop == nullptr) return;
  std::lock_guard<std::mutex> lock(loop->mutex);
  loop->wakeUpPending = true;
  loop->wake.notify_all();
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
  if (context == nullptr || context->version != 0 || context->perform == nullptr) return nullptr;
  return new __CFRunLoopSource(*context);
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (loop == nullptr || source == nullptr || mode == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (const auto& attachment : loop->attachments) {
      if (attachment.source == source && CFEqual(attachment.mode, mode)) return;
    }
    CFRetain(source);
    CFRetain(mode);
    loop->attachments.push_back({source, mode});
    loop->wakeUpPending = true;
    loop->wake.notify_all();
  }
  // Outside the loop's mutex: waking takes the source list's mutex first.
  addSourceLoop(source, loop);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (loop == nullptr || source == nullptr || mode == nullptr) return;
  bool removed = false;
  bool stillAttached = false;
  CFRunLoopMode attachedMode = nullptr;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (auto it = loop->attachments.begin(); it != loop->attachments.end(); ++it) {
      if (it->source == source && CFEqual(it->mode, mode)) {
        attachedMode = it->mode;
        loop->attachments.erase(it);
        removed = true;
        break;
      }
    }
    for (const auto& attachment : loop->attachments) stillAttached = stillAttached || attachment.source == source;
    // A running loop may now have nothing left to serve.
    loop->wakeUpPending = true;
    loop->wake.notify_all();
  }
  if (removed && !stillAttached) removeSourceLoop(source, loop);
  // The last reference may free the source, whose release call-back runs unlocked.
  if (removed) {
    CFRelease(source);
    CFRelease(attachedMode);
  }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (loop == nullptr || source == nullptr || mode == nullptr) return false;
  std::lock_guard<std::mutex> lock(loop->mutex);
  for (const auto& attachment : loop->attachments) {
    if (attachment.source == source && CFEqual(attachment.mode, mode)) return true;
  }
  return false;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  if (source != nullptr) source->signalled.store(true);
}

}  // extern "C"

namespace qvp_platform_detail {

void signalSourceAndWakeLoops(CFRunLoopSourceRef source) {
  if (source == nullptr) return;
  source->signalled.store(true);
  std::lock_guard<std::mutex> lock(g_sourceLoopsMutex);
  for (__CFRunLoop* loop : source->loops) CFRunLoopWakeUp(loop);
}

}  // namespace qvp_platform_detail

