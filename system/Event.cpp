#include "system/Event.h"

#include <cerrno>
#include <ctime>

#include "system/IpChangeWatcher.h"
#include "system/Mutex.h"

namespace Posix {

// The waiter of one waitForFirst: events it is registered with raise `pending` and wake it.
class MultiplePosixEvents {
public:
    MultiplePosixEvents() : pending(false) {
        initPriorityInheritanceMutex(mutex, false);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~MultiplePosixEvents() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    void notify() {
        pthread_mutex_lock(&mutex);
        pending = true;
        pthread_cond_signal(&cond);
        pthread_mutex_unlock(&mutex);
    }

    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool pending;
};

namespace {

timespec deadlineAfter(int ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Waits on cond until *flag is set or the deadline (null: none) passes; mutex held. True when set.
bool waitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, bool const* flag, timespec const* deadline) {
    while (!*flag) {
        int rc = deadline ? pthread_cond_timedwait(cond, mutex, deadline) : pthread_cond_wait(cond, mutex);
        if (rc == ETIMEDOUT) return *flag;
        if (rc != 0 && rc != EINTR) return *flag;
    }
    return true;
}

}  // namespace

void Event::init() {
    initPriorityInheritanceMutex(mutex, false);
    // Time-outs run on the monotonic clock, immune to changes of the wall clock.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_var, &attr);
    pthread_condattr_destroy(&attr);
}

Event::Event(bool autoReset_, bool signalled) : state(signalled), autoReset(autoReset_) { init(); }

Event::Event(Event const& other) : state(false), autoReset(other.autoReset) {
    init();
    state = other.isSignalled();
}

Event& Event::operator=(Event const& other) {
    if (this == &other) return *this;
    pthread_mutex_lock(&other.mutex);
    bool otherState = other.state;
    bool otherAuto = other.autoReset;
    pthread_mutex_unlock(&other.mutex);
    if (otherState) {
        // Taking the signal must wake waiters as setSignal would.
        pthread_mutex_lock(&mutex);
        autoReset = otherAuto;
        pthread_mutex_unlock(&mutex);
        setSignal();
    } else {
        pthread_mutex_lock(&mutex);
        autoReset = otherAuto;
        state = false;
        pthread_mutex_unlock(&mutex);
    }
    return *this;
}

Event::~Event() {
    // An event destroyed while armed for an IP change must not be signalled afterwards.
    IpChangeWatcher::forget(this);
    pthread_cond_destroy(&cond_var);
    pthread_mutex_destroy(&mutex);
}

void Event::setSignal() {
    pthread_mutex_lock(&mutex);
    state = true;
    if (autoReset)
        pthread_cond_signal(&cond_var);
    else
        pthread_cond_broadcast(&cond_var);
    // Waiters of waitForFirst rescan their events; lock order is always event, then waiter.
    for (MultiplePosixEventsInfo const& info : registeredWaits) info.waiter->notify();
    pthread_mutex_unlock(&mutex);
}

void Event::clearSignal() {
    pthread_mutex_lock(&mutex);
    state = false;
    pthread_mutex_unlock(&mutex);
}

bool Event::isSignalled() const {
    pthread_mutex_lock(&mutex);
    bool s = state;
    pthread_mutex_unlock(&mutex);
    return s;
}

bool Event::takeSignalLocked() {
    if (!state) return false;
    if (autoReset) state = false;
    return true;
}

int Event::waitForSignal(int ms) {
    pthread_mutex_lock(&mutex);
    bool got = takeSignalLocked();
    if (!got && ms != 0) {
        timespec deadline;
        if (ms > 0) deadline = deadlineAfter(ms);
        waitUntil(&cond_var, &mutex, &state, ms > 0 ? &deadline : nullptr);
        got = takeSignalLocked();
    }
    pthread_mutex_unlock(&mutex);
    return got ? 0 : -1;
}

bool Event::registerWaiter(MultiplePosixEvents* waiter, I32 index) {
    pthread_mutex_lock(&mutex);
    bool ok = registeredWaits.pushBackItem(MultiplePosixEventsInfo{waiter, index}) != nullptr;
    pthread_mutex_unlock(&mutex);
    return ok;
}

void Event::unregisterWaiter(MultiplePosixEvents* waiter) {
    pthread_mutex_lock(&mutex);
    for (int i = registeredWaits.getCount() - 1; i >= 0; --i)
        if (registeredWaits[i].waiter == waiter) registeredWaits.removeItemAt(i);
    pthread_mutex_unlock(&mutex);
}

int Event::waitForFirst(List<Event*> const& events, int ms) {
    int n = events.getCount();
    if (n == 0) return -1;
    for (int i = 0; i < n; ++i)
        if (events[i] == nullptr) return -1;

    MultiplePosixEvents waiter;
    // Register before the first scan: a signal that comes after the scan raises `pending`.
    // Should a registration fail for want of memory, that event is polled every millisecond.
    bool polling = false;
    for (int i = 0; i < n; ++i)
        if (!events[i]->registerWaiter(&waiter, i)) polling = true;

    timespec deadline;
    if (ms > 0) deadline = deadlineAfter(ms);
    int found = -1;
    for (;;) {
        pthread_mutex_lock(&waiter.mutex);
        waiter.pending = false;
        pthread_mutex_unlock(&waiter.mutex);

        for (int i = 0; i < n && found < 0; ++i) {
            Event* e = events[i];
            pthread_mutex_lock(&e->mutex);
            if (e->takeSignalLocked()) found = i;
            pthread_mutex_unlock(&e->mutex);
        }
        if (found >= 0 || ms == 0) break;

        timespec const* until = ms > 0 ? &deadline : nullptr;
        timespec poll;
        if (polling) {
            poll = deadlineAfter(1);
            if (!until || poll.tv_sec < until->tv_sec ||
                (poll.tv_sec == until->tv_sec && poll.tv_nsec < until->tv_nsec))
                until = &poll;
        }
        pthread_mutex_lock(&waiter.mutex);
        bool woken = waitUntil(&waiter.cond, &waiter.mutex, &waiter.pending, until);
        pthread_mutex_unlock(&waiter.mutex);
        if (!woken && until == &poll) continue;
        if (!woken) {
            // Timed out; one last look so a signal racing the deadline is not lost.
            for (int i = 0; i < n && found < 0; ++i) {
                Event* e = events[i];
                pthread_mutex_lock(&e->mutex);
                if (e->takeSignalLocked()) found = i;
                pthread_mutex_unlock(&e->mutex);
            }
            break;
        }
    }
    for (int i = 0; i < n; ++i) events[i]->unregisterWaiter(&waiter);
    return found;
}

Status Event::createIpChangedEvent(Event& target) { return IpChangeWatcher::arm(target); }

}  // namespace Posix
