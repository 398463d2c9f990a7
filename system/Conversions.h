// Text conversions of the twelve native types and String: valueToString (appends the text form,
// returns the number of characters appended), stringToValue (non-zero when the text parsed; on
// failure the value is unchanged), RTvalueToString (printf-style into a caller's buffer, never
// allocates, safe on the real-time thread) and the hex helpers.
// Text forms: integers in canonical decimal; char as itself; bool "true"/"false"; floating point
// as the shortest text that round-trips, "NaN", "Infinity", "-Infinity"; String unchanged.
// Parsing of numbers by stringToValue reads a prefix: blanks, an optional sign, the longest run of
// digits; trailing text is ignored and out-of-range values fail. stringToValueWhole refuses trailing
// text. All functions are thread-safe (no shared state).
// Name and Guid overloads are declared in Name.h and Guid.h.
#pragma once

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
