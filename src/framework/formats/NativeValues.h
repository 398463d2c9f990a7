// NativeValues: direct access to values of the native scalar types for the format code. A value
// whose descriptor is exactly a NativeDescriptor<T> (by typeid: a subclass with conversions of its
// own does not match) is turned into text and parsed from text in place, with the very
// conversions that descriptor's get and set make, so the formats skip the reflective round trip
// (virtual get/set, the is-a checks) and write and read the same texts as before.
// The typeid tests are not cheap: callers keep the answer per descriptor.
// Thread-safety: stateless.
#pragma once

#include <charconv>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "system/Conversions.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

namespace NativeValues {

namespace detail {
// The digits of m over 10^k ending at end, last first: the k fraction digits (leading zeros
// included), the point (k > 0), the integer digits ("0" when there are none).
template <class N>
__attribute__((always_inline)) inline void placeDigits(N m, int k, char* end) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* d = end;
    // One two-byte copy per pair (two single stores let the compiler split the loop in two,
    // each with its own division).
    auto pair = [&] {
        unsigned at = static_cast<unsigned>(m % 100) * 2;
        m /= 100;
        d -= 2;
        std::memcpy(d, kPairs + at, 2);
    };
    int fraction = k;
    for (; fraction >= 2; fraction -= 2) pair();
    if (fraction == 1) {
        *--d = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (k > 0) *--d = '.';
    while (m >= 100) pair();
    if (m >= 10) {
        std::memcpy(d - 2, kPairs + m * 2, 2);
    } else {
        *--d = static_cast<char>('0' + m);
    }
}
}  // namespace detail

// The text valueToChars gives a double, made here without its call for the values documents are
// full of: a dyadic value (an integer over a power of two up to 2^-15: counts, halves, binary
// steps) of at most 15 significant digits in fixed notation is the exact decimal of its bits;
// every other finite value is std::to_chars's shortest text, which is what valueToChars writes
// for it (its own short decimals are that text too); NaN and the infinities are its words.
// Room at out: kValueCharsRoom.
__attribute__((always_inline)) inline int doubleChars(double v, char* out) {
    static constexpr U64 kPow5[16] = {1ull,          5ull,          25ull,          125ull,
                                      625ull,        3125ull,       15625ull,       78125ull,
                                      390625ull,     1953125ull,    9765625ull,     48828125ull,
                                      244140625ull,  1220703125ull, 6103515625ull,  30517578125ull};
    constexpr U64 kLimit = 1000000000000000ull;
    U64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0x7ff) return valueToChars(v, out);
    double a = v < 0 ? -v : v;
    U64 m = 0;
    int k = 0;
    bool dyadic = biased != 0 && a >= 1e-5 && a < 1e15;
    if (dyadic) {
        U64 mantissa = (bits & ((U64{1} << 52) - 1)) | U64{1} << 52;
        int zeros = __builtin_ctzll(mantissa);
        mantissa >>= zeros;
        int e = biased - 1075 + zeros;  // a = mantissa * 2^e, mantissa odd
        if (e >= 0) {
            dyadic = e <= 10 && (m = mantissa << e) < kLimit;
        } else {
            k = -e;
            // m / 10^k = mantissa * 5^k / (2^k * 5^k).
            dyadic = k <= 15 && !__builtin_mul_overflow(mantissa, kPow5[k], &m) && m < kLimit;
        }
    }
    if (!dyadic) return static_cast<int>(std::to_chars(out, out + kValueCharsRoom, v).ptr - out);
    // The digit count of m (at least 1: a dyadic value is not zero).
    static constexpr U64 kPow10[16] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull};
    int log = ((64 - __builtin_clzll(m)) * 1233) >> 12;
    int length = log + 1 - (m < kPow10[log] ? 1 : 0);
    // Fixed notation only where it is no longer than the scientific one (std::to_chars's choice).
    // It always is for a value of 1 or more with a fraction (m is odd then: length significant
    // digits, a point against the scientific text's point and exponent) and for an integer of at
    // most 5 digits (the scientific text is at least 5 bytes); the rest is worked out.
    if (k > 0 ? length <= k : length > 5) {
        int significant = length;
        if (k == 0)
            for (U64 r = m; significant > 1 && r % 10 == 0; r /= 10) --significant;
        int exponent = length - 1 - k;
        int scientific =
            (significant == 1 ? 1 : significant + 1) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
        int fixed = k == 0 ? length : length > k ? length + 1 : 2 + k;
        if (fixed > scientific) return static_cast<int>(std::to_chars(out, out + kValueCharsRoom, v).ptr - out);
    }
    // The digits go straight to their places (no copy follows, so no wide read waits on the
    // narrow stores of the digits).
    char* p = out;
    if (v < 0) *p++ = '-';
    int total = (length > k ? length - k : 1) + (k > 0 ? k + 1 : 0);
    char* d = p + total;
    // In 32 bits where m fits: a cheaper division per pair.
    if (m <= 0xffffffffull) detail::placeDigits(static_cast<U32>(m), k, d);
    else detail::placeDigits(m, k, d);
    return static_cast<int>(p + total - out);
}

// The operations on one native type; all null when the descriptor is not one.
struct Access {
    // Appends the value's text (the descriptor's get into a String).
    int (*append)(void const* value, String& out);
    // Writes that very text at out (room for kValueCharsRoom bytes); its length.
    int (*chars)(void const* value, char* out);
    // Parses the text into the value (the descriptor's set from a String).
    Status (*parse)(String const& text, void* value);
    // The items of a plain List<T> of the type: their address and count.
    int (*items)(void const* list, char const*& begin);
    // Whether the list descriptor is exactly the ListDescriptor<T> of the type.
    bool (*isPlainList)(Descriptor const* list);
    int size;
    // The descriptor's isNumeric, asked once here rather than per value written.
    bool numeric = false;
    // The types whose text textOf makes inline (no call through chars).
    enum Kind { OTHER, DOUBLE, INT, BOOL };
    Kind kind = OTHER;
};

// The value's text at out as access.chars writes it (room for kValueCharsRoom bytes); its length.
// Made inline for the types documents are full of. A served field may be written by its owner's
// thread while a server thread writes it out (an atomic state word among them): each is read
// once, whole (a relaxed load is a plain load on this machine).
__attribute__((always_inline)) inline int textOf(Access const& access, void const* value, char* out) {
    switch (access.kind) {
    case Access::DOUBLE: {
        double d;
        __atomic_load(static_cast<double const*>(value), &d, __ATOMIC_RELAXED);
        return doubleChars(d, out);
    }
    case Access::INT:
        // valueToChars' text of an integer is std::to_chars's.
        return static_cast<int>(
            std::to_chars(out, out + kValueCharsRoom, __atomic_load_n(static_cast<int const*>(value), __ATOMIC_RELAXED)).ptr -
            out);
    case Access::BOOL:
        if (__atomic_load_n(static_cast<bool const*>(value), __ATOMIC_RELAXED)) {
            std::memcpy(out, "true", 4);
            return 4;
        }
        std::memcpy(out, "false", 5);
        return 5;
    default:
        return access.chars(value, out);
    }
}

// Calls each with a maker of one item's text (item address, out; its length) for the access's
// type, so that a loop over the items of a list has the text of each made inline.
template <class Each>
inline void withTextMaker(Access const& access, Each&& each) {
    switch (access.kind) {
    case Access::DOUBLE:
        each([](char const* item, char* out) { return doubleChars(*reinterpret_cast<double const*>(item), out); });
        break;
    case Access::INT:
        each([](char const* item, char* out) {
            return static_cast<int>(std::to_chars(out, out + kValueCharsRoom, *reinterpret_cast<int const*>(item)).ptr -
                                    out);
        });
        break;
    default:
        each([&access](char const* item, char* out) { return access.chars(item, out); });
        break;
    }
}

template <class T>
struct Ops {
    // The integers whose whole-text parse takes the plain digits first (not char, not bool).
    static constexpr bool isPlainInteger =
        std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, long long> ||
        std::is_same_v<T, unsigned long long> || std::is_same_v<T, short> || std::is_same_v<T, unsigned short> ||
        std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;
    static int append(void const* value, String& out) { return valueToString(*static_cast<T const*>(value), out); }
    static int chars(void const* value, char* out) {
        if constexpr (std::is_same_v<T, double>) return doubleChars(*static_cast<double const*>(value), out);
        else return valueToChars(*static_cast<T const*>(value), out);
    }
    static Status parse(String const& text, void* value) {
        // The short plain numbers of lists and fields read here, without the call.
        if constexpr (std::is_same_v<T, double>) {
            if (ConversionsShort::parseShortDoubleWhole(text.getBegin(), text.getCount(), *static_cast<double*>(value)))
                return STATUS_SUCCESS;
        } else if constexpr (isPlainInteger) {
            if (ConversionsShort::parsePlainIntegerWhole(text.getBegin(), text.getEnd(), *static_cast<T*>(value)))
                return STATUS_SUCCESS;
        }
        return NativeDescriptor<T>::parseInto(text, *static_cast<T*>(value));
    }
    static int items(void const* list, char const*& begin) {
        List<T> const& l = *static_cast<List<T> const*>(list);
        begin = reinterpret_cast<char const*>(l.getBegin());
        return l.getCount();
    }
    static bool isPlainList(Descriptor const* list) {
        return list != nullptr && typeid(*list) == typeid(ListDescriptor<T>);
    }
};

template <class T>
bool match(Descriptor const* type, Access& out) {
    if (typeid(*type) != typeid(NativeDescriptor<T>)) return false;
    out = Access{&Ops<T>::append, &Ops<T>::chars, &Ops<T>::parse, &Ops<T>::items, &Ops<T>::isPlainList,
                 static_cast<int>(sizeof(T)), type->isNumeric()};
    out.kind = std::is_same_v<T, double> ? Access::DOUBLE
               : std::is_same_v<T, int>  ? Access::INT
               : std::is_same_v<T, bool> ? Access::BOOL
                                         : Access::OTHER;
    return true;
}

// The access of the type; false (out all null) when it is not exactly a native descriptor.
inline bool find(Descriptor const* type, Access& out) {
    out = Access{nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    return type != nullptr &&
           (match<double>(type, out) || match<int>(type, out) || match<bool>(type, out) || match<float>(type, out) ||
            match<long long>(type, out) || match<unsigned long long>(type, out) || match<unsigned int>(type, out) ||
            match<short>(type, out) || match<unsigned short>(type, out) || match<signed char>(type, out) ||
            match<unsigned char>(type, out) || match<char>(type, out));
}

}  // namespace NativeValues
