// The host console against a target that ends: what the target sent on the reply connection before
// it closed is printed even when its request connection closed first (a partition's last frames
// and prints come after its request side has gone).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_spawn.h"
#include "executive/TavoHostWire.h"
#include "executive/acquisition/TavoAcqGroups.h"

extern char** environ;

namespace {

int listenLoopback(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int acceptWithin(int listener, int ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A print reply as the target's send side frames it.
std::vector<unsigned char> printReply(const std::string& text)
{
    std::vector<unsigned char> msg(TAVO_SYS_SLOT_TEXT_OFFSET + text.size() + 1, 0);
    CS_REPLY r;
    std::memset(&r, 0, sizeof r);
    r.cmdCode = SYS_PRINT;
    r.bLastPacket = 1;
    r.msgLen = static_cast<int32_t>(text.size() + 1);
    r.totalLen = static_cast<int32_t>(msg.size());
    std::memcpy(msg.data(), &r, TAVO_REPLY_HEADER_SIZE);
    std::memcpy(msg.data() + TAVO_SYS_SLOT_TEXT_OFFSET, text.data(), text.size());
    return msg;
}

// A print reply and the console's one-byte acknowledgement.
bool sendPrint(int fd, const char* text)
{
    std::vector<unsigned char> msg = printReply(text);
    if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) return false;
    pollfd p{fd, POLLIN, 0};
    char ack = 0;
    return poll(&p, 1, 10000) == 1 && recv(fd, &ack, 1, 0) == 1;
}

// A console started against two listening loopback ports that stand for a target, its output
// collected; `req` and `rep` are the target's ends once the console connected.
class HostConsoleEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        int reqPort = 0, repPort = 0;
        reqListen = listenLoopback(&reqPort);
        repListen = listenLoopback(&repPort);
        ASSERT_GE(reqListen, 0);
        ASSERT_GE(repListen, 0);
        std::vector<std::string> args = {"--recv-port", std::to_string(reqPort), "--send-port", std::to_string(repPort),
                                         "--wait", "-1"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        pid = spawnConsole(args, &output, withInput ? &input : nullptr, joinErrors);
        ASSERT_GT(pid, 0);
        reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd p{output, POLLIN, 0};
                if (poll(&p, 1, 30000) != 1) break;
                ssize_t n = read(output, buf, sizeof buf);
                if (n <= 0) break;
                text.append(buf, static_cast<size_t>(n));
            }
        });
        req = acceptWithin(reqListen, 10000);
        rep = acceptWithin(repListen, 10000);
        EXPECT_GE(req, 0);
        EXPECT_GE(rep, 0);
    }

    // Whether the console ended by itself within 10 s (it is killed otherwise); its output is then whole.
    bool finish()
    {
        int status = -1;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(50 * 1000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        exitStatus = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid = -1;
        reader.join();
        return ended;
    }

    // The console ended by itself with status 1 (an error) while the target's connections were
    // still open; they are closed then.
    void expectEndedWithError(const std::string& what)
    {
        const bool ended = finish();
        EXPECT_TRUE(ended) << what << "\n" << text;
        EXPECT_EQ(1, exitStatus) << what;
        if (req >= 0) close(req);
        if (rep >= 0) close(rep);
    }

    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable()) reader.join();
        for (int fd : {output, reqListen, repListen, input}) {
            if (fd >= 0) close(fd);
        }
    }

    std::vector<std::string> extraArgs;
    bool withInput = false;
    bool joinErrors = false;
    int reqListen = -1, repListen = -1, output = -1, req = -1, rep = -1, input = -1;
    pid_t pid = -1;
    int exitStatus = -1;
    std::string text;
    std::thread reader;
};

// A target sends a burst of replies before it reads their acknowledgements: each is printed, in
// order, and acknowledged once, however many came in one read.
TEST_F(HostConsoleEnd, RepliesThatCameTogetherAreEachPrintedAndAcknowledged)
{
    // More than one write of acknowledgements holds.
    constexpr int kBurst = 600;
    size_t acks = 0;
    if (req >= 0 && rep >= 0) {
        std::vector<unsigned char> burst;
        for (int i = 0; i < kBurst; ++i) {
            std::vector<unsigned char> one = printReply("line " + std::to_string(i));
            burst.insert(burst.end(), one.begin(), one.end());
        }
        EXPECT_EQ(static_cast<ssize_t>(burst.size()), send(rep, burst.data(), burst.size(), MSG_NOSIGNAL));
        char buf[1024];
        for (pollfd p{rep, POLLIN, 0}; acks < kBurst && poll(&p, 1, 10000) == 1;) {
            ssize_t n = recv(rep, buf, sizeof buf, 0);
            if (n <= 0) break;
            acks += static_cast<size_t>(n);
        }
        // Nothing beyond one acknowledgement a reply.
        pollfd p{rep, POLLIN, 0};
        if (poll(&p, 1, 200) == 1) acks += static_cast<size_t>(recv(rep, buf, sizeof buf, MSG_DONTWAIT) > 0 ? 1 : 0);
        close(req);
        close(rep);
    }
    finish();
    EXPECT_EQ(static_cast<size_t>(kBurst), acks);
    size_t at = 0;
    for (int i = 0; i < kBurst; ++i) {
        const std::string line = "print: line " + std::to_string(i) + "\n";
        size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line;
        at = found + line.size();
    }
}

TEST_F(HostConsoleEnd, RepliesAfterTheRequestSideClosedArePrinted)
{
    if (req >= 0 && rep >= 0) {
        EXPECT_TRUE(sendPrint(rep, "before the end"));
        close(req);
        // The console has seen the request side close before the last reply leaves.
        usleep(300 * 1000);
        // The console may already be gone: then this reply is lost, which is the fault.
        sendPrint(rep, "the last frame");
        close(rep);
    }
    const bool ended = finish();
    EXPECT_TRUE(ended) << "the console did not end once the target closed both connections\n" << text;
    EXPECT_NE(std::string::npos, text.find("print: before the end")) << text;
    EXPECT_NE(std::string::npos, text.find("request connection closed by the target")) << text;
    EXPECT_NE(std::string::npos, text.find("print: the last frame")) << text;
    EXPECT_NE(std::string::npos, text.find("reply connection closed by the target")) << text;
}

// A target's print cannot write lines of the console's own (the runner counts "frame" lines): each
// line of a print is a "print:" line, and control bytes show escaped.
TEST_F(HostConsoleEnd, APrintNeverReadsAsALineOfTheConsole)
{
    if (req >= 0 && rep >= 0) {
        EXPECT_TRUE(sendPrint(rep, "first\nframe group=2 count=9 bytes=1\r\n\x1b[2Jlast"));
        close(req);
        close(rep);
    }
    finish();
    EXPECT_NE(std::string::npos, text.find("print: first\nprint: frame group=2 count=9 bytes=1\\r\nprint: \\x1b[2Jlast\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("\nframe group=")) << text;
    EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
}

// A reply whose length cannot be (shorter than its header, or larger than any reply) ends the
// console with an error at once, the target's connections still open: it neither spins on it nor
// waits for bytes that never come.
class HostConsoleBadReply : public HostConsoleEnd, public ::testing::WithParamInterface<int32_t> {};

TEST_P(HostConsoleBadReply, EndsTheConsoleWithAnError)
{
    if (req >= 0 && rep >= 0) {
        CS_REPLY r;
        std::memset(&r, 0, sizeof r);
        r.cmdCode = SYS_PRINT;
        r.totalLen = GetParam();
        EXPECT_EQ(static_cast<ssize_t>(TAVO_REPLY_HEADER_SIZE), send(rep, &r, TAVO_REPLY_HEADER_SIZE, MSG_NOSIGNAL));
    }
    expectEndedWithError("length " + std::to_string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HostConsoleBadReply,
                         ::testing::Values(0, -1, TAVO_REPLY_HEADER_SIZE - 1, 1 << 30));

// The console's lines and its errors usually share one log (the runner counts lines there): an
// error never lands inside a line the console had not written out yet. The prints before the bad
// reply are more than stdout's buffer holds, so one of them straddles its end.
class HostConsoleOneLog : public HostConsoleEnd {
protected:
    void SetUp() override
    {
        joinErrors = true;
        HostConsoleEnd::SetUp();
    }
};

TEST_F(HostConsoleOneLog, AnErrorNeverCutsALine)
{
    constexpr int kBurst = 600;
    if (req >= 0 && rep >= 0) {
        std::vector<unsigned char> burst;
        for (int i = 0; i < kBurst; ++i) {
            std::vector<unsigned char> one = printReply("line " + std::to_string(i));
            burst.insert(burst.end(), one.begin(), one.end());
        }
        CS_REPLY bad;
        std::memset(&bad, 0, sizeof bad);
        bad.cmdCode = SYS_PRINT;
        bad.totalLen = -1;
        const auto* b = reinterpret_cast<const unsigned char*>(&bad);
        burst.insert(burst.end(), b, b + TAVO_REPLY_HEADER_SIZE);
        EXPECT_EQ(static_cast<ssize_t>(burst.size()), send(rep, burst.data(), burst.size(), MSG_NOSIGNAL));
    }
    expectEndedWithError("a bad reply after a burst of prints");
    size_t at = text.find("print: line 0\n");
    for (int i = 0; i < kBurst; ++i) {
        const std::string line = "print: line " + std::to_string(i) + "\n";
        const size_t found = text.find(line, at);
        ASSERT_EQ(at, found) << "not whole or not next: " << line << text.substr(at, 200);
        at = found + line.size();
    }
    EXPECT_EQ(at, text.find("error: reply with invalid length -1\n", at)) << text.substr(at, 200);
}

// An acquisition frame of group 1 (client 6) as one slice: its announced data size, then the
// sample header (one step between samples, one fixed signal, no identifiers, the pass of the
// first sample) and `samples` values.
std::vector<unsigned char> frameReply(uint32_t announced, double first, int samples)
{
    std::vector<unsigned char> msg(TAVO_REPLY_HEADER_SIZE + 7 + TAVO_ACQ_HEADER_FIXED + 8 * static_cast<size_t>(samples), 0);
    CS_REPLY r;
    std::memset(&r, 0, sizeof r);
    r.clientId = 6;
    r.cmdCode = 62;
    r.bLastPacket = 1;
    r.totalLen = static_cast<int32_t>(msg.size());
    std::memcpy(msg.data(), &r, TAVO_REPLY_HEADER_SIZE);
    unsigned char* data = msg.data() + TAVO_REPLY_HEADER_SIZE;
    std::memcpy(data + 2, &announced, 4);
    const int32_t skip = 1;
    const uint16_t fixed = 1;
    std::memcpy(data + 7, &skip, 4);
    std::memcpy(data + 7 + 4, &fixed, 2);
    std::memcpy(data + 7 + 10, &first, 8);
    return msg;
}

class HostConsoleFrames : public HostConsoleEnd {
protected:
    void SetUp() override
    {
        extraArgs = {"--values", "acquire", "1", "10"};
        HostConsoleEnd::SetUp();
    }
    void sendFrame(uint32_t announced, double first, int samples)
    {
        std::vector<unsigned char> msg = frameReply(announced, first, samples);
        EXPECT_EQ(static_cast<ssize_t>(msg.size()), send(rep, msg.data(), msg.size(), MSG_NOSIGNAL));
    }
};

// Frames of 10 samples whose first passes are 0, 10, 15 and 40: the third begins inside the second
// (5 samples received twice) and is said as a gap is, the fourth leaves 15 samples out; both are
// counted at the end.
TEST_F(HostConsoleFrames, AnOverlapIsSaidAndCountedAsAGapIs)
{
    if (req >= 0 && rep >= 0) {
        for (double first : {0.0, 10.0, 15.0, 40.0}) sendFrame(TAVO_ACQ_HEADER_FIXED + 80, first, 10);
        EXPECT_TRUE(sendPrint(rep, "after the frames"));
        close(req);
        close(rep);
    }
    finish();
    const char* expected = "samples group=1 first=0 count=10 gap=0\n"
                           "values group=1 pass=9 count=1 0\n"
                           "samples group=1 first=10 count=10 gap=0\n"
                           "values group=1 pass=19 count=1 0\n"
                           "samples group=1 first=15 count=10 gap=0\n"
                           "overlap group=1 first=15 repeated=5\n"
                           "values group=1 pass=24 count=1 0\n"
                           "samples group=1 first=40 count=10 gap=15\n"
                           "values group=1 pass=49 count=1 0\n";
    std::string accounts;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, 14, "samples group=") == 0 || text.compare(at, 8, "overlap ") == 0 ||
            text.compare(at, 7, "values ") == 0)
            accounts += text.substr(at, end + 1 - at);
    EXPECT_EQ(expected, accounts) << text;
    EXPECT_NE(std::string::npos, text.find("frames received: 4\nsamples lost between frames: 15\n"
                                           "samples repeated between frames: 5\n"))
        << text;
}

// A frame announcing more data than a target's frame can hold (a group's block stays below 2 GiB)
// ends the console with an error at once, the target's connections still open, rather than being
// gathered.
class HostConsoleHugeFrame : public HostConsoleFrames, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HostConsoleHugeFrame, EndsTheConsoleWithAnError)
{
    if (req >= 0 && rep >= 0) sendFrame(GetParam(), 0, 10);
    expectEndedWithError("announced " + std::to_string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostConsoleHugeFrame,
                         ::testing::Values(static_cast<uint32_t>(INT_MAX - CS_FRAME_EXTRA - TAVO_ACQ_HEADER_SIZE) + 1u,
                                           UINT32_MAX));

// Commands typed at the console that are not whole are refused, never sent cut or misread: raw
// data must be pairs of hex digits (no partial digit, sign or odd digit) within the request's
// room, its client a whole number, a sleep a number; a line too long for the console is dropped to
// its end, its tail never run as a command of its own.
class HostConsoleTyped : public HostConsoleEnd {
protected:
    void SetUp() override
    {
        // On the command line, where no line length bounds it: one byte more than a request holds.
        // A sleep of NaN would never end: the commands after it would never run.
        extraArgs = {"-i", "raw", "7", std::string(2 * 4097, '1'), ",", "sleep", "nan", ",", "raw", "7", "0f"};
        withInput = true;
        HostConsoleEnd::SetUp();
    }
};

TEST_F(HostConsoleTyped, CommandsNotWholeAreRefusedNotSent)
{
    ASSERT_GE(input, 0);
    const std::string lines[] = {
        "raw 7 0a0b",                                  // sent
        "raw 7 0g", "raw 7 abc", "raw 7 -1", "raw 7 +1", "raw 1.5 0e", "raw -1 0e",
        std::string(8191, 'x') + " raw 7 0d",          // too long: its tail is no command
        "raw 7 0c",                                    // sent
    };
    std::string typed;
    for (const std::string& l : lines) typed += l + "\n";
    EXPECT_EQ(static_cast<ssize_t>(typed.size()), write(input, typed.data(), typed.size()));
    close(input);
    input = -1;
    // Each request the console sends but its keep-alive (client 0): (client, data), acknowledged
    // as the target does, up to the last line's.
    std::vector<std::pair<int32_t, std::string>> got;
    std::string buf;
    char chunk[65536];
    for (pollfd p{req, POLLIN, 0}; req >= 0 && (got.empty() || got.back().second != "\x0c") && poll(&p, 1, 10000) == 1;) {
        ssize_t n = recv(req, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        while (buf.size() >= 8) {
            int32_t head[2];
            std::memcpy(head, buf.data(), sizeof head);
            if (head[1] < 0 || buf.size() < 8 + static_cast<size_t>(head[1])) break;
            if (head[0] != 0) got.emplace_back(head[0], buf.substr(8, static_cast<size_t>(head[1])));
            const char ack = static_cast<char>(head[1] & 0xFF);
            EXPECT_EQ(1, send(req, &ack, 1, MSG_NOSIGNAL));
            buf.erase(0, 8 + static_cast<size_t>(head[1]));
        }
    }
    if (req >= 0) close(req);
    if (rep >= 0) close(rep);
    finish();
    const std::vector<std::pair<int32_t, std::string>> want = {
        {7, std::string("\x0f")}, {7, std::string("\x0a\x0b")}, {7, std::string("\x0c")}};
    EXPECT_EQ(want.size(), got.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        std::string hex;
        for (unsigned char c : got[i].second) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        EXPECT_TRUE(i < want.size() && got[i] == want[i])
            << "request " << i << ": client " << got[i].first << ", data " << hex.substr(0, 40) << " (" << got[i].second.size()
            << " bytes)";
    }
}

// Options that are not whole numbers where one is wanted, or NaN, end the console with its usage at
// once; a wait of NaN would never end, a port of 1234.5 would be cut to another.
TEST(HostConsoleOptions, NumbersNotWholeAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--recv-port", "1", "--send-port", "2", "--wait", "nan"},
        {"--recv-port", "1", "--send-port", "2", "--keepalive", "nan"},
        {"--recv-port", "1234.5", "--send-port", "2"},
        {"--recv-port", "1e10", "--send-port", "2"},
        {"--recv-port", "1", "--send-port", "2", "--nb-subsys", "-1"},
        {"--recv-port", "1", "--send-port", "2", "--nb-subsys", "1.5"},
    };
    for (const auto& args : cases) {
        int output = -1;
        pid_t pid = spawnConsole(args, &output);
        ASSERT_GT(pid, 0);
        int status = -1;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(50 * 1000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(output);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 2) << line << "(status " << status << ")";
    }
}

} // namespace
