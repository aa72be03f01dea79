#include "src/util/Mutex.h"

#include <stdexcept>

namespace qvp {

Mutex::Mutex() {
  if (pthread_mutex_init(&mutex_, nullptr) != 0) throw std::runtime_error("failed to initialize mutex");
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

int Mutex::lock() { return pthread_mutex_lock(&mutex_); }

bool Mutex::tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

int Mutex::unlock() { return pthread_mutex_unlock(&mutex_); }

RecursiveMutex::RecursiveMutex() {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) throw std::runtime_error("failed to initialize mutex attributes");
  if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0) {
    pthread_mutexattr_destroy(&attributes);
    throw std::runtime_error("failed to set mutex type");
  }
  const int result = pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) throw std::runtime_error("failed to initialize recursive mutex");
}

RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(&mutex_); }

int RecursiveMutex::lock() { return pthread_mutex_lock(&mutex_); }

int RecursiveMutex::unlock() { return pthread_mutex_unlock(&mutex_); }

}  // namespace qvp
