#include "src/util/TimedMutex.h"

#include <cerrno>
#include <stdexcept>

namespace qvp {

TimedMutex::TimedMutex() {
  if (pthread_mutex_init(&mutex_, nullptr) != 0) throw std::runtime_error("failed to initialize condition variable");
  if (pthread_cond_init(&cond_, nullptr) != 0) {
    pthread_mutex_destroy(&mutex_);
    throw std::runtime_error("failed to initialize condition variable");
  }
}

TimedMutex::~TimedMutex() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

int TimedMutex::lock() {
  int result = pthread_mutex_lock(&mutex_);
  if (result != 0) return result;
  while (locked_ && result == 0) result = pthread_cond_wait(&cond_, &mutex_);
  if (result == 0) locked_ = true;
  pthread_mutex_unlock(&mutex_);
  return result;
}

int TimedMutex::unlock() {
  int result = pthread_mutex_lock(&mutex_);
  if (result != 0) return result;
  locked_ = false;
  result = pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool TimedMutex::timedLock(unsigned milliseconds) {
  timeval now;
  gettimeofday(&now, nullptr);
  const timespec deadline = detail::deadlineAfter(now, milliseconds);
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  int result = 0;
  while (locked_ && result != ETIMEDOUT) result = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
  // A wake-up that coincides with the deadline still takes a free lock.
  const bool taken = !locked_;
  if (taken) locked_ = true;
  pthread_mutex_unlock(&mutex_);
  return taken;
}

namespace detail {

timespec deadlineAfter(const timeval& now, unsigned milliseconds) {
  long seconds = now.tv_sec + milliseconds / 1000;
  long microseconds = now.tv_usec + static_cast<long>(milliseconds % 1000) * 1000;
  if (microseconds >= 1000000) {
    seconds += 1;
    microseconds -= 1000000;
  }
  timespec deadline;
  deadline.tv_sec = seconds;
  deadline.tv_nsec = microseconds * 1000;
  return deadline;
}

}  // namespace detail
}  // namespace qvp
