// Text conversions of the native types and String.
#include "system/Conversions.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

using ConversionsShort::foldDigits;
using ConversionsShort::loadUpTo8;
using ConversionsShort::parseShortPlainDecimal;
using ConversionsShort::parsePlainIntegerWhole;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

template <class T>
int integerChars(T v, char* out) {
    return static_cast<int>(std::to_chars(out, out + kValueCharsRoom, v).ptr - out);
}

constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The decimal digits of v at the end of the 24 bytes at out, two at a time; their count.
int decimalDigits(U64 v, char* out) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = out + 24;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (v >= 10) {
        *--p = kPairs[v * 2 + 1];
        *--p = kPairs[v * 2];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return static_cast<int>(out + 24 - p);
}

// A dyadic value (an integer over a power of two, as counts, halves and binary steps are) is
// exactly the decimal m / 10^k with k that power; false for any other value and for more than
// 15 significant digits.
bool dyadicDecimal(double a, U64& m, int& k) {
    static constexpr U64 kPow5[16] = {1ull,          5ull,          25ull,          125ull,
                                      625ull,        3125ull,       15625ull,       78125ull,
                                      390625ull,     1953125ull,    9765625ull,     48828125ull,
                                      244140625ull,  1220703125ull, 6103515625ull,  30517578125ull};
    constexpr U64 kLimit = 1000000000000000ull;
    U64 bits;
    std::memcpy(&bits, &a, sizeof bits);
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0) return false;
    U64 mantissa = (bits & ((U64{1} << 52) - 1)) | U64{1} << 52;
    int zeros = __builtin_ctzll(mantissa);
    mantissa >>= zeros;
    int e = biased - 1075 + zeros;  // a = mantissa * 2^e, mantissa odd
    if (e >= 0) {
        if (e > 10) return false;
        m = mantissa << e;
        k = 0;
        return m < kLimit;
    }
    if (-e > 15) return false;
    k = -e;
    // m / 10^k = mantissa * 5^k / (2^k * 5^k).
    return !__builtin_mul_overflow(mantissa, kPow5[k], &m) && m < kLimit;
}

// The decimal m / 10^k of at most 15 significant digits whose nearest double is a; false when
// there is none.
bool nearestDecimal(double a, U64& m, int& k) {
    for (k = 0; k < 16; ++k) {
        double scaled = a * kPow10[k];
        if (scaled >= 1e15) return false;
        // The nearest integer (scaled is positive and below 2^63; no call to floor).
        double rounded = static_cast<double>(static_cast<U64>(scaled + 0.5));
        // A cheap first test (the product's rounding stays far below it), then the exact one.
        if (std::fabs(scaled - rounded) > scaled * 1e-14 || rounded == 0 || rounded / kPow10[k] != a) continue;
        m = static_cast<U64>(rounded);
        return true;
    }
    return false;
}

// The text std::to_chars gives a double that is a decimal of at most 15 significant digits and
// comes out in fixed notation (most data: 42, 0.125, 1234.5), written into out; 0 for any other
// value, which std::to_chars then writes. Why it is the same text: the decimal m / 10^k found
// here is the double's exact value (dyadic) or the one whose nearest double it is (the division
// of two exact doubles rounds correctly), and two distinct decimals of at most 15 digits never
// round to one double, so no shorter text reads back as v; the notation is fixed when its text
// is no longer than the scientific one, as std::to_chars chooses.
int shortFixed(double v, char* out) {
    double a = v < 0 ? -v : v;
    if (!(a >= 1e-5 && a < 1e15)) return 0;
    U64 m = 0;
    int k = 0;
    if (!dyadicDecimal(a, m, k) && !nearestDecimal(a, m, k)) return 0;
    char buffer[24];
    int length = decimalDigits(m, buffer);
    char const* digits = buffer + sizeof(buffer) - length;
    int significant = length;
    if (k == 0)
        while (significant > 1 && digits[significant - 1] == '0') --significant;
    int exponent = length - 1 - k;
    int scientific = (significant == 1 ? 1 : significant + 1) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
    int fixed = k == 0 ? length : length > k ? length + 1 : 2 + k;
    if (fixed > scientific) return 0;
    char* p = out;
    if (v < 0) *p++ = '-';
    if (k == 0) {
        String::copyBytes(p, digits, length);
        p += length;
    } else if (length > k) {
        String::copyBytes(p, digits, length - k);
        p += length - k;
        *p++ = '.';
        String::copyBytes(p, digits + length - k, k);
        p += k;
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = length; i < k; ++i) *p++ = '0';
        String::copyBytes(p, digits, length);
        p += length;
    }
    return static_cast<int>(p - out);
}

template <class T>
int floatingChars(T v, char* out) {
    char const* word = nullptr;
    if (std::isnan(v))
        word = "NaN";
    else if (std::isinf(v))
        word = v < 0 ? "-Infinity" : "Infinity";
    if (word != nullptr) {
        int n = static_cast<int>(std::strlen(word));
        std::memcpy(out, word, static_cast<size_t>(n));
        return n;
    }
    int n = 0;
    if constexpr (std::is_same_v<T, double>) n = shortFixed(v, out);
    if (n == 0) n = static_cast<int>(std::to_chars(out, out + kValueCharsRoom, v).ptr - out);
    return n;
}

template <class T>
int appendChars(T const& v, String& out) {
    char text[kValueCharsRoom];
    int n = valueToChars(v, text);
    out.append(text, n);
    return n;
}

// Blanks, an optional sign, then the longest run of digits; the value must fit T.
template <class T>
int parseInteger(String const& text, T& v, char const** stop = nullptr) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (p == nullptr) return 0;
    while (p < end && isBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (negative && !std::is_signed_v<T>) return 0;
    if (p >= end || *p < '0' || *p > '9') return 0;
    using Wide = unsigned long long;
    const Wide limit = negative ? static_cast<Wide>(std::numeric_limits<T>::max()) + 1
                                : static_cast<Wide>(std::numeric_limits<T>::max());
    Wide magnitude = 0;
    bool overflow = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        Wide digit = static_cast<Wide>(*p - '0');
        if (magnitude > (limit - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (overflow) return 0;
    if (negative) {
        // Two's complement of the magnitude, computed without signed overflow.
        v = static_cast<T>(static_cast<long long>(0 - magnitude));
    } else {
        v = static_cast<T>(magnitude);
    }
    if (stop != nullptr) *stop = p;
    return 1;
}

bool matchesWordNoCase(char const* p, char const* end, char const* word) {
    for (; *word != '\0'; ++word, ++p) {
        if (p >= end) return false;
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return true;
}

// A plain decimal ("-12.375": at most 15 digits, no exponent) is an integer below 2^53 over a power
// of ten below 10^16, both exact in a double, so one division rounds it exactly as a full decimal
// conversion does. False for anything else (the caller converts it in full).
bool parseShortDecimal(char const* p, char const* end, double& v, char const*& stop) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    U64 mantissa = 0;
    int digits = 0;
    auto takeDigits = [&] {
        char const* from = p;
        for (; p < end && *p >= '0' && *p <= '9' && digits <= 15; ++p, ++digits) mantissa = mantissa * 10 + U64(*p - '0');
        return static_cast<int>(p - from);
    };
    if (takeDigits() == 0) return false;
    int fraction = 0;
    if (p < end && *p == '.') {
        ++p;
        fraction = takeDigits();
    }
    // More digits, an exponent or a second point: the full conversion decides.
    if (digits > 15 || (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E'))) return false;
    double value = static_cast<double>(mantissa) / kPowers[fraction];
    v = negative ? -value : value;
    stop = p;
    return true;
}

bool startsWith(char const* p, char const* end, char const* word, std::size_t n) {
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// A non-finite value reads only in the writers' spellings ("NaN", "Infinity", "-Infinity"): the
// others std::from_chars takes ("nan", "inf", "-nan", "infinity", "nan(1)") are no text of ours,
// and a mistyped value must not become a number no table can hold. 1 when p starts such a word
// (v and stop set), -1 when it starts another word (refused), 0 when it starts no word.
template <class T>
int parseNonFiniteWord(char const* p, char const* end, T& v, char const*& stop) {
    bool negative = p < end && *p == '-';
    char const* q = p + negative;
    if (q >= end) return 0;
    char c = *q;
    if ((c >= '0' && c <= '9') || c == '.') return 0;
    if (!negative && startsWith(q, end, "NaN", 3)) {
        v = std::numeric_limits<T>::quiet_NaN();
        stop = q + 3;
        return 1;
    }
    if (startsWith(q, end, "Infinity", 8)) {
        v = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        stop = q + 8;
        return 1;
    }
    return -1;
}

template <class T>
int parseFloating(String const& text, T& v, char const** stop = nullptr) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (p == nullptr) return 0;
    while (p < end && isBlank(*p)) ++p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) return 0;
    }
    char const* after = p;
    switch (parseNonFiniteWord(p, end, v, after)) {
        case 1:
            if (stop != nullptr) *stop = after;
            return 1;
        case -1: return 0;
        default: break;
    }
    if constexpr (std::is_same_v<T, double>) {
        if (parseShortDecimal(p, end, v, after)) {
            if (stop != nullptr) *stop = after;
            return 1;
        }
    }
    T value;
    auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc()) return 0;
    v = value;
    if (stop != nullptr) *stop = r.ptr;
    return 1;
}

bool onlyBlanksFrom(char const* p, char const* end) {
    while (p < end && isBlank(*p)) ++p;
    return p == end;
}

// The digits at p (before end) appended to m, eight bytes a round; their count. Past 19 digits
// in all m wraps: the caller goes by the count.
inline int takeDigits(char const*& p, char const* end, U64& m) {
    static constexpr U64 kScale[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    int taken = 0;
    while (p < end) {
        std::ptrdiff_t n = end - p;
        U64 x = loadUpTo8(p, n < 8 ? n : 8) ^ 0x3030303030303030ull;
        U64 nonDigits = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
        int run = nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) >> 3;
        if (run == 0) break;
        m = m * kScale[run] + foldDigits(x, run);
        p += run;
        taken += run;
        if (run < 8) break;
    }
    return taken;
}

enum class PlainNumber {
    Parsed,  // read here, exactly
    Long,    // the plain form, with more digits or a larger power than the exact path takes
    Other,   // any other text
};

// The whole text as the encoder writes a number: an optional '-', digits, an optional fraction and
// an optional exponent of at most four digits, nothing before or after. When its digits form an
// integer m of at most 2^53 and the net power of ten k lies within +-22, m and 10^|k| are exact
// doubles and one multiplication or division rounds correctly: the very double of the full
// conversion. Other for every other text (blanks, '+', ".5", "5.", a longer exponent, words),
// which the full parse then takes with its own rules.
PlainNumber parsePlainDecimalWhole(char const* p, char const* end, double& v) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    bool negative = p < end && *p == '-';
    p += negative;
    U64 m = 0;
    int digits = takeDigits(p, end, m);
    if (digits == 0) return PlainNumber::Other;
    int fraction = 0;
    if (p < end && *p == '.') {
        ++p;
        fraction = takeDigits(p, end, m);
        if (fraction == 0) return PlainNumber::Other;
        digits += fraction;
    }
    int k = -fraction;
    if (p != end) {
        if (*p != 'e' && *p != 'E') return PlainNumber::Other;
        ++p;
        bool below = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        char const* from = p;
        int exponent = 0;
        unsigned digit = 0;
        while (p < end && p - from < 4 && (digit = static_cast<unsigned char>(*p) - unsigned('0')) < 10) {
            exponent = exponent * 10 + static_cast<int>(digit);
            ++p;
        }
        if (p == from || p != end) return PlainNumber::Other;
        k += below ? -exponent : exponent;
    }
    // Past 19 digits m may have wrapped; past 2^53 it is no longer exact.
    if (digits > 19 || m > (U64{1} << 53) || k < -22 || k > 22) return PlainNumber::Long;
    double value = static_cast<double>(m);
    value = k >= 0 ? value * kPowers[k] : value / kPowers[-k];
    v = negative ? -value : value;
    return PlainNumber::Parsed;
}

// The prefix parse, accepted only when nothing but blanks follows; v unchanged otherwise.
template <class T>
int parseWhole(String const& text, T& v) {
    T parsed = v;
    char const* stop = nullptr;
    int ok = 0;
    if constexpr (std::is_floating_point_v<T>)
        ok = parseFloating(text, parsed, &stop);
    else
        ok = parseInteger(text, parsed, &stop);
    if (ok == 0 || !onlyBlanksFrom(stop, text.getEnd())) return 0;
    v = parsed;
    return 1;
}

template <class T>
__attribute__((noinline)) int parseWholeOutOfLine(String const& text, T& v) {
    return parseWhole(text, v);
}

// The whole-text parse with the plain forms first; the general parse stays out of line, so the
// plain path needs no stack frame.
template <class T>
int parseWholeFast(String const& text, T& v) {
    if (parsePlainIntegerWhole(text.getBegin(), text.getEnd(), v)) return 1;
    return parseWholeOutOfLine(text, v);
}

// The longer plain forms of a double, then the full parse; out of line, so that the short path
// keeps to a few registers.
// A text std::from_chars reads whole (no blank, no '+') is read by the full parse to the very same
// double: its shorter tries are exact, so they agree with the correctly rounded conversion.
__attribute__((noinline)) int parseLongerDoubleWhole(String const& text, double& v) {
    char const* begin = text.getBegin();
    char const* end = text.getEnd();
    // 17 bytes or more past the sign: 16 digits or more, or a long exponent form.
    bool convert = end - begin - (begin < end && *begin == '-') > 16;
    if (!convert) {
        switch (parsePlainDecimalWhole(begin, end, v)) {
            case PlainNumber::Parsed:
                return 1;
            case PlainNumber::Long:
                convert = true;
                break;
            case PlainNumber::Other:
                break;
        }
    }
    // A word (a non-finite spelling) is left to the full parse, which knows which ones are ours.
    char const* first = begin + (begin < end && *begin == '-');
    if (convert && first < end && ((*first >= '0' && *first <= '9') || *first == '.')) {
        double value = 0;
        auto r = std::from_chars(begin, end, value, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr == end) {
            v = value;
            return 1;
        }
    }
    return parseWhole(text, v);
}

// --- RTvalueToString: one printf conversion, its length modifier adapted to the value ---

enum class ValueClass { Signed, Unsigned, Char, Floating, Bool, Text };

struct Conversion {
    char format[160];  // the rebuilt format, with one conversion
    char type;         // the conversion character, 0 when the format is unusable
};

// Rebuilds `format` with its one conversion given `modifier` and `conversion` (0: keep). Returns
// the conversion character found, or 0 when the format has none, more than one, or is too long.
char rebuild(String const& format, char const* modifier, char (&out)[160], bool starPrecision,
             char forceConversion) {
    char const* p = format.getBegin();
    char const* end = format.getEnd();
    if (p == nullptr) return 0;
    int n = 0;
    char found = 0;
    auto put = [&](char c) {
        if (n < 159) out[n++] = c;
    };
    while (p < end) {
        if (*p != '%') {
            put(*p++);
            continue;
        }
        if (p + 1 < end && p[1] == '%') {
            put('%');
            put('%');
            p += 2;
            continue;
        }
        if (found != 0) return 0;  // a second conversion
        put(*p++);
        while (p < end && std::strchr("-+ #0'", *p) != nullptr) put(*p++);
        while (p < end && *p >= '0' && *p <= '9') put(*p++);
        bool hasPrecision = false;
        if (p < end && *p == '.') {
            hasPrecision = true;
            ++p;
            if (starPrecision) {
                // The caller passes the precision; a written one is ignored.
                while (p < end && *p >= '0' && *p <= '9') ++p;
            } else {
                put('.');
                while (p < end && *p >= '0' && *p <= '9') put(*p++);
            }
        }
        if (starPrecision) {
            put('.');
            put('*');
        }
        (void)hasPrecision;
        while (p < end && std::strchr("hlLqjzt", *p) != nullptr) ++p;
        if (p >= end) return 0;
        char c = *p++;
        if (std::strchr("diouxXcfFeEgGaAs", c) == nullptr) return 0;
        found = c;
        for (char const* m = modifier; *m != '\0'; ++m) put(*m);
        put(forceConversion != 0 ? forceConversion : c);
    }
    if (found == 0 || n >= 159) return 0;
    out[n] = '\0';
    return found;
}

int finish(int written, unsigned size, char* buffer) {
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (static_cast<unsigned>(written) >= size) return static_cast<int>(size - 1);
    return written;
}

bool isIntegerConversion(char c) { return c != 0 && std::strchr("diouxXc", c) != nullptr; }
bool isFloatConversion(char c) { return c != 0 && std::strchr("fFeEgGaA", c) != nullptr; }

template <class T>
int rtInteger(T v, unsigned size, char* buffer, String const& format, char const* fallback) {
    if (buffer == nullptr || size == 0) return 0;
    char f[160];
    char c = rebuild(format, "ll", f, false, 0);
    if (!isIntegerConversion(c) || c == 'c') {
        if (c == 'c') {
            char g[160];
            rebuild(format, "", g, false, 0);
            if (static_cast<char>(v) == '\0') {
                buffer[0] = '\0';
                return 0;
            }
            return finish(std::snprintf(buffer, size, g, static_cast<int>(static_cast<char>(v))),
                          size, buffer);
        }
        String def = String::view(fallback);
        return rtInteger(v, size, buffer, def, fallback);
    }
    if (c == 'd' || c == 'i')
        return finish(std::snprintf(buffer, size, f, static_cast<long long>(v)), size, buffer);
    using U = std::make_unsigned_t<T>;
    return finish(std::snprintf(buffer, size, f,
                                static_cast<unsigned long long>(static_cast<U>(v))),
                  size, buffer);
}

template <class T>
int rtFloating(T v, unsigned size, char* buffer, String const& format) {
    if (buffer == nullptr || size == 0) return 0;
    char f[160];
    if (!std::isfinite(v)) {
        char const* word = std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity");
        char c = rebuild(format, "", f, false, 's');
        if (!isFloatConversion(c)) return finish(std::snprintf(buffer, size, "%s", word), size, buffer);
        // Keep the surrounding text; flags and precision do not apply to the word.
        char g[160];
        int k = 0;
        for (char const* p = f; *p != '\0' && k < 159;) {
            if (*p == '%' && p[1] == '%') {
                g[k++] = *p++;
                g[k++] = *p++;
                continue;
            }
            if (*p == '%') {
                while (*p != '\0' && *p != 's') ++p;
                if (*p == 's') ++p;
                g[k++] = '%';
                g[k++] = 's';
                continue;
            }
            g[k++] = *p++;
        }
        g[k < 160 ? k : 159] = '\0';
        return finish(std::snprintf(buffer, size, g, word), size, buffer);
    }
    char c = rebuild(format, "", f, false, 0);
    if (!isFloatConversion(c)) return finish(std::snprintf(buffer, size, "%.12g", static_cast<double>(v)), size, buffer);
    return finish(std::snprintf(buffer, size, f, static_cast<double>(v)), size, buffer);
}

int rtText(char const* text, int length, unsigned size, char* buffer, String const& format) {
    if (buffer == nullptr || size == 0) return 0;
    char f[160];
    char c = rebuild(format, "", f, true, 0);
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    if (c != 's') return finish(std::snprintf(buffer, size, "%.*s", length, text), size, buffer);
    return finish(std::snprintf(buffer, size, f, length, text), size, buffer);
}

}  // namespace

// --- valueToString ---

int valueToChars(char const& v, char* out) {
    if (v == '\0') return 0;
    *out = v;
    return 1;
}
int valueToChars(signed char const& v, char* out) { return integerChars(static_cast<int>(v), out); }
int valueToChars(unsigned char const& v, char* out) { return integerChars(static_cast<unsigned>(v), out); }
int valueToChars(short const& v, char* out) { return integerChars(static_cast<int>(v), out); }
int valueToChars(unsigned short const& v, char* out) { return integerChars(static_cast<unsigned>(v), out); }
int valueToChars(int const& v, char* out) { return integerChars(v, out); }
int valueToChars(unsigned int const& v, char* out) { return integerChars(v, out); }
int valueToChars(long long const& v, char* out) { return integerChars(v, out); }
int valueToChars(unsigned long long const& v, char* out) { return integerChars(v, out); }
int valueToChars(float const& v, char* out) { return floatingChars(v, out); }
int valueToChars(double const& v, char* out) { return floatingChars(v, out); }
int valueToChars(bool const& v, char* out) {
    std::memcpy(out, v ? "true" : "false", v ? 4 : 5);
    return v ? 4 : 5;
}

int valueToString(char const& v, String& out) { return appendChars(v, out); }
int valueToString(signed char const& v, String& out) { return appendChars(v, out); }
int valueToString(unsigned char const& v, String& out) { return appendChars(v, out); }
int valueToString(short const& v, String& out) { return appendChars(v, out); }
int valueToString(unsigned short const& v, String& out) { return appendChars(v, out); }
int valueToString(int const& v, String& out) { return appendChars(v, out); }
int valueToString(unsigned int const& v, String& out) { return appendChars(v, out); }
int valueToString(long long const& v, String& out) { return appendChars(v, out); }
int valueToString(unsigned long long const& v, String& out) { return appendChars(v, out); }
int valueToString(float const& v, String& out) { return appendChars(v, out); }
int valueToString(double const& v, String& out) { return appendChars(v, out); }
int valueToString(bool const& v, String& out) { return appendChars(v, out); }
int valueToString(String const& v, String& out) {
    int n = v.getCount();
    out.append(v);
    return n;
}
int valueToString(char const* const& v, String& out) {
    if (v == nullptr) return 0;
    int n = static_cast<int>(std::strlen(v));
    out.append(v, n);
    return n;
}

// --- stringToValue ---

int stringToValue(String const& text, char& v) {
    if (text.isEmpty()) return 0;
    v = text[0];
    return 1;
}
int stringToValue(String const& text, signed char& v) { return parseInteger(text, v); }
int stringToValue(String const& text, unsigned char& v) { return parseInteger(text, v); }
int stringToValue(String const& text, short& v) { return parseInteger(text, v); }
int stringToValue(String const& text, unsigned short& v) { return parseInteger(text, v); }
int stringToValue(String const& text, int& v) { return parseInteger(text, v); }
int stringToValue(String const& text, unsigned int& v) { return parseInteger(text, v); }
int stringToValue(String const& text, long long& v) { return parseInteger(text, v); }
int stringToValue(String const& text, unsigned long long& v) { return parseInteger(text, v); }
int stringToValue(String const& text, float& v) { return parseFloating(text, v); }
int stringToValue(String const& text, double& v) { return parseFloating(text, v); }
int stringToValue(String const& text, bool& v) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (p == nullptr) return 0;
    while (p < end && isBlank(*p)) ++p;
    if (matchesWordNoCase(p, end, "true")) {
        v = true;
        return 1;
    }
    if (matchesWordNoCase(p, end, "false")) {
        v = false;
        return 1;
    }
    double number = 0;
    if (!parseFloating(text, number) || std::isnan(number)) return 0;
    v = number != 0;
    return 1;
}
int stringToValue(String const& text, String& v) {
    v.set(text);
    return 1;
}

int stringToValueWhole(String const& text, char& v) { return stringToValue(text, v); }
int stringToValueWhole(String const& text, signed char& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, unsigned char& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, short& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, unsigned short& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, int& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, unsigned int& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, long long& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, unsigned long long& v) { return parseWholeFast(text, v); }
int stringToValueWhole(String const& text, float& v) { return parseWhole(text, v); }
int stringToValueWhole(String const& text, double& v) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    bool negative = p < end && *p == '-';
    std::ptrdiff_t n = end - p - negative;
    double value;
    if (n >= 1 && n <= 8 && parseShortPlainDecimal(p + negative, n, value)) {
        v = negative ? -value : value;
        return 1;
    }
    return parseLongerDoubleWhole(text, v);
}
int stringToValueWhole(String const& text, bool& v) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (p == nullptr) return 0;
    // The words as the encoder writes them, before the general rules.
    if (end - p == 4 && std::memcmp(p, "true", 4) == 0) {
        v = true;
        return 1;
    }
    if (end - p == 5 && std::memcmp(p, "false", 5) == 0) {
        v = false;
        return 1;
    }
    while (p < end && isBlank(*p)) ++p;
    if (matchesWordNoCase(p, end, "true") && onlyBlanksFrom(p + 4, end)) {
        v = true;
        return 1;
    }
    if (matchesWordNoCase(p, end, "false") && onlyBlanksFrom(p + 5, end)) {
        v = false;
        return 1;
    }
    double number = 0;
    if (!parseWhole(text, number) || std::isnan(number)) return 0;
    v = number != 0;
    return 1;
}
int stringToValueWhole(String const& text, String& v) { return stringToValue(text, v); }

// --- RTvalueToString ---

int RTvalueToString(char const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%c");
}
int RTvalueToString(signed char const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%d");
}
int RTvalueToString(unsigned char const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%u");
}
int RTvalueToString(short const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%d");
}
int RTvalueToString(unsigned short const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%u");
}
int RTvalueToString(int const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%d");
}
int RTvalueToString(unsigned int const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%u");
}
int RTvalueToString(long long const& v, unsigned size, char* buffer, String const& format) {
    return rtInteger(v, size, buffer, format, "%lld");
}
int RTvalueToString(unsigned long long const& v, unsigned size, char* buffer,
                    String const& format) {
    return rtInteger(v, size, buffer, format, "%llu");
}
int RTvalueToString(float const& v, unsigned size, char* buffer, String const& format) {
    return rtFloating(v, size, buffer, format);
}
int RTvalueToString(double const& v, unsigned size, char* buffer, String const& format) {
    return rtFloating(v, size, buffer, format);
}
int RTvalueToString(bool const& v, unsigned size, char* buffer, String const& format) {
    if (buffer == nullptr || size == 0) return 0;
    char f[160];
    char c = rebuild(format, "", f, false, 0);
    if (isIntegerConversion(c) && c != 'c') return rtInteger(v ? 1 : 0, size, buffer, format, "%d");
    char const* word = v ? "true" : "false";
    return rtText(word, static_cast<int>(std::strlen(word)), size, buffer, format);
}
int RTvalueToString(String const& v, unsigned size, char* buffer, String const& format) {
    return rtText(v.getBegin(), v.getCount(), size, buffer, format);
}
int RTvalueToString(char const* const& v, unsigned size, char* buffer, String const& format) {
    return rtText(v, v == nullptr ? 0 : static_cast<int>(std::strlen(v)), size, buffer, format);
}

// --- hex ---

int valueToHex(U32 v, String& out) {
    char text[16];
    auto r = std::to_chars(text, text + sizeof(text), v, 16);
    int n = static_cast<int>(r.ptr - text);
    out.append(text, n);
    return n;
}

int hexToValue(String const& text, U32& v) {
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (p == nullptr || p == end) return 0;
    U32 value = 0;
    auto r = std::from_chars(p, end, value, 16);
    if (r.ec != std::errc() || r.ptr != end) return 0;
    v = value;
    return 1;
}
