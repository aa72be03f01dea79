#pragma once

#include <pthread.h>

#include "src/util/NonCopyable.h"

namespace qvp {

// Plain mutex; usable with std::lock_guard. Throws std::runtime_error when it
// cannot be created.
class Mutex : NonCopyable {
 public:
  Mutex();
  ~Mutex();
  int lock();
  // Takes the mutex only when nobody holds it; true when taken.
  bool tryLock();
  int unlock();
  pthread_mutex_t& native() { return mutex_; }

 private:
  pthread_mutex_t mutex_;
};

// Mutex that the owning thread may take again; usable with std::lock_guard.
class RecursiveMutex : NonCopyable {
 public:
  RecursiveMutex();
  ~RecursiveMutex();
  int lock();
  int unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace qvp
