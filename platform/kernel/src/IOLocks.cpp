#include <IOKit/IOLocks.h>

#include <mutex>
#include <new>

struct _IOLock {
  std::mutex mutex;
};

IOLock* IOLockAlloc(void) { return new (std::nothrow) IOLock; }

void IOLockFree(IOLock* lock) { delete lock; }

void IOLockLock(IOLock* lock) { lock->mutex.lock(); }

void IOLockUnlock(IOLock* lock) { lock->mutex.unlock(); }

bool IOLockTryLock(IOLock* lock) { return lock->mutex.try_lock(); }
