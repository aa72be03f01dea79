#include "ioreg/IoRegistryEnumerator.h"

#include "src/util/Logger.h"

namespace qvp {

IoRegistryEnumerator::~IoRegistryEnumerator() {
  if (CFRunLoopSourceRef source = stopSource_.load()) CFRelease(source);
  if (IONotificationPortRef port = notifyPort_.load()) IONotificationPortDestroy(port);
}

bool IoRegistryEnumerator::run(IOServiceMatchingNotifInfo* list) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  runLoop_ = loop;
  CFRunLoopSourceContext context = {};
  context.info = this;
  context.perform = stopRunLoop;
  CFRunLoopSourceRef stopSource = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  notifyPort_ = port;
  CFRunLoopAddSource(loop, IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, stopSource, kCFRunLoopDefaultMode);
  stopSource_ = stopSource;
  QLOG_DEBUG("Registered stop loop source.");

  for (IOServiceMatchingNotifInfo* entry = list; entry != nullptr && entry->notificationType != nullptr; ++entry) {
    CFMutableDictionaryRef matching = IOServiceMatching(entry->matchClass);
    if (matching == nullptr) {
      QLOG_ERROR("IOServiceMatching returned NULL for: %s", entry->matchClass);
      continue;
    }
    io_iterator_t iterator = IO_OBJECT_NULL;
    const kern_return_t result =
        IOServiceAddMatchingNotification(port, entry->notificationType, matching, entry->callback, entry, &iterator);
    if (result != KERN_SUCCESS) {
      QLOG_ERROR("IOServiceAddMatchingNotification returned error: 0x%08x\n", result);
      continue;
    }
    // Handles what matches already and arms the notification.
    entry->callback(entry, iterator);
  }

  // A stop asked for before the source existed is delivered now.
  if (stopRequested_) {
    CFRunLoopSourceSignal(stopSource);
    CFRunLoopWakeUp(loop);
  }
  CFRunLoopRun();
  QLOG_INFO("Run loop was terminated. Back from CFRunLoopRun!");
  // The loop goes with its thread and must not keep the enumerator's sources.
  CFRunLoopRemoveSource(loop, stopSource, kCFRunLoopDefaultMode);
  CFRunLoopRemoveSource(loop, IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  return true;
}

void IoRegistryEnumerator::stopRunLoop(void* info) {
  QLOG_DEBUG("Requesting run loop stop.");
  auto* enumerator = static_cast<IoRegistryEnumerator*>(info);
  CFRunLoopStop(enumerator->runLoop_);
}

bool IoRegistryEnumerator::signalStop() {
  QLOG_INFO("Signaling stop to the run loop!");
  stopRequested_ = true;
  CFRunLoopSourceRef source = stopSource_;
  if (source == nullptr) {
    QLOG_ERROR("A stop loop source was not setup!");
    return false;
  }
  CFRunLoopSourceSignal(source);
  CFRunLoopWakeUp(runLoop_);
  return true;
}

}  // namespace qvp
