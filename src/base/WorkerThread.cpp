#include "src/base/WorkerThread.h"

namespace qvp {

int WorkerThread::start(void* (*procedure)(void*), void* argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = pthread_create(&handle_, nullptr, procedure, argument);
  running_ = result == 0;
  joining_ = false;
  return result;
}

bool WorkerThread::isSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool WorkerThread::join(void** exitValue) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return false;
  if (joining_) {
    joined_.wait(lock, [this] { return !running_; });
    return false;
  }
  joining_ = true;
  const pthread_t handle = handle_;
  lock.unlock();
  void* value = nullptr;
  pthread_join(handle, &value);
  lock.lock();
  running_ = false;
  joining_ = false;
  joined_.notify_all();
  if (exitValue != nullptr) *exitValue = value;
  return true;
}

}  // namespace qvp
