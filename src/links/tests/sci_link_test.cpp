// SCI links' rules (segment ids, frame packets, the library path a SCIHOME gives) and our SCI
// library's checks between two processes: maps and copies within the segment, a vanished node.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "links/sci/CommRtDolphin.h"
#include "links/sci/SciApi.h"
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
    ASSERT_TRUE(init && term && openSd && nodeId && create && mapLocal && avail && connect && mapRemote && memCpy &&
                probe && unmap && disconnect);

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
    term();
    // What the dead process left behind is its fabric's to reclaim; this test removes it.
    std::string head = "/tavosci_" + fabric + "_n" + std::to_string(remote);
    shm_unlink((head + "_s77").c_str());
    unlink(("/dev/shm" + head).c_str());
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
    unsetenv("TAVO_SCI_FABRIC");
}
}  // namespace
