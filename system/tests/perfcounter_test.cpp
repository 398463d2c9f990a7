// PerformanceCounter, Timer and TimerStuff: exact nanosecond conversions, monotonic readings,
// the test clock hook, and timers driven by it.
#include "system/PerformanceCounter.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Checks the counter's conversions, compares it with CLOCK_MONOTONIC, and then swaps its clock for
// fakeClock, which returns whatever gFake holds. Timer reads through the same counter, so moving
// gFake between start() and stop() fixes the elapsed time to the nanosecond.
U64 gFake = 0;
U64 fakeClock() { return gFake; }

class PerformanceCounterTest : public ::testing::Test {
protected:
    // The hook is static state; clearing it here also covers a test that ends early.
    void TearDown() override { PerformanceCounter::setTestClock(nullptr); }
};

TEST_F(PerformanceCounterTest, ConversionsAreExact)
{
    struct Case {
        U64 cycles, micro;
        F64 microF64;
    };
    // One cycle is one nanosecond. Whole microseconds are truncated, so 999 gives 0, while the F64
    // form keeps 0.999.
    const Case cases[] = {{0, 0, 0.0}, {999, 0, 0.999}, {1500, 1, 1.5}, {1000000000ull, 1000000, 1000000.0}};
    for (Case const& c : cases) {
        EXPECT_EQ(PerformanceCounter::getNanosecondsFromCycles(c.cycles), c.cycles);
        EXPECT_EQ(PerformanceCounter::getCyclesFromNanoseconds(c.cycles), c.cycles);
        EXPECT_EQ(PerformanceCounter::getMicrosecondsFromCycles(c.cycles), c.micro);
        EXPECT_DOUBLE_EQ(PerformanceCounter::getMicrosecondsF64FromCycles(c.cycles), c.microF64);
    }
    EXPECT_EQ(PerformanceCounter::getDelta(10, 25), 15u);
    // An end before the beginning gives 0, not a wrapped unsigned difference.
    EXPECT_EQ(PerformanceCounter::getDelta(25, 10), 0u);
}

TEST_F(PerformanceCounterTest, RealClockIsMonotonicNanoseconds)
{
    PerformanceCounter::initialize();
    PerformanceCounter::initialize();
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    U64 reference = U64(t.tv_sec) * 1000000000ull + U64(t.tv_nsec);
    U64 a = PerformanceCounter::getCurrent();
    U64 b = PerformanceCounter::getCurrent();
    EXPECT_GE(a, reference);
    EXPECT_GE(b, a);
    EXPECT_LT(a - reference, 1000000000ull);  // same clock, same unit
}

TEST_F(PerformanceCounterTest, TestClockDrivesTimers)
{
    PerformanceCounter::setTestClock(&fakeClock);
    gFake = 1000;
    Timer timer;
    timer.start();
    EXPECT_EQ(timer.begin, 1000u);
    EXPECT_EQ(timer.getCycles(), 0u);
    // 2501000000 - 1000 = 2500999000 ns, which is 2.500999 seconds.
    gFake = 2501000000ull;
    timer.stop();
    EXPECT_EQ(timer.getCycles(), 2501000000ull - 1000);
    EXPECT_DOUBLE_EQ(TimerStuff::getSecondsF64(timer), 2.500999);
    timer.reset();
    EXPECT_EQ(timer.getCycles(), 0u);
    EXPECT_EQ(timer.begin, gFake);
    PerformanceCounter::setTestClock(nullptr);
    EXPECT_GT(PerformanceCounter::getCurrent(), 0u);
    EXPECT_NE(PerformanceCounter::getCurrent(), gFake);
}

}  // namespace
