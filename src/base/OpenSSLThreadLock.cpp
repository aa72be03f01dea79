#include "src/base/OpenSSLThreadLock.h"

#include <new>

namespace qvp {

OpenSSLThreadLock::OpenSSLThreadLock() {
  mutex_buf = new (std::nothrow) pthread_mutex_t;
  if (mutex_buf) pthread_mutex_init(mutex_buf, nullptr);
}

OpenSSLThreadLock::~OpenSSLThreadLock() {
  if (!mutex_buf) return;
  pthread_mutex_destroy(mutex_buf);
  delete mutex_buf;
  mutex_buf = nullptr;
}

}  // namespace qvp
