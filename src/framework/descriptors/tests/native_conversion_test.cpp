// Conversions between native values: the double-to-native rules (including the out-of-range and
// NaN rows), the implicit casts, and the descriptors' get/set over every pair of native types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/descriptors/NativeConversion.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"

namespace {

using NativeConversion::fromDouble;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Both powers of two are exact as doubles. 2^63 is one above the largest long long and 2^64 one
// above the largest unsigned long long, so each is the first double that its 64-bit type cannot
// hold.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// One row: a double and what each integer type receives from it (as a 64-bit value for the
// table's sake).
struct FromDoubleCase {
    char const* label;
    double input;
    // The u8 and u16 columns can be signed because those results widen to non-negative values
    // before the comparison. u64 has to be unsigned: its largest expected value, 2^64 - 1, does
    // not fit a long long.
    long long i8, u8, i16, u16, i32;
    unsigned long long u32;
    long long s64;
    unsigned long long u64;
};

class FromDoubleTest : public ::testing::TestWithParam<FromDoubleCase> {};

TEST_P(FromDoubleTest, EveryIntegerTypeGetsTheTabledResult) {
    FromDoubleCase const& c = GetParam();
    EXPECT_EQ(fromDouble<signed char>(c.input), c.i8) << c.label;
    // Plain char shares the i8 column, so the table expects char to be signed: 200.0 must give
    // -56, where an unsigned char gives 200.
    EXPECT_EQ(fromDouble<char>(c.input), c.i8) << c.label;
    EXPECT_EQ(fromDouble<unsigned char>(c.input), c.u8) << c.label;
    EXPECT_EQ(fromDouble<short>(c.input), c.i16) << c.label;
    EXPECT_EQ(fromDouble<unsigned short>(c.input), c.u16) << c.label;
    EXPECT_EQ(fromDouble<int>(c.input), c.i32) << c.label;
    EXPECT_EQ(fromDouble<unsigned int>(c.input), c.u32) << c.label;
    EXPECT_EQ(fromDouble<long long>(c.input), c.s64) << c.label;
    EXPECT_EQ(fromDouble<unsigned long long>(c.input), c.u64) << c.label;
}

constexpr unsigned long long kU64Max = std::numeric_limits<unsigned long long>::max();
constexpr long long kS64Max = std::numeric_limits<long long>::max();
constexpr long long kS64Min = std::numeric_limits<long long>::min();

// Inside the range the fraction is dropped and the low bits are kept: 300.7 becomes 300 and leaves
// 300 - 256 = 44 in a byte; 40000 leaves 40000 - 65536 = -25536 in a short. The 8- and 16-bit
// targets use the 32-bit range to choose between wrapping and saturating, so 2^31 - 1 gives -1 for
// i8 while 2^31 gives 127. The unsigned lower limit applies on the bound itself: -2^31 gives 0 for
// u32 and -2^63 gives 0 for u64, though -1e10 still wraps for u64.
INSTANTIATE_TEST_SUITE_P(
    Table, FromDoubleTest,
    ::testing::Values(
        //            label         input     i8    u8    i16     u16    i32          u32          s64       u64
        FromDoubleCase{"2.9", 2.9, 2, 2, 2, 2, 2, 2, 2, 2},
        FromDoubleCase{"-2.9", -2.9, -2, 254, -2, 65534, -2, 4294967294ull, -2, kU64Max - 1},
        FromDoubleCase{"300.7", 300.7, 44, 44, 300, 300, 300, 300, 300, 300},
        FromDoubleCase{"200.0", 200.0, -56, 200, 200, 200, 200, 200, 200, 200},
        FromDoubleCase{"40000.0", 40000.0, 64, 64, -25536, 40000, 40000, 40000, 40000, 40000},
        FromDoubleCase{"-1.0", -1.0, -1, 255, -1, 65535, -1, 4294967295ull, -1, kU64Max},
        FromDoubleCase{"0.0", 0.0, 0, 0, 0, 0, 0, 0, 0, 0},
        FromDoubleCase{"-0.5", -0.5, 0, 0, 0, 0, 0, 0, 0, 0},
        // Edges of the documented ranges: 2^31 - 1, -2^31, 2^32 - 1.
        FromDoubleCase{"2^31-1", 2147483647.0, -1, 255, -1, 65535, 2147483647, 2147483647ull,
                       2147483647, 2147483647ull},
        FromDoubleCase{"-2^31", -2147483648.0, 0, 0, 0, 0, -2147483647 - 1, 0, -2147483648ll,
                       kU64Max - 2147483647ull},
        FromDoubleCase{"2^32-1", 4294967295.0, 127, 255, 32767, 65535, 2147483647, 4294967295ull,
                       4294967295ll, 4294967295ull},
        // Exactly on the bounds: 2^31 and -2^31 - 1 saturate the signed types (2^31 would be an
        // undefined int32 cast), 2^32 saturates the unsigned ones.
        FromDoubleCase{"2^31", 2147483648.0, 127, 0, 32767, 0, 2147483647, 2147483648ull, 2147483648ll,
                       2147483648ull},
        FromDoubleCase{"-2^31-1", -2147483649.0, -128, 0, -32768, 0, -2147483647 - 1, 0, -2147483649ll,
                       kU64Max - 2147483648ull},
        FromDoubleCase{"2^32", 4294967296.0, 127, 255, 32767, 65535, 2147483647, 4294967295ull, 4294967296ll,
                       4294967296ull},
        // Out of range: saturation to the target's limits.
        FromDoubleCase{"1e10", 1e10, 127, 255, 32767, 65535, 2147483647, 4294967295ull,
                       10000000000ll, 10000000000ull},
        FromDoubleCase{"-1e10", -1e10, -128, 0, -32768, 0, -2147483647 - 1, 0, -10000000000ll,
                       kU64Max - 10000000000ull + 1},
        FromDoubleCase{"2^63", kTwo63, 127, 255, 32767, 65535, 2147483647, 4294967295ull,
                       kS64Max, 9223372036854775808ull},
        FromDoubleCase{"2^64", kTwo64, 127, 255, 32767, 65535, 2147483647, 4294967295ull,
                       kS64Max, kU64Max},
        FromDoubleCase{"-2^63", -kTwo63, -128, 0, -32768, 0, -2147483647 - 1, 0, kS64Min, 0},
        FromDoubleCase{"1e300", 1e300, 127, 255, 32767, 65535, 2147483647, 4294967295ull,
                       kS64Max, kU64Max},
        FromDoubleCase{"+Inf", kInf, 127, 255, 32767, 65535, 2147483647, 4294967295ull, kS64Max,
                       kU64Max},
        FromDoubleCase{"-Inf", -kInf, -128, 0, -32768, 0, -2147483647 - 1, 0, kS64Min, 0},
        FromDoubleCase{"NaN", kNaN, 0, 0, 0, 0, 0, 0, 0, 0}));

// These inputs fit unsigned long long but exceed the largest long long, so a single cast through
// the signed type would be undefined. Doubles between 2^63 and 2^64 lie 2048 apart; the last one
// is therefore 2^64 - 2048 and has to come back exactly, not saturated to the maximum.
TEST(FromDouble, U64AboveTwoTo63TakesTheSplitPath) {
    double big = 1.5 * kTwo63;  // 13835058055282163712
    EXPECT_EQ(fromDouble<unsigned long long>(big), 13835058055282163712ull);
    // The largest double below 2^64.
    EXPECT_EQ(fromDouble<unsigned long long>(std::nextafter(kTwo64, 0.0)),
              18446744073709549568ull);
}

// The rule is "greater than zero", not C++'s own conversion, which makes -1.0 and NaN true. It is
// not truncation first either, since 0.5 would then become 0 and so false.
TEST(FromDouble, BoolIsTrueOnlyAboveZero) {
    EXPECT_TRUE(fromDouble<bool>(0.5));
    EXPECT_TRUE(fromDouble<bool>(kInf));
    EXPECT_FALSE(fromDouble<bool>(0.0));
    EXPECT_FALSE(fromDouble<bool>(-0.0));
    EXPECT_FALSE(fromDouble<bool>(-1.0));
    EXPECT_FALSE(fromDouble<bool>(kNaN));
}

TEST(FromDouble, FloatTakesTheNearestFloat) {
    EXPECT_EQ(fromDouble<float>(0.1), 0.1f);
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold. It lies halfway
    // between 2^24 and 2^24 + 2, and the tie goes to the even neighbour, 2^24.
    EXPECT_EQ(fromDouble<float>(16777217.0), 16777216.0f);
    EXPECT_TRUE(std::isinf(fromDouble<float>(1e300)));
    // NaN compares unequal even to itself, so isnan is needed here; EXPECT_EQ would fail on a
    // correct result.
    EXPECT_TRUE(std::isnan(fromDouble<float>(kNaN)));
    EXPECT_EQ(fromDouble<double>(-2.5), -2.5);
}

TEST(NativeCast, CastsKeepBitsExtendAndRoundOnce) {
    using NativeConversion::cast;
    // The target type comes first and the source second. The extra parentheses keep the comma
    // between the template arguments from splitting the macro's arguments.
    EXPECT_EQ((cast<int, unsigned int>(4294967295u)), -1);
    EXPECT_EQ((cast<signed char, unsigned char>(200)), -56);
    EXPECT_EQ((cast<char, unsigned char>(200)), -56);
    EXPECT_EQ((cast<unsigned char, signed char>(-56)), 200);
    // Widening follows the sign of the source, not of the target: the signed char -1 is extended
    // to 0xFFFF, giving 65535. Zero extension would give 255.
    EXPECT_EQ((cast<unsigned short, signed char>(-1)), 65535);
    EXPECT_EQ((cast<unsigned long long, signed char>(-1)), kU64Max);
    EXPECT_EQ((cast<unsigned long long, short>(-2)), kU64Max - 1);
    EXPECT_EQ((cast<int, char>(-1)), -1);
    EXPECT_EQ((cast<double, unsigned int>(4294967295u)), 4294967295.0);
    // Just below 2^32 floats are 256 apart, so 2^32 - 1 rounds up to 2^32. A double has enough
    // digits to keep the same value exact, as the line before shows.
    EXPECT_EQ((cast<float, unsigned int>(4294967295u)), 4294967296.0f);
    EXPECT_EQ((cast<double, unsigned long long>(kU64Max)), kTwo64);
    // 2^53 + 1 is a tie between 2^53 and 2^53 + 2, and the even one, 2^53, wins.
    EXPECT_EQ((cast<double, unsigned long long>((1ull << 53) + 1)), 9007199254740992.0);
    EXPECT_EQ((cast<float, unsigned int>(16777217u)), 16777216.0f);
    EXPECT_EQ((cast<double, bool>(true)), 1.0);
    EXPECT_EQ((cast<double, bool>(false)), 0.0);
    // A 64-bit source reaches float with one rounding: 2^53 + 2^29 + 1 sits just above the
    // midpoint between two floats; a detour through double would round it down to the tie and
    // then to even.
    long long v = (1ll << 53) + (1ll << 29) + 1;
    // Floats from 2^53 upward are 2^30 apart, so the expected value is 2^53 + 2^30. Rounding twice
    // would give 9007199254740992 instead.
    EXPECT_EQ((cast<float, long long>(v)), 9007200328482816.0f);
}

// --- every pair of native types through the descriptors ---

template <class... T>
struct TypeList {};
// char, signed char and unsigned char are three distinct types in C++, so each has its own entry.
// The list drives both the targets and the sources of the pair test; changing its length changes
// the count expected there.
typedef TypeList<char, signed char, unsigned char, short, unsigned short, int, unsigned int, long long,
                 unsigned long long, float, double, bool>
    Natives;

// Whether the cast table lets a U be assigned to a T (the 61 entries, written out from the rows).
template <class T, class U>
constexpr bool tableAccepts()
{
    // std::is_integral_v is true for bool as well, so bool has to be excluded by hand; only double
    // takes a bool through the table.
    constexpr bool uInt = std::is_integral_v<U> && !std::is_same_v<U, bool>;
    // A pair of equal types is no table entry, although set accepts it. The 61 entries add up as
    // 10 for double, 9 for float, 3 * 2 for the one-byte integers, 2 * 4 for the two-byte, 2 * 6
    // for the four-byte and 2 * 8 for the eight-byte ones.
    if constexpr (std::is_same_v<T, U> || std::is_same_v<T, bool>) {
        return false;
    } else if constexpr (std::is_same_v<T, double>) {
        return uInt || std::is_same_v<U, bool>;
    } else if constexpr (std::is_same_v<T, float>) {
        return uInt;
    } else if constexpr (std::is_integral_v<T>) {
        // Integers accept every integer of their own width and every narrower one.
        return uInt && sizeof(U) <= sizeof(T);
    } else {
        return false;
    }
}

// A source value that exercises sign and width: the type's lowest value for signed integers,
// the highest for unsigned ones, a fraction for floating point, true for bool.
template <class U>
U probe()
{
    // The floating-point test must come before the signed one: is_signed_v is true for float and
    // double too, and their numeric_limits min() is the smallest positive normal value, not a
    // negative one. -3.75 is exact in both types.
    if constexpr (std::is_same_v<U, bool>) return true;
    else if constexpr (std::is_floating_point_v<U>) return static_cast<U>(-3.75);
    else if constexpr (std::is_signed_v<U>) return std::numeric_limits<U>::min();
    else return std::numeric_limits<U>::max();
}

// The value a target holds before a call, chosen to differ from the probe of the same type so that
// a copy is visible. bool needs its own case because 5 converts to true, which is bool's probe.
template <class T>
T sentinel()
{
    if constexpr (std::is_same_v<T, bool>) return false;
    else return static_cast<T>(5);
}

// T is the target and U the source. set is called on the target's descriptor, get on the source's,
// and each value starts from the sentinel so that a refused call can be shown to have left it
// alone.
template <class T, class U>
void checkPair(int& checked)
{
    Descriptor const* td = DescriptorHelper<T>::getDescriptor();
    Descriptor const* ud = DescriptorHelper<U>::getDescriptor();
    U source = probe<U>();
    std::string label = std::string(td->getClassName().get()) + " <- " + ud->getClassName().get();

    T target = sentinel<T>();
    Status s = td->set(Instance(&target, td), Instance(&source, ud));
    if constexpr (std::is_same_v<T, U>) {
        EXPECT_EQ(s, STATUS_SUCCESS) << label;
        EXPECT_EQ(target, source) << label;
    } else if constexpr (std::is_same_v<U, double>) {
        // A double source converts to each other native type although tableAccepts is false for
        // it, so this branch has to precede the table test. For -3.75 an int receives -3 and an
        // unsigned char 253.
        EXPECT_EQ(s, STATUS_SUCCESS) << label;
        EXPECT_EQ(target, NativeConversion::fromDouble<T>(source)) << label;
    } else if constexpr (tableAccepts<T, U>()) {
        EXPECT_EQ(s, STATUS_SUCCESS) << label;
        EXPECT_EQ(target, (NativeConversion::cast<T, U>(source))) << label;
    } else {
        // With 12 equal pairs, 11 from double and 61 from the table, the remaining 60 of the 144
        // pairs must fail here.
        EXPECT_EQ(s, STATUS_FAILURE) << label;
        EXPECT_EQ(target, sentinel<T>()) << label;
    }
    // hasImplicitCast reports the table alone. It is false for equal types and for a double
    // source, where set still succeeds, so false does not mean that set will refuse.
    EXPECT_EQ(static_cast<NativeDescriptor<T> const*>(td)->hasImplicitCast(ud), (tableAccepts<T, U>())) << label;

    // get never converts: only the same type takes the value.
    T out = sentinel<T>();
    Status g = ud->get(Instance(&source, ud), Instance(&out, td));
    if constexpr (std::is_same_v<T, U>) {
        EXPECT_EQ(g, STATUS_SUCCESS) << label;
        EXPECT_EQ(out, source) << label;
    } else {
        EXPECT_EQ(g, STATUS_FAILURE) << label;
        EXPECT_EQ(out, sentinel<T>()) << label;
    }
    ++checked;
}

// T is given explicitly and U... is deduced from the unnamed TypeList argument, which carries
// types and no data. The comma fold then runs checkPair once for each source type, in list order.
template <class T, class... U>
void checkTarget(TypeList<U...>, int& checked)
{
    (checkPair<T, U>(checked), ...);
}

template <class... T>
void checkAll(TypeList<T...>, int& checked)
{
    (checkTarget<T>(Natives(), checked), ...);
}

TEST(NativePairs, SetAndGetBetweenEveryPairOfNativeTypes) {
    int checked = 0;
    checkAll(Natives(), checked);
    // 12 targets times 12 sources. The count catches a fold that silently expands to fewer pairs,
    // which would otherwise pass with nothing checked.
    EXPECT_EQ(checked, 144);
}

// The worked cases of the conversion rules, through the descriptors.
TEST(NativePairs, SetFromADoubleFollowsTheTable) {
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    // The target is taken by reference, so T must have the reference removed before it can select
    // a descriptor. d is the lambda's own copy, which lives until set has returned.
    auto fromD = [&](auto& target, double d) {
        typedef std::remove_reference_t<decltype(target)> T;
        Descriptor const* td = DescriptorHelper<T>::getDescriptor();
        return td->set(Instance(&target, td), Instance(&d, f64));
    };
    int i = 0;
    EXPECT_EQ(fromD(i, 2.9), STATUS_SUCCESS);
    EXPECT_EQ(i, 2);
    fromD(i, -2.9);
    EXPECT_EQ(i, -2);
    unsigned char uc = 0;
    fromD(uc, 300.7);
    EXPECT_EQ(uc, 44);
    signed char sc = 0;
    fromD(sc, 200.0);
    EXPECT_EQ(sc, -56);
    short sh = 0;
    fromD(sh, 40000.0);
    EXPECT_EQ(sh, -25536);
    unsigned int u = 0;
    fromD(u, -1.0);
    EXPECT_EQ(u, 4294967295u);
    bool b = false;
    fromD(b, 0.5);
    EXPECT_TRUE(b);
    for (double d : {0.0, -1.0, kNaN}) {
        // Starting from true on each round makes a set that writes nothing fail the check.
        b = true;
        fromD(b, d);
        EXPECT_FALSE(b) << d;
    }
    float f = 0;
    fromD(f, 0.1);
    EXPECT_EQ(f, 0.1f);
}

// F2: out-of-range doubles and NaN have defined results (saturation, 0) through set as well.
TEST(NativePairs, F2_OutOfRangeAndNaNDoublesGiveDefinedIntegers) {
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* u64 = DescriptorHelper<unsigned long long>::getDescriptor();
    double big = 1e10;
    double nan = kNaN;
    int i = 1;
    EXPECT_EQ(i32->set(Instance(&i, i32), Instance(&big, f64)), STATUS_SUCCESS);
    EXPECT_EQ(i, std::numeric_limits<int>::max());
    // i still holds the int maximum from the call before, so the 0 below proves that NaN is
    // written as a value and not skipped.
    EXPECT_EQ(i32->set(Instance(&i, i32), Instance(&nan, f64)), STATUS_SUCCESS);
    EXPECT_EQ(i, 0);
    unsigned long long u = 0;
    double high = 1.5 * kTwo63;
    EXPECT_EQ(u64->set(Instance(&u, u64), Instance(&high, f64)), STATUS_SUCCESS);
    EXPECT_EQ(u, 13835058055282163712ull);
}

TEST(NativePairs, WorkedCastsThroughTheTables) {
    // source is taken by value so that U loses const: kU64Max then selects the unsigned long long
    // descriptor. The argument's exact type picks the conversion, hence the casts on 200 and -1
    // below.
    auto setFrom = [](auto& target, auto source) {
        typedef std::remove_reference_t<decltype(target)> T;
        typedef decltype(source) U;
        Descriptor const* td = DescriptorHelper<T>::getDescriptor();
        Descriptor const* ud = DescriptorHelper<U>::getDescriptor();
        return td->set(Instance(&target, td), Instance(&source, ud));
    };
    signed char sc = 0;
    EXPECT_EQ(setFrom(sc, static_cast<unsigned char>(200)), STATUS_SUCCESS);
    EXPECT_EQ(sc, -56);
    unsigned long long u = 0;
    EXPECT_EQ(setFrom(u, static_cast<signed char>(-1)), STATUS_SUCCESS);
    EXPECT_EQ(u, kU64Max);
    double d = 0;
    EXPECT_EQ(setFrom(d, kU64Max), STATUS_SUCCESS);
    EXPECT_EQ(d, kTwo64);
    EXPECT_EQ(setFrom(d, true), STATUS_SUCCESS);
    EXPECT_EQ(d, 1.0);
    float f = 0;
    EXPECT_EQ(setFrom(f, 4294967295u), STATUS_SUCCESS);
    EXPECT_EQ(f, 4294967296.0f);
    // bool accepts no integer; no type accepts a float except float.
    bool b = false;
    // The literal 1 is an int, and it would turn b true if it were converted; only a double can
    // set a bool from a number.
    EXPECT_EQ(setFrom(b, 1), STATUS_FAILURE);
    EXPECT_FALSE(b);
    int i = 3;
    EXPECT_EQ(setFrom(i, 1.5f), STATUS_FAILURE);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(setFrom(d, 1.5f), STATUS_FAILURE);
    EXPECT_EQ(setFrom(f, 1.5f), STATUS_SUCCESS);
    EXPECT_EQ(f, 1.5f);
}

// The refusal belongs to get, not to the pair of types: set on the double's descriptor accepts an
// int source. Text is the exception, since get renders the int into a String.
TEST(NativePairs, GetOfAnIntIntoADoubleFails) {
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    int i = 42;
    double d = 9.0;
    EXPECT_EQ(i32->get(Instance(&i, i32), Instance(&d, f64)), STATUS_FAILURE);
    EXPECT_EQ(d, 9.0);
    String text;
    EXPECT_EQ(i32->get(Instance(&i, i32), Instance(&text, StringDescriptor::unique())), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "42");
}

}  // namespace
