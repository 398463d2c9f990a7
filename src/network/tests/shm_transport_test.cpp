// The shared-memory client and server: connecting through the manager over HTTP, command frames
// and call replies, frames without reply, asynchronous commands, and connections that end when
// the client leaves or the server shuts down.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "network/SharedMemoryClient.h"
#include "network/HttpClient.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "network/SharedMemoryConnection.h"
#include "network/SharedMemoryObjects.h"
#include "network/SharedMemoryProtocol.h"
#include "network/SharedMemoryServer.h"
#include "network/PushIdClaims.h"
#include "system/Lock.h"
#include "system/MemoryStream.h"
#include "server_fixture.h"
#include "system/Commands.h"

namespace {

std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// "shmtest_shape <words>": the number of words and each word's length, so that frames can be
// checked string by string.
class ShapeCommand {
public:
    ShapeCommand() { command.set("shmtest_shape", this, &ShapeCommand::onShape); }
    Status onShape(List<String> const& words, String& output)
    {
        ++runs;
        std::string out = std::to_string(words.getCount() - 1);
        for (int i = 1; i < words.getCount(); ++i) out += " " + std::to_string(words[i].getCount());
        output.append(out.c_str());
        return STATUS_SUCCESS;
    }
    Command command;
    std::atomic<int> runs{0};
};

class SharedMemoryTransportTest : public NetTest::ServerFixture {
protected:
    void SetUp() override
    {
        NetTest::ServerFixture::SetUp();
        shm = new SharedMemoryServer();
        shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
    }
    void TearDown() override
    {
        client.reset();
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::MEMORY);
        shm->shutdown();
        shm.clear();
        NetTest::ServerFixture::TearDown();
    }
    SharedMemoryClient& connected()
    {
        client.reset(new SharedMemoryClient(queue, SharedMemoryClient::CURRENT_PROTOCOL));
        EXPECT_EQ(0, client->connect(port));
        return *client;
    }
    List<String> words(std::initializer_list<std::string> items)
    {
        List<String> list;
        for (std::string const& w : items) list.pushBackItem(String(w.c_str(), int(w.size())));
        return list;
    }
    bool waitFor(std::function<bool()> const& condition, int ms = 5000)
    {
        for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }
    // One int value pushed on `c`: its status.
    static int push(PushConnection& c, int v)
    {
        return int(c.pushData(InstanceList(&v, int(sizeof(int)), 1, DescriptorHelper<int>::getDescriptor())));
    }
    // Whether the gadget's "count" reads `v` within the wait.
    bool reaches(ObjectRef& gadget, int v)
    {
        return waitFor([&] {
            int now = 0;
            return gadget.get(String("count"), now) == 0 && now == v;
        });
    }

    Tavo::SharedPtr<SharedMemoryServer> shm;
    std::unique_ptr<SharedMemoryClient> client;
    ShapeCommand shape;
};

TEST_F(SharedMemoryTransportTest, commandsReadWriteFieldsAndCallMethods)
{
    SharedMemoryClient& c = connected();
    ASSERT_TRUE(c.isConnected());
    int low = 0, high = 0;
    EXPECT_EQ(0, SharedMemoryClient::getSupportedProtocol(port, low, high));
    EXPECT_EQ(1, high);
    std::string gadget = objectName("/resources/root/g");
    String output;
    EXPECT_EQ(0, c.callCommand(words({"get", gadget, "count", "text"}), output));
    EXPECT_EQ("TAVO-1.0 Object\r\nI32=3", text(output));
    EXPECT_EQ(0, c.callCommand(words({"set", gadget, "label", "two words"}), output));
    // Read back over the transport: the tree belongs to the deferred-delegates thread.
    EXPECT_EQ(0, c.callCommand(words({"get", gadget, "label", "text"}), output));
    EXPECT_EQ("TAVO-1.0 Object\r\nString=two words", text(output));
    EXPECT_EQ(0, c.callCommand(words({"run", gadget, "add", "2", "5", "0"}), output));
    EXPECT_NE(std::string::npos, text(output).find('7')) << text(output);
    // A failure travels as the status byte 0xFF with its text.
    EXPECT_EQ(-1, c.callCommand(words({"shmtest_no_such_command"}), output));
    EXPECT_NE(std::string::npos, text(output).find("command not found"));
}

TEST_F(SharedMemoryTransportTest, framesCarryEveryStringWhole)
{
    SharedMemoryClient& c = connected();
    std::string longWord(300, 'x');
    struct Case {
        List<String> command;
        int status;
        std::string output;
    };
    List<String> many;
    many.pushBackItem(String("shmtest_shape"));
    std::string manyOut = "254";
    for (int i = 0; i < 254; ++i) {
        many.pushBackItem(String("ab"));
        manyOut += " 2";
    }
    List<String> tooMany = many;
    tooMany.pushBackItem(String("ab"));
    List<String> tooLong = words({"shmtest_shape", std::string(70000, 'y')});
    Case const cases[] = {
        {words({"shmtest_shape"}), 0, "0"},
        {words({"shmtest_shape", "", "a"}), 0, "2 0 1"},
        {words({"shmtest_shape", longWord}), 0, "1 300"},
        {many, 0, manyOut},
        {tooMany, -1, ""},
        {tooLong, -1, ""},
    };
    for (Case const& k : cases) {
        String output;
        EXPECT_EQ(k.status, int(c.callCommand(k.command, output))) << k.command.getCount();
        EXPECT_EQ(k.output, text(output)) << k.command.getCount();
    }
    // A refused frame wrote nothing: the connection is still framed.
    String output;
    EXPECT_EQ(0, c.callCommand(words({"shmtest_shape", "z"}), output));
    EXPECT_EQ("1 1", text(output));
}

// A peer's reply whose length is past the limit is refused from its header: the bytes behind it
// (here as many as asked for) are never taken in.
TEST(SharedMemoryReplyFrame, aLengthPastTheLimitIsRefusedUnread)
{
    // A reply header, then zeros without end.
    class EndlessReply : public StreamProvider {
    public:
        explicit EndlessReply(I32 length)
        {
            signed char code = 0;
            std::memcpy(mPage, &code, 1);
            std::memcpy(mPage + 1, &length, sizeof length);
        }
        bool canSeek() const override { return false; }
        S64 getSize() const override { return -1; }
        bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool) override
        {
            if (mPages++ == 1) std::memset(mPage, 0, 8);
            page = current = mPage;
            end = mPage + sizeof mPage;
            return false;
        }
        Status returnPage(unsigned char*, bool) override { return 0; }
        Status returnPartialPage(unsigned char*, unsigned char*, bool) override { return 0; }
        U64 mPages = 0;

    private:
        unsigned char mPage[4096] = {};
    };
    struct Case {
        I32 length;
        Status status;
    } const cases[] = {{SharedMemoryProtocol::MAX_REPLY_LENGTH + 1, -1}, {-1, -1}, {3, 0}};
    for (Case const& k : cases) {
        EndlessReply source(k.length);
        Reader reader(&source);
        Status status = 7;
        String output;
        EXPECT_EQ(k.status, SharedMemoryProtocol::readReply(reader, status, output)) << k.length;
        EXPECT_EQ(k.status == 0 ? k.length : 0, output.getCount()) << k.length;
        EXPECT_LE(source.mPages, 2u) << k.length;
    }
}

// A reply carries its status in one byte: a failure whose low byte is zero must not read as success;
// statuses that fit are read as they were.
TEST(SharedMemoryReplyFrame, aFailureNeverReadsAsSuccess)
{
    struct Case {
        int sent;
        int read;
    } const cases[] = {{0, 0}, {1, 1}, {-1, -1}, {7, 7}, {127, 127}, {256, -1}, {-256, -1}, {512, -1}, {0x10000, -1}};
    for (Case const& k : cases) {
        MemoryStream buffer;
        {
            Writer writer(&buffer);
            ASSERT_EQ(0, SharedMemoryProtocol::writeReply(writer, Status(k.sent), String("why")));
            ASSERT_EQ(0, writer.flushBuffer());
        }
        Reader reader(&buffer);
        Status status = 99;
        String output;
        ASSERT_EQ(0, SharedMemoryProtocol::readReply(reader, status, output)) << k.sent;
        EXPECT_EQ(k.read, int(status)) << k.sent;
        EXPECT_EQ("why", text(output)) << k.sent;
    }
}

// A call naming a push channel the server does not know is refused unrun: a key is only good for the
// channel that was given it.
TEST_F(SharedMemoryTransportTest, aCallNamingAnUnknownPushChannelIsRefusedUnrun)
{
    SharedMemoryClient& c = connected();
    String output;
    {
        RemoteCall forged;
        forged.pushKey = String(std::string(PushIdClaims::kKeyLength, 'f').c_str());
        EXPECT_NE(0, int(c.callCommand(words({"shmtest_shape", "a"}), output, forged)));
        EXPECT_EQ("push channel not known", text(output));
    }
    EXPECT_EQ(0, int(c.callCommand(words({"shmtest_shape", "a"}), output)));
    EXPECT_EQ("1 1", text(output));
}

TEST_F(SharedMemoryTransportTest, framesWithoutReplyAndAsynchronousCommandsRunInOrder)
{
    SharedMemoryClient& c = connected();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(0, c.callCommand(words({"shmtest_shape", "a"})));
    std::atomic<int> completed(0);
    String asyncOutput;
    Status asyncStatus = -2;
    struct Done {
        std::atomic<int>* completed;
        Status* status;
        void call(SharedMemoryClient::Command const* command)
        {
            *status = command->getStatus();
            completed->fetch_add(1);
        }
    } done{&completed, &asyncStatus};
    EXPECT_EQ(0, c.callCommandAsync(words({"shmtest_shape", "abc"}), SharedMemoryClient::CommandCompletedCallback(&done, &Done::call),
                                    asyncOutput));
    EXPECT_TRUE(waitFor([&] { return completed.load() == 1; }));
    EXPECT_EQ(0, int(asyncStatus));
    EXPECT_EQ("1 3", text(asyncOutput));
    // The reply queue held only that reply: the frames without reply ran and answered nothing.
    EXPECT_EQ(21, shape.runs.load());
    String output;
    EXPECT_EQ(0, c.callCommand(words({"shmtest_shape"}), output));
    EXPECT_EQ("0", text(output));
}

// Frames without reply sent just before the client disconnects still run: its close does not
// drop what it sent, whether the server has begun serving the connection or not.
TEST_F(SharedMemoryTransportTest, framesSentJustBeforeTheDisconnectStillRun)
{
    constexpr int kFrames = 50;
    for (bool served : {false, true}) {
        shape.runs.store(0);
        SharedMemoryClient& c = connected();
        String output;
        if (served) {
            ASSERT_EQ(0, c.callCommand(words({"shmtest_shape"}), output));
        }
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(0, c.callCommand(words({"shmtest_shape", "a"})));
        c.disconnect();
        EXPECT_TRUE(waitFor([&] { return shm->getConnectionCount() == 0; }));
        EXPECT_EQ(kFrames + (served ? 1 : 0), shape.runs.load()) << served;
    }
}

TEST_F(SharedMemoryTransportTest, connectionsEndWhenTheClientLeavesOrTheServerStops)
{
    SharedMemoryClient& c = connected();
    EXPECT_EQ(1, shm->getConnectionCount());
    c.disconnect();
    EXPECT_FALSE(c.isConnected());
    EXPECT_TRUE(waitFor([&] { return shm->getConnectionCount() == 0; }));
    String output;
    EXPECT_EQ(-1, c.callCommand(words({"shmtest_shape"}), output));

    SharedMemoryClient& second = connected();
    EXPECT_EQ(1, shm->getConnectionCount());
    shm->shutdown();
    EXPECT_TRUE(waitFor([&] { return shm->getConnectionCount() == 0; }));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, second.callCommand(words({"shmtest_shape"}), output));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    SharedMemoryClient late(queue, SharedMemoryClient::CURRENT_PROTOCOL);
    EXPECT_EQ(-1, late.connect(port));
}

TEST_F(SharedMemoryTransportTest, connectRefusesAnUnknownVersion)
{
    SharedMemoryClient c(queue, 2);
    EXPECT_EQ(-1, c.connect(port));
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(0, shm->getConnectionCount());
}

// A connect call through a connection names its version and four outputs: one with fewer or more
// words is refused by name and connects nothing.
TEST_F(SharedMemoryTransportTest, aConnectCallOfAnotherShapeIsRefused)
{
    SharedMemoryClient& c = connected();
    std::string const version = std::to_string(SharedMemoryClient::CURRENT_PROTOCOL);
    int const before = shm->getConnectionCount();
    for (List<String> const& call :
         {words({"run", "shared_memory", "connect"}),
          words({"run", "shared_memory", "connect", version, "__output__", "__output__", "__output__", "__output__", "x"})}) {
        String output;
        EXPECT_NE(0, int(c.callCommand(call, output))) << call.getCount();
        EXPECT_NE(std::string::npos, text(output).find("version and four outputs expected")) << text(output);
    }
    EXPECT_EQ(before, shm->getConnectionCount());
}

// The version is the whole word: one that only starts with a number is refused by name, its text
// escaped, and connects nothing; the plain number still connects.
TEST_F(SharedMemoryTransportTest, aConnectVersionThatIsNotWhollyANumberIsRefused)
{
    SharedMemoryClient& c = connected();
    std::string const version = std::to_string(SharedMemoryClient::CURRENT_PROTOCOL);
    struct Case {
        std::string word;
        std::string shown;  // as the reply carries the refusal's quote (its backslash doubled)
    } cases[] = {
        {version + "abc", version + "abc"}, {" " + version, " " + version}, {version + " ", version + " "},
        {"0x" + version, "0x" + version},   {"", ""},                     {version + "\x1b", version + "\\\\x1b"},
        {version, ""},
    };
    for (Case const& k : cases) {
        int const before = shm->getConnectionCount();
        String output;
        Status status = c.callCommand(
            words({"run", "shared_memory", "connect", k.word, "__output__", "__output__", "__output__", "__output__"}), output);
        if (k.word == version) {
            EXPECT_EQ(0, int(status)) << text(output);
            EXPECT_EQ(before + 1, shm->getConnectionCount());
            continue;
        }
        EXPECT_NE(0, int(status)) << k.word;
        std::string const refusal = "the version '" + k.shown + "' is no whole number";
        EXPECT_NE(std::string::npos, text(output).find(refusal)) << k.word << ": " << text(output);
        EXPECT_EQ(std::string::npos, text(output).find('\x1b')) << "control bytes are shown escaped";
        EXPECT_EQ(before, shm->getConnectionCount()) << k.word;
    }
}

TEST_F(SharedMemoryTransportTest, theMemorySearchGivesPointersThatReadWriteCallAndPush)
{
    ASSERT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY));
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef gadget = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(gadget));
    EXPECT_EQ(objectName("/resources/root/g"), text(gadget.getName().getFullName()));
    int count = 0;
    EXPECT_EQ(0, int(gadget.get(String("count"), count)));
    EXPECT_EQ(3, count);
    int sum = 0;
    EXPECT_EQ(0, int(gadget.call(String("add"), 4, 5, &sum)));
    EXPECT_EQ(9, sum);
    EXPECT_EQ(7, int(gadget.call(String("refuse"), 7)));
    // An object the root does not have is not found; a foreign host is not searched.
    EXPECT_FALSE(static_cast<bool>(ObjectPtrsManager::getPointer(Name(String(objectName("/resources/root/nothing").c_str())),
                                                                 ObjectPtrsManager::Protocol::MEMORY)));
    EXPECT_FALSE(static_cast<bool>(
        ObjectPtrsManager::getPointer(Name("10.1.2.3:80/resources/root/g"), ObjectPtrsManager::Protocol::MEMORY)));

    Tavo::SharedPtr<PushConnection> push = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(push));
    int values[2] = {11, 12};
    EXPECT_EQ(0, int(push->pushData(InstanceList(values, int(sizeof(int)), 2, DescriptorHelper<int>::getDescriptor()))));
    EXPECT_TRUE(waitFor([&] {
        int now = 0;
        return gadget.get(String("count"), now) == 0 && now == 12;
    }));
    // A second push connection shares the channel that is already in push mode.
    Tavo::SharedPtr<PushConnection> again = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(again));
    push.clear();
    again.clear();
}

// A server that restarted is found again: a cached communication whose queues ended is replaced,
// not reused for as long as an old pointer still holds it.
TEST_F(SharedMemoryTransportTest, aRestartedServerIsFoundAgain)
{
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef before = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(before));
    int count = 0;
    EXPECT_EQ(0, int(before.get(String("count"), count)));
    Object* published = root->getObject(Name(String(objectName("/resources/root/shared_memory").c_str())));
    ASSERT_NE(nullptr, published);
    shm->shutdown();
    shm.clear();
    root->deleteObject(published);
    shm = new SharedMemoryServer();
    shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
    // The old pointer's queues have ended; a new search connects anew.
    EXPECT_NE(0, int(before.get(String("count"), count)));
    ObjectRef after = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(after));
    count = 0;
    EXPECT_EQ(0, int(after.get(String("count"), count)));
    EXPECT_EQ(3, count);
}

// A push connection that was closed refuses its values: sent, they would name a connection the
// server no longer has, and it would end the channel the other push connections share.
TEST_F(SharedMemoryTransportTest, aClosedPushConnectionRefusesValuesAndSparesItsChannel)
{
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef gadget = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(gadget));
    Tavo::SharedPtr<PushConnection> closed = gadget.openPushConnection<int>(String("count"));
    Tavo::SharedPtr<PushConnection> other = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(closed) && static_cast<bool>(other));
    auto reaches = [&](int v) { return SharedMemoryTransportTest::reaches(gadget, v); };
    EXPECT_EQ(0, push(*closed, 41));
    EXPECT_TRUE(reaches(41));
    closed->close();
    EXPECT_NE(0, push(*closed, 666));
    EXPECT_EQ(0, push(*other, 42));
    EXPECT_TRUE(reaches(42));
    Tavo::SharedPtr<PushConnection> later = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(later));
    EXPECT_EQ(0, push(*later, 43));
    EXPECT_TRUE(reaches(43));
}

// A push channel the server ended (a frame for a connection it no longer has) is connected anew by
// the next open; the push connections of the ended channel refuse their values from then on.
TEST_F(SharedMemoryTransportTest, aPushChannelTheServerEndedIsConnectedAnew)
{
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef gadget = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(gadget));
    auto reaches = [&](int v) { return SharedMemoryTransportTest::reaches(gadget, v); };
    Tavo::SharedPtr<PushConnection> stale = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(stale));
    EXPECT_EQ(0, push(*stale, 51));
    EXPECT_TRUE(reaches(51));
    // The server side forgets the connection; the next frame naming it ends the channel.
    manager->uninitialize();
    for (int i = 0; i < 500 && push(*stale, 52) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Tavo::SharedPtr<PushConnection> fresh;
    for (int i = 0; i < 500 && !fresh; ++i) {
        fresh = gadget.openPushConnection<int>(String("count"));
        if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(static_cast<bool>(fresh));
    EXPECT_EQ(0, push(*fresh, 53));
    EXPECT_TRUE(reaches(53));
    EXPECT_NE(0, push(*stale, 54));
    EXPECT_EQ(0, push(*fresh, 55));
    EXPECT_TRUE(reaches(55));
}

// Values pushed just before their push connection is closed still arrive: the close does not
// overtake them and end their channel.
TEST_F(SharedMemoryTransportTest, valuesPushedJustBeforeTheCloseStillArrive)
{
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef gadget = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(gadget));
    for (int round = 0; round < 3; ++round) {
        Tavo::SharedPtr<PushConnection> push = gadget.openPushConnection<int>(String("count"));
        ASSERT_TRUE(static_cast<bool>(push));
        int last = 0;
        for (int i = 1; i <= 200; ++i) {
            last = 1000 * (round + 1) + i;
            ASSERT_EQ(0, int(push->pushData(InstanceList(&last, int(sizeof(int)), 1, DescriptorHelper<int>::getDescriptor()))));
        }
        push.clear();
        EXPECT_TRUE(waitFor([&] {
            int now = 0;
            return gadget.get(String("count"), now) == 0 && now == last;
        })) << round;
    }
}

// Over shared memory too, a push id belongs to the channel that opened it: another client's push
// channel naming it is closed and delivers nothing; the owner's values still arrive.
TEST_F(SharedMemoryTransportTest, aPushIdIsFedOnlyByTheChannelThatOpenedIt)
{
    Name name(String(objectName("/resources/root/g").c_str()));
    ObjectRef gadget = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ASSERT_TRUE(static_cast<bool>(gadget));
    Tavo::SharedPtr<PushConnection> push = gadget.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(push));
    unsigned id = 0;
    {
        LockScope hold(manager->mLock);
        for (auto const& entry : manager->mConnections) id = entry.index;
    }
    auto count = [&] {
        LockScope hold(root->lock);
        return g->count;
    };
    SharedMemoryClient& intruder = connected();
    ASSERT_EQ(0, intruder.openPushMode());
    EXPECT_EQ(PushIdClaims::kKeyLength, intruder.getPushKey().getCount());
    Writer writer(&intruder.getStreamTx());
    PushHeader header{PushHeader::Message::RAW_DATA, id, 4};
    int value = 666;
    writer.writeBytes(&header, sizeof header);
    writer.writeBytes(&value, sizeof value);
    writer.flushBuffer();
    EXPECT_TRUE(waitFor([&] { return !intruder.isAlive(); }));
    EXPECT_EQ(3, count());
    int values[1] = {12};
    EXPECT_EQ(0, int(push->pushData(InstanceList(values, int(sizeof(int)), 1, DescriptorHelper<int>::getDescriptor()))));
    EXPECT_TRUE(waitFor([&] { return count() == 12; }));
    writer.setStreamSource(nullptr);
    push.clear();
}

}  // namespace

namespace {

// The entries of /dev/shm (segments and named events) that belong to one of the queues.
int shmEntriesOf(std::vector<std::string> const& guids)
{
    int n = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/dev/shm")) {
        std::string name = entry.path().filename().string();
        for (std::string const& guid : guids) n += name.find(guid) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Connections up to the cap of those not yet opened, then one more, as the server saw them.
// `inTime`: all of it within the open deadline (counted from before the first was asked for), so
// that none can have been closed meanwhile; a loaded machine may take longer.
struct CapRound {
    std::vector<std::string> guids;
    int entries = 0;
    Status refused = STATUS_SUCCESS;
    std::string reason;
    int unopened = 0;
    bool inTime = false;
};

CapRound askPastTheCap(SharedMemoryServer& shm)
{
    CapRound round;
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < SharedMemoryServer::MAX_UNOPENED_CONNECTIONS; ++i) {
        unsigned int id = 0;
        Guid request, reply;
        String reason;
        if (shm.createNewConnection(id, request, reply, &reason) != STATUS_SUCCESS) {
            round.reason = text(reason);
            return round;
        }
        round.guids.push_back(request.toString().get());
        round.guids.push_back(reply.toString().get());
    }
    round.entries = shmEntriesOf(round.guids);
    unsigned int id = 0;
    Guid request, reply;
    String reason;
    round.refused = shm.createNewConnection(id, request, reply, &reason);
    round.reason = text(reason);
    round.unopened = shm.getUnopenedCount();
    round.inTime = std::chrono::steady_clock::now() - start <
                   std::chrono::milliseconds(SharedMemoryServer::OPEN_DEADLINE_MS);
    return round;
}

// Connections asked for and never opened cannot pile up: a few at most wait, the rest are refused
// with the reason, and each is closed with its segments once its open deadline has passed. An
// opened connection stays.
TEST_F(SharedMemoryTransportTest, UnopenedConnectionsAreCappedAndClosed)
{
    constexpr int kRounds = 5;
    constexpr int kClosedWithinMs = 60000;
    SharedMemoryClient& opened = connected();
    // The server notes the open on the connection's own thread.
    ASSERT_TRUE(waitFor([&] { return shm->getUnopenedCount() == 0; }));
    CapRound round;
    for (int i = 0; i < kRounds && !round.inTime; ++i) {
        if (i > 0) {
            ASSERT_TRUE(waitFor([&] { return shm->getUnopenedCount() == 0 && shmEntriesOf(round.guids) == 0; },
                                kClosedWithinMs));
        }
        round = askPastTheCap(*shm);
    }
    ASSERT_TRUE(round.inTime) << "no round of asks fitted within the open deadline in " << kRounds;
    ASSERT_EQ(2u * SharedMemoryServer::MAX_UNOPENED_CONNECTIONS, round.guids.size()) << round.reason;
    EXPECT_GE(round.entries, static_cast<int>(round.guids.size()));
    EXPECT_EQ(STATUS_FAILURE, round.refused);
    EXPECT_EQ("too many shared memory connections not yet opened", round.reason);
    EXPECT_EQ(SharedMemoryServer::MAX_UNOPENED_CONNECTIONS, round.unopened);
    // Closed once the deadline has passed; the opened one is still served.
    EXPECT_TRUE(waitFor([&] { return shm->getConnectionCount() <= 1; }, kClosedWithinMs));
    EXPECT_EQ(1, shm->getConnectionCount());
    EXPECT_EQ(0, shm->getUnopenedCount());
    EXPECT_TRUE(waitFor([&] { return shmEntriesOf(round.guids) == 0; })) << shmEntriesOf(round.guids);
    String output;
    EXPECT_EQ(0, opened.callCommand(words({"shmtest_shape", "ab"}), output));
    EXPECT_EQ("1 2", text(output));
}

// What one peer process may hold is capped, so that its connects leave the others connecting at
// once: its connections not yet opened, and all its connections, each with the reason.
TEST_F(SharedMemoryTransportTest, OnePeersConnectsLeaveAnotherPeerConnecting)
{
    struct CapCase {
        char const* name;
        int hog, other;
        bool openEach;
        int allowed;
        char const* refusal;
    };
    std::vector<CapCase> cases = {
        {"unopened", 101, 102, false, SharedMemoryServer::MAX_UNOPENED_PER_PEER,
         "too many shared memory connections not yet opened from process 101"},
        {"unidentified peers count as one", SharedMemoryServer::PEER_UNIDENTIFIED, 103, false,
         SharedMemoryServer::MAX_UNOPENED_PER_PEER, "too many shared memory connections not yet opened from unidentified peers"},
        {"opened", 201, 202, true, SharedMemoryServer::MAX_CONNECTIONS_PER_PEER,
         "too many shared memory connections from process 201"},
    };
    for (CapCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<SharedMemoryClient>> clients;
        for (int i = 0; i < c.allowed; ++i) {
            unsigned int id = 0;
            Guid request, reply;
            String reason;
            ASSERT_EQ(STATUS_SUCCESS, shm->createNewConnection(id, request, reply, &reason, c.hog)) << reason.get();
            if (!c.openEach) continue;
            clients.emplace_back(new SharedMemoryClient(queue, SharedMemoryClient::CURRENT_PROTOCOL));
            ASSERT_EQ(0, clients.back()->connectQueues(request, reply));
            ASSERT_TRUE(waitFor([&] { return shm->getUnopenedCount() == 0; }));
        }
        unsigned int id = 0;
        Guid request, reply;
        String reason;
        EXPECT_EQ(STATUS_FAILURE, shm->createNewConnection(id, request, reply, &reason, c.hog));
        EXPECT_EQ(c.refusal, text(reason));
        EXPECT_EQ(STATUS_SUCCESS, shm->createNewConnection(id, request, reply, &reason, c.other)) << reason.get();
        clients.clear();
        // The refused peer's connections end (closed by their clients or at the open deadline).
        ASSERT_TRUE(waitFor([&] { return shm->getConnectionCount() == 0; }, 15000));
    }
}

// A hogging process (forked: only system calls): asks the server on `port` for `asks`
// shared-memory connections over one HTTP connection, reporting each answer on `report` ('1' a
// connection made, 'r' a refusal naming this process, 'f' one because every unopened slot is
// taken, '0' anything else), then holds its socket
// until `hold` reads its end.
[[noreturn]] void hogConnects(int port, char const* call, size_t callBytes, int asks, int report, int hold)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) ::_exit(2);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // "from process <pid>", the end of a refusal of this process.
    char named[48] = "from process ";
    char digits[16];
    int count = 0;
    for (long pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
    size_t at = std::strlen(named);
    while (count > 0) named[at++] = digits[--count];
    named[at] = 0;
    for (int i = 0; i < asks; ++i) {
        if (::send(fd, call, callBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(callBytes)) ::_exit(3);
        static char answer[8192];
        size_t got = 0;
        char const* bodyAt = nullptr;
        size_t length = 0;
        while (got < sizeof answer - 1) {
            ssize_t n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            answer[got] = 0;
            if (bodyAt == nullptr && (bodyAt = std::strstr(answer, "\r\n\r\n")) != nullptr) {
                bodyAt += 4;
                char const* field = std::strstr(answer, "Content-Length: ");
                length = field != nullptr && field < bodyAt ? std::strtoul(field + 16, nullptr, 10) : 0;
            }
            if (bodyAt != nullptr && answer + got >= bodyAt + length) break;
        }
        char verdict = '0';
        if (bodyAt != nullptr && std::strncmp(answer, "HTTP/1.1 200 ", 13) == 0 && std::strncmp(bodyAt, "0\n", 2) == 0)
            verdict = '1';
        else if (bodyAt != nullptr && std::strstr(bodyAt, named) != nullptr)
            verdict = 'r';
        else if (bodyAt != nullptr && std::strstr(bodyAt, "connections not yet opened") != nullptr &&
                 std::strstr(bodyAt, "from ") == nullptr)
            verdict = 'f';
        if (::write(report, &verdict, 1) != 1) ::_exit(4);
    }
    char ignored;
    (void)!::read(hold, &ignored, 1);
    ::_exit(0);
}

// Four peer processes holding every unopened slot between them never block another peer's
// connect: the oldest unopened connection of the busiest gives way, and each of 15 other peers
// connects (and opens) at once. The hogs are processes of their own, asking over HTTP as a peer
// does, each named by the kernel (a connect past its cap is refused naming it).
TEST_F(SharedMemoryTransportTest, HoggingPeersLeaveEveryOtherPeersConnectServed)
{
    constexpr int kHogs = 4, kOthers = 15;
    static_assert(kHogs * SharedMemoryServer::MAX_UNOPENED_PER_PEER == SharedMemoryServer::MAX_UNOPENED_CONNECTIONS);
    std::string const body =
        "json:[{\"version\":2},{\"List<String>\":[\"1\",\"__output__\",\"__output__\",\"__output__\",\"__output__\"]}]";
    std::string const call = "PATCH /resources/root/shared_memory!connect HTTP/1.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    // The hogs end when their hold pipe closes, whatever the test's outcome.
    struct Hogs {
        int hold[2] = {-1, -1};
        std::vector<pid_t> pids;
        ~Hogs()
        {
            if (hold[1] >= 0) ::close(hold[1]);
            for (pid_t pid : pids) {
                int status = 0;
                if (::waitpid(pid, &status, 0) != pid) ::kill(pid, SIGKILL);
            }
            if (hold[0] >= 0) ::close(hold[0]);
        }
    } hogs;
    ASSERT_EQ(0, ::pipe(hogs.hold));
    for (int hog = 0; hog < kHogs; ++hog) {
        SCOPED_TRACE(hog);
        int report[2];
        ASSERT_EQ(0, ::pipe(report));
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(report[0]);
            ::close(hogs.hold[1]);
            hogConnects(port, call.data(), call.size(), SharedMemoryServer::MAX_UNOPENED_PER_PEER + 1, report[1],
                        hogs.hold[0]);
        }
        hogs.pids.push_back(pid);
        ::close(report[1]);
        std::string verdicts;
        char c;
        while (verdicts.size() < SharedMemoryServer::MAX_UNOPENED_PER_PEER + 1u && ::read(report[0], &c, 1) == 1)
            verdicts += c;
        ::close(report[0]);
        // Past its cap a hog is refused by its own pid; the last finds every slot taken first.
        ASSERT_EQ(std::string(SharedMemoryServer::MAX_UNOPENED_PER_PEER, '1') + (hog + 1 < kHogs ? "r" : "f"), verdicts)
            << "hog process " << pid << ": '1' a connection, 'r' refused naming it, 'f' refused as all are taken";
    }
    ASSERT_EQ(SharedMemoryServer::MAX_UNOPENED_CONNECTIONS, shm->getUnopenedCount());
    std::vector<std::unique_ptr<SharedMemoryClient>> clients;
    int served = 0;
    for (int other = 0; other < kOthers; ++other) {
        unsigned int id = 0;
        Guid request, reply;
        String reason;
        if (shm->createNewConnection(id, request, reply, &reason, 401 + other) != STATUS_SUCCESS) {
            ADD_FAILURE() << "peer " << 401 + other << " refused: " << reason.get();
            continue;
        }
        clients.emplace_back(new SharedMemoryClient(queue, SharedMemoryClient::CURRENT_PROTOCOL));
        if (clients.back()->connectQueues(request, reply) == 0) ++served;
    }
    EXPECT_EQ(kOthers, served);
    String output;
    ASSERT_FALSE(clients.empty());
    EXPECT_EQ(0, clients.back()->callCommand(words({"shmtest_shape", "ab"}), output));
    clients.clear();
    ASSERT_TRUE(waitFor([&] { return shm->getConnectionCount() == 0; }, 15000));
}

// Another process writes random bytes over the named semaphores of one connection while its
// client calls through it: calls fail or pass, the process serving it goes on, and a new
// connection is served.
TEST_F(SharedMemoryTransportTest, WrittenOverSemaphoresFailTheConnectionNeverTheProcess)
{
    unsigned int id = 0;
    Guid request, reply;
    String reason;
    ASSERT_EQ(STATUS_SUCCESS, shm->createNewConnection(id, request, reply, &reason, 501)) << reason.get();
    SharedMemoryClient client(queue, SharedMemoryClient::CURRENT_PROTOCOL);
    ASSERT_EQ(0, client.connectQueues(request, reply));
    std::vector<std::string> files;
    for (Guid const* g : {&request, &reply})
        for (char const* suffix : {"__avail", "__ready"})
            files.push_back(std::string("/dev/shm/sem.") + g->toString().get() + suffix);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        unsigned seed = 11;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end)
            for (std::string const& f : files) {
                int fd = ::open(f.c_str(), O_RDWR);
                if (fd < 0) continue;
                unsigned char bytes[32];
                for (unsigned char& b : bytes) b = static_cast<unsigned char>(rand_r(&seed));
                ssize_t n = ::pwrite(fd, bytes, sizeof bytes, 0);
                (void)n;
                ::close(fd);
            }
        ::_exit(0);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int calls = 0;
    while (std::chrono::steady_clock::now() < end) {
        String output;
        client.callCommand(words({"shmtest_shape", "ab"}), output);
        ++calls;
    }
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_LT(0, calls);
    SharedMemoryClient& fresh = connected();
    String output;
    EXPECT_EQ(0, fresh.callCommand(words({"shmtest_shape", "ab"}), output));
    EXPECT_EQ("1 2", text(output));
}

// Over HTTP the peer is the process the kernel names for the caller's socket, not what it says:
// this process's connects are refused past its cap, naming it, and another process connects.
TEST_F(SharedMemoryTransportTest, HttpConnectsAreCountedForTheCallingProcess)
{
    std::string const body =
        "json:[{\"version\":2},{\"List<String>\":[\"1\",\"__output__\",\"__output__\",\"__output__\",\"__output__\"]}]";
    std::string const call = "PATCH /resources/root/shared_memory!connect HTTP/1.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    NetTest::RawClient hog(port);
    for (int i = 0; i < SharedMemoryServer::MAX_UNOPENED_PER_PEER; ++i) {
        hog.send(call);
        std::string answer = hog.readAnswer(5000);
        EXPECT_NE(std::string::npos, answer.find("\r\n\r\n0\n")) << answer;
    }
    hog.send(call);
    std::string refused = hog.readAnswer(5000);
    EXPECT_EQ(0u, refused.find("HTTP/1.1 503 ")) << refused;
    EXPECT_NE(std::string::npos,
              refused.find("not yet opened from process " + std::to_string(static_cast<long long>(::getpid()))))
        << refused;
    // Another process, at once.
    std::string script = "import socket,sys\n"
                         "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "),5)\n"
                         "s.settimeout(5)\n"
                         "s.sendall(sys.stdin.buffer.read())\n"
                         "out=b''\n"
                         "while b'\\n4>' not in out:\n"
                         "    d=s.recv(4096)\n"
                         "    if not d: break\n"
                         "    out+=d\n"
                         "sys.stdout.write(out.decode('latin-1'))\n";
    std::string file = "/tmp/shm_peer_" + std::to_string(static_cast<long long>(::getpid())) + ".py";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    std::string input = file + ".in";
    {
        FILE* f = std::fopen(input.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fwrite(call.data(), 1, call.size(), f);
        std::fclose(f);
    }
    std::string other;
    FILE* pipe = ::popen(("python3 " + file + " < " + input).c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) other.append(buffer, n);
    ::pclose(pipe);
    std::remove(file.c_str());
    std::remove(input.c_str());
    EXPECT_EQ(0u, other.find("HTTP/1.1 200 OK")) << other;
    EXPECT_NE(std::string::npos, other.find("\r\n\r\n0\n")) << other;
}

}  // namespace

// A server end that holds the queues open and never answers: the caller gets -1 within the call's
// bound (the call's own bound or the client's own reply time-out), and a disconnect ends
// a wait at once; the connection is then no longer used (a late reply would be read as the next
// call's).
TEST_F(SharedMemoryTransportTest, aServerThatNeverAnswersEndsTheCallInTime)
{
    struct Case {
        char const* name;
        int scopeMs;        // the call's own bound (RemoteCall); 0: none
        int clientMs;       // setReplyTimeOut; 0: left at its default
        bool disconnect;    // another thread disconnects while the call waits
    };
    Case const cases[] = {
        {"call scope", 300, 0, false},
        {"client time-out", 0, 300, false},
        {"scope shorter than client", 300, 120000, false},
        {"disconnect", 0, 0, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMemoryStream requests, replies;
        Guid requestGuid = Guid::getNew(), replyGuid = Guid::getNew();
        ASSERT_EQ(0, requests.create(requestGuid));
        ASSERT_EQ(0, replies.create(replyGuid));
        SharedMemoryClient silent(queue, SharedMemoryClient::CURRENT_PROTOCOL);
        ASSERT_EQ(0, silent.connectQueues(requestGuid, replyGuid));
        if (c.clientMs > 0) silent.setReplyTimeOut(c.clientMs);
        std::thread closer;
        if (c.disconnect)
            closer = std::thread([&silent] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                silent.disconnect();
            });
        String output;
        auto start = std::chrono::steady_clock::now();
        {
            RemoteCall bounded;
            bounded.timeOutMs = c.scopeMs;
            EXPECT_EQ(-1, silent.callCommand(words({"shmtest_shape", "a"}), output, bounded));
        }
        auto took = std::chrono::steady_clock::now() - start;
        if (closer.joinable()) closer.join();
        EXPECT_GE(took, std::chrono::milliseconds(250));
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_FALSE(silent.isAlive());
        EXPECT_EQ(-1, silent.callCommand(words({"shmtest_shape"}), output));
        silent.disconnect();
    }
}
