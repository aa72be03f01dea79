#pragma once
// Plain kernel mutexes.

typedef struct _IOLock IOLock;

IOLock* IOLockAlloc(void);
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
// True when the lock was taken without waiting.
bool IOLockTryLock(IOLock* lock);
