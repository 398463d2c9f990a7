// Acquisition samples pushed to a subscriber of another process: a forked child serves an object
// whose field receives (time, value) pairs over its HTTP push stream; the parent connects an
// acquisition source to it and sends through the update cycle. Every pair arrives once, in order,
// with its value. A receiver that stops reading (stopped process) or vanishes (killed) makes the
// sender's update fail within a bound, with the disconnection of the sink requested.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/acquisition/Connection.h"
#include "infrastructure/services/ServiceHost.h"
#include "network/HttpServer.h"
#include "network/RemoteCommunication.h"
#include "network/RemoteObjectsManager.h"

using namespace Tavo;
using namespace Tavo::DataAcquisition;

namespace {

typedef Pair<U64, double> Sample;

// The subscriber: every pair pushed into "samples" is kept, in arrival order.
class Subscriber : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Subscriber>("PushTestSubscriber", &Object::getClassDescriptor,
                                     [](GenericDescriptor<Subscriber>& d) {
                                         d.addField("samples", &Subscriber::last).setCustomSetter(&Subscriber::receive);
                                         d.addMethod("count", MethodBuilder::create(&Subscriber::count));
                                         d.addMethod("sampleAt", MethodBuilder::create(&Subscriber::sampleAt));
                                     });
    }
    Status receive(Sample const& sample)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mGot.push_back(sample);
        last = sample;
        return STATUS_SUCCESS;
    }
    Status count(int* n)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        *n = static_cast<int>(mGot.size());
        return STATUS_SUCCESS;
    }
    Status sampleAt(int k, double* time, double* value)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (k < 0 || k >= static_cast<int>(mGot.size())) return STATUS_FAILURE;
        *time = static_cast<double>(mGot[k].index);
        *value = mGot[k].value;
        return STATUS_SUCCESS;
    }
    Sample last;

private:
    std::mutex mMutex;
    std::vector<Sample> mGot;
};

// The child: serves the subscriber "sub" until killed; writes its HTTP port to the pipe.
[[noreturn]] void serve(int out)
{
    Subscriber::getClassDescriptor();
    DeferredDelegates queue;
    queue.startAutoProcessing();
    Tavo::SharedPtr<HttpServer> http(new HttpServer(1, 3));
    if (http->initialize(0) != STATUS_SUCCESS) _exit(2);
    RootObjects* root = new RootObjects(http->getName() + "/resources/root");
    Subscriber* sub = new Subscriber();
    sub->parent = root;
    sub->setName(Name("sub"));
    PushConnectionsManager* manager = PushConnectionsManager::create(root);
    if (manager == nullptr || http->acceptClients(root, &queue, manager) != STATUS_SUCCESS) _exit(3);
    int port = http->getPort();
    if (write(out, &port, sizeof port) != sizeof port) _exit(4);
    for (;;) pause();
}

// The sender's process root, whose acquisition service records the disconnection requests.
class SenderRoot : public RootObjects, public ServiceHost {
public:
    ~SenderRoot() override { deleteAllObjects(); }
    Service* getServiceInstance(String const& name) override
    {
        return name == "DataAcquisition/DataAcquisition" ? service : nullptr;
    }
    Services* getServices() override { return nullptr; }
    Service* service = nullptr;
};

class RecordingAcquisition : public Acquisition {
public:
    Status requestDisconnection(AcquisitionSink& sink) override
    {
        ++requests;
        lastSink = &sink;
        return STATUS_SUCCESS;
    }
    int requests = 0;
    AcquisitionSink* lastSink = nullptr;
};

class AcquisitionPushTwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        RemoteObjectsManager::registerSearch();
        RemotePushCommunication::setSendTimeOut(300);
        root.initialize();
        root.service = &service;
        AcquisitionRoot::install(&root, &root);
    }
    void TearDown() override
    {
        stopReceiver();
        AcquisitionRoot::install(nullptr, nullptr);
        root.service = nullptr;
        RemotePushCommunication::setSendTimeOut(5000);
    }
    // Forks a receiver and makes a new source (the tree keeps the sources until the end).
    void startReceiver()
    {
        int pipeFds[2];
        ASSERT_EQ(0, pipe(pipeFds));
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Nothing outlives the test, even when the parent fails half-way.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(pipeFds[0]);
            serve(pipeFds[1]);
        }
        ::close(pipeFds[1]);
        ASSERT_EQ(ssize_t(sizeof port), read(pipeFds[0], &port, sizeof port));
        ::close(pipeFds[0]);
        source = new MemorySource<double>(&variable);
        source->parent = &root;
        source->setName(Name(String(("x" + std::to_string(child)).c_str())));
        service.requests = 0;
        service.lastSink = nullptr;
    }
    void stopReceiver()
    {
        delete connection;
        connection = nullptr;
        subscriber = ObjectRef();
        if (child > 0) {
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
        }
        child = -1;
    }
    std::string owner() const { return "127.0.0.1:" + std::to_string(port) + "/resources/root"; }

    // What a subscriber does before asking for the source: opens a receiving connection on its
    // own manager (here called by name from the sender); then the connection is connected to it.
    void connectToSubscriber()
    {
        Name consumer(String((owner() + "/sub").c_str()));
        subscriber = ObjectPtrsManager::getPointer(consumer, ObjectPtrsManager::Protocol::REMOTE);
        ASSERT_TRUE(static_cast<bool>(subscriber));
        ObjectRef manager = ObjectPtrsManager::getPointer(Name(String((owner() + "/push_connections_manager").c_str())),
                                                          ObjectPtrsManager::Protocol::REMOTE);
        ASSERT_TRUE(static_cast<bool>(manager));
        ObjectPtr receiving;
        unsigned int id = 0;
        Link<Descriptor> type(DescriptorHelper<Sample>::getDescriptor());
        ASSERT_EQ(STATUS_SUCCESS,
                  manager.call(String("openConnection"), consumer, String("samples"), type, &receiving, &id));
        connection = static_cast<TypedConnection<double>*>(source->createConnection(consumer, String("samples")));
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(STATUS_SUCCESS, connection->connect(receiving, id));
        connection->getSink()->configure(0, 0);  // every pair as collected
        ASSERT_EQ(0u, connection->getSink()->getLength());
    }
    void fill(int first, int count)
    {
        for (int k = first; k < first + count; ++k)
            source->sharedBuffer.pushBackItem(Sample(1000 + 10 * static_cast<U64>(k), k * 0.25 - 7.0));
    }
    int received()
    {
        int n = -1;
        if (subscriber.call(String("count"), &n) != STATUS_SUCCESS) return -1;
        return n;
    }

    SenderRoot root;
    RecordingAcquisition service;
    pid_t child = -1;
    int port = 0;
    double variable = 0;
    MemorySource<double>* source = nullptr;
    TypedConnection<double>* connection = nullptr;
    ObjectRef subscriber;
};

TEST_F(AcquisitionPushTwoProcessTest, everyPairArrivesOnceInOrderWithItsValue)
{
    startReceiver();
    connectToSubscriber();
    constexpr int kRounds = 20;
    constexpr int kPerRound = 50;
    for (int r = 0; r < kRounds; ++r) {
        fill(r * kPerRound, kPerRound);
        ASSERT_EQ(STATUS_SUCCESS, connection->update()) << r;
        source->flushUserBuffer();
        // An update with nothing collected sends nothing and still succeeds.
        ASSERT_EQ(STATUS_SUCCESS, connection->update()) << r;
    }
    // The newest pair only (the sink's default window of one point).
    connection->getSink()->configure(0, 1);
    fill(5000, 3);
    ASSERT_EQ(STATUS_SUCCESS, connection->update());
    constexpr int kTotal = kRounds * kPerRound + 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received() < kTotal && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kTotal, received());
    for (int k = 0; k < kTotal; ++k) {
        int expected = k < kTotal - 1 ? k : 5002;
        double time = 0, value = 0;
        ASSERT_EQ(STATUS_SUCCESS, subscriber.call(String("sampleAt"), k, &time, &value)) << k;
        EXPECT_EQ(1000.0 + 10.0 * expected, time) << k;
        EXPECT_EQ(expected * 0.25 - 7.0, value) << k;
    }
    EXPECT_EQ(0, service.requests);
    // Over HTTP no header-only notification is written: the stream would end at it.
    EXPECT_EQ(STATUS_FAILURE, connection->transmitter->transmit(PushHeader::Message::DELTAT_UPDATE));
    fill(6000, 1);
    ASSERT_EQ(STATUS_SUCCESS, connection->update());
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received() < kTotal + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kTotal + 1, received());
}

// A receiver that stops reading, or goes away: the sender's update fails within a bound (each
// blocked send gives up after the send time-out), asks for the sink's disconnection, and later
// updates fail at once.
TEST_F(AcquisitionPushTwoProcessTest, aStalledOrVanishedReceiverFailsTheSenderInBoundedTime)
{
    for (int signal : {SIGSTOP, SIGKILL}) {
        SCOPED_TRACE(signal == SIGSTOP ? "stopped receiver" : "killed receiver");
        startReceiver();
        connectToSubscriber();
        fill(0, 10);
        ASSERT_EQ(STATUS_SUCCESS, connection->update());
        source->flushUserBuffer();
        ASSERT_EQ(0, kill(child, signal));
        if (signal == SIGKILL) {
            int status = 0;
            waitpid(child, &status, 0);
            child = -1;
        }
        // Big enough batches to fill the socket buffers of a reader that does not read.
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::seconds(20);
        Status last = STATUS_SUCCESS;
        int round = 0;
        while (last == STATUS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
            fill(round * 20000, 20000);
            auto before = std::chrono::steady_clock::now();
            last = connection->update();
            source->flushUserBuffer();
            // No single update is held much longer than the send time-out.
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3)) << round;
            ++round;
        }
        EXPECT_EQ(STATUS_FAILURE, last);
        EXPECT_EQ(1, service.requests);
        EXPECT_EQ(connection->getSink(), service.lastSink);
        // The channel is closed: the next update fails without waiting.
        fill(0, 1);
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(STATUS_FAILURE, connection->update());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
        EXPECT_EQ(2, service.requests);
        source->flushUserBuffer();
        stopReceiver();
    }
}

}  // namespace
