// The bit descriptors ("Bit", "PositionedBit<0..7>"), bit Instances inside byte buffers, and the
// registration of the bitset descriptors ("Bitset<1>".."Bitset<64>").
#include <gtest/gtest.h>

#include "framework/descriptors/Bit.h"
#include "framework/descriptors/BitDescriptor.h"
#include "framework/descriptors/BitsetDescriptor.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "framework/descriptors/PositionedBitDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {

// Gets a GenericDescriptor in NonNativePartnersAreRefused; the initial 3 lets that test see
// whether a refused read wrote into it.
struct Plain {
    int value = 3;
};

class BitDescriptors : public ::testing::Test {
protected:
    // Runs before each test, so position(p) resolves whichever test runs first or alone; the
    // repeats are harmless because registering again adds no descriptor.
    void SetUp() override { PositionedBitDescriptor::registerAllDescriptor(); }

    static Descriptor const* position(int p) { return PositionedBitDescriptor::getPositionDescriptor(p); }
    Descriptor const* boolean = DescriptorHelper<bool>::getDescriptor();
};

TEST_F(BitDescriptors, EightPositionsShareTheBitSuperclass) {
    Descriptor const* bit = Descriptors::get(String("Bit"));
    ASSERT_NE(bit, nullptr);
    EXPECT_EQ(bit, BitDescriptor::unique());
    EXPECT_EQ(bit->getTypeSize(), 1u);
    // The general Bit has no place within a byte and reports -1; only its eight subtypes report 0
    // to 7.
    EXPECT_EQ(static_cast<BitDescriptor const*>(bit)->getPosition(), -1);
    for (int p = 0; p < 8; ++p) {
        Descriptor const* d = position(p);
        ASSERT_NE(d, nullptr) << p;
        EXPECT_TRUE(d->getClassName() == PositionedBitDescriptor::getName(p)) << p;
        EXPECT_TRUE(d->isADescriptor(bit)) << p;
        EXPECT_EQ(d->getSuperclass(), bit) << p;
        // A positioned bit is addressed through the byte that holds it, so its size is one byte
        // although it describes a single bit.
        EXPECT_EQ(d->getTypeSize(), 1u) << p;
        EXPECT_EQ(static_cast<BitDescriptor const*>(d)->getPosition(), p) << p;
    }
    EXPECT_STREQ(PositionedBitDescriptor::getName(5).get(), "PositionedBit<5>");
    // Positions do not wrap into a neighbouring byte: outside 0 to 7 there is no descriptor, and
    // callers get null.
    EXPECT_EQ(position(8), nullptr);
    EXPECT_EQ(position(-1), nullptr);
}

TEST_F(BitDescriptors, RegisteringAgainCreatesNothing) {
    // Taken after SetUp has registered the positions, so any growth in the count would come from
    // the repeated calls below.
    int before = Descriptors::getCount();
    Descriptor const* third = position(3);
    PositionedBitDescriptor::registerAllDescriptor();
    registerAllBitDescriptors();
    EXPECT_EQ(Descriptors::getCount(), before);
    EXPECT_EQ(position(3), third);
}

TEST_F(BitDescriptors, OffsetInstancesAddressTheByteAndPosition) {
    unsigned char buffer[4] = {0, 0, 0, 0};
    // The offset counts bits from the start of the buffer: the byte is offset / 8 and the position
    // offset % 8, so 13 gives byte 1, position 5. Offsets 7 and 8 lie on the two sides of a byte
    // boundary, and 31 is the last bit of the four bytes.
    struct Case {
        unsigned offset;
        int byte;
        int position;
    } cases[] = {{0, 0, 0}, {7, 0, 7}, {8, 1, 0}, {13, 1, 5}, {31, 3, 7}};
    for (Case const& c : cases) {
        Instance bit = Bit::getOffsetInstance(buffer, sizeof buffer, c.offset);
        // The address alone names only the byte; which bit is meant is carried by the descriptor,
        // so both halves of the Instance must be right.
        EXPECT_EQ(bit.instance, buffer + c.byte) << c.offset;
        EXPECT_EQ(bit.descriptor, position(c.position)) << c.offset;
    }
}

TEST_F(BitDescriptors, BitReferencesNameTheirBit) {
    // Bit::getInstance is handed only the base class, so the buffer, the bit offset and the size
    // in bytes all reach it through these three overrides.
    struct Ref : BitrefBase {
        unsigned char* bytes;
        unsigned offset;
        unsigned char* getBitBuffer() const override { return bytes; }
        unsigned int getBitOffset() const override { return offset; }
        unsigned int getBitBufferSize() const override { return 2; }
    };
    // The only set bit is bit 5 of byte 1, which is offset 8 + 5 = 13; reading true below
    // therefore needs both the right byte and the right position.
    unsigned char bytes[2] = {0, 0x20};
    Ref ref;
    ref.bytes = bytes;
    ref.offset = 13;
    Instance bit = Bit::getInstance(&ref);
    EXPECT_EQ(bit.instance, bytes + 1);
    EXPECT_EQ(bit.descriptor, position(5));
    bool b = false;
    EXPECT_EQ(bit.descriptor->get(bit, Instance(&b, boolean)), STATUS_SUCCESS);
    EXPECT_TRUE(b);
    // A null reference gives a null Instance instead of being dereferenced.
    EXPECT_TRUE(Bit::getInstance(nullptr).isNull());
}

TEST_F(BitDescriptors, WritingTouchesOnlyItsBit) {
    // Position p has the mask 1 << p, and the other seven bits must survive: clearing position 3
    // (0x08) in 0xFF leaves 0xF7, and setting position 0 in 0x10 gives 0x11. The last row sets a
    // bit that is already set, which succeeds and changes nothing.
    struct Case {
        int position;
        unsigned char before;
        bool value;
        unsigned char after;
    } cases[] = {{3, 0x00, true, 0x08}, {3, 0xFF, false, 0xF7}, {0, 0x10, true, 0x11},
                 {7, 0x80, false, 0x00}, {7, 0x01, true, 0x81}, {5, 0x20, true, 0x20}};
    for (Case const& c : cases) {
        unsigned char byte = c.before;
        bool v = c.value;
        // In set the first Instance is the bit written and the second the source; get takes the
        // same order but writes into the second.
        EXPECT_EQ(position(c.position)->set(Instance(&byte, position(c.position)), Instance(&v, boolean)),
                  STATUS_SUCCESS);
        EXPECT_EQ(byte, c.after) << c.position << " " << int(c.before);
    }
}

TEST_F(BitDescriptors, ReadingGivesABoolean) {
    unsigned char byte = 0x01;
    bool b = false;
    EXPECT_EQ(position(0)->get(Instance(&byte, position(0)), Instance(&b, boolean)), STATUS_SUCCESS);
    EXPECT_TRUE(b);
    // b is still true from the read above, so false here shows that a clear bit is written to the
    // target and not just skipped.
    EXPECT_EQ(position(1)->get(Instance(&byte, position(1)), Instance(&b, boolean)), STATUS_SUCCESS);
    EXPECT_FALSE(b);
    // Into a double (which accepts a Boolean) and into text.
    double d = 0.0;
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    EXPECT_EQ(position(0)->get(Instance(&byte, position(0)), Instance(&d, f64)), STATUS_SUCCESS);
    EXPECT_EQ(d, 1.0);
}

TEST_F(BitDescriptors, NonNativePartnersAreRefused) {
    // Static and never deleted, because constructing a descriptor registers it under its name and
    // the registry keeps pointing to it; repeating the test in one process reuses the same one.
    static Descriptor const* plainDescriptor =
        new GenericDescriptor<Plain>(String("BitTest::Plain"), nullptr);
    unsigned char byte = 0x01;
    Plain plain;
    // A refusal must leave the receiving side as it was, in both directions: plain keeps 3 on get,
    // and the byte keeps 0x01 on set.
    EXPECT_EQ(position(0)->get(Instance(&byte, position(0)), Instance(&plain, plainDescriptor)), STATUS_FAILURE);
    EXPECT_EQ(plain.value, 3);
    EXPECT_EQ(position(0)->set(Instance(&byte, position(0)), Instance(&plain, plainDescriptor)), STATUS_FAILURE);
    EXPECT_EQ(byte, 0x01);
}

// R19: a target that refuses the Boolean used to be reported as success.
TEST_F(BitDescriptors, R19_GetIntoATargetThatRefusesABooleanFails) {
    unsigned char byte = 0x01;
    int i = 7;
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    // Boolean is not among the sources in I32's implicit-cast table, while F64's table has it;
    // that is why the same read succeeds into a double in ReadingGivesABoolean and fails here.
    EXPECT_EQ(position(0)->get(Instance(&byte, position(0)), Instance(&i, i32)), STATUS_FAILURE);
    EXPECT_EQ(i, 7);
}

TEST_F(BitDescriptors, SetConvertsTextNumbersAndDoubles) {
    Descriptor const* str = StringDescriptor::unique();
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    // Position 2 has the mask 0x04. The steps below share one byte and flip it between 0x04 and
    // 0x00, so each successful set shows in the value.
    Descriptor const* p2 = position(2);
    unsigned char byte = 0;
    String yes("true");
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&yes, str)), STATUS_SUCCESS);
    EXPECT_EQ(byte, 0x04);
    int zero = 0;
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&zero, i32)), STATUS_SUCCESS);
    EXPECT_EQ(byte, 0x00);
    // Any non-zero integer counts as true, negative ones included.
    int minusOne = -1;
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&minusOne, i32)), STATUS_SUCCESS);
    EXPECT_EQ(byte, 0x04);
    // A double is true when it is not zero; truncating it to an integer first would turn 0.5 into
    // 0 and leave the bit clear.
    double half = 0.5;
    // The step before left the bit set, so it is cleared here to make the effect of 0.5 visible.
    byte = 0;
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&half, f64)), STATUS_SUCCESS);
    EXPECT_EQ(byte, 0x04);
    // Text that is no Boolean, and a float (which nothing but float accepts), leave the bit.
    String junk("maybe");
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&junk, str)), STATUS_FAILURE);
    // Zero on purpose: the bit is set at this point, so a float accepted by mistake would clear it
    // and fail the last check.
    float f = 0.0f;
    EXPECT_EQ(p2->set(Instance(&byte, p2), Instance(&f, DescriptorHelper<float>::getDescriptor())), STATUS_FAILURE);
    EXPECT_EQ(byte, 0x04);
}

TEST(BitsetDescriptors, SixtyFourMarkersAreRegisteredOnce) {
    registerAllBitsetDescriptors();
    // Counted after a first registration, since other tests may already have made some of the
    // widths; only the second call is measured.
    int count = Descriptors::getCount();
    registerAllBitsetDescriptors();
    EXPECT_EQ(Descriptors::getCount(), count);
    for (int n = 1; n <= 64; ++n) {
        Descriptor const* d = Descriptors::get(String::format("Bitset<%0>", n));
        ASSERT_NE(d, nullptr) << n;
        // A marker only names a width: with size 0 and no instance from createInstance, it cannot
        // be used to allocate or hold a bitset value.
        EXPECT_EQ(d->getTypeSize(), 0u);
        EXPECT_EQ(d->createInstance(), nullptr);
        EXPECT_FALSE(d->isNative());
    }
    EXPECT_EQ(BitsetDescriptor<8>::unique(), Descriptors::get(String("Bitset<8>")));
    EXPECT_STREQ(BitsetDescriptor<8>::getRegistryName().get(), "Bitset<8>");
    EXPECT_EQ(Descriptors::get(String("Bitset<65>")), nullptr);
}

}  // namespace
