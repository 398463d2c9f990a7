// Connection points: resolution of identifiers over query results (elements, vectors, large
// arrays, bit views), refused ranges, copies on another address, and extraction of an identifier
// and a result that resolve back to the same point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/tests/log_capture.h"

using Tavo::ConnectionPoint;
using Tavo::DataPoint::QueryResult;

namespace {

std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

Descriptor const* f64() { return DescriptorHelper<double>::getDescriptor(); }
Descriptor const* named(char const* name) { return name ? Descriptors::get(String(name)) : nullptr; }

ConnectionPoint pointOf(char const* id, QueryResult const& result) {
    return ConnectionPoint(DataPointInfo(String(id), String("ctx")), result);
}

class ConnectionPointTest : public ::testing::Test {
protected:
    double values[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QueryResult tenValues() { return QueryResult(Instance(values, f64()), 10); }
};

TEST_F(ConnectionPointTest, ReshapesTheSelectedElements) {
    struct Case {
        char const* id;
        int offset;
        char const* type;  // null: the element type
        int count;
    } const cases[] = {
        {"sig", 0, "Tavo::LargeArray<F64>", 10}, {"sig[2:4]", 2, "Vector<F64,3>", 1},
        {"sig[6:9]", 6, "Vector<F64,4>", 1},     {"sig[5:9]", 5, "Tavo::LargeArray<F64>", 5},
        {"sig[7]", 7, nullptr, 1},               {"sig[5:end]", 5, "Tavo::LargeArray<F64>", 5},
        {"sig[0:1]", 0, "Vector<F64,2>", 1},     {"sig[9:end]", 9, nullptr, 1},
        {"sig[0,3]", 0, "Vector<F64,4>", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        ConnectionPoint p = pointOf(c.id, tenValues());
        EXPECT_EQ(p.instance.getData(), values + c.offset);
        EXPECT_EQ(p.instance.getType(), c.type ? named(c.type) : f64());
        EXPECT_NE(p.instance.getType(), nullptr);
        EXPECT_EQ(p.numDataPoint, c.count);
        EXPECT_EQ(p.itemDescriptor, f64());
        EXPECT_EQ(text(p.pointInfo.mId), c.id);
    }
}

TEST_F(ConnectionPointTest, RangesOutsideTheDataLeaveThePointWithoutData) {
    char const* const ids[] = {"sig[8:10]", "sig[10]", "sig[0:20]", "sig[5:2]", "sig[3:", "sig[3"};
    for (char const* id : ids) {
        SCOPED_TRACE(id);
        LogCapture log;
        ConnectionPoint p = pointOf(id, tenValues());
        EXPECT_EQ(p.instance.getData(), nullptr);
        EXPECT_EQ(p.numDataPoint, 0);
        EXPECT_EQ(log.count("the point is left without data"), 1);
        EXPECT_EQ(log.count(id), 1);
    }
    // A scalar selected by an index other than 0.
    double one = 4;
    ConnectionPoint scalar = pointOf("x[1]", QueryResult(Instance(&one, f64()), 1));
    EXPECT_EQ(scalar.instance.getData(), nullptr);
}

TEST_F(ConnectionPointTest, ArrayTypesAreSplitIntoTheirElements) {
    // A vector value (count 1) is three elements, and the whole range gives the vector back.
    QueryResult vector(Instance(values, named("Vector<F64,3>")), 1);
    ConnectionPoint whole = pointOf("v", vector);
    EXPECT_EQ(whole.instance.getData(), values);
    EXPECT_EQ(whole.instance.getType(), named("Vector<F64,3>"));
    EXPECT_EQ(whole.numDataPoint, 1);
    EXPECT_EQ(whole.itemDescriptor, f64());
    ConnectionPoint element = pointOf("v[1]", vector);
    EXPECT_EQ(element.instance.getData(), values + 1);
    EXPECT_EQ(element.instance.getType(), f64());

    // A large array keeps its count and gives its items.
    ConnectionPoint part = pointOf("x[2:3]", QueryResult(Instance(values, named("Tavo::LargeArray<F64>")), 10));
    EXPECT_EQ(part.instance.getData(), values + 2);
    EXPECT_EQ(part.instance.getType(), named("Vector<F64,2>"));
    EXPECT_EQ(part.numDataPoint, 1);
}

TEST_F(ConnectionPointTest, PointsWithoutRangeAddressOrType) {
    ConnectionPoint scalar(QueryResult(Instance(values, f64()), 1), false, 0, 0);
    EXPECT_EQ(scalar.instance.getType(), f64());
    EXPECT_EQ(scalar.itemDescriptor, f64());
    EXPECT_EQ(scalar.numDataPoint, 1);
    EXPECT_EQ(text(scalar.pointInfo.mId), "F64");

    // No vector of this element type is registered: the point has no type.
    bool flags[3] = {true, false, true};
    Descriptor const* boolean = DescriptorHelper<bool>::getDescriptor();
    ConnectionPoint unnamed = pointOf("sig", QueryResult(Instance(flags, boolean), 3));
    EXPECT_EQ(unnamed.instance.getData(), flags);
    EXPECT_EQ(unnamed.instance.getType(), nullptr);
    EXPECT_EQ(unnamed.numDataPoint, 1);
    EXPECT_EQ(unnamed.itemDescriptor, boolean);

    ConnectionPoint unresolved = pointOf("sig[2]", QueryResult(Instance(nullptr, f64()), 10));
    EXPECT_EQ(unresolved.instance.getType(), f64());
    EXPECT_EQ(unresolved.numDataPoint, 10);
    EXPECT_EQ(unresolved.itemDescriptor, nullptr);

    // A result without type gives an empty identifier and no reshaping.
    ConnectionPoint untyped(QueryResult(Instance(values, nullptr), 4), true, 1, 2);
    EXPECT_EQ(untyped.instance.getData(), values);
    EXPECT_EQ(untyped.numDataPoint, 4);
    EXPECT_EQ(untyped.itemDescriptor, nullptr);
    EXPECT_TRUE(untyped.pointInfo.mId.isEmpty());

    ConnectionPoint empty;
    EXPECT_EQ(empty.numDataPoint, 0);
    EXPECT_EQ(empty.instance.getData(), nullptr);
    EXPECT_EQ(empty.instance.getType(), nullptr);
    EXPECT_EQ(empty.itemDescriptor, nullptr);
    EXPECT_FALSE(empty.instanceExtraData);
}

TEST_F(ConnectionPointTest, CopyOnAnotherAddressDiffersOnlyInItsAddress) {
    unsigned short word = 0;
    QueryResult view = BitArray::getDataPoint(word, 16, 0);
    ConnectionGroup* group = reinterpret_cast<ConnectionGroup*>(&word);
    view.group = group;
    ConnectionPoint p = pointOf("reg[4:11]", view);
    unsigned short other = 0;
    ConnectionPoint moved(p, &other);
    EXPECT_EQ(moved.instance.getData(), &other);
    EXPECT_EQ(moved.instance.getType(), p.instance.getType());
    EXPECT_EQ(moved.numDataPoint, p.numDataPoint);
    EXPECT_EQ(moved.group, group);
    EXPECT_EQ(moved.instanceExtraData.get(), p.instanceExtraData.get());
    EXPECT_EQ(moved.itemDescriptor, p.itemDescriptor);
    EXPECT_EQ(text(moved.pointInfo.mId), "reg[4:11]");
}

TEST_F(ConnectionPointTest, SetResolvesAgainAndKeepsTheIdentifier) {
    ConnectionPoint p = pointOf("sig[2:4]", tenValues());
    p.set(tenValues(), true, 7, 7);
    EXPECT_EQ(p.instance.getData(), values + 7);
    EXPECT_EQ(p.instance.getType(), f64());
    EXPECT_EQ(text(p.pointInfo.mId), "sig[2:4]");
    // Without address resolution does not reach the item type: the previous one stays.
    p.set(QueryResult(Instance(nullptr, nullptr), 1), false, 0, 0);
    EXPECT_EQ(p.itemDescriptor, f64());
}

struct BitCase {
    char const* id;
    int byteOffset;
    char const* type;
    int first, last;  // the view's bits
};

TEST_F(ConnectionPointTest, BitRangesBecomeViewsOfTheNarrowestWord) {
    BitCase const cases[] = {
        {"reg[0:31]", 0, "TypedBitArray<BitArray::Full,U32>", 0, 31},
        {"reg[0:7]", 0, "TypedBitArray<BitArray::Full,U8>", 0, 7},
        {"reg[24:31]", 3, "TypedBitArray<BitArray::Full,U8>", 0, 7},
        {"reg[12:19]", 1, "TypedBitArray<BitArray::Partial,U16>", 4, 11},
        {"reg[3:5]", 0, "TypedBitArray<BitArray::Partial,U8>", 3, 5},
        {"reg[8:31]", 0, "TypedBitArray<BitArray::Partial,U32>", 8, 31},
        {"reg[4:end]", 0, "TypedBitArray<BitArray::Partial,U32>", 4, 31},
        {"reg[31]", 3, "TypedBitArray<BitArray::Partial,U8>", 7, 7},
    };
    for (BitCase const& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned int word = 0x11223344u;
        QueryResult view = BitArray::getDataPoint(word, 32, 0);
        ConnectionPoint p = pointOf(c.id, view);
        EXPECT_EQ(p.instance.getData(), reinterpret_cast<unsigned char*>(&word) + c.byteOffset);
        EXPECT_EQ(p.instance.getType(), named(c.type));
        EXPECT_EQ(p.numDataPoint, 1);
        EXPECT_EQ(p.itemDescriptor, view.instance.getType());
        auto const* bits = dynamic_cast<BaseBitArrayExtraData const*>(p.instanceExtraData.get());
        ASSERT_NE(bits, nullptr);
        int first, last, width;
        bits->getRange(first, last, width);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        // Native words: the realigned word holds the selected bits of the original one.
        unsigned long long realigned = 0;
        std::memcpy(&realigned, p.instance.getData(), static_cast<size_t>(width / 8));
        int shift = c.byteOffset * 8;
        int lowBit = DataPointInfo(String(c.id), String()).mFirstIndex;
        EXPECT_EQ((realigned >> first) & 1u, (word >> lowBit) & 1u);
        EXPECT_EQ(shift + first, lowBit);
    }
}

TEST_F(ConnectionPointTest, BitViewThatIsTheSelectionStaysAsItIs) {
    unsigned short word = 0;
    QueryResult view = BitArray::getDataPoint(word, 16, 0);
    ConnectionPoint same = pointOf("reg[0:15]", view);
    EXPECT_EQ(same.instanceExtraData.get(), view.instanceExtraData.get());
    EXPECT_EQ(same.instance, view.instance);

    ConnectionPoint narrowed = pointOf("reg[4:11]", view);
    EXPECT_EQ(narrowed.instance.getData(), &word);
    EXPECT_EQ(narrowed.instance.getType(), named("TypedBitArray<BitArray::Partial,U16>"));
    auto const* record =
        dynamic_cast<TypedBitArray<BitArray::Partial, unsigned short>::ExtraData const*>(narrowed.instanceExtraData.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nbBits, 8u);
    EXPECT_EQ(record->bitsOffset, 4u);
    // The narrowed point let go of the whole-word view's extra data.
    EXPECT_EQ(view.instanceExtraData->getRefCount(), 2);
}

TEST_F(ConnectionPointTest, BitRangesOutsideTheWordAreRefused) {
    for (char const* id : {"reg[3:40]", "reg[5:2]", "reg[16]"}) {
        SCOPED_TRACE(id);
        unsigned short word = 0;
        LogCapture log;
        ConnectionPoint p = pointOf(id, BitArray::getDataPoint(word, 16, 0));
        EXPECT_EQ(p.instance.getData(), nullptr);
        EXPECT_EQ(p.numDataPoint, 0);
        EXPECT_EQ(log.count("bit(s)"), 1);
        EXPECT_EQ(log.count("the point is left without data"), 1);
    }
    // A bit type without its extra data is left as it is, not dereferenced.
    unsigned short word = 0;
    QueryResult bare(Instance(&word, TypedBitArrayDescriptor<BitArray::Full, unsigned short>::unique()), 1);
    ConnectionPoint p = pointOf("reg[2:3]", bare);
    EXPECT_EQ(p.instance, bare.instance);
    EXPECT_EQ(p.itemDescriptor, bare.instance.getType());
}

// Resolving what extractDataPoint gives must give the same point again, whatever range the
// original identifier applied.
TEST_F(ConnectionPointTest, ExtractedPointsResolveBackToThemselves) {
    struct Case {
        char const* id;
        char const* extractedId;
    } const cases[] = {
        {"sig", "sig[0:9]"},           {"sig[7]", "sig"},         {"sig[2:4]", "sig"},
        {"sig[0:9]", "sig[0:9][0:9]"}, {"sig[5:end]", "sig[5:end][0:4]"}, {"a[1]/b[3]", "a[1]/b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        ConnectionPoint p = pointOf(c.id, tenValues());
        DataPointInfo info;
        QueryResult result;
        p.extractDataPoint(info, result);
        EXPECT_EQ(text(info.mId), c.extractedId);
        EXPECT_EQ(text(info.mContextInfo), "ctx");
        EXPECT_EQ(result.instance, p.instance);
        EXPECT_EQ(result.numDataPoint, p.numDataPoint);
        ConnectionPoint again(info, result);
        EXPECT_EQ(again.instance, p.instance);
        EXPECT_EQ(again.numDataPoint, p.numDataPoint);
        EXPECT_EQ(again.itemDescriptor, p.itemDescriptor);
    }
    ConnectionPoint large = pointOf("sig[0:9]", tenValues());
    DataPointInfo info;
    QueryResult result;
    large.extractDataPoint(info, result);
    EXPECT_EQ(text(info.mBaseId), "sig[0:9]");

    unsigned int word = 0;
    ConnectionPoint bits = pointOf("reg[12:19]", BitArray::getDataPoint(word, 32, 0));
    bits.extractDataPoint(info, result);
    EXPECT_EQ(text(info.mId), "reg");
    EXPECT_EQ(result.instanceExtraData.get(), bits.instanceExtraData.get());
    ConnectionPoint again(info, result);
    EXPECT_EQ(again.instance, bits.instance);
    EXPECT_EQ(again.instanceExtraData.get(), bits.instanceExtraData.get());
}

}  // namespace
