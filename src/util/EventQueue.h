#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <mutex>

#include "src/util/ConditionVariable.h"
#include "src/util/Logger.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// A queue with its own worker thread that hands each item, in order and one at a
// time, to `Processor` (called as `processor(const T&)`). With a non-zero
// `MaxQueued` a full queue drops new items silently, so producers never block.
// Destroying the queue stops the worker: the item in progress is finished, items
// still waiting are discarded.
template <typename T, typename Processor, size_t MaxQueued>
class EventQueue : NonCopyable {
 public:
  explicit EventQueue(Processor processor) : processor_(processor) {
    QLOG_INFO("starting an event queue thread: %p", static_cast<void*>(this));
    threadStarted_ = pthread_create(&thread_, nullptr, &EventQueue::eventsDispatchThreadProc, this) == 0;
    if (!threadStarted_) QLOG_ERROR("failed to start the event queue thread: %p", static_cast<void*>(this));
  }

  ~EventQueue() {
    QLOG_INFO("stopping the event queue thread: %p", static_cast<void*>(this));
    {
      std::lock_guard<Mutex> guard(mutex_);
      stop_ = true;
      // The wake-up item is added whatever the bound; it is never processed.
      queue_.push_back(T());
      cond_.notify_one();
    }
    if (threadStarted_) pthread_join(thread_, nullptr);
  }

  void addEvent(const T& item) {
    std::lock_guard<Mutex> guard(mutex_);
    if (MaxQueued != 0 && queue_.size() >= MaxQueued) return;
    queue_.push_back(item);
    cond_.notify_one();
  }

 private:
  static void* eventsDispatchThreadProc(void* arg) {
    auto* self = static_cast<EventQueue*>(arg);
    QLOG_INFO("entered the event queue thread: %p", arg);
    self->dispatchUntilStopped();
    QLOG_INFO("finished the event queue thread: %p", arg);
    return nullptr;
  }

  void dispatchUntilStopped() {
    for (;;) {
      mutex_.lock();
      while (queue_.empty()) cond_.wait(mutex_.native());
      if (stop_) {
        mutex_.unlock();
        return;
      }
      T item = queue_.front();
      queue_.pop_front();
      mutex_.unlock();
      processor_(item);
    }
  }

  std::deque<T> queue_;
  Mutex mutex_;
  ConditionVariable cond_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  bool stop_ = false;  // guarded by mutex_
  const Processor processor_;
};

}  // namespace qvp
