// Rates memory (creation 0600, a stale segment recreated, a non-boss leaving an orphan) and the
// step clock election.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoShMem.h"

extern "C" {
// Process-wide inputs of the election. nbSubSys is set to the number of table entries before each
// election, and TavoSyncOS 0 with TavoSimulationMode 1 elects nobody.
extern int nbSubSys;
extern int TavoSyncOS;
extern int TavoSimulationMode;
}

namespace {

// The lock is reached by its byte offset in the segment, hence the cast through char*. The offset
// must follow any change of the segment's layout, or the tests would prepare the wrong bytes.
TV_SEM* lockOf(TAVO_RATE_MEM* m) { return reinterpret_cast<TV_SEM*>(reinterpret_cast<char*>(m) + 120148); }

// Builds a partition without receive links, as the memset leaves their number at 0. Entries with
// the same ip are on the same machine. The clock type starts as TAVO_CLOCK_BY_DATA, so any other
// type seen after an election was put there by it.
SUBSYS_RATE_INFO entry(int node, double st, uint32_t ip = 1, uint8_t io = 0) {
    SUBSYS_RATE_INFO r;
    memset(&r, 0, sizeof r);
    r.logicalNode = node;
    r.subSysSampleTime = st;
    r.ipAddr = ip;
    r.IO = io;
    r.numCpus = 1;
    r.numLocalSubsys = 1;
    r.typeOfClock = TAVO_CLOCK_BY_DATA;
    r.clockFactor = 1;
    snprintf(r.subSysName, sizeof r.subSysName, "ss_%d", node);
    return r;
}

// Elections on plain tables in the test's own memory, with no segment involved. Some tests call
// SetUp again between two elections to clear the globals the first one changed.
class ElectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavoErrorStatus = 0;
        TavoSyncOS = 1;
        TavoSimulationMode = 0;
        nbSubSys = 1;
        TavoStatusDecimation = 1;
        TrigIOAtReception = 0;
    }
    void TearDown() override {
        TavoErrorStatus = 0;
        TavoSyncOS = 0;
        nbSubSys = 1;
    }
    // Receives the results of the election. SetUp does not reset it, so a second election in the
    // same test starts from the header the first one left.
    TavoRateHeader h{0, 0, -1, 0.0};
};

TEST_F(ElectionTest, OnePartitionOwnsTheClock) {
    SUBSYS_RATE_INFO t[1] = {entry(1, 0.001)};
    t[0].numRecvLinks = 1;
    t[0].recvLinks[0] = {2, 0.004};
    ASSERT_EQ(TavoSubSysRateElect(t, 1, 0, 0.001, &h), 0);
    EXPECT_EQ(t[0].typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_STREQ(t[0].clockSource, "ss_1");
    EXPECT_DOUBLE_EQ(h.StatusST, 0.004) << "the largest of its own and its links' sample times";
    // 0.004 / 0.001 = 4 model steps for each status exchange.
    EXPECT_EQ(TavoStatusDecimation, 4);
}

TEST_F(ElectionTest, SlowerPartitionWithIOIsClockedByTheFastOne) {
    nbSubSys = 2;
    SUBSYS_RATE_INFO t[2] = {entry(1, 0.001), entry(2, 0.002, 1, 1)};
    ASSERT_EQ(TavoSubSysRateElect(t, 2, 0, 0.001, &h), 0);
    EXPECT_EQ(t[0].typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_EQ(t[1].typeOfClock, TAVO_CLOCK_BY_FASTER);
    // 0.002 / 0.001 = 2: the slower partition steps once for every two steps of its clock source.
    EXPECT_EQ(t[1].clockFactor, 2);
    EXPECT_STREQ(t[1].clockSource, "ss_1");
    EXPECT_EQ(h.NeedSync, 1);
    EXPECT_DOUBLE_EQ(h.StatusST, 0.002);
}

TEST_F(ElectionTest, TiesGoToTheLowerNode) {
    nbSubSys = 2;
    // Node 2 stands second in the table and on another machine, so a win by table position would
    // show up as node 3 owning the clock.
    SUBSYS_RATE_INFO t[2] = {entry(3, 0.001, 1), entry(2, 0.001, 2)};
    ASSERT_EQ(TavoSubSysRateElect(t, 2, 0, 0.001, &h), 0);
    EXPECT_EQ(t[1].typeOfClock, TAVO_CLOCK_OWN);
}

TEST_F(ElectionTest, FailuresSetTheirErrorStatus) {
    struct Case {
        const char* what;
        SUBSYS_RATE_INFO a, b;
        int code;
    } cases[] = {
        {"I/O faster than the winner", entry(1, 0.001, 1), entry(2, 0.0005, 2, 1), 42},
        {"no partition at the model step", entry(1, 0.002, 1), entry(2, 0.003, 2), 42},
    };
    for (Case& c : cases) {
        // Both cases expect 42, so a status left by the first would hide a second that set none.
        // SetUp also puts nbSubSys back to 1, which is why it is set to 2 only afterwards.
        SetUp();
        nbSubSys = 2;
        SUBSYS_RATE_INFO t[2] = {c.a, c.b};
        EXPECT_EQ(TavoSubSysRateElect(t, 2, 0, 0.001, &h), 5) << c.what;
        EXPECT_EQ(TavoGetErrorStatus(), c.code) << c.what;
    }
}

TEST_F(ElectionTest, RemoteIOThatCannotFollowTheCommunicationNeedsAnExternalClock) {
    nbSubSys = 3;
    // Node 2 alone on its machine, with I/O, faster than the status exchange (set by node 3) and
    // receiving nothing from the winner.
    SUBSYS_RATE_INFO t[3] = {entry(1, 0.001, 1), entry(2, 0.0015, 2, 1), entry(3, 0.003, 1)};
    // Node 3 sets the status exchange to 0.003; node 2 needs its I/O every 0.0015 and has no link
    // to be clocked by, so only an external clock remains and the election fails.
    EXPECT_EQ(TavoSubSysRateElect(t, 3, 1, 0.001, &h), 5);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MODE_NOT_SUPPORTED);
    EXPECT_EQ(t[1].typeOfClock, TAVO_CLOCK_EXTERNAL);
    // With a link from the winner at its own rate it follows the communication instead.
    SetUp();
    // SetUp has cleared TrigIOAtReception and the error status, so the 1 checked at the end comes
    // from this second election.
    nbSubSys = 3;
    SUBSYS_RATE_INFO u[3] = {entry(1, 0.001, 1), entry(2, 0.0015, 2, 1), entry(3, 0.003, 1)};
    u[1].numRecvLinks = 1;
    u[1].recvLinks[0] = {1, 0.0015};
    EXPECT_EQ(TavoSubSysRateElect(u, 3, 1, 0.001, &h), 0);
    EXPECT_EQ(u[1].typeOfClock, TAVO_CLOCK_BY_DATA);
    EXPECT_EQ(TrigIOAtReception, 1);
}

TEST_F(ElectionTest, PureSimulationElectsNobodyAndTinySampleTimesGetNoBasePoints) {
    TavoSyncOS = 0;
    TavoSimulationMode = 1;
    SUBSYS_RATE_INFO t[1] = {entry(1, 0.001)};
    ASSERT_EQ(TavoSubSysRateElect(t, 1, 0, 0.001, &h), 0);
    // Still the type entry() gave it: without an election nobody becomes the owner.
    EXPECT_EQ(t[0].typeOfClock, TAVO_CLOCK_BY_DATA);
    SetUp();
    nbSubSys = 2;
    // Node 2 runs at 0.0001, faster than the model step of 0.001, and still does not win. Having
    // no I/O, it does not make the election fail either, unlike the faster partition in
    // FailuresSetTheirErrorStatus.
    SUBSYS_RATE_INFO u[2] = {entry(1, 0.001), entry(2, 0.0001, 1)};
    ASSERT_EQ(TavoSubSysRateElect(u, 2, 0, 0.001, &h), 0);
    EXPECT_EQ(u[0].typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_EQ(TavoSubSysRateElect(u, 2, 0, 0.0, &h), 22);
}

// ---- The memory ----

class RatesMemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time from sharing a segment.
        mName = "MRATE_looptest_" + std::to_string(getpid());
        unsetenv("nODE_mAP_lOG_nAME");
        TavoErrorStatus = 0;
        TavoSyncOS = 1;
        TavoSimulationMode = 0;
        nbSubSys = 1;
        memset(&mRt, 0, sizeof mRt);
        // One valid receive entry, from node 2 at 0.003. It becomes the partition's only receive
        // link and, being slower than 0.001, sets the status sample time.
        mRt.nodeRecv[2].valid = 1;
        mRt.nodeRecv[2].rtConn.sampleTime = 0.003;
        memRT = &mRt;
        TavoSubSysRate_SetTimeouts(5, 50, 5);
    }
    // Also runs after a test that closed the memory itself or never got it, so the close may find
    // mMem null. The unlink then removes a name a failed test left behind; its result is ignored
    // because the name is usually gone. memRT must be cleared because it points into this fixture
    // object.
    void TearDown() override {
        TavoSubSysRateClose(mName.c_str(), &mMem, &mHandle);
        shm_unlink(("/" + mName).c_str());
        memRT = nullptr;
        unsetenv("nODE_mAP_lOG_nAME");
        TavoSubSysRate_SetTimeouts(0, 0, 0);
        TavoSubSysRate_SetExchange(nullptr);
        TavoErrorStatus = 0;
        TavoSyncOS = 0;
        nbSubSys = 1;
    }
    std::string mName;
    RT_MemRT mRt;
    void* mMem = nullptr;
    int mHandle = 0;
};

TEST_F(RatesMemTest, OnePartitionCreatesPublishesAndRemoves) {
    ASSERT_EQ(TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 1, 0.001, 0.001, 0), 0);
    ASSERT_NE(mMem, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(mHandle, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TAVO_RATE_MEM* m = static_cast<TAVO_RATE_MEM*>(mMem);
    EXPECT_EQ(m->openCount, 1);
    EXPECT_EQ(m->readyCount, 1);
    // Records are indexed by logical node, so node 1 is at records[1].
    EXPECT_EQ(m->records[1].typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_EQ(m->records[1].numRecvLinks, 1);
    EXPECT_EQ(m->records[1].recvLinks[0].logicalNode, 2);
    EXPECT_EQ(m->records[1].skip, 1);
    EXPECT_DOUBLE_EQ(m->StatusST, 0.003);
    EXPECT_EQ(subSysInfo.typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_EQ(subSysInfo.logicalNode, 1);
    // 0.003 / 0.001 = 3, from the link set up in SetUp.
    EXPECT_EQ(TavoStatusDecimation, 3);
    TavoSubSysRateClose(mName.c_str(), &mMem, &mHandle);
    EXPECT_EQ(mMem, nullptr);
    // The only partition has closed, so the name must be gone too; Linux shows POSIX shared memory
    // under /dev/shm.
    EXPECT_EQ(access(("/dev/shm/" + mName).c_str(), F_OK), -1);
}

TEST_F(RatesMemTest, StaleSegmentFromAnEarlierRunIsRecreatedClean) {
    int fd = -1;
    void* p = TavoShMemInit(mName.c_str(), TAVO_RATE_MEM_SIZE, &fd, 1);
    ASSERT_NE(p, TAVO_SHMEM_FAILED);
    TAVO_RATE_MEM* stale = static_cast<TAVO_RATE_MEM*>(p);
    // Had the old segment been taken over, the counts would go on from 7; the 1 expected below can
    // only come from a fresh one.
    stale->openCount = 7;
    stale->readyCount = 7;
    TvSemInit(lockOf(stale), "x", 0);  // a lock held by a process that died: count 0
    // Drops the mapping but leaves the name and its contents, as a run that ended without closing
    // would.
    TavoCloseMemoryEx(nullptr, p, TAVO_RATE_MEM_SIZE, 0);
    // Held meanwhile: the start of a model elsewhere on the machine removes an unheld one at once.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    ASSERT_EQ(TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 1, 0.001, 0.001, 0), 0);
    close(fd);
    TAVO_RATE_MEM* m = static_cast<TAVO_RATE_MEM*>(mMem);
    EXPECT_EQ(m->openCount, 1);
    EXPECT_EQ(m->readyCount, 1);
}

TEST_F(RatesMemTest, FailureLeavesNothingMapped) {
    // With memRT null and a memory name that does not exist, the start has no receive table to
    // read and must fail after its arguments were accepted. The segment must then be neither
    // mapped nor left under its name.
    memRT = nullptr;
    snprintf(memRT_name, sizeof memRT_name, "RT_missing_%d", getpid());
    EXPECT_EQ(TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 1, 0.001, 0.001, 0), 5);
    EXPECT_EQ(mMem, nullptr);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_SHARED_MEMORY);
    EXPECT_EQ(access(("/dev/shm/" + mName).c_str(), F_OK), -1);
    // Bad arguments, here a null name and a node number of 70, return 22, apart from the 5 of a
    // start that failed.
    EXPECT_EQ(TavoSubSysRateInit(nullptr, &mMem, &mHandle, 1, 0.001, 0.001, 0), 22);
    EXPECT_EQ(TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 70, 0.001, 0.001, 0), 22);
}

// Two partitions of one machine: node 1 (the boss) and node 2.
int twoPartitionExchange(const SUBSYS_RATE_INFO* own, SUBSYS_RATE_INFO* table, int, int* count) {
    table[0] = own->logicalNode == 1 ? *own : entry(1, 0.001);
    table[1] = own->logicalNode == 2 ? *own : entry(2, 0.001);
    table[0].ipAddr = table[1].ipAddr = own->ipAddr;
    table[0].numLocalSubsys = table[1].numLocalSubsys = 2;
    *count = 2;
    return 0;
}

// The child starts as node 2 and joins the stale segment, raising its count from 3 to 4. Only then
// does the parent start as node 1, the boss, and create a new segment. The child must leave the
// old one and join the new, where both counts end at 2.
TEST_F(RatesMemTest, NonBossLeavesAnOrphanForTheBossesNewSegment) {
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA", 1);
    nbSubSys = 2;
    TavoSubSysRate_SetExchange(twoPartitionExchange);
    // A segment left by an earlier run, opened first by the non-boss.
    int fd = -1;
    void* p = TavoShMemInit(mName.c_str(), TAVO_RATE_MEM_SIZE, &fd, 1);
    ASSERT_NE(p, TAVO_SHMEM_FAILED);
    TAVO_RATE_MEM* stale = static_cast<TAVO_RATE_MEM*>(p);
    // Count 1 leaves the lock free, so the non-boss can take it and count itself in.
    TvSemInit(lockOf(stale), "x", 1);
    stale->openCount = 3;
    TavoCloseMemoryEx(nullptr, p, TAVO_RATE_MEM_SIZE, 0);
    // Held for the test: the start of a model elsewhere on the machine removes an unheld one at once.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    // Closes the descriptor on every way out, including the early return of a failed ASSERT.
    struct HeldStale {
        int fd;
        ~HeldStale() { close(fd); }
    } heldStale{fd};

    // The exchange, the node map and the node count are set before the fork, so the child inherits
    // them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* mem = nullptr;
        int handle = 0;
        int rc = TavoSubSysRateInit(mName.c_str(), &mem, &handle, 2, 0.001, 0.001, 0);
        int type = subSysInfo.typeOfClock;
        // Only the mapping goes. The child does not use TavoSubSysRateClose, so the counts it made
        // are still there when the parent checks them.
        if (mem != nullptr) munmap(mem, TAVO_RATE_MEM_SIZE);
        // _exit skips the fixture's TearDown, which would unlink the segment under the parent. 10
        // means the start succeeded with the wrong clock type, 15 that it returned 5.
        _exit(rc == 0 && type == TAVO_CLOCK_BY_DATA ? 0 : 10 + rc);
    }
    // The boss starts once the non-boss has counted itself in on the stale segment (however long
    // a loaded machine takes it to get there).
    void* look = mmap(nullptr, TAVO_RATE_MEM_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(look, MAP_FAILED);
    // Mapped through the descriptor and not the name, so this is the old segment whatever the name
    // stands for by now. The child writes the count from another process, hence the atomic loads.
    volatile int32_t const* counted = &static_cast<TAVO_RATE_MEM const*>(look)->openCount;
    // At most 20000 waits of 1 ms, about 20 seconds.
    for (int waited = 0; waited < 20000 && __atomic_load_n(counted, __ATOMIC_ACQUIRE) != 4; ++waited) usleep(1000);
    EXPECT_EQ(__atomic_load_n(counted, __ATOMIC_ACQUIRE), 4) << "the non-boss never counted itself in on the stale segment";
    munmap(look, TAVO_RATE_MEM_SIZE);
    // The boss must start before the child is waited for, because the child's start needs the
    // boss's segment. The result is checked only after waitpid, so the child is collected even
    // when the boss fails.
    int rc = TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 1, 0.001, 0.001, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    TAVO_RATE_MEM* m = static_cast<TAVO_RATE_MEM*>(mMem);
    // Two partitions on a fresh segment; on the stale one the count would have reached 5.
    EXPECT_EQ(m->openCount, 2);
    EXPECT_EQ(m->readyCount, 2);
    EXPECT_EQ(m->records[1].typeOfClock, TAVO_CLOCK_OWN);
    EXPECT_EQ(m->records[2].logicalNode, 2);
    EXPECT_EQ(subSysInfo.typeOfClock, TAVO_CLOCK_OWN);
}

// A stop (SIGTERM sets the flag) ends the wait for the other partitions of the machine: it is
// not held until the wait's bound, and it is no time-out of the meeting.
TEST_F(RatesMemTest, AStopEndsTheWaitForTheMachinesPartitions) {
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA", 1);
    nbSubSys = 2;
    TavoSubSysRate_SetExchange(twoPartitionExchange);
    std::string out;
    // A lambda without captures converts to the sink's function pointer, so the string travels as
    // the context. The sink is removed before the checks because it points at this local string.
    TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                     &out);
    // Raised before the start, and no second partition ever comes, so only the flag can end the
    // wait early. It is lowered right after the call because GBLbuf is shared with the other
    // tests.
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    const int rc = TavoSubSysRateInit(mName.c_str(), &mMem, &mHandle, 1, 0.001, 0.001, 0);
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 0, __ATOMIC_RELAXED);
    TavoSetPrintSink(nullptr, nullptr);
    // The return value is the same 5 as for a failure; the printed text and the untouched error
    // status are what mark it as a stop.
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(mMem, nullptr);
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    EXPECT_EQ(out.find("did not all open"), std::string::npos) << out;
    EXPECT_EQ(TavoGetErrorStatus(), 0) << "a stop is no failure of the meeting";
    EXPECT_EQ(access(("/dev/shm/" + mName).c_str(), F_OK), -1);
}

}  // namespace
