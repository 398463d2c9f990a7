// The object server against peers that do not play by the rules: requests cut short or
// trickled, stalled and foreign push uploads, one address opening many connections, and the
// HTTP framing real clients rely on (closing, versions, content types, bounded error texts).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/PushConnection.h"
#include "network/HttpProtocol.h"
#include "network/tests/server_fixture.h"
#include "system/tests/log_capture.h"

namespace {

using namespace NetTest;

// How long a check waits for what is due: a loaded machine may hold a thread off the processor for
// seconds. It stays below the idle time-out, so an answer that only the idle time-out would give
// never passes for one of the deadline's.
constexpr int kDueMs = 15000;

// A TCP client bound to a source address of its own (any 127/8 address is this machine).
class BoundClient {
public:
    BoundClient(char const* source, int port)
    {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(mFd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~BoundClient()
    {
        if (mFd >= 0) ::close(mFd);
    }
    bool isOpen() const { return mFd >= 0; }
    void send(std::string const& bytes) { (void)!::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }
    // The server closed (or reset) the connection; what it sent is dropped.
    bool peerClosed()
    {
        char buffer[512];
        ssize_t n = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // What came within the time (until the peer closed or timeoutMs passed).
    std::string read(int timeoutMs)
    {
        std::string out;
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    int mFd = -1;
};

class HostilePeersTest : public ServerFixture {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        // Long enough that a fault holding a lock or a thread would show as a wait of seconds.
        l.idleTimeoutMs = 20000;
        l.headTimeoutMs = 1500;
        l.bodyTimeoutMs = 1500;
        l.pushIdleTimeoutMs = 20000;
        l.maxContentLength = 65536;
        return l;
    }
    unsigned openOn(char const* field)
    {
        ObjectPtr connection;
        unsigned id = 0;
        EXPECT_EQ(STATUS_SUCCESS, manager->openConnection(g->name, String(field),
                                                          Link<Descriptor>(DescriptorHelper<int>::getDescriptor()),
                                                          &connection, &id));
        return id;
    }
    static std::string message(U32 type, U32 id, std::initializer_list<int> values)
    {
        PushHeader header{type, id, static_cast<U32>(values.size() * sizeof(int))};
        std::string out(reinterpret_cast<char const*>(&header), sizeof header);
        for (int v : values) out.append(reinterpret_cast<char const*>(&v), sizeof v);
        return out;
    }
    // The count as the tree's lock sees it (the connection threads write it under that lock).
    int count()
    {
        LockScope hold(root->lock);
        return g->count;
    }
    int listCount()
    {
        LockScope hold(root->lock);
        return g->numbers.getCount();
    }
    // Opens a push upload on `c` and sends it the first bytes of a message for a new connection,
    // holding the rest back; the rest, or "" when the upload was not accepted.
    std::string stallAnUpload(RawClient& c)
    {
        std::string const accepted = HttpProtocol::kPushAccepted;
        unsigned id = openOn("count");
        c.send("PUT /push/ HTTP/1.1\r\n\r\n");
        std::string answer = c.read(accepted.size(), kDueMs);
        EXPECT_EQ(accepted, answer);
        if (answer != accepted) return "";
        std::string whole = message(1, id, {77});
        c.send(whole.substr(0, sizeof(PushHeader) + 2));
        return whole.substr(sizeof(PushHeader) + 2);
    }
    bool waitFor(std::function<bool()> const& condition, int ms = kDueMs)
    {
        for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }
    std::string get(std::string const& url, std::string const& headers = "Requested-Format: text\r\n")
    {
        RawClient client(port);
        client.send("GET " + url + " HTTP/1.1\r\n" + headers + "\r\n");
        return client.readAnswer(kDueMs);
    }
};

// A request whose header block never ends is never run, whether the peer closes or goes silent.
TEST_F(HostilePeersTest, OnlyWholeRequestsRun)
{
    struct CutCase {
        char const* name;
        std::string bytes;
        bool halfClose;
        char const* answer;  // the start of the answer; "" for none
    };
    {
        LockScope hold(root->lock);
        g->numbers.pushBackItem(1);
        g->numbers.pushBackItem(2);
    }
    std::vector<CutCase> cases = {
        {"closed after a header line", "DELETE /resources/root/g&numbers/0 HTTP/1.1\r\nRequested-Format: text\r\n", true, ""},
        {"closed after the request line", "DELETE /resources/root/g&numbers/0 HTTP/1.1\r\n", true, ""},
        {"closed inside a header line", "DELETE /resources/root/g&numbers/0 HTTP/1.1\r\nRequested-For", true, ""},
        {"silent after a header line", "DELETE /resources/root/g&numbers/0 HTTP/1.1\r\nRequested-Format: text\r\n",
         false, "HTTP/1.1 408 "},
        {"silent inside the body", "DELETE /resources/root/g&numbers/0 HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc",
         false, "HTTP/1.1 408 "},
    };
    for (CutCase const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.bytes);
        if (c.halfClose) ::shutdown(client.socket().getHandle(), SHUT_WR);
        std::string answer = client.read(4096, kDueMs);
        EXPECT_EQ(0u, answer.find(c.answer)) << answer;
        if (*c.answer == '\0') {
            EXPECT_EQ("", answer);
        }
        EXPECT_EQ(2, listCount()) << "a request that never ended was run";
    }
}

// The head and the body have deadlines of their own: a byte now and then does not stretch them.
TEST_F(HostilePeersTest, TricklingPeersAreCutAtTheDeadline)
{
    struct TrickleCase {
        char const* name;
        std::string start;
    };
    // Neither request can end within the bytes trickled: a 408 that comes while the peer is still
    // trickling is the deadline's, never the idle time-out's (the peer is never silent that long).
    for (TrickleCase const& c :
         {TrickleCase{"head", "GET /resources/root/g&count HTTP/1.1\r\nX-Pad: "},
          TrickleCase{"body", "PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"}}) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.start);
        std::string answer;
        // One byte every 200 ms, far inside the idle time-out, for at least 12 s (8 deadlines).
        int sent = 0;
        for (; sent < 60 && answer.empty(); ++sent) {
            client.send("1");
            answer = client.read(4096, 200);
        }
        EXPECT_EQ(0u, answer.find("HTTP/1.1 408 ")) << "after " << sent << " bytes trickled: " << answer;
    }
}

// Its deadline for a push message far off: a stalled message stays held through every check.
class StalledUploadTest : public HostilePeersTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l = HostilePeersTest::limits();
        l.bodyTimeoutMs = 120000;
        return l;
    }
};

// A push upload that stalls inside a message holds neither the push mutex nor the tree: other
// requests and other uploads are served while it is still held.
TEST_F(StalledUploadTest, AStalledUploadBlocksNobody)
{
    std::string const accepted = HttpProtocol::kPushAccepted;
    RawClient stalled(port);
    ASSERT_FALSE(stallAnUpload(stalled).empty());
    // Time for the server to start on the message (a check made before it did proves less).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string answer = get("/resources/root/g&label");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << answer;
    unsigned other = openOn("count");
    RawClient second(port);
    second.send("PUT /push/ HTTP/1.1\r\n\r\n");
    ASSERT_EQ(accepted, second.read(accepted.size(), kDueMs));
    second.send(message(1, other, {5}));
    EXPECT_TRUE(waitFor([&] { return count() == 5; })) << count();
    EXPECT_FALSE(stalled.closedByPeer(0)) << "the others were served only once the stalled upload was closed";
}

// A message that stalls is cut at the body deadline and never delivered.
TEST_F(HostilePeersTest, AStalledPushMessageIsCutAndNeverDelivered)
{
    RawClient stalled(port);
    std::string rest = stallAnUpload(stalled);
    ASSERT_FALSE(rest.empty());
    // Well before the push idle time-out: the close is the message deadline's.
    EXPECT_TRUE(stalled.closedByPeer(kDueMs));
    stalled.send(rest);
    EXPECT_EQ(3, count());
}

// A push message larger than a body may be is refused from its header: the upload is closed and
// neither it nor what follows is delivered (its bytes are never taken in).
TEST_F(HostilePeersTest, APushMessagePastTheBodyLimitClosesTheUpload)
{
    unsigned id = openOn("count");
    RawClient c(port);
    c.send("PUT /push/ HTTP/1.1\r\n\r\n");
    ASSERT_EQ(std::string(HttpProtocol::kPushAccepted), c.read(std::string(HttpProtocol::kPushAccepted).size(), kDueMs));
    std::vector<int> values(65536 / sizeof(int) + 1, 42);
    PushHeader header{1, id, static_cast<U32>(values.size() * sizeof(int))};
    std::string big(reinterpret_cast<char const*>(&header), sizeof header);
    big.append(reinterpret_cast<char const*>(values.data()), values.size() * sizeof(int));
    c.send(big + message(1, id, {5}));
    EXPECT_TRUE(c.closedByPeer(kDueMs));
    EXPECT_EQ(3, count());
}

// A push id belongs to the upload that first fed it: another upload naming it is closed.
TEST_F(HostilePeersTest, APushIdIsTakenOnlyOnTheUploadThatUsesIt)
{
    unsigned id = openOn("count");
    RawClient owner(port), intruder(port);
    for (RawClient* c : {&owner, &intruder}) {
        c->send("PUT /push/ HTTP/1.1\r\n\r\n");
        c->read(std::string(HttpProtocol::kPushAccepted).size());
    }
    owner.send(message(1, id, {21}));
    ASSERT_TRUE(waitFor([&] { return count() == 21; }));
    intruder.send(message(1, id, {666}));
    EXPECT_TRUE(intruder.closedByPeer(kDueMs));
    owner.send(message(1, id, {22}));
    EXPECT_TRUE(waitFor([&] { return count() == 22; }));
    EXPECT_NE(666, count());
}

// A first head that comes in pieces is found whole wherever it is cut, its end included.
TEST_F(HostilePeersTest, AHeadInPiecesIsFoundWhole)
{
    std::string const head = "\r\nGET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n";
    std::string const bare = "GET /resources/root/g&count HTTP/1.1\nRequested-Format: text\n\n";
    struct PieceCase {
        char const* name;
        std::string bytes;
        std::vector<size_t> cuts;  // where the bytes are cut (ascending)
    };
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < head.size(); ++i) everyByte.push_back(i);
    std::vector<PieceCase> cases = {
        {"every byte", head, everyByte},
        {"inside the end", head, {head.size() - 3, head.size() - 1}},
        {"after the first line end of the end", head, {head.size() - 2}},
        {"bare line ends cut inside the end", bare, {bare.size() - 1}},
    };
    for (PieceCase const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        size_t from = 0;
        for (size_t cut : c.cuts) {
            client.send(c.bytes.substr(from, cut - from));
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        client.send(c.bytes.substr(from));
        EXPECT_EQ(0u, client.readAnswer(kDueMs).find("HTTP/1.1 200 OK"));
    }
}

// A server with few threads, so that peers holding them show at once.
class CrowdedServerTest : public HostilePeersTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l = HostilePeersTest::limits();
        l.maxConnections = 8;
        l.headTimeoutMs = 1500;
        return l;
    }
    // A GET from its own address: the time to its whole answer, or -1 without a 200. A framed
    // one (an empty body) needs a connection thread; a plain one the accept thread serves.
    long probe(char const* source, bool framed = false)
    {
        auto begin = std::chrono::steady_clock::now();
        BoundClient client(source, port);
        client.send(std::string("GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\nConnection: close\r\n") +
                    (framed ? "Content-Length: 0\r\n" : "") + "\r\n");
        std::string answer = client.read(kDueMs);
        long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - begin)
                                        .count());
        return answer.find("HTTP/1.1 200 OK") == 0 ? ms : -1;
    }
};

// Silent and trickling clients and silent push uploads from several addresses, three times as
// many as the server has threads and renewed as they are closed, hold no thread a client on
// another address needs; the silent ones are closed at the head deadline from their accept.
TEST_F(CrowdedServerTest, HostilePeersOnManyAddressesLeaveOthersServed)
{
    char const* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    // One thread per address, each renewing six hostile peers of every kind.
    std::vector<std::thread> hogs;
    for (char const* source : sources) {
        hogs.emplace_back([&, source] {
            std::vector<std::pair<std::unique_ptr<BoundClient>, int>> held;
            while (!stop.load()) {
                held.erase(std::remove_if(held.begin(), held.end(),
                                          [](auto const& c) { return !c.first->isOpen() || c.first->peerClosed(); }),
                           held.end());
                while (held.size() < 6) {
                    int kind = opened.fetch_add(1) % 3;
                    held.emplace_back(std::make_unique<BoundClient>(source, port), kind);
                    if (kind == 1) held.back().first->send("GET /resources/root/g&count HTTP/1.1\r\nX-Pad: ");
                    if (kind == 2) held.back().first->send("PUT /push/ HTTP/1.1\r\n\r\n");
                }
                // The tricklers send a byte of their endless header line now and then.
                for (auto& c : held)
                    if (c.second == 1) c.first->send("1");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ASSERT_TRUE(waitFor([&] { return opened.load() >= 24; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<long> times;
    for (int i = 0; i < 20; ++i) {
        times.push_back(probe("127.0.0.6", i % 2 == 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop.store(true);
    for (std::thread& t : hogs) t.join();
    // Far from the 100 ms asked of an unloaded machine: a fault shows as 503s or waits of seconds.
    for (long ms : times) {
        EXPECT_GE(ms, 0) << "a probe was not answered";
        EXPECT_LT(ms, 1000);
    }
    EXPECT_GE(opened.load(), 48) << "the hostile peers were never closed, so never renewed";
}

// A burst of one-shot requests from one address is served whole: it waits for threads, never
// answered 503 while the threads turn over.
TEST_F(CrowdedServerTest, ABurstOfOneShotRequestsIsServed)
{
    std::vector<std::unique_ptr<BoundClient>> burst;
    for (int i = 0; i < 60; ++i) {
        burst.emplace_back(new BoundClient("127.0.0.7", port));
        ASSERT_TRUE(burst.back()->isOpen());
    }
    for (auto& c : burst) c->send("GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n");
    int answered = 0;
    for (auto& c : burst) {
        std::string answer = c->read(kDueMs);
        if (answer.find("HTTP/1.1 200 OK") == 0) ++answered;
        else ADD_FAILURE() << answer.substr(0, 120);
        c.reset();
    }
    EXPECT_EQ(60, answered);
}

// Finished connection threads are joined while the server waits, not at the next accept.
TEST_F(HostilePeersTest, FinishedConnectionsAreReapedWithoutANewClient)
{
    {
        RawClient a(port), b(port), c(port);
        for (RawClient* client : {&a, &b, &c}) client->send("GET /resources/root/g&count HTTP/1.1\r\nConnection: close\r\n\r\n");
        for (RawClient* client : {&a, &b, &c}) client->readAnswer(kDueMs);
    }
    EXPECT_TRUE(waitFor([&] { return server->getHeldConnectionCount() == 0; })) << server->getHeldConnectionCount();
}

// Connection handling and versions as clients expect them.
TEST_F(HostilePeersTest, ConnectionsCloseOrStayAsAsked)
{
    struct VersionCase {
        char const* name;
        std::string head;
        char const* answer;
        bool staysOpen;
    };
    std::string const line = "GET /resources/root/g&count HTTP/";
    std::vector<VersionCase> cases = {
        {"1.1 kept", line + "1.1\r\nRequested-Format: text\r\n", "HTTP/1.1 200 OK", true},
        {"1.1 close", line + "1.1\r\nRequested-Format: text\r\nConnection: close\r\n", "HTTP/1.1 200 OK", false},
        {"1.1 close in a list", line + "1.1\r\nrequested-format: text\r\nconnection: Upgrade, CLOSE\r\n",
         "HTTP/1.1 200 OK", false},
        {"1.0", line + "1.0\r\nRequested-Format: text\r\n", "HTTP/1.1 200 OK", false},
        {"1.0 keep-alive", line + "1.0\r\nRequested-Format: text\r\nConnection: keep-alive\r\n", "HTTP/1.1 200 OK", true},
        {"2.0", line + "2.0\r\n", "HTTP/1.1 505 ", false},
        {"not a version", "GET /resources/root/g&count HTTQ/1.1\r\n", "HTTP/1.1 400 ", false},
    };
    for (VersionCase const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.head + "\r\n");
        std::string answer = client.readAnswer(kDueMs);
        EXPECT_EQ(0u, answer.find(c.answer)) << answer;
        if (c.staysOpen) {
            EXPECT_FALSE(client.closedByPeer(300));
            client.send(c.head + "\r\n");
            EXPECT_EQ(0u, client.readAnswer(kDueMs).find(c.answer));
        } else {
            EXPECT_TRUE(client.closedByPeer(kDueMs));
        }
        if (std::string(c.name) == "1.0 keep-alive") {
            EXPECT_NE(std::string::npos, answer.find("Connection: keep-alive\r\n"));
        }
        if (std::string(c.name) == "1.1 close") {
            EXPECT_NE(std::string::npos, answer.find("Connection: close\r\n"));
        }
    }
}

// Every answer names its content type; custom headers match in any case with any blanks.
TEST_F(HostilePeersTest, AnswersCarryTheirContentType)
{
    struct TypeCase {
        std::string request;
        char const* type;
    };
    std::vector<TypeCase> cases = {
        {"GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n", "text/plain"},
        {"GET /resources/root/g&count HTTP/1.1\r\nREQUESTED-FORMAT:\t json \r\n\r\n", "application/json"},
        {"GET /resources/root/g&count?format=json HTTP/1.1\r\n\r\n", "application/json"},
        {"GET /resources/root/none&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n", "text/plain"},
        {"GET /resources/root/g&count?edit=1&format=text HTTP/1.1\r\n\r\n", "text/html"},
        {"PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 1\r\n\r\n4", "text/plain"},
        {"PUT /push/ HTTP/1.1\r\n\r\n", "text/plain"},
        {"GET /protocol HTTP/1.1\r\n\r\n", "text/html"},
        {"GET /nothing HTTP/1.1\r\n\r\n", "text/html"},
        {"BREW /resources HTTP/1.1\r\n\r\n", "text/html"},
        {"GET /resources HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "text/html"},
    };
    for (TypeCase const& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(port);
        client.send(c.request);
        std::string answer = client.readAnswer(kDueMs);
        size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, end) << answer;
        EXPECT_NE(std::string::npos, answer.substr(0, end).find(std::string("\r\nContent-Type: ") + c.type)) << answer;
    }
    // The JSON answer is JSON indeed: the header named in capitals took effect.
    std::string json = get("/resources/root/g&count", "rEqUeStEd-FoRmAt:json\r\n");
    EXPECT_NE(std::string::npos, json.find("application/json")) << json;
}

// A failed request's answer quotes at most a bounded, escaped excerpt of what it was given.
TEST_F(HostilePeersTest, ErrorTextsAreBoundedAndEscaped)
{
    // Outside bytes that a refusal quotes: long, with control and non-UTF-8 bytes and markup.
    std::string value(60000, 'v');
    value.replace(10, 2, "\x01\xFF");
    value.replace(20, 8, "<script>");
    std::string name = value.substr(0, 5000);
    struct QuoteCase {
        char const* name;
        std::string request;
    };
    std::vector<QuoteCase> cases = {
        // A link write naming no object quotes the name it was given: here the whole 60 kB.
        {"link write", "PUT /resources/root/g&buddy HTTP/1.1\r\nContent-Length: " + std::to_string(value.size()) +
                           "\r\n\r\n" + value},
        // An unknown type quotes the name of the url.
        {"type", "GET /types/" + name + " HTTP/1.1\r\n\r\n"},
    };
    for (QuoteCase const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.request);
        std::string answer = client.readAnswer(kDueMs);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 404 Not Found")) << answer.substr(0, 200);
        size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, end);
        // Never a page that a browser would run the quoted markup of.
        EXPECT_NE(std::string::npos, answer.substr(0, end).find(std::string("Content-Type: ") + HttpProtocol::kTextType))
            << answer.substr(0, end);
        std::string body = answer.substr(end + 4);
        EXPECT_LT(body.size(), 2000u);
        for (char ch : body) EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\n' || ch == '\t') << int(ch);
        EXPECT_NE(std::string::npos, body.find("\\x01\\xFF")) << body;
    }
}

// Writes that cannot be done are refused: a link never silently emptied, an unknown format never
// answered with text.
TEST_F(HostilePeersTest, RefusedWritesAndFormatsAreNeverSuccesses)
{
    Object* before = nullptr;
    {
        LockScope hold(root->lock);
        g->buddy = w;
        before = g->buddy.edit();
    }
    RawClient client(port);
    client.send("PUT /resources/root/g&buddy HTTP/1.1\r\nContent-Length: 6\r\n\r\nnobody");
    std::string answer = client.readAnswer(kDueMs);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404 Not Found")) << answer;
    {
        LockScope hold(root->lock);
        EXPECT_EQ(before, g->buddy.edit());
    }
    answer = get("/resources/root/g&count?format=yaml", "");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 400 Bad Request")) << answer;
    EXPECT_NE(std::string::npos, answer.find("format not available: yaml"));
}

// The Content-Length guard: accepted at the limit, refused past it however large the number.
TEST_F(HostilePeersTest, ContentLengthIsCheckedAtItsLimit)
{
    struct LengthCase {
        std::string length;
        char const* answer;
    };
    for (LengthCase const& c : {LengthCase{"65536", "HTTP/1.1 404 "}, LengthCase{"65537", "HTTP/1.1 413 "},
                                LengthCase{"18446744073709551617", "HTTP/1.1 413 "},
                                LengthCase{"99999999999999999999999999999999", "HTTP/1.1 413 "}}) {
        SCOPED_TRACE(c.length);
        RawClient client(port);
        client.send("PUT /resources/root/g&nosuch HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\n" +
                    std::string(65536, '1'));
        EXPECT_EQ(0u, client.readAnswer(kDueMs).find(c.answer));
    }
}

// Method calls whose arguments do not decode, or name types other than a list of texts, leave
// nothing behind: many of them do not grow the heap.
TEST_F(HostilePeersTest, MalformedMethodArgumentsLeakNothing)
{
    std::string const pad(4000, 'p');
    std::vector<std::string> bodies = {
        "json:[{\"version\":2},{\"List<String>\":[\"" + pad + "\",\"" + pad + "\"",
        "json:[{\"version\":2},{\"List<String>\":[\"" + pad + "\",7,{}]}]",
        "json:[{\"version\":2},{\"Gadget\":{\"label\":\"" + pad + "\"}}]",
        "json:[{\"version\":2},{\"List<String>\":[\"" + pad + "\"]},{\"List<String>\":[\"" + pad + "\"]}]",
    };
    RawClient client(port);
    auto callAll = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            for (std::string const& body : bodies) {
                client.send("PATCH /resources/root/g!refuse HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
                client.readAnswer(kDueMs);
            }
        }
    };
    callAll(50);  // warms the allocator
    size_t before = mallinfo2().uordblks;
    callAll(500);
    size_t after = mallinfo2().uordblks;
    // Each round would keep at least 16 kB if any of its decodes leaked: 8 MB in all.
    EXPECT_LT(after, before + 2 * 1024 * 1024) << "heap grew by " << (after - before);
}

// Refused requests cost a bounded amount of log: the lines of many malformed calls from one
// address are one line per kind, whatever thread of the server logs them.
TEST_F(HostilePeersTest, RefusedRequestsCostABoundedLog)
{
    LogTest::Capture::instance();
    Log::flushRefusals();
    LogTest::Capture::instance().clear();
    std::vector<std::string> bodies = {
        "json:[{\"version\":2},{\"List<String>\":[\"a\",7,{}]}]",
        "json:{{{{",
        "xml:<a>",
        "json:[{\"version\":2},{\"Gadget\":{\"label\":\"x\"}}]",
        // Well formed, for a method the object does not have: refused by the tree.
        "json:[{\"version\":2},{\"List<String>\":[\"a\"]}]",
    };
    RawClient client(port);
    size_t answered = 0;
    for (int i = 0; i < 500; ++i) {
        for (std::string const& body : bodies) {
            client.send("PATCH /resources/root/g!refuse HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
            // Arguments that do not decode, count or convert are each the request's fault.
            if (client.readAnswer(kDueMs).find("HTTP/1.1 400 ") == 0) ++answered;
        }
    }
    EXPECT_GE(answered, 2500u);
    size_t bytes = 0;
    std::vector<std::string> lines = LogTest::Capture::instance().texts();
    for (std::string const& line : lines) bytes += line.size();
    // One line per kind of refusal: a dozen lines, not thousands.
    EXPECT_LT(lines.size(), 40u);
    EXPECT_LT(bytes, 8192u);
    if (lines.size() >= 40u) for (size_t i = 0; i < 40; ++i) std::cout << "  " << lines[i];
}

namespace {
// The process's resident bytes.
long residentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * ::sysconf(_SC_PAGESIZE);
}
}  // namespace

// Memory follows the bytes that came: bodies and push messages that announce 16 MiB and send
// 100 bytes cost 100 bytes each, not 16 MiB.
class AnnouncedLengthsTest : public HostilePeersTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.maxConnections = 160;
        l.bodyTimeoutMs = 20000;
        l.idleTimeoutMs = 20000;
        return l;
    }
};

TEST_F(AnnouncedLengthsTest, AnnouncedLengthsAreNeverAllocatedAhead)
{
    std::string const accepted = HttpProtocol::kPushAccepted;
    long before = residentBytes();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back(new RawClient(port));
        clients.back()->send("PUT /resources/root/g&label HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + std::string(100, 'x'));
    }
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back(new RawClient(port));
        clients.back()->send("PUT /push/ HTTP/1.1\r\n\r\n");
        EXPECT_EQ(accepted, clients.back()->read(accepted.size(), kDueMs));
        PushHeader header{1, 7, 16u * 1024 * 1024};
        clients.back()->send(std::string(reinterpret_cast<char const*>(&header), sizeof header) + std::string(100, 'x'));
    }
    // Every one of them is being read.
    for (int i = 0; i < 1000 && server->getConnectionCount() < 128; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long grown = residentBytes() - before;
    EXPECT_EQ(128, server->getConnectionCount());
    // Under a sanitizer each of the 128 connection threads costs megabytes of its own (its shadow
    // and thread state); memory that followed the announced lengths would still be 2 GB.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr long kBound = 256L * 1024 * 1024;
#else
    constexpr long kBound = 64L * 1024 * 1024;
#endif
    EXPECT_LT(grown, kBound) << "RSS grew by " << grown;
    std::cout << "RSS grew by " << grown / 1024 << " KiB for 128 announced 16 MiB bodies" << std::endl;
}

// The bodies pending in the process have one bound: a body past it is refused at once, before
// the client sends it, and the bound is free again once the bodies are done.
class PendingBoundTest : public HostilePeersTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.maxPendingBodyBytes = 1024 * 1024;
        return l;
    }
    // With a bound of 1 MiB: a body of 600 KiB pending, one of 500000 bytes more is refused.
    void checkRefusedPastOneMegabyte()
    {
        RawClient holder(port);
        std::string const half(600 * 1024, 'x');
        holder.send("PUT /resources/root/g&label HTTP/1.1\r\nContent-Length: " + std::to_string(half.size() + 1) + "\r\n\r\n" + half);
        ASSERT_TRUE(waitFor([&] { return HttpServer::getPendingBytes() >= 600 * 1024; }));
        RawClient refused(port);
        refused.send("PUT /resources/root/g&label HTTP/1.1\r\nContent-Length: 500000\r\nExpect: 100-continue\r\n\r\n");
        std::string answer = refused.readAnswer(kDueMs);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 503 ")) << answer.substr(0, 200);
        EXPECT_NE(std::string::npos, answer.find("\r\nRetry-After: "));
        EXPECT_TRUE(refused.closedByPeer(kDueMs));
        // A small body still fits.
        RawClient small(port);
        small.send("PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 1\r\n\r\n8");
        EXPECT_EQ(0u, small.readAnswer(kDueMs).find("HTTP/1.1 200 OK"));
        holder.send("x");
        EXPECT_EQ(0u, holder.readAnswer(kDueMs).find("HTTP/1.1 "));
        EXPECT_TRUE(waitFor([&] { return HttpServer::getPendingBytes() == 0; })) << HttpServer::getPendingBytes();
    }
};

TEST_F(PendingBoundTest, BodiesPastTheProcessBoundAreRefusedAtOnce)
{
    checkRefusedPastOneMegabyte();
}

// The same bound set through the process's setting (read at its start): the limits take it as
// their default.
class PendingSettingTest : public PendingBoundTest {
protected:
    void SetUp() override
    {
        ::setenv(FormatLimits::kPendingBodyBoundVariable, "1", 1);
        ASSERT_EQ("", std::string(FormatLimits::readEnvironment().get()));
        ::unsetenv(FormatLimits::kPendingBodyBoundVariable);
        PendingBoundTest::SetUp();
    }
    void TearDown() override
    {
        PendingBoundTest::TearDown();
        FormatLimits::setPendingBodyBytes(FormatLimits::kDefaultPendingBodyBytes);
    }
    HttpServerLimits limits() const override { return HttpServerLimits(); }
};

TEST_F(PendingSettingTest, BodiesPastTheSetBoundAreRefusedAtOnce)
{
    ASSERT_EQ(1024 * 1024, server->getLimits().maxPendingBodyBytes);
    checkRefusedPastOneMegabyte();
}

// A push message cut as the server ends the upload is never silently lost: the server says so.
TEST_F(HostilePeersTest, APushMessageCutByTheServersEndIsReportedLost)
{
    unsigned id = openOn("count");
    RawClient c(port);
    c.send("PUT /push/ HTTP/1.1\r\n\r\n");
    ASSERT_EQ(std::string(HttpProtocol::kPushAccepted), c.read(std::string(HttpProtocol::kPushAccepted).size(), kDueMs));
    c.send(message(1, id, {31}));
    ASSERT_TRUE(waitFor([&] { return count() == 31; }));
    std::string whole = message(1, id, {32});
    c.send(whole.substr(0, sizeof(PushHeader) + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LogTest::Capture::instance().clear();
    server->shutdown();
    bool told = false;
    for (std::string const& line : LogTest::Capture::instance().texts())
        if (line.find("ended by the server inside a message of 4 bytes: its values are lost") != std::string::npos) told = true;
    EXPECT_TRUE(told) << "the cut message was lost without a word";
    EXPECT_EQ(31, count());
}

// An upload that stays silent after its acceptance is closed at its deadline, not held for ever.
class SilentUploadTest : public HostilePeersTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l = HostilePeersTest::limits();
        l.pushFirstMessageTimeoutMs = 300;
        l.pushIdleTimeoutMs = 300;
        return l;
    }
};

TEST_F(SilentUploadTest, SilentUploadsAreClosed)
{
    std::string const accepted = HttpProtocol::kPushAccepted;
    // Silent from its acceptance on.
    RawClient c(port);
    c.send("PUT /push/ HTTP/1.1\r\n\r\n");
    ASSERT_EQ(accepted, c.read(accepted.size(), kDueMs));
    EXPECT_TRUE(c.closedByPeer(kDueMs));
    // Silent after a message.
    unsigned id = openOn("count");
    RawClient d(port);
    d.send("PUT /push/ HTTP/1.1\r\n\r\n");
    ASSERT_EQ(accepted, d.read(accepted.size(), kDueMs));
    d.send(message(1, id, {9}));
    EXPECT_TRUE(waitFor([&] { return count() == 9; }));
    EXPECT_TRUE(d.closedByPeer(kDueMs));
}

// A client that asks and asks and never reads an answer: once the server's writes to it find no
// room for the send bound, its connection is closed, and its address is served again.
class UnreadAnswersTest : public ServerFixture {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.maxConnections = 1;
        l.sendTimeoutMs = 300;
        return l;
    }
};

TEST_F(UnreadAnswersTest, AClientThatNeverReadsLosesItsConnection)
{
    g->label = std::string(65536, 'x').c_str();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A small window: the server's answers pile up in its own buffers at once.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote));
    // Far more answer bytes than any socket buffers hold; the requests go out without blocking.
    std::string const request = "GET /resources/root/g&label?format=text HTTP/1.1\r\n\r\n";
    std::string requests;
    for (int i = 0; i < 500; ++i) requests += request;
    for (size_t at = 0; at < requests.size();) {
        ssize_t n = ::send(fd, requests.data() + at, requests.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    for (int i = 0; i < 1000 && server->getConnectionCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < kDueMs / 10 && server->getConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, server->getConnectionCount()) << "the unread connection still holds its thread";
    // The address's one connection is free again: a client that reads is answered.
    RawClient polite(port);
    polite.send("GET /resources/root/g&count?format=text HTTP/1.1\r\n\r\n");
    std::string answer = polite.readAnswer(kDueMs);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << answer.substr(0, 80);
    ::close(fd);
}

}  // namespace
namespace {
using namespace NetTest;

// A reader that takes its answer in bursts, each send progressing within a per-send bound of the
// grace, is still cut once the whole answer is not taken at the send pace.
class SlowReaderTest : public ServerFixture {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.sendTimeoutMs = 500;
        l.minSendBytesPerSecond = 16 * 1024 * 1024;
        return l;
    }
};

TEST_F(SlowReaderTest, AnAnswerNotTakenAtThePaceIsDropped)
{
    {
        LockScope hold(root->lock);
        // More than the socket buffers of both ends hold.
        g->label = std::string(12 * 1024 * 1024, 'y').c_str();
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote));
    std::string const request = "GET /resources/root/g&label?format=text HTTP/1.1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    // 1.5 MB every 450 ms: about 3 MB/s, an answer of 12 MB in 4 s; the pace allows it 1.25 s.
    // What the buffers took is the reader's to drain: the connection's thread is what must go.
    auto begin = std::chrono::steady_clock::now();
    size_t received = 0;
    bool running = true;
    for (int i = 0; i < 1000 && server->getConnectionCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (running && std::chrono::steady_clock::now() - begin < std::chrono::seconds(15)) {
        char buffer[65536];
        for (size_t burst = 0; burst < 1500000;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            burst += static_cast<size_t>(n);
            received += static_cast<size_t>(n);
        }
        running = server->getConnectionCount() > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
    }
    ::close(fd);
    EXPECT_FALSE(running) << "the slow reader kept its connection thread; it took " << received << " bytes";
    EXPECT_LT(received, 12u * 1024 * 1024);
}


// A failed read is answered with the status that fits and its reason; a type's descriptor is
// served in JSON whatever version the client speaks, or refused with a reason.
TEST_F(HostilePeersTest, FailedReadsSayWhatWentWrong)
{
    struct ReadCase {
        std::string url;
        std::string headers;
        char const* status;
        char const* says;
    };
    std::vector<ReadCase> cases = {
        {"/resources/root/nosuch?format=json", "", "HTTP/1.1 404 ", "object not found: "},
        {"/resources/root/g&nosuch?format=json", "", "HTTP/1.1 404 ", "object field not found: nosuch"},
        {"/resources/root/g&count?format=yaml", "", "HTTP/1.1 400 ", "format not available: yaml"},
        {"/types/ConsoleTest::Gadget?format=json", "", "HTTP/1.1 200 OK", "\"Descriptor\""},
        {"/types/ConsoleTest::Gadget?format=json", "TavoRT-Protocol: 3\r\n", "HTTP/1.1 200 OK", "\"Descriptor\""},
        {"/types/ConsoleTest::Gadget?format=yaml", "", "HTTP/1.1 400 ", "format not available: yaml"},
        {"/types/NoSuchClass?format=json", "", "HTTP/1.1 404 ", "not found: NoSuchClass"},
        // A new item's form: an unknown type is not there; a known one that is no object, link or
        // list makes no item here, which is no 404.
        {"/commands/newinstance/NoSuchClass", "", "HTTP/1.1 404 ", "type not found: NoSuchClass"},
        {"/commands/newinstance/String", "", "HTTP/1.1 400 ", "type not creatable here: String"},
        {"/commands/newinstance/ConsoleTest::Gadget", "", "HTTP/1.1 200 OK", "<TABLE>"},
    };
    for (ReadCase const& c : cases) {
        SCOPED_TRACE(c.url + " " + c.headers);
        std::string answer = get(c.url, c.headers);
        EXPECT_EQ(0u, answer.find(c.status)) << answer.substr(0, 300);
        size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, end);
        EXPECT_NE(std::string::npos, answer.find(c.says, end)) << answer.substr(0, 300);
    }
    // HEAD: the GET's head, the same length, no body.
    std::string full = get("/resources/root/g?format=json", "");
    RawClient client(port);
    client.send("HEAD /resources/root/g?format=json HTTP/1.1\r\n\r\n");
    std::string head = client.read(full.size(), 1000);
    EXPECT_EQ(full.substr(0, full.find("\r\n\r\n") + 4), head);
}

}  // namespace
