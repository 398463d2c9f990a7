// NamedEventPosix: an event shared between processes by name, with semaphore semantics: every
// setSignal adds one signal and every successful wait consumes one. The system object is the POSIX
// named semaphore "/" + name (a leading '/' of the name is kept as it is). Names are Guid texts
// followed by "__avail", "__ready" and the like: one component without '/', at most 251 characters.
//
// Ownership: the creating object removes the name in its destructor; an opener only closes.
// create = true replaces a semaphore of that name left behind by a run that ended without
// destroying its creator. A name that is invalid or cannot be created/opened leaves the object
// invalid: setSignal fails and every wait returns -1 at once.
// The semaphore's file gives the name, the mode and the memory; the operations on its count are
// our own over a futex word, never glibc's: bytes another process writes over the semaphore give
// wrong counts, or fail the wait with a warning naming the event, and never abort the process.
// Every user of a name goes through this class.
// Thread safety: all operations may be called from any thread and any process at the same time,
// except destruction. setSignal and waitForSignal allocate nothing.
#pragma once

#include <semaphore.h>

#include "system/String.h"
#include "system/Types.h"

class NamedEventPosix {
public:
    // create: make the event new and not signalled (mode 0600); otherwise open the existing one.
    NamedEventPosix(String const& name, bool create);
    ~NamedEventPosix();
    NamedEventPosix(NamedEventPosix const&) = delete;
    NamedEventPosix& operator=(NamedEventPosix const&) = delete;

    bool isValid() const { return mSemaphore != nullptr; }
    bool isCreator() const { return mCreator; }
    // The semaphore's system name ("/..."); "" when the name was invalid.
    String const& getSystemName() const { return mSystemName; }

    // Adds one signal; -1 when invalid or the count is at its maximum.
    Status setSignal();
    // Drops every pending signal.
    void clearSignal();
    // Consumes one signal: 0 when one was taken, -1 on time-out, when invalid or on failure.
    // ms = 0 takes a pending signal without blocking, -1 waits without limit, otherwise waits up to
    // ms milliseconds (monotonic clock). Interrupted waits are resumed.
    int waitForSignal(int ms);

    // The system name for name, or false when name is not a valid event name.
    static bool makeSystemName(String const& name, String& systemName);

private:
    sem_t* mSemaphore;  // null when invalid
    String mSystemName;
    bool mCreator;
};
