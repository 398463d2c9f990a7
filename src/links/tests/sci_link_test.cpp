// SCI links' rules (segment ids, frame packets, the library path a SCIHOME gives), our SCI
// library's checks between two processes (maps and copies within the segment, a vanished node), and
// the start-up with one or two adapters per machine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <time.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "links/sci/CommRtDolphin.h"
#include "links/sci/SciApi.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"

namespace {
struct IdCase {
    int send;
    unsigned a, b;
    uint32_t local, remote;
};

TEST(SciRules, SegmentIdsFollowTheTableAndMeetAcrossTheLink)
{
    const IdCase cases[] = {
        {1, 3, 5, 3 * 65536 + 5 * 256, 5 * 65536 + 3 * 256},
        {1, 5, 3, 3 * 65536 + 5, 5 * 65536 + 3},
        {0, 3, 5, 5 * 65536 + 3, 3 * 65536 + 5},
        {0, 5, 3, 5 * 65536 + 3 * 256, 3 * 65536 + 5 * 256},
        {1, 4, 4, 4 * 65536 + 4, 4 * 65536 + 4},
    };
    for (const IdCase& c : cases) {
        uint32_t l = 0, r = 0;
        CommRtDolphinSegmentIds(c.send, c.a, c.b, &l, &r);
        EXPECT_EQ(l, c.local) << c.send << " " << c.a << " " << c.b;
        EXPECT_EQ(r, c.remote) << c.send << " " << c.a << " " << c.b;
    }
    // The data of 5 for 3 lies in 5 x 65536 + 3 on 3's machine, that of 3 for 5 in 5 x 65536 + 3 x 256.
    for (unsigned s : {3u, 5u}) {
        unsigned r = s == 3 ? 5 : 3;
        uint32_t sendLocal, sendRemote, recvLocal, recvRemote;
        CommRtDolphinSegmentIds(1, s, r, &sendLocal, &sendRemote);
        CommRtDolphinSegmentIds(0, r, s, &recvLocal, &recvRemote);
        EXPECT_EQ(sendRemote, recvLocal);
        EXPECT_EQ(sendRemote, s == 5 ? 5u * 65536 + 3 : 5u * 65536 + 3 * 256);
    }
}

TEST(SciRules, FramesAlwaysHoldTheCounterAfterTheData)
{
    const uint32_t cases[][2] = {{0, 1}, {124, 1}, {125, 2}, {128, 2}, {252, 2}, {253, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(CommRtDolphinPackets(c[0]), c[1]) << c[0];
        EXPECT_GE(CommRtDolphinPackets(c[0]) * 128, c[0] + 4) << c[0];
    }
}

class SciHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sci_home_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0755), 0);
        FILE* f = fopen((dir + "/lib/libsisci.so").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(chmod((dir + "/lib/libsisci.so").c_str(), 0644), 0);
    }
    void TearDown() override
    {
        unlink((dir + "/lib/libsisci.so").c_str());
        rmdir((dir + "/lib").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

TEST_F(SciHome, TrailingSlashGivesTheSamePathAndUnsetUsesTheLoaderSearch)
{
    char a[4096], b[4096], c[4096];
    ASSERT_EQ(CommRtDolphinLibraryPath(dir.c_str(), a, sizeof a), 0);
    ASSERT_EQ(CommRtDolphinLibraryPath((dir + "/").c_str(), b, sizeof b), 0);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::string(a), dir + "/lib/libsisci.so");
    ASSERT_EQ(CommRtDolphinLibraryPath(nullptr, c, sizeof c), 0);
    EXPECT_STREQ(c, "libsisci.so");
}

TEST_F(SciHome, UnsafeFoldersAreRefused)
{
    char out[4096];
    EXPECT_EQ(CommRtDolphinLibraryPath("relative/home", out, sizeof out), 22);
    // A relative name of the same safe folder: what it names would follow the working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string up;
    for (const char* p = cwd; *p != '\0'; ++p)
        if (*p == '/' && p[1] != '\0') up += "../";
    EXPECT_EQ(CommRtDolphinLibraryPath((up + dir.substr(1)).c_str(), out, sizeof out), 22) << up + dir.substr(1);
    // A folder another user owns (only root can hand one over to try it).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.c_str(), 4321, 4321), 0);
        EXPECT_EQ(CommRtDolphinLibraryPath(dir.c_str(), out, sizeof out), 22);
        ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(CommRtDolphinLibraryPath((dir + "/missing").c_str(), out, sizeof out), 22);
    // Anyone who may change the folder, its lib/ or the library could choose the code we load.
    for (const std::string& p : {dir, dir + "/lib", dir + "/lib/libsisci.so"}) {
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        ASSERT_EQ(chmod(p.c_str(), st.st_mode | S_IWOTH), 0);
        EXPECT_EQ(CommRtDolphinLibraryPath(dir.c_str(), out, sizeof out), 22) << p;
        ASSERT_EQ(chmod(p.c_str(), st.st_mode & 07777), 0);
    }
    EXPECT_EQ(CommRtDolphinLibraryPath(dir.c_str(), out, sizeof out), 0);
    EXPECT_EQ(CommRtDolphinLibraryPath(dir.c_str(), out, 10), 22);
}

std::string slurp(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The send/receive debug logs are opened at a fixed folder: never through a link, only as our own
// regular files (0600).
TEST_F(SciHome, DebugLogsNeverFollowALink)
{
    std::string fabric = "scilog" + std::to_string(getpid());
    setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
    setenv("SCIHOME", TAVO_SCI_HOME, 1);
    setenv("DOLPHIN_DEBUG_SEND_RECEIVE", "on", 1);
    TavoLogicalNode = 1;
    CommRtDolphinSetLogDir(dir.c_str());
    double value = 0;
    COMMRT_CONN conn{};
    conn.remoteLogicalNode = 2;
    conn.dataDescr = CommRtMakeBlockList(&value, 1, sizeof value);
    COMMRT_CONN* one = &conn;
    COMMRT_XFER_LIST sends{1, sizeof value, &one};
    std::string victim = dir + "/victim";
    FILE* f = fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me", f);
    fclose(f);
    for (bool linked : {true, false}) {
        if (linked) {
            ASSERT_EQ(symlink(victim.c_str(), (dir + "/send_log.txt").c_str()), 0);
        }
        COMMRT_EXTRA_INFO* info = nullptr;
        COMMRT_EXTRA_INIT_FUNC fn = nullptr;
        ASSERT_EQ(CommRtInitDolphin(&sends, nullptr, &info, &fn), 0);
        EXPECT_NE(info, nullptr);
        EXPECT_NE(fn, nullptr);
        free(info);
        CommRtCloseDolphin();
        EXPECT_EQ(slurp(victim), "keep me");
        if (!linked) {
            struct stat st;
            ASSERT_EQ(stat((dir + "/send_log.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(slurp(dir + "/send_log.txt"), "Start a new load!!!!!!\n");
            EXPECT_EQ(slurp(dir + "/recv_log.txt"), "Start a new load!!!!!!\n");
        }
        for (const char* n : {"/send_log.txt", "/recv_log.txt"}) unlink((dir + n).c_str());
    }
    unlink(victim.c_str());
    free(conn.dataDescr);
    CommRtDolphinSetLogDir(nullptr);
    for (const char* v : {"TAVO_SCI_FABRIC", "SCIHOME", "DOLPHIN_DEBUG_SEND_RECEIVE"}) unsetenv(v);
}

// Our SCI library, resolved as the links resolve it.
struct Sci {
    void* h = nullptr;
    template <typename F>
    F get(const char* name)
    {
        return reinterpret_cast<F>(dlsym(h, (std::string("_SISCI_PUBLIC_FUNC_MT_") + name).c_str()));
    }
};

TEST(SciLibrary, MapsAndCopiesStayWithinTheSegmentAndAVanishedNodeIsRefused)
{
    std::string fabric = "scitest" + std::to_string(getpid());
    setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
    Sci sci;
    sci.h = dlopen(TAVO_SCI_HOME "/lib/libsisci.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sci.h, nullptr) << dlerror();
    auto init = sci.get<SciInitializeFn>("SCIInitialize");
    auto term = sci.get<SciTerminateFn>("SCITerminate");
    auto openSd = sci.get<SciOpenFn>("SCIOpen");
    auto nodeId = sci.get<SciGetLocalNodeIdFn>("SCIGetLocalNodeId");
    auto create = sci.get<SciCreateSegmentFn>("SCICreateSegment");
    auto mapLocal = sci.get<SciMapLocalSegmentFn>("SCIMapLocalSegment");
    auto avail = sci.get<SciSetSegmentAvailableFn>("SCISetSegmentAvailable");
    auto connect = sci.get<SciConnectSegmentFn>("SCIConnectSegment");
    auto mapRemote = sci.get<SciMapRemoteSegmentFn>("SCIMapRemoteSegment");
    auto memCpy = sci.get<SciMemCpyFn>("SCIMemCpy");
    auto probe = sci.get<SciProbeNodeFn>("SCIProbeNode");
    auto unmap = sci.get<SciUnmapSegmentFn>("SCIUnmapSegment");
    auto disconnect = sci.get<SciDisconnectSegmentFn>("SCIDisconnectSegment");
    auto closeSd = sci.get<SciCloseFn>("SCIClose");
    ASSERT_TRUE(init && term && openSd && nodeId && create && mapLocal && avail && connect && mapRemote && memCpy &&
                probe && unmap && disconnect && closeSd);

    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The remote machine: one segment of 256 bytes, id 77, available.
        sci_error_t err;
        sci_desc_t sd;
        sci_local_segment_t seg;
        sci_map_t map;
        unsigned id = 0;
        init(0, &err);
        openSd(&sd, 0, &err);
        nodeId(0, &id, 0, &err);
        create(sd, &seg, 77, 256, nullptr, nullptr, 0, &err);
        volatile uint32_t* p = static_cast<volatile uint32_t*>(mapLocal(seg, &map, 0, 256, nullptr, 0, &err));
        avail(seg, 0, 0, &err);
        if (write(ready[1], &id, sizeof id) != sizeof id) _exit(1);
        char c;
        if (read(hold[0], &c, 1) != 1) _exit(2);
        _exit(p[32] == 0xabcd ? 0 : 3);  // killed before this in the end
    }
    unsigned remote = 0;
    ASSERT_EQ(read(ready[0], &remote, sizeof remote), (ssize_t)sizeof remote);
    sci_error_t err;
    sci_desc_t sd;
    unsigned own = 0;
    init(0, &err);
    openSd(&sd, 0, &err);
    nodeId(0, &own, 0, &err);
    EXPECT_NE(own, remote);

    sci_remote_segment_t rs = nullptr;
    connect(sd, &rs, remote, 78, 0, nullptr, nullptr, 0xffffffffu, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_NO_SUCH_SEGMENT);
    connect(sd, &rs, remote, 77, 0, nullptr, nullptr, 0xffffffffu, 0, &err);
    ASSERT_EQ(err, (sci_error_t)SCI_ERR_OK);
    sci_map_t m = nullptr;
    EXPECT_EQ(mapRemote(rs, &m, 0, 512, nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mapRemote(rs, &m, 200, 128, nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_OUT_OF_RANGE);
    ASSERT_NE(mapRemote(rs, &m, 0, 256, nullptr, 0, &err), nullptr);
    uint32_t block[32] = {};
    block[0] = 0xabcd;
    memCpy(nullptr, block, m, 200, sizeof block, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_OUT_OF_RANGE);
    memCpy(nullptr, block, m, 128, sizeof block, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_OK);
    probe(sd, 0, remote, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_OK);

    // The remote process dies: its node no longer answers and its segments cannot be reached.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    probe(sd, 0, remote, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_NO_LINK_ACCESS);
    sci_remote_segment_t again = nullptr;
    connect(sd, &again, remote, 77, 0, nullptr, nullptr, 0xffffffffu, 0, &err);
    EXPECT_EQ(err, (sci_error_t)SCI_ERR_NO_LINK_ACCESS);
    unmap(m, 0, &err);
    disconnect(rs, 0, &err);
    closeSd(sd, 0, &err);
    term();
    // What the dead process left behind is its fabric's to reclaim; this test removes it.
    std::string head = "/tavosci_" + fabric + "_n" + std::to_string(remote);
    shm_unlink((head + "_s77").c_str());
    unlink(("/dev/shm" + head).c_str());
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
    unsetenv("TAVO_SCI_FABRIC");
}
// The published items of a start-up record.
std::vector<COMMRT_DOLPHIN_EXTRA_INFO_ITEM> itemsOf(const COMMRT_EXTRA_INFO* info)
{
    std::vector<COMMRT_DOLPHIN_EXTRA_INFO_ITEM> out;
    uint32_t n = 0;
    memcpy(&n, info->info, 4);
    EXPECT_EQ(info->nodeInfoLen, COMMRT_DOLPHIN_EXTRA_INFO_HEAD + COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE * n);
    for (uint32_t k = 0; k < n; ++k) {
        COMMRT_DOLPHIN_EXTRA_INFO_ITEM it;
        memcpy(&it, info->info + 4 + 12 * k, sizeof it);
        out.push_back(it);
    }
    return out;
}

size_t recordSize(const COMMRT_EXTRA_INFO* info) { return COMMRT_EXTRA_INFO_HEAD + info->nodeInfoLen; }

// The combined body of the extra-information exchange from the nodes' records, in the order given.
std::vector<uint8_t> commonOf(const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> body(2);
    uint16_t n = static_cast<uint16_t>(records.size());
    memcpy(body.data(), &n, 2);
    for (const auto& r : records) body.insert(body.end(), r.begin(), r.end());
    return body;
}

// One process's links on our SCI library: a fabric of its own, one link of a double to node 2.
std::vector<uint8_t> swapRecords(const COMMRT_EXTRA_INFO* own, int out, int in);

class SciStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        fabric = "scistart" + std::to_string(getpid());
        setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
        setenv("SCIHOME", TAVO_SCI_HOME, 1);
        TavoLogicalNode = 1;
        TavoErrorStatus = 0;
        conn.remoteLogicalNode = 2;
        conn.dataDescr = CommRtMakeBlockList(&value, 1, sizeof value);
        one = &conn;
        list = COMMRT_XFER_LIST{1, sizeof value, &one};
    }
    void TearDown() override
    {
        CommRtCloseDolphin();
        free(conn.dataDescr);
        TavoErrorStatus = 0;
        for (const char* v : {"TAVO_SCI_FABRIC", "SCIHOME", "TAVO_SCI_ADAPTERS", "DOLPHIN_USE_BOARD_NB"}) unsetenv(v);
    }
    // This node's side of the meeting of nodes 1 and 2 over a pipe pair: the records are swapped
    // and the common record (node 1's first) goes to the extra-init. Its result; -10 when the init
    // failed, -11 when the swap did.
    int meet(int out, int in)
    {
        bool first = TavoLogicalNode == 1;
        COMMRT_EXTRA_INFO* info = nullptr;
        COMMRT_EXTRA_INIT_FUNC fn = nullptr;
        if ((first ? CommRtInitDolphin(&list, nullptr, &info, &fn) : CommRtInitDolphin(nullptr, &list, &info, &fn)) != 0) {
            free(info);
            return -10;
        }
        std::vector<uint8_t> other = swapRecords(info, out, in);
        const uint8_t* own = reinterpret_cast<const uint8_t*>(info);
        std::vector<uint8_t> mine(own, own + recordSize(info));
        free(info);
        if (other.empty()) return -11;
        std::vector<uint8_t> body = first ? commonOf({mine, other}) : commonOf({other, mine});
        unsigned done = 1;
        return fn(reinterpret_cast<const COMMRT_COMMON_EXTRA_INFO*>(body.data()), body.size(), &done);
    }
    std::string fabric;
    double value = 0;
    COMMRT_CONN conn{};
    COMMRT_CONN* one = nullptr;
    COMMRT_XFER_LIST list{};
};

struct AdapterCase {
    const char* adapters;  // TAVO_SCI_ADAPTERS
    const char* board;     // DOLPHIN_USE_BOARD_NB, or null
    std::vector<uint32_t> found;  // adapter numbers of the records, in order
};

// Adapter a of our library reaches ring a only (node ids 4 + 64a to 64 + 64a).
bool onRing(uint32_t id, uint32_t ring) { return id >= 4 + 64 * ring && id <= 64 + 64 * ring; }

TEST_F(SciStartup, EachAdapterListsTheNodesItReachesAndTheFirstAdapterIsPublishedFirst)
{
    const AdapterCase cases[] = {
        {"0", nullptr, {0}},
        {"0,1", nullptr, {0, 1}},
        {"0,1", "1", {1}},
        {"1", nullptr, {1}},
        {"0,1", "0", {0}},
    };
    for (const AdapterCase& c : cases) {
        SCOPED_TRACE(std::string(c.adapters) + " board " + (c.board ? c.board : "-"));
        setenv("TAVO_SCI_ADAPTERS", c.adapters, 1);
        if (c.board) setenv("DOLPHIN_USE_BOARD_NB", c.board, 1);
        else unsetenv("DOLPHIN_USE_BOARD_NB");
        COMMRT_EXTRA_INFO* info = nullptr;
        COMMRT_EXTRA_INIT_FUNC fn = nullptr;
        ASSERT_EQ(CommRtInitDolphin(&list, nullptr, &info, &fn), 0);
        const COMMRT_DOLPHIN_CARDS* cards = CommRtDolphinCards();
        ASSERT_EQ(cards->numCards, c.found.size());
        std::vector<COMMRT_DOLPHIN_EXTRA_INFO_ITEM> items = itemsOf(info);
        size_t at = 0;
        for (uint32_t k = 0; k < cards->numCards; ++k) {
            const COMMRT_DOLPHIN_CARD_LOCAL_INFO& card = cards->cardLocal[k];
            EXPECT_EQ(card.localAdapterNb, c.found[k]);
            EXPECT_EQ(card.localNodeId, 1u);
            EXPECT_TRUE(onRing(card.localPhysNode, card.localAdapterNb)) << card.localPhysNode;
            // Every other machine of its ring, and nothing of the other ring.
            EXPECT_EQ(card.numActiveLinks, 15u);
            for (uint32_t r = 0; r < card.numActiveLinks; ++r) {
                EXPECT_TRUE(onRing(card.remoteCard[r].PhysNode, card.localAdapterNb)) << card.remoteCard[r].PhysNode;
                EXPECT_NE(card.remoteCard[r].PhysNode, card.localPhysNode);
                ASSERT_LT(at, items.size());
                EXPECT_EQ(items[at].localLogicalNode, 1);
                EXPECT_EQ(static_cast<uint32_t>(items[at].localPhysNode), card.localPhysNode);
                EXPECT_EQ(static_cast<uint32_t>(items[at].remotePhysNode), card.remoteCard[r].PhysNode);
                ++at;
            }
        }
        EXPECT_EQ(at, items.size());
        free(info);
        CommRtCloseDolphin();
    }
}

TEST_F(SciStartup, NoAdapterOrAnAbsentBoardIsRefused)
{
    const AdapterCase cases[] = {{"1", "0", {}}, {"0", "2", {}}, {"0", "x", {}}};
    for (const AdapterCase& c : cases) {
        SCOPED_TRACE(std::string(c.adapters) + " board " + c.board);
        setenv("TAVO_SCI_ADAPTERS", c.adapters, 1);
        setenv("DOLPHIN_USE_BOARD_NB", c.board, 1);
        TavoErrorStatus = 0;
        COMMRT_EXTRA_INFO* info = nullptr;
        COMMRT_EXTRA_INIT_FUNC fn = nullptr;
        EXPECT_EQ(CommRtInitDolphin(&list, nullptr, &info, &fn), 3);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_DOLPHIN_INIT);
    }
}

// A remote node that published nothing: the start-up names the missing connection and closes the
// transport, in either direction.
TEST_F(SciStartup, ARemoteThatPublishedNoItemStopsTheStartUp)
{
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        TavoErrorStatus = 0;
        COMMRT_EXTRA_INFO* info = nullptr;
        COMMRT_EXTRA_INIT_FUNC fn = nullptr;
        ASSERT_EQ(CommRtInitDolphin(send ? &list : nullptr, send ? nullptr : &list, &info, &fn), 0);
        ASSERT_NE(fn, nullptr);
        // Node 2 is in the exchange but published an empty record.
        COMMRT_EXTRA_INFO silent{};
        silent.logicalNode = 2;
        const uint8_t* own = reinterpret_cast<const uint8_t*>(info);
        const uint8_t* other = reinterpret_cast<const uint8_t*>(&silent);
        std::vector<uint8_t> body = commonOf({{own, own + recordSize(info)}, {other, other + COMMRT_EXTRA_INFO_HEAD}});
        free(info);
        unsigned done = 1;
        EXPECT_EQ(fn(reinterpret_cast<const COMMRT_COMMON_EXTRA_INFO*>(body.data()), body.size(), &done), 22);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_DOLPHIN_INIT);
        EXPECT_STREQ(TavoGetSourceError(), "DolphinExtraInitFunc");
        void* c = nullptr;
        COMMRT_XFER_FUNC x = nullptr;
        EXPECT_EQ(send ? CommRtSendPrepDolphin(2, &c, &x) : CommRtRecvPrepDolphin(2, &c, &x), 22);
    }
    // Nothing of ours is left on the fabric.
    int left = 0;
    if (DIR* d = opendir("/dev/shm")) {
        std::string head = "tavosci_" + fabric + "_";
        while (dirent* e = readdir(d)) left += std::string(e->d_name).rfind(head, 0) == 0;
        closedir(d);
    }
    EXPECT_EQ(left, 0);
}

int readAll(int fd, void* p, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, static_cast<char*>(p) + got, n - got);
        if (r <= 0) return -1;
        got += static_cast<size_t>(r);
    }
    return 0;
}

// This process's record to `out`, then the other's from `in`. Empty on a failure.
std::vector<uint8_t> swapRecords(const COMMRT_EXTRA_INFO* own, int out, int in)
{
    uint32_t n = static_cast<uint32_t>(recordSize(own));
    if (write(out, &n, 4) != 4 || write(out, own, n) != static_cast<ssize_t>(n)) return {};
    uint32_t m = 0;
    if (readAll(in, &m, 4) != 0 || m > 65536) return {};
    std::vector<uint8_t> other(m);
    if (readAll(in, other.data(), m) != 0) return {};
    return other;
}

// Node 2's machine has only its second adapter: node 1 must send through its own second adapter,
// the one on that ring, not through its first. The value then arrives.
TEST_F(SciStartup, ALinkGoesThroughTheAdapterThatReachesTheRemoteOne)
{
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Node 2: receives the double of node 1.
        alarm(60);
        setenv("TAVO_SCI_ADAPTERS", "1", 1);
        TavoLogicalNode = 2;
        conn.remoteLogicalNode = 1;
        int met = meet(toParent[1], toChild[0]);
        if (met != 0) _exit(met < 0 ? -met : 12);
        void *c = nullptr, *x = nullptr, *mem = nullptr;
        COMMRT_XFER_FUNC f = nullptr;
        if (CommRtRecvPrepDolphin(1, &c, &f) != 0 || CommRtBufPrepDolphin(c, nullptr, COMMRT_OPER_RECV, &x, &mem) != 0)
            _exit(13);
        int rc = f(c, x, mem);
        CommRtCloseDolphin();
        _exit(rc != 0 ? 14 : value == 2.5 ? 0 : 15);
    }
    setenv("TAVO_SCI_ADAPTERS", "0,1", 1);
    int met = meet(toChild[1], toParent[0]);
    EXPECT_EQ(met, 0);
    if (met == 0) {
        void *c = nullptr, *x = nullptr, *mem = nullptr;
        COMMRT_XFER_FUNC f = nullptr;
        ASSERT_EQ(CommRtSendPrepDolphin(2, &c, &f), 0);
        ASSERT_EQ(CommRtBufPrepDolphin(c, nullptr, COMMRT_OPER_SEND, &x, &mem), 0);
        value = 2.5;
        EXPECT_EQ(f(c, x, mem), 0);
    }
    for (int fd : {toChild[1], toParent[0]}) close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CommRtCloseDolphin();
    for (int fd : {toChild[0], toParent[1]}) close(fd);
}

// The start-up test word: a sender whose sequence reports the word's transfer failed for good fails
// its link's preparation (never reports a link that carries nothing as ready); a receiver whose word
// never comes (its sender met it and went before sending) fails its start-up once the sender is gone,
// never takes the word for arrived. Either way both ends end by themselves and leave nothing on the
// fabric.
TEST_F(SciStartup, AStartUpWordNotSentOrNeverArrivingFailsItsLink)
{
    struct Case {
        const char* what;
        bool senderPrepares;  // false: the sender goes after the records' swap
        int receiverResult;   // the receiver's start-up: 0, or 5 (the word did not come)
    } const cases[] = {
        {"the word's sequence is lost", true, 0},
        {"the sender goes before its word", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Node 2: offers its receive segment and waits for the word.
            alarm(60);
            TavoLogicalNode = 2;
            conn.remoteLogicalNode = 1;
            int met = meet(toParent[1], toChild[0]);
            CommRtCloseDolphin();
            _exit(met < 0 ? 100 - met : met);
        }
        if (c.senderPrepares) {
            setenv("TAVO_SCI_SEQUENCE_LOST", "1", 1);
            int met = meet(toChild[1], toParent[0]);
            EXPECT_NE(met, -10) << "the init failed";
            EXPECT_NE(met, -11) << "the swap failed";
            EXPECT_NE(met, 0) << "a word never sent was taken as sent";
            unsetenv("TAVO_SCI_SEQUENCE_LOST");
        } else {
            COMMRT_EXTRA_INFO* info = nullptr;
            COMMRT_EXTRA_INIT_FUNC fn = nullptr;
            ASSERT_EQ(CommRtInitDolphin(&list, nullptr, &info, &fn), 0);
            EXPECT_FALSE(swapRecords(info, toChild[1], toParent[0]).empty());
            free(info);
        }
        CommRtCloseDolphin();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the receiving side did not end by itself: " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.receiverResult);
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
        int left = 0;
        if (DIR* d = opendir("/dev/shm")) {
            std::string head = "tavosci_" + fabric + "_";
            while (dirent* e = readdir(d)) left += std::string(e->d_name).rfind(head, 0) == 0;
            closedir(d);
        }
        EXPECT_EQ(left, 0) << "objects of the fabric outlived the test";
    }
}

// A start-up word whose sequence never settles is waited for asleep, not by spinning: the sender's
// wait (ended here by a stop request) leaves the processor to others.
TEST_F(SciStartup, AStartUpWordThatNeverSettlesIsWaitedForAsleep)
{
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        TavoLogicalNode = 2;
        conn.remoteLogicalNode = 1;
        int met = meet(toParent[1], toChild[0]);
        CommRtCloseDolphin();
        _exit(met < 0 ? 100 - met : met);
    }
    setenv("TAVO_SCI_SEQUENCE_LOST", "pending", 1);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    });
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto t0 = std::chrono::steady_clock::now();
    int met = meet(toChild[1], toParent[0]);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    stopper.join();
    unsetenv("TAVO_SCI_SEQUENCE_LOST");
    GBLbuf.stopExecutionFlag = 0;
    const long cpuMs = (c1.tv_sec - c0.tv_sec) * 1000 + (c1.tv_nsec - c0.tv_nsec) / 1000000;
    EXPECT_NE(met, 0) << "a word never confirmed was taken as sent";
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
    EXPECT_LT(cpuMs, 300) << "the wait spun for " << ms << " ms";
    CommRtCloseDolphin();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(SciCallbacks, LostOrRemovedSegmentsAreGivenUpAndPassingTroubleIsWaitedOut)
{
    const struct {
        sci_segment_cb_reason_t reason;
        sci_callback_action_t action;
    } cases[] = {
        {SCI_CB_CONNECT, SCI_CALLBACK_CONTINUE},        {SCI_CB_DISCONNECT, SCI_CALLBACK_CANCEL},
        {SCI_CB_NOT_OPERATIONAL, SCI_CALLBACK_CONTINUE}, {SCI_CB_OPERATIONAL, SCI_CALLBACK_CONTINUE},
        {SCI_CB_LOST, SCI_CALLBACK_CANCEL},             {static_cast<sci_segment_cb_reason_t>(6), SCI_CALLBACK_CANCEL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localSegment_cb(nullptr, nullptr, c.reason, 8, 0, SCI_ERR_OK), c.action) << c.reason;
        EXPECT_EQ(remoteSegment_cb(nullptr, nullptr, c.reason, SCI_ERR_OK), c.action) << c.reason;
    }
}
}  // namespace
