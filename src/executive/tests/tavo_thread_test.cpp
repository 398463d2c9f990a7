// Detached threads with a policy and priority, and the process-existence test.
#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "executive/TavoThread.h"

namespace {

std::atomic<int> gRan{0};
std::atomic<long> gSelf{0};

void* body(void* args)
{
    gSelf = TvGetCurrentThreadId();
    gRan += *static_cast<int*>(args);
    return nullptr;
}

void waitFor(int expected)
{
    for (int i = 0; i < 500 && gRan.load() != expected; ++i) usleep(10000);
}

}  // namespace

TEST(ThreadTest, StartsDetachedThreads)
{
    gRan = 0;
    int one = 1;
    long a = TvBeginThread(body, &one, 0);
    ASSERT_NE(a, -1);
    waitFor(1);
    EXPECT_EQ(gSelf.load(), a);
    // A time-sharing policy with a priority above its maximum is capped (at 0).
    long b = TvBeginThread2(body, &one, 65536, 99, SCHED_OTHER);
    ASSERT_NE(b, -1);
    waitFor(2);
    EXPECT_EQ(gRan.load(), 2);
    EXPECT_EQ(TvBeginThread2(nullptr, nullptr, 0, -1, -1), -1);
}

TEST(ThreadTest, SetThreadPrioReturnsThePreviousPriority)
{
    EXPECT_EQ(TvSetThreadPrio(0, -1, -1), 0);  // time-sharing: priority 0
    EXPECT_EQ(TvSetThreadPrio(0, 5, SCHED_OTHER), 0);
    int policy;
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(param.sched_priority, 0);
    EXPECT_EQ(TvSetThreadPrio(0, 1, 12345), -1);  // no such policy
}

TEST(ThreadTest, ProcessExistence)
{
    EXPECT_EQ(testOneProc(getpid()), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(testOneProc(child), 0);
    EXPECT_EQ(testOneProc(0), 0);
}
