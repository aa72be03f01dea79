#include "src/util/ConditionVariable.h"

#include <stdexcept>

namespace qvp {

ConditionVariable::ConditionVariable() {
  if (pthread_cond_init(&cond_, nullptr) != 0) throw std::runtime_error("failed to initialize condition variable.");
}

ConditionVariable::~ConditionVariable() { pthread_cond_destroy(&cond_); }

int ConditionVariable::wait(pthread_mutex_t& mutex) { return pthread_cond_wait(&cond_, &mutex); }

int ConditionVariable::notify_one() { return pthread_cond_signal(&cond_); }

}  // namespace qvp
