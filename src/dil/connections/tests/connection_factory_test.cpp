// The connection factory and its built-in conversion matrix: look-up by descriptor identity, the
// typed table over every value-type pair and modifier, the conversion rule at the edges, the
// consolidated and exchanger-to-exchanger connections, and a transfer path free of allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "dil/connections/TypedConnections.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "dil/exchangers/SyncExchanger.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;

#include "dil/exchangers/tests/allocation_counter.h"

namespace {

// The descriptor follows from T, so the point's type cannot disagree with the variable. The point
// keeps the address and not the value: the variable must live as long as a connection made from it
// transfers.
template <class T>
ConnectionPoint pointAt(T* value, char const* name, int count = 1) {
    return ConnectionPoint(DataPointInfo(String(name), String()),
                           DataPoint::QueryResult(Instance(value, DescriptorHelper<T>::getDescriptor()), count));
}

// Moves one value of S through a new connection into a D.
template <class S, class D>
D moveThrough(S source, Modifiers::Modifier const& modifier) {
    S from = source;
    // The start value 99 is not an expected result in any of these tests, so a transfer that
    // writes nothing is noticed.
    D to = D(99);
    ConnectionGroup group;
    Connection* c = ConnectionFactory::createConnection(pointAt(&from, "from"), pointAt(&to, "to"), modifier, group);
    // ASSERT cannot be used in a function that returns a value, so a null is recorded and 99 goes
    // back to the caller, whose own comparison then fails as well.
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return to;
    c->doTransfer();
    delete c;
    return to;
}

class ConnectionFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { ConnectionFactory::RegisterAllDataTypes(); }
};

TEST_F(ConnectionFactoryTest, TheBuiltInMatrixServesTheProcess) {
    ConnectionFactory& factory = ConnectionFactory::getFactory();
    EXPECT_NE(dynamic_cast<BuiltInConnectionFactory*>(&factory), nullptr);
    EXPECT_EQ(&factory, &ConnectionFactory::getFactory());
    // The eleven value types, and for each its three vector ranges and its large array.
    EXPECT_EQ(factory.getSourceTypeCount(), 11 + 11 * 4);
}

// Every (source, destination, modifier) of the matrix moves a small value exactly.
TEST_F(ConnectionFactoryTest, EveryValueTypePairWithEveryModifierTransfers) {
    Modifiers::None none;
    Modifiers::Copy copy;
    Modifiers::Scale scale(2.0);
    Modifiers::Saturation saturation(0.0, 2.0);
    Modifiers::Threshold threshold(2.5);
    int pairs = 0;
    // The numbers are small enough for each of the value types, down to the 8-bit ones, and whole,
    // so both the integer and the floating types hold them exactly and can be compared with ==.
    Meta::ForEachTList<ValueTypes>::apply([&]<class S>() {
        Meta::ForEachTList<ValueTypes>::apply([&]<class D>() {
            std::string name = std::string(DescriptorHelper<S>::getDescriptor()->getClassName().get()) + "->" +
                               DescriptorHelper<D>::getDescriptor()->getClassName().get();
            // The extra parentheses keep the comma between the template arguments from splitting
            // the macro's arguments.
            EXPECT_EQ((moveThrough<S, D>(S(3), none)), D(3)) << name << " None";
            EXPECT_EQ((moveThrough<S, D>(S(3), copy)), D(3)) << name << " Copy";
            EXPECT_EQ((moveThrough<S, D>(S(3), scale)), D(6)) << name << " Scale";
            EXPECT_EQ((moveThrough<S, D>(S(3), saturation)), D(2)) << name << " Saturation";
            EXPECT_EQ((moveThrough<S, D>(S(3), threshold)), D(1)) << name << " Threshold";
            // This pins that the threshold is compared as a real number. If 2.5 were cut to the
            // integer type of the source, a 2 would reach it and give 1 instead of 0.
            EXPECT_EQ((moveThrough<S, D>(S(2), threshold)), D(0)) << name << " Threshold below";
            ++pairs;
        });
    });
    // Eleven sources times eleven destinations. The count shows that the nested loops really ran
    // over the full list, as an empty or shortened list would pass all the checks inside.
    EXPECT_EQ(pairs, 121);
}

TEST_F(ConnectionFactoryTest, ConversionsSaturateAtTheTargetRangeAndMapNaNToZero) {
    Modifiers::None none;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // NaN becomes 0 for an integer target and also for F32, although F32 could hold a NaN.
    EXPECT_EQ((moveThrough<F64, I32>(nan, none)), 0);
    EXPECT_EQ((moveThrough<F64, F32>(nan, none)), 0.0f);
    EXPECT_EQ((moveThrough<F64, I32>(1e12, none)), std::numeric_limits<I32>::max());
    EXPECT_EQ((moveThrough<F64, I32>(-1e12, none)), std::numeric_limits<I32>::min());
    EXPECT_EQ((moveThrough<F64, U64>(1e30, none)), std::numeric_limits<U64>::max());
    EXPECT_EQ((moveThrough<F64, I64>(inf, none)), std::numeric_limits<I64>::max());
    EXPECT_EQ((moveThrough<F64, U8>(-inf, none)), 0);
    // Between floating types only finite values are limited: 1e300 becomes the largest F32, while
    // an infinity stays an infinity, as the next check shows. An integer target turns infinities
    // into its largest or smallest value.
    EXPECT_EQ((moveThrough<F64, F32>(1e300, none)), std::numeric_limits<F32>::max());
    EXPECT_EQ((moveThrough<F64, F32>(-inf, none)), -std::numeric_limits<F32>::infinity());
    EXPECT_EQ((moveThrough<F64, I16>(-2.75, none)), -2) << "toward zero inside the range";
    EXPECT_EQ((moveThrough<I32, U16>(-5, none)), 0);
    EXPECT_EQ((moveThrough<U64, I64>(std::numeric_limits<U64>::max(), none)), std::numeric_limits<I64>::max());
    EXPECT_EQ((moveThrough<I64, U32>(std::numeric_limits<I64>::min(), none)), 0u);
    // The same-type path must not go through F64. The largest U64, 2^64 - 1, has no exact double
    // and would round to 2^64, and the smallest I64 plus one would round back to the smallest.
    EXPECT_EQ((moveThrough<U64, U64>(std::numeric_limits<U64>::max(), none)), std::numeric_limits<U64>::max())
        << "same type is exact";
    EXPECT_EQ((moveThrough<I64, I64>(std::numeric_limits<I64>::min() + 1, none)), std::numeric_limits<I64>::min() + 1);
    // Char counts as a signed type here: -1 is below the range of U8 and gives 0, and 300 is above
    // the range of Char and gives 127.
    EXPECT_EQ((moveThrough<Char, U8>(Char(-1), none)), 0);
    EXPECT_EQ((moveThrough<U16, Char>(300, none)), Char(127));
    EXPECT_EQ((moveThrough<I8, I8>(-128, none)), -128);
    EXPECT_EQ((moveThrough<F32, U8>(255.9f, none)), 255);
}

TEST_F(ConnectionFactoryTest, ModifiersAtTheirEdges) {
    EXPECT_EQ((moveThrough<F64, F64>(2.5, Modifiers::Threshold(2.5))), 1.0) << "at the threshold gives 1";
    // A comparison with NaN is false, so NaN counts as below any threshold and gives 0, even with
    // a threshold of -1.
    EXPECT_EQ((moveThrough<F64, F64>(std::nan(""), Modifiers::Threshold(-1))), 0.0);
    EXPECT_EQ((moveThrough<F64, F64>(-4.0, Modifiers::Saturation(-1, 1))), -1.0);
    EXPECT_EQ((moveThrough<F64, F64>(0.25, Modifiers::Saturation(-1, 1))), 0.25);
    // The result is that of applying the upper limit first and the lower one last: 0.25 goes to -1
    // and then up to 1. The opposite order would give -1.
    EXPECT_EQ((moveThrough<F64, F64>(0.25, Modifiers::Saturation(1, -1))), 1.0) << "crossed limits: the minimum wins";
    // The product is formed before the value is narrowed: 100 times 10 is 1000, which is then
    // limited to 255. Computed in U8, the product would wrap around.
    EXPECT_EQ((moveThrough<I32, U8>(100, Modifiers::Scale(10.0))), 255) << "scaled, then saturated";
    EXPECT_EQ((moveThrough<F64, I32>(1.0, Modifiers::Scale(std::nan("")))), 0);
}

TEST_F(ConnectionFactoryTest, ConnectionsKeepTheirPointsAndRebuildTheirModifier) {
    F32 from = 1.0f;
    U16 to = 0;
    ConnectionGroup group;
    Modifiers::Saturation saturation(-3.0, 7.0);
    Connection* c = nullptr;
    {
        // The points and modifier handed in are temporaries.
        ConnectionPoint source = pointAt(&from, "model/from"), destination = pointAt(&to, "io/to");
        c = ConnectionFactory::createConnection(source, destination, saturation, group);
    }
    ASSERT_NE(c, nullptr);
    // Creating a plain connection does not count it in its group; the allocation test below calls
    // increment for that. Exchanger-to-exchanger connections differ and are counted on creation.
    EXPECT_EQ(group.mConnectionsCount, 0);
    // The points went out of scope above, so these answers come from what the connection keeps
    // itself: the data address, the type and the identifier.
    EXPECT_EQ(c->rebuildDataPointFrom().instance.getData(), &from);
    EXPECT_EQ(c->rebuildDataPointFrom().instance.getType(), DescriptorHelper<F32>::getDescriptor());
    EXPECT_EQ(c->rebuildDataPointTo().pointInfo.mId, String("io/to"));
    // The connection hands out a newly built modifier, which must have the class and key of the
    // one it was made with, so that the connection can be made again from its rebuilt parts.
    SharedPtr<Modifiers::Modifier> rebuilt = c->rebuildModifier();
    ASSERT_NE(rebuilt.get(), nullptr);
    ASSERT_EQ(rebuilt->getDescriptor(), Modifiers::Saturation::getClassDescriptor());
    EXPECT_EQ(rebuilt->getUniqueKey(), saturation.getUniqueKey());
    delete c;

    Modifiers::Copy copy;
    Connection* copying = ConnectionFactory::createConnection(pointAt(&from, "a"), pointAt(&to, "b"), copy, group);
    // Copy gives a BaseCopyConnection even between different types, here F32 and U16, and the
    // rebuilt modifier must still be Copy and not None.
    ASSERT_NE(dynamic_cast<BaseCopyConnection*>(copying), nullptr);
    EXPECT_EQ(copying->rebuildModifier()->getDescriptor(), Modifiers::Copy::getClassDescriptor());
    delete copying;
}

TEST_F(ConnectionFactoryTest, UnalignedValuesMove) {
    // The offsets 1 and 11 differ by 10, so the two values cannot both lie on an 8-byte boundary,
    // wherever the array starts. They take up bytes 1 to 8 and 11 to 18, so they do not overlap. A
    // transfer may therefore not assume alignment.
    unsigned char bytes[32] = {};
    F64 value = 6.25;
    std::memcpy(bytes + 1, &value, sizeof(value));
    Descriptor const* f64 = DescriptorHelper<F64>::getDescriptor();
    ConnectionPoint from(DataPointInfo(String("a"), String()), DataPoint::QueryResult(Instance(bytes + 1, f64), 1));
    ConnectionPoint to(DataPointInfo(String("b"), String()), DataPoint::QueryResult(Instance(bytes + 11, f64), 1));
    ConnectionGroup group;
    Connection* c = ConnectionFactory::createConnection(from, to, Modifiers::None(), group);
    ASSERT_NE(c, nullptr);
    c->doTransfer();
    F64 moved;
    std::memcpy(&moved, bytes + 11, sizeof(moved));
    EXPECT_EQ(moved, 6.25);
    delete c;
}

TEST_F(ConnectionFactoryTest, ConsolidatedConnectionDoesEveryPair) {
    I32 sources[3] = {1, -2, 3};
    F64 destinations[3] = {};
    List<ConnectionPoint> from, to;
    for (int i = 0; i < 3; ++i) {
        from.pushBackItem(pointAt(&sources[i], "s"));
        to.pushBackItem(pointAt(&destinations[i], "d"));
    }
    ConnectionGroup group;
    // One connection carries all three pairs, matched by position, so both lists need the same
    // order and length. Scaling is done in floating point: 1 times 0.5 gives 0.5, where integer
    // arithmetic would give 0.
    Connection* c = ConnectionFactory::createConsolidatedConnections(from, to, Modifiers::Scale(0.5), group);
    ASSERT_NE(c, nullptr);
    c->doTransfer();
    EXPECT_EQ(destinations[0], 0.5);
    EXPECT_EQ(destinations[1], -1.0);
    EXPECT_EQ(destinations[2], 1.5);
    EXPECT_EQ(&c->getGroup(), &group);
    delete c;
}

TEST_F(ConnectionFactoryTest, ExchangerToExchangerUsesTheCopyCreatorWhateverTheModifiers) {
    U32 received[2] = {7, 8}, model[2] = {}, sent[2] = {};
    ConnectionGroup inGroup, outGroup;
    // The receiver group starts at 4 and not at 0, so the checks below can tell adding to the
    // count from setting it.
    inGroup.mConnectionsCount = 4;
    Modifiers::Scale scale(10.0);
    List<ExchangerToExchangerConnection*> parts;
    for (int i = 0; i < 2; ++i) {
        Connection* input = ConnectionFactory::createConnection(pointAt(&received[i], "r"), pointAt(&model[i], "m"),
                                                                scale, inGroup);
        Connection* output = ConnectionFactory::createConnection(pointAt(&model[i], "m"), pointAt(&sent[i], "s"),
                                                                 scale, outGroup);
        ASSERT_TRUE(input && output);
        // The output connection comes before the input one. Both parameters have the same type, so
        // swapping them compiles and only exchanges the sender and receiver groups, which the
        // group checks below would catch.
        ExchangerToExchangerConnection* e2e =
            ConnectionFactory::createExchangerToExchangerConnection(pointAt(&received[i], "r"), *output, *input);
        // The two connections are deleted before the transfer on purpose: the new connection takes
        // the addresses and groups out of them and must not refer back to them.
        delete input;
        delete output;
        ASSERT_NE(e2e, nullptr);
        EXPECT_EQ(e2e->getDataType(), DescriptorHelper<U32>::getDescriptor());
        EXPECT_EQ(&e2e->getSenderGroup(), &outGroup);
        EXPECT_EQ(&e2e->getReceiverGroup(), &inGroup);
        parts.pushBackItem(e2e);
    }
    // Each of the two connections adds one to both groups on creation: 0 to 2 for the sender and 4
    // to 6 for the receiver.
    EXPECT_EQ(outGroup.mConnectionsCount, 2);
    EXPECT_EQ(inGroup.mConnectionsCount, 6);
    ExchangerToExchangerConnection* merged = ConnectionFactory::createConsolidatedExchangerToExchangerConnections(parts);
    ASSERT_NE(merged, nullptr);
    // The merged connection adds one to each group, making 3 and 7, and deleting the two parts
    // takes two away, leaving 1 and 5. The transfer after that shows that it does not use the
    // deleted parts.
    for (ExchangerToExchangerConnection* p : parts) delete p;
    EXPECT_EQ(outGroup.mConnectionsCount, 1);
    EXPECT_EQ(inGroup.mConnectionsCount, 5);
    merged->doTransfer();
    EXPECT_EQ(sent[0], 7u) << "copied, not scaled, and not through the model";
    EXPECT_EQ(sent[1], 8u);
    EXPECT_EQ(model[0], 0u);
    delete merged;
    EXPECT_EQ(outGroup.mConnectionsCount, 0);
}

TEST_F(ConnectionFactoryTest, MissesLogTheMissingKeyAndTheRequest) {
    // A type with a valid descriptor that the matrix does not know. This makes the look-up fail
    // for want of an entry, which is logged differently from a null descriptor.
    struct Opaque {
        static Descriptor const* getClassDescriptor() {
            static ClassDescriptorCache cache;
            return cache.get<Opaque>("ConnectionFactoryTest::Opaque", nullptr);
        }
    };
    F64 a = 0;
    Opaque b;
    ConnectionPoint to(DataPointInfo(String("b"), String()),
                       DataPoint::QueryResult(Instance(&b, Opaque::getClassDescriptor()), 1));
    ConnectionGroup group;
    {
        LogCapture log;
        // F64 is found as the source, so the search fails at the destination. The first log line
        // names the key missing at that level, the second the whole request.
        EXPECT_EQ(ConnectionFactory::createConnection(pointAt(&a, "a"), to, Modifiers::None(), group), nullptr);
        EXPECT_EQ(log.count("ConnectionFactory::getCreator - DataPoint with ConnectionFactoryTest::Opaque type"), 1);
        EXPECT_EQ(log.count("Cannot create connection for F64 to ConnectionFactoryTest::Opaque using "
                            "Tavo::Modifiers::None"),
                  1);
    }
    {
        LogCapture log;
        // Both value types are known here, so only the third level, the modifier, can miss. The
        // message still says DataPoint, since the same text serves all three levels.
        Modifiers::ModifierList list;
        EXPECT_EQ(ConnectionFactory::createConnection(pointAt(&a, "a"), pointAt(&a, "b"), list, group), nullptr);
        EXPECT_EQ(log.count("DataPoint with Tavo::Modifiers::ModifierList type"), 1);
    }
    {
        LogCapture log;
        // The instance has data but no type. No name can be printed for it, so both lines take
        // another wording than for an unknown type.
        ConnectionPoint typeless(DataPointInfo(String("c"), String()), DataPoint::QueryResult(Instance(&a, nullptr), 1));
        EXPECT_EQ(ConnectionFactory::createConnection(typeless, pointAt(&a, "a"), Modifiers::None(), group), nullptr);
        EXPECT_EQ(log.count("ConnectionFactory::getCreator - Bad descriptor type"), 1);
        EXPECT_EQ(log.count("Cannot create connection with null descriptors"), 1);
    }
    {
        // No (Opaque, Opaque, Copy) creator: the exchanger-to-exchanger request fails before it
        // looks at the connections.
        LogCapture log;
        F64 x = 0, y = 0;
        Connection* any = ConnectionFactory::createConnection(pointAt(&x, "x"), pointAt(&y, "y"), Modifiers::None(), group);
        ASSERT_NE(any, nullptr);
        EXPECT_EQ(ConnectionFactory::createExchangerToExchangerConnection(to, *any, *any), nullptr);
        EXPECT_EQ(log.count("Cannot create exchanger to exchanger connection for ConnectionFactoryTest::Opaque"), 1);
        delete any;
    }
}

// A factory of its own: the three levels stay sorted by key address and are found by identity.
TEST(ConnectionFactoryMaps, LevelsAreSortedFoundByIdentityAndCreatedOnce) {
    // The creators are not called in this test. Only their addresses count, so returning null is
    // enough, and the two instances let a look-up for None be told apart from one for Scale.
    struct Dummy : ConnectionFactory::CreatorBase {
        Connection* createConnection(ConnectionPoint const&, ConnectionPoint const&, Modifiers::Modifier const&,
                                     ConnectionGroup&) override { return nullptr; }
        Connection* createConsolidatedConnections(List<ConnectionPoint> const&, List<ConnectionPoint> const&,
                                                  Modifiers::Modifier const&, ConnectionGroup&) override { return nullptr; }
        ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection&, Connection&) override {
            return nullptr;
        }
        ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
            List<ExchangerToExchangerConnection*> const&) override { return nullptr; }
    } none, scale;
    struct FakeF64 {};
    // Same name, other address: a look-up that compared names would take this for the real F64 and
    // find a creator.
    GenericDescriptor<FakeF64> lookalike(String("F64"), nullptr);  // not the registry's "F64"
    Descriptor const* types[] = {DescriptorHelper<U8>::getDescriptor(), DescriptorHelper<F64>::getDescriptor(),
                                 DescriptorHelper<I16>::getDescriptor()};
    ConnectionFactory factory;
    ConnectionFactoryRegistrator registrator(factory);
    for (Descriptor const* s : types)
        for (Descriptor const* d : types) {
            // Registers 3 sources times 3 destinations times 2 modifiers, 18 entries. Entries with
            // the same source or pair share a level, so the checks below expect 3 source types and
            // 2 modifiers for a pair.
            ASSERT_TRUE(registrator.add(s, d, Modifiers::None::getClassDescriptor(), &none));
            ASSERT_TRUE(registrator.add(s, d, Modifiers::Scale::getClassDescriptor(), &scale));
        }
    EXPECT_EQ(factory.getSourceTypeCount(), 3);
    // The call finds an existing level before it makes a new one. If it made one each time, the
    // pointers would differ and entries registered earlier would be lost from view.
    EXPECT_EQ(factory.createTypePairCreator(types[0], types[1]), factory.createTypePairCreator(types[0], types[1]));
    EXPECT_EQ(factory.createTypePairCreator(types[0], types[1])->getCount(), 2);
    ConnectionFactory::TypeCreator* level = factory.createTypeCreator(types[2]);
    // Descriptor addresses change from run to run, so no fixed order can be expected, only that
    // each key is above the one before it. Strictly above also rules out a duplicate key.
    for (int i = 1; i < level->getCount(); ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(level->getItemAt(i - 1).index),
                  reinterpret_cast<uintptr_t>(level->getItemAt(i).index));
    EXPECT_EQ(factory.getCreator(types[1], types[2], Modifiers::None::getClassDescriptor()), &none);
    EXPECT_EQ(factory.getCreator(types[1], types[2], Modifiers::Scale::getClassDescriptor()), &scale);
    LogCapture log;
    EXPECT_EQ(factory.getCreator(types[1], types[2], Modifiers::Copy::getClassDescriptor()), nullptr);
    EXPECT_EQ(log.count("DataPoint with Tavo::Modifiers::Copy type"), 1);
    // The log names F64 although the real F64 is registered, because the message prints the name
    // while the search compares addresses.
    EXPECT_EQ(factory.getCreator(&lookalike, types[1], Modifiers::None::getClassDescriptor()), nullptr);
    EXPECT_EQ(log.count("DataPoint with F64 type"), 1);
    EXPECT_EQ(factory.getCreator(types[1], nullptr, Modifiers::None::getClassDescriptor()), nullptr);
    EXPECT_EQ(log.count("Bad descriptor type"), 1);
}

class Quiet : public SyncExchanger {
public:
    Quiet() : SyncExchanger(ExchangerId()) {}
};

TEST_F(ConnectionFactoryTest, TransfersAllocateNothing) {
#ifndef TAVO_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted outside sanitizer builds";
#else
    // The groups point to the exchanger and the connections to the groups, so the exchanger is
    // declared first and the connections are deleted at the end, before any of these go out of
    // scope.
    Quiet exchanger;
    OutputGroup out(&exchanger, -1);
    InputGroup in(&exchanger, -1);
    F64 a = 1, b = 0;
    I16 c = 3;
    F32 d = 0;
    Connection* plain = ConnectionFactory::createConnection(pointAt(&a, "a"), pointAt(&b, "b"), Modifiers::Scale(3), out);
    Connection* narrowing = ConnectionFactory::createConnection(pointAt(&c, "c"), pointAt(&d, "d"), Modifiers::None(), in);
    List<ConnectionPoint> from, to;
    from.pushBackItem(pointAt(&a, "a"));
    to.pushBackItem(pointAt(&b, "b"));
    Connection* merged = ConnectionFactory::createConsolidatedConnections(from, to, Modifiers::Copy(), out);
    // The same connection serves as output and input, so out is both the sender and the receiver
    // group.
    ExchangerToExchangerConnection* e2e = ConnectionFactory::createExchangerToExchangerConnection(pointAt(&a, "a"),
                                                                                                  *plain, *plain);
    ASSERT_TRUE(plain && narrowing && merged && e2e);
    plain->increment();
    merged->increment();
    narrowing->increment();
    // Resetting and switching on come last, after all creation and increment calls, so only the
    // transfers are counted. Counting stops before the checks, since the test framework may
    // allocate too.
    gAllocations = 0;
    gCounting = true;
    for (int step = 0; step < 100; ++step) {
        plain->pushToSyncExchanger();
        merged->pushToSyncExchanger();
        narrowing->pullFromSyncExchanger();
        e2e->executeTransfer();
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    // Shows that the loop did real work: the I16 value 3 arrived in the F32 variable. A loop of
    // transfers that did nothing would allocate nothing either.
    EXPECT_EQ(d, 3.0f);
    delete e2e;
    delete merged;
    delete narrowing;
    delete plain;
#endif
}

// A range of more than one element on both ends (a vector, or a large array) connects with None and
// moves its elements; the scalar matrix alone has no creator for these types.
TEST_F(ConnectionFactoryTest, RangesOfSeveralElementsConnectWithNone) {
    struct Case {
        char const* from;
        char const* to;
        int moved;   // elements written, from the destination's first selected element
        int toFirst; // the destination's first selected element
    } const cases[] = {
        {"src[0:1]", "dst[2:3]", 2, 2}, {"src[1:3]", "dst[0:2]", 3, 0}, {"src[0:3]", "dst[4:7]", 4, 4},
        {"src[0:5]", "dst[1:6]", 6, 1}, {"src[2:end]", "dst[0:5]", 6, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        I32 source[8] = {10, 11, 12, 13, 14, 15, 16, 17};
        I32 destination[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        Descriptor const* i32 = DescriptorHelper<I32>::getDescriptor();
        // The point is given the whole array of 8, and the range in its name selects a part of it.
        // Both ends of a range are included, so src[1:3] is three elements, and src[2:end] is
        // elements 2 to 7, six in all.
        ConnectionPoint from(DataPointInfo(String(c.from), String()), DataPoint::QueryResult(Instance(source, i32), 8));
        ConnectionPoint to(DataPointInfo(String(c.to), String()),
                           DataPoint::QueryResult(Instance(destination, i32), 8));
        ASSERT_NE(from.instance.getType(), i32) << "the point is reshaped into a range type";
        ConnectionGroup group;
        Connection* made = ConnectionFactory::createConnection(from, to, Modifiers::None(), group);
        ASSERT_NE(made, nullptr);
        made->doTransfer();
        // After the reshaping, the point's data address is that of the first selected element, so
        // the distance to the array start gives the start of the source range, 1 for src[1:3].
        int sourceFirst = static_cast<I32 const*>(from.instance.getData()) - source;
        for (int i = 0; i < 8; ++i) {
            // Elements outside the selected range must keep their -1, which catches a transfer
            // that writes too far or starts at the array's beginning. For src[1:3] to dst[0:2],
            // element 2 expects source[1 + 2 - 0], which is 13.
            bool written = i >= c.toFirst && i < c.toFirst + c.moved;
            EXPECT_EQ(destination[i], written ? source[sourceFirst + i - c.toFirst] : -1) << "element " << i;
        }
        EXPECT_EQ(made->rebuildModifier()->getDescriptor(), Modifiers::None::getClassDescriptor());
        delete made;
    }
    // Only the same range type, and only None.
    I32 a[4] = {};
    F64 b[4] = {};
    ConnectionGroup group;
    ConnectionPoint ints(DataPointInfo(String("a[0:3]"), String()),
                         DataPoint::QueryResult(Instance(a, DescriptorHelper<I32>::getDescriptor()), 4));
    ConnectionPoint doubles(DataPointInfo(String("b[0:3]"), String()),
                            DataPoint::QueryResult(Instance(b, DescriptorHelper<F64>::getDescriptor()), 4));
    // Scalars convert from I32 to F64, but ranges do not, even with equal length. The next check
    // keeps the type and changes the modifier, so the two conditions are tested apart.
    EXPECT_EQ(ConnectionFactory::createConnection(ints, doubles, Modifiers::None(), group), nullptr);
    EXPECT_EQ(ConnectionFactory::createConnection(ints, ints, Modifiers::Scale(2.0), group), nullptr);
}

}  // namespace
