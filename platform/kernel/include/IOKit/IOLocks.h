#pragma once
// Plain and recursive kernel mutexes.

typedef struct _IOLock IOLock;
typedef struct _IORecursiveLock IORecursiveLock;

IOLock* IOLockAlloc(void);
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
// True when the lock was taken without waiting.
bool IOLockTryLock(IOLock* lock);

// A lock that the thread holding it may take again; each lock needs its unlock.
IORecursiveLock* IORecursiveLockAlloc(void);
void IORecursiveLockFree(IORecursiveLock* lock);
void IORecursiveLockLock(IORecursiveLock* lock);
void IORecursiveLockUnlock(IORecursiveLock* lock);
bool IORecursiveLockTryLock(IORecursiveLock* lock);
// Whether the calling thread holds the lock.
bool IORecursiveLockHaveLock(const IORecursiveLock* lock);
