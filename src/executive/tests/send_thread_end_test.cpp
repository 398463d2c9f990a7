// The send thread's end ends the waits for its finishes: what it was given will never be finished,
// so a close-down or a start-up that waits for it must not sleep on to its time limit. A stop
// request ends the send thread's wait for the host's reply connection at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoSocket.h"
#include "executive/tests/host_target_fixture.h"

namespace {

// Queues one file request of `client` on the send thread; its slot in *queued.
void queueFile(int client, FILE_CMD_TYPE cmd, uint32_t bytes, TargetReq** queued = nullptr)
{
    TargetReq* s = TR_GetFreeSlot(TO_FILE, client);
    ASSERT_NE(nullptr, s);
    if (queued != nullptr) *queued = s;
    s->clientId = static_cast<uint8_t>(client);
    s->u.toFile.cmd = cmd;
    s->u.toFile.mode = TR_WRITE_BIN;
    s->nbData = bytes > 0 ? 1 : 0;
    s->data[0] = {0, bytes};
    TR_QueueSlot(TO_FILE, client, s);
}

// Opens `client`'s file on the send thread and puts a 4 KiB pipe under its descriptor: the file
// then drains as fast as the pipe's read end (in *readEnd) is read.
void openOnSmallPipe(int client, CS_DATA* B, int* readEnd)
{
    TargetReq* open = nullptr;
    ASSERT_NO_FATAL_FAILURE(queueFile(client, TV_FOPEN, 0, &open));
    for (int i = 0; i < 1000 && __atomic_load_n(&open->bActive, __ATOMIC_ACQUIRE); ++i) usleep(10000);
    FILE* f = TavoHostFile_Get(CS_FileHandle(B));
    ASSERT_NE(nullptr, f);
    int pipeEnds[2];
    ASSERT_EQ(0, pipe2(pipeEnds, O_CLOEXEC));
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GE(dup2(pipeEnds[1], fileno(f)), 0);
    close(pipeEnds[1]);
    *readEnd = pipeEnds[0];
}

// A stopped send thread first serves what its lists hold. One that does so slowly but keeps
// finishing requests (a file writer behind on a loaded machine) is waited for beyond the stop's
// time limit, by the stop itself and by the close-down after a stop signal, so its file gets every
// byte; one that finishes nothing is given up at that limit.
TEST(SendThreadEnd, AStopWaitsWhileTheSendThreadKeepsFinishing)
{
    enum Ending { kStopDrained, kStopStuck, kCloseAfterStopSignal };
    for (const Ending ending : {kStopDrained, kStopStuck, kCloseAfterStopSignal}) {
        SCOPED_TRACE(ending == kStopDrained  ? "the stop, the file drained meanwhile"
                     : ending == kStopStuck ? "the stop, the file stuck until it gave up"
                                            : "the close-down after a stop signal, the file drained meanwhile");
        char initDone = 1;
        std::string dir;
        ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendslow", "127.0.0.1", &initDone, 1000, &dir));
        constexpr int kClient = CS_CLIENT_FIRST_GROUP;
        constexpr uint32_t kChunk = 16384, kWrites = 64;
        CS_Connection conn{};
        conn.id = kClient;
        conn.nb_frames = 1;
        conn.buffer_size = kChunk;
        ASSERT_EQ(0, CS_Register(0, 0, &conn, 1));
        CS_DATA* B = ldTargetRequest->pMainMem->cs_memory[kClient].frame[0].dnd_data;
        snprintf(B->filename, sizeof B->filename, "%s/slow.bin", dir.c_str());
        B->fileType = SYS_FILE_LOG;
        // The file drains at about 400 KB/s: the writes take about 2.5 s, the stop's limit is 1 s
        // (0.5 s for each wait of the close-down).
        int drain = -1;
        ASSERT_NO_FATAL_FAILURE(openOnSmallPipe(kClient, B, &drain));
        std::atomic<bool> reading{ending != kStopStuck};
        std::atomic<uint64_t> got{0};
        std::thread reader([&] {
            char page[4096];
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (got < uint64_t{kChunk} * kWrites && std::chrono::steady_clock::now() < end) {
                if (reading) {
                    const ssize_t n = read(drain, page, sizeof page);
                    if (n <= 0) break;
                    got += static_cast<uint64_t>(n);
                }
                usleep(10000);
            }
        });
        for (uint32_t k = 0; k < kWrites; ++k) ASSERT_NO_FATAL_FAILURE(queueFile(kClient, TV_FWRITE, kChunk));
        ASSERT_NO_FATAL_FAILURE(queueFile(kClient, TV_FFLUSH, 0));
        if (ending == kCloseAfterStopSignal) {
            TavoStopRequested = 1;
            TavoTargetRequest_Close();
            TavoStopRequested = 0;
            EXPECT_EQ(nullptr, ldTargetRequest) << "the close-down left a send thread running";
        } else {
            const auto asked = std::chrono::steady_clock::now();
            const int stopped = SendThread_Stop(1);
            const auto tookMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
            if (ending == kStopDrained) {
                EXPECT_EQ(1, stopped) << "the stop gave up on a send thread that was still finishing its requests";
            } else {
                EXPECT_EQ(0, stopped) << "a send thread held in a write reported stopped";
                EXPECT_LT(tookMs, 4000) << "the stop waited on for a send thread that finished nothing";
                reading = true;  // frees the thread, which then ends by itself
            }
        }
        reader.join();
        EXPECT_EQ(uint64_t{kChunk} * kWrites, got.load()) << "the file lacks bytes queued before the stop";
        for (int i = 0; i < 1000 && TavoHostSend_ThreadRunning(); ++i) usleep(10000);
        ASSERT_EQ(0, TavoHostSend_ThreadRunning());
        close(drain);
        hosttarget::stop(dir);
    }
}

// A close-down that comes while a group's file open still waits behind another file's writes
// finishes that file too: it waits for the open, then writes the MAT header and takes the file's
// name, rather than leaving an empty file behind.
TEST(SendThreadEnd, ACloseDownFinishesAFileWhoseOpenIsStillQueued)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendlate", "127.0.0.1", &initDone, 1000, &dir));
    constexpr int kSlow = CS_CLIENT_BLOBS, kLate = CS_CLIENT_FIRST_GROUP, kRows = 2;
    constexpr uint32_t kChunk = 16384, kWrites = 32;
    CS_Connection conns[2]{};
    for (int k = 0; k < 2; ++k) {
        conns[k].id = k == 0 ? kSlow : kLate;
        conns[k].nb_frames = 1;
        conns[k].buffer_size = kChunk;
        ASSERT_EQ(0, CS_Register(0, 0, &conns[k], 1));
    }
    Client_Server* late = &ldTargetRequest->pMainMem->cs_memory[kLate];
    CS_DATA* slowB = ldTargetRequest->pMainMem->cs_memory[kSlow].frame[0].dnd_data;
    CS_DATA* lateB = late->frame[0].dnd_data;
    snprintf(slowB->filename, sizeof slowB->filename, "%s/slow.bin", dir.c_str());
    slowB->fileType = SYS_FILE_LOG;
    const std::string latePath = dir + "/late.mat";
    snprintf(lateB->filename, sizeof lateB->filename, "%s", latePath.c_str());
    lateB->fileType = SYS_FILE_UNKNOWN;
    late->totalRow = kRows;
    late->totalColumn = 0;
    snprintf(late->writeFileVarName, sizeof late->writeFileVarName, "v");
    // The slow file drains at about 400 KB/s: its writes hold the send side about 1.3 s.
    int drain = -1;
    ASSERT_NO_FATAL_FAILURE(openOnSmallPipe(kSlow, slowB, &drain));
    std::thread reader([&] {
        char page[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && read(drain, page, sizeof page) > 0) usleep(10000);
    });
    for (uint32_t k = 0; k < kWrites; ++k) ASSERT_NO_FATAL_FAILURE(queueFile(kSlow, TV_FWRITE, kChunk));
    ASSERT_NO_FATAL_FAILURE(queueFile(kLate, TV_FOPEN, 0));
    ASSERT_EQ(0u, CS_FileHandle(lateB)) << "the late open was served before the close-down";
    TavoTargetRequest_Close();
    EXPECT_EQ(nullptr, ldTargetRequest) << "the close-down left a send thread running";
    for (int i = 0; i < 1000 && TavoHostSend_ThreadRunning(); ++i) usleep(10000);
    reader.join();  // the close-down closed the slow file: its reader met the end
    close(drain);
    std::ifstream in(latePath, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(content.size(), 20u) << latePath << " lacks its header";
    int32_t h[5];
    memcpy(h, content.data(), sizeof h);
    EXPECT_EQ(kRows, h[1]);
    EXPECT_EQ(0, h[2]);
    hosttarget::stop(dir);
}

// A host that connected its requests and never its replies leaves the send thread waiting for
// the reply connection (15 s). Here nothing else ends that wait early: the receive side keeps
// running and drops the silent request connection only after 7 s, so only the stop request can
// end it within a moment.
TEST(SendThreadEnd, AStopEndsTheWaitForTheReplyConnectionAtOnce)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendwait", "127.0.0.1", &initDone, 1000, &dir));
    int req = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(TavoFromHost_Port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(0, connect(req, reinterpret_cast<sockaddr*>(&a), sizeof a));
    SendRecvConn* c = TargetComm_Get();
    ASSERT_NE(nullptr, c);
    for (int i = 0; i < 500 && !TAVO_CONN_LOAD(c->bRecvConnected); ++i) usleep(10000);
    ASSERT_TRUE(TAVO_CONN_LOAD(c->bRecvConnected));
    // The send side took the ask for the reply connection and waits for it.
    for (int i = 0; i < 500 && (TAVO_CONN_LOAD(c->bAskConnect) || TAVO_CONN_LOAD(c->bSemPosted)); ++i) usleep(10000);
    usleep(300000);
    ASSERT_EQ(0, TAVO_CONN_LOAD(c->bAskConnect));
    ASSERT_EQ(0, TAVO_CONN_LOAD(c->bSendConnected));
    ASSERT_EQ(15000, c->sendConnTimeout);

    const auto asked = std::chrono::steady_clock::now();
    const int stopped = SendThread_Stop(10);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(1, stopped) << "the send thread did not stop";
    // The wait looks at the stop between slices of 100 ms; 3 s leaves room for a loaded machine.
    EXPECT_LT(tookMs, 3000) << "the stop waited for the reply connection's time limit";
    EXPECT_TRUE(TAVO_CONN_LOAD(c->bRecvConnected)) << "the request connection closed: it ended the wait, not the stop";
    close(req);
    hosttarget::stop(dir);
}

}  // namespace
