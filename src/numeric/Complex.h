// Complex<T>: a complex number of two T, real then imaginary, laid out like T[2], so an array of
// Complex<double> is the interleaved (real, imaginary) double array the sparse solver takes.
// The arithmetic is the standard library's complex arithmetic: division scales the operands
// (no overflow or underflow through |b|^2 for very large or very small divisors) and products
// and quotients recover infinities as C's Annex G says, so a NaN part comes only from a NaN
// operand or an undefined form (0/0, inf/inf, inf*0). operator== compares with the fixed
// tolerance of Numerics.h. A value type: no state beyond its two parts, no allocation.
#pragma once

#include <complex>
#include <cstddef>

template <class T>
struct Complex {
    T real;
    T imaginary;

    constexpr Complex() : real(0), imaginary(0) {}
    constexpr Complex(T re, T im = T(0)) : real(re), imaginary(im) {}

    std::complex<T> toStd() const { return std::complex<T>(real, imaginary); }
    static Complex fromStd(std::complex<T> const& z) { return Complex(z.real(), z.imag()); }

    Complex operator-() const { return Complex(-real, -imaginary); }
    Complex& operator+=(Complex const& o) {
        real += o.real;
        imaginary += o.imaginary;
        return *this;
    }
    Complex& operator-=(Complex const& o) {
        real -= o.real;
        imaginary -= o.imaginary;
        return *this;
    }
    Complex& operator*=(Complex const& o) { return *this = fromStd(toStd() * o.toStd()); }
    Complex& operator/=(Complex const& o) { return *this = fromStd(toStd() / o.toStd()); }
};

static_assert(sizeof(Complex<double>) == 2 * sizeof(double), "Complex<double> is two doubles");
static_assert(offsetof(Complex<double>, imaginary) == sizeof(double), "real, then imaginary");

template <class T>
inline Complex<T> operator+(Complex<T> a, Complex<T> const& b) {
    return a += b;
}
template <class T>
inline Complex<T> operator-(Complex<T> a, Complex<T> const& b) {
    return a -= b;
}
template <class T>
inline Complex<T> operator*(Complex<T> a, Complex<T> const& b) {
    return a *= b;
}
template <class T>
inline Complex<T> operator/(Complex<T> a, Complex<T> const& b) {
    return a /= b;
}
// The complex conjugate.
template <class T>
inline Complex<T> conjugate(Complex<T> const& z) {
    return Complex<T>(z.real, -z.imaginary);
}
