// Posix::Mutex (alias Mutex): a recursive mutex with a timed acquire on the monotonic clock.
// Priority inheritance: a real-time thread waiting for it lends its priority to the holder.
// Thread-safe. The holding thread may acquire again and must release as often as it acquired.
// Not copyable: a copy makes a new, unlocked mutex and assignment leaves the target as it is.
#pragma once

#include <pthread.h>

#include "system/Types.h"

namespace Posix {

// Initialises mutex with priority inheritance (recursive when asked): the mutexes of the System
// library that a real-time thread may take are all made so. 0 on success, else the error number.
int initPriorityInheritanceMutex(pthread_mutex_t& mutex, bool recursive);

class Mutex {
public:
    Mutex();
    Mutex(Mutex const&);
    Mutex& operator=(Mutex const&) { return *this; }
    ~Mutex();

    // ms = -1 waits without limit, 0 tries once, > 0 waits at most that many milliseconds.
    // True when the mutex was acquired.
    bool acquire(int ms = -1);
    void release();

private:
    pthread_mutex_t mMutex;
};

}  // namespace Posix

typedef Posix::Mutex Mutex;
