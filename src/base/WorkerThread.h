#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "src/util/NonCopyable.h"

namespace qvp {

// A joinable thread that the daemon's main routine starts. Both the main thread
// and the stop routine may try to join it; exactly one of them joins, and the
// other waits until that join is over, so the thread is never joined twice and
// nothing it uses is freed while it still runs.
class WorkerThread : NonCopyable {
 public:
  // The pthread_create result: 0 when the thread runs.
  int start(void* (*procedure)(void*), void* argument);
  bool isSet() const;
  // True for the caller that joined the thread (with its exit value); false when
  // it was never started or another caller joined it.
  bool join(void** exitValue);

 private:
  mutable std::mutex mutex_;
  std::condition_variable joined_;
  pthread_t handle_{};
  bool running_ = false;
  bool joining_ = false;
};

}  // namespace qvp
