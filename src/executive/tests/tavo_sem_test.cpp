// The 16-byte semaphore: counting, time-outs, and waking across processes through shared memory.
// Every child process is reaped (killed first when it hangs) and every segment removed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "executive/TavoSem.h"
#include "executive/TavoShMem.h"

namespace {

// Waits for the child for at most timeoutMs, killing it past that. Its exit code, or -1.
int reap(pid_t pid, int timeoutMs)
{
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

struct SharedPair {
    TV_SEM toChild;
    TV_SEM toParent;
};

}  // namespace

// A shared-memory segment holding two process-shared semaphores.
class SharedSemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mName = "tavo_sem_test_" + std::to_string(getpid());
        mPair = static_cast<SharedPair*>(TavoShMemInit(mName.c_str(), sizeof(SharedPair), &mFd, 1));
        ASSERT_NE(mPair, TAVO_SHMEM_FAILED);
        ASSERT_EQ(TvSemInit(&mPair->toChild, "shared", 0), 0);
        ASSERT_EQ(TvSemInit(&mPair->toParent, "shared", 0), 0);
    }
    void TearDown() override
    {
        if (mPair != TAVO_SHMEM_FAILED) {
            TavoCloseMemoryEx(mName.c_str(), mPair, sizeof(SharedPair), 1);
            close(mFd);
        }
    }
    std::string mName;
    int mFd = -1;
    SharedPair* mPair = static_cast<SharedPair*>(TAVO_SHMEM_FAILED);
};

TEST_F(SharedSemTest, PostWakesAWaiterBlockedInAnotherProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Blocks in the kernel until the parent posts, then answers.
        if (TvSemWait(&mPair->toChild) != 0) _exit(1);
        if (TvSemPost(&mPair->toParent) != 0) _exit(2);
        _exit(0);
    }
    usleep(50000);  // lets the child reach its blocking wait
    ASSERT_EQ(TvSemPost(&mPair->toChild), 0);
    EXPECT_EQ(TavoWait(&mPair->toParent, 5000), 0);
    EXPECT_EQ(reap(pid, 5000), 0);
}

TEST_F(SharedSemTest, CountsArePreservedAcrossProcesses)
{
    const int kRounds = 2000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0; i < kRounds; ++i) {
            if (TvSemTimedWait(&mPair->toChild, 5000) != 0) _exit(1);
            TvSemPost(&mPair->toParent);
        }
        _exit(0);
    }
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(TvSemPost(&mPair->toChild), 0);
        ASSERT_EQ(TvSemTimedWait(&mPair->toParent, 5000), 0) << i;
    }
    EXPECT_EQ(reap(pid, 5000), 0);
    int value = -1;
    EXPECT_EQ(TvSemGetValue(&mPair->toChild, &value), 0);
    EXPECT_EQ(value, 0);
}

TEST(SemTest, TimeOutsAndInvalidSemaphores)
{
    TV_SEM sem;
    ASSERT_EQ(TvSemInit(&sem, nullptr, 0), 0);
    EXPECT_EQ(TavoWait(&sem, 0), 1);
    EXPECT_EQ(TavoWait(&sem, 20), 1);
    EXPECT_EQ(TavoWaitRT(&sem, 50), 1);
    EXPECT_EQ(TvLocalTimeWait(&sem, 0), 1);
    EXPECT_EQ(TvLocalTimeWait(&sem, 12), 1);
    EXPECT_EQ(TvSemTimedWait(&sem, 10), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(TvSemTryWait(&sem), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(TavoWait(nullptr, 10), 3);
    EXPECT_EQ(TavoWaitRT(nullptr, 10), 3);

    TvSemPost(&sem);
    TvSemPost(&sem);
    EXPECT_EQ(TavoWait(&sem, -1), 0);
    EXPECT_EQ(TvLocalTimeWait(&sem, -1), 0);
    TvSemPost(&sem);
    EXPECT_EQ(TavoWaitRT(&sem, 0), 0);

    ASSERT_EQ(TvSemDestroy(&sem), 0);
    EXPECT_EQ(TvSemPost(&sem), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(TavoWait(&sem, 10), 2);  // a destroyed semaphore is a failure, not a time-out
    EXPECT_EQ(TvLocalTimeWait(nullptr, 5), 2);
}

TEST(SemTest, PostWhileWaitingWithTimeOut)
{
    TV_LOCAL_SEM sem;
    ASSERT_EQ(TvSemInit(&sem, nullptr, 0), 0);
    std::thread poster([&] {
        usleep(30000);
        TvSemPost(&sem);
    });
    EXPECT_EQ(TavoWait(&sem, 10000), 0);
    poster.join();
}

TEST(SemTest, ManyThreadsNeverLoseAPost)
{
    TV_SEM sem;
    ASSERT_EQ(TvSemInit(&sem, nullptr, 0), 0);
    const int kThreads = 4, kEach = 20000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (TvSemTimedWait(&sem, 10000) == 0) ++taken;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) TvSemPost(&sem);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), kThreads * kEach);
    int value = -1;
    TvSemGetValue(&sem, &value);
    EXPECT_EQ(value, 0);
}

// The awake wait of a hand-over: a count there is taken once, a post made while it spins is taken
// by it (no kernel sleeper, so the post wakes nobody), and an empty or invalid semaphore ends it.
TEST(SemTest, SpinTakeTakesPostsWithoutSleeping)
{
    TV_SEM sem;
    ASSERT_EQ(TvSemInit(&sem, nullptr, 2), 0);
    EXPECT_EQ(TvSemSpinTake(&sem, 0), 0);
    EXPECT_EQ(TvSemSpinTake(&sem, 1000), 0);
    errno = 0;
    EXPECT_EQ(TvSemSpinTake(&sem, 1000), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(sem.value, 0u);

    // A generous bound: the post comes long before it.
    std::atomic<int> result{1};
    std::thread spinner([&] { result = TvSemSpinTake(&sem, 10 * 1000 * 1000); });
    usleep(20000);
    EXPECT_EQ(sem.waiters, 0u);
    ASSERT_EQ(TvSemPost(&sem), 0);
    spinner.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(sem.value, 0u);

    ASSERT_EQ(TvSemPost(&sem), 0);
    ASSERT_EQ(TvSemDestroy(&sem), 0);
    errno = 0;
    EXPECT_EQ(TvSemSpinTake(&sem, 1000), -1);
    EXPECT_EQ(errno, EINVAL);
    sem.magic = TV_SEM_MAGIC;
    sem.value = 0xFFFFFFF0u;  // a count no post makes: the words were written over
    errno = 0;
    EXPECT_EQ(TvSemSpinTake(&sem, 1000), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SharedSemTest, SpinningPingPongAcrossProcessesLosesNoPost)
{
    constexpr int kRounds = 2000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0; i < kRounds; ++i) {
            if (TvSemSpinTake(&mPair->toChild, 200) != 0 && TvSemTimedWait(&mPair->toChild, 5000) != 0) _exit(1);
            if (TvSemPost(&mPair->toParent) != 0) _exit(2);
        }
        _exit(0);
    }
    int lost = 0;
    for (int i = 0; i < kRounds && lost == 0; ++i) {
        ASSERT_EQ(TvSemPost(&mPair->toChild), 0);
        if (TvSemSpinTake(&mPair->toParent, 200) != 0 && TvSemTimedWait(&mPair->toParent, 5000) != 0) ++lost;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(reap(pid, 10000), 0);
    int v = -1;
    EXPECT_EQ(TvSemGetValue(&mPair->toChild, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(TvSemGetValue(&mPair->toParent, &v), 0);
    EXPECT_EQ(v, 0);
}
