// Server lifecycle and limits: binding, names, idle connections, the connection bound, clients
// that leave at once, shutdown and re-binding.
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/CommLock.h"
#include "network/HttpProtocol.h"
#include "network/PushIdClaims.h"
#include "network/tests/server_fixture.h"

namespace {

using namespace NetTest;

class HttpServerLimitsTest : public ServerFixture {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.idleTimeoutMs = 300;
        l.maxConnections = 2;
        return l;
    }
};

std::string const k404 = HttpProtocol::kFileNotFound;

TEST(HttpServerTest, InitializeNamesTheServerByItsBoundPort)
{
    Tavo::SharedPtr<HttpServer> server(new HttpServer(1, 3));
    EXPECT_FALSE(server->isInitialized());
    DeferredDelegates queue;
    RootObjects root;
    EXPECT_EQ(STATUS_FAILURE, server->acceptClients(&root, &queue, nullptr));
    EXPECT_FALSE(server->isRunning());
    ASSERT_EQ(STATUS_SUCCESS, server->initialize(0));
    EXPECT_TRUE(server->isInitialized());
    EXPECT_GT(server->getPort(), 0);
    EXPECT_EQ("127.0.0.1:" + std::to_string(server->getPort()), server->getName().get());
    // The port is taken: a second server cannot bind it.
    Tavo::SharedPtr<HttpServer> second(new HttpServer(1, 3));
    EXPECT_EQ(STATUS_FAILURE, second->initialize(server->getPort()));
    EXPECT_FALSE(second->isInitialized());
    server->shutdown();  // not running: nothing
}

TEST_F(HttpServerLimitsTest, IdleConnectionsAreClosed)
{
    RawClient idle(port);
    ASSERT_TRUE(idle.isOpen());
    EXPECT_TRUE(idle.closedByPeer(3000));
    // A peer that stalls inside a request is closed as well.
    RawClient stalled(port);
    stalled.send("GET / HTTP/1.1\r\n");
    std::string answer = stalled.read(1000, 3000);
    EXPECT_TRUE(stalled.closedByPeer(3000));
}

// With every thread taken, an idle keep-alive connection gives way to a newcomer; busy ones do
// not, and the newcomer is then told to come back, with the reason.
TEST_F(HttpServerLimitsTest, IdleConnectionsGiveWayBusyOnesDoNot)
{
    RawClient a(port), b(port);
    a.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(k404, a.read(k404.size()));
    b.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(k404, b.read(k404.size()));
    RawClient c(port);
    c.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(k404, c.read(k404.size())) << "an idle connection kept its thread from a newcomer";
    EXPECT_TRUE(a.closedByPeer()) << "the longest-idle connection goes first";
    // Two requests whose bodies come slowly hold both threads.
    RawClient d(port), e(port);
    for (RawClient* busy : {&d, &e}) busy->send("PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 100\r\n\r\n1");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (RawClient* busy : {&d, &e}) busy->send("1");
        }
    });
    for (int i = 0; i < 500 && server->getConnectionCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawClient f(port);
    f.send("GET / HTTP/1.1\r\n\r\n");
    std::string refused = f.readAnswer(5000);
    done.store(true);
    trickle.join();
    EXPECT_EQ(0u, refused.find("HTTP/1.1 503 ")) << refused;
    EXPECT_NE(std::string::npos, refused.find("\r\nRetry-After: ")) << refused;
    EXPECT_NE(std::string::npos, refused.find("\r\n\r\nevery connection thread is busy")) << refused;
    EXPECT_TRUE(f.closedByPeer());
}

// Keep-alive reads are served by the accept thread: more connections than threads are all
// answered, none takes a thread, a silent one is closed at the idle time-out, a head begun and
// not ended at the head deadline of its first byte, and requests that need a thread get one on
// the same connection.
TEST_F(HttpServerLimitsTest, KeepAliveReadsNeedNoThread)
{
    std::string const get = "GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<RawClient>(port));
    for (int round = 0; round < 3; ++round) {
        for (auto& c : clients) {
            c->send(get);
            EXPECT_EQ(0u, c->readAnswer().find("HTTP/1.1 200 OK\r\n")) << "round " << round;
        }
    }
    EXPECT_EQ(0, server->getConnectionCount()) << "a keep-alive read took a thread";
    EXPECT_EQ(6, server->getWaitingClientCount());

    // A request with a body takes a thread on the same connection, which answers on.
    clients[0]->send("PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 1\r\n\r\n7");
    EXPECT_EQ(0u, clients[0]->readAnswer().find("HTTP/1.1 200 OK\r\n"));
    clients[0]->send(get);
    std::string answer = clients[0]->readAnswer();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, answer.find("7")) << answer;

    // A head begun on a parked connection must end within the deadline of its first byte.
    clients[1]->send("GET /resources/root/g&count HTTP/1.1\r\n");
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, clients[1]->readAnswer(3000).find("HTTP/1.1 408 ")) << "a trickled head was kept";
    EXPECT_TRUE(clients[1]->closedByPeer(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2500));
    // The silent ones are closed at the idle time-out (300 ms here).
    for (size_t i = 2; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->closedByPeer(3000)) << i;
    for (int i = 0; i < 100 && server->getWaitingClientCount() != 0; ++i) Thread::sleep(10);
    EXPECT_EQ(0, server->getWaitingClientCount());
}

// Only a read whose whole request is here and that needs nothing more is served by the accept
// thread: a body, an expectation, an export of linked objects, a push channel, the root's listing
// or a second request behind it go to a thread.
TEST(HttpServerTest, TheAcceptThreadServesOnlyWholeReadsOfOneObject)
{
    struct Case {
        std::string bytes;
        bool onLoop;
    };
    std::vector<Case> const cases = {
        {"GET /resources/root/g&count HTTP/1.1\r\n\r\n", true},
        {"GET /resources/root/g&count?format=text HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /resources/root/g&count HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"GET /resources/root/g&count HTTP/1.1\r\ncontent-LENGTH: 2\r\n\r\n", false},
        {"GET /resources/root/g&count HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"GET /resources/root/g&count HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", false},
        {"GET /resources/root/g HTTP/1.1\r\nRequested-LinkedObjectsMode: 2\r\n\r\n", false},
        {std::string("GET /resources/root/g HTTP/1.1\r\n") + PushIdClaims::kKeyHeader + ": new\r\n\r\n", false},
        {"GET /resources/root/g HTTP/1.1\r\nno colon here\r\n\r\n", false},
        {"GET /resources/ HTTP/1.1\r\n\r\n", false},
        {"GET /resources/?format=json HTTP/1.1\r\n\r\n", false},
        {"GET /resources HTTP/1.1\r\n\r\n", false},
        {"GET /resources/root/g HTTP/1.1\r\n\r\nGET /resources/root/g HTTP/1.1\r\n\r\n", false},
        {"GET /resources/root/g HTTP/1.1\r\n\r\nxy", false},
        {"HEAD /resources/root/g HTTP/1.1\r\n\r\n", false},
        {"PUT /resources/root/g&count HTTP/1.1\r\n\r\n", false},
        {"GET /types/int HTTP/1.1\r\n\r\n", false},
        {"\r\nGET /resources/root/g HTTP/1.1\r\n\r\n", false},
    };
    for (Case const& c : cases) EXPECT_EQ(c.onLoop, HttpServer::servesOnLoop(c.bytes)) << c.bytes;
}

// An answer the peer does not take at once goes on from a thread at the answer's pace: the
// accept thread serves others meanwhile, and the slow reader gets every byte.
TEST_F(HttpServerLimitsTest, AnAnswerNotTakenAtOnceNeverHoldsTheAcceptThread)
{
    // Larger than what loopback sockets buffer between the two ends.
    std::string const big(24 * 1024 * 1024, 'x');
    {
        LockScope hold(root->lock);
        g->label = String(big.c_str());
    }
    RawClient slow(port);
    int small = 262144;
    ::setsockopt(slow.socket().getHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    slow.send("GET /resources/root/g&label HTTP/1.1\r\nRequested-Format: text\r\n\r\n");
    Thread::sleep(200);
    auto begin = std::chrono::steady_clock::now();
    RawClient other(port);
    other.send("GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\n\r\n");
    EXPECT_EQ(0u, other.readAnswer().find("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2000));
    std::string answer = slow.readAnswer(10000);
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, answer.find(big, body)) << "the answer lost bytes: " << answer.size() << " "
                                                           << answer.substr(0, 300);
}

TEST_F(HttpServerLimitsTest, ClientsThatLeaveAtOnceAndShutdown)
{
    for (int i = 0; i < 5; ++i) {
        RawClient gone(port);
    }
    // Accepts are in order: once a later client is answered, the five were all accepted (a count
    // of zero before that may only mean none was accepted yet). While threads of the five still
    // count against the bound of two, a later client is refused (503): it asks again, bounded.
    std::unique_ptr<RawClient> served;
    std::string answer;
    for (int i = 0; i < 100 && answer != k404; ++i) {
        if (served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        served = std::make_unique<RawClient>(port);
        served->send("GET / HTTP/1.1\r\n\r\n");
        answer = served->read(k404.size());
    }
    EXPECT_EQ(k404, answer);
    // Their threads end as soon as they see the peer gone; the served one stays.
    for (int i = 0; i < 500 && server->getConnectionCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, server->getConnectionCount());
    String name = server->getName();
    EXPECT_EQ(STATUS_SUCCESS, server->updateNetwork());
    EXPECT_EQ(name, server->getName());
    EXPECT_EQ(port, server->getPort());
    RawClient after(port);
    after.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(k404, after.read(k404.size()));
    server->shutdown();
    EXPECT_FALSE(server->isRunning());
    EXPECT_TRUE(after.closedByPeer());
    server->shutdown();
    RawClient refused(port);
    EXPECT_FALSE(refused.isOpen());
}

// Reruns one case of this program in a child whose threads all share the first core of ours (its
// System library saves that affinity when it loads); the child's exit status is the verdict.
void runOnOneCore(char const* testName)
{
    cpu_set_t allowed;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    ASSERT_LT(core, CPU_SETSIZE);
    std::string filter = std::string("--gtest_filter=") + testName;
    std::vector<std::string> envText = {"TAVO_TEST_ONE_CORE=1"};
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) execve(self, argv, env.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on one core failed (status " << status << ")";
}

// Clients that connect while the process is still starting wait in the backlog: once the server
// accepts them, each is answered, whichever of its threads runs first. On one core, with the
// thread that starts the server at the idle policy, the threads it starts overtake it at once.
TEST(HttpServerTest, ClientsQueuedBeforeTheStartAreAnswered)
{
    if (std::getenv("TAVO_TEST_ONE_CORE") == nullptr) {
        runOnOneCore("HttpServerTest.ClientsQueuedBeforeTheStartAreAnswered");
        return;
    }
    DeferredDelegates queue;
    ASSERT_EQ(STATUS_SUCCESS, queue.startAutoProcessing());
    RootObjects root;
    int policy = 0;
    sched_param previous{};
    ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &policy, &previous));
    int lost = 0;
    for (int round = 0; round < 30; ++round) {
        Tavo::SharedPtr<HttpServer> server(new HttpServer(1, 3));
        ASSERT_EQ(STATUS_SUCCESS, server->initialize(0));
        std::vector<std::unique_ptr<RawClient>> early;
        for (int i = 0; i < 3; ++i) {
            early.emplace_back(new RawClient(server->getPort()));
            early.back()->send("GET / HTTP/1.1\r\n\r\n");
        }
        sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        Status started = server->acceptClients(&root, &queue, nullptr);
        pthread_setschedparam(pthread_self(), policy, &previous);
        ASSERT_EQ(STATUS_SUCCESS, started);
        for (auto& client : early)
            if (client->read(k404.size(), 10000) != k404) ++lost;
        server->shutdown();
    }
    EXPECT_EQ(0, lost) << "clients queued before the start were closed unanswered";
    queue.stopAutoProcessing();
}

TEST(CommLockTest, PlainThreadsTakeItLikeAMutex)
{
    CommLock lock;
    ASSERT_TRUE(lock.acquire());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (lock.acquire()) {
            taken = true;
            lock.release();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load());
    lock.release();
    other.join();
    EXPECT_TRUE(taken.load());
    // Re-entrant on its holder.
    ASSERT_TRUE(lock.acquire());
    ASSERT_TRUE(lock.acquire());
    lock.release();
    lock.release();
}

}  // namespace
