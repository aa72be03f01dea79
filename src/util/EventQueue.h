#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "src/util/ConditionVariable.h"
#include "src/util/Logger.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// A queue with its own worker thread that hands each item, in order and one at a
// time, to `Processor` (called as `processor(const T&)`). With a non-zero
// `MaxQueued` a full queue drops new items silently, so producers never block.
// A processor with a static `bool mergeInto(T& waiting, const T& arriving)` may
// fold a new item into one still waiting (never into the one in progress, which
// has already read its state); a folded item is not queued.
// Destroying the queue stops the worker: the item in progress is finished, items
// still waiting are discarded, except those that a processor with a member
// `bool mustHandleBeforeStop(const T&) const` keeps: the worker hands them over,
// in order, before it ends. The processor is touched by the worker alone, so it
// may keep state between items.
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
    if (mergedIntoWaiting<Processor>(item, 0)) return;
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
        std::deque<T> waiting;
        waiting.swap(queue_);
        mutex_.unlock();
        handleBeforeStop(processor_, waiting, 0);
        return;
      }
      T item = queue_.front();
      queue_.pop_front();
      mutex_.unlock();
      processor_(item);
    }
  }

  // The items in `queue_` are all waiting: the worker takes an item out before it
  // hands it over (the int overload exists only for a processor that merges).
  template <typename P>
  auto mergedIntoWaiting(const T& item, int)
      -> decltype(P::mergeInto(std::declval<T&>(), std::declval<const T&>()), bool()) {
    for (T& waiting : queue_) {
      if (P::mergeInto(waiting, item)) return true;
    }
    return false;
  }
  template <typename P>
  bool mergedIntoWaiting(const T&, long) {
    return false;
  }

  // The processor's choice among the items still waiting at the stop (the int
  // overload exists only for a processor that chooses).
  template <typename P>
  static auto handleBeforeStop(P& processor, const std::deque<T>& waiting, int)
      -> decltype(std::declval<const P&>().mustHandleBeforeStop(std::declval<const T&>()), void()) {
    for (const T& item : waiting) {
      if (processor.mustHandleBeforeStop(item)) processor(item);
    }
  }
  template <typename P>
  static void handleBeforeStop(P&, const std::deque<T>&, long) {}

  std::deque<T> queue_;
  Mutex mutex_;
  ConditionVariable cond_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  bool stop_ = false;  // guarded by mutex_
  Processor processor_;
};

}  // namespace qvp
