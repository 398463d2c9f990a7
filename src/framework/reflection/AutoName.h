// AutoName: names that no one chose. Temporary names "_<n>_" from a process-wide counter (1 for
// the first of a process) and permanent names made of a prefix and a new GUID.
// Thread-safety: the counter is atomic, so names drawn on several threads at once stay unique;
// the process-wide generator is published once under the Globals key "autoName".
// Ownership: the generator is created on first use and never deleted.
#pragma once

#include <atomic>

#include "system/Global.h"
#include "system/String.h"
#include "system/Types.h"

class AutoName {
public:
    AutoName() : next(1) {}
    AutoName(AutoName const& other) : next(other.next.load()) {}
    AutoName& operator=(AutoName const& other)
    {
        next.store(other.next.load());
        return *this;
    }

    // The number the next name carries; the counter then moves on by one.
    U32 getNext() { return next.fetch_add(1); }

    // The next temporary name of the process-wide generator: "_<n>_".
    static String getTemporaryName();
    // The prefix directly followed by the text of a new GUID.
    static String getPermanentName(String const& prefix);

    std::atomic<U32> next;
};

// The process-wide generator's handle (key "autoName").
Global<AutoName>& autoName();
