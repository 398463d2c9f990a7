/*
 * Wraps the C maths library for double and float, and adds complex-number helpers and integer gcd
 * and lcm. The double functions make the library calls; most float ones widen their argument, go
 * through the matching double function and narrow the result. Complex comparisons work part by
 * part with absolute tolerances, so they do not adapt to the magnitude of the values. The array
 * lcm folds the pairwise one, which relies on gcd.
 */
#include "numeric/Numerics.h"

#include <cmath>

#include "system/Stream.h"
#include "system/String.h"
#include "system/Stringizer.h"
#include "system/TypeTraits.h"

double Numerics<double>::arctangent(double const& y, double const& x) { return std::atan2(y, x); }
double Numerics<double>::arctan(double const& x) { return std::atan(x); }
double Numerics<double>::arcsine(double const& x) { return std::asin(x); }
double Numerics<double>::cosine(double const& x) { return std::cos(x); }
double Numerics<double>::sine(double const& x) { return std::sin(x); }
double Numerics<double>::tangent(double const& x) { return std::tan(x); }
double Numerics<double>::exponent(double const& x) { return std::exp(x); }
double Numerics<double>::squareRoot(double const& x) { return std::sqrt(x); }
double Numerics<double>::naturalLog(double const& x) { return std::log(x); }
double Numerics<double>::log10(double const& x) { return std::log10(x); }
double Numerics<double>::power(double const& x, int const& n) { return std::pow(x, static_cast<double>(n)); }
double Numerics<double>::getFloor(double const& x) { return std::floor(x); }
double Numerics<double>::getCeil(double const& x) { return std::ceil(x); }
// Adding 0.5 before the floor sends halves towards positive infinity: 2.5 gives 3, but -2.5 gives
// -2. Negative digits round left of the decimal point: 1234 with digits -2 goes to 12.34, then 12,
// then 1200.
double Numerics<double>::round(double const& x, int const& digits) {
    double scale = std::pow(10.0, static_cast<double>(digits));
    return std::floor(x * scale + 0.5) / scale;
}
double Numerics<double>::absolute(double const& x) { return std::fabs(x); }

namespace {
// Takes one-argument functions only, so arctangent and power convert their arguments themselves.
// Float to double is exact, which leaves rounding to the double function and the final narrowing.
inline float viaDouble(double (*f)(double const&), float x) { return static_cast<float>(f(static_cast<double>(x))); }
}  // namespace

float Numerics<float>::arctangent(float const& y, float const& x) {
    return static_cast<float>(Numerics<double>::arctangent(y, x));
}
float Numerics<float>::arctan(float const& x) { return viaDouble(&Numerics<double>::arctan, x); }
float Numerics<float>::arcsine(float const& x) { return viaDouble(&Numerics<double>::arcsine, x); }
float Numerics<float>::cosine(float const& x) { return viaDouble(&Numerics<double>::cosine, x); }
float Numerics<float>::sine(float const& x) { return viaDouble(&Numerics<double>::sine, x); }
float Numerics<float>::tangent(float const& x) { return viaDouble(&Numerics<double>::tangent, x); }
float Numerics<float>::exponent(float const& x) { return viaDouble(&Numerics<double>::exponent, x); }
float Numerics<float>::squareRoot(float const& x) { return std::sqrt(x); }
float Numerics<float>::naturalLog(float const& x) { return viaDouble(&Numerics<double>::naturalLog, x); }
float Numerics<float>::log10(float const& x) { return viaDouble(&Numerics<double>::log10, x); }
float Numerics<float>::power(float const& x, int const& n) {
    return static_cast<float>(Numerics<double>::power(x, n));
}
float Numerics<float>::getFloor(float const& x) { return viaDouble(&Numerics<double>::getFloor, x); }
float Numerics<float>::getCeil(float const& x) { return viaDouble(&Numerics<double>::getCeil, x); }
float Numerics<float>::round(float const& x, int const& digits) {
    // Narrowing the scale first keeps the product and sum below in float, so a value close to a
    // half may round differently from the double version.
    float scale = static_cast<float>(std::pow(10.0, static_cast<double>(digits)));
    float t = x * scale + 0.5f;
    float floored = static_cast<float>(std::floor(static_cast<double>(t)));
    return floored / scale;
}
float Numerics<float>::absolute(float const& x) { return std::fabs(x); }

namespace {
// Absolute, not relative: near 1 it spans about 45 neighbouring doubles, while near 1000
// neighbours lie about 1.1e-13 apart and only identical parts match.
constexpr double kEqualTolerance = 1e-14;

// Testing b against bounds, not the difference against the tolerance, lets equal infinities match;
// inf - inf would be NaN.
inline bool partEqual(double a, double b) { return b >= a - kEqualTolerance && b <= a + kEqualTolerance; }
}  // namespace

bool operator==(Complex<double> const& a, Complex<double> const& b) {
    return partEqual(a.real, b.real) && partEqual(a.imaginary, b.imaginary);
}

double absolute(Complex<double> const& z) { return std::sqrt(z.real * z.real + z.imaginary * z.imaginary); }

double radian(Complex<double> const& z) { return std::atan2(z.imaginary, z.real); }

double degree(Complex<double> const& z) { return std::atan2(z.imaginary, z.real) * 180.0 / 3.141592653589793; }

Complex<double> polar(double magnitude, double angle) {
    return Complex<double>(magnitude * std::cos(angle), magnitude * std::sin(angle));
}

Status writeLine(Writer& writer, int row, int column, Complex<double> const& z) {
    return writer.writeItem(String::format("%0  %1  %2  %3\n", row + 1, column + 1, z.real, z.imaginary));
}

// A NaN part fails its range test, so such a value does not count as zero.
bool isZero(Complex<double> const& z) {
    double const e = TypeTraits<double>::EPSILON;
    return z.real >= -e && z.real <= e && z.imaginary >= -e && z.imaginary <= e;
}

// Works on differences, so unlike operator== it gives false for two equal infinities, and also for
// a NaN part.
bool isAlmostEqual(Complex<double> const& a, Complex<double> const& b, double tolerance) {
    return std::fabs(a.real - b.real) < tolerance && std::fabs(a.imaginary - b.imaginary) < tolerance;
}

// Each remainder is smaller than h, so the loop must end, and h is tested before it divides. For
// 12 and 18 the pair (g, h) runs (18, 12), (12, 6), (6, 0), giving 6.
U32 gcd(U32 a, U32 b) {
    U32 g = a > b ? a : b;
    U32 h = a > b ? b : a;
    while (h != 0) {
        U32 r = g % h;
        g = h;
        h = r;
    }
    return g;
}

U32 lcm(U32 a, U32 b) {
    // Also keeps the division below from meeting gcd(0, 0), which is 0.
    if (a == 0 || b == 0) return 0;
    U64 product = static_cast<U64>(a / gcd(a, b)) * b;
    return product > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<U32>(product);
}

// Folds from the left: 4, 6, 10 gives 12, then 60. Once clipped, the result stays at 0xFFFFFFFF,
// since an lcm is never below its operands; only a later zero changes it, to 0.
U32 lcm(U32 const* values, int count) {
    if (values == nullptr || count < 1) return 0;
    U32 result = values[0];
    for (int i = 1; i < count; ++i) result = lcm(result, values[i]);
    return result;
}
