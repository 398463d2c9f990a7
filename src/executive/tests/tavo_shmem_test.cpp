// Named shared-memory segments: permissions, zero fill, re-creation, size checks and removal; the
// wait for another process's segment and its end on a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "executive/TavoShMem.h"
#include "executive/TavoSocket.h"
#include "executive/tests/tiny_shm.h"

class ShMemTest : public ::testing::Test {
protected:
    void SetUp() override { mName = "tavo_shmem_test_" + std::to_string(getpid()); }
    void TearDown() override { shm_unlink(("/" + mName).c_str()); }
    bool exists() const
    {
        int fd = shm_open(("/" + mName).c_str(), O_RDONLY, 0);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    std::string mName;
};

TEST_F(ShMemTest, CreatedPrivateAndZeroed)
{
    mode_t old = umask(0);  // permissions must not depend on the caller's umask
    int fd = -1;
    auto* p = static_cast<unsigned char*>(TavoShMemInit(mName.c_str(), 8192, &fd, 1));
    umask(old);
    ASSERT_NE(static_cast<void*>(p), TAVO_SHMEM_FAILED);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 8192);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(p[i], 0) << i;
    TavoCloseMemoryEx(mName.c_str(), p, 8192, 1);
    close(fd);
    EXPECT_FALSE(exists());
}

TEST_F(ShMemTest, OpenSeesTheDataAndCreateStartsAfresh)
{
    int fd1 = -1, fd2 = -1, fd3 = -1;
    auto* a = static_cast<char*>(TavoShMemInit(mName.c_str(), 4096, &fd1, 1));
    ASSERT_NE(static_cast<void*>(a), TAVO_SHMEM_FAILED);
    strcpy(a, "shared");
    auto* b = static_cast<char*>(TavoShMemInit(mName.c_str(), 4096, &fd2, 0));
    ASSERT_NE(static_cast<void*>(b), TAVO_SHMEM_FAILED);
    EXPECT_STREQ(b, "shared");
    // Creating again removes the old segment: the new one is empty, the old mappings keep the old.
    auto* c = static_cast<char*>(TavoShMemInit(mName.c_str(), 4096, &fd3, 1));
    ASSERT_NE(static_cast<void*>(c), TAVO_SHMEM_FAILED);
    EXPECT_EQ(c[0], 0);
    EXPECT_STREQ(a, "shared");
    TavoCloseMemoryEx(nullptr, a, 4096, 1);
    TavoCloseMemoryEx(mName.c_str(), b, 4096, 0);  // detach only
    EXPECT_TRUE(exists());
    TavoCloseMemory(mName.c_str(), c, 4096);
    EXPECT_FALSE(exists());
    close(fd1);
    close(fd2);
    close(fd3);
}

// Meetings count in a segment the first partition creates while the others keep trying to open it:
// whatever an opener writes once it could open the segment must survive its creation, or an arrival
// is lost and the meeting waits for ever. The segment is large so that any late fill of the creator
// is still running when the opener writes to its last byte.
TEST_F(ShMemTest, AnOpenersWriteSurvivesTheCreation)
{
    const int size = 16 << 20;
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> wrote{0};
        std::thread opener([&] {
            go = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end) {
                int fd = -1;
                auto* p = static_cast<unsigned char*>(TavoShMemInit(mName.c_str(), size, &fd, 0));
                if (p == TAVO_SHMEM_FAILED) continue;
                __atomic_fetch_add(&p[size - 1], 1, __ATOMIC_SEQ_CST);
                wrote = 1;
                TavoCloseMemoryEx(nullptr, p, size, 0);
                close(fd);
                return;
            }
        });
        while (!go) std::this_thread::yield();
        int fd = -1;
        auto* p = static_cast<unsigned char*>(TavoShMemInit(mName.c_str(), size, &fd, 1));
        ASSERT_NE(static_cast<void*>(p), TAVO_SHMEM_FAILED);
        opener.join();
        ASSERT_EQ(wrote.load(), 1) << "the opener never found the segment";
        EXPECT_EQ(__atomic_load_n(&p[size - 1], __ATOMIC_SEQ_CST), 1) << "round " << round << ": the arrival was wiped";
        TavoCloseMemoryEx(mName.c_str(), p, size, 1);
        close(fd);
    }
}

TEST_F(ShMemTest, FailuresLeaveNothingBehind)
{
    int fd = -1;
    errno = 0;
    EXPECT_EQ(TavoShMemInit(mName.c_str(), 4096, &fd, 0), TAVO_SHMEM_FAILED);  // absent
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(TavoShMemInit(nullptr, 4096, &fd, 1), TAVO_SHMEM_FAILED);
    EXPECT_EQ(TavoShMemInit(mName.c_str(), 0, &fd, 1), TAVO_SHMEM_FAILED);
    EXPECT_FALSE(exists());

    // Mapping more than the segment holds would fault on first touch: refused.
    void* small = TavoShMemInit(mName.c_str(), 4096, &fd, 1);
    ASSERT_NE(small, TAVO_SHMEM_FAILED);
    int fd2 = -1;
    EXPECT_EQ(TavoShMemInit(mName.c_str(), 1 << 20, &fd2, 0), TAVO_SHMEM_FAILED);
    EXPECT_EQ(errno, EINVAL);
    TavoCloseMemory(mName.c_str(), small, 4096);
    close(fd);
    EXPECT_FALSE(exists());
}

// A full /dev/shm fails the creation (ENOSPC, nothing left) instead of a segment that maps and then
// kills its process with SIGBUS when touched; a segment that fits is usable whole.
TEST_F(ShMemTest, FullShmFailsTheCreationInsteadOfFaultingLater)
{
    std::string name = mName;
    int r = TinyShm::run([&] {
        int fd = -1;
        errno = 0;
        void* big = TavoShMemInit(name.c_str(), 1 << 20, &fd, 1);
        if (big != TAVO_SHMEM_FAILED) {
            memset(big, 1, 1 << 20);  // faults without the reservation
            return 1;
        }
        if (errno != ENOSPC) return 2;
        if (access(("/dev/shm/" + name).c_str(), F_OK) == 0) return 3;
        void* small = TavoShMemInit(name.c_str(), 16384, &fd, 1);
        if (small == TAVO_SHMEM_FAILED) return 4;
        memset(small, 1, 16384);
        TavoCloseMemoryEx(name.c_str(), small, 16384, 1);
        return 0;
    });
    if (r == TinyShm::kNoPrivilege) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(r, 0) << "1 mapped, 2 other errno, 3 left behind, 4 small refused, 100+ signal";
}

// Opening a segment that another process creates a moment later: the wait sleeps until the
// segments' folder changes (a wait that looked on a clock would wake many times), opens the
// segment once it is sized, and gives up at its bound with the cause. Run in a /dev/shm of its
// own, where nothing else changes the folder.
TEST_F(ShMemTest, OpenWithinWaitsForTheCreationWithoutLookingOnAClock)
{
    struct Case {
        const char* name;
        int createAfterMs;  // -1: never
        bool size;
        int err;
    };
    static const Case cases[] = {
        {"created and sized a moment later", 150, true, 0},
        {"never created", -1, false, ENOENT},
        {"created but never sized", 50, false, EINVAL},
    };
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = mName;
        int r = TinyShm::run([&] {
            std::thread creator([&] {
                if (c.createAfterMs < 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.createAfterMs));
                int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                if (fd < 0) return;
                if (c.size && ftruncate(fd, 4096) != 0) return;
                close(fd);
            });
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            int fd = -1;
            errno = 0;
            void* p = TavoShMemOpenWithin(name.c_str(), 4096, &fd, c.err != 0 ? 400 : 5000);
            const int cause = errno;
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            creator.join();
            if (after.ru_nvcsw - before.ru_nvcsw >= 20) return 1;
            if (c.err == 0) {
                if (p == TAVO_SHMEM_FAILED) return 2;
                TavoCloseMemoryEx(nullptr, p, 4096, 0);
                close(fd);
                return 0;
            }
            if (p != TAVO_SHMEM_FAILED) return 3;
            return cause == c.err ? 0 : 4;
        });
        if (r == TinyShm::kNoPrivilege) GTEST_SKIP() << "a private mount namespace needs root";
        EXPECT_EQ(r, 0) << "1 woke on a clock, 2 not opened, 3 opened, 4 other cause, 100+ signal";
    }
}

// A stop of the process (a stop signal) ends the wait for a segment that may never come, whether it
// was raised before the wait or during it; the cause says so. Run in a /dev/shm of its own, where
// nothing else changes the folder and so wakes the wait.
TEST_F(ShMemTest, OpenWithinEndsOnAStop)
{
    const std::string name = mName;
    int r = TinyShm::run([&] {
        for (bool during : {false, true}) {
            if (!during) TavoStopEvent_Raise();
            std::thread raiser([during] {
                if (!during) return;
                // The waiter may or may not be in its wait yet: either way it must end on the stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                TavoStopEvent_Raise();
            });
            int fd = -1;
            errno = 0;
            void* p = TavoShMemOpenWithin(name.c_str(), 4096, &fd, 60000);
            const int cause = errno;
            raiser.join();
            TavoStopEvent_Reset();
            if (p != TAVO_SHMEM_FAILED) return during ? 2 : 1;
            if (cause != ECANCELED) return during ? 4 : 3;
        }
        // The stop reset, a segment that is there is opened as before.
        int made = -1, fd = -1;
        void* a = TavoShMemInit(name.c_str(), 4096, &made, 1);
        if (a == TAVO_SHMEM_FAILED) return 5;
        void* b = TavoShMemOpenWithin(name.c_str(), 4096, &fd, 1000);
        if (b == TAVO_SHMEM_FAILED) return 6;
        TavoCloseMemoryEx(nullptr, b, 4096, 0);
        TavoCloseMemoryEx(name.c_str(), a, 4096, 1);
        return 0;
    });
    if (r == TinyShm::kNoPrivilege) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(r, 0) << "1/2 opened, 3/4 another cause (raised before/during the wait), 5 not created, 6 not opened,"
                       " 100+ signal";
}
