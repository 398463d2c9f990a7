// PerformanceCounter: the monotonic high-resolution counter; Timer: a begin/end pair of counts.
// One cycle is one nanosecond of CLOCK_MONOTONIC, so every conversion is exact. All static and
// thread-safe; getCurrent is a vDSO clock read (no system call, no lock, no allocation) and is fit
// for the real-time path. setTestClock replaces the clock for deterministic tests.
#pragma once

#include "system/Types.h"

class PerformanceCounter {
public:
    // Idempotent; nothing needs calibrating.
    static void initialize();
    static U64 getCurrent();
    // to - from; 0 when to lies before from.
    static U64 getDelta(U64 from, U64 to) { return to >= from ? to - from : 0; }
    static U64 getNanosecondsFromCycles(U64 cycles) { return cycles; }
    static U64 getCyclesFromNanoseconds(U64 nanoseconds) { return nanoseconds; }
    static U64 getMicrosecondsFromCycles(U64 cycles) { return cycles / 1000u; }
    static F64 getMicrosecondsF64FromCycles(U64 cycles) { return F64(cycles) / 1000.0; }

    // Test hook: getCurrent returns clock() from now on; null restores the real clock.
    static void setTestClock(U64 (*clock)());
};

// Counts in counter cycles.
struct Timer {
    U64 begin = 0;
    U64 end = 0;

    void start() { begin = end = PerformanceCounter::getCurrent(); }
    void reset() { start(); }
    void stop() { end = PerformanceCounter::getCurrent(); }
    U64 getCycles() const { return PerformanceCounter::getDelta(begin, end); }
};

namespace TimerStuff {
F64 getSecondsF64(Timer const& timer);
}
