// The shared-memory exchangers: page placement and its locators, what the mirror accepts of a
// locator and of link data, the flag offsets and event names of a pair, segment modes, and two
// processes stepping a pair across a page roll-over, or ending a wait when the peer dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "dil/subsystem/SharedMemoryExchangers.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;
using namespace ShmExchangerLayout;

namespace {

ExchangerId anId() {
    ExchangerId id;
    id.pushBackItem(String("subsystem"));
    id.pushBackItem(String("t"));
    id.pushBackItem(String("s"));
    return id;
}

Descriptor const* bytes() { return DescriptorHelper<unsigned char>::getDescriptor(); }

I32 flagAt(BaseSharedMemoryExchanger const& e, MemSize offset) {
    return __atomic_load_n(reinterpret_cast<I32*>(static_cast<unsigned char*>(e.getSyncMemory().getMemoryPtr()) + offset),
                           __ATOMIC_SEQ_CST);
}

mode_t modeOf(String const& systemName) {
    struct stat st;
    std::string path = std::string("/dev/shm") + std::string(systemName.getBegin(), systemName.getEnd());
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Waits for the child at most a generous bound, then kills it: its exit code, or -1.
int reap(pid_t child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class E>
std::unique_ptr<BaseSharedMemoryExchanger> prepared() {
    std::unique_ptr<BaseSharedMemoryExchanger> e(new E(anId()));
    EXPECT_EQ(e->prepareInitiator(), STATUS_SUCCESS);
    return e;
}

}  // namespace

TEST(ShmExchanger, ElementsFillAPageThenRollOver) {
    auto initiator = prepared<SharedMemoryExchangerBoltToBolt>();
    struct Case {
        int count;
        char const* page;  // "same" as the previous element, or "new"
        U32 offset;
    } const cases[] = {
        {8, "same", 0},       // the first element: offset 0 of the page connect made
        {4088, "same", 8},    // ends exactly at 4096: still this page
        {1, "new", 0},        // the next one starts a new page
        {0, "same", 1},       // no room taken: the next gets the same offset
        {3000, "same", 1},
        {3000, "new", 0},     // does not fit after 3001 bytes
    };
    String previous;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.count);
        Instance room;
        List<String> locator;
        ASSERT_EQ(initiator->getBufferData(bytes(), c.count, room, locator), STATUS_SUCCESS);
        ASSERT_EQ(locator.getCount(), 2);
        String offset;
        valueToString(c.offset, offset);
        EXPECT_EQ(locator[1], offset);
        if (!previous.isEmpty()) {
            if (std::strcmp(c.page, "new") == 0) {
                EXPECT_NE(locator[0], previous);
            } else {
                EXPECT_EQ(locator[0], previous);
            }
        }
        previous = locator[0];
    }
    EXPECT_EQ(initiator->getExchangedData().getPageCount(), 3);
    Instance room;
    List<String> locator;
    EXPECT_EQ(initiator->getBufferData(bytes(), 4097, room, locator), STATUS_FAILURE);
    EXPECT_EQ(locator.getCount(), 0);
}

TEST(ShmExchanger, TheMirrorMapsOnlyRoomsInsideAPage) {
    auto initiator = prepared<SharedMemoryExchangerBoltToBolt>();
    std::unique_ptr<BaseSharedMemoryExchanger> mirror(new SharedMemoryExchangerBoltToBolt(anId()));
    List<Guid> link;
    initiator->getLinkData(link);
    ASSERT_EQ(mirror->linkToMaster(link), STATUS_SUCCESS);

    Instance a, b;
    List<String> la, lb;
    ASSERT_EQ(initiator->getBufferData(bytes(), 8, a, la), STATUS_SUCCESS);
    ASSERT_EQ(initiator->getBufferData(bytes(), 16, b, lb), STATUS_SUCCESS);
    BaseSharedMemoryExchanger::ExchangerClient client;
    client.initialize(nullptr, mirror.get());
    unsigned char* pa = static_cast<unsigned char*>(client.getExchangedDataPoint(la, 8));
    unsigned char* pb = static_cast<unsigned char*>(client.getExchangedDataPoint(lb, 16));
    ASSERT_NE(pa, nullptr);
    ASSERT_EQ(pb, pa + 8);
    EXPECT_EQ(client.getOpenPageCount(), 1);  // one page, opened once
    static_cast<unsigned char*>(a.getData())[3] = 0x5a;
    EXPECT_EQ(pa[3], 0x5a);

    struct Case {
        char const* name;
        char const* guid;  // null: the page's own
        char const* offset;
        U32 size;
    } const refused[] = {
        {"past the page end", nullptr, "4090", 8},
        {"offset beyond the page", nullptr, "5000", 1},
        {"negative offset", nullptr, "-8", 8},
        {"not a number", nullptr, "8x", 8},
        {"an empty offset", nullptr, "", 8},
        {"a path for a Guid", "../../tmp/x", "0", 8},
        {"a Guid with no page", "0A1B2C3D-0000-4000-8000-00000000ABCD", "0", 8},
        {"larger than a page", nullptr, "0", 4097},
        {"a size that wraps past the page end", nullptr, "16", 0xfffffff8u},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.name);
        List<String> forged;
        forged.pushBackItem(c.guid ? String(c.guid) : la[0]);
        forged.pushBackItem(String(c.offset));
        EXPECT_EQ(client.getExchangedDataPoint(forged, c.size), nullptr);
    }
    List<String> three(la);
    three.pushBackItem(String("0"));
    EXPECT_EQ(client.getExchangedDataPoint(three, 8), nullptr);
    EXPECT_EQ(client.getOpenPageCount(), 1);
}

TEST(ShmExchanger, PairsUseTheirFlagsAndEventsAsLaidOut) {
    // Atomic pair: the initiator sends in block A, the mirror in block B.
    auto initiator = prepared<SharedMemoryExchangerBoltToNonBolt>();
    std::unique_ptr<BaseSharedMemoryExchanger> mirror(new SharedMemoryExchangerNonBoltToBolt(anId()));
    List<Guid> link;
    initiator->getLinkData(link);
    ASSERT_EQ(link.getCount(), 1);
    EXPECT_EQ(modeOf(initiator->getSyncMemory().getName()), 0600u);
    ASSERT_EQ(mirror->linkToMaster(link), STATUS_SUCCESS);
    EXPECT_EQ(flagAt(*initiator, BLOCK_A + BUFFER_FREE), 1);
    EXPECT_EQ(flagAt(*initiator, BLOCK_B + BUFFER_FREE), 1);
    struct Step {
        char const* name;
        BaseSharedMemoryExchanger* side;
        void (BaseSharedMemoryExchanger::*op)(ConnectionGroup*);
        MemSize offset;
        I32 after;
    } const steps[] = {
        {"initiator sends", initiator.get(), &BaseSharedMemoryExchanger::waitUntilSendDone, BLOCK_A + BUFFER_FREE, 0},
        {"", initiator.get(), &BaseSharedMemoryExchanger::readyToSend, BLOCK_A + DATA_READY, 1},
        {"mirror sends", mirror.get(), &BaseSharedMemoryExchanger::waitUntilSendDone, BLOCK_B + BUFFER_FREE, 0},
        {"", mirror.get(), &BaseSharedMemoryExchanger::readyToSend, BLOCK_B + DATA_READY, 1},
        {"mirror receives", mirror.get(), &BaseSharedMemoryExchanger::waitUntilReceiveDone, BLOCK_A + DATA_READY, 0},
        {"", mirror.get(), &BaseSharedMemoryExchanger::readyToReceive, BLOCK_A + BUFFER_FREE, 1},
        {"initiator receives", initiator.get(), &BaseSharedMemoryExchanger::waitUntilReceiveDone, BLOCK_B + DATA_READY, 0},
        {"", initiator.get(), &BaseSharedMemoryExchanger::readyToReceive, BLOCK_B + BUFFER_FREE, 1},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.name);
        (s.side->*s.op)(nullptr);
        EXPECT_EQ(flagAt(*initiator, s.offset), s.after);
    }
    EXPECT_FALSE(initiator->isLinkLost());

    // A segment that does not exist links nothing.
    std::unique_ptr<BaseSharedMemoryExchanger> stray(new SharedMemoryExchangerBoltToBolt(anId()));
    List<Guid> none;
    none.pushBackItem(Guid::getNew());
    EXPECT_EQ(stray->linkToMaster(none), STATUS_FAILURE);
    EXPECT_EQ(stray->linkToMaster(List<Guid>()), STATUS_FAILURE);

    // Event pair: the mirror's local direction is the initiator's remote one.
    std::unique_ptr<SharedMemoryExchangerNonBoltToNonBolt> ei(new SharedMemoryExchangerNonBoltToNonBolt(anId()));
    ASSERT_EQ(ei->prepareInitiator(), STATUS_SUCCESS);
    std::unique_ptr<SharedMemoryExchangerNonBoltToNonBolt> em(new SharedMemoryExchangerNonBoltToNonBolt(anId()));
    List<Guid> elink;
    ei->getLinkData(elink);
    ASSERT_EQ(elink.getCount(), 3);
    List<Guid> two(elink);
    two.removeItemAt(2);
    EXPECT_EQ(em->linkToMaster(two), STATUS_FAILURE);
    ASSERT_EQ(em->linkToMaster(elink), STATUS_SUCCESS);
    EXPECT_EQ(em->mLocalSync.mGuid, ei->mRemoteSync.mGuid);
    EXPECT_EQ(em->mRemoteSync.mGuid, ei->mLocalSync.mGuid);
    EXPECT_EQ(ei->mLocalSync.mDataReady->getSystemName(),
              String("/") + ei->mLocalSync.mGuid.toString() + String("__dataReady"));
    EXPECT_EQ(em->mRemoteSync.mDataAvailable->getSystemName(),
              String("/") + ei->mLocalSync.mGuid.toString() + String("__dataAvailable"));
    // The first send of each direction does not wait; the receive waits for it.
    ei->waitUntilSendDone(nullptr);
    ei->readyToSend(nullptr);
    em->waitUntilReceiveDone(nullptr);
    em->readyToReceive(nullptr);
    em->waitUntilSendDone(nullptr);
    em->readyToSend(nullptr);
    ei->waitUntilReceiveDone(nullptr);
    EXPECT_FALSE(ei->isLinkLost());
    EXPECT_FALSE(em->isLinkLost());
}

namespace {

constexpr int kProcessSteps = 2000;

// Initiator here, mirror in a child: values cross a page roll-over both ways, every step.
template <class I, class M>
void twoProcesses() {
    auto initiator = prepared<I>();
    Instance r1, r2, r3;
    List<String> l1, l2, l3;
    ASSERT_EQ(initiator->getBufferData(bytes(), 8, r1, l1), STATUS_SUCCESS);     // offset 0
    ASSERT_EQ(initiator->getBufferData(bytes(), 4088, r2, l2), STATUS_SUCCESS);  // ends at 4096
    ASSERT_EQ(initiator->getBufferData(bytes(), 8, r3, l3), STATUS_SUCCESS);     // the next page
    ASSERT_NE(l3[0], l1[0]);
    List<Guid> link;
    initiator->getLinkData(link);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int faults = 0;
        {
            M mirror(anId());
            BaseSharedMemoryExchanger::ExchangerClient client;
            client.initialize(nullptr, &mirror);
            unsigned char* p1 = static_cast<unsigned char*>(mirror.linkToMaster(link) == STATUS_SUCCESS
                                                                ? client.getExchangedDataPoint(l1, 8)
                                                                : nullptr);
            unsigned char* p2 = static_cast<unsigned char*>(client.getExchangedDataPoint(l2, 4088));
            unsigned char* p3 = static_cast<unsigned char*>(client.getExchangedDataPoint(l3, 8));
            if (p1 == nullptr || p2 == nullptr || p3 == nullptr || client.getOpenPageCount() != 2) ::_exit(90);
            for (int step = 1; step <= kProcessSteps; ++step) {
                mirror.waitUntilReceiveDone(nullptr);
                U64 a = 0, b = 0;
                std::memcpy(&a, p1, 8);
                std::memcpy(&b, p2 + 4080, 8);
                if (a != static_cast<U64>(step) || b != static_cast<U64>(step)) ++faults;
                mirror.readyToReceive(nullptr);
                mirror.waitUntilSendDone(nullptr);
                U64 back = static_cast<U64>(step) * 3;
                std::memcpy(p3, &back, 8);
                mirror.readyToSend(nullptr);
            }
            if (mirror.isLinkLost()) faults += 100;
        }
        ::_exit(faults > 80 ? 80 : faults);
    }
    int faults = 0;
    for (int step = 1; step <= kProcessSteps; ++step) {
        initiator->waitUntilSendDone(nullptr);
        U64 v = static_cast<U64>(step);
        std::memcpy(r1.getData(), &v, 8);
        std::memcpy(static_cast<unsigned char*>(r2.getData()) + 4080, &v, 8);
        initiator->readyToSend(nullptr);
        initiator->waitUntilReceiveDone(nullptr);
        U64 back = 0;
        std::memcpy(&back, r3.getData(), 8);
        if (back != v * 3) ++faults;
        initiator->readyToReceive(nullptr);
        if (initiator->isLinkLost()) break;
    }
    EXPECT_EQ(reap(child), 0);
    EXPECT_EQ(faults, 0);
    EXPECT_FALSE(initiator->isLinkLost());
}

// The child links as the mirror and dies without a word: the initiator's wait ends.
template <class I, class M>
void peerDies() {
    auto initiator = prepared<I>();
    List<Guid> link;
    initiator->getLinkData(link);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        M* mirror = new M(anId());  // never destroyed: the process just ends
        ::_exit(mirror->linkToMaster(link) == STATUS_SUCCESS ? 0 : 1);
    }
    // Reaped while the wait runs, so that the peer's process really is gone.
    int code = -2;
    LogCapture log;
    std::thread reaper([&] { code = reap(child); });
    initiator->waitUntilReceiveDone(nullptr);
    reaper.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(initiator->isLinkLost());
    ASSERT_NE(initiator->linkLostReason(), nullptr);
    EXPECT_STREQ(initiator->linkLostReason(), "the peer process ended without closing the link");
    // Every later step runs on stale values: said, once, naming the exchanger.
    initiator->waitUntilReceiveDone(nullptr);
    EXPECT_EQ(log.count("subsystem;t;s: the peer process"), 1);
    EXPECT_EQ(log.count("ended without closing the link"), 1);
}

// The peer closes its side (an orderly stop): the wait ends without an error.
template <class I, class M>
void peerCloses() {
    auto initiator = prepared<I>();
    List<Guid> link;
    initiator->getLinkData(link);
    LogCapture log;
    {
        M mirror(anId());
        ASSERT_EQ(mirror.linkToMaster(link), STATUS_SUCCESS);
    }
    initiator->waitUntilReceiveDone(nullptr);
    EXPECT_TRUE(initiator->isLinkLost());
    EXPECT_EQ(log.count("ended without closing the link"), 0);
    // A loss for this side's run all the same, until this side stops too.
    ASSERT_NE(initiator->linkLostReason(), nullptr);
    EXPECT_STREQ(initiator->linkLostReason(), "the peer closed its side of the link");
    EXPECT_EQ(initiator->linkPeer(), String("t/s"));
    initiator->stop();
    EXPECT_EQ(initiator->linkLostReason(), nullptr);
}

// This side's own stop ends its wait: no loss to report.
template <class I>
void stoppedHere() {
    auto initiator = prepared<I>();
    initiator->stop();
    initiator->waitUntilReceiveDone(nullptr);
    EXPECT_TRUE(initiator->isLinkLost());
    EXPECT_EQ(initiator->linkLostReason(), nullptr);
}

}  // namespace

TEST(ShmExchanger, TwoProcessesStepAPairAcrossPages) {
    {
        SCOPED_TRACE("BoltToBolt");
        twoProcesses<SharedMemoryExchangerBoltToBolt, SharedMemoryExchangerBoltToBolt>();
    }
    {
        SCOPED_TRACE("NonBoltToBolt with BoltToNonBolt");
        twoProcesses<SharedMemoryExchangerNonBoltToBolt, SharedMemoryExchangerBoltToNonBolt>();
    }
    {
        SCOPED_TRACE("NonBoltToNonBolt");
        twoProcesses<SharedMemoryExchangerNonBoltToNonBolt, SharedMemoryExchangerNonBoltToNonBolt>();
    }
}

TEST(ShmExchanger, AWaitEndsWhenThePeerProcessDies) {
    {
        SCOPED_TRACE("spinning");
        peerDies<SharedMemoryExchangerBoltToBolt, SharedMemoryExchangerBoltToBolt>();
    }
    {
        SCOPED_TRACE("events");
        peerDies<SharedMemoryExchangerNonBoltToNonBolt, SharedMemoryExchangerNonBoltToNonBolt>();
    }
}

// The bound passes before a spinning wait's next look at the peer's process (a loaded core): a peer
// that died is still said as gone, a live one as silent.
template <class E>
struct BoundProbe : E {
    using E::E;
    using E::mustGiveUp;
};

TEST(ShmExchanger, PastTheBoundADeadPeerIsGoneAndALiveOneSilent) {
    for (bool dies : {true, false}) {
        SCOPED_TRACE(dies ? "dead peer" : "live peer");
        BoundProbe<SharedMemoryExchangerBoltToBolt> initiator(anId());
        ASSERT_EQ(initiator.prepareInitiator(), STATUS_SUCCESS);
        List<Guid> link;
        initiator.getLinkData(link);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            auto* mirror = new SharedMemoryExchangerBoltToBolt(anId());  // never destroyed: the process just ends
            char linked = mirror->linkToMaster(link) == STATUS_SUCCESS ? 1 : 0;
            (void)!::write(fds[1], &linked, 1);
            if (!dies) ::pause();  // lives on, silent, until killed below
            ::_exit(0);
        }
        ::close(fds[1]);
        char linked = 0;
        ASSERT_EQ(::read(fds[0], &linked, 1), 1);
        ::close(fds[0]);
        ASSERT_EQ(linked, 1);
        if (dies) {
            EXPECT_EQ(reap(child), 0);
        }
        LogCapture log;
        I64 since = 1;  // a wait begun long ago: past any bound
        EXPECT_EQ(initiator.mustGiveUp(false, &since), dies ? ShmLinkEnd::PEER_GONE : ShmLinkEnd::PEER_SILENT);
        EXPECT_EQ(log.count("ended without closing the link"), dies ? 1 : 0);
        if (!dies) {
            ::kill(child, SIGKILL);
            reap(child);
        }
    }
}

TEST(ShmExchanger, AWaitEndsQuietlyWhenThePeerClosesItsSide) {
    {
        SCOPED_TRACE("spinning");
        peerCloses<SharedMemoryExchangerBoltToBolt, SharedMemoryExchangerBoltToBolt>();
    }
    {
        SCOPED_TRACE("events");
        peerCloses<SharedMemoryExchangerNonBoltToNonBolt, SharedMemoryExchangerNonBoltToNonBolt>();
    }
}

// The peer linked, sent once, then never again (held off, hung): the wait after the first ends on
// the run bound as a lost link.
template <class I, class M>
void peerFallsSilent() {
    auto initiator = prepared<I>();
    List<Guid> link;
    initiator->getLinkData(link);
    M mirror(anId());
    ASSERT_EQ(mirror.linkToMaster(link), STATUS_SUCCESS);
    initiator->start();
    ASSERT_EQ(initiator->runBoundMs(), 50);
    mirror.waitUntilSendDone(nullptr);
    mirror.readyToSend(nullptr);
    initiator->waitUntilReceiveDone(nullptr);
    initiator->readyToReceive(nullptr);
    EXPECT_FALSE(initiator->isLinkLost());
    initiator->waitUntilReceiveDone(nullptr);
    EXPECT_TRUE(initiator->isLinkLost());
    ASSERT_NE(initiator->linkLostReason(), nullptr);
    EXPECT_STREQ(initiator->linkLostReason(), "the peer stayed silent for the link's bound");
}

TEST(ShmExchanger, AWaitOnASilentPeerEndsOnTheBound) {
    setenv("TAVO_LINK_TIMEOUT", "0.05", 1);
    {
        SCOPED_TRACE("spinning");
        peerFallsSilent<SharedMemoryExchangerBoltToBolt, SharedMemoryExchangerBoltToBolt>();
    }
    {
        SCOPED_TRACE("events");
        peerFallsSilent<SharedMemoryExchangerNonBoltToNonBolt, SharedMemoryExchangerNonBoltToNonBolt>();
    }
    unsetenv("TAVO_LINK_TIMEOUT");
}

TEST(ShmExchanger, TheWaitsBoundsComeFromTheEnvironment) {
    struct Case {
        char const* timeout;  // TAVO_LINK_TIMEOUT (null: unset)
        char const* debug;    // TAVO_DEBUG
        int first, run;
    } const cases[] = {
        {nullptr, nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {"2.5", nullptr, SubSystemExchanger::kFirstBoundMs, 2500},
        {"20", nullptr, 20000, 20000},
        {"junk", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {"-1", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        // The whole text in decimal notation, as the links read it.
        {"0x10", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {" 2", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {"2abc", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {"", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {"Infinity", nullptr, SubSystemExchanger::kFirstBoundMs, SubSystemExchanger::kRunBoundMs},
        {nullptr, "ON", SubSystemExchanger::kDebugBoundMs, SubSystemExchanger::kDebugBoundMs},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.timeout != nullptr ? c.timeout : c.debug != nullptr ? c.debug : "none");
        if (c.timeout != nullptr) setenv("TAVO_LINK_TIMEOUT", c.timeout, 1);
        if (c.debug != nullptr) setenv("TAVO_DEBUG", c.debug, 1);
        SharedMemoryExchangerBoltToBolt e(anId());
        e.start();
        EXPECT_EQ(e.firstBoundMs(), c.first);
        EXPECT_EQ(e.runBoundMs(), c.run);
        unsetenv("TAVO_LINK_TIMEOUT");
        unsetenv("TAVO_DEBUG");
    }
}

// A flag word that is neither 0 nor 1 was written over: the wait ends as a lost link, not as data.
TEST(ShmExchanger, AFlagWrittenOverEndsTheWaitAsALostLink) {
    auto initiator = prepared<SharedMemoryExchangerBoltToBolt>();
    std::unique_ptr<BaseSharedMemoryExchanger> mirror(new SharedMemoryExchangerBoltToBolt(anId()));
    List<Guid> link;
    initiator->getLinkData(link);
    ASSERT_EQ(mirror->linkToMaster(link), STATUS_SUCCESS);
    unsigned char* sync = static_cast<unsigned char*>(initiator->getSyncMemory().getMemoryPtr());
    __atomic_store_n(reinterpret_cast<I32*>(sync + BLOCK_B + DATA_READY), 0x5a5a5a5a, __ATOMIC_SEQ_CST);
    initiator->waitUntilReceiveDone(nullptr);
    EXPECT_TRUE(initiator->isLinkLost());
    ASSERT_NE(initiator->linkLostReason(), nullptr);
    EXPECT_STREQ(initiator->linkLostReason(), "its flags in the shared segment were written over");
}

// A peer that ended is gone even while no one has reaped it yet.
TEST(ShmExchanger, AProcessThatEndedIsGoneReapedOrNot) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Not reaped: the child stays a zombie until waitpid.
    bool zombie = false;
    for (int i = 0; i < 2000 && !zombie; ++i) {
        siginfo_t info{};
        zombie = ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(zombie);
    EXPECT_FALSE(processExists(child));
    EXPECT_EQ(reap(child), 0);
    EXPECT_TRUE(processExists(static_cast<I32>(::getpid())));
    EXPECT_FALSE(processExists(0));
    EXPECT_FALSE(processExists(-1));
}

TEST(ShmExchanger, AWaitEndedByThisSidesStopIsNoLoss) {
    {
        SCOPED_TRACE("spinning");
        stoppedHere<SharedMemoryExchangerBoltToBolt>();
    }
    {
        SCOPED_TRACE("events");
        stoppedHere<SharedMemoryExchangerNonBoltToNonBolt>();
    }
}
