#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "fsevent/FsEvent.h"
#include "src/util/ConditionVariable.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class FsEventCallbacks;

// The source of file tracing: reads the kernel's file-system event stream on one
// thread, keeps the events of watched devices (at most MAX_QUEUED waiting), and
// hands them one by one to the tracing callbacks on a second thread. Once stopped,
// by stop() or by a record it cannot read, it stays stopped.
class FileSystemMonitor : NonCopyable {
 public:
  static constexpr size_t MAX_QUEUED = 800;
  static constexpr size_t READ_BUFFER_SIZE = 128 * 1024;

  FileSystemMonitor();
  // Stops, joins both threads, then frees the queue.
  ~FileSystemMonitor();

  // Opens the event stream and starts both threads; false, with no thread
  // running, on any failure.
  bool start(FsEventCallbacks* callbacks);
  // Asks both threads to end: the stream is shut down, which ends the reader's
  // read, and the reader closes it. The result of the shutdown (0 when the
  // stream was not open).
  int stop();
  // Waits for the reader thread, then for the dispatcher, each when started.
  void join();
  // The device filter is rebuilt before the next lookup.
  void invalidateDevFilter();
  FsEventCallbacks* getFsEventCallbacks() const { return callbacks_; }

  // Opens and prepares a private event stream; its descriptor, or -1.
  static int openFsEvents();

  // Events waiting for the dispatcher now.
  size_t queuedEvents();

  // Parses the records in the first `length` bytes of `buffer` into `event`,
  // handing each event of interest to `keep(event)`. Returns the offset of the
  // record that the buffer ends inside, or `length` when the last record is whole;
  // stops early, with `fatal` set, at a record that ends tracing. Never reads at
  // or past `length`.
  template <typename Keep>
  static long parseRecords(const char* buffer, long length, FsEvent& event, bool& fatal, Keep&& keep) {
    int offset = 0;
    fatal = false;
    while (offset < length) {
      const int start = offset;
      const bool ofInterest = event.parseEvent(reinterpret_cast<const kfs_event*>(buffer), offset, length, fatal);
      if (fatal) break;
      if (offset == start) break;  // cut by the end of the buffer
      if (ofInterest) keep(event);
    }
    return offset;
  }

 private:
  static void* eventGeneratorThread(void* self);
  static void* eventDispatcherThread(void* self);
  void eventGenerator();
  void eventDispatcher();
  // Closes the stream once; the reader does it when it ends.
  int closeStream();

  Mutex lock_;  // guards queue_
  ConditionVariable queueNotEmpty_;
  std::mutex streamLock_;  // guards eventDevice_; never held across a read
  int eventDevice_ = -1;
  pthread_t readerThread_{};
  pthread_t dispatcherThread_{};
  bool readerStarted_ = false;
  bool dispatcherStarted_ = false;
  std::atomic<bool> stop_{false};
  std::deque<FsEvent> queue_;
  // Set once by start; device-event threads may already be asking for it.
  std::atomic<FsEventCallbacks*> callbacks_{nullptr};
};

}  // namespace qvp
