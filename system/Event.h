// Posix::Event (alias Event): a signalled/clear flag that threads wait on.
// Thread-safe. A manual-reset event stays signalled until clearSignal and wakes every waiter; an
// auto-reset event is consumed by the one wait that takes it. waitForFirst waits on several events
// at once by registering a waiter in each. setSignal and waitForSignal never allocate.
// The layout is fixed: vtable, cond_var, mutex, state, autoReset, registeredWaits.
#pragma once

#include <pthread.h>

#include "system/List.h"
#include "system/TypeTraits.h"
#include "system/Types.h"

namespace Posix {

class Event;
class MultiplePosixEvents;

// One registration of a waitForFirst on one event.
struct MultiplePosixEventsInfo {
    MultiplePosixEvents* waiter;
    I32 waitIndex;
};

}  // namespace Posix

// Registrations are relocated as raw words.
template <>
struct TypeTraits<Posix::MultiplePosixEventsInfo> : NativeTypeTraits {};

namespace Posix {

class Event {
public:
    // Every caller uses (false, false): manual reset, initially clear.
    explicit Event(bool autoReset = false, bool signalled = false);
    // A copy has its own condition variable and mutex and no registered waiters.
    Event(Event const& other);
    // Copies state and autoReset. The target keeps its own condition variable, mutex and
    // registered waiters: registrations belong to the event a waiter registered with.
    Event& operator=(Event const& other);
    virtual ~Event();

    void setSignal();
    void clearSignal();
    bool isSignalled() const;
    bool isAutoReset() const { return autoReset; }

    // 0 when signalled, -1 on time-out or failure. ms = 0 tests without blocking, -1 waits
    // without limit. A wait does not clear a manual-reset event; it consumes an auto-reset one.
    int waitForSignal(int ms);

    // The index of the first signalled event in list order (consuming it when auto-reset), or -1
    // on time-out, for an empty list or a null entry. ms as for waitForSignal.
    static int waitForFirst(List<Event*> const& events, int ms);

    // Arms target to be signalled once on the next change of the machine's IPv4 addresses or
    // links (one-shot: re-arm after each signal). -1 when the change watcher cannot run
    // (IpChangeWatcher).
    static Status createIpChangedEvent(Event& target);

private:
    friend class MultiplePosixEvents;
    void init();
    bool registerWaiter(MultiplePosixEvents* waiter, I32 index);
    void unregisterWaiter(MultiplePosixEvents* waiter);
    // Under mutex: takes the signal if set, consuming an auto-reset one.
    bool takeSignalLocked();

    pthread_cond_t cond_var;
    mutable pthread_mutex_t mutex;
    bool state;
    bool autoReset;
    List<MultiplePosixEventsInfo> registeredWaits;
};

}  // namespace Posix

typedef Posix::Event Event;
