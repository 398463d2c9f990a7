// Scalar numerics, the complex helpers and arithmetic, gcd and lcm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "numeric/Numerics.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/StringStream.h"

namespace {

// Pins numeric results at their edges: halves, signed values, infinities, NaN, subnormals and
// 32-bit overflow. The larger groups are tables of cases walked by a loop, with the input or case
// name printed on failure, so a new edge case is usually one more row. The macro chosen is part of
// each check: EXPECT_EQ wants the exact value, EXPECT_DOUBLE_EQ allows four units in the last
// place, and EXPECT_NEAR states its own slack.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumericsDouble, RoundFloorCeilAndPower) {
    struct Case {
        double x;
        int digits;
        double rounded;
    } const cases[] = {
        {1.005, 2, 1.0},  // 1.005 * 100 + 0.5 is just below 101 in binary
        {2.5, 0, 3.0},    {-2.5, 0, -2.0}, {1234.0, -2, 1200.0}, {1250.0, -2, 1300.0}, {0.125, 2, 0.13},
    };
    // The expected values follow floor(x * 10^digits + 0.5) / 10^digits, so halves go up and not
    // away from zero: -2.5 gives floor(-2.0) = -2, and 1250 with -2 digits gives floor(13.0) * 100
    // = 1300.
    for (Case const& c : cases) EXPECT_DOUBLE_EQ(c.rounded, Numerics<double>::round(c.x, c.digits)) << c.x;

    EXPECT_EQ(-1.0, Numerics<double>::getFloor(-0.5));
    EXPECT_EQ(3.0, Numerics<double>::getFloor(3.0));
    EXPECT_EQ(3.0, Numerics<double>::getCeil(2.1));
    EXPECT_EQ(-2.0, Numerics<double>::getCeil(-2.1));
    // Doubles are 2 apart here, so the sum is exact. It is also far beyond 32 bits, so a floor
    // that went through a 32-bit int would fail.
    double big = std::ldexp(1.0, 53) + 2.0;  // already integral
    EXPECT_EQ(big, Numerics<double>::getFloor(big));
    EXPECT_EQ(-big, Numerics<double>::getCeil(-big));
    EXPECT_EQ(1024.0f, Numerics<float>::power(2.0f, 10));
    EXPECT_EQ(0.125, Numerics<double>::power(2.0, -3));
}

TEST(NumericsDouble, MapsToTheMathsLibrary) {
    EXPECT_DOUBLE_EQ(M_PI / 2, Numerics<double>::arctangent(1.0, 0.0));  // ordinate first
    EXPECT_DOUBLE_EQ(0.0, Numerics<double>::arctangent(0.0, 1.0));
    EXPECT_DOUBLE_EQ(M_PI / 4, Numerics<double>::arctan(1.0));
    EXPECT_DOUBLE_EQ(M_PI / 2, Numerics<double>::arcsine(1.0));
    EXPECT_DOUBLE_EQ(-1.0, Numerics<double>::cosine(M_PI));
    EXPECT_DOUBLE_EQ(1.0, Numerics<double>::sine(M_PI / 2));
    EXPECT_NEAR(1.0, Numerics<double>::tangent(M_PI / 4), 1e-15);
    EXPECT_DOUBLE_EQ(M_E, Numerics<double>::exponent(1.0));
    EXPECT_DOUBLE_EQ(3.0, Numerics<double>::squareRoot(9.0));
    EXPECT_DOUBLE_EQ(1.0, Numerics<double>::naturalLog(M_E));
    EXPECT_DOUBLE_EQ(3.0, Numerics<double>::log10(1000.0));
    EXPECT_EQ(2.5, Numerics<double>::absolute(-2.5));
    EXPECT_TRUE(std::isnan(Numerics<double>::squareRoot(-1.0)));
}

TEST(NumericsFloat, SinglePrecisionWhereSaid) {
    EXPECT_EQ(std::sqrt(2.0f), Numerics<float>::squareRoot(2.0f));
    EXPECT_EQ(1.5f, Numerics<float>::absolute(-1.5f));
    EXPECT_EQ(3.0f, Numerics<float>::round(2.5f, 0));
    EXPECT_EQ(-2.0f, Numerics<float>::round(-2.5f, 0));
    EXPECT_FLOAT_EQ(1.25f, Numerics<float>::round(1.2549f, 2));
    EXPECT_EQ(-1.0f, Numerics<float>::getFloor(-0.5f));
    EXPECT_FLOAT_EQ(static_cast<float>(std::atan2(1.0, 2.0)), Numerics<float>::arctangent(1.0f, 2.0f));
}

TEST(ComplexHelpers, ToleranceEqualityAndTests) {
    struct Case {
        Complex<double> a, b;
        bool equal;
    } const cases[] = {
        {{0, 0}, {1e-14, 0}, true},  {{0, 0}, {2e-14, 0}, false}, {{0, 0}, {0, -1e-14}, true},
        {{1, 1}, {1, 1.1}, false},   {{kNaN, 0}, {kNaN, 0}, false}, {{0, kNaN}, {0, 0}, false},
        {{kInf, 0}, {kInf, 0}, true},  {{kInf, 0}, {-kInf, 0}, false},
    };
    // The tolerance takes in a difference of 1e-14 and leaves out 2e-14. Equal infinities need
    // more than a difference test, since inf - inf is NaN and would compare as unequal; NaN equals
    // nothing, itself included.
    for (Case const& c : cases)
        EXPECT_EQ(c.equal, c.a == c.b) << c.a.real << "," << c.a.imaginary << " vs " << c.b.real;
    // The tolerance is a strict bound: with 0.0 even identical values are not almost equal,
    // because 0 < 0 is false.
    EXPECT_FALSE(isAlmostEqual({1, 1}, {1, 1}, 0.0));
    EXPECT_TRUE(isAlmostEqual({1, 1}, {1.05, 0.95}, 0.1));
    EXPECT_FALSE(isAlmostEqual({1, 1}, {1.1, 1}, 0.1));
    EXPECT_TRUE(isZero({0, -std::numeric_limits<double>::epsilon()}));
    // isZero is much tighter than ==: 3e-16 is above the double epsilon of about 2.2e-16 and is
    // refused here, yet == would take it as equal to zero.
    EXPECT_FALSE(isZero({0, 3e-16}));
    EXPECT_DOUBLE_EQ(90.0, degree({0, 1}));
    EXPECT_DOUBLE_EQ(M_PI, radian({-1, 0}));
    Complex<double> p = polar(2.0, 0.0);
    EXPECT_EQ(2.0, p.real);
    EXPECT_EQ(0.0, p.imaginary);
    EXPECT_DOUBLE_EQ(5.0, absolute({3, -4}));
}

TEST(ComplexHelpers, WriteLineIsOneBasedWithTwoBlanks) {
    String text;
    {
        // The block ends the writer and its stream before text is read.
        StringStream stream(&text);
        Writer writer(&stream);
        EXPECT_EQ(STATUS_SUCCESS, writeLine(writer, 0, 4, Complex<double>(2.5, -1)));
        writer.flushBuffer();
    }
    EXPECT_EQ("1  5  2.5  -1\n", std::string(text.get()));
}

// Division by tiny and huge numbers, zero, infinities and NaN: results must be the true quotient
// where it is representable, infinite where it is not, and NaN only for undefined forms.
TEST(ComplexArithmetic, EdgeCases) {
    enum Op { MUL, DIV };
    enum Expect { EXACT, INF, NOT_NAN_INF, IS_NAN };
    struct Case {
        char const* name;
        Complex<double> a;
        Op op;
        Complex<double> b;
        Expect expect;
        Complex<double> result;
    } const cases[] = {
        {"tiny divisor", {1, 1}, DIV, {1e-300, 1e-300}, EXACT, {1e300, 0}},
        {"huge by huge", {1e300, 1e300}, DIV, {1e300, 1e300}, EXACT, {1, 0}},
        {"huge divisor", {1, 0}, DIV, {0, 1e300}, EXACT, {0, -1e-300}},
        {"subnormal divisor", {4e-320, 0}, DIV, {2e-320, 0}, EXACT, {2, 0}},
        {"plain", {1, 2}, DIV, {3, 4}, EXACT, {0.44, 0.08}},
        {"by zero", {1, 1}, DIV, {0, 0}, INF, {}},
        {"infinite numerator", {kInf, 0}, DIV, {1, 1}, INF, {}},
        {"by infinity", {1, 1}, DIV, {kInf, 0}, EXACT, {0, 0}},
        {"zero by zero", {0, 0}, DIV, {0, 0}, IS_NAN, {}},
        {"inf by inf", {kInf, 0}, DIV, {kInf, 0}, IS_NAN, {}},
        {"NaN numerator", {kNaN, 1}, DIV, {1, 1}, IS_NAN, {}},
        {"NaN divisor", {1, 1}, DIV, {1, kNaN}, IS_NAN, {}},
        {"inf times finite", {kInf, 0}, MUL, {1, 1}, INF, {}},
        {"inf times i", {kInf, kInf}, MUL, {0, 1}, INF, {}},
        {"huge product", {1e200, 0}, MUL, {1e200, 0}, INF, {}},
        {"product", {1, 2}, MUL, {3, 4}, EXACT, {-5, 10}},
        {"NaN product", {kNaN, 0}, MUL, {1, 0}, IS_NAN, {}},
    };
    // The extreme rows defeat the textbook quotient, which divides by the squared modulus of b:
    // for 1e-300 the squares underflow to 0, for 1e300 they overflow to infinity, though the
    // quotients 1e300 and 1 are representable.
    for (Case const& c : cases) {
        Complex<double> r = c.op == DIV ? c.a / c.b : c.a * c.b;
        bool anyNaN = std::isnan(r.real) || std::isnan(r.imaginary);
        bool anyInf = std::isinf(r.real) || std::isinf(r.imaginary);
        switch (c.expect) {
            case EXACT:
                // The slack is relative, so an expected real part of 0 must come out as exactly 0.
                // The imaginary part has 1e-320 added, which lets a subnormal residue pass where 0
                // is expected.
                EXPECT_NEAR(c.result.real, r.real, std::fabs(c.result.real) * 1e-15) << c.name;
                EXPECT_NEAR(c.result.imaginary, r.imaginary, std::fabs(c.result.imaginary) * 1e-15 + 1e-320)
                    << c.name;
                break;
            // One infinite part is enough, even beside a NaN: a complex value with an infinite
            // part counts as infinite.
            case INF: EXPECT_TRUE(anyInf) << c.name << ": " << r.real << "," << r.imaginary; break;
            case NOT_NAN_INF: EXPECT_FALSE(anyNaN || anyInf) << c.name; break;
            case IS_NAN: EXPECT_TRUE(anyNaN) << c.name; break;
        }
    }
    Complex<double> z(1, 2);
    z += Complex<double>(1, -1);
    z -= Complex<double>(0.5, 0);
    EXPECT_EQ(1.5, z.real);
    EXPECT_EQ(1.0, z.imaginary);
    EXPECT_EQ(-1.0, conjugate(z).imaginary);
}

TEST(IntegerHelpers, GcdAndLcm) {
    EXPECT_EQ(7u, gcd(0, 7));
    EXPECT_EQ(7u, gcd(7, 0));
    EXPECT_EQ(0u, gcd(0, 0));
    EXPECT_EQ(6u, gcd(12, 18));
    EXPECT_EQ(12u, lcm(4, 6));
    EXPECT_EQ(0u, lcm(0, 6));
    U32 const a[] = {4, 6, 10};
    U32 const b[] = {4, 0, 6};
    // Folded over the array this is lcm(4, 6) = 12, then lcm(12, 10) = 60. A zero element makes
    // the result 0, and so do a zero count and a null array.
    EXPECT_EQ(60u, lcm(a, 3));
    EXPECT_EQ(0u, lcm(b, 3));
    EXPECT_EQ(4u, lcm(a, 1));
    EXPECT_EQ(0u, lcm(a, 0));
    EXPECT_EQ(0u, lcm(nullptr, 2));
}

// The product a*b wrapped in 32 bits before the division: lcm(65536, 65537) gave a wrong value.
TEST(IntegerHelpers, LcmDoesNotWrap) {
    // The product is 3 * 10^10, beyond 32 bits, but the result 300000 fits: dividing by the gcd of
    // 100000 before multiplying avoids the overflow.
    EXPECT_EQ(100000u * 3u, lcm(100000, 300000));
    EXPECT_EQ(4294901760u, lcm(65535, 65536));
    EXPECT_EQ(0xFFFFFFFFu, lcm(65536, 65537));  // 2^32 + 2^16: beyond 32 bits, clipped
}

}  // namespace
