// Local push connections: a sender streams a field's values into a subscriber's field through an
// object reference: the direct kind (conversion into storage) and the setter kind, batches,
// refused values, malformed batches, closing, and a subscriber that goes away.
#include <gtest/gtest.h>

#include <vector>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/LocalPushConnections.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedAccessors.h"

namespace {

typedef Pair<unsigned long long, double> Sample;

class Subscriber : public Object {
public:
    double value = 0;
    int level = 0;
    Sample sample;
    List<double> history;
    std::vector<int> levelCalls;
    Status setLevel(int const& v)
    {
        if (v < 0) return STATUS_FAILURE;
        level = v;
        levelCalls.push_back(v);
        return STATUS_SUCCESS;
    }
    Status getTwice(double& out) const
    {
        out = value * 2;
        return STATUS_SUCCESS;
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Subscriber::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Subscriber>("localpush::Subscriber", &Object::getClassDescriptor,
                                 [](GenericDescriptor<Subscriber>& d) {
                                     d.addField("value", &Subscriber::value);
                                     d.addField("level", &Subscriber::level).setCustomSetter(&Subscriber::setLevel);
                                     d.addField("sample", &Subscriber::sample);
                                     d.addField("history", &Subscriber::history);
                                     d.addVirtualField<double>("twice").setCustomGetter(&Subscriber::getTwice);
                                 });
}

// The sending side: publishes its own field's value on every step.
class Publisher {
public:
    explicit Publisher(Tavo::SharedPtr<PushConnection> const& c) : connection(c) {}
    Status step(double v)
    {
        current = v;
        return connection->pushData(InstanceList::of(&current, 1, DescriptorHelper<double>::getDescriptor()));
    }
    double current = 0;
    Tavo::SharedPtr<PushConnection> connection;
};

Descriptor const* f64() { return DescriptorHelper<double>::getDescriptor(); }
Descriptor const* i32() { return DescriptorHelper<int>::getDescriptor(); }

TEST(LocalPush, AFieldsValueStreamsToASubscriber)
{
    Subscriber subscriber;
    ObjectRef ref(subscriber);
    Tavo::SharedPtr<PushConnection> c = ref.openPushConnection<double>(String("value"));
    ASSERT_TRUE(c);
    ASSERT_NE(dynamic_cast<PushConnectionLocalDirect*>(c.get()), nullptr);
    Publisher publisher(c);
    for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(int(publisher.step(i * 0.5)), 0);
        ASSERT_EQ(subscriber.value, i * 0.5);
    }
}

TEST(LocalPush, TimeStampedSamplesStreamIntoAPairField)
{
    Subscriber subscriber;
    Tavo::SharedPtr<PushConnection> c = ObjectRef(subscriber).openPushConnection<Sample>(String("sample"));
    ASSERT_TRUE(c);
    Sample batch[3] = {Sample(10, 1.0), Sample(20, 2.0), Sample(30, 3.0)};
    ASSERT_EQ(int(c->pushData(InstanceList::of(batch, 3, DescriptorHelper<Sample>::getDescriptor()))), 0);
    EXPECT_EQ(subscriber.sample.index, 30u);
    EXPECT_EQ(subscriber.sample.value, 3.0);
}

TEST(LocalPush, DirectBatchesConvertKeepTheLastAndStopAtARefusal)
{
    Subscriber subscriber;
    subscriber.value = 9;
    Tavo::SharedPtr<PushConnection> c = ObjectRef(subscriber).openPushConnection<double>(String("value"));
    ASSERT_TRUE(c);
    // An empty batch writes nothing.
    EXPECT_EQ(int(c->pushData(InstanceList::of<double>(nullptr, 0, f64()))), 0);
    EXPECT_EQ(subscriber.value, 9);
    // Three values: the third stays. Values of another type are converted into the field's.
    int ints[3] = {1, 2, 3};
    EXPECT_EQ(int(c->pushData(InstanceList::of(ints, 3, i32()))), 0);
    EXPECT_EQ(subscriber.value, 3.0);
    // A value the field's type cannot take stops the batch there; the earlier ones stay written.
    String texts[3] = {String("4.5"), String("abc"), String("6")};
    EXPECT_EQ(int(c->pushData(InstanceList::of(texts, 3, DescriptorHelper<String>::getDescriptor()))), -1);
    EXPECT_EQ(subscriber.value, 4.5);
    // A refused value is not a malformed batch: the connection stays open.
    double next = 7;
    EXPECT_EQ(int(c->pushData(InstanceList::of(&next, 1, f64()))), 0);
    EXPECT_EQ(subscriber.value, 7);
    EXPECT_EQ(int(c->pushMessage(PushHeader::Message::DELTAT_UPDATE)), -1);
}

TEST(LocalPush, SetterBatchesCallTheSetterOncePerValueInOrder)
{
    Subscriber subscriber;
    Tavo::SharedPtr<PushConnection> c = ObjectRef(subscriber).openPushConnection<int>(String("level"));
    ASSERT_TRUE(c);
    ASSERT_NE(dynamic_cast<PushConnectionLocalSet*>(c.get()), nullptr);
    int batch[3] = {4, 5, 6};
    EXPECT_EQ(int(c->pushData(InstanceList::of(batch, 3, i32()))), 0);
    EXPECT_EQ(subscriber.levelCalls, (std::vector<int>{4, 5, 6}));
    int refused[3] = {7, -1, 8};
    EXPECT_EQ(int(c->pushData(InstanceList::of(refused, 3, i32()))), -1);
    EXPECT_EQ(subscriber.levelCalls, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(subscriber.level, 7);
}

TEST(LocalPush, OnlyTheFieldsOwnTypeOpensAConnection)
{
    Subscriber subscriber;
    ObjectRef ref(subscriber);
    struct Case {
        char const* path;
        Descriptor const* type;
    } const refused[] = {
        {"value", i32()},                                            // another type: no conversion
        {"nothing", f64()},                                          // no such field
        {"history/0", f64()},                                        // the field's type is the list
        {"history/0", DescriptorHelper<List<double>>::getDescriptor()},  // ends at an item, not the list
        {"twice", f64()},                                            // virtual, no setter: no storage
        {"", f64()},
    };
    subscriber.history.pushBackItem(1.0);
    for (Case const& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ref.ptrInterface->openPushConnection(String(c.path), c.type), nullptr);
    }
    PushConnection* whole = ref.ptrInterface->openPushConnection(
        String("history"), DescriptorHelper<List<double>>::getDescriptor());
    EXPECT_NE(whole, nullptr);
    Tavo::SharedPtr<PushConnection> owned(whole);
    // The target form is not supported locally.
    EXPECT_FALSE(ref.openPushConnection<double>(ObjectPtr(), 1));
}

TEST(LocalPush, MalformedBatchesEndTheConnection)
{
    double values[2] = {1, 2};
    struct Case {
        InstanceList list;
    } const malformed[] = {
        {InstanceList(nullptr, 8, 2, f64())},
        {InstanceList(values, 8, -3, f64())},
        {InstanceList(values, 0, 2, f64())},
        {InstanceList(values, 4, 2, f64())},
        {InstanceList(values, 8, 2, nullptr)},
        {InstanceList(values, 0x10000, 0x10000, f64())},  // a total past 2 GiB
    };
    for (Case const& c : malformed) {
        Subscriber subscriber;
        Tavo::SharedPtr<PushConnection> direct = ObjectRef(subscriber).openPushConnection<double>(String("value"));
        Tavo::SharedPtr<PushConnection> setter = ObjectRef(subscriber).openPushConnection<int>(String("level"));
        EXPECT_EQ(int(direct->pushData(c.list)), -1);
        EXPECT_EQ(int(setter->pushData(c.list)), -1);
        EXPECT_EQ(subscriber.value, 0);
        EXPECT_TRUE(subscriber.levelCalls.empty());
        // Ended: a good batch afterwards is refused too.
        EXPECT_EQ(int(direct->pushData(InstanceList::of(values, 2, f64()))), -1);
        EXPECT_FALSE(static_cast<PushConnectionLocal*>(direct.get())->isOpen());
        EXPECT_EQ(subscriber.value, 0);
    }
}

TEST(LocalPush, ClosedConnectionsAndGoneSubscribersWriteNothing)
{
    double v = 5;
    Subscriber* subscriber = new Subscriber();
    Tavo::SharedPtr<PushConnection> kept = ObjectRef(*subscriber).openPushConnection<double>(String("value"));
    Tavo::SharedPtr<PushConnection> closed = ObjectRef(*subscriber).openPushConnection<double>(String("value"));
    ASSERT_TRUE(kept && closed);
    EXPECT_EQ(subscriber->links.getCount(), 2);
    closed->close();
    // A closed connection no longer refers to its subscriber, and refuses every batch.
    EXPECT_EQ(subscriber->links.getCount(), 1);
    EXPECT_EQ(int(closed->pushData(InstanceList::of(&v, 1, f64()))), -1);
    EXPECT_EQ(subscriber->value, 0);
    delete subscriber;
    // The subscriber is gone: the connection ends instead of writing into freed memory.
    EXPECT_EQ(int(kept->pushData(InstanceList::of(&v, 1, f64()))), -1);
    EXPECT_FALSE(static_cast<PushConnectionLocal*>(kept.get())->isOpen());
}

}  // namespace
