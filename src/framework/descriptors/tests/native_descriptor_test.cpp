// The native value descriptors: per-type facts, creation, text, binary round trips, get/set
// between a type and itself or text, and the fixed faults (F1: unparsable text is a failure).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "framework/descriptors/NativeDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace {

// Per type: registry name, size, whether numeric, a sample value and its text.
template <class T>
struct Native;
// SIZE is written as a number so that the size test compares against a fixed fact. SAMPLE and TEXT
// must denote the same value, as the tests convert in both directions, and SAMPLE must differ from
// T(), the value the targets start from. The final semicolon comes from each use.
#define NATIVE(T, NAME, SIZE, NUMERIC, SAMPLE, TEXT)          \
    template <>                                              \
    struct Native<T> {                                       \
        static constexpr char const* name = NAME;            \
        static constexpr MemSize size = SIZE;                \
        static constexpr bool numeric = NUMERIC;             \
        static T sample() { return SAMPLE; }                 \
        static constexpr char const* text = TEXT;            \
    }
// Char is the one entry that is not numeric: its text is the character itself, not its code.
NATIVE(char, "Char", 1, false, 'x', "x");
NATIVE(signed char, "I8", 1, true, static_cast<signed char>(-56), "-56");
NATIVE(unsigned char, "U8", 1, true, static_cast<unsigned char>(200), "200");
NATIVE(short, "I16", 2, true, static_cast<short>(-25536), "-25536");
NATIVE(unsigned short, "U16", 2, true, static_cast<unsigned short>(65535), "65535");
NATIVE(int, "I32", 4, true, -123456, "-123456");
NATIVE(unsigned int, "U32", 4, true, 4294967295u, "4294967295");
NATIVE(long long, "S64", 8, true, -9000000000000000000ll, "-9000000000000000000");
// The largest unsigned value; a parse or print that went through a signed 64-bit integer could not
// carry it.
NATIVE(unsigned long long, "U64", 8, true, 18446744073709551615ull, "18446744073709551615");
// 0.5 and -2.25 are exact in binary, so the round trips below can compare with plain equality.
NATIVE(float, "F32", 4, true, 0.5f, "0.5");
NATIVE(double, "F64", 8, true, -2.25, "-2.25");
NATIVE(bool, "Boolean", 1, true, true, "true");
#undef NATIVE

// The fixture only looks up the descriptors and does not own them. Tests reach both members
// through this-> because the base class depends on the type parameter.
template <class T>
class NativeDescriptorTest : public ::testing::Test {
protected:
    Descriptor const* d = DescriptorHelper<T>::getDescriptor();
    Descriptor const* text = StringDescriptor::unique();
};

// Native is only declared in its general form, so a type added here does not compile until it has
// a NATIVE line.
typedef ::testing::Types<char, signed char, unsigned char, short, unsigned short, int, unsigned int,
                         long long, unsigned long long, float, double, bool>
    AllNatives;
TYPED_TEST_SUITE(NativeDescriptorTest, AllNatives);

// Comparing pointers, not contents, shows that the registry, the helper and the helper for the
// const type all lead to one object.
TYPED_TEST(NativeDescriptorTest, IsRegisteredOnceUnderItsNameWithItsTraits) {
    typedef Native<TypeParam> N;
    ASSERT_NE(this->d, nullptr);
    EXPECT_EQ(Descriptors::get(String(N::name)), this->d);
    EXPECT_EQ(DescriptorHelper<TypeParam>::getDescriptor(), this->d);
    EXPECT_EQ(DescriptorHelper<TypeParam const>::getDescriptor(), this->d);
    EXPECT_TRUE(this->d->getClassName() == N::name);
    EXPECT_EQ(this->d->getTypeSize(), N::size);
    EXPECT_EQ(this->d->isNumeric(), N::numeric);
    EXPECT_TRUE(this->d->isNative());
    EXPECT_TRUE(this->d->canBinarize());
    EXPECT_FALSE(this->d->isGenericDescriptor());
    EXPECT_FALSE(this->d->isEnum());
    // Confirms the concrete class behind the base pointer; the static_cast to NativeDescriptor in
    // checkPair depends on it.
    EXPECT_NE(dynamic_cast<NativeDescriptor<TypeParam> const*>(this->d), nullptr);
}

TYPED_TEST(NativeDescriptorTest, CreatesZeroValuesAndIgnoresNullOnDelete) {
    // The instance arrives as an untyped pointer that the caller owns and hands back to the same
    // descriptor's deleteInstance.
    void* value = this->d->createInstance();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*static_cast<TypeParam*>(value), TypeParam());
    this->d->deleteInstance(value);
    this->d->deleteInstance(nullptr);
}

// getValue appends to what the string holds, so two calls with a separator give
// "a=-123456;-123456" for int. A caller that wants the text alone has to start from an empty
// string.
TYPED_TEST(NativeDescriptorTest, GetValueAppendsAndSetValueParsesBack) {
    typedef Native<TypeParam> N;
    TypeParam v = N::sample();
    String out("a=");
    EXPECT_EQ(this->d->getValue(nullptr, &v, out), STATUS_SUCCESS);
    out.append(';');
    EXPECT_EQ(this->d->getValue(nullptr, &v, out), STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.get()), std::string("a=") + N::text + ";" + N::text);

    TypeParam back = TypeParam();
    EXPECT_EQ(this->d->setValue(nullptr, &back, String(N::text)), STATUS_SUCCESS);
    EXPECT_EQ(back, v);
}

// F1: text that is no value of the type used to be reported as success.
TYPED_TEST(NativeDescriptorTest, F1_UnparsableTextFailsAndLeavesTheValue) {
    if constexpr (std::is_same_v<TypeParam, char>) {
        GTEST_SKIP() << "every character is a char's text";
    } else {
        TypeParam v = Native<TypeParam>::sample();
        // v starts from the sample, not from zero, so a parser that stored 0 before failing would
        // be noticed. The same text then goes through set, which must report the failure as well.
        EXPECT_EQ(this->d->setValue(nullptr, &v, String("abc")), STATUS_FAILURE);
        EXPECT_EQ(v, Native<TypeParam>::sample());
        String garbage("abc");
        EXPECT_EQ(this->d->set(Instance(&v, this->d), Instance(&garbage, this->text)), STATUS_FAILURE);
        EXPECT_EQ(v, Native<TypeParam>::sample());
    }
}

// Empty text is not treated as unparsable: it reports success, so a caller cannot tell from the
// status that nothing was stored. This holds for char too.
TYPED_TEST(NativeDescriptorTest, EmptyTextSucceedsAndChangesNothing) {
    TypeParam v = Native<TypeParam>::sample();
    EXPECT_EQ(this->d->setValue(nullptr, &v, String()), STATUS_SUCCESS);
    String empty;
    EXPECT_EQ(this->d->set(Instance(&v, this->d), Instance(&empty, this->text)), STATUS_SUCCESS);
    EXPECT_EQ(v, Native<TypeParam>::sample());
}

TYPED_TEST(NativeDescriptorTest, GetCopiesIntoItsTypeAndReplacesAStringsText) {
    typedef Native<TypeParam> N;
    TypeParam v = N::sample();
    TypeParam copy = TypeParam();
    EXPECT_EQ(this->d->get(Instance(&v, this->d), Instance(&copy, this->d)), STATUS_SUCCESS);
    EXPECT_EQ(copy, v);

    // Unlike getValue, get overwrites the string, so "old" must be gone.
    String out("old");
    EXPECT_EQ(this->d->get(Instance(&v, this->d), Instance(&out, this->text)), STATUS_SUCCESS);
    EXPECT_STREQ(out.get(), N::text);
}

// One call, two routes: the source's descriptor decides whether the value is copied or parsed from
// a String.
TYPED_TEST(NativeDescriptorTest, SetFromItsTypeAndFromText) {
    typedef Native<TypeParam> N;
    TypeParam source = N::sample();
    TypeParam target = TypeParam();
    EXPECT_EQ(this->d->set(Instance(&target, this->d), Instance(&source, this->d)), STATUS_SUCCESS);
    EXPECT_EQ(target, source);

    TypeParam parsed = TypeParam();
    String text(N::text);
    EXPECT_EQ(this->d->set(Instance(&parsed, this->d), Instance(&text, this->text)), STATUS_SUCCESS);
    EXPECT_EQ(parsed, source);
}

TYPED_TEST(NativeDescriptorTest, BinarizeRoundTripsThroughItsOwnItem) {
    TypeParam v = Native<TypeParam>::sample();
    MemoryStream stream;
    {
        // The inner scope ends the writer before the stream is read, and the explicit flush lets
        // its status be checked.
        Writer writer(&stream);
        EXPECT_EQ(this->d->binarize(Instance(&v, this->d), &writer), STATUS_SUCCESS);
        EXPECT_EQ(writer.flushBuffer(), STATUS_SUCCESS);
    }
    // Exactly sizeof(T) bytes means that neither a type tag nor a length is stored, so the reader
    // must already know which type comes next.
    EXPECT_EQ(stream.getSize(), static_cast<S64>(sizeof(TypeParam)));
    TypeParam back = TypeParam();
    Reader reader(&stream);
    EXPECT_EQ(this->d->unbinarize(&reader, Instance(&back, this->d)), STATUS_SUCCESS);
    EXPECT_EQ(back, v);
}

// A 32-byte buffer would hold each sample's text, so the failure is not one of space: the native
// descriptors do not offer this call.
TYPED_TEST(NativeDescriptorTest, OffersNoRealTimeText) {
    TypeParam v = Native<TypeParam>::sample();
    char buffer[32];
    int length = 0;
    EXPECT_EQ(this->d->getAsStringRT(Instance(&v, this->d), sizeof buffer, buffer, length), STATUS_FAILURE);
}

// The calls leave out, in turn, the destination's descriptor for get, the source's descriptor for
// set, the target's data and the source's data. other stays zero throughout, while v is non-zero,
// so a stray copy would show.
TYPED_TEST(NativeDescriptorTest, RefusesMissingDescriptorsAndData) {
    TypeParam v = Native<TypeParam>::sample();
    TypeParam other = TypeParam();
    EXPECT_EQ(this->d->get(Instance(&v, this->d), Instance(&other, nullptr)), STATUS_FAILURE);
    EXPECT_EQ(this->d->set(Instance(&other, this->d), Instance(&v, nullptr)), STATUS_FAILURE);
    EXPECT_EQ(this->d->set(Instance(nullptr, this->d), Instance(&v, this->d)), STATUS_FAILURE);
    EXPECT_EQ(this->d->get(Instance(nullptr, this->d), Instance(&other, this->d)), STATUS_FAILURE);
    EXPECT_EQ(other, TypeParam());
}

// The Instances carry no descriptor here; the one that binarize is called on determines the
// format. Reading the bytes back raw checks the stored form itself, which a round trip through the
// same descriptor could not do.
TEST(NativeDescriptor, BoolAndCharUseTheirOwnStreamItems) {
    // bool is one byte; char is written as char, not through another overload.
    MemoryStream stream;
    bool b = true;
    char c = 'Q';
    {
        Writer writer(&stream);
        DescriptorHelper<bool>::getDescriptor()->binarize(Instance(&b, nullptr), &writer);
        DescriptorHelper<char>::getDescriptor()->binarize(Instance(&c, nullptr), &writer);
        writer.flushBuffer();
    }
    // An assertion that stops the test, because the two-byte read below makes sense only if both
    // items were written.
    ASSERT_EQ(stream.getSize(), 2);
    Reader reader(&stream);
    unsigned char bytes[2] = {0, 0};
    EXPECT_EQ(reader.readItems(reinterpret_cast<char*>(bytes), 2), STATUS_SUCCESS);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 'Q');
}

// Here the destination's descriptor is missing, not the source's. Even int to int is refused then,
// because the copy is chosen by comparing the two descriptors.
TEST(NativeDescriptor, SameTypeCopyNeedsTheDestinationsDescriptor) {
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    int source = 7;
    int target = 1;
    // The int table holds no entry for int, so without the destination's descriptor nothing fits.
    EXPECT_EQ(i32->set(Instance(&target, nullptr), Instance(&source, i32)), STATUS_FAILURE);
    EXPECT_EQ(target, 1);
    // A double source is taken by the double step, which needs no destination descriptor.
    double ds = 2.5;
    double dt = 0.0;
    EXPECT_EQ(f64->set(Instance(&dt, nullptr), Instance(&ds, f64)), STATUS_SUCCESS);
    EXPECT_EQ(dt, 2.5);
}

// The data behind the derived descriptor is an ordinary String, which is what the parser reads.
// The descriptor is static and is not deleted, so its pointer stays valid after the test ends.
TEST(NativeDescriptor, ASourceDerivedFromStringIsParsedAsText) {
    // A descriptor with String as superclass passes the text test.
    static Descriptor* derived = new Descriptor(String("NativeTest::LabelText"), StringDescriptor::unique());
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    String text("42");
    int v = 0;
    EXPECT_EQ(i32->set(Instance(&v, i32), Instance(&text, derived)), STATUS_SUCCESS);
    EXPECT_EQ(v, 42);
}

// Text is a value only as a whole: read as its leading digits, "12abc" would be taken as 12.
TEST(NativeDescriptor, TextWithATrailingSuffixIsRefusedAndLeavesTheValue) {
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    // Blanks around the number are accepted, but a suffix is not: "0x10" is refused rather than
    // read as 0 or 16, and "12.0" is no int. Refused rows expect 7, the value v starts from.
    struct Case {
        char const* text;
        Status status;
        int value;
    } cases[] = {{"12abc", STATUS_FAILURE, 7}, {"0x10", STATUS_FAILURE, 7}, {"12 ", STATUS_SUCCESS, 12},
                 {" 12", STATUS_SUCCESS, 12}, {"12.0", STATUS_FAILURE, 7}};
    for (auto const& c : cases) {
        // A fresh 7 for each row keeps a 12 stored by one case from hiding a wrong write in the
        // next.
        int v = 7;
        EXPECT_EQ(i32->setValue(nullptr, &v, String(c.text)), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // The same rule for floating point, this time through set with a String source: the valid
    // prefix 952.38 must not be stored.
    double d = 7;
    String text("952.38abc");
    EXPECT_EQ(f64->set(Instance(&d, f64), Instance(&text, StringDescriptor::unique())), STATUS_FAILURE);
    EXPECT_EQ(d, 7);
}

}  // namespace
