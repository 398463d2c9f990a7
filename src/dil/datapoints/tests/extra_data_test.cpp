// Extra data and query results: the reflection of every extra data kind (registered at start-up,
// JSON out and back in through the concrete class), tagged data, the large-array marker, and the
// sharing of extra data between query results.
#include <gtest/gtest.h>

#include <string>

#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/ExtraData.h"
#include "dil/datapoints/QueryResult.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Descriptors.h"

using Tavo::DataPoint::ExtraData;
using Tavo::DataPoint::QueryResult;
using Tavo::DataPoint::TaggedData;

namespace {

std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// The process's start-up installs the text formats; a test executable does it here.
bool const gFormats = (TavoRegisterObjectFormats(), true);

// A reflected kind of extra data of the layers above (as the block layer's "BlockId").
class TestBlockId : public ExtraData {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        typedef Tavo::DataPoint::ExtraDataDescriptor<TestBlockId> D;
        // The superclass goes in as a getter and makes this class a child of ExtraData, a link the
        // base descriptor test checks. The lambda adds the single field, without which the round
        // trip would lose dataPointId.
        return cache.get<TestBlockId, Empty, D>("TestBlockId", &ExtraData::getClassDescriptor,
                                                [](D& d) { d.addField("dataPointId", &TestBlockId::dataPointId); });
    }
    String dataPointId;
};

// Counts its destructions.
class Counted : public ExtraData {
public:
    // The counter belongs to the test and must outlive the object, because the destructor writes
    // through this pointer.
    explicit Counted(int* deaths) : mDeaths(deaths) {}
    ~Counted() override { ++*mDeaths; }
    int* mDeaths;
};

typedef TypedBitArray<BitArray::Partial, unsigned short>::ExtraData Partial16;
typedef TypedBitArray<BitArray::Partial, unsigned char>::ExtraData Partial8;
typedef TypedBitArray<BitArray::Full, unsigned int>::ExtraData Full32;

TEST(ExtraDataTest, EveryKindIsRegisteredAtStartUp) {
    // Nothing of this test made a view or asked a kind for its descriptor before these lookups.
    char const* const names[] = {
        "Tavo::DataPoint::ExtraData",
        "BitArray::Full",
        "BitArray::Partial",
        "BitArray",
        "TypedBitArray<BitArray::Full,U8>",
        "TypedBitArray<BitArray::Partial,U64>",
        "TypedBitArrayExtraData<BitArray::Full,U32>",
        "TypedBitArrayExtraData<BitArray::Full,U64>",
        "TypedBitArrayExtraData<U8>",
        "TypedBitArrayExtraData<U16>",
        "BaseVector",
        "Tavo::BaseLargeArray",
        "Tavo::DataPointTranslator",
        "Vector<F64,2>",
        "Vector<Char,4>",
        "Tavo::LargeArray<I8>",
    };
    EXPECT_TRUE(ExtraData::registrator);
    for (char const* name : names) EXPECT_NE(Descriptors::get(String(name)), nullptr) << name;
}

TEST(ExtraDataTest, BaseDescriptorIsUniqueAndTheRootOfEveryKind) {
    Descriptor const* base = ExtraData::getClassDescriptor();
    ASSERT_NE(base, nullptr);
    // The getter and the lookup by name must give the same pointer, since these tests compare
    // descriptors by address.
    EXPECT_EQ(base, ExtraData::getClassDescriptor());
    EXPECT_EQ(base, Descriptors::get(String("Tavo::DataPoint::ExtraData")));
    EXPECT_EQ(base->getSuperclass(), nullptr);
    EXPECT_EQ(base->getFields().getCount(), 0);
    EXPECT_TRUE(base->getHaveFields());
    Descriptor const* kinds[] = {TestBlockId::getClassDescriptor(), Partial8::getClassDescriptor(),
                                 Full32::getClassDescriptor()};
    for (Descriptor const* kind : kinds) {
        ASSERT_NE(kind, nullptr);
        // Both directions are checked, because a relation that held between any two related
        // classes would pass the first line alone.
        EXPECT_TRUE(kind->isADescriptor(base)) << text(kind->getClassName());
        EXPECT_FALSE(base->isADescriptor(kind)) << text(kind->getClassName());
    }
}

TEST(ExtraDataTest, TaggedDataReportsTheBaseAndLeavesWithoutItsStrings) {
    TaggedData tagged(String("MasterPtCtxData"), String("context"));
    // TaggedData reports the base descriptor, so serialising it sees only a class without fields;
    // its two strings therefore have no way into the text.
    EXPECT_EQ(tagged.getDescriptor(), ExtraData::getClassDescriptor());
    String json;
    ASSERT_EQ(ExtraData::getClassDescriptor()->get(Instance(&tagged, ExtraData::getClassDescriptor()),
                                                   Instance(&json, DescriptorHelper<String>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_EQ(text(json).find("MasterPtCtxData"), std::string::npos) << text(json);
    EXPECT_EQ(text(json).find("context"), std::string::npos) << text(json);
    EXPECT_NE(text(json).find("Tavo::DataPoint::ExtraData"), std::string::npos) << text(json);

    // A tagged and a plain object report the same descriptor, so the descriptor can't tell them
    // apart. The function from has to, and it gives null for a plain object, for another kind and
    // for null.
    EXPECT_EQ(TaggedData::from(&tagged), &tagged);
    ExtraData plain;
    Partial8 bits;
    EXPECT_EQ(TaggedData::from(&plain), nullptr);
    EXPECT_EQ(TaggedData::from(&bits), nullptr);
    EXPECT_EQ(TaggedData::from(nullptr), nullptr);
}

TEST(ExtraDataTest, BaseDescriptorOperations) {
    Descriptor const* base = ExtraData::getClassDescriptor();
    Descriptor const* stringType = DescriptorHelper<String>::getDescriptor();
    ExtraData target;
    String empty;
    EXPECT_EQ(base->set(Instance(&target, base), Instance(&empty, stringType)), STATUS_SUCCESS);
    // Text that is not JSON is a failure, never a silent success.
    String garbage("{not json");
    EXPECT_EQ(base->set(Instance(&target, base), Instance(&garbage, stringType)), STATUS_FAILURE);
    int number = 3;
    EXPECT_EQ(base->get(Instance(&target, base), Instance(&number, DescriptorHelper<int>::getDescriptor())),
              STATUS_FAILURE);
    EXPECT_EQ(base->set(Instance(&target, base), Instance(&number, DescriptorHelper<int>::getDescriptor())),
              STATUS_FAILURE);
    String out;
    EXPECT_EQ(base->getValue(nullptr, &target, out), STATUS_FAILURE);
    EXPECT_EQ(base->setValue(nullptr, &target, out), STATUS_FAILURE);
    EXPECT_TRUE(base->isGenericDescriptor());

    // From another extra data: nothing is copied, each keeps its own counts.
    Tavo::SharedPtr<ExtraData> a(new ExtraData);
    // The second owner makes the counts differ: a has 2 and b has 1. If set copied the whole
    // object, a would take over b's 1 and be freed while a2 still held it.
    Tavo::SharedPtr<ExtraData> a2 = a;
    Tavo::SharedPtr<ExtraData> b(new ExtraData);
    EXPECT_EQ(base->set(Instance(a.get(), base), Instance(b.get(), base)), STATUS_SUCCESS);
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_EQ(b->getRefCount(), 1);

    // No SharedPtr takes this object, so it goes back to the descriptor that made it for deletion;
    // null is accepted there too.
    void* made = base->createInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<ExtraData*>(made)->getDescriptor(), base);
    base->deleteInstance(made);
    base->deleteInstance(nullptr);
}

// get into text, then set from that text into a fresh object of the kind, through the base
// descriptor as a consumer holding only an ExtraData would.
template <class Kind>
void roundTrip(Kind const& source, Kind& target) {
    // Both objects are presented as the base type, so the descriptor has to find the concrete
    // class from the object itself. A get that stopped at the base would leave out the fields.
    Descriptor const* base = ExtraData::getClassDescriptor();
    String json;
    // ASSERT returns only from this helper, which must be void for that; the caller's own checks
    // still run after a failure here.
    ASSERT_EQ(base->get(Instance(&source, base), Instance(&json, DescriptorHelper<String>::getDescriptor())),
              STATUS_SUCCESS);
    ASSERT_FALSE(json.isEmpty());
    EXPECT_NE(text(json).find(text(source.getDescriptor()->getClassName())), std::string::npos) << text(json);
    EXPECT_EQ(base->set(Instance(&target, base), Instance(&json, DescriptorHelper<String>::getDescriptor())),
              STATUS_SUCCESS)
        << text(json);
}

TEST(ExtraDataTest, JsonRoundTripOfEveryKind) {
    {
        ExtraData source, target;
        roundTrip(source, target);
    }
    {
        TestBlockId source, target;
        source.dataPointId = String("model/block/out[2]");
        roundTrip(source, target);
        EXPECT_EQ(text(target.dataPointId), "model/block/out[2]");
    }
    {
        Full32 source, target;
        roundTrip(source, target);
        int first, last, width;
        target.getRange(first, last, width);
        // Full covers the whole element: 32 bits counted from 0 end at 31.
        EXPECT_EQ(last, 31);
    }
    {
        // Five bits from bit 11 take bits 11 to 15, right up to the top of the 16-bit element.
        Partial16 source(5, 11), target;
        roundTrip(source, target);
        EXPECT_EQ(target.mask, 0x7ff);
        EXPECT_EQ(target.nbBits, 5u);
        EXPECT_EQ(target.bitsOffset, 11u);
    }
    {
        // Thirty-three bits from bit 4 take bits 4 to 36, so the view crosses the 32-bit mark. The
        // mask is compared with the source's own instead of a literal.
        TypedBitArray<BitArray::Partial, unsigned long long>::ExtraData source(33, 4), target;
        roundTrip(source, target);
        EXPECT_EQ(target.mask, source.mask);
        EXPECT_EQ(target.nbBits, 33u);
        EXPECT_EQ(target.bitsOffset, 4u);
    }
}

// A peer's text names the kind: the receiver makes the object by that name and fills it, as the
// extra data loader does, without ever having made such a view itself.
TEST(ExtraDataTest, PeerTextRebuildsTheKindItNames) {
    Descriptor const* stringType = DescriptorHelper<String>::getDescriptor();
    TypedBitArray<BitArray::Partial, unsigned long long>::ExtraData sent(8, 36);
    String json;
    ASSERT_EQ(sent.getDescriptor()->get(Instance(&sent, sent.getDescriptor()), Instance(&json, stringType)),
              STATUS_SUCCESS);
    Instance made;
    // The second argument is the class the made object must descend from. The kind's name is
    // written out here; roundTrip checks that the text carries such a name.
    ASSERT_EQ(Descriptors::createInstance(String("TypedBitArrayExtraData<U64>"), ExtraData::getClassDescriptor(), made),
              STATUS_SUCCESS);
    ASSERT_EQ(made.getType()->set(made, Instance(&json, stringType)), STATUS_SUCCESS);
    // The SharedPtr becomes the owner of the object that createInstance made. The cast goes from a
    // void pointer directly to ExtraData, so it relies on the address being that of the ExtraData
    // part.
    Tavo::SharedPtr<ExtraData> received(static_cast<ExtraData*>(made.getData()));
    auto const* bits = dynamic_cast<BaseBitArrayExtraData const*>(received.get());
    ASSERT_NE(bits, nullptr);
    int first, last, width;
    bits->getRange(first, last, width);
    // The range is inclusive: 8 bits from bit 36 end at 36 + 8 - 1 = 43, inside a 64-bit element.
    EXPECT_EQ(first, 36);
    EXPECT_EQ(last, 43);
    EXPECT_EQ(width, 64);
    // A class that is not extra data is not made where extra data is expected.
    Instance refused;
    // This class is registered, as the start-up test checks, so the failure comes from the
    // required base and not from an unknown name.
    EXPECT_EQ(Descriptors::createInstance(String("Tavo::DataPointTranslator"), ExtraData::getClassDescriptor(), refused),
              STATUS_FAILURE);
    EXPECT_EQ(refused.getData(), nullptr);
}

TEST(ExtraDataTest, LargeArrayMarker) {
    Descriptor const* marker = Tavo::BaseLargeArrayDescriptor::unique();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker, Descriptors::get(String("Tavo::BaseLargeArray")));
    auto const* base = dynamic_cast<Tavo::BaseLargeArrayDescriptor const*>(marker);
    ASSERT_NE(base, nullptr);
    // The marker is the common parent of the typed large arrays and has no item type of its own;
    // the F64 class below descends from it and does have an item descriptor.
    EXPECT_EQ(base->getArrayItemDescriptor(), nullptr);
    auto const* f64 = dynamic_cast<Tavo::BaseLargeArrayDescriptor const*>(
        Descriptors::get(String("Tavo::LargeArray<F64>")));
    ASSERT_NE(f64, nullptr);
    EXPECT_TRUE(f64->isADescriptor(marker));
    EXPECT_EQ(f64->getArrayItemDescriptor(), DescriptorHelper<double>::getDescriptor());
}

TEST(QueryResultTest, CopiesShareTheExtraDataUntilTheLastGoes) {
    int deaths = 0;
    double value = 1.5;
    Instance data(&value, DescriptorHelper<double>::getDescriptor());
    {
        QueryResult first(data, nullptr, Tavo::SharedPtr<ExtraData>(new Counted(&deaths)), 1);
        {
            QueryResult copy(first);
            QueryResult assigned;
            assigned = first;
            EXPECT_EQ(copy.instanceExtraData.get(), first.instanceExtraData.get());
            EXPECT_EQ(assigned.instanceExtraData.get(), first.instanceExtraData.get());
            // Three holders: first, copy and assigned. Two go with the inner scope, which must
            // lower the count to 1 without destroying the object.
            EXPECT_EQ(first.instanceExtraData->getRefCount(), 3);
        }
        EXPECT_EQ(deaths, 0);
        // Self-assignment with a count of 1 is the delicate case: releasing the old reference
        // before taking the new one would destroy the object.
        first = first;
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(first.instanceExtraData->getRefCount(), 1);

        // Assigning a result without extra data drops the last reference.
        first = QueryResult(data, 1);
        EXPECT_EQ(deaths, 1);
        EXPECT_FALSE(first.instanceExtraData);
        EXPECT_EQ(first.instance, data);
    }
    // Still 1: first no longer held the object when its scope ended, so it wasn't destroyed twice.
    EXPECT_EQ(deaths, 1);
    QueryResult empty;
    EXPECT_EQ(empty.instance.getData(), nullptr);
    EXPECT_EQ(empty.numDataPoint, 1);
    EXPECT_EQ(empty.group, nullptr);
}

}  // namespace
