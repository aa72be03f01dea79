#pragma once

#include <pthread.h>

#include "src/util/NonCopyable.h"

namespace qvp {

// A mutex that lives as long as the agent context. The OpenSSL this agent links
// locks internally, so nothing takes it; null when it could not be allocated.
class OpenSSLThreadLock : NonCopyable {
 public:
  OpenSSLThreadLock();
  ~OpenSSLThreadLock();

  pthread_mutex_t* mutex() const { return mutex_buf; }

 private:
  pthread_mutex_t* mutex_buf = nullptr;
};

}  // namespace qvp
