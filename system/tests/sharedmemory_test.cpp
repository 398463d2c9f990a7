// SharedMemoryPosix across fork(): one Guid reaches one segment, a new segment reads as zeros and is
// private to the user, the creator's close removes the name while openers keep their mapping, a
// segment left by a crashed creator is replaced, opening a missing or too small segment fails,
// copies are handles of one mapping. Atomic flags inside a segment hand data between two processes.
#include "system/SharedMemoryPosix.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "system/Atomic.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/Thread.h"
#include "system/tests/child_process.h"

namespace {

using TestSupport::Children;
using TestSupport::devShmHas;

class SharedMemoryTest : public ::testing::Test {
protected:
    // A new Guid whose segment is removed after the test, whatever happens.
    Guid fresh() {
        Guid g = Guid::getNew();
        names.segment(SharedMemoryPosix::makeName(g).get());
        return g;
    }
    static std::string fileOf(Guid const& g) { return std::string("tavo_") + g.toString().get(); }

    TestSupport::SystemNames names;
    Children children;  // destroyed first: no child still maps a segment when names go
};

bool allZero(void const* p, size_t n) {
    unsigned char const* b = static_cast<unsigned char const*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST_F(SharedMemoryTest, NameIsTavoPrefixAndGuidText)
{
    Guid g = Guid::getNew();
    SharedMemoryPosix shm;
    EXPECT_TRUE(shm.getName().isEmpty());
    shm.createName(g);
    EXPECT_EQ(String(shm.getName()), String("/tavo_") + g.toString());
    EXPECT_EQ(shm.getGuid(), g);
    EXPECT_EQ(shm.getMemoryPtr(), nullptr);
}

TEST_F(SharedMemoryTest, NewSegmentReadsZerosAndIsPrivateToTheUser)
{
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(2631712)), 0);
    ASSERT_NE(shm.getMemoryPtr(), nullptr);
    EXPECT_EQ(shm.getSize(), 2631712u);
    EXPECT_TRUE(shm.isCreator());
    EXPECT_TRUE(allZero(shm.getMemoryPtr(), 2631712));

    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + fileOf(g)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 2631712);
    shm.close();
}

TEST_F(SharedMemoryTest, SameGuidReachesSameSegmentAcrossFork)
{
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(4096)), 0);
    char* mine = static_cast<char*>(shm.getMemoryPtr());
    std::strcpy(mine, "from the creator");

    pid_t pid = children.run([g] {
        SharedMemoryPosix other;
        other.createName(g);
        if (other.doOpen(4096) != 0) return 1;
        char* theirs = static_cast<char*>(other.getMemoryPtr());
        if (std::strcmp(theirs, "from the creator") != 0) return 2;
        std::strcpy(theirs + 2048, "from the opener");
        theirs[4095] = 0x5a;
        other.close();
        return 0;
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(children.wait(pid), 0);
    EXPECT_STREQ(mine + 2048, "from the opener");
    EXPECT_EQ(mine[4095], 0x5a);
    // The opener's close left the name in place.
    EXPECT_TRUE(devShmHas(fileOf(g)));
    shm.close();
    EXPECT_FALSE(devShmHas(fileOf(g)));
}

TEST_F(SharedMemoryTest, CreatorCloseRemovesNameWhileOpenerKeepsItsMapping)
{
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(1024)), 0);
    std::strcpy(static_cast<char*>(shm.getMemoryPtr()), "kept");

    int opened[2], go[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = children.run([&] {
        SharedMemoryPosix other;
        other.createName(g);
        if (other.doOpen(1024) != 0) return 1;
        char c = 'o';
        if (write(opened[1], &c, 1) != 1) return 2;
        if (read(go[0], &c, 1) != 1) return 3;  // the creator has closed now
        char* p = static_cast<char*>(other.getMemoryPtr());
        if (std::strcmp(p, "kept") != 0) return 4;
        p[100] = 1;  // still writable
        SharedMemoryPosix late;
        late.createName(g);
        if (late.doOpen(1024) == 0) return 5;  // the name is gone
        other.close();
        return 0;
    });
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    shm.close();
    EXPECT_EQ(shm.getMemoryPtr(), nullptr);
    EXPECT_FALSE(devShmHas(fileOf(g)));
    ASSERT_EQ(write(go[1], &c, 1), 1);
    EXPECT_EQ(children.wait(pid), 0);
    for (int fd : {opened[0], opened[1], go[0], go[1]}) ::close(fd);
}

TEST_F(SharedMemoryTest, OpenFailsForMissingOrTooSmallSegment)
{
    Guid g = fresh();
    SharedMemoryPosix missing;
    missing.createName(g);
    EXPECT_EQ(int(missing.doOpen(512)), -1);
    EXPECT_EQ(missing.getMemoryPtr(), nullptr);
    EXPECT_EQ(missing.getSize(), 0u);

    SharedMemoryPosix small;
    small.createName(g);
    ASSERT_EQ(int(small.doCreate(512)), 0);
    SharedMemoryPosix big;
    big.createName(g);
    EXPECT_EQ(int(big.doOpen(4096)), -1);  // would fault beyond byte 4095 of a 512-byte segment
    EXPECT_EQ(big.getMemoryPtr(), nullptr);
    EXPECT_EQ(int(big.doOpen(512)), 0);
    big.close();
    small.close();
}

TEST_F(SharedMemoryTest, StaleSegmentOfCrashedCreatorIsReplaced)
{
    Guid g = fresh();
    // A creator that ends without closing: its segment, full of its bytes, stays behind.
    pid_t pid = children.run([g] {
        SharedMemoryPosix crashed;
        crashed.createName(g);
        if (crashed.doCreate(8192) != 0) return 1;
        std::memset(crashed.getMemoryPtr(), 0xab, 8192);
        return 0;
    });
    ASSERT_GT(pid, 0);
    ASSERT_EQ(children.wait(pid), 0);
    ASSERT_TRUE(devShmHas(fileOf(g)));

    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(4096)), 0);
    EXPECT_TRUE(allZero(shm.getMemoryPtr(), 4096));
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + fileOf(g)).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    shm.close();
    EXPECT_FALSE(devShmHas(fileOf(g)));
}

TEST_F(SharedMemoryTest, RefusedRequestsChangeNothing)
{
    Guid g = fresh();
    SharedMemoryPosix unnamed;
    EXPECT_EQ(int(unnamed.doCreate(512)), -1);
    EXPECT_EQ(int(unnamed.doOpen(512)), -1);

    SharedMemoryPosix shm;
    shm.createName(g);
    EXPECT_EQ(int(shm.doCreate(0)), -1);
    EXPECT_FALSE(devShmHas(fileOf(g)));
    ASSERT_EQ(int(shm.doCreate(512)), 0);
    void* mapped = shm.getMemoryPtr();
    static_cast<char*>(mapped)[0] = 7;
    EXPECT_EQ(int(shm.doCreate(512)), -1);  // already open: the live segment is kept
    EXPECT_EQ(int(shm.doOpen(512)), -1);
    EXPECT_EQ(shm.getMemoryPtr(), mapped);
    EXPECT_EQ(static_cast<char*>(mapped)[0], 7);
    EXPECT_TRUE(devShmHas(fileOf(g)));
    shm.close();
    shm.close();  // idempotent
    EXPECT_EQ(shm.getMemoryPtr(), nullptr);
}

TEST_F(SharedMemoryTest, CopiesAreHandlesOfOneMapping)
{
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(4096)), 0);
    void* mapped = shm.getMemoryPtr();
    {
        SharedMemoryPosix copy(shm);
        EXPECT_EQ(copy.getMemoryPtr(), mapped);
    }  // a handle's end unmaps nothing
    static_cast<char*>(mapped)[10] = 3;

    // Relocation inside a list copies and destroys handles; the segment stays mapped.
    List<SharedMemoryPosix> pages;
    pages.pushBackItem(shm);
    for (int i = 0; i < 40; ++i) pages.insertItemAt(0, SharedMemoryPosix());
    SharedMemoryPosix& moved = pages[40];
    ASSERT_EQ(moved.getMemoryPtr(), mapped);
    EXPECT_EQ(static_cast<char*>(moved.getMemoryPtr())[10], 3);

    // Closing one copy closes the mapping for all of them, once.
    moved.close();
    EXPECT_EQ(shm.getMemoryPtr(), nullptr);
    EXPECT_FALSE(devShmHas(fileOf(g)));
    shm.close();
    pages.clear();

    // The name can be made again afterwards.
    ASSERT_EQ(int(shm.doCreate(4096)), 0);
    EXPECT_TRUE(allZero(shm.getMemoryPtr(), 4096));
    shm.close();
}

// The shared sync block of the exchangers: four Atomic flags at offsets 0, 128, 256 and 384 of a
// 512-byte segment that is never constructed.
struct SyncFlags {
    Atomic* base;
    Atomic& readyA() { return base[0]; }
    Atomic& freeA() { return base[1]; }
    Atomic& readyB() { return base[2]; }
    Atomic& freeB() { return base[3]; }
    // Payload words in the unused bytes of each direction's first line.
    int volatile& payloadA() { return *reinterpret_cast<int volatile*>(reinterpret_cast<char*>(base) + 64); }
    int volatile& payloadB() { return *reinterpret_cast<int volatile*>(reinterpret_cast<char*>(base) + 320); }
};

// Spins (yielding) until flag holds value; false after ten seconds.
bool awaitFlag(Atomic& flag, int value) {
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flag.get() != value) {
        Thread::yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 10) return false;
    }
    return true;
}

TEST_F(SharedMemoryTest, AtomicFlagsHandshakeBetweenTwoProcesses)
{
    static_assert(sizeof(Atomic) == 128, "flags sit 128 bytes apart");
    constexpr int ROUNDS = 2000;
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(512)), 0);
    SyncFlags init{static_cast<Atomic*>(shm.getMemoryPtr())};
    EXPECT_EQ(init.readyA().get(), 0);  // zero bytes read as 0
    EXPECT_EQ(init.readyB().get(), 0);
    init.freeA().exchange(1);
    init.freeB().exchange(1);

    // The mirror, through a mapping of its own at another address.
    pid_t pid = children.run([g] {
        SharedMemoryPosix seg;
        seg.createName(g);
        if (seg.doOpen(512) != 0) return 1;
        SyncFlags m{static_cast<Atomic*>(seg.getMemoryPtr())};
        for (int r = 0; r < ROUNDS; ++r) {
            if (!awaitFlag(m.readyA(), 1)) return 2;
            m.readyA().exchange(0);
            int got = m.payloadA();
            m.freeA().exchange(1);
            if (got != r) return 3;
            if (!awaitFlag(m.freeB(), 1)) return 4;
            m.freeB().exchange(0);
            m.payloadB() = got * 2 + 1;
            m.readyB().exchange(1);
        }
        seg.close();
        return 0;
    });
    ASSERT_GT(pid, 0);

    int mismatches = 0, stalls = 0;
    for (int r = 0; r < ROUNDS && stalls == 0; ++r) {
        if (!awaitFlag(init.freeA(), 1)) ++stalls;
        init.freeA().exchange(0);
        init.payloadA() = r;
        init.readyA().exchange(1);
        if (!awaitFlag(init.readyB(), 1)) ++stalls;
        init.readyB().exchange(0);
        if (init.payloadB() != r * 2 + 1) ++mismatches;
        init.freeB().exchange(1);
    }
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(children.wait(pid), 0);
    shm.close();
}

TEST_F(SharedMemoryTest, AtomicIncrementsFromTwoProcessesAreNotLost)
{
    constexpr int EACH = 200000;
    Guid g = fresh();
    SharedMemoryPosix shm;
    shm.createName(g);
    ASSERT_EQ(int(shm.doCreate(512)), 0);
    Atomic* counter = static_cast<Atomic*>(shm.getMemoryPtr()) + 3;  // offset 384

    auto bump = [g] {
        SharedMemoryPosix seg;
        seg.createName(g);
        if (seg.doOpen(512) != 0) return 1;
        Atomic* c = static_cast<Atomic*>(seg.getMemoryPtr()) + 3;
        for (int i = 0; i < EACH; ++i) c->increment();
        seg.close();
        return 0;
    };
    pid_t a = children.run(bump);
    pid_t b = children.run(bump);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(children.wait(a), 0);
    EXPECT_EQ(children.wait(b), 0);
    EXPECT_EQ(counter->get(), 2 * EACH);
    shm.close();
}

}  // namespace

namespace {

// A full /dev/shm (a private mount namespace with a 64 KiB tmpfs, in a child) refuses the creation
// instead of handing out a mapping whose first touch kills the process with SIGBUS.
TEST(SharedMemoryFullShm, CreationOnAFullShmFailsAndLeavesNothing) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64k,mode=1777") != 0)
            _exit(77);
        SharedMemoryPosix big;
        big.createName(Guid::getNew());
        if (big.doCreate(1 << 20) == STATUS_SUCCESS) {
            std::memset(big.getMemoryPtr(), 1, 1 << 20);
            _exit(1);
        }
        if (TestSupport::devShmHas(std::string(big.getName().get() + 1))) _exit(2);
        SharedMemoryPosix small;
        small.createName(Guid::getNew());
        if (small.doCreate(16384) != STATUS_SUCCESS) _exit(3);
        std::memset(small.getMemoryPtr(), 1, 16384);
        small.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    int r = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    if (r == 77) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(r, 0) << "1 mapped, 2 left behind, 3 small refused, 100+ signal";
}

}  // namespace
