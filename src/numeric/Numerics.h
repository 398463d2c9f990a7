// Numerics<T>: the elementary scalar maths of the system for double and float, as static
// functions over the C maths library; the helpers on Complex<double> (tolerance equality,
// magnitude, angle, polar form, one text line); integer gcd and lcm.
// Stateless, lock-free and allocation-free, except writeLine, which formats one text line.
#pragma once

#include "numeric/Complex.h"
#include "system/Types.h"

class Writer;

template <class T>
class Numerics;

#define TAVO_NUMERICS_MEMBERS(T)                              \
    static T arctangent(T const& y, T const& x);              \
    static T arctan(T const& x);                              \
    static T arcsine(T const& x);                             \
    static T cosine(T const& x);                              \
    static T sine(T const& x);                                \
    static T tangent(T const& x);                             \
    static T exponent(T const& x);                            \
    static T squareRoot(T const& x);                          \
    static T naturalLog(T const& x);                          \
    static T log10(T const& x);                               \
    static T power(T const& x, int const& n);                 \
    static T getFloor(T const& x);                            \
    static T getCeil(T const& x);                             \
    /* floor(x * 10^digits + 0.5) / 10^digits: halves go up */ \
    static T round(T const& x, int const& digits);            \
    static T absolute(T const& x);

// atan2, atan, asin, cos, sin, tan, exp, sqrt, log, log10, pow, floor, ceil, fabs of double.
template <>
class Numerics<double> {
public:
    TAVO_NUMERICS_MEMBERS(double)
};

// The double functions on float arguments, narrowed back; squareRoot and absolute work in single
// precision, round in mixed precision (the scale in double, the sum and division in float).
template <>
class Numerics<float> {
public:
    TAVO_NUMERICS_MEMBERS(float)
};

#undef TAVO_NUMERICS_MEMBERS

// Parts within 1e-14 of each other (bounds inclusive); a NaN part makes the values unequal.
bool operator==(Complex<double> const& a, Complex<double> const& b);
inline bool operator!=(Complex<double> const& a, Complex<double> const& b) { return !(a == b); }
// sqrt(real^2 + imaginary^2).
double absolute(Complex<double> const& z);
// atan2(imaginary, real), in radians / in degrees.
double radian(Complex<double> const& z);
double degree(Complex<double> const& z);
// (magnitude cos(angle), magnitude sin(angle)).
Complex<double> polar(double magnitude, double angle);
// Writes "<row+1>  <column+1>  <real>  <imaginary>\n"; the writer's status.
Status writeLine(Writer& writer, int row, int column, Complex<double> const& z);
// Both parts within [-EPSILON, +EPSILON] of the double type.
bool isZero(Complex<double> const& z);
// Both parts differ by strictly less than tolerance (tolerance 0: never).
bool isAlmostEqual(Complex<double> const& a, Complex<double> const& b, double tolerance);

// Euclid's algorithm; gcd(a, 0) = a, gcd(0, 0) = 0.
U32 gcd(U32 a, U32 b);
// 0 when either is 0. The product is formed in 64 bits, so it never wraps; a result beyond
// 32 bits is clipped to 0xFFFFFFFF (an lcm that large fits no 32-bit use).
U32 lcm(U32 a, U32 b);
// lcm over values[0..count-1]; 0 for count < 1 or a null array.
U32 lcm(U32 const* values, int count);
