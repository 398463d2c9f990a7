// End to end through the staged acquisition plug-in "libDataAcquisition.so": a test loop plays
// the real-time thread, the plug-in's consumer thread delivers every queued step to the memory
// sources in order, stream samples reach their source, and a source's reflected "value" goes
// through the plug-in's "getLastSourceValue". Connections made through the plug-in's
// "createConnection" carry every captured pair once, in order, to a consumer; "disconnect" and a
// consumer that refuses a pair end them, sink objects included.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/tests/services_fixture.h"
#include "system/Log.h"
#include "system/Thread.h"

using namespace Tavo;

namespace {

// The plug-in's service under a test root; the acquisition root is installed for the test.
class AcquisitionPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
        AcquisitionRoot::install(&root, &root);
        service = static_cast<Acquisition*>(getAcquisitionService());
        ASSERT_NE(service, nullptr);
    }
    void TearDown() override { AcquisitionRoot::install(nullptr, nullptr); }

    template <class T>
    static MemorySource<T>* memorySource(char const* name, T& variable)
    {
        return static_cast<MemorySource<T>*>(
            createAcquisitionMemorySource(String(name), Instance(&variable, DescriptorHelper<T>::getDescriptor())));
    }

    TestRoot root;
    Acquisition* service = nullptr;
};

TEST_F(AcquisitionPlugin, CapturesFromATestLoopIntoMemorySources)
{
    ASSERT_TRUE(fs::exists(stagedServicesFolder() / "libDataAcquisition.so"));
    EXPECT_EQ(service->getDescriptor()->getClassName(), String("DataAcquisition"));

    double x = 0;
    int n = 0;
    bool b = false;
    auto* sx = memorySource("x", x);
    auto* sn = memorySource("n", n);
    auto* sb = memorySource("b", b);
    auto* ss = static_cast<StreamSource<double>*>(
        createAcquisitionStreamSource(String("s"), Instance(&x, DescriptorHelper<double>::getDescriptor())));
    ASSERT_TRUE(sx && sn && sb && ss);

    // Until the plug-in has built its buffers (after the first capture) steps are refused, uncounted.
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    ASSERT_EQ(service->getLostValues(), 0u);
    struct Step {
        U64 time;
        double x;
        int n;
        bool b;
    };
    std::vector<Step> queued{{0, 0, 0, false}};  // the step that was first accepted
    U64 refused = 0;
    for (int k = 1; k <= 300; ++k) {
        x = k * 0.5;
        n = -k;
        b = (k % 2) != 0;
        time = 1000 + 50 * static_cast<U64>(k);
        ss->sample = StreamSource<double>::Sample(time, x);
        ss->refresh();
        if (updateAcquisitionSources(service, &time) == 0) queued.push_back({time, x, n, b});
        else ++refused;
        Thread::sleepMicro(100);
    }
    EXPECT_EQ(service->getLostValues(), refused) << "every refused step is counted";

    // The reflected value goes through the plug-in's method; the handler memento through its field.
    double value = 0;
    EXPECT_EQ(sx->getLastValue(value), STATUS_SUCCESS);
    EXPECT_EQ(value, 150.0);
    EXPECT_EQ(sn->getFieldInstance(String("value"), Instance(&value, DescriptorHelper<double>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_EQ(value, -300.0);
    MementoData handler;
    sx->getHandlerMemento(handler);
    ASSERT_NE(handler.findValue(String("type")), nullptr);
    EXPECT_EQ(*handler.findValue(String("type")), String("acquisition service"));

    // Stopping joins the consumer after a last drain: the user buffers are then ours to read.
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
    ASSERT_EQ(sx->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    ASSERT_EQ(sn->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    ASSERT_EQ(sb->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    for (size_t k = 0; k < queued.size(); ++k) {
        EXPECT_EQ(sx->sharedBuffer[k].index, queued[k].time);
        EXPECT_EQ(sx->sharedBuffer[k].value, queued[k].x);
        EXPECT_EQ(sn->sharedBuffer[k].value, queued[k].n);
        EXPECT_EQ(sb->sharedBuffer[k].value, queued[k].b);
    }
    EXPECT_EQ(static_cast<U64>(ss->sharedBuffer.getCount()) + ss->getLostSamples(), 300u);
    for (int k = 1; k < ss->sharedBuffer.getCount(); ++k) EXPECT_LT(ss->sharedBuffer[k - 1].index, ss->sharedBuffer[k].index);

}

TEST_F(AcquisitionPlugin, SourcesMadeAfterTheFirstCaptureAreCapturedFromTheFollowingSteps)
{

    double x = 0;
    auto* sx = memorySource("x", x);
    ASSERT_NE(sx, nullptr);
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    std::vector<U64> queued{0};
    int k = 0;
    auto step = [&] {
        ++k;
        x = k;
        time = 1000 + 50 * static_cast<U64>(k);
        if (updateAcquisitionSources(service, &time) == 0) queued.push_back(time);
        Thread::sleepMicro(100);
    };
    for (int i = 0; i < 20; ++i) step();

    // Made while the capture runs: a second double and an int, both following x.
    double y = 0;
    int n = 0;
    auto* sy = memorySource("y", y);
    auto* sn = memorySource("n", n);
    ASSERT_TRUE(sy && sn);
    auto stepAll = [&] {
        y = -(k + 1);
        n = 3 * (k + 1);
        step();
    };
    for (int i = 0; i < 300; ++i) stepAll();
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);

    // x lost no step across the hand-over; y and n have every step from their first on, with
    // the values of that step.
    ASSERT_EQ(sx->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(sx->sharedBuffer[i].index, queued[i]);
    ASSERT_GT(sy->sharedBuffer.getCount(), 0) << "a source made after the first capture is never captured";
    ASSERT_EQ(sn->sharedBuffer.getCount(), sy->sharedBuffer.getCount());
    size_t from = queued.size() - static_cast<size_t>(sy->sharedBuffer.getCount());
    EXPECT_GT(from, 20u);
    EXPECT_LT(from, queued.size() - 100) << "taken in within a few steps";
    for (int i = 0; i < sy->sharedBuffer.getCount(); ++i) {
        EXPECT_EQ(sy->sharedBuffer[i].index, queued[from + static_cast<size_t>(i)]);
        double stepOf = (static_cast<double>(sy->sharedBuffer[i].index) - 1000) / 50;
        EXPECT_EQ(sy->sharedBuffer[i].value, -stepOf);
        EXPECT_EQ(sn->sharedBuffer[i].value, static_cast<int>(3 * stepOf));
        EXPECT_EQ(sx->sharedBuffer[from + static_cast<size_t>(i)].value, stepOf);
    }
}

// The consumer: its field "samples" records every delivered pair (the setter runs on the
// plug-in's consumer thread); with `refuse` set it refuses them.
class PluginConsumer : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<PluginConsumer>("AcquisitionPluginTestConsumer", &Object::getClassDescriptor,
                                         [](GenericDescriptor<PluginConsumer>& d) {
                                             d.addField("samples", &PluginConsumer::last)
                                                 .setCustomSetter(&PluginConsumer::receive);
                                         });
    }
    Status receive(Pair<U64, double> const& sample)
    {
        if (refuse.load()) return STATUS_FAILURE;
        std::lock_guard<std::mutex> hold(mutex);
        got.push_back({sample.index, sample.value});
        return STATUS_SUCCESS;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return got.size();
    }
    Pair<U64, double> last;
    std::atomic<bool> refuse{false};
    std::mutex mutex;
    std::vector<std::pair<U64, double>> got;
};

// A consumer named `name` in the tree under `root`.
PluginConsumer* consumerUnder(Object& root, char const* name)
{
    auto* consumer = new PluginConsumer();
    consumer->parent = &root;
    consumer->setName(Name(name));
    return consumer;
}

template <class F>
bool waitFor(F done)
{
    for (int k = 0; k < 5000 && !done(); ++k) Thread::sleep(1);
    return done();
}

// Voluntary context switches of every thread of the process but the caller: each wake-up of a
// sleeping thread is one.
long otherThreadsWakeUps()
{
    long total = 0;
    std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    for (auto const& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

TEST_F(AcquisitionPlugin, AnIdleConsumerSleepsUntilAStepOrTheStop)
{
    double x = 0;
    auto* sx = memorySource("x", x);
    ASSERT_NE(sx, nullptr);
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    Thread::sleep(50);  // the first step delivered, the consumer idle

    // 300 ms without a step: a polling consumer wakes hundreds of times, a waiting one not at all
    // (a little slack for the process's other threads).
    long before = otherThreadsWakeUps();
    Thread::sleep(300);
    EXPECT_LT(otherThreadsWakeUps() - before, 10) << "the consumer polls while nothing comes";

    // A step ends the wait; so does the stop.
    x = 7;
    time = 2000;
    before = otherThreadsWakeUps();
    ASSERT_EQ(updateAcquisitionSources(service, &time), 0);
    EXPECT_TRUE(waitFor([&] { return otherThreadsWakeUps() > before; })) << "a step does not wake the consumer";
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
    ASSERT_EQ(sx->sharedBuffer.getCount(), 2);
    EXPECT_EQ(sx->sharedBuffer[1].value, 7.0);
}

TEST_F(AcquisitionPlugin, AStepQueuedRightBeforeTheStopReachesItsSource)
{
    double x = 0;
    auto* sx = memorySource("x", x);
    ASSERT_NE(sx, nullptr);
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
    ASSERT_EQ(sx->sharedBuffer.getCount(), 1);

    // Each round: the consumer starts, a step is queued and the stop follows at once, before
    // the consumer has looked at its queue. The stop's last drain delivers the step.
    for (int round = 1; round <= 20; ++round) {
        ASSERT_EQ(service->initialize(), STATUS_SUCCESS);
        x = round;
        time = 1000 + static_cast<uint64_t>(round);
        ASSERT_EQ(updateAcquisitionSources(service, &time), 0) << "round " << round;
        ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
        ASSERT_EQ(sx->sharedBuffer.getCount(), round + 1) << "round " << round << ": the step before the stop was lost";
        EXPECT_EQ(sx->sharedBuffer[round].value, static_cast<double>(round));
        EXPECT_EQ(sx->sharedBuffer[round].index, time);
    }
}

// Samples a stream source's full queue gave up are said when the service stops, with their count,
// once: here its producer pushes past the queue's slots while no consumer drains it.
TEST_F(AcquisitionPlugin, StreamSamplesLostToAFullQueueAreSaidAtTheStop)
{
    double x = 0;
    auto* ss = static_cast<StreamSource<double>*>(
        createAcquisitionStreamSource(String("s"), Instance(&x, DescriptorHelper<double>::getDescriptor())));
    ASSERT_NE(ss, nullptr);
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);  // the queue is sized; nothing drains it now
    const U64 before = ss->getLostSamples();
    const Integer slots = ss->buffer.getCapacity();
    ASSERT_GT(slots, 0);
    for (Integer k = 0; k < slots + 7; ++k) {
        ss->sample = StreamSource<double>::Sample(static_cast<U64>(k), 0.5 * k);
        ss->refresh();
    }
    ASSERT_EQ(ss->getLostSamples(), before + 7);
    char path[] = "/tmp/acq_plugin_log_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Log::initializeMemDumpLogger();
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);  // said once
    EXPECT_EQ(Log::dumpMemory(fd), STATUS_SUCCESS);
    close(fd);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    const std::string said = "DataAcquisition: 7 sample(s) of stream sources lost";
    const size_t at = text.find(said);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
        EXPECT_EQ(text.find(said, at + 1), std::string::npos) << text;
    }
}

TEST_F(AcquisitionPlugin, DrivesConnectionsFromCreationToDisconnection)
{
    ObjectRef acq(*service);

    double x = 0;
    auto* sx = memorySource("x", x);
    ASSERT_NE(sx, nullptr);
    auto* consumer = consumerUnder(root, "consumer");
    auto* other = consumerUnder(root, "other");
    auto connections = [&acq] {
        int n = -1;
        acq.call(String("getConnectionCount"), &n);
        return n;
    };

    // Refused: an unknown source, a field of another type; nothing is kept.
    Name sink;
    EXPECT_EQ(acq.call(String("createConnection"), String("nope"), Name("consumer"), String("samples"), Name(), 0u, &sink),
              STATUS_FAILURE);
    EXPECT_EQ(acq.call(String("createConnection"), String("x"), Name("consumer"), String("name"), Name(), 0u, &sink),
              STATUS_FAILURE);
    EXPECT_EQ(connections(), 0);
    // Refused: a call without its output.
    EXPECT_EQ(acq.call(String("createConnection"), String("x"), Name("consumer"), String("samples"), Name(), 0u,
                       static_cast<Name*>(nullptr)),
              STATUS_FAILURE);
    EXPECT_EQ(acq.call(String("getConnectionCount"), static_cast<int*>(nullptr)), STATUS_FAILURE);
    EXPECT_EQ(connections(), 0);

    // Every pair as collected (window 0), and a second connection to another consumer.
    ASSERT_EQ(acq.call(String("createConnection"), String("x"), Name("consumer"), String("samples"), Name(), 0u, &sink),
              STATUS_SUCCESS);
    ObjectRef sinkObject = ObjectPtrsManager::getPointer(sink, ObjectPtrsManager::Protocol::LOCAL);
    ASSERT_TRUE(static_cast<bool>(sinkObject));
    ASSERT_EQ(sinkObject.call(String("configure"), U64(0), U32(0)), STATUS_SUCCESS);
    Name otherSink;
    ASSERT_EQ(acq.call(String("createConnection"), String("x"), Name("other"), String("samples"), Name(), 0u, &otherSink),
              STATUS_SUCCESS);
    ObjectRef otherSinkObject = ObjectPtrsManager::getPointer(otherSink, ObjectPtrsManager::Protocol::LOCAL);
    ASSERT_TRUE(static_cast<bool>(otherSinkObject));
    ASSERT_EQ(otherSinkObject.call(String("configure"), U64(0), U32(0)), STATUS_SUCCESS);
    EXPECT_EQ(connections(), 2);

    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    std::vector<std::pair<U64, double>> queued{{0, 0.0}};
    auto step = [&](int k) {
        x = k * 0.5;
        time = 1000 + 50 * static_cast<U64>(k);
        if (updateAcquisitionSources(service, &time) == 0) queued.push_back({time, x});
        Thread::sleepMicro(100);
    };
    for (int k = 1; k <= 200; ++k) step(k);
    ASSERT_TRUE(waitFor([&] { return consumer->count() >= queued.size() && other->count() >= queued.size(); }));
    Thread::sleep(20);  // nothing beyond: each pair went once through each connection
    {
        std::lock_guard<std::mutex> hold(consumer->mutex);
        EXPECT_EQ(consumer->got, queued);
    }
    {
        std::lock_guard<std::mutex> hold(other->mutex);
        EXPECT_EQ(other->got, queued);
    }

    // "disconnect" ends the consumer's connection and its sink object; the other goes on.
    ASSERT_EQ(acq.call(String("disconnect"), Name("consumer")), STATUS_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return connections() == 1; }));
    EXPECT_FALSE(static_cast<bool>(ObjectPtrsManager::getPointer(sink, ObjectPtrsManager::Protocol::LOCAL)));
    size_t before = consumer->count();
    for (int k = 201; k <= 250; ++k) step(k);
    ASSERT_TRUE(waitFor([&] { return other->count() >= queued.size(); }));
    EXPECT_EQ(consumer->count(), before);

    // A consumer that refuses a pair: the send fails and the service ends that connection.
    other->refuse.store(true);
    for (int k = 251; k <= 260; ++k) step(k);
    ASSERT_TRUE(waitFor([&] { return connections() == 0; }));
    EXPECT_FALSE(static_cast<bool>(ObjectPtrsManager::getPointer(otherSink, ObjectPtrsManager::Protocol::LOCAL)));

    sinkObject = ObjectRef();
    otherSinkObject = ObjectRef();
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
}

TEST_F(AcquisitionPlugin, AConnectionGetsEveryPairAcrossThePeriodicFlushOfTheUserBuffers)
{
    ObjectRef acq(*service);
    double x = 0;
    auto* sx = memorySource("x", x);
    ASSERT_NE(sx, nullptr);
    auto* consumer = consumerUnder(root, "consumer");
    Name sink;
    ASSERT_EQ(acq.call(String("createConnection"), String("x"), Name("consumer"), String("samples"), Name(), 0u, &sink),
              STATUS_SUCCESS);
    ObjectRef sinkObject = ObjectPtrsManager::getPointer(sink, ObjectPtrsManager::Protocol::LOCAL);
    ASSERT_TRUE(static_cast<bool>(sinkObject));
    ASSERT_EQ(sinkObject.call(String("configure"), U64(0), U32(0)), STATUS_SUCCESS);

    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    std::vector<std::pair<U64, double>> queued{{0, 0.0}};
    // Past the count of processed buffers after which the service empties every user buffer:
    // what a connected source holds then is sent first. A refused step is tried again.
    for (int k = 1; k <= 4500; ++k) {
        x = k * 0.25;
        time = 1000 + 10 * static_cast<U64>(k);
        int tries = 0;
        while (updateAcquisitionSources(service, &time) != 0 && tries++ < 5000) Thread::sleep(1);
        ASSERT_LT(tries, 5000) << "step " << k << " never accepted";
        queued.push_back({time, x});
    }
    EXPECT_TRUE(waitFor([&] { return consumer->count() >= queued.size(); }))
        << consumer->count() << " of " << queued.size() << " pairs reached the consumer";
    {
        std::lock_guard<std::mutex> hold(consumer->mutex);
        EXPECT_EQ(consumer->got, queued);
    }
    sinkObject = ObjectRef();
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
}

}  // namespace
