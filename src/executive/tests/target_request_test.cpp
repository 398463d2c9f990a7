// The target request layer with message slicing, and the send channel under it, against a test
// host on loopback that reads and acknowledges every message. Requests to the host and to files
// are executed on the serving thread (both kinds on the main thread), so each served slice has
// been sent when the serving call returns.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSlicing.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "system/tests/full_disk.h"

namespace {

struct Message {
    CS_REPLY header;
    std::vector<char> body; // bytes after the 39-byte header
};

// Reads messages from the send connection and acknowledges each one.
class TestHost {
public:
    void start(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        reader = std::thread([this] { run(); });
    }
    void stop()
    {
        quit = true;
        if (reader.joinable()) reader.join();
        if (fd > 0) close(fd);
        fd = -1;
    }
    std::vector<Message> take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Message> out;
        out.swap(messages);
        return out;
    }
    // Messages other than system prints and notifications of files and paths.
    std::vector<Message> takeData()
    {
        std::vector<Message> out;
        for (Message& m : take())
            if (!(m.header.clientId == 0 && (m.header.cmdCode == SYS_PRINT || m.header.cmdCode == SYS_PATH_NOTIFY ||
                                             m.header.cmdCode == SYS_FILE_OPENED || m.header.cmdCode == SYS_FILE_CLOSED)))
                out.push_back(std::move(m));
        return out;
    }
    std::atomic<bool> closed{false};

private:
    bool readAll(char* p, size_t n)
    {
        while (n > 0) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) {
                if (quit) return false;
                continue;
            }
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) {
                closed = true;
                return false;
            }
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    void run()
    {
        while (!quit) {
            Message m;
            if (!readAll(reinterpret_cast<char*>(&m.header), TAVO_REPLY_HEADER_SIZE)) return;
            int32_t rest = m.header.totalLen - TAVO_REPLY_HEADER_SIZE;
            if (rest < 0 || rest > 1 << 20) return;
            m.body.resize(static_cast<size_t>(rest));
            if (rest > 0 && !readAll(m.body.data(), m.body.size())) return;
            {
                std::lock_guard<std::mutex> g(lock);
                messages.push_back(std::move(m));
            }
            char ack = 1;
            send(fd, &ack, 1, MSG_NOSIGNAL);
        }
    }
    int fd = -1;
    std::thread reader;
    std::atomic<bool> quit{false};
    std::mutex lock;
    std::vector<Message> messages;
};

std::string gName;
std::string gDir;
uint16_t gPort = 0;
TestHost gHost;

class TargetRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/tavo_target_request_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        gDir = dir;
        ASSERT_EQ(0, chdir(dir));
        static char model[64];
        snprintf(model, sizeof model, "trtest%d", static_cast<int>(getpid()));
        MODEL_NAME = model;
        gName = std::string("TV_TR_SYS_") + model;
        ASSERT_EQ(0, TavoSystemCtrl_Init(gName.c_str(), &sysMem, &sysMem_hd, 1000));
        TavoHostPeer_SetController(nullptr);
        TR_Init_Struct s{};
        s.pSysMem = TavoSysMem();
        s.pTcpPort = &gPort;
        s.sendProtocol = HOST_COMM_TCP;
        s.cmdThread[TO_HOST] = TR_MAIN_THREAD;
        s.cmdThread[TO_FILE] = TR_MAIN_THREAD;
        ASSERT_EQ(0, TavoTargetRequest_Init(&s));
        ASSERT_GT(gPort, 0);
        gHost.start(gPort);
        ASSERT_EQ(1, TavoTargetRequest_FinishInit());
    }
    static void TearDownTestSuite()
    {
        TavoTargetRequest_Close();
        gHost.stop();
        TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
        std::string cmd = "rm -rf " + gDir;
        if (system(cmd.c_str()) != 0) perror("rm");
    }

    void SetUp() override
    {
        serveAll();
        gHost.take();
    }

    static void serveAll()
    {
        for (int i = 0; i < 100 && TavoTargetRequest_Handle(-1, nullptr) != 3; ++i) {
        }
        usleep(20000);
    }

    // Registers a client with one frame of `size` bytes.
    static CS_Connection registerClient(int id, size_t size, int frames = 1)
    {
        CS_Connection conn{};
        conn.id = id;
        conn.nb_frames = frames;
        conn.buffer_size = size;
        EXPECT_EQ(0, CS_Register(0, 0, &conn, 1));
        return conn;
    }

    static Main_Memory* mm() { return ldTargetRequest->pMainMem; }

    // A file-writer group's MAT file: client `id` (registered once per suite) with one frame whose
    // ring holds `area` bytes of columns of `rows` values, variable "v".
    struct Group {
        int id;
        CS_Connection* conn;
        Client_Server* R;
        Frame* f;
        CS_DATA* B;
        // One request of the group, served at once on this thread (the file side runs here).
        void request(int type) const
        {
            f->type = type;
            B->flagDone.postCount = 0;
            B->flagDone.waitCount = 0;
            CS_AppendRequest(conn->pReqList, id, 0);
            for (int i = 0; i < 100 && TavoTargetRequest_Handle(-1, nullptr) != 3; ++i) {
            }
        }
    };
    static Group group(int id, size_t buffer, int area, int frameBytes, int rows)
    {
        static CS_Connection conns[CS_MAX_CLIENTS];
        if (conns[id].id != id) conns[id] = registerClient(id, buffer);
        Group g{id, &conns[id], &mm()->cs_memory[id], nullptr, nullptr};
        g.f = &g.R->frame[0];
        g.B = g.f->dnd_data;
        g.f->WtfMaxDataSize = area;
        g.f->actualDataSize = frameBytes;
        g.R->totalRow = rows;
        g.R->pDataClient = g.R->pDataServer = g.R->nbFrameToWrite = g.R->partialDataSize = 0;
        snprintf(g.R->writeFileVarName, sizeof g.R->writeFileVarName, "v");
        g.B->fileType = SYS_FILE_UNKNOWN;
        return g;
    }
};

// A reply of 39 + n bytes reaches the host as messages of at most 1400 data bytes, each behind
// the reply's header with its own packet id, length and last-packet flag.
TEST_F(TargetRequestTest, ClientRepliesAreSliced)
{
    static CS_Connection conn = registerClient(CS_CLIENT_SIGNALS, 5 * 3100);
    struct Case {
        int dataLen;
        std::vector<int> slices;
    } cases[] = {{3000, {1400, 1400, 200}}, {2800, {1400, 1400}}, {10, {10}}, {0, {0}}};
    for (const Case& c : cases) {
        std::vector<char> buf(TAVO_REPLY_HEADER_SIZE + static_cast<size_t>(c.dataLen));
        CS_REPLY* r = reinterpret_cast<CS_REPLY*>(buf.data());
        r->clientId = CS_CLIENT_SIGNALS;
        r->cmdCode = 53;
        r->totalLen = static_cast<int32_t>(buf.size());
        for (int i = 0; i < c.dataLen; ++i) buf[TAVO_REPLY_HEADER_SIZE + static_cast<size_t>(i)] = static_cast<char>(i % 251);
        ASSERT_EQ(0, CS_RequestSendData(r, &conn));
        serveAll();
        std::vector<Message> got = gHost.takeData();
        ASSERT_EQ(c.slices.size(), got.size()) << c.dataLen;
        std::vector<char> joined;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(k, +got[k].header.packetId);
            EXPECT_EQ(53, +got[k].header.cmdCode);
            EXPECT_EQ(c.slices[k] + TAVO_REPLY_HEADER_SIZE, +got[k].header.totalLen);
            EXPECT_EQ(k + 1 == got.size() ? 1 : 0, +got[k].header.bLastPacket);
            joined.insert(joined.end(), got[k].body.begin(), got[k].body.end());
        }
        EXPECT_EQ(std::vector<char>(buf.begin() + TAVO_REPLY_HEADER_SIZE, buf.end()), joined);
        EXPECT_EQ(0, mm()->cs_memory[CS_CLIENT_SIGNALS].nbFrameToWrite) << "slot released after the last slice";
    }
}

// One serving pass sends at most 10 requests of a list; the rest waits for the next pass.
TEST_F(TargetRequestTest, OnePassServesTenRequests)
{
    for (int i = 0; i < 25; ++i) TavoSystemCtrl_Notify(99, 0, nullptr, 1);
    size_t sent = 0;
    for (size_t expected : {10u, 20u, 25u}) {
        TavoTargetRequest_Handle(-1, nullptr);
        for (int i = 0; i < 100 && sent < expected; ++i) {
            usleep(5000);
            sent += gHost.takeData().size();
        }
        usleep(20000);
        sent += gHost.takeData().size();
        EXPECT_EQ(expected, sent);
    }
}

TEST_F(TargetRequestTest, ServingLimitsAndEmptyLists)
{
    EXPECT_EQ(0, TavoTargetRequest_Handle(0, nullptr));
    EXPECT_EQ(3, TavoTargetRequest_Handle(-1, nullptr));
    for (int i = 0; i < 25; ++i) TavoSystemCtrl_Notify(99, 0, nullptr, 1);
    EXPECT_EQ(11, TavoTargetRequest_Handle(-1, nullptr));
    EXPECT_EQ(11, TavoTargetRequest_Handle(-1, nullptr));
    EXPECT_EQ(3, TavoTargetRequest_Handle(-1, nullptr));
    usleep(20000);
    EXPECT_EQ(25u, gHost.takeData().size());
    // A record that names no client ends the serving call.
    CS_AppendRequest(&TavoSysMem()->reqLists[TR_PRIORITY_NORMAL], -4, 0);
    EXPECT_EQ(3, TavoTargetRequest_Handle(-1, nullptr));
}

// Acquisition frame whose header (7 + 26 + 8 x 200 bytes) exceeds one slice, its sample ring read
// from the oldest value and wrapping: the host gets the exact stream, slice ids counting across
// the frame, and the frame's done flag only with the last slice.
TEST_F(TargetRequestTest, AcquisitionFrameIsSlicedAcrossPackets)
{
    const int group = CS_CLIENT_FIRST_GROUP + 2;
    const uint16_t numIds = 200;
    const uint32_t H = 26 + 8u * numIds;
    const uint32_t samples = 600; // doubles
    const uint32_t A = samples * 8;
    static CS_Connection conn = registerClient(group, 4096 + 46 + H + A + 64);
    Frame* f = &mm()->cs_memory[group].frame[0];
    f->type = TR_FRAME_SEND;
    f->replyOffset = 4096;
    f->actualDataSize = static_cast<int>(H + A);
    f->packet_size = static_cast<int>(A / 2);
    f->data_start = 8 * 100; // the oldest value
    char* data = f->dnd_data->pData;
    char* acqHeader = data + 4096 + 46;
    memset(acqHeader, 0, H);
    memcpy(acqHeader + TAVO_ACQ_NUMIDS_OFFSET, &numIds, 2);
    for (uint32_t i = 0; i < H; ++i)
        if (i >= 26) acqHeader[i] = static_cast<char>(i * 3);
    for (uint32_t i = 0; i < A; ++i) acqHeader[H + i] = static_cast<char>(i * 7 + 1);
    f->dnd_data->flagDone.postCount = 0;
    f->dnd_data->flagDone.waitCount = 0;

    // One request per packet, as the group posts them.
    CS_AppendRequest(conn.pReqList, group, 0);
    CS_AppendRequest(conn.pReqList, group, 0);
    serveAll();
    std::vector<Message> got = gHost.takeData();
    ASSERT_FALSE(got.empty());
    std::vector<char> stream;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(62, +got[k].header.cmdCode);
        EXPECT_EQ(group, +got[k].header.clientId);
        EXPECT_EQ(k, +got[k].header.packetId);
        EXPECT_LE(got[k].body.size(), 1400u);
        stream.insert(stream.end(), got[k].body.begin(), got[k].body.end());
    }
    std::vector<char> expected(7 + H + A);
    CS_ACQGR_REPLY acq{0, H + A, 0};
    memcpy(expected.data(), &acq, 7);
    memcpy(expected.data() + 7, acqHeader, H);
    for (uint32_t i = 0; i < A; ++i) expected[7 + H + i] = acqHeader[H + (800 + i) % A];
    EXPECT_EQ(expected.size(), stream.size());
    EXPECT_TRUE(expected == stream) << "the stream differs";
    EXPECT_EQ(1u, f->dnd_data->flagDone.postCount) << "done once, with the last slice";
    EXPECT_EQ(1, +got.back().header.bLastPacket);
    EXPECT_EQ(0u, ldTargetRequest->clientsState[group].frame[0].accumLen);
}

TEST_F(TargetRequestTest, HighPriorityIsServedFirst)
{
    static CS_Connection sig = registerClient(CS_CLIENT_BLOBS, 1 * 200);
    const int group = CS_CLIENT_FIRST_GROUP;
    static CS_Connection grp = registerClient(group, 4096 + 46 + 26 + 80 + 64);
    Frame* f = &mm()->cs_memory[group].frame[0];
    f->type = TR_FRAME_SEND;
    f->replyOffset = 4096;
    f->actualDataSize = 26 + 80;
    f->packet_size = 80;
    CS_AppendRequest(grp.pReqList, group, 0);
    std::vector<char> buf(60);
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(buf.data());
    r->clientId = CS_CLIENT_BLOBS;
    r->totalLen = 60;
    ASSERT_EQ(0, CS_RequestSendData(r, &sig));
    serveAll();
    std::vector<Message> got = gHost.takeData();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(CS_CLIENT_BLOBS, +got[0].header.clientId);
    EXPECT_EQ(group, +got[1].header.clientId);
}

TEST_F(TargetRequestTest, WholeFrameIsWrittenToItsFile)
{
    static CS_Connection snap = registerClient(CS_CLIENT_SNAPSHOT, 5000);
    Frame* f = &mm()->cs_memory[CS_CLIENT_SNAPSHOT].frame[0];
    f->type = TR_FRAME_WHOLE_FILE;
    f->actualDataSize = 3500;
    CS_DATA* B = f->dnd_data;
    snprintf(B->filename, sizeof B->filename, "%s/snap.bin", gDir.c_str());
    B->fileType = SYS_FILE_SNAP;
    for (int i = 0; i < 3500; ++i) B->pData[i] = static_cast<char>(i % 13);
    B->flagDone.postCount = 0;
    B->flagDone.waitCount = 0;
    CS_AppendRequest(snap.pReqList, CS_CLIENT_SNAPSHOT, 0);
    serveAll();
    EXPECT_EQ(1u, B->flagDone.postCount) << "done once the file is closed";
    EXPECT_EQ(0u, B->fp);
    std::ifstream in(gDir + "/snap.bin", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(B->pData, 3500), content);
    bool opened = false, closed = false;
    for (const Message& m : gHost.take()) {
        std::string text(m.body.begin() + (m.body.size() >= 11 ? 11 : 0), m.body.end());
        if (m.header.cmdCode == SYS_FILE_OPENED && text.find("snap.bin") != std::string::npos) opened = true;
        if (m.header.cmdCode == SYS_FILE_CLOSED && text.find("snap.bin") != std::string::npos) closed = true;
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed);
}

// A snapshot taken again under its name (an overwritten take, the step-0 snapshot of every run)
// replaces the earlier file only once it is whole on the disk: onto a full disk (the size limit
// of a child process) the take fails and the earlier snapshot stays as it was; with room it is
// replaced. No temporary is left behind either way.
TEST_F(TargetRequestTest, ASnapshotRetakenOntoAFullDiskKeepsTheEarlierOne)
{
    constexpr int kId = CS_CLIENT_FIRST_GROUP + 29, kSize = 20000;
    static CS_Connection conn = registerClient(kId, kSize + 1000);
    Frame* f = &mm()->cs_memory[kId].frame[0];
    CS_DATA* B = f->dnd_data;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* what;
        rlim_t room;
        bool replaced;
    } cases[] = {
        {"onto a full disk", 4096, false},
        {"with room", RLIM_INFINITY, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string dir = gDir + "/retake" + std::to_string(k++);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        const std::string path = dir + "/state_0.snap";
        const std::string earlier(kSize, 'e');
        { std::ofstream(path, std::ios::binary) << earlier; }
        f->type = TR_FRAME_WHOLE_FILE;
        f->actualDataSize = kSize;
        snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
        B->fileType = SYS_FILE_SNAP;
        memset(B->pData, 'n', kSize);
        const int status = withFileSizeLimit(c.room, [&] {
            B->flagDone.postCount = 0;
            B->flagDone.waitCount = 0;
            CS_AppendRequest(conn.pReqList, kId, 0);
            for (int i = 0; i < 100 && TavoTargetRequest_Handle(-1, nullptr) != 3; ++i) {
            }
            if (B->flagDone.postCount != 1) return 4;
            return TavoHostFile_TakeLost(kId) == (c.replaced ? 0 : 1) ? 0 : 5;
        });
        ASSERT_EQ(0, status) << c.what << " (4: not done, 5: the take's outcome was misreported)";
        const std::string now = read(path);
        EXPECT_TRUE(now == (c.replaced ? std::string(kSize, 'n') : earlier))
            << c.what << ": the file holds " << now.size() << " bytes, "
            << std::count(now.begin(), now.end(), 'e') << " of them the earlier snapshot's";
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(nullptr, d);
        int entries = 0;
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
        EXPECT_EQ(1, entries) << c.what << ": a temporary was left";
    }
    serveAll();
}

// A file group's MAT file: one packet of 100 samples, then a close while the group had taken 90
// samples of the next packet (oldest one mid-ring). The file holds all 190, oldest first, and the
// header written at the close counts them.
TEST_F(TargetRequestTest, MatFileCloseWritesTheUnfinishedPacketFirst)
{
    constexpr int kId = CS_CLIENT_FIRST_GROUP + 25, kPacket = 100, kRows = 2, kArea = 2 * kPacket * kRows * 8;
    constexpr int kHeader = 4142;  // packets begin after the file header and reply bytes
    static CS_Connection file = registerClient(kId, kHeader + kArea + 26 + 11);
    Client_Server* R = &mm()->cs_memory[kId];
    Frame* f = &R->frame[0];
    CS_DATA* B = f->dnd_data;
    f->WtfMaxDataSize = kArea;
    f->actualDataSize = kPacket * kRows * 8;
    R->totalRow = kRows;
    snprintf(R->writeFileVarName, sizeof R->writeFileVarName, "v");
    snprintf(B->filename, sizeof B->filename, "%s/group.mat", gDir.c_str());
    R->pDataClient = R->pDataServer = R->nbFrameToWrite = R->partialDataSize = 0;
    auto request = [&](int type) {
        f->type = type;
        B->flagDone.postCount = 0;
        B->flagDone.waitCount = 0;
        CS_AppendRequest(file.pReqList, kId, 0);
        serveAll();
        EXPECT_EQ(1u, B->flagDone.postCount) << "type " << type;
    };
    auto put = [&](int packet, int slot, int sample) {
        double col[kRows] = {0.001 * sample, 10.0 * sample};
        memcpy(B->pData + kHeader + packet * f->actualDataSize + slot * kRows * 8, col, sizeof col);
    };
    auto entry = [&](int packet, uint32_t offset) { memcpy(B->pData + kHeader + kArea + 4 * packet, &offset, 4); };
    request(TR_FRAME_FILE_OPEN);
    for (int j = 0; j < kPacket; ++j) put(0, j, j);
    entry(0, 0);
    R->nbFrameToWrite = 1;
    request(TR_FRAME_FILE_PACKET);
    // The group's unfinished packet: samples 100 to 189 from slot 50 on, past the ring's end.
    for (int i = 0; i < 90; ++i) put(1, (50 + i) % kPacket, kPacket + i);
    entry(1, 50 * kRows * 8);
    R->pDataClient = f->actualDataSize;
    R->partialDataSize = 90 * kRows * 8;
    request(TR_FRAME_FILE_CLOSE);
    EXPECT_EQ(0, R->partialDataSize);
    std::ifstream in(gDir + "/group.mat", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(content.size(), 22u + 190u * kRows * 8);
    int32_t h[5];
    memcpy(h, content.data(), sizeof h);
    EXPECT_EQ(h[1], kRows);
    EXPECT_EQ(h[2], 190) << "the final column count includes the unfinished packet";
    for (int j = 0; j < 190; ++j) {
        double col[kRows];
        memcpy(col, content.data() + 22 + j * kRows * 8, sizeof col);
        ASSERT_EQ(col[1], 10.0 * j) << "column " << j;
        ASSERT_DOUBLE_EQ(col[0], 0.001 * j) << "column " << j;
    }
}

// A MAT file whose write failed part of the way through a packet, on a disk that then takes data
// again: what comes after the cut is not appended behind it (the header at the close would count
// columns standing out of place), so the file keeps only its columns in order. The disk's limit is
// the file size limit of a child process (the file side runs on the serving thread, which the
// child has).
TEST_F(TargetRequestTest, AMatFileThatLostAWriteTakesNoLaterColumns)
{
    constexpr int kPacket = 400, kRows = 2, kColumn = kRows * 8;
    constexpr int kArea = 2 * kPacket * kColumn, kHeader = 4142, kFileHeader = 22;
    const Group g = group(CS_CLIENT_FIRST_GROUP + 24, kHeader + kArea + 26 + 11, kArea, kPacket * kColumn, kRows);
    Client_Server* R = g.R;
    Frame* f = g.f;
    CS_DATA* B = g.B;
    const std::string path = gDir + "/cut.mat";
    snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
    serveAll();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        auto packet = [&](int n) {
            const int ring = n % 2;
            for (int j = 0; j < kPacket; ++j) {
                double col[kRows] = {0.001 * (n * kPacket + j), 10.0 * (n * kPacket + j)};
                memcpy(B->pData + kHeader + ring * f->actualDataSize + j * kColumn, col, sizeof col);
            }
            uint32_t offset = 0;
            memcpy(B->pData + kHeader + kArea + 4 * ring, &offset, 4);
            R->nbFrameToWrite = 1;
            g.request(TR_FRAME_FILE_PACKET);
        };
        auto limit = [](rlim_t bytes) {
            rlimit l{bytes, bytes};
            getrlimit(RLIMIT_FSIZE, &l);
            l.rlim_cur = bytes;
            return setrlimit(RLIMIT_FSIZE, &l) == 0;
        };
        g.request(TR_FRAME_FILE_OPEN);
        packet(0);
        // Room for half of the next packet (larger than the stream's buffer, so written at once), then
        // the disk takes data again.
        if (!limit(kFileHeader + kPacket * kColumn + kPacket / 2 * kColumn)) _exit(3);
        packet(1);
        if (!limit(RLIM_INFINITY)) _exit(3);
        packet(2);
        g.request(TR_FRAME_FILE_CLOSE);
        _exit(TavoGetErrorStatus() == TAVO_ERR_UNSPECIFIED ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status)) << "3: the size limit was not set; 4: the lost write did not fail the run";
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(content.size(), static_cast<size_t>(kFileHeader));
    int32_t h[5];
    memcpy(h, content.data(), sizeof h);
    const size_t columns = (content.size() - kFileHeader) / kColumn;
    EXPECT_EQ(content.size(), kFileHeader + columns * kColumn) << "a cut column stayed";
    EXPECT_EQ(static_cast<size_t>(h[2]), columns) << "the header counts what the file holds";
    EXPECT_GE(columns, static_cast<size_t>(kPacket)) << "the first packet was lost";
    EXPECT_LT(columns, static_cast<size_t>(2 * kPacket)) << "the cut packet cannot be whole";
    for (size_t j = 0; j < columns; ++j) {
        double col[kRows];
        memcpy(col, content.data() + kFileHeader + j * kColumn, sizeof col);
        ASSERT_EQ(10.0 * static_cast<double>(j), col[1]) << "column " << j << " of " << columns;
    }
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

TEST_F(TargetRequestTest, SystemPrintsReachTheHostAndTheLogFile)
{
    TavoPrint("logged line %d\n", 77);
    serveAll();
    bool seen = false;
    for (const Message& m : gHost.take()) {
        std::string text(m.body.begin() + 11, m.body.end());
        if (m.header.cmdCode == SYS_PRINT && text.find("logged line 77") != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen);
    std::ifstream in(TavoSysMem()->dnd_data.filename);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(std::string::npos, content.str().find("logged line 77\n")) << content.str();
    EXPECT_EQ(std::string::npos, content.str().find('\0')) << "the log holds text only";
}

// A data file that cannot be written fails the run with the file named once, whether a write or
// the flush at its close finds the disk full, or the file cannot even be opened; a snapshot only
// reports it. A lost acquisition file is then completed as far as it can be.
TEST_F(TargetRequestTest, ADataFileOnAFullDiskFailsTheRun)
{
    constexpr int kId = CS_CLIENT_FIRST_GROUP + 28;
    static CS_Connection conn = registerClient(kId, 200000);
    Frame* f = &mm()->cs_memory[kId].frame[0];
    struct Case {
        const char* what;
        int size;
        int32_t fileType;
        bool fails;
        bool opens;
    } cases[] = {
        {"found by a write", 150000, SYS_FILE_UNKNOWN, true, true},
        {"found at the close", 3500, SYS_FILE_UNKNOWN, true, true},
        {"a snapshot", 3500, SYS_FILE_SNAP, false, true},
        {"a file that cannot be opened", 3500, SYS_FILE_UNKNOWN, true, false},
        {"a snapshot that cannot be opened", 3500, SYS_FILE_SNAP, false, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = c.opens ? gDir + "/full" + std::to_string(k++) + ".bin" : gDir + "/no/such/dir.bin";
        if (c.opens) {
            ASSERT_EQ(0, symlink("/dev/full", path.c_str()));
        }
        f->type = TR_FRAME_WHOLE_FILE;
        f->actualDataSize = c.size;
        CS_DATA* B = f->dnd_data;
        snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
        B->fileType = c.fileType;
        memset(B->pData, 7, static_cast<size_t>(c.size));
        B->flagDone.postCount = 0;
        B->flagDone.waitCount = 0;
        TavoErrorStatus = 0;
        GBLbuf.stopExecutionFlag = 0;
        gHost.take();
        CS_AppendRequest(conn.pReqList, kId, 0);
        serveAll();
        serveAll();  // the prints of the failure
        std::string printed;
        for (const Message& m : gHost.take())
            if (m.header.cmdCode == SYS_PRINT && m.body.size() > 11) printed.append(m.body.begin() + 11, m.body.end());
        EXPECT_EQ(1u, B->flagDone.postCount) << c.what;
        EXPECT_EQ(c.fails ? 37 : 0, TavoGetErrorStatus()) << c.what;
        EXPECT_EQ(c.fails ? 1 : 0, GBLbuf.stopExecutionFlag) << c.what;
        const std::string named = (c.opens || c.fails ? "Cannot write to " : "Cannot open file ") + path;
        size_t reports = 0;
        for (size_t at = printed.find(named); at != std::string::npos; at = printed.find(named, at + 1)) ++reports;
        EXPECT_EQ(1u, reports) << c.what << ":\n" << printed;
        if (c.fails && c.opens) {
            EXPECT_NE(std::string::npos, printed.find("MAT-file " + path + " is not a regular file")) << c.what;
        }
    }
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

// A data file whose name leads to a pipe that nobody reads is refused at once (the run fails as for
// a file that cannot be opened) instead of holding the file thread in its open. The reader opened
// after a while only frees a file thread that did block.
TEST_F(TargetRequestTest, ADataFileThatIsAPipeNobodyReadsIsRefused)
{
    constexpr int kId = CS_CLIENT_FIRST_GROUP + 25;
    static CS_Connection conn = registerClient(kId, 8000);
    Frame* f = &mm()->cs_memory[kId].frame[0];
    CS_DATA* B = f->dnd_data;
    const std::string path = gDir + "/nobody.bin";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    std::atomic<bool> served{false};
    std::thread unblock([&] {
        for (int i = 0; i < 300 && !served; ++i) usleep(10000);
        if (served) return;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        for (int i = 0; i < 300 && !served; ++i) {
            while (read(fd, sink, sizeof sink) > 0) {
            }
            usleep(10000);
        }
        close(fd);
    });
    f->type = TR_FRAME_WHOLE_FILE;
    f->actualDataSize = 100;
    snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
    B->fileType = SYS_FILE_UNKNOWN;
    B->flagDone.postCount = 0;
    B->flagDone.waitCount = 0;
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
    CS_AppendRequest(conn.pReqList, kId, 0);
    serveAll();
    served = true;
    unblock.join();
    EXPECT_EQ(1u, B->flagDone.postCount);
    EXPECT_EQ(TAVO_ERR_UNSPECIFIED, TavoGetErrorStatus());
    EXPECT_NE(nullptr, strstr(TavoGetErrorMsg(), ("Cannot write to " + path).c_str())) << TavoGetErrorMsg();
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

// The host keeps a table of 256 open files: a data file opened while it is full loses its
// samples as one that cannot be opened does, so the run fails with the file named.
TEST_F(TargetRequestTest, ADataFilePastTheOpenFileTableFailsTheRun)
{
    const Group g = group(CS_CLIENT_FIRST_GROUP + 27, 8000, 800, 800, 1);
    CS_DATA* B = g.B;
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
    std::vector<uint32_t> held;
    std::string refused;
    for (int i = 0; i < 300 && refused.empty(); ++i) {
        const std::string path = gDir + "/many" + std::to_string(i) + ".mat";
        snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
        B->fp = 0;  // the block forgets its file, which stays in the table
        g.request(TR_FRAME_FILE_OPEN);
        if (B->fp != 0) {
            held.push_back(B->fp);
            EXPECT_EQ(0, TavoGetErrorStatus()) << path;
        } else {
            refused = path;
        }
    }
    EXPECT_GE(held.size(), 250u) << "the table was not free at the start";
    EXPECT_LE(held.size(), 256u);
    ASSERT_FALSE(refused.empty()) << "every open took a handle";
    EXPECT_EQ(TAVO_ERR_UNSPECIFIED, TavoGetErrorStatus());
    EXPECT_EQ(1, GBLbuf.stopExecutionFlag);
    EXPECT_NE(nullptr, strstr(TavoGetErrorMsg(), ("Cannot write to " + refused).c_str())) << TavoGetErrorMsg();
    for (uint32_t h : held) {
        B->fp = h;
        g.request(TR_FRAME_FILE_CLOSE);
        EXPECT_EQ(0u, B->fp);
    }
    serveAll();
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

// The close of a MAT file seeks back to write the final header: a file that cannot seek (a pipe
// here; a full disk that refuses the data the seek flushes) would get the header after its data,
// so it is lost as for a failed write, and said.
TEST_F(TargetRequestTest, AMatFileWhoseCloseCannotSeekFailsTheRun)
{
    const Group g = group(CS_CLIENT_FIRST_GROUP + 26, 8000, 800, 800, 1);
    CS_DATA* B = g.B;
    const std::string path = gDir + "/pipe.mat";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    snprintf(B->filename, sizeof B->filename, "%s", path.c_str());
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
    g.request(TR_FRAME_FILE_OPEN);
    ASSERT_NE(0u, B->fp);
    g.request(TR_FRAME_FILE_CLOSE);
    serveAll();
    EXPECT_EQ(0u, B->fp);
    EXPECT_EQ(TAVO_ERR_UNSPECIFIED, TavoGetErrorStatus());
    EXPECT_EQ(1, GBLbuf.stopExecutionFlag);
    EXPECT_NE(nullptr, strstr(TavoGetErrorMsg(), ("Cannot write to " + path).c_str())) << TavoGetErrorMsg();
    close(reader);
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

// A streamed MAT file whose close fails, in its final flush (the disk refuses the header the close
// writes last: the file's descriptor is turned to /dev/full here) or in taking its name (a folder
// took the name meanwhile), fails the run naming the file, once.
TEST_F(TargetRequestTest, AStreamedFileWhoseCloseFailsFailsTheRun)
{
    constexpr int kPacket = 100, kRows = 2, kColumn = kRows * 8, kArea = 2 * kPacket * kColumn, kHeader = 4142;
    const Group g = group(CS_CLIENT_FIRST_GROUP + 23, kHeader + kArea + 26 + 11, kArea, kPacket * kColumn, kRows);
    struct Case {
        const char* what;
        const char* file;
        const char* cause;
        void (*spoil)(FILE* f, const std::string& path);
    } cases[] = {
        {"the final flush", "flush.mat", "No space left on device",
         [](FILE* f, const std::string&) {
             const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
             ASSERT_GE(full, 0);
             ASSERT_GE(dup2(full, fileno(f)), 0);
             close(full);
         }},
        {"the name taken by a folder", "taken.mat", "Is a directory",
         [](FILE*, const std::string& path) {
             ASSERT_EQ(0, mkdir(path.c_str(), 0755));
             std::ofstream(path + "/inside") << "kept";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = gDir + "/" + c.file;
        snprintf(g.B->filename, sizeof g.B->filename, "%s", path.c_str());
        TavoErrorStatus = 0;
        GBLbuf.stopExecutionFlag = 0;
        serveAll();
        gHost.take();
        g.request(TR_FRAME_FILE_OPEN);
        ASSERT_NE(0u, g.B->fp);
        for (int j = 0; j < kPacket; ++j) {
            double col[kRows] = {0.001 * j, 10.0 * j};
            memcpy(g.B->pData + kHeader + j * kColumn, col, sizeof col);
        }
        const uint32_t offset = 0;
        memcpy(g.B->pData + kHeader + kArea, &offset, 4);
        g.R->nbFrameToWrite = 1;
        g.request(TR_FRAME_FILE_PACKET);
        ASSERT_EQ(0, TavoGetErrorStatus()) << "the packet was not written";
        FILE* f = TavoHostFile_Get(g.B->fp);
        ASSERT_NE(nullptr, f);
        ASSERT_NO_FATAL_FAILURE(c.spoil(f, path));
        g.request(TR_FRAME_FILE_CLOSE);
        serveAll();  // the prints of the failure
        EXPECT_EQ(0u, g.B->fp);
        EXPECT_EQ(37, TavoGetErrorStatus());
        EXPECT_EQ(1, GBLbuf.stopExecutionFlag);
        const std::string named = "Cannot write to " + path + " (" + c.cause + ")";
        EXPECT_NE(nullptr, strstr(TavoGetErrorMsg(), named.c_str())) << TavoGetErrorMsg();
        std::string printed;
        for (const Message& m : gHost.take())
            if (m.header.cmdCode == SYS_PRINT && m.body.size() > 11) printed.append(m.body.begin() + 11, m.body.end());
        size_t reports = 0;
        for (size_t at = printed.find(named); at != std::string::npos; at = printed.find(named, at + 1)) ++reports;
        EXPECT_EQ(1u, reports) << printed;
        // Whatever the close could not do, the samples written stay on disk under a name it gives.
        const std::string kept = "could not take its name (" + std::string(c.cause) + "): its samples are kept in ";
        const size_t at = printed.find(path + " " + kept);
        if (std::string(c.file) == "taken.mat") {
            ASSERT_NE(std::string::npos, at) << printed;
            const size_t from = at + path.size() + 1 + kept.size();
            const std::string temporary = printed.substr(from, printed.find_first_of("\n", from) - from);
            struct stat st {};
            EXPECT_EQ(0, stat(temporary.c_str(), &st)) << temporary;
            EXPECT_GE(st.st_size, kPacket * kColumn) << temporary;
            unlink(temporary.c_str());
        }
    }
    TavoErrorStatus = 0;
    GBLbuf.stopExecutionFlag = 0;
}

// A reply slot whose writer never finished is locked after ten waits, then skipped: skipping it
// gives the slot back, so the replies behind it are sent and no slot is lost. The server is driven
// only by the list entry of the print behind the stuck slot, as in a process: an entry the test
// made up would be one more than the prints and keep the server going round an empty ring.
TEST_F(TargetRequestTest, LockedSlotIsSkippedAndFreed)
{
    Sys_Mem* m = TavoSysMem();
    const uint32_t freeBefore = TvFlagPending(&m->dnd_data.flagDone);
    // A writer that took the next slot and stopped before filling it.
    TvFlagConsume(&m->dnd_data.flagDone);
    int k = m->pDataClient;
    m->pDataClient = k + 1 >= gSysMemSlots ? 0 : k + 1;
    char* s = m->dnd_data.pData + static_cast<size_t>(k) * TAVO_SYS_SLOT_SIZE;
    __atomic_store_n(s + TAVO_SYS_SLOT_READY_OFFSET, static_cast<char>(0), __ATOMIC_RELEASE);
    s[TAVO_SYS_SLOT_LOCKED_OFFSET] = 0;
    ASSERT_EQ(k, m->pDataServer);
    TavoPrint("after the locked slot\n");
    int waits = 0;
    while (waits < 20 && TavoTargetRequest_Handle(-1, nullptr) == 16) ++waits;
    EXPECT_EQ(9, waits);
    EXPECT_EQ(1, +s[TAVO_SYS_SLOT_LOCKED_OFFSET]);
    EXPECT_NE(k, m->pDataServer);
    serveAll();
    EXPECT_EQ(freeBefore, TvFlagPending(&m->dnd_data.flagDone)) << "the skipped slot was not given back";
    bool seen = false;
    for (const Message& msg : gHost.take()) {
        std::string text(msg.body.begin() + 11, msg.body.end());
        if (msg.header.cmdCode == SYS_PRINT && text.find("after the locked slot") != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen);
}

} // namespace
