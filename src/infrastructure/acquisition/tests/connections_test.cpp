// Acquisition connections: identity and lookup over the twelve element types, the transmitter
// into a field of this process, the update cycle by sink length (0, 1, 2+) with its
// disconnection path, and one table of decimation cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/descriptors/PairDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/acquisition/Connection.h"
#include "infrastructure/services/ServiceHost.h"

using namespace Tavo;
using namespace Tavo::DataAcquisition;

namespace {

char const* const kService = "DataAcquisition/DataAcquisition";

// A process root whose only service is the one the test sets.
class ConnRoot : public RootObjects, public ServiceHost {
public:
    ~ConnRoot() override { deleteAllObjects(); }
    Service* getServiceInstance(String const& name) override { return name == kService ? service : nullptr; }
    Services* getServices() override { return nullptr; }
    Service* service = nullptr;
};

class CountingAcquisition : public Acquisition {
public:
    Status requestDisconnection(AcquisitionSink& sink) override
    {
        ++requests;
        lastSink = &sink;
        if (onRequest) onRequest();
        return STATUS_FAILURE;
    }
    int requests = 0;
    AcquisitionSink* lastSink = nullptr;
    std::function<void()> onRequest;
};

// The consumer: its field "samples" has a setter that records every delivered pair; "other" is
// of another type.
class Consumer : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Consumer>("ConnectionsTestConsumer", &Object::getClassDescriptor,
                                   [](GenericDescriptor<Consumer>& d) {
                                       d.addField("samples", &Consumer::last).setCustomSetter(&Consumer::receive);
                                       d.addField("other", &Consumer::other);
                                   });
    }
    Status receive(Pair<U64, double> const& sample)
    {
        got.push_back({sample.index, sample.value});
        last = sample;
        return STATUS_SUCCESS;
    }
    Pair<U64, double> last;
    int other = 0;
    std::vector<std::pair<U64, double>> got;
};

// Records what is pushed: lists as (time, value as double) and control messages.
template <class T>
class RecordingPush : public PushConnection {
public:
    Status pushMessage(PushHeader::Message::Type type) override
    {
        messages.push_back(type);
        return messageResult;
    }
    Status pushData(InstanceList const& values) override
    {
        ++lists;
        auto const* at = static_cast<Pair<U64, T> const*>(values.mFirst);
        for (int k = 0; k < values.mCount; ++k) data.push_back({at[k].index, static_cast<double>(at[k].value)});
        return dataResult;
    }
    std::vector<PushHeader::Message::Type> messages;
    std::vector<std::pair<U64, double>> data;
    int lists = 0;
    Status messageResult = STATUS_SUCCESS;
    Status dataResult = STATUS_SUCCESS;
};

class ConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        root.initialize();
        AcquisitionRoot::install(&root, &root);
    }
    void TearDown() override
    {
        root.service = nullptr;
        delete service;
        AcquisitionRoot::install(nullptr, nullptr);
    }
    template <class S>
    S* named(S* object, char const* name)
    {
        object->parent = &root;
        object->setName(Name(name));
        return object;
    }
    void withService()
    {
        service = new CountingAcquisition();
        root.service = service;
    }
    // A connection of a new double source with a recording push connection.
    TypedConnection<double>* recorded(MemorySource<double>*& source, RecordingPush<double>*& push)
    {
        source = named(new MemorySource<double>(&variable), "x");
        auto* c = static_cast<TypedConnection<double>*>(source->createConnection(Name("consumer"), String("samples")));
        push = new RecordingPush<double>();
        c->transmitter->nativeConnection = Tavo::SharedPtr<PushConnection>(push);
        return c;
    }

    ConnRoot root;
    CountingAcquisition* service = nullptr;
    double variable = 0;
};

template <class T>
void checkIdentity(ConnRoot& root, char const* typeName)
{
    SCOPED_TRACE(typeName);
    T value{};
    auto* source = new MemorySource<T>(&value);
    source->parent = &root;
    source->setName(Name((std::string("src_") + typeName).c_str()));
    Name consumer("consumer");
    Connection* a = source->createConnection(consumer, String("samples"));
    Connection* b = source->createConnection(consumer, String("samples"));
    ASSERT_TRUE(a && b);
    auto* ta = static_cast<TypedConnection<T>*>(a);
    EXPECT_EQ(ta->timestep, 0u);
    EXPECT_EQ(ta->remainderSamplesPerPixel, 0.0);
    EXPECT_EQ(ta->pendingData.getCount(), 0);
    ASSERT_NE(a->getSink(), nullptr);
    EXPECT_EQ(a->getSink()->getLength(), 1u);
    EXPECT_TRUE(a->getSink()->isDeltaTNeedToBeUpdated());
    EXPECT_NE(a->getSink(), b->getSink());
    std::string sa(a->getSink()->name.getShortName().getBegin()), sb(b->getSink()->name.getShortName().getBegin());
    EXPECT_EQ(sa.rfind("sink_", 0), 0u) << sa;
    EXPECT_EQ(sb.rfind("sink_", 0), 0u) << sb;
    EXPECT_NE(sa, sb);
    EXPECT_EQ(a->getSink()->getParent(), source);
    EXPECT_EQ(a->getSource(), source);
    EXPECT_TRUE(a->contains(*source));
    MemorySource<T> twin(&value);
    EXPECT_FALSE(a->contains(twin));
    EXPECT_TRUE(a->contains(*a->getSink()));
    EXPECT_FALSE(a->contains(*b->getSink()));
    EXPECT_TRUE(a->contains(consumer));
    EXPECT_FALSE(a->contains(Name("someone_else")));
    EXPECT_FALSE(a->contains(Name()));
    Descriptor const* pair = DescriptorHelper<Pair<U64, T>>::getDescriptor();
    EXPECT_EQ(a->getDataType(), pair);
    EXPECT_EQ(b->getDataType(), pair);
    EXPECT_EQ(pair->getClassName(), String((std::string("Pair<U64,") + typeName + ">").c_str()));

    // The sink outlives its connection, still found by name, and the source connects again.
    AcquisitionSink* sink = a->getSink();
    Name sinkName = sink->name;
    delete a;
    ObjectPtr found = ObjectPtrsManager::getPointer(sinkName, ObjectPtrsManager::Protocol::LOCAL);
    EXPECT_EQ(found.getLocalReference(), sink);
    Connection* again = source->createConnection(consumer, String("samples"));
    EXPECT_NE(again, nullptr);
    delete again;
    delete b;
}

TEST_F(ConnectionsTest, IdentityAndLookupForEveryElementType)
{
    checkIdentity<double>(root, "F64");
    checkIdentity<float>(root, "F32");
    checkIdentity<long long>(root, "S64");
    checkIdentity<int>(root, "I32");
    checkIdentity<short>(root, "I16");
    checkIdentity<signed char>(root, "I8");
    checkIdentity<unsigned long long>(root, "U64");
    checkIdentity<unsigned int>(root, "U32");
    checkIdentity<unsigned short>(root, "U16");
    checkIdentity<unsigned char>(root, "U8");
    checkIdentity<char>(root, "Char");
    checkIdentity<bool>(root, "Boolean");
    Descriptor const* f64 = DescriptorHelper<Pair<U64, double>>::getDescriptor();
    Descriptor const* f32 = DescriptorHelper<Pair<U64, float>>::getDescriptor();
    EXPECT_NE(f64, f32);
}

TEST_F(ConnectionsTest, EmptyNamesNeverMatchAndUntypedSourcesCannotConnect)
{
    double v = 0;
    auto* source = named(new MemorySource<double>(&v), "x");
    Connection* c = source->createConnection(Name(), String("samples"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->contains(Name()));
    EXPECT_FALSE(c->contains(Name("consumer")));
    delete c;

    AcquisitionSource untyped;
    EXPECT_EQ(untyped.createConnection(Name("consumer"), String("samples")), nullptr);
    Connection base;
    EXPECT_EQ(base.getDataType(), nullptr);
    EXPECT_EQ(base.getSource(), nullptr);
    EXPECT_EQ(base.getSink(), nullptr);
    EXPECT_FALSE(base.contains(*source));
    EXPECT_FALSE(base.contains(Name("consumer")));
    EXPECT_EQ(base.connect(ObjectPtr(), 0), STATUS_FAILURE);
    EXPECT_EQ(base.update(), STATUS_FAILURE);
}

TEST_F(ConnectionsTest, TransmitterConnectsToAFieldOfThisProcess)
{
    auto* consumer = named(new Consumer(), "consumer");
    Transmitter<double> t(Name("consumer"), String("samples"));
    List<Pair<U64, double>> list;
    list.pushBackItem(Pair<U64, double>(1, 1.5));
    list.pushBackItem(Pair<U64, double>(2, 2.5));
    EXPECT_EQ(t.transmit(list), STATUS_FAILURE);  // before connect
    EXPECT_EQ(t.transmit(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);

    LogCapture log;
    ASSERT_EQ(t.connect(ObjectPtr(), 7), STATUS_SUCCESS);
    EXPECT_EQ(log.count("consumer : samples -> 1"), 1);
    EXPECT_EQ(t.transmit(list), STATUS_SUCCESS);
    EXPECT_EQ(t.transmit(List<Pair<U64, double>>()), STATUS_SUCCESS);
    EXPECT_EQ(consumer->got, (std::vector<std::pair<U64, double>>{{1, 1.5}, {2, 2.5}}));
    // A local connection takes no control message.
    EXPECT_EQ(t.transmit(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);

    // A second connect replaces the connection without closing the first one.
    Tavo::SharedPtr<PushConnection> first = t.nativeConnection;
    ASSERT_EQ(t.connect(ObjectPtr(), 7), STATUS_SUCCESS);
    EXPECT_NE(t.nativeConnection.get(), first.get());
    InstanceList one(list.begin(), static_cast<int>(sizeof(Pair<U64, double>)), 1, Transmitter<double>::sampleDescriptor());
    EXPECT_EQ(first->pushData(one), STATUS_SUCCESS);
    first = nullptr;
    consumer->got.resize(2);

    // An unresolved name fails silently and keeps the earlier connection.
    Transmitter<double>* kept = &t;
    kept->remoteObject = Name("nobody_here");
    int before = log.total();
    EXPECT_EQ(t.connect(ObjectPtr(), 7), STATUS_FAILURE);
    EXPECT_EQ(log.total(), before);
    EXPECT_EQ(t.transmit(list), STATUS_SUCCESS);
    EXPECT_EQ(consumer->got.size(), 4u);

    // A field of another type, or a missing field, opens nothing: logged, connection emptied.
    Transmitter<double> wrongType(Name("consumer"), String("other"));
    EXPECT_EQ(wrongType.connect(ObjectPtr(), 7), STATUS_FAILURE);
    EXPECT_EQ(log.count("Unable to open connection to consumer : other"), 1);
    t.member = String("missing");
    t.remoteObject = Name("consumer");
    EXPECT_EQ(t.connect(ObjectPtr(), 7), STATUS_FAILURE);
    EXPECT_FALSE(t.isConnected());
    Transmitter<double>* gone = new Transmitter<double>(Name("consumer"), String("samples"));
    safeDelete(gone);
    EXPECT_EQ(gone, nullptr);
}

TEST_F(ConnectionsTest, UpdateSendsByTheSinksLength)
{
    auto* consumer = named(new Consumer(), "consumer");
    auto* source = named(new MemorySource<double>(&variable), "x");
    Connection* c = source->createConnection(Name("consumer"), String("samples"));
    ASSERT_EQ(c->connect(ObjectPtr(), 1), STATUS_SUCCESS);
    AcquisitionSink* sink = c->getSink();

    // length 1 (never configured) with an empty buffer: an empty push, success.
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_TRUE(consumer->got.empty());

    for (auto [t, v] : {std::pair<U64, double>{10, 1.0}, {20, 2.0}, {30, 3.0}})
        source->sharedBuffer.pushBackItem(Pair<U64, double>(t, v));
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_EQ(consumer->got, (std::vector<std::pair<U64, double>>{{30, 3.0}}));

    consumer->got.clear();
    ASSERT_EQ(sink->configure(0, 0), STATUS_SUCCESS);  // length 0: everything, in order
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_EQ(consumer->got, (std::vector<std::pair<U64, double>>{{10, 1.0}, {20, 2.0}, {30, 3.0}}));
    EXPECT_EQ(source->sharedBuffer.getCount(), 3);

    // length 2 and up decimate: span 160 over 2 points, period 10 -> 8 per pixel, pass-through
    // with at least three pending; the local push refuses the DeltaT notice (warned), points flow.
    consumer->got.clear();
    LogCapture log;
    ASSERT_EQ(sink->configure(160, 4294967295u), STATUS_SUCCESS);
    sink->timePerPixel.store(80.0);
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("Unable to send DeltaT notification to acquisition sink."), 1);
    EXPECT_EQ(consumer->got.size(), 3u);
    EXPECT_EQ(sink->deltaT, 10.0);
    delete c;
}

TEST_F(ConnectionsTest, FailedSendAsksTheServiceToDisconnect)
{
    named(new Consumer(), "consumer");
    auto* source = named(new MemorySource<double>(&variable), "x");
    source->sharedBuffer.pushBackItem(Pair<U64, double>(10, 1.0));
    Connection* c = source->createConnection(Name("consumer"), String("samples"));
    {
        // No service: failure, no warning, no request.
        LogCapture log;
        EXPECT_EQ(c->update(), STATUS_FAILURE);
        EXPECT_EQ(log.count("Disconnecting the source"), 0);
    }
    withService();
    {
        LogCapture log;
        EXPECT_EQ(c->update(), STATUS_FAILURE);  // never connected
        EXPECT_EQ(c->update(), STATUS_FAILURE);
        EXPECT_EQ(log.count("Unable to send data to acquisition sink. Disconnecting the source."), 2);
        EXPECT_EQ(service->requests, 2);
        EXPECT_EQ(service->lastSink, c->getSink());
    }
    // A push that fails behaves alike, and the service may destroy the connection meanwhile.
    auto* push = new RecordingPush<double>();
    push->dataResult = STATUS_FAILURE;
    static_cast<TypedConnection<double>*>(c)->transmitter->nativeConnection = Tavo::SharedPtr<PushConnection>(push);
    service->onRequest = [&c] {
        delete c;
        c = nullptr;
    };
    EXPECT_EQ(c->update(), STATUS_FAILURE);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(service->requests, 3);
}

// ---- decimation ----

typedef std::vector<std::pair<U64, double>> Samples;

struct DecimationCall {
    Samples in;
    Samples out;
    int deltas;  // DELTAT_UPDATE messages sent during the call
    // > 0: "configure" (span, points) before the call.
    U64 span = 0;
    U32 points = 0;
};

struct DecimationRow {
    char const* name;
    char type;  // 'd' double, 's' short, 'u' unsigned short, 'b' bool
    double timePerPixel;
    std::vector<DecimationCall> calls;
    double deltaT;
};

Samples ramp(U64 t0, U64 dt, int n, double v0 = 0, double dv = 1)
{
    Samples s;
    for (int i = 0; i < n; ++i) s.push_back({t0 + dt * i, v0 + dv * i});
    return s;
}
Samples values(U64 t0, U64 dt, std::vector<double> const& v)
{
    Samples s;
    for (size_t i = 0; i < v.size(); ++i) s.push_back({t0 + dt * i, v[i]});
    return s;
}
template <class T>
void runRow(DecimationRow const& row, ConnRoot& root)
{
    SCOPED_TRACE(row.name);
    T variable{};
    auto* source = new MemorySource<T>(&variable);
    source->parent = &root;
    source->setName(Name((std::string("dec_") + row.name).c_str()));
    auto* c = static_cast<TypedConnection<T>*>(source->createConnection(Name("consumer"), String("samples")));
    auto* push = new RecordingPush<T>();
    c->transmitter->nativeConnection = Tavo::SharedPtr<PushConnection>(push);
    AcquisitionSink* sink = c->getSink();
    sink->length.store(2);
    sink->timePerPixel.store(row.timePerPixel);
    size_t deltasBefore = 0;
    for (size_t k = 0; k < row.calls.size(); ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        DecimationCall const& call = row.calls[k];
        if (call.points > 0) sink->configure(call.span, call.points);
        source->flushUserBuffer();
        for (auto [t, v] : call.in) source->sharedBuffer.pushBackItem(Pair<U64, T>(t, static_cast<T>(v)));
        push->data.clear();
        EXPECT_EQ(c->update(), STATUS_SUCCESS);
        EXPECT_EQ(push->data, call.out);
        EXPECT_EQ(static_cast<int>(push->messages.size() - deltasBefore), call.deltas);
        deltasBefore = push->messages.size();
    }
    EXPECT_EQ(sink->deltaT, row.deltaT);
    delete c;
}

TEST_F(ConnectionsTest, DecimationTable)
{
    U64 const wrapped = static_cast<U64>(900) - 1000;
    std::vector<double> tiePixels = {-3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9, 5, 5, 5, 5, 5, 5, 5, 5};
    std::vector<double> shortPixels(20, -30000);
    shortPixels[15] = 30000;
    std::vector<double> ushortPixels(20, 0);
    ushortPixels[15] = 60000;
    std::vector<DecimationRow> rows = {
        {"ratio 8 passes through, holding back below three",
         'd', 400, {{values(0, 50, {1, 2}), {}, 1}, {{}, {}, 0}, {values(100, 50, {3}), values(0, 50, {1, 2, 3}), 0},
                    {values(150, 50, {4}), {}, 0}}, 50},
        {"one sample first, then the period is measured",
         'd', 400, {{values(0, 50, {1}), {}, 0}, {values(50, 50, {2, 3}), values(0, 50, {1, 2, 3}), 1}}, 50},
        {"leading equal times are dropped",
         'd', 400, {{{{0, 7}, {0, 8}, {50, 9}}, {}, 1}, {values(100, 50, {1}), {{0, 8}, {50, 9}, {100, 1}}, 0}}, 50},
        {"ratio exactly 10 decimates; a tie sends the maximum first",
         'd', 1000, {{values(0, 100, tiePixels), {{0, -3}, {0, 5}, {1000, 9}, {1000, 1}}, 1}}, 1000},
        {"1050 over 100: pixels of 10, 11, 10, 11 samples stamped +0, +50",
         'd', 1050, {{ramp(0, 100, 45), {{0, 0}, {0, 9}, {1050, 10}, {1050, 20}, {2100, 21}, {2100, 30}, {3150, 31}, {3150, 41}}, 1}},
         1050},
        {"a pixel completes across calls",
         'd', 1000, {{ramp(0, 100, 7), {}, 1}, {ramp(700, 100, 3, 7), {{0, 0}, {0, 9}}, 0}}, 1000},
        {"reconfigure drops pending, notifies, keeps the remainder",
         'd', 1050, {{ramp(0, 100, 15), {{0, 0}, {0, 9}}, 1},
                     {ramp(2000, 100, 11, 100), {{2050, 100}, {2050, 110}}, 1, 2100, 2}}, 1050},
        {"decreasing first pair wraps the period and stays in pass-through",
         'd', 1000, {{{{1000, 1}, {900, 2}}, {}, 1}, {{{800, 3}}, {{1000, 1}, {900, 2}, {800, 3}}, 0}},
         static_cast<double>(wrapped)},
        {"short distances wrap: 60000 is -5536",
         's', 1000, {{values(0, 100, shortPixels), {{0, -30000}, {0, -30000}, {1000, 30000}, {1000, -30000}}, 1}}, 1000},
        {"unsigned short distances are exact",
         'u', 1000, {{values(0, 100, ushortPixels), {{0, 0}, {0, 0}, {1000, 0}, {1000, 60000}}, 1}}, 1000},
        {"bool sends the maximum first whatever the last point",
         'b', 1000, {{values(0, 100, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                      {{0, 1}, {0, 0}, {1000, 0}, {1000, 0}}, 1}}, 1000},
    };
    for (DecimationRow const& row : rows) {
        switch (row.type) {
            case 's': runRow<short>(row, root); break;
            case 'u': runRow<unsigned short>(row, root); break;
            case 'b': runRow<bool>(row, root); break;
            default: runRow<double>(row, root); break;
        }
    }
}

TEST_F(ConnectionsTest, DecimationBoundsAPixelThatNeverCompletes)
{
    MemorySource<double>* source = nullptr;
    RecordingPush<double>* push = nullptr;
    TypedConnection<double>* c = recorded(source, push);
    c->getSink()->length.store(2);
    c->getSink()->timePerPixel.store(1e15);  // 1e15 samples per pixel at a period of 1
    int const cap = TypedConnection<double>::kMaxSamplesPerPixel;
    for (int i = 0; i < cap + 5; ++i) source->sharedBuffer.pushBackItem(Pair<U64, double>(i, i % 7));
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_EQ(push->data, (Samples{{0, 0}, {0, 6}}));
    EXPECT_EQ(c->getCutPixels(), 1u);
    EXPECT_EQ(c->pendingData.getCount(), 5);
    EXPECT_EQ(c->remainderSamplesPerPixel, 0.0);
    delete c;
}

TEST_F(ConnectionsTest, RefusedDeltaTIsWarnedAndPointsStillFlow)
{
    MemorySource<double>* source = nullptr;
    RecordingPush<double>* push = nullptr;
    TypedConnection<double>* c = recorded(source, push);
    push->messageResult = STATUS_FAILURE;
    c->getSink()->length.store(2);
    c->getSink()->timePerPixel.store(1000);
    for (auto [t, v] : ramp(0, 100, 10)) source->sharedBuffer.pushBackItem(Pair<U64, double>(t, v));
    LogCapture log;
    EXPECT_EQ(c->update(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("Unable to send DeltaT notification to acquisition sink."), 1);
    EXPECT_EQ(push->data, (Samples{{0, 0}, {0, 9}}));
    delete c;
}

}  // namespace
