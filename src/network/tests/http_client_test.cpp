// The HTTP client against a real object server (negotiation, commands) and against a scripted
// server that answers each request as a test says (accepted replies, broken connections).
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "network/HttpClient.h"
#include "network/tests/server_fixture.h"
#include "system/Lock.h"
#include "system/Server.h"

namespace {

using namespace NetTest;

// Accepts connections one after the other; for every request read (head and Content-Length
// body) it asks the script for the bytes to answer; an answer ending in "CLOSE" closes the
// connection after the bytes before it.
class ScriptedServer {
public:
    typedef std::function<std::string(int index, std::string const& request)> Script;

    explicit ScriptedServer(Script script) : mScript(std::move(script))
    {
        mServer.initialize(0, true);
        mServer.start(8);
        mThread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        mStop = true;
        mServer.close();
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mClient) mClient->close();
        }
        mThread.join();
    }
    int port() const { return mServer.getPort(); }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRequests;
    }
    int connections() const { return mConnections.load(); }
    // Answers that could not be written whole (the client stopped reading and left).
    int failedWrites() const { return mFailedWrites.load(); }
    std::function<void()> pause;
    // Runs instead of pause when set, given the connection the answer goes out on.
    std::function<void(Socket&)> pauseOn;
    // Given each request's head before its body is read: true when it took the connection over
    // (the server then closes it).
    std::function<bool(Socket&, std::string const& head)> takeOver;

private:
    void serve()
    {
        while (!mStop) {
            Socket client;
            if (mServer.serve(client) != STATUS_SUCCESS) return;
            ++mConnections;
            {
                std::lock_guard<std::mutex> guard(mMutex);
                mClient = &client;
            }
            std::string buffer;
            for (;;) {
                size_t end;
                while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                    if (!readMore(client, buffer)) goto closed;
                }
                if (takeOver && takeOver(client, buffer.substr(0, end + 4))) goto closed;
                size_t length = 0;
                size_t at = buffer.find("Content-Length: ");
                if (at != std::string::npos && at < end) length = std::stoul(buffer.substr(at + 16));
                while (buffer.size() < end + 4 + length)
                    if (!readMore(client, buffer)) goto closed;
                std::string request = buffer.substr(0, end + 4 + length);
                buffer.erase(0, end + 4 + length);
                int index;
                {
                    std::lock_guard<std::mutex> guard(mMutex);
                    index = static_cast<int>(mRequests.size());
                    mRequests.push_back(request);
                }
                std::string answer = mScript(index, request);
                bool close = answer.size() >= 5 && answer.compare(answer.size() - 5, 5, "CLOSE") == 0;
                if (close) answer.resize(answer.size() - 5);
                // "\x01" splits an answer in two: the first part goes out, then the pause hook runs.
                size_t split = answer.find('\x01');
                if (split != std::string::npos) {
                    client.write(answer.data(), static_cast<int>(split));
                    if (pauseOn) pauseOn(client);
                    else if (pause) pause();
                    answer.erase(0, split + 1);
                }
                if (!answer.empty() && client.write(answer.data(), static_cast<int>(answer.size())) != STATUS_SUCCESS)
                    ++mFailedWrites;
                if (close) break;
            }
        closed:
            std::lock_guard<std::mutex> guard(mMutex);
            mClient = nullptr;
            client.close();
        }
    }
    static bool readMore(Socket& client, std::string& buffer)
    {
        char chunk[4096];
        int received = 0;
        if (client.read(chunk, sizeof chunk, received) != STATUS_SUCCESS || received <= 0) return false;
        buffer.append(chunk, received);
        return true;
    }

    Script mScript;
    Server mServer;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    std::atomic<int> mFailedWrites{0};
    std::mutex mMutex;
    Socket* mClient = nullptr;
    std::vector<std::string> mRequests;
};

std::string ok(std::string const& body = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string const kAccepted202 = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
std::string const k426 = "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n";
std::string const k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

bool isProbe(std::string const& request) { return request.find("TavoRT-TryConnecting") != std::string::npos; }

class HttpClientTest : public ServerFixture {};

TEST_F(HttpClientTest, ConnectsAndReadsAFieldOfARealServer)
{
    HttpClient client(HttpProtocol::getClientVersion());
    ASSERT_EQ(HttpClient::ConnectionResult::CONNECTED, client.connectWithResult(String("127.0.0.1"), port));
    String output;
    ASSERT_EQ(STATUS_SUCCESS, client.sendCommand(String("GET"), String("/resources/root/g&label?format=text"), output));
    String direct;
    List<String> words;
    words.pushBackItem(String("get"));
    words.pushBackItem(String(objectName("/resources/root/g").c_str()));
    words.pushBackItem(String("label"));
    words.pushBackItem(String("text"));
    Commands::run(words, direct);
    EXPECT_EQ(std::string(direct.get()), std::string(output.get()));
    // A failing command gives its text and -1; the connection stays usable.
    EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("GET"), String("/resources/root/none&x?format=text"), output));
    EXPECT_NE(std::string::npos, std::string(output.get()).find("object not found"));
    EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PUT"), String("/resources/root/g&count"), String("9"), output));
    EXPECT_EQ(9, g->count);
    // Blanks in the url go out as %20 and come back decoded.
    EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("GET"), String("/resources/root/a b&x?format=text"), output));
    EXPECT_NE(std::string::npos, std::string(output.get()).find("/resources/root/a b"));
    // Connecting an open client changes nothing.
    EXPECT_EQ(HttpClient::ConnectionResult::NO_HOST, client.connectWithResult(String("127.0.0.1"), port));
    EXPECT_TRUE(client.getCommunication().isConnected());
    client.disconnect();
    EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("GET"), String("/resources"), output));
}

TEST_F(HttpClientTest, NegotiatesDownToVersionOneOnly)
{
    struct RangeCase {
        int maximum;
        HttpClient::ConnectionResult::Type result;
    };
    for (RangeCase c : {RangeCase{1, HttpClient::ConnectionResult::CONNECTED},
                        RangeCase{2, HttpClient::ConnectionResult::WRONG_PROTOCOL_VERSION}}) {
        SCOPED_TRACE(c.maximum);
        Tavo::SharedPtr<HttpServer> old(new HttpServer(1, c.maximum));
        ASSERT_EQ(STATUS_SUCCESS, old->initialize(0));
        RootObjects oldRoot(old->getName() + "/resources/root");
        ASSERT_EQ(STATUS_SUCCESS, old->acceptClients(&oldRoot, &queue, nullptr));
        HttpClient client(HttpProtocol::V3);
        // A server of range 1..2 accepts version 3? No: the client asks for 3 and is refused.
        EXPECT_EQ(c.result, client.connectWithResult(String("127.0.0.1"), old->getPort()));
        if (c.result == HttpClient::ConnectionResult::CONNECTED) {
            EXPECT_EQ(HttpProtocol::V1, client.getCommunication().getProtocolVersion());
        } else {
            EXPECT_FALSE(client.getCommunication().isConnected());
        }
        old->shutdown();
    }
    HttpClient refused(HttpProtocol::V3);
    ScriptedServer allRefused([](int, std::string const&) { return k426; });
    EXPECT_EQ(HttpClient::ConnectionResult::WRONG_PROTOCOL_VERSION,
              refused.connectWithResult(String("127.0.0.1"), allRefused.port()));
    // An older server whose protocol page is cut short speaks no version we know.
    HttpClient cut(HttpProtocol::V3);
    ScriptedServer oneLine([](int, std::string const& request) { return isProbe(request) ? k426 : ok("Supported protocol versions"); });
    EXPECT_EQ(HttpClient::ConnectionResult::WRONG_PROTOCOL_VERSION, cut.connectWithResult(String("127.0.0.1"), oneLine.port()));
    ScriptedServer probe404([](int, std::string const&) { return k404; });
    HttpClient tolerant(HttpProtocol::V3);
    EXPECT_EQ(HttpClient::ConnectionResult::CONNECTED, tolerant.connectWithResult(String("127.0.0.1"), probe404.port()));
}

TEST_F(HttpClientTest, RetriesAndAcceptedReplies)
{
    struct RetryCase {
        char const* name;
        // Answers for the requests after the probe, in order ("CLOSE" breaks the connection).
        std::vector<std::string> answers;
        Status result;
        char const* body;
        int commands;
    };
    std::vector<RetryCase> cases = {
        {"accepted then final", {kAccepted202 + ok("done")}, STATUS_SUCCESS, "done", 1},
        {"accepted, broken, sent again", {kAccepted202 + "CLOSE", ok("again")}, STATUS_SUCCESS, "again", 2},
        {"two broken attempts then success", {"CLOSE", "CLOSE", ok("third")}, STATUS_SUCCESS, "third", 3},
        {"three broken attempts", {"CLOSE", "CLOSE", "CLOSE"}, STATUS_FAILURE, "", 3},
        {"a zero byte in the body is a failed attempt",
         {std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41), ok("clean")}, STATUS_SUCCESS, "clean", 2},
        {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"}, STATUS_FAILURE, "nope", 1},
    };
    for (RetryCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> next{0};
        ScriptedServer server([&](int, std::string const& request) {
            if (isProbe(request)) return ok("probe");
            size_t i = next++;
            return i < c.answers.size() ? c.answers[i] : std::string("CLOSE");
        });
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(5000);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        String output;
        EXPECT_EQ(c.result, client.sendCommand(String("GET"), String("/resources/x"), output));
        EXPECT_EQ(std::string(c.body), std::string(output.getBegin(), output.getCount()));
        int commands = 0;
        for (std::string const& r : server.requests()) commands += !isProbe(r);
        EXPECT_EQ(c.commands, commands);
    }
}

TEST_F(HttpClientTest, RefusedUnderALockAndConcurrentCallersGetTheirOwnConnection)
{
    HttpClient client(HttpProtocol::V3);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), port));
    String output;
    {
        Lock lock;
        LockScope held(lock);
        EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("GET"), String("/resources/root/g&count?format=text"), output));
    }
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                String out;
                if (client.sendCommand(String("GET"), String("/resources/root/g&count?format=text"), out) ==
                    STATUS_SUCCESS)
                    ++successes;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(80, successes.load());
    EXPECT_TRUE(client.getCommunication().isConnected());
}

}  // namespace

namespace {

using namespace NetTest;

// A command sent from a worker thread (the deferred delegates) that gets an accepted reply hands
// the worker's queue off while it waits: the job queued behind it runs before the final answer.
TEST(HttpClientHandOffTest, AcceptedReplyKeepsTheWorkersQueueMoving)
{
    std::atomic<bool> released{false};
    ScriptedServer server([&](int, std::string const& request) {
        if (isProbe(request)) return ok("probe");
        return kAccepted202 + "\x01" + ok("final");
    });
    server.pause = [&] {
        for (int i = 0; i < 500 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    DeferredDelegates queue;
    ASSERT_EQ(STATUS_SUCCESS, queue.startAutoProcessing());
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(10000);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));

    struct Job {
        Job(HttpClient* c, std::atomic<bool>* r) : client(c), released(r) {}
        HttpClient* client;
        std::atomic<bool>* released;
        std::atomic<bool> done{false};
        std::atomic<bool> markedWhileWaiting{false};
        Status result = STATUS_FAILURE;
        String output;
        Status send()
        {
            result = client->sendCommand(String("GET"), String("/resources/x"), output);
            done = true;
            return result;
        }
        Status mark()
        {
            markedWhileWaiting = !done.load();
            released->store(true);
            return STATUS_SUCCESS;
        }
    } job(&client, &released);
    ASSERT_EQ(STATUS_SUCCESS, queue.enqueueCall(&job, &Job::send));
    ASSERT_EQ(STATUS_SUCCESS, queue.enqueueCall(&job, &Job::mark));
    for (int i = 0; i < 1000 && !job.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.stopAutoProcessing();
    EXPECT_TRUE(job.done.load());
    EXPECT_EQ(STATUS_SUCCESS, job.result);
    EXPECT_EQ(std::string("final"), job.output.get());
    EXPECT_TRUE(job.markedWhileWaiting.load()) << "the queue was not handed off during the wait";
}

}  // namespace

namespace {

using namespace NetTest;

std::string repeated(std::string const& bytes, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
}

// Requests that may change the tree are sent once whatever the server does, and no call loops:
// accepted replies and failures together end it.
TEST(HttpClientCallLimitsTest, WritesAreNeverSentTwiceAndEveryCallEnds)
{
    struct CallCase {
        char const* name;
        char const* method;
        // The answer to every request after the probe.
        std::string answer;
        Status result;
        int maxCommands;
        int minCommands;
    };
    // More accepted replies than any call may read: a client that stops reading leaves the
    // server's write unfinished.
    std::string const endless202 = repeated(kAccepted202, 200000);
    std::vector<CallCase> cases = {
        {"POST cut", "POST", "CLOSE", STATUS_FAILURE, 1, 1},
        {"PUT accepted then cut", "PUT", kAccepted202 + "CLOSE", STATUS_FAILURE, 1, 1},
        {"PATCH accepted without end", "PATCH", endless202, STATUS_FAILURE, 1, 1},
        {"DELETE answered", "DELETE", ok("gone"), STATUS_SUCCESS, 1, 1},
        {"GET accepted without end", "GET", endless202, STATUS_FAILURE, HttpClient::kAttempts, 1},
        {"GET cut every time", "GET", "CLOSE", STATUS_FAILURE, HttpClient::kAttempts, HttpClient::kAttempts},
    };
    for (CallCase const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int, std::string const& request) {
            return isProbe(request) ? ok("probe") : c.answer;
        });
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(5000);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        String output;
        // Writes carry a body; reads do not.
        bool read = std::string(c.method) == "GET";
        EXPECT_EQ(c.result, read ? client.sendCommand(String(c.method), String("/resources/root/g&count"), output)
                                 : client.sendCommand(String(c.method), String("/resources/root/g&count"), String("1"),
                                                      output));
        int commands = 0;
        for (std::string const& r : server.requests()) commands += !isProbe(r);
        EXPECT_LE(commands, c.maxCommands);
        EXPECT_GE(commands, c.minCommands);
        if (c.answer == endless202) {
            for (int i = 0; i < 500 && server.failedWrites() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GT(server.failedWrites(), 0) << "the client read every accepted reply";
        }
    }
}

// A kept connection the server closed while idle is opened again before a write goes out on it:
// the write is sent once and succeeds.
TEST(HttpClientCallLimitsTest, AWriteAfterTheServerClosedAnIdleConnectionGoesOutOnce)
{
    ScriptedServer server([&](int, std::string const& request) {
        return isProbe(request) ? ok("probe") + "CLOSE" : ok("set");
    });
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(5000);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
    // The server's close has reached the client before the write.
    for (int i = 0; i < 500 && !client.getCommunication().peerHasClosed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    String output;
    EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PUT"), String("/resources/root/g&count"), String("1"), output));
    EXPECT_EQ(std::string("set"), std::string(output.getBegin(), output.getCount()));
    int commands = 0;
    for (std::string const& r : server.requests()) commands += !isProbe(r);
    EXPECT_EQ(1, commands);
}

// The client's bounds on an answer: a header line, the header block and the body, each accepted
// at its limit and refused one byte past it; a status line must be one.
TEST(HttpClientCallLimitsTest, AnswerLimitsHoldAtTheirBoundaries)
{
    int const line = HttpClientCommunication::kMaxLine;
    int const block = HttpClientCommunication::kMaxHeaderBlock;
    int const body = HttpClientCommunication::kMaxBody;
    // Header lines of `total` bytes in all (each at most one line long), the Content-Length line
    // of the empty body included.
    auto headerBlock = [&](int total) {
        std::string lengthLine = "Content-Length: 0";
        std::string out = lengthLine + "\r\n";
        int left = total - static_cast<int>(lengthLine.size());
        while (left > 0) {
            int n = left > line ? line : left;
            if (left - n > 0 && left - n < 3) n -= 3;  // every line holds "X:" and a byte
            out += "X:" + std::string(n - 2, 'b') + "\r\n";
            left -= n;
        }
        return "HTTP/1.1 200 OK\r\n" + out + "\r\n";
    };
    struct LimitCase {
        char const* name;
        std::string answer;
        Status result;
    };
    std::vector<LimitCase> cases = {
        {"line at the limit", "HTTP/1.1 200 OK\r\nX:" + std::string(line - 2, 'a') + "\r\nContent-Length: 0\r\n\r\n",
         STATUS_SUCCESS},
        {"line one past", "HTTP/1.1 200 OK\r\nX:" + std::string(line - 1, 'a') + "\r\nContent-Length: 0\r\n\r\n",
         STATUS_FAILURE},
        {"block at the limit", headerBlock(block), STATUS_SUCCESS},
        {"block one past", headerBlock(block + 1), STATUS_FAILURE},
        {"body at the limit", ok(std::string(body, 'c')), STATUS_SUCCESS},
        {"body one past", ok(std::string(body + 1, 'c')), STATUS_FAILURE},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabcd", STATUS_FAILURE},
        // 2^64 + 4: a count that wrapped would frame a four-byte body.
        {"length past the limit by many digits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551620\r\n\r\nabcd",
         STATUS_FAILURE},
        {"status word past the line limit", "HTTP/1.1" + std::string(line, 'A') + " 200 OK\r\nContent-Length: 0\r\n\r\n",
         STATUS_FAILURE},
        // Two lengths frame the body two ways: whichever were taken, the rest would be read as
        // (or lost from) the next answer.
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Length: 4\r\n\r\nabcd",
         STATUS_FAILURE},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 4\r\n\r\nabcd",
         STATUS_SUCCESS},
        // A status line that is not one: never read as the success its digits begin with.
        {"code with a tail", "HTTP/1.1 200x OK\r\nContent-Length: 0\r\n\r\n", STATUS_FAILURE},
        {"not an HTTP answer", "ICY 200 OK\r\nContent-Length: 0\r\n\r\n", STATUS_FAILURE},
        {"an HTTP/1.0 answer", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", STATUS_SUCCESS},
    };
    for (LimitCase const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int, std::string const& request) {
            return isProbe(request) ? ok("probe") : c.answer + "CLOSE";
        });
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(10000);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        String output;
        EXPECT_EQ(c.result, client.sendCommand(String("DELETE"), String("/resources/root/g&numbers/0"), output));
    }
}


// What one call carries beside its request: its own bound ends the wait for a server that never
// answers (the shorter of it and the client's time-out holds), and its push channel's key goes out
// as the request's push-channel header, on that call only.
TEST(HttpClientCallLimitsTest, ACallsOwnBoundAndPushKeyHoldForThatCallOnly)
{
    struct Case {
        char const* name;
        int clientMs;
        int callMs;
    };
    Case const cases[] = {
        {"the call's bound, shorter", 60000, 300},
        {"the client's time-out, shorter", 300, 60000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> released{false};
        ScriptedServer server([](int, std::string const&) { return ok("probe"); });
        server.takeOver = [&](Socket&, std::string const& head) {
            if (isProbe(head)) return false;
            for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        };
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(c.clientMs);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        RemoteCall call;
        call.timeOutMs = c.callMs;
        String output;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("GET"), String("/resources/root/g&count"),
                                                     Serializer::LinkedObjects::DONT_EXPORT, output, call));
        auto took = std::chrono::steady_clock::now() - start;
        released = true;
        EXPECT_GE(took, std::chrono::milliseconds(250));
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(c.clientMs, client.getCommandTimeOut());
    }

    ScriptedServer server([](int, std::string const&) { return ok("done"); });
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(5000);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
    RemoteCall keyed;
    keyed.pushKey = String("0123456789abcdef0123456789abcdef");
    String output;
    EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PATCH"), String("/resources/m!openConnection"),
                                                 String("json:[]"), output, keyed));
    EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PATCH"), String("/resources/m!close"), String("json:[]"), output));
    int keyedSeen = 0, plainSeen = 0;
    for (std::string const& request : server.requests()) {
        bool named = request.find("TavoRT-PushChannel: 0123456789abcdef0123456789abcdef\r\n") != std::string::npos;
        if (request.find("!openConnection") != std::string::npos) keyedSeen += named ? 1 : 0;
        if (request.find("!close") != std::string::npos) plainSeen += named ? 0 : 1;
    }
    EXPECT_EQ(1, keyedSeen);
    EXPECT_EQ(1, plainSeen);
}

// A server whose answer runs past its Content-Length, carries a body without one, or sends an
// answer nobody asked for: those bytes are never read as the next request's answer.
TEST(HttpClientHostileServerTest, BytesBeyondAnAnswerAreNeverTheNextAnswer)
{
    struct StrayCase {
        char const* name;
        // The first command's answer; "\x01" holds the rest back until the first call returned.
        std::string answer;
        char const* first;
    };
    std::vector<StrayCase> cases = {
        {"length shorter than the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + ok("stale"), "ok"},
        {"a body without a length", "HTTP/1.1 200 OK\r\n\r\n" + ok("stale"), ""},
        {"an answer after the answer", ok("one") + "\x01" + ok("stale"), "one"},
    };
    for (StrayCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> commands{0};
        std::atomic<bool> firstReturned{false};
        ScriptedServer server([&](int, std::string const& request) {
            if (isProbe(request)) return ok("probe");
            return commands++ == 0 ? c.answer : ok("fresh");
        });
        server.pause = [&] {
            for (int i = 0; i < 1000 && !firstReturned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(5000);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        String output;
        EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PUT"), String("/resources/root/g&count"), String("1"), output));
        EXPECT_EQ(std::string(c.first), std::string(output.getBegin(), output.getCount()));
        firstReturned = true;
        // The held-back answer has reached the client before its next request.
        bool ready = false;
        if (std::string(c.answer).find('\x01') != std::string::npos)
            client.getCommunication().getStream()->getSocket().waitForData(ready, 5000);
        EXPECT_EQ(STATUS_SUCCESS, client.sendCommand(String("PUT"), String("/resources/root/g&count"), String("2"), output));
        EXPECT_EQ(std::string("fresh"), std::string(output.getBegin(), output.getCount()));
        EXPECT_EQ(2, commands.load());
    }
}

// A server that sends an answer a byte at a time, each well within the read wait, or that never
// reads a large request: the call still ends, failed, while the server stalls it (up to a bound
// far beyond any call's, after which a deaf server reads all and answers).
TEST(HttpClientHostileServerTest, AStallingServerEndsTheCall)
{
    // Far more than any socket buffers hold between the two.
    String const body(std::string(32 * 1024 * 1024, 'b').c_str());
    for (bool drip : {true, false}) {
        SCOPED_TRACE(drip ? "dripped answer" : "unread request");
        std::atomic<bool> callEnded{false};
        std::atomic<bool> endedFirst{false};
        ScriptedServer server([](int, std::string const&) { return ok("probe"); });
        server.takeOver = [&](Socket& client, std::string const& head) {
            if (isProbe(head)) return false;
            std::string const dripHead = "HTTP/1.1 200 OK\r\nX-Drip: ";
            if (drip) client.write(dripHead.data(), static_cast<int>(dripHead.size()));
            for (int i = 0; i < 1000 && !callEnded && client.getHandle() != -1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (drip) client.write("a", 1);
            }
            endedFirst = callEnded.load();
            if (!drip) {
                char chunk[65536];
                int received = 0;
                bool ready = false;
                while (client.waitForData(ready, 200) == STATUS_SUCCESS && ready &&
                       client.read(chunk, sizeof chunk, received) == STATUS_SUCCESS && received > 0) {
                }
                std::string late = ok("late");
                client.write(late.data(), static_cast<int>(late.size()));
            }
            return true;
        };
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(400);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        String output;
        EXPECT_EQ(STATUS_FAILURE, client.sendCommand(String("PUT"), String("/resources/root/g&label"),
                                                     drip ? String("1") : body, output));
        callEnded = true;
        client.disconnect();
        for (int i = 0; i < 6000 && !endedFirst; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(endedFirst.load());
    }
}

}  // namespace

namespace {

// Records what the completion callbacks of asynchronous commands heard, in order.
struct AsyncRecorder {
    struct Heard {
        Status status;
        int code;
        std::string body;
    };
    void completed(HttpClient::Command const* command)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::string body = command->_output ? std::string(command->_output->getBegin(), command->_output->getCount())
                                            : std::string("<none>");
        heard.push_back(Heard{command->getStatus(), command->getResultCode(), body});
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return heard.size();
    }
    bool waitFor(size_t n)
    {
        for (int i = 0; i < 1000 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count() >= n;
    }
    HttpClient::CommandCompletedCallback callback() { return HttpClient::CommandCompletedCallback(this, &AsyncRecorder::completed); }
    std::mutex mutex;
    std::vector<Heard> heard;
};

// An asynchronous command that counts its destruction.
struct CountedCommand : HttpClient::AsyncCommand {
    CountedCommand(HttpClient* parent, HttpClient::CommandCompletedCallback const& callback, std::atomic<int>& deleted)
        : AsyncCommand(parent, String("GET"), String("/resources/x"), nullptr, 0, true, callback), mDeleted(deleted)
    {
    }
    ~CountedCommand() override { ++mDeleted; }
    std::atomic<int>& mDeleted;
};

}  // namespace

TEST(HttpClientAsyncTest, CommandsRunOnTheProcessorWithAtMostOneRetry)
{
    std::string const zeroByte("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41);
    struct AsyncCase {
        char const* name;
        char const* method;
        char const* body;  // null: no body
        bool keepOutput;
        std::vector<std::string> answers;
        Status status;
        int code;
        char const* output;
        int requests;
    };
    std::vector<AsyncCase> cases = {
        {"answer kept", "GET", nullptr, true, {ok("value")}, STATUS_SUCCESS, 200, "value", 1},
        {"broken once then answered", "GET", nullptr, true, {"CLOSE", ok("again")}, STATUS_SUCCESS, 200, "again", 2},
        {"broken twice", "GET", nullptr, true, {"CLOSE", "CLOSE"}, STATUS_FAILURE, 0, "", 2},
        {"zero byte is a failed attempt", "GET", nullptr, true, {zeroByte, ok("clean")}, STATUS_SUCCESS, 200, "clean", 2},
        {"body skipped", "GET", nullptr, false, {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"},
         STATUS_FAILURE, 404, "<none>", 1},
        {"a write with a body is not sent twice", "PUT", "12", true, {"CLOSE"}, STATUS_FAILURE, 0, "", 1},
        {"a write with a body", "PUT", "12", true, {ok("done")}, STATUS_SUCCESS, 200, "done", 1},
    };
    for (AsyncCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> next{0};
        ScriptedServer server([&](int, std::string const& request) {
            if (isProbe(request)) return ok("probe");
            size_t i = next++;
            // After the case's answers, one plain answer shows the connection still framed.
            return i < c.answers.size() ? c.answers[i] : ok("framed");
        });
        HttpClient client(HttpProtocol::V3);
        client.setCommandTimeOut(5000);
        ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
        AsyncRecorder recorder;
        HttpClient::CommandsProcessor processor;
        ASSERT_EQ(STATUS_SUCCESS, processor.initialize(&client));
        HttpClient::Command* command =
            c.body ? static_cast<HttpClient::Command*>(new HttpClient::AsyncCommandString(
                         &client, String(c.method), String("/resources/x"), String(c.body), c.keepOutput, recorder.callback()))
                   : new HttpClient::AsyncCommand(&client, String(c.method), String("/resources/x"), nullptr, 0,
                                                  c.keepOutput, recorder.callback());
        ASSERT_EQ(STATUS_SUCCESS, processor.addItem(command));
        ASSERT_EQ(STATUS_SUCCESS, processor.addItem(new HttpClient::AsyncCommand(
                                      &client, String("GET"), String("/resources/y"), nullptr, 0, true, recorder.callback())));
        ASSERT_TRUE(recorder.waitFor(2));
        AsyncRecorder::Heard first = recorder.heard[0];
        EXPECT_EQ(c.status, first.status);
        EXPECT_EQ(c.code, first.code);
        EXPECT_EQ(std::string(c.output), first.body);
        EXPECT_EQ(STATUS_SUCCESS, recorder.heard[1].status);
        EXPECT_EQ(std::string("framed"), recorder.heard[1].body);
        int requests = 0;
        std::string sentBody;
        for (std::string const& r : server.requests()) {
            if (isProbe(r) || r.find("/resources/x") == std::string::npos) continue;
            ++requests;
            sentBody = r.substr(r.find("\r\n\r\n") + 4);
        }
        EXPECT_EQ(c.requests, requests);
        EXPECT_EQ(std::string(c.body ? c.body : ""), sentBody);
    }
}

// A queued command waits while a synchronous call of another thread holds the connection: no
// request of it goes out on that connection in the middle of the call's answer, and each gets
// its own answer.
TEST(HttpClientAsyncTest, AQueuedCommandNeverSharesTheConnectionWithACall)
{
    std::atomic<bool> queued{false};
    std::atomic<bool> intruded{false};
    ScriptedServer server([&](int, std::string const& request) {
        if (isProbe(request)) return ok("probe");
        if (request.find("/resources/sync") != std::string::npos)
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsy\x01nc");
        return ok("queued");
    });
    // Half of the call's answer is out: any request that comes now shares its connection. Once
    // seen it stays seen (a call whose answer an intruder garbled is tried again, and that answer
    // pauses too).
    server.pauseOn = [&](Socket& client) {
        for (int i = 0; i < 1000 && !queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool ready = false;
        client.waitForData(ready, 500);
        if (ready) intruded = true;
    };
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(5000);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
    AsyncRecorder recorder;
    HttpClient::CommandsProcessor processor;
    ASSERT_EQ(STATUS_SUCCESS, processor.initialize(&client));
    String output;
    std::thread call([&] { client.sendCommand(String("GET"), String("/resources/sync"), output); });
    for (int i = 0; i < 1000 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(STATUS_SUCCESS, processor.addItem(new HttpClient::AsyncCommand(
                                  &client, String("GET"), String("/resources/async"), nullptr, 0, true, recorder.callback())));
    queued = true;
    call.join();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_FALSE(intruded.load()) << "a queued request went out in the middle of a call's answer";
    EXPECT_EQ(std::string("sync"), std::string(output.getBegin(), output.getCount()));
    EXPECT_EQ(STATUS_SUCCESS, recorder.heard[0].status);
    EXPECT_EQ(std::string("queued"), recorder.heard[0].body);
    // Each went out once: neither answer was lost to the other.
    int sync = 0, queuedRequests = 0;
    for (std::string const& r : server.requests()) {
        sync += r.find("/resources/sync") != std::string::npos;
        queuedRequests += r.find("/resources/async") != std::string::npos;
    }
    EXPECT_EQ(1, sync) << "the call was tried again";
    EXPECT_EQ(1, queuedRequests) << "the queued command was tried again";
}

TEST(HttpClientAsyncTest, RefusedProtocolAndClosedConnections)
{
    ScriptedServer server([](int, std::string const& request) { return isProbe(request) ? ok("probe") : k426; });
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(5000);
    ASSERT_EQ(STATUS_SUCCESS, client.connect(String("127.0.0.1"), server.port()));
    AsyncRecorder recorder;
    std::atomic<int> deleted{0};
    {
        HttpClient::CommandsProcessor processor;
        ASSERT_EQ(STATUS_FAILURE, processor.initialize(nullptr));
        ASSERT_EQ(STATUS_SUCCESS, processor.initialize(&client));
        ASSERT_EQ(STATUS_SUCCESS, processor.addItem(new CountedCommand(&client, recorder.callback(), deleted)));
        ASSERT_TRUE(recorder.waitFor(1));
        EXPECT_EQ(426, recorder.heard[0].code);
        EXPECT_EQ(STATUS_FAILURE, recorder.heard[0].status);
        EXPECT_TRUE(client.isConnectedWithWrongProtocol());
        for (int i = 0; i < 500 && deleted.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(1, deleted.load());

        // Taken while the connection is closed: not run, no callback, still deleted.
        client.disconnect();
        size_t before = server.requests().size();
        ASSERT_EQ(STATUS_SUCCESS, processor.addItem(new CountedCommand(&client, recorder.callback(), deleted)));
        for (int i = 0; i < 500 && deleted.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(2, deleted.load());
        EXPECT_EQ(1u, recorder.count());
        EXPECT_EQ(before, server.requests().size());
    }
    // Once the processor is gone its queue takes nothing more; nothing leaked above.
    EXPECT_EQ(2, deleted.load());
}
