// Lock: a re-entrant lock that also tracks how many Locks the calling thread holds.
// Thread-safe. The holding thread may acquire again; it must release as often as it acquired.
// A release by a thread that does not hold the lock is ignored. Copying makes a new, unlocked
// lock and assignment leaves the target as it is, so objects that embed a Lock stay copyable.
// Cheap to construct (no system call); uncontended acquire and release make no system call.
// Priority inheritance: a real-time thread waiting for it lends its priority to the holder.
#pragma once

#include <pthread.h>

#include "system/Types.h"

class Lock {
public:
    Lock();
    Lock(Lock const&);
    Lock& operator=(Lock const&) { return *this; }
    ~Lock();

    void acquire();
    // Takes the lock only when that needs no waiting; true when taken.
    bool tryAcquire();
    void release();
    // True when the calling thread holds this lock.
    bool isHeldByCurrentThread() const;

    // True when the calling thread holds at least one Lock.
    static bool ThreadHasLock();
    // Number of distinct Locks the calling thread holds.
    static int getThreadLockCount();

private:
    void noteAcquired();
    // The wait of an acquire that found the lock taken; false when the kernel refused it.
    bool acquireContended(U32 self);

    // The kernel's priority-inheritance lock word: 0 when free, else the holder's kernel thread
    // id, with the kernel's flag for waiters. Only the kernel and the compare-and-swaps change it.
    U32 mWord;
    I32 mDepth;  // acquisitions by the holder; changed only by the holder
    U64 mOwner;  // the holder's thread token, 0 when free; only the holder writes it
};

// Holds a Lock for the life of the scope.
class LockScope {
public:
    explicit LockScope(Lock& lock) : mLock(lock) { mLock.acquire(); }
    ~LockScope() { mLock.release(); }
    LockScope(LockScope const&) = delete;
    LockScope& operator=(LockScope const&) = delete;

private:
    Lock& mLock;
};
