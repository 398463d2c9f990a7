// Bounded text formatting: see TavoText.h.
#include "executive/TavoText.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" void safesprintf(char* buffer, int size, const char* prefix, const char* format, ...)
{
    if (buffer == nullptr || format == nullptr || size <= 1) {
        return;
    }
    size_t room = static_cast<size_t>(size);
    size_t used = 0;
    if (prefix != nullptr) {
        used = strnlen(prefix, room - 1);
        memcpy(buffer, prefix, used);
    }
    buffer[used] = '\0';
    size_t left = room - used - 1;  // the formatted part leaves one byte unused
    if (left <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    if (vsnprintf(buffer + used, left, format, args) < 0) {
        buffer[used] = '\0';
    }
    va_end(args);
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

int slowFixed(char* out, int room, double value, int decimals)
{
    int n = snprintf(out, static_cast<size_t>(room), "%.*f", decimals, value);
    if (n < 0 || n >= room) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

}  // namespace

extern "C" int TavoFormatFixed(char* out, int room, double value, int decimals)
{
    if (out == nullptr || room <= 0) return -1;
    if (decimals < 0 || decimals > 9) return slowFixed(out, room, value, decimals);
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);
    const double scale = kPow10[decimals];
    const double p = a * scale;
    // Below 2^52 the product keeps a fraction; its rounding error is exactly a*scale - p.
    if (!(p < 4503599627370496.0)) return slowFixed(out, room, value, decimals);
    const double e = std::fma(a, scale, -p);
    const double whole = std::floor(p);
    const double f = p - whole;  // exact
    uint64_t n = static_cast<uint64_t>(whole);
    // The exact fraction is f + e: compare it with one half without rounding anything.
    // Below a quarter it is below one half whatever e (at most half an ulp of p); from a quarter on,
    // f - 0.5 is exact.
    if (f >= 0.25) {
        const double d = f - 0.5;
        if (d > -e || (d == -e && (n & 1u) != 0)) ++n;
    }
    char digits[32];
    int len = 0;
    const uint64_t unit = kPow10Int[decimals];
    uint64_t intPart = n / unit;
    uint64_t frac = n % unit;
    char rev[24];
    int r = 0;
    do {
        rev[r++] = static_cast<char>('0' + intPart % 10);
        intPart /= 10;
    } while (intPart != 0);
    if (negative) digits[len++] = '-';
    while (r > 0) digits[len++] = rev[--r];
    if (decimals > 0) {
        digits[len++] = '.';
        for (int i = decimals - 1; i >= 0; --i) {
            digits[len + i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        len += decimals;
    }
    if (len >= room) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, digits, static_cast<size_t>(len));
    out[len] = '\0';
    return len;
}
