// The Bitset<N> value type (storage word, bounds, bit references, bit Instances) and the bitset
// marker descriptors reached through DescriptorHelper: one per width, adopted when already
// registered, and refusing every value operation.
#include <gtest/gtest.h>

#include <type_traits>

#include "framework/descriptors/BitsetDescriptor.h"
#include "framework/descriptors/PositionedBitDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {

// The storage word is the smallest unsigned type that holds the width, so 8 still fits U8, 9 moves
// up to U16 and 33 to U64.
static_assert(std::is_same_v<Bitset<1>::fieldtype, U8>);
static_assert(std::is_same_v<Bitset<8>::fieldtype, U8>);
static_assert(std::is_same_v<Bitset<9>::fieldtype, U16>);
static_assert(std::is_same_v<Bitset<32>::fieldtype, U32>);
static_assert(std::is_same_v<Bitset<33>::fieldtype, U64>);
// The width stays the one asked for, 12, and is not rounded up to the 16 bits of the word.
static_assert(Bitset_size<12>::NbBits == 12);
// The object is exactly its storage word, with no room for a virtual table or a stored width.
static_assert(sizeof(Bitset<8>) == 1 && sizeof(Bitset<64>) == 8);

TEST(BitsetDescriptorHelper, AdoptsADescriptorRegisteredBeforeFirstUse)
{
    // Adoption can be seen only while no Bitset<5> descriptor exists; another test in the same
    // process may have registered it already, for example by registering every width.
    if (Descriptors::get(String("Bitset<5>")) != nullptr) GTEST_SKIP() << "Bitset<5> made before this test";
    // Constructing it registers it under the name. It is not deleted, because the helper goes on
    // handing out this very pointer.
    Descriptor* early = new Descriptor(String("Bitset<5>"), nullptr);
    EXPECT_EQ(DescriptorHelper<Bitset<5>>::getDescriptor(), early);
}

TEST(BitsetValue, BitsInsideTheWidthAreSetAndClearedOthersIgnored)
{
    // Twelve bits live in a 16-bit word, so bit 12 exists in the storage but not in the set;
    // ignoring it proves that the check is against the width and not the word.
    Bitset<12> b;
    EXPECT_EQ(b.field, 0);
    b.set(0, true);
    b.set(11, true);
    b.set(12, true);   // beyond the width: ignored
    b.set(100, true);  // no shift past the word
    // Bits 0 and 11 only: 0x001 + 0x800.
    EXPECT_EQ(b.field, 0x801);
    EXPECT_TRUE(b.get(11));
    EXPECT_FALSE(b.get(12));
    EXPECT_FALSE(b.get(1000));
    b.set(0, false);
    EXPECT_EQ(b.field, 0x800);
    Bitset<64> wide;
    // The top bit needs a shift done in 64 bits; shifting a plain int by 63 would be undefined.
    wide.set(63, true);
    EXPECT_EQ(wide.field, 0x8000000000000000ull);
}

TEST(BitsetValue, ReferencesAndBitInstancesReachTheRightByteAndPosition)
{
    // Bit Instances carry the positioned descriptors, so these must be registered before any
    // Instance is made or compared.
    PositionedBitDescriptor::registerAllDescriptor();
    Bitset<16> b;
    b[9] = true;
    EXPECT_EQ(b.field, 0x200);
    EXPECT_TRUE(static_cast<bool>(b[9]));
    EXPECT_TRUE(b[9].isValid());
    // Indexing past the width yields a reference that reports itself invalid, so a caller can test
    // it before use.
    EXPECT_FALSE(b[16].isValid());
    // Given a name because Bit::getInstance takes an address, which the temporary returned by b[9]
    // does not offer.
    Bitset<16>::Bitref ref = b[9];
    Instance viaRef = Bit::getInstance(&ref);
    Instance direct = b.getBitInstance(9);
    EXPECT_EQ(viaRef, direct);
    // Bit 9 is byte 9 / 8 = 1, position 9 % 8 = 1. This matches the value of the word only where
    // its low byte is stored first.
    EXPECT_EQ(direct.getData(), reinterpret_cast<unsigned char*>(&b.field) + 1);
    EXPECT_EQ(direct.getType(), PositionedBitDescriptor::getPositionDescriptor(1));
    EXPECT_EQ(b.getBitInstance(16), Instance());
    bool value = false;
    ASSERT_EQ(direct.getType()->get(direct, Instance(&value, DescriptorHelper<bool>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_TRUE(value);
    // value is true from the read of bit 9, so writing it to bit 3 adds 0x008 to 0x200 and must
    // leave bit 9 alone.
    Instance bit3 = b.getBitInstance(3);
    ASSERT_EQ(bit3.getType()->set(bit3, Instance(&value, DescriptorHelper<bool>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(b.field, 0x208);
}

TEST(BitsetDescriptorHelper, OneMarkerPerWidthThatRefusesValueOperations)
{
    Descriptor const* eight = DescriptorHelper<Bitset<8>>::getDescriptor();
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(DescriptorHelper<Bitset<8>>::getDescriptor(), eight);
    EXPECT_EQ(Descriptors::get(String("Bitset<8>")), eight);
    Descriptor const* widest = DescriptorHelper<Bitset<64>>::getDescriptor();
    Descriptor const* narrowest = DescriptorHelper<Bitset<1>>::getDescriptor();
    EXPECT_EQ(Descriptors::get(String("Bitset<64>")), widest);
    EXPECT_EQ(Descriptors::get(String("Bitset<1>")), narrowest);
    // Widths run from 1 to 64; the names just outside that range find nothing.
    EXPECT_EQ(Descriptors::get(String("Bitset<0>")), nullptr);
    EXPECT_EQ(Descriptors::get(String("Bitset<65>")), nullptr);

    Bitset<8> b;
    // Non-zero, so that a refused operation which still wrote to the bitset would show in the
    // check at the end; text is checked for the same reason.
    b.field = 0x5a;
    String text;
    Instance value(&b, eight);
    EXPECT_EQ(eight->createInstance(), nullptr);
    EXPECT_EQ(eight->getTypeSize(), 0u);
    EXPECT_EQ(eight->get(value, Instance(&text, DescriptorHelper<String>::getDescriptor())), STATUS_FAILURE);
    EXPECT_EQ(eight->set(value, Instance(&text, DescriptorHelper<String>::getDescriptor())), STATUS_FAILURE);
    EXPECT_EQ(eight->getValue(nullptr, &b, text), STATUS_FAILURE);
    EXPECT_FALSE(eight->isArray() || eight->isNative() || eight->canBinarize());
    EXPECT_EQ(b.field, 0x5a);
    EXPECT_TRUE(text.isEmpty());
}

}  // namespace
