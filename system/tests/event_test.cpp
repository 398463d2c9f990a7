// Event: manual reset with several waiters, auto reset consumed by one wait, time-outs,
// waitForFirst ordering, wake-up and time-out, assignment, and a mixed stress for the sanitizer.
#include "system/Event.h"
#include "system/IpChangeWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls cond for up to five seconds; the tests never rely on a wait being short.
template <class Cond>
bool eventually(Cond cond) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

List<Event*> listOf(std::initializer_list<Event*> events) {
    List<Event*> list;
    for (Event* e : events) list.pushBackItem(e);
    return list;
}

TEST(Event, DefaultIsManualResetAndClear)
{
    Event e;
    EXPECT_FALSE(e.isAutoReset());
    EXPECT_FALSE(e.isSignalled());
    EXPECT_EQ(e.waitForSignal(0), -1);
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSignalled)
{
    Event e(false, false);
    std::atomic<int> woken{0}, ok{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i)
        waiters.emplace_back([&] {
            if (e.waitForSignal(-1) == 0) ++ok;
            ++woken;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 0);
    e.setSignal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(ok.load(), 5);
    EXPECT_EQ(e.waitForSignal(0), 0);  // a wait does not clear it
    EXPECT_EQ(e.waitForSignal(10), 0);
    e.clearSignal();
    EXPECT_EQ(e.waitForSignal(0), -1);
}

TEST(Event, AutoResetIsConsumedByOneWait)
{
    Event e(true, true);
    EXPECT_EQ(e.waitForSignal(0), 0);
    EXPECT_EQ(e.waitForSignal(0), -1);

    std::atomic<int> woken{0};
    auto wait = [&] {
        EXPECT_EQ(e.waitForSignal(-1), 0);
        ++woken;
    };
    std::thread a(wait), b(wait);
    std::this_thread::sleep_for(20ms);
    e.setSignal();
    ASSERT_TRUE(eventually([&] { return woken.load() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woken.load(), 1);  // one signal, one waiter
    EXPECT_FALSE(e.isSignalled());
    e.setSignal();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, TimedWaitGivesUpAfterTheTimeOut)
{
    Event e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.waitForSignal(40), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 35ms);
}

TEST(Event, WaitForFirstPicksTheFirstSignalledInListOrder)
{
    struct Case {
        bool autoReset;
        int expectedSecond;  // result of a second immediate call
    };
    const Case cases[] = {{false, 1}, {true, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.autoReset);
        Event a(c.autoReset), b(c.autoReset), d(c.autoReset);
        List<Event*> events = listOf({&a, &b, &d});
        EXPECT_EQ(Event::waitForFirst(events, 0), -1);
        d.setSignal();
        b.setSignal();
        EXPECT_EQ(Event::waitForFirst(events, 0), 1);
        // Manual reset: b is still signalled; auto reset: b was consumed, d is next.
        EXPECT_EQ(Event::waitForFirst(events, 0), c.expectedSecond);
    }
}

TEST(Event, WaitForFirstWakesOnALaterSignal)
{
    Event a, b;
    List<Event*> events = listOf({&a, &b});
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = Event::waitForFirst(events, -1); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -2);
    b.setSignal();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    // The waiter is gone: its registrations must be too (a signal must not reach it).
    a.setSignal();
    b.setSignal();
}

TEST(Event, WaitForFirstTimesOut)
{
    Event a, b;
    List<Event*> events = listOf({&a, &b});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Event::waitForFirst(events, 40), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 35ms);
    a.setSignal();  // registrations removed after a time-out as well

    List<Event*> none;
    EXPECT_EQ(Event::waitForFirst(none, 0), -1);
    List<Event*> withNull = listOf({&a, nullptr});
    EXPECT_EQ(Event::waitForFirst(withNull, 0), -1);
}

TEST(Event, AssignmentCopiesTheStateAndKeepsTheTargetWaitable)
{
    Event target, source;
    target = target;
    EXPECT_FALSE(target.isSignalled());
    source.setSignal();
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = target.waitForSignal(-1); });
    std::this_thread::sleep_for(20ms);
    target = source;  // wakes the target's own waiter
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(target.isSignalled());

    // A waitForFirst registered on source must not be reached through target afterwards.
    Event idle;
    List<Event*> events = listOf({&idle});
    std::thread first([&] { EXPECT_EQ(Event::waitForFirst(events, 50), -1); });
    std::this_thread::sleep_for(10ms);
    Event other;
    other = idle;
    first.join();
    other.setSignal();
}

TEST(Event, ConcurrentSignalsAndWaitsForFirst)
{
    Event events[4] = {Event(true), Event(true), Event(false), Event(false)};
    List<Event*> list = listOf({&events[0], &events[1], &events[2], &events[3]});
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0}, consuming{0};
    std::vector<std::thread> threads;
    // The producers start once every consumer runs: on a loaded machine they could otherwise be
    // done before any consumer is scheduled.
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&, p] {
            while (consuming.load() < 3) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                events[(i + p) % 4].setSignal();
                if (i % 7 == 0) events[2 + (i % 2)].clearSignal();
            }
        });
    for (int c = 0; c < 3; ++c)
        threads.emplace_back([&] {
            ++consuming;
            while (!stop) {
                int r = Event::waitForFirst(list, 2);
                if (r >= 0) {
                    EXPECT_LT(r, 4);
                    ++seen;
                    events[r].clearSignal();
                }
            }
        });
    threads[0].join();
    threads[1].join();
    // Only a wait that found them consumes the auto-reset events, so they stay signalled until one
    // is seen.
    EXPECT_TRUE(eventually([&] { return seen.load() > 0; }));
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_GT(seen.load(), 0);
}

// The one-shot behaviour is tested with the watcher (ipchange_test); here only that arming works.
TEST(Event, IpChangedEventArms)
{
    Event e;
    EXPECT_EQ(int(Event::createIpChangedEvent(e)), 0);
    EXPECT_TRUE(IpChangeWatcher::isArmed(&e));
    IpChangeWatcher::shutdown();  // no watcher thread outlives the test
    EXPECT_FALSE(IpChangeWatcher::isArmed(&e));
}

}  // namespace
