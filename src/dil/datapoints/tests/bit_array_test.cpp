// Bit views: making whole-word and bit-range views, their masks and ranges, their descriptors and
// extra data reflection, and the realignment of a bit range onto the narrowest word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/BitArrayRealignment.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Descriptors.h"

using Tavo::DataPoint::ExtraData;
using Tavo::DataPoint::QueryResult;

namespace {

// The comma expression lets a call run as the initialiser of a constant, so the object formats are
// registered before a test converts a record to or from text.
bool const gFormats = (TavoRegisterObjectFormats(), true);

// The length comes from getCount, so the copy does not depend on a terminating zero.
std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

template <class T>
using PartialRecord = typename TypedBitArray<BitArray::Partial, T>::ExtraData;
template <class T>
using FullRecord = typename TypedBitArray<BitArray::Full, T>::ExtraData;

// One request for a view and its expected outcome. In a refused row only the first three values
// count. The range is inclusive: 3 bits at offset 2 give first 2 and last 2 + 3 - 1 = 4.
struct ViewCase {
    unsigned nbBits;
    unsigned bitsOffset;
    bool refused;
    bool full;
    unsigned long long mask;  // bit-range views only
    int first, last;
};

// Runs the table for one word type. The word parameter is the type's registered name, such as
// "U8", and becomes part of the expected descriptor name.
template <class T>
void checkViews(char const* word, std::vector<ViewCase> const& cases) {
    for (ViewCase const& c : cases) {
        SCOPED_TRACE(std::string(word) + " nbBits " + std::to_string(c.nbBits) + " offset " +
                     std::to_string(c.bitsOffset));
        // The view points at this word without owning it, so the word is declared first and
        // outlives the view.
        T value = 0;
        QueryResult view = BitArray::getDataPoint<T>(value, c.nbBits, c.bitsOffset);
        if (c.refused) {
            EXPECT_EQ(view.instance.getData(), nullptr);
            EXPECT_EQ(view.instance.getType(), nullptr);
            EXPECT_FALSE(view.instanceExtraData);
            // A refusal has count 0, which tells it apart from a default QueryResult, whose count
            // is 1.
            EXPECT_EQ(view.numDataPoint, 0);
            continue;
        }
        // The view holds the address of the whole word even for a run that starts in a higher
        // byte, such as 8 bits at offset 36. The position is kept in the extra data alone.
        EXPECT_EQ(view.instance.getData(), &value);
        EXPECT_EQ(view.numDataPoint, 1);
        EXPECT_EQ(view.group, nullptr);
        ASSERT_NE(view.instance.getType(), nullptr);
        std::string expectedType = std::string("TypedBitArray<BitArray::") + (c.full ? "Full," : "Partial,") + word + ">";
        EXPECT_EQ(text(view.instance.getType()->getClassName()), expectedType);
        // The cast goes to the base shared by both kinds of record, so the range can be asked
        // before the kind is known.
        auto const* bits = dynamic_cast<BaseBitArrayExtraData const*>(view.instanceExtraData.get());
        // A failed ASSERT returns from this helper, which keeps the null pointer from being used
        // below.
        ASSERT_NE(bits, nullptr);
        int first, last, width;
        bits->getRange(first, last, width);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(width, static_cast<int>(sizeof(T) * 8));
        // A whole-word record has no mask or counts to compare, so its class is the remaining
        // thing to check.
        if (c.full) {
            EXPECT_NE(dynamic_cast<FullRecord<T> const*>(bits), nullptr);
        } else {
            auto const* record = dynamic_cast<PartialRecord<T> const*>(bits);
            ASSERT_NE(record, nullptr);
            // The mask is widened without a sign, so one table type serves all four widths. A U8
            // mask must read as 0xE3 with no bits set above the word.
            EXPECT_EQ(static_cast<unsigned long long>(record->mask), c.mask);
            EXPECT_EQ(record->nbBits, c.nbBits);
            EXPECT_EQ(record->bitsOffset, c.bitsOffset);
        }
    }
}

TEST(BitViewTest, MakesWholeWordAndBitRangeViews) {
    // The mask has zeros at the selected bits and ones elsewhere. For 3 bits at offset 2 the run
    // is 7 << 2 = 0x1C, and its complement in 8 bits is 0xE3.
    checkViews<unsigned char>("U8", {
                                        {8, 0, false, true, 0, 0, 7},
                                        {3, 2, false, false, 0xE3, 2, 4},
                                        {1, 7, false, false, 0x7F, 7, 7},
                                        // A run leaving the word, or an empty one, is refused.
                                        {8, 1, true, false, 0, 0, 0},
                                        {0, 0, true, false, 0, 0, 0},
                                        {1, 8, true, false, 0, 0, 0},
                                        {9, 0, true, false, 0, 0, 0},
                                    });
    checkViews<unsigned short>("U16", {
                                          {16, 0, false, true, 0, 0, 15},
                                          {12, 4, false, false, 0x000F, 4, 15},
                                          {5, 11, false, false, 0x07FF, 11, 15},
                                          {17, 0, true, false, 0, 0, 0},
                                      });
    // In the last row the count 0xFFFFFFFF plus the offset 1 wraps to 0 in 32-bit unsigned
    // arithmetic. A bounds test on that plain sum would accept it, yet it must be refused.
    checkViews<unsigned int>("U32", {
                                        {32, 0, false, true, 0, 0, 31},
                                        {5, 20, false, false, 0xFE0FFFFFull, 20, 24},
                                        {0xFFFFFFFFu, 1, true, false, 0, 0, 0},
                                    });
    // Several runs cross bit 32, where a mask computed in 32 bits would be wrong. For 33 bits at
    // offset 4 the run is 0x1FFFFFFFF0, and its complement is 0xFFFFFFE00000000F.
    checkViews<unsigned long long>("U64", {
                                              {64, 0, false, true, 0, 0, 63},
                                              {38, 3, false, false, ~(((1ull << 38) - 1) << 3), 3, 40},
                                              {8, 36, false, false, ~(0xFFull << 36), 36, 43},
                                              {4, 28, false, false, ~(0xFull << 28), 28, 31},
                                              {33, 4, false, false, 0xFFFFFFE00000000Full, 4, 36},
                                              {63, 1, false, false, 0x1, 1, 63},
                                              {64, 1, true, false, 0, 0, 0},
                                              {1, 64, true, false, 0, 0, 0},
                                          });
}

TEST(BitViewTest, ViewsOfOneKindShareTheirTypeAndOwnTheirExtraData) {
    unsigned short a = 0, b = 0;
    // Both views ask for the same bits of different words, so separate extra data cannot come from
    // different arguments.
    QueryResult va = BitArray::getDataPoint(a, 4, 2);
    QueryResult vb = BitArray::getDataPoint(b, 4, 2);
    EXPECT_EQ(va.instance.getType(), vb.instance.getType());
    EXPECT_NE(va.instanceExtraData.get(), vb.instanceExtraData.get());
    // A count of 1 shows that the view is the sole holder: no cache or creator keeps a second
    // reference.
    EXPECT_EQ(va.instanceExtraData->getRefCount(), 1);
    // Finding the very same pointer by name matters because types are compared by address.
    EXPECT_EQ(va.instance.getType(), Descriptors::get(String("TypedBitArray<BitArray::Partial,U16>")));

    Descriptor const* bitArray = Descriptors::get(String("BitArray"));
    ASSERT_NE(bitArray, nullptr);
    EXPECT_EQ(bitArray, BitArrayDescriptor::unique());
    EXPECT_EQ(va.instance.getType()->getSuperclass(), bitArray);
    EXPECT_TRUE(va.instance.getType()->isADescriptor(bitArray));
    // The typed descriptors derive from "BitArray", but the class descriptor of BitArray::Full
    // does not, in spite of its name.
    EXPECT_FALSE(BitArray::Full::getClassDescriptor()->isADescriptor(bitArray));
    EXPECT_EQ(text(BitArray::Full::getClassDescriptor()->getClassName()), "BitArray::Full");
    EXPECT_EQ(text(BitArray::Partial::getClassDescriptor()->getClassName()), "BitArray::Partial");
}

TEST(BitViewTest, TypedDescriptorsRefuseEveryValueOperation) {
    Descriptor const* type = TypedBitArrayDescriptor<BitArray::Full, unsigned char>::unique();
    ASSERT_NE(type, nullptr);
    unsigned char word = 0;
    String s;
    // The word and the text are both real objects with proper descriptors, so the failures below
    // come from the view's type and not from unusable arguments.
    Instance view(&word, type);
    Instance textValue(&s, DescriptorHelper<String>::getDescriptor());
    EXPECT_EQ(type->get(view, textValue), STATUS_FAILURE);
    EXPECT_EQ(type->set(view, textValue), STATUS_FAILURE);
    EXPECT_EQ(type->createInstance(), nullptr);
    // The size is 0 although the word behind the view has one byte, so code that allocates or
    // copies by type size cannot use this type.
    EXPECT_EQ(type->getTypeSize(), 0u);
    EXPECT_FALSE(type->isGenericDescriptor());
}

// Checks the record class of bit-range views for one width. Its name carries only the word, as in
// "TypedBitArrayExtraData<U8>", whereas the whole-word class also names BitArray::Full.
template <class T>
void checkPartialClass(char const* word) {
    SCOPED_TRACE(word);
    Descriptor const* d = PartialRecord<T>::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    // The second request must give the same pointer, since a repeated call may not build another
    // descriptor.
    EXPECT_EQ(d, PartialRecord<T>::getClassDescriptor());
    EXPECT_EQ(text(d->getClassName()), std::string("TypedBitArrayExtraData<") + word + ">");
    EXPECT_EQ(d->getSuperclass(), ExtraData::getClassDescriptor());
    std::vector<std::string> names;
    for (auto const& f : d->getFields()) names.push_back(text(f.index));
    // The fields are listed by name in alphabetical order, which is also the order expected in the
    // JSON text.
    EXPECT_EQ(names, (std::vector<std::string>{"bitsOffset", "mask", "nbBits"}));
    // The mask has the type of the word, while nbBits stays an unsigned int at every width.
    EXPECT_EQ(d->getField(String("mask"))->getType(), DescriptorHelper<T>::getDescriptor());
    EXPECT_EQ(d->getField(String("nbBits"))->getType(), DescriptorHelper<unsigned int>::getDescriptor());
}

template <class T>
void checkFullClass(char const* word) {
    SCOPED_TRACE(word);
    Descriptor const* d = FullRecord<T>::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d->getClassName()), std::string("TypedBitArrayExtraData<BitArray::Full,") + word + ">");
    EXPECT_EQ(d->getSuperclass(), ExtraData::getClassDescriptor());
    EXPECT_EQ(d->getFields().getCount(), 0);
    // The field list is empty and yet getHaveFields is true, so the flag cannot be used to test
    // for at least one field.
    EXPECT_TRUE(d->getHaveFields());
    FullRecord<T> one, two;
    EXPECT_EQ(one.getDescriptor(), two.getDescriptor());
}

TEST(BitViewTest, ExtraDataClassesOfEveryWidth) {
    checkPartialClass<unsigned char>("U8");
    checkPartialClass<unsigned short>("U16");
    checkPartialClass<unsigned int>("U32");
    checkPartialClass<unsigned long long>("U64");
    checkFullClass<unsigned char>("U8");
    checkFullClass<unsigned short>("U16");
    checkFullClass<unsigned int>("U32");
    checkFullClass<unsigned long long>("U64");
}

TEST(BitViewTest, RecordRanges) {
    // A default record has nbBits 0. With offset 5 the last bit is 5 + 0 - 1 = 4, so an empty
    // range shows as last below first, and callers must expect that.
    PartialRecord<unsigned char> empty;
    empty.bitsOffset = 5;
    int first, last, width;
    empty.getRange(first, last, width);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(width, 8);

    unsigned long long word = 0;
    QueryResult made = BitArray::getDataPoint(word, 64, 0);
    Descriptor const* d = FullRecord<unsigned long long>::getClassDescriptor();
    // A whole-word record made through reflection must give the same range as one made by
    // getDataPoint. It has no fields to fill in, so its range follows from the word type: 0 to 63
    // for 64 bits.
    void* created = d->createInstance();
    ASSERT_NE(created, nullptr);
    int f2, l2, w2;
    static_cast<BaseBitArrayExtraData*>(created)->getRange(f2, l2, w2);
    static_cast<BaseBitArrayExtraData const*>(made.instanceExtraData.get())->getRange(first, last, width);
    EXPECT_EQ(f2, first);
    EXPECT_EQ(l2, last);
    EXPECT_EQ(w2, width);
    EXPECT_EQ(l2, 63);
    d->deleteInstance(created);
    // deleteInstance has to accept null as well as an object that createInstance returned.
    d->deleteInstance(nullptr);

    void* zero = PartialRecord<unsigned short>::getClassDescriptor()->createInstance();
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(static_cast<PartialRecord<unsigned short>*>(zero)->mask, 0);
    EXPECT_EQ(static_cast<PartialRecord<unsigned short>*>(zero)->nbBits, 0u);
    PartialRecord<unsigned short>::getClassDescriptor()->deleteInstance(zero);
}

TEST(BitViewTest, RecordCopiesAndTextForms) {
    Descriptor const* d8 = PartialRecord<unsigned char>::getClassDescriptor();
    Descriptor const* d16 = PartialRecord<unsigned short>::getClassDescriptor();
    Descriptor const* full8 = FullRecord<unsigned char>::getClassDescriptor();
    Descriptor const* stringType = DescriptorHelper<String>::getDescriptor();

    // Two handles hold the source, so its count is 2, while the target on the stack is in no
    // handle and has count 0. Copying the counts along with the members would disturb one of these
    // numbers.
    Tavo::SharedPtr<ExtraData> source(new PartialRecord<unsigned char>(3, 2));
    Tavo::SharedPtr<ExtraData> keep = source;
    // The target starts with 1 bit at offset 0, so each of the three values checked after the
    // assignment has to change.
    PartialRecord<unsigned char> target(1, 0);
    EXPECT_EQ(d8->set(Instance(&target, d8), Instance(source.get(), d8)), STATUS_SUCCESS);
    EXPECT_EQ(target.mask, 0xE3);
    EXPECT_EQ(target.nbBits, 3u);
    EXPECT_EQ(target.bitsOffset, 2u);
    EXPECT_EQ(source->getRefCount(), 2);
    EXPECT_EQ(target.getRefCount(), 0);

    // Another width, or a whole-word record, is not of the class: refused, nothing changed.
    PartialRecord<unsigned short> other(5, 11);
    FullRecord<unsigned char> whole;
    EXPECT_EQ(d8->set(Instance(&target, d8), Instance(&other, d16)), STATUS_FAILURE);
    EXPECT_EQ(d8->set(Instance(&target, d8), Instance(&whole, full8)), STATUS_FAILURE);
    // The refusal works in both directions, although both records derive from ExtraData.
    EXPECT_EQ(full8->set(Instance(&whole, full8), Instance(&target, d8)), STATUS_FAILURE);
    EXPECT_EQ(target.nbBits, 3u);

    String empty;
    EXPECT_EQ(d8->set(Instance(&target, d8), Instance(&empty, stringType)), STATUS_SUCCESS);
    // Had the empty text been decoded as a record of defaults, nbBits would now be 0 and not 3.
    EXPECT_EQ(target.nbBits, 3u);

    String json;
    ASSERT_EQ(d16->get(Instance(&other, d16), Instance(&json, stringType)), STATUS_SUCCESS);
    std::string t = text(json);
    EXPECT_LT(t.find("bitsOffset"), t.find("mask"));
    EXPECT_LT(t.find("mask"), t.find("nbBits"));
    // This record starts with zero counts, so 5 and 11 can come only from the text. The mask
    // 0x07FF travels as a field of its own: 0x1F << 11 is 0xF800, and 0x07FF is its complement.
    PartialRecord<unsigned short> back;
    EXPECT_EQ(d16->set(Instance(&back, d16), Instance(&json, stringType)), STATUS_SUCCESS);
    EXPECT_EQ(back.mask, other.mask);
    EXPECT_EQ(back.nbBits, 5u);
    EXPECT_EQ(back.bitsOffset, 11u);

    int number = 0;
    EXPECT_EQ(d8->get(Instance(&target, d8), Instance(&number, DescriptorHelper<int>::getDescriptor())),
              STATUS_FAILURE);
    String out;
    // Reading or writing a single field with a String on the other side fails for all three
    // fields, although get and set convert the whole record to and from text.
    for (auto const& f : d8->getFields()) {
        EXPECT_EQ(d8->getValue(&f.value, &target, out), STATUS_FAILURE);
        EXPECT_EQ(d8->setValue(&f.value, &target, out), STATUS_FAILURE);
    }

    // A whole-word record reads back from its own text; text that is not JSON is a failure.
    String wholeJson;
    ASSERT_EQ(full8->get(Instance(&whole, full8), Instance(&wholeJson, stringType)), STATUS_SUCCESS);
    // This record has no fields, so the class name is what identifies it in the text.
    EXPECT_NE(text(wholeJson).find("TypedBitArrayExtraData<BitArray::Full,U8>"), std::string::npos);
    FullRecord<unsigned char> whole2;
    EXPECT_EQ(full8->set(Instance(&whole2, full8), Instance(&wholeJson, stringType)), STATUS_SUCCESS);
    EXPECT_EQ(full8->set(Instance(&whole2, full8), Instance(&whole, full8)), STATUS_SUCCESS);
    String garbage("no json at all");
    EXPECT_EQ(full8->set(Instance(&whole2, full8), Instance(&garbage, stringType)), STATUS_FAILURE);
}

// One bit range in a word of the given width and the narrower word expected for it. below is the
// number of bits under the new word, so first equals below + bitsOffset. byteOffset counts the
// whole bytes above the one that holds last: bit 19 of a 32-bit word lies in byte 2 of 0 to 3,
// which gives 1.
struct RealignCase {
    int first, last, width;
    bool ok;
    int nbBits, bitsOffset, byteOffset, below, realignedWidth;
};

TEST(BitRealignmentTest, RealignsOntoTheNarrowestWordInsideTheWord) {
    // Bits 30 to 33 of 64 touch bytes 3 and 4, so they need a 16-bit word that starts at bit 24,
    // and the offset in it is 30 - 24 = 6. For a 128-bit word the low 8 bits can be realigned, but
    // the full 128 bits are refused.
    RealignCase const cases[] = {
        {0, 7, 32, true, 8, 0, 3, 0, 8},
        {24, 31, 32, true, 8, 0, 0, 24, 8},
        {16, 23, 32, true, 8, 0, 1, 16, 8},
        {3, 5, 32, true, 3, 3, 3, 0, 8},
        {12, 19, 32, true, 8, 4, 1, 8, 16},
        {4, 11, 16, true, 8, 4, 0, 0, 16},
        {0, 8, 16, true, 9, 0, 0, 0, 16},
        {8, 8, 16, true, 1, 0, 0, 8, 8},
        {0, 0, 8, true, 1, 0, 0, 0, 8},
        {7, 7, 8, true, 1, 7, 0, 0, 8},
        {0, 31, 32, true, 32, 0, 0, 0, 32},
        {30, 33, 64, true, 4, 6, 3, 24, 16},
        {3, 40, 64, true, 38, 3, 2, 0, 64},
        {40, 47, 64, true, 8, 0, 2, 40, 8},
        // Three kept bytes need a 32-bit word: it moves down over the dropped low byte, so it
        // never reaches past the word.
        {8, 31, 32, true, 24, 8, 0, 0, 32},
        {16, 55, 64, true, 40, 16, 1, 0, 64},
        {8, 31, 64, true, 24, 0, 4, 8, 32},
        // Ranges that are empty or leave the word are refused.
        {5, 4, 16, false, 0, 0, 0, 0, 0},
        {-1, 3, 16, false, 0, 0, 0, 0, 0},
        {0, 16, 16, false, 0, 0, 0, 0, 0},
        {0, 7, 128, true, 8, 0, 15, 0, 8},
        {0, 127, 128, false, 0, 0, 0, 0, 0},
        {0, 3, 0, false, 0, 0, 0, 0, 0},
    };
    for (RealignCase const& c : cases) {
        std::string trace(1, '[');
        trace += std::to_string(c.first) + ":" + std::to_string(c.last) + "] of " + std::to_string(c.width);
        SCOPED_TRACE(trace);
        // The outputs start at -7, a value that no row expects, so an output left unset or changed
        // on refusal shows up.
        int nbBits = -7, bitsOffset = -7, byteOffset = -7, realignedWidth = -7;
        EXPECT_EQ(getRealignedInfo(c.first, c.last, c.width, nbBits, bitsOffset, byteOffset, realignedWidth), c.ok);
        if (!c.ok) {
            EXPECT_EQ(nbBits, -7);
            EXPECT_EQ(bitsOffset, -7);
            EXPECT_EQ(realignedWidth, -7);
            continue;
        }
        EXPECT_EQ(nbBits, c.nbBits);
        EXPECT_EQ(bitsOffset, c.bitsOffset);
        EXPECT_EQ(byteOffset, c.byteOffset);
        // The function does not return the start of the new word; a caller gets it by taking
        // bitsOffset from first.
        EXPECT_EQ(c.first - bitsOffset, c.below);
        EXPECT_EQ(realignedWidth, c.realignedWidth);
        // The new word must end inside the old one, or an access would reach foreign memory. For
        // bits 30 to 33 of 64 this is 24 + 16 = 40, within 64.
        EXPECT_LE(c.first - bitsOffset + realignedWidth, c.width);
    }
}

TEST(BitRealignmentTest, CreatorRegistryIsFilledOnce) {
    setupSupportedSize();
    // The second call must leave the registry as it is, with one entry for each width.
    setupSupportedSize();
    std::vector<int> widths;
    for (auto const& entry : getSupportedSize()) widths.push_back(entry.index);
    EXPECT_EQ(widths, (std::vector<int>{8, 16, 32, 64}));
    // A width without a creator gives null, so a caller with an arbitrary width has to test the
    // result before using it.
    EXPECT_EQ(getBitArrayCreator(24), nullptr);
    unsigned int word = 0;
    // The creator takes an untyped pointer and relies on the width alone: 32 must lead to the same
    // type that the unsigned int template gives, and the view must point at the caller's word.
    QueryResult view = getBitArrayCreator(32)->getNewQueryResult(&word, 5, 20);
    EXPECT_EQ(view.instance.getType(), (TypedBitArrayDescriptor<BitArray::Partial, unsigned int>::unique()));
    EXPECT_EQ(view.instance.getData(), &word);
}

}  // namespace
