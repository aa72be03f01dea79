#pragma once

#include <pthread.h>

#include "src/util/NonCopyable.h"

namespace qvp {

// Condition variable over the native mutex of a qvp::Mutex; no broadcast and no
// timed wait. Throws std::runtime_error when it cannot be created.
class ConditionVariable : NonCopyable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  // The caller holds `mutex`.
  int wait(pthread_mutex_t& mutex);
  int notify_one();

 private:
  pthread_cond_t cond_;
};

}  // namespace qvp
