// Lock and Mutex: re-entrance, the per-thread held count behind Lock::ThreadHasLock, releases by
// a thread that does not hold the lock, mutual exclusion, and Mutex's timed acquire.
#include "system/Lock.h"
#include "system/Mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Lock, ReentranceCountsEachLockOnceForItsThread)
{
    Lock a, b;
    EXPECT_FALSE(Lock::ThreadHasLock());
    a.acquire();
    a.acquire();  // re-entered: no deadlock, still one lock held
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    b.acquire();
    EXPECT_EQ(Lock::getThreadLockCount(), 2);
    EXPECT_TRUE(a.isHeldByCurrentThread());
    a.release();
    EXPECT_TRUE(a.isHeldByCurrentThread());  // one level left
    EXPECT_EQ(Lock::getThreadLockCount(), 2);
    a.release();
    EXPECT_FALSE(a.isHeldByCurrentThread());
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    b.release();
    EXPECT_FALSE(Lock::ThreadHasLock());
}

TEST(Lock, HeldCountIsPerThread)
{
    Lock a;
    a.acquire();
    bool otherHas = true, otherGot = true;
    std::thread([&] {
        otherHas = Lock::ThreadHasLock();
        otherGot = a.tryAcquire();
    }).join();
    EXPECT_FALSE(otherHas);
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(Lock::ThreadHasLock());
    a.release();
}

TEST(Lock, ReleaseByANonHolderIsIgnored)
{
    Lock a;
    a.acquire();
    std::thread([&] { a.release(); }).join();
    EXPECT_TRUE(a.isHeldByCurrentThread());
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    a.release();
    EXPECT_FALSE(Lock::ThreadHasLock());
    a.release();  // one release too many: no effect
    EXPECT_EQ(Lock::getThreadLockCount(), 0);
    EXPECT_TRUE(a.tryAcquire());
    a.release();
}

TEST(Lock, CopyIsANewUnlockedLock)
{
    Lock a;
    a.acquire();
    Lock copy(a);
    EXPECT_FALSE(copy.isHeldByCurrentThread());
    bool got = false;
    std::thread([&] {
        got = copy.tryAcquire();
        if (got) copy.release();
    }).join();
    EXPECT_TRUE(got);
    a.release();
}

TEST(Lock, TryAcquireByTheHolderReentersAndCountsAsAnAcquire)
{
    Lock a;
    EXPECT_TRUE(a.tryAcquire());
    EXPECT_TRUE(a.tryAcquire());
    a.acquire();
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    auto otherTakes = [&] {
        bool got = false;
        std::thread([&] {
            got = a.tryAcquire();
            if (got) a.release();
        }).join();
        return got;
    };
    for (int left = 3; left > 0; --left) {
        EXPECT_FALSE(otherTakes()) << left << " acquisitions left";
        a.release();
    }
    EXPECT_FALSE(Lock::ThreadHasLock());
    EXPECT_TRUE(otherTakes());
}

TEST(Lock, ExcludesOtherThreads)
{
    Lock lock;
    long counter = 0;  // plain: only the lock protects it (the thread sanitizer build checks)
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockScope outer(lock);
                LockScope inner(lock);
                ++counter;
            }
            EXPECT_FALSE(Lock::ThreadHasLock());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

// A thread's stat fields after its command, from the state (field 3) on; "" when unreadable.
std::string threadStatFields(pid_t tid)
{
    char name[64];
    std::snprintf(name, sizeof(name), "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE* f = std::fopen(name, "r");
    if (f == nullptr) return std::string();
    char text[1024];
    size_t n = std::fread(text, 1, sizeof(text) - 1, f);
    std::fclose(f);
    text[n] = '\0';
    char const* at = std::strrchr(text, ')');
    return at != nullptr && at[1] == ' ' ? std::string(at + 2) : std::string();
}

// The state of a thread as the kernel shows it (field 3 of stat); 0 when it cannot be read.
char threadState(pid_t tid)
{
    std::string fields = threadStatFields(tid);
    return fields.empty() ? 0 : fields[0];
}

// A forked child's thread has another kernel id than the parent's: a lock the child's thread
// holds while another of its threads waits must name the child's thread, or the waiter is lent
// to the wrong thread and the release is refused, leaving the waiter stuck.
TEST(Lock, AForkedChildsThreadsHandTheLockOver)
{
    Lock warm;
    warm.acquire();  // the parent's thread id is known to the lock code now
    warm.release();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a stuck waiter ends the child instead of the test run
        Lock lock;
        lock.acquire();
        std::atomic<pid_t> waiter{0};
        bool waiterHeld = false;
        std::thread other([&] {
            waiter = static_cast<pid_t>(syscall(SYS_gettid));
            lock.acquire();
            waiterHeld = lock.isHeldByCurrentThread();
            lock.release();
        });
        // Released only once the waiter sleeps in the kernel, so the hand-over is the kernel's.
        while (waiter == 0 || threadState(waiter) != 'S') sched_yield();
        lock.release();
        other.join();
        _exit(waiterHeld ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the child's waiter was stuck" : "the child's waiter did not get the lock");
}

TEST(Mutex, RecursiveWithTimedAcquire)
{
    Mutex m;
    ASSERT_TRUE(m.acquire());
    EXPECT_TRUE(m.acquire(0));  // recursive
    bool tried = true, timed = true;
    std::chrono::steady_clock::duration waited{};
    std::thread([&] {
        tried = m.acquire(0);
        auto t0 = std::chrono::steady_clock::now();
        timed = m.acquire(50);
        waited = std::chrono::steady_clock::now() - t0;
    }).join();
    EXPECT_FALSE(tried);
    EXPECT_FALSE(timed);
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    m.release();
    m.release();
    bool later = false;
    std::thread([&] {
        later = m.acquire(1000);
        if (later) m.release();
    }).join();
    EXPECT_TRUE(later);
}

TEST(Mutex, TimedAcquireSucceedsWhenReleasedInTime)
{
    Mutex m;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        m.acquire();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m.release();
    });
    while (!held) std::this_thread::yield();
    EXPECT_TRUE(m.acquire(5000));
    m.release();
    holder.join();
}

}  // namespace

namespace {

// The effective priority of a thread as the kernel shows it (field 18 of stat): below 0 only while
// it runs with a real-time priority, its own or one lent through priority inheritance.
long effectivePriority(pid_t tid)
{
    std::string fields = threadStatFields(tid);
    if (fields.empty()) return 0;
    // From the state, field 3, to the priority, field 18.
    char const* at = fields.c_str();
    for (int field = 3; field < 18 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr) ++at;
    }
    return at != nullptr ? std::strtol(at, nullptr, 10) : 0;
}

// A SCHED_OTHER holder and a SCHED_FIFO waiter: the holder must run at the waiter's priority
// until it lets go, so a preempted service thread cannot stall the real-time step.
template <class Acquire, class Release>
void expectPriorityInheritance(Acquire acquire, Release release)
{
    std::atomic<pid_t> holderTid{0};
    std::atomic<bool> letGo{false};
    std::atomic<bool> waiterReady{false};
    std::atomic<bool> fifoAllowed{true};
    std::thread holder([&] {
        acquire();
        holderTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release();
    });
    while (holderTid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    long before = effectivePriority(holderTid);
    std::thread waiter([&] {
        sched_param fifo{};
        fifo.sched_priority = 5;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
            fifoAllowed = false;
            waiterReady = true;
            return;
        }
        waiterReady = true;
        acquire();
        release();
    });
    while (!waiterReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    long boosted = before;
    for (int i = 0; i < 200 && fifoAllowed && boosted >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        boosted = effectivePriority(holderTid);
    }
    letGo = true;
    holder.join();
    waiter.join();
    if (!fifoAllowed) GTEST_SKIP() << "SCHED_FIFO not permitted here";
    EXPECT_GE(before, 0);
    EXPECT_LT(boosted, 0) << "the holder was not lent the waiter's priority";
}

TEST(PriorityInheritance, LockLendsTheWaitersPriorityToTheHolder)
{
    Lock lock;
    expectPriorityInheritance([&] { lock.acquire(); }, [&] { lock.release(); });
}

TEST(PriorityInheritance, MutexLendsTheWaitersPriorityToTheHolder)
{
    Mutex mutex;
    expectPriorityInheritance([&] { mutex.acquire(-1); }, [&] { mutex.release(); });
}

}  // namespace
