#include "system/Mutex.h"

#include <cerrno>
#include <ctime>

namespace Posix {

Mutex::Mutex() : mMutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}

Mutex::Mutex(Mutex const&) : Mutex() {}

Mutex::~Mutex() { pthread_mutex_destroy(&mMutex); }

bool Mutex::acquire(int ms) {
    if (ms < 0) return pthread_mutex_lock(&mMutex) == 0;
    if (ms == 0) return pthread_mutex_trylock(&mMutex) == 0;
    // pthread_mutex_timedlock measures against the wall clock (the monotonic variant is not
    // understood by the thread sanitizer, which would then miss the acquisition).
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        rc = pthread_mutex_timedlock(&mMutex, &deadline);
    } while (rc == EINTR);
    return rc == 0;
}

void Mutex::release() { pthread_mutex_unlock(&mMutex); }

}  // namespace Posix
