// NamedEventPosix: semaphore semantics (one wait per signal, try, time-out, no limit), draining,
// interrupted waits, name rules, the creator removing the name, a semaphore left by a crashed
// creator replaced by a fresh one, and signals crossing fork().
#include "system/NamedEventPosix.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "system/Guid.h"
#include "system/tests/child_process.h"

namespace {

using TestSupport::Children;
using TestSupport::devShmHas;
using Clock = std::chrono::steady_clock;

// The fixture gives each test names of its own and cleans up semaphores and child processes.
// Events are locals of the test bodies, so they are destroyed before the fixture's members are.
class NamedEventTest : public ::testing::Test {
protected:
    // "<new guid>__avail"; its semaphore is removed after the test, whatever happens.
    String fresh(char const* suffix = "__avail") {
        // A new guid per call keeps tests that run at the same time, or leftovers of an earlier
        // run, from sharing a semaphore.
        String name = Guid::getNew().toString();
        name.append(suffix);
        // Registered before the semaphore exists, so a test that stops at a failed assertion is
        // covered as well. The system name carries the leading '/', which the event adds by
        // itself.
        names.semaphore(std::string("/") + name.get());
        return name;
    }
    // On Linux, glibc keeps the semaphore "/x" as the file /dev/shm/sem.x, so this gives the file
    // name to look for.
    static std::string fileOf(String const& name) { return std::string("sem.") + name.get(); }

    TestSupport::SystemNames names;
    // Members are destroyed in reverse order, so children goes first and names, with its removal
    // of the semaphores, comes last.
    Children children;
};

TEST_F(NamedEventTest, EachWaitConsumesOneSignal)
{
    NamedEventPosix e(fresh(), true);
    ASSERT_TRUE(e.isValid());
    EXPECT_TRUE(e.isCreator());
    EXPECT_EQ(e.waitForSignal(0), -1);  // created not signalled
    // Signals add up instead of merging: two signals satisfy exactly two waits, with or without a
    // time limit, and the third wait finds nothing.
    EXPECT_EQ(int(e.setSignal()), 0);
    EXPECT_EQ(int(e.setSignal()), 0);
    EXPECT_EQ(e.waitForSignal(0), 0);
    EXPECT_EQ(e.waitForSignal(10), 0);
    EXPECT_EQ(e.waitForSignal(0), -1);

    for (int i = 0; i < 5; ++i) e.setSignal();
    e.clearSignal();
    EXPECT_EQ(e.waitForSignal(0), -1);
    e.clearSignal();  // nothing pending: returns at once
}

TEST_F(NamedEventTest, TimedWaitTimesOutAndNoLimitWaitWakesOnSignal)
{
    NamedEventPosix e(fresh(), true);
    ASSERT_TRUE(e.isValid());
    auto start = Clock::now();
    EXPECT_EQ(e.waitForSignal(60), -1);
    // The bound is a little below the 60 ms asked for, which leaves room for clock rounding while
    // still catching a wait that returns at once.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(55));

    // Starts at 1, a value that the waits in this file are not expected to return, so a result
    // that was not stored cannot pass for success.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = e.waitForSignal(-1); });
    // Gives the waiter time to block first. The outcome does not depend on it, since a signal sent
    // early stays counted until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.setSignal();
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    std::thread timed([&] { result = e.waitForSignal(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.setSignal();
    timed.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(e.waitForSignal(0), -1);
}

// The handler has to exist although it does nothing: the default action of SIGUSR1 ends the
// process, and an ignored signal would not interrupt the wait.
void onSignal(int) {}

TEST_F(NamedEventTest, InterruptedWaitsResume)
{
    struct sigaction action {}, previous{};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    NamedEventPosix e(fresh(), true);
    ASSERT_TRUE(e.isValid());
    // Covers both the wait without a limit and the wait with one, since each has to resume after
    // an interruption.
    for (int ms : {-1, 5000}) {
        std::atomic<int> result{1};
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            result = e.waitForSignal(ms);
            done = true;
        });
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Aimed at the waiting thread itself; a signal sent to the process could be delivered
            // to another thread and leave the wait undisturbed. The handle is valid here because
            // the thread has not been joined yet.
            pthread_kill(waiter.native_handle(), SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(done.load()) << "wait " << ms << " ended on an interruption";
        e.setSignal();
        waiter.join();
        EXPECT_EQ(result.load(), 0) << "wait " << ms;
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(NamedEventTest, OpeningMissingEventLeavesItInvalid)
{
    NamedEventPosix e(fresh(), false);
    EXPECT_FALSE(e.isValid());
    EXPECT_EQ(int(e.setSignal()), -1);
    e.clearSignal();
    auto start = Clock::now();
    // Even the wait without a limit must return at once on an invalid event, because no signal
    // could ever end it.
    for (int ms : {0, 50, -1}) EXPECT_EQ(e.waitForSignal(ms), -1) << ms;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));  // no wait blocks
}

TEST_F(NamedEventTest, NameRules)
{
    struct Case {
        char const* name;
        bool valid;
        char const* system;
    };
    // A file name may have 255 bytes on Linux and the "sem." prefix takes four of them, so 251 is
    // the longest name that fits and 252 the first that does not.
    std::string longest(251, 'x'), tooLong(252, 'x');
    Case const cases[] = {
        {"A1B2__ready", true, "/A1B2__ready"},
        {"/A1B2__ready", true, "/A1B2__ready"},  // a leading '/' is the system's own
        {"", false, ""},
        {"/", false, ""},
        {"a/b", false, ""},
        {"//a", false, ""},
        {"a/", false, ""},
        {".", false, ""},
        {"..", false, ""},
        {longest.c_str(), true, nullptr},
        {tooLong.c_str(), false, ""},
    };
    for (Case const& c : cases) {
        String system;
        EXPECT_EQ(NamedEventPosix::makeSystemName(String(c.name), system), c.valid) << c.name;
        // The resulting name is compared only for valid rows. The longest name has a null
        // expectation, so only its acceptance is checked.
        if (c.valid && c.system != nullptr) {
            EXPECT_EQ(system, String(c.system)) << c.name;
        }
    }
    NamedEventPosix bad("a/b", true);
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.waitForSignal(0), -1);

    // With or without the leading '/', one name reaches one semaphore.
    String name = fresh("__ready");
    NamedEventPosix made(name, true);
    String slashed("/");
    slashed.append(name);
    NamedEventPosix opened(slashed, false);
    ASSERT_TRUE(opened.isValid());
    made.setSignal();
    EXPECT_EQ(opened.waitForSignal(0), 0);
}

TEST_F(NamedEventTest, CreatorRemovesTheNameOpenerDoesNot)
{
    String name = fresh();
    auto made = std::make_unique<NamedEventPosix>(name, true);
    ASSERT_TRUE(made->isValid());
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + fileOf(name)).c_str(), &st), 0);
    // The file may be read and written by its owner alone; other users get no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // The inner scope ends the opener's life while the creator still exists. The next open
        // then succeeds only if the opener's destructor left the name in place.
        NamedEventPosix opener(name, false);
        ASSERT_TRUE(opener.isValid());
        EXPECT_FALSE(opener.isCreator());
    }
    EXPECT_TRUE(NamedEventPosix(name, false).isValid());
    made.reset();
    EXPECT_FALSE(devShmHas(fileOf(name)));
    EXPECT_FALSE(NamedEventPosix(name, false).isValid());
}

TEST_F(NamedEventTest, StaleSemaphoreOfCrashedCreatorIsReplaced)
{
    String name = fresh();
    // A creator that signals three times and ends without its destructor.
    pid_t pid = children.run([name] {
        // Allocated and not deleted, so the destructor that would remove the name does not run
        // when the child ends. That leaves a semaphore with a count of 3 behind.
        NamedEventPosix* crashed = new NamedEventPosix(name, true);
        if (!crashed->isValid()) return 1;
        for (int i = 0; i < 3; ++i) crashed->setSignal();
        return 0;
    });
    ASSERT_GT(pid, 0);
    ASSERT_EQ(children.wait(pid), 0);
    ASSERT_TRUE(devShmHas(fileOf(name)));
    {
        // Shows that the leftover is a working semaphore that can be opened, so the later creator
        // really has something to replace. Being an opener, it does not remove the name.
        NamedEventPosix leftover(name, false);
        ASSERT_TRUE(leftover.isValid());
    }
    NamedEventPosix e(name, true);
    ASSERT_TRUE(e.isValid());
    EXPECT_EQ(e.waitForSignal(0), -1);  // none of the stale signals survive
}

TEST_F(NamedEventTest, SignalsCrossFork)
{
    constexpr int ROUNDS = 500;
    String avail = fresh("__avail");
    String ready = fresh("__ready");
    // Both events exist before the fork, so the child cannot fail by opening them too early. It
    // opens them by name instead of using the inherited objects.
    NamedEventPosix availEvent(avail, true);
    NamedEventPosix readyEvent(ready, true);
    ASSERT_TRUE(availEvent.isValid());
    ASSERT_TRUE(readyEvent.isValid());

    // Ping-pong: each wait must match one signal of the other process.
    pid_t pid = children.run([avail, ready] {
        NamedEventPosix a(avail, false), r(ready, false);
        if (!a.isValid() || !r.isValid()) return 1;
        for (int i = 0; i < ROUNDS; ++i) {
            // Even rounds wait without a limit and odd rounds for at most ten seconds, so both
            // kinds are tested across processes. The different return codes tell the parent which
            // step failed.
            if (a.waitForSignal(i % 2 == 0 ? -1 : 10000) != 0) return 2;
            // The parent sends its next signal only after the answer to this round, so at this
            // point the count must be exactly zero.
            if (a.waitForSignal(0) != -1) return 3;
            r.setSignal();
        }
        return 0;
    });
    ASSERT_GT(pid, 0);
    int failures = 0;
    for (int i = 0; i < ROUNDS && failures == 0; ++i) {
        availEvent.setSignal();
        if (readyEvent.waitForSignal(10000) != 0) ++failures;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(children.wait(pid), 0);
    // The loop took one answer per round, so an extra signal from the child would still be pending
    // here.
    EXPECT_EQ(readyEvent.waitForSignal(0), -1);
}

// Bytes written over a semaphore's file by another process: the waits and signals of this one
// fail or take wrong counts, and never abort it (glibc's own operations abort on the futex error
// the kernel gives for such bytes).
TEST_F(NamedEventTest, WrittenOverSemaphoreFailsTheWaitNeverTheProcess)
{
    String name = fresh();
    NamedEventPosix e(name, true);
    ASSERT_TRUE(e.isValid());
    std::string path = "/dev/shm/" + fileOf(name);
    // Writes through the file, past the event's own operations. On 64-bit Linux a glibc sem_t has
    // 32 bytes, so the whole semaphore is replaced.
    auto overwrite = [path](unsigned char byte) {
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return false;
        unsigned char bytes[32];
        std::memset(bytes, byte, sizeof bytes);
        bool written = ::pwrite(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
        ::close(fd);
        return written;
    };
    // A count out of range: every operation fails at once, naming nothing it cannot.
    ASSERT_TRUE(overwrite(0xFF));
    EXPECT_EQ(e.waitForSignal(0), -1);
    EXPECT_EQ(e.waitForSignal(20), -1);
    EXPECT_EQ(e.setSignal(), STATUS_FAILURE);
    // Clearing also brings a damaged count back to zero: the signal that failed just before now
    // succeeds, and one wait takes it.
    e.clearSignal();
    EXPECT_EQ(e.setSignal(), STATUS_SUCCESS);
    EXPECT_EQ(e.waitForSignal(0), 0);

    // Random bytes over and over from one process while two others wait and signal.
    pid_t writer = children.run([path] {
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return 1;
        unsigned seed = 7;
        auto end = Clock::now() + std::chrono::milliseconds(400);
        while (Clock::now() < end) {
            unsigned char bytes[32];
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(rand_r(&seed));
            if (::pwrite(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return 2;
        }
        ::close(fd);
        return 0;
    });
    ASSERT_GT(writer, 0);
    std::vector<pid_t> users;
    for (int k = 0; k < 2; ++k) {
        // Results are ignored because random bytes can produce any count. What matters is that the
        // loop reaches its end and returns 0, which a process that aborted would not do. The waits
        // are short so that the end time is noticed.
        users.push_back(children.run([name] {
            NamedEventPosix opened(name, false);
            if (!opened.isValid()) return 1;
            auto end = Clock::now() + std::chrono::milliseconds(400);
            while (Clock::now() < end) {
                opened.setSignal();
                opened.waitForSignal(2);
                opened.waitForSignal(0);
            }
            return 0;
        }));
        ASSERT_GT(users.back(), 0);
    }
    EXPECT_EQ(children.wait(writer), 0);
    for (pid_t user : users) EXPECT_EQ(children.wait(user), 0) << "a process using the written-over event ended";
}

}  // namespace
