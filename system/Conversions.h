// Text conversions of the twelve native types and String: valueToString (appends the text form,
// returns the number of characters appended), stringToValue (non-zero when the text parsed; on
// failure the value is unchanged), RTvalueToString (printf-style into a caller's buffer, never
// allocates, safe on the real-time thread) and the hex helpers.
// Text forms: integers in canonical decimal; char as itself; bool "true"/"false"; floating point
// as the shortest text that round-trips, "NaN", "Infinity", "-Infinity"; String unchanged.
// Parsing of numbers by stringToValue reads a prefix: blanks, an optional sign, the longest run of
// digits; trailing text is ignored and out-of-range values fail. stringToValueWhole refuses trailing
// text. A non-finite floating value reads only in the written spellings ("NaN", "Infinity",
// "-Infinity"); "nan", "inf", "-nan", "infinity" and the like fail in both. All functions are thread-safe (no shared state).
// Name and Guid overloads are declared in Name.h and Guid.h.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "system/String.h"
#include "system/Types.h"

int valueToString(char const& v, String& out);
int valueToString(signed char const& v, String& out);
int valueToString(unsigned char const& v, String& out);
int valueToString(short const& v, String& out);
int valueToString(unsigned short const& v, String& out);
int valueToString(int const& v, String& out);
int valueToString(unsigned int const& v, String& out);
int valueToString(long long const& v, String& out);
int valueToString(unsigned long long const& v, String& out);
int valueToString(float const& v, String& out);
int valueToString(double const& v, String& out);
int valueToString(bool const& v, String& out);
int valueToString(String const& v, String& out);
int valueToString(char const* const& v, String& out);  // null appends nothing

// The very text valueToString appends, written at out (room for kValueCharsRoom bytes, no
// terminator); its length. For writers that compose their output in a byte buffer of their own.
constexpr int kValueCharsRoom = 32;
int valueToChars(char const& v, char* out);
int valueToChars(signed char const& v, char* out);
int valueToChars(unsigned char const& v, char* out);
int valueToChars(short const& v, char* out);
int valueToChars(unsigned short const& v, char* out);
int valueToChars(int const& v, char* out);
int valueToChars(unsigned int const& v, char* out);
int valueToChars(long long const& v, char* out);
int valueToChars(unsigned long long const& v, char* out);
int valueToChars(float const& v, char* out);
int valueToChars(double const& v, char* out);
int valueToChars(bool const& v, char* out);

int stringToValue(String const& text, char& v);
int stringToValue(String const& text, signed char& v);
int stringToValue(String const& text, unsigned char& v);
int stringToValue(String const& text, short& v);
int stringToValue(String const& text, unsigned short& v);
int stringToValue(String const& text, int& v);
int stringToValue(String const& text, unsigned int& v);
int stringToValue(String const& text, long long& v);
int stringToValue(String const& text, unsigned long long& v);
int stringToValue(String const& text, float& v);
int stringToValue(String const& text, double& v);
int stringToValue(String const& text, bool& v);
int stringToValue(String const& text, String& v);  // a copy; always 1

// The same parses, of the whole text: blanks may surround the value, anything else after it
// ("952.38abc", "0x10", a stray byte) fails like an unparsable or out-of-range value, with the value
// unchanged. What files and requests give is read with these.
int stringToValueWhole(String const& text, char& v);  // as stringToValue
int stringToValueWhole(String const& text, signed char& v);
int stringToValueWhole(String const& text, unsigned char& v);
int stringToValueWhole(String const& text, short& v);
int stringToValueWhole(String const& text, unsigned short& v);
int stringToValueWhole(String const& text, int& v);
int stringToValueWhole(String const& text, unsigned int& v);
int stringToValueWhole(String const& text, long long& v);
int stringToValueWhole(String const& text, unsigned long long& v);
int stringToValueWhole(String const& text, float& v);
int stringToValueWhole(String const& text, double& v);
int stringToValueWhole(String const& text, bool& v);
int stringToValueWhole(String const& text, String& v);  // a copy; always 1

// The whole text as a number with nothing around it either: what a peer or a variable gives is the
// number alone, so " 5" and "5 " fail as "5abc", "0x10" and "" do (value unchanged).
template <class T>
int stringToValueExact(String const& text, T& v) {
    static_assert(!std::is_same_v<T, String>, "a text is taken as it is");
    if (text.isEmpty()) return 0;
    // Blanks and every other control byte.
    if (static_cast<unsigned char>(text.getBegin()[0]) <= ' ' || static_cast<unsigned char>(text.getEnd()[-1]) <= ' ')
        return 0;
    return stringToValueWhole(text, v);
}

// Writes v with a printf-style format holding one conversion (for example "%d", "%.6f", "%s";
// the length modifier is adapted to the type, so "%d" serves every integer type) into buffer.
// An empty or unusable format gives the type's default ("%d", "%u", "%lld", "%llu", "%.12g", "%s",
// "%c"). bool writes "true"/"false" through the format's "%s" (or 1/0 through an integer
// conversion); non-finite floating values write "NaN", "Infinity", "-Infinity".
// Returns the characters written without the NUL, cut at size - 1; writes nothing and returns 0
// when size is 0 or buffer is null.
int RTvalueToString(char const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(signed char const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(unsigned char const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(short const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(unsigned short const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(int const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(unsigned int const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(long long const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(unsigned long long const& v, unsigned size, char* buffer,
                    String const& format);
int RTvalueToString(float const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(double const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(bool const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(String const& v, unsigned size, char* buffer, String const& format);
int RTvalueToString(char const* const& v, unsigned size, char* buffer, String const& format);

// Appends lower-case hex digits without padding ("7b"); returns the number appended.
int valueToHex(U32 v, String& out);
// Non-zero when the whole text is one or more hex digits (either case) that fit 32 bits.
int hexToValue(String const& text, U32& v);

// The short plain forms of a double and an integer, inline for readers of many values (a decoder's
// lists of numbers); each gives what stringToValueWhole gives, or false for the full parse.
namespace ConversionsShort {
// The bytes [p, p + n) (n from 1 to 8) as a little-endian word, zero above them; never reads
// outside them.
inline U64 loadUpTo8(char const* p, std::ptrdiff_t n) {
    U64 w = 0;
    if (n >= 8) {
        std::memcpy(&w, p, 8);
    } else if (n >= 4) {
        U32 low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        w = low | static_cast<U64>(high) << (8 * (n - 4));
    } else {
        w = static_cast<U64>(static_cast<unsigned char>(p[0])) |
            static_cast<U64>(static_cast<unsigned char>(p[n >> 1])) << (8 * (n >> 1)) |
            static_cast<U64>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
    }
    return w;
}

// The value of the first count (1 to 8) digits of x (each byte a digit's value, first byte
// lowest): moved to the top bytes, so that zeros lead, then folded pairwise.
inline U64 foldDigits(U64 x, int count) {
    x <<= 8 * (8 - count);
    x = x * 10 + (x >> 8);
    return ((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
            ((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
}

// A text of 1 to 8 bytes that is digits with at most one point after a digit ("4321.125", "0.5",
// "42"; "5." as 5, as the full parse reads it), read as one word: m (at most 8 digits, exact) over
// 10^fraction, one rounding. A byte b is a digit when x = b xor '0' is below 10, so x + 0x76 keeps
// its top bit clear; a carry out of a byte only comes from a non-digit (x >= 0x8a) and only
// reaches later bytes, past the first non-digit. False for any other text.
inline bool parseShortPlainDecimal(char const* p, std::ptrdiff_t n, double& value) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the text is read as a little-endian word");
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    U64 x = loadUpTo8(p, n) ^ 0x3030303030303030ull;
    // One top bit per non-digit byte; the zero bytes past the text count as non-digits.
    U64 nonDigits = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    int first = nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) >> 3;
    int count = static_cast<int>(n);
    int fraction = 0;
    if (first != count) {
        if (first == 0 || p[first] != '.') return false;
        U64 after = nonDigits & (nonDigits - 1);  // the point's bit cleared
        int next = after == 0 ? 8 : __builtin_ctzll(after) >> 3;
        if (next != count) return false;
        // The digits after the point move down over it.
        U64 beforePoint = (U64{1} << (8 * first)) - 1;
        x = (x & beforePoint) | ((x >> 8) & ~beforePoint);
        count -= 1;
        fraction = count - first;
    }
    value = static_cast<double>(foldDigits(x, count)) / kPowers[fraction];
    return true;
}

// A whole text of 1 to 8 bytes ("-" and up to 8 more) of digits with at most one point after a
// digit, as parseShortPlainDecimal reads it; false for any other text.
inline bool parseShortDoubleWhole(char const* p, int count, double& v) {
    bool negative = count > 0 && *p == '-';
    std::ptrdiff_t n = count - negative;
    double value;
    if (n < 1 || n > 8 || !parseShortPlainDecimal(p + negative, n, value)) return false;
    v = negative ? -value : value;
    return true;
}
// The whole text as plain decimal digits with an optional '-' (signed types), short enough
// (digits10) that no value of them can overflow T; false for anything else, left to the full parse.
template <class T>
bool parsePlainIntegerWhole(char const* p, char const* end, T& v) {
    bool negative = std::is_signed_v<T> && p < end && *p == '-';
    if (negative) ++p;
    if (p == end || end - p > std::numeric_limits<T>::digits10) return false;
    U64 magnitude = 0;
    for (; p < end; ++p) {
        unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit >= 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    v = negative ? static_cast<T>(-static_cast<long long>(magnitude)) : static_cast<T>(magnitude);
    return true;
}

}  // namespace ConversionsShort
