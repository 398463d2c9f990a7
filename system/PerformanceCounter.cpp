/*
 * Reads CLOCK_MONOTONIC as nanoseconds unless a test clock is installed; the release store paired
 * with the acquire load shows readers what the installing thread wrote before setting it.
 */
#include "system/PerformanceCounter.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<U64 (*)()> gTestClock{nullptr};
}

void PerformanceCounter::initialize() {}

U64 PerformanceCounter::getCurrent() {
    if (U64 (*clock)() = gTestClock.load(std::memory_order_acquire)) return clock();
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return U64(t.tv_sec) * 1000000000ull + U64(t.tv_nsec);
}

void PerformanceCounter::setTestClock(U64 (*clock)()) { gTestClock.store(clock, std::memory_order_release); }

F64 TimerStuff::getSecondsF64(Timer const& timer) { return F64(timer.getCycles()) / 1e9; }
