#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "src/util/NonCopyable.h"

namespace qvp {

// A two-state lock that can be waited for with a time limit. Periodic workers use
// it as an auto-reset wake-up event: the owner takes it once at construction, the
// worker waits with timedLock(interval), and any thread's unlock() wakes it early.
// Several unlock() calls before the next wait count as one wake-up.
class TimedMutex : NonCopyable {
 public:
  TimedMutex();
  ~TimedMutex();
  int lock();
  int unlock();
  // True when the lock was taken before `milliseconds` passed on the wall clock.
  bool timedLock(unsigned milliseconds);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool locked_ = false;
};

namespace detail {
// The absolute wall-clock deadline `milliseconds` after `now`.
timespec deadlineAfter(const timeval& now, unsigned milliseconds);
}  // namespace detail

}  // namespace qvp
