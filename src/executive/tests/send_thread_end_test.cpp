// The send thread's end ends the waits for its finishes: what it was given will never be finished,
// so a close-down or a start-up that waits for it must not sleep on to its time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "executive/tests/host_target_fixture.h"

namespace {

TEST(SendThreadEnd, AWaitForFinishesEndsWhenTheSendThreadEnds)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendend", "127.0.0.1", &initDone, 1000, &dir));
    EXPECT_EQ(0, TavoHostSend_ThreadEnded());
    // Finishes that will never come, waited for with a bound far beyond the test's own.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = TavoHostSend_WaitFinishedCount(TavoHostSend_FinishedCount() + 1000u, 3600 * 1000); });
    ASSERT_EQ(1, SendThread_Stop(10));
    waiter.join();
    EXPECT_EQ(0, result.load()) << "the count was not reached";
    EXPECT_EQ(1, TavoHostSend_ThreadEnded());
    // Later waits do not sleep either.
    EXPECT_EQ(0, TavoHostSend_WaitFinishedCount(TavoHostSend_FinishedCount() + 1u, 3600 * 1000));
    hosttarget::stop(dir);
}

}  // namespace
