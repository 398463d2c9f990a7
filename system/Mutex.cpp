#include "system/Mutex.h"

#include <cerrno>
#include <ctime>

namespace Posix {

int initPriorityInheritanceMutex(pthread_mutex_t& mutex, bool recursive) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    if (recursive) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (rc == 0) rc = pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // A platform without it still gets a working mutex.
    if (rc != 0) {
        pthread_mutex_t plain = recursive ? pthread_mutex_t(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP)
                                          : pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
        mutex = plain;
    }
    return rc;
}

Mutex::Mutex() { initPriorityInheritanceMutex(mMutex, true); }

Mutex::Mutex(Mutex const&) : Mutex() {}

Mutex::~Mutex() { pthread_mutex_destroy(&mMutex); }

bool Mutex::acquire(int ms) {
    if (ms < 0) return pthread_mutex_lock(&mMutex) == 0;
    if (ms == 0) return pthread_mutex_trylock(&mMutex) == 0;
    // The monotonic clock, so a step of the wall clock neither stretches nor cuts the wait. The
    // thread sanitizer does not know pthread_mutex_clocklock and would miss the acquisition, so
    // its builds take the wall-clock call.
#if defined(__SANITIZE_THREAD__)
    clockid_t const clock = CLOCK_REALTIME;
#else
    clockid_t const clock = CLOCK_MONOTONIC;
#endif
    timespec deadline;
    clock_gettime(clock, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
#if defined(__SANITIZE_THREAD__)
        rc = pthread_mutex_timedlock(&mMutex, &deadline);
#else
        rc = pthread_mutex_clocklock(&mMutex, clock, &deadline);
#endif
    } while (rc == EINTR);
    return rc == 0;
}

void Mutex::release() { pthread_mutex_unlock(&mMutex); }

}  // namespace Posix
