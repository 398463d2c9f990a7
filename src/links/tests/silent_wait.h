// What the links' tests check of a wait for a silent peer: that it ended within its bound plus a
// small margin, and that its message says how long it waited.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace LinkTest {

// How long past its bound a wait may end on a loaded machine; a wait of a few bounds is a fault.
constexpr long kMarginMs = 400;

// A silent peer's message with steps of 1 ms: `head`, then "N steps", N at least the bound and at
// most what the test measured (the message gives the time waited, not the bound), to the ms.
inline void expectWaited(const char* msg, const char* head, long boundMs, long measuredMs)
{
    const size_t n = strlen(head);
    ASSERT_EQ(strncmp(msg, head, n), 0) << msg;
    char* end = nullptr;
    long steps = strtol(msg + n, &end, 10);
    EXPECT_STREQ(end, " steps") << msg;
    // Whole milliseconds either way: a medium counts the time waited down to the millisecond.
    EXPECT_GE(steps, boundMs - 1) << msg;
    EXPECT_LE(steps, measuredMs + 1) << msg;
}

// Runs `wait` on a thread of its own and holds that thread off for `holdMs` after `atMs`, in a
// signal handler, as a loaded machine may: the wait then ends past its bound. The time it took.
long heldWait(const std::function<void()>& wait, int atMs, int holdMs);

}  // namespace LinkTest

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace LinkTest {
inline int gHoldUs = 0;
inline void holdHandler(int) { usleep(static_cast<useconds_t>(gHoldUs)); }
inline long heldWait(const std::function<void()>& wait, int atMs, int holdMs)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = holdHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old);
    gHoldUs = holdMs * 1000;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread waiter(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(atMs));
    pthread_kill(waiter.native_handle(), SIGUSR2);
    waiter.join();
    sigaction(SIGUSR2, &old, nullptr);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
}  // namespace LinkTest
