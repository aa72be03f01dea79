#include <IOKit/IOLocks.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

struct _IOLock {
  std::mutex mutex;
};

struct _IORecursiveLock {
  std::recursive_mutex mutex;
  std::atomic<std::thread::id> owner{};
  unsigned int depth = 0;  // changed only by the owner
};

IOLock* IOLockAlloc(void) { return new (std::nothrow) IOLock; }

void IOLockFree(IOLock* lock) { delete lock; }

void IOLockLock(IOLock* lock) { lock->mutex.lock(); }

void IOLockUnlock(IOLock* lock) { lock->mutex.unlock(); }

bool IOLockTryLock(IOLock* lock) { return lock->mutex.try_lock(); }

IORecursiveLock* IORecursiveLockAlloc(void) { return new (std::nothrow) IORecursiveLock; }

void IORecursiveLockFree(IORecursiveLock* lock) { delete lock; }

void IORecursiveLockLock(IORecursiveLock* lock) {
  lock->mutex.lock();
  if (lock->depth++ == 0) lock->owner = std::this_thread::get_id();
}

void IORecursiveLockUnlock(IORecursiveLock* lock) {
  if (--lock->depth == 0) lock->owner = std::thread::id();
  lock->mutex.unlock();
}

bool IORecursiveLockTryLock(IORecursiveLock* lock) {
  if (!lock->mutex.try_lock()) return false;
  if (lock->depth++ == 0) lock->owner = std::this_thread::get_id();
  return true;
}

bool IORecursiveLockHaveLock(const IORecursiveLock* lock) { return lock->owner == std::this_thread::get_id(); }
