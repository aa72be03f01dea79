#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <atomic>

#include "src/util/NonCopyable.h"

namespace qvp {

// One requested matching notification. Lists of them are static arrays ended by
// an entry whose notification type is null.
struct IOServiceMatchingNotifInfo {
  const char* notificationType;  // kIOFirstMatchNotification or kIOTerminatedNotification
  const char* matchClass;        // the class to match, such as "IOMedia"
  // Called with the entry itself as reference value and the notification's iterator.
  IOServiceMatchingCallback callback;
  void* owner;  // the object on whose behalf the callback runs
};

// Runs a run loop on the calling thread with matching notifications and a stop
// source, until another thread asks it to stop. Runs once; the port and the
// source are kept for as long as the enumerator lives (as long as its thread),
// since a stop may still be signalled after the loop ended.
class IoRegistryEnumerator : NonCopyable {
 public:
  IoRegistryEnumerator() = default;
  ~IoRegistryEnumerator();

  // Blocks until the run loop is stopped, then true.
  bool run(IOServiceMatchingNotifInfo* list);
  // From any thread: true when the stop was signalled; false when `run` has not
  // set up its stop source yet. Such an early request is still honoured: `run`
  // stops as soon as its sources are in place.
  bool signalStop();
  // The stop source's perform routine; `info` is the enumerator.
  static void stopRunLoop(void* info);

 private:
  std::atomic<IONotificationPortRef> notifyPort_{nullptr};
  std::atomic<CFRunLoopRef> runLoop_{nullptr};
  std::atomic<CFRunLoopSourceRef> stopSource_{nullptr};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace qvp
