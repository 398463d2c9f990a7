// Stringizers: one small adapter per argument of a formatted message, able to append the
// argument's text to a String or to write it into a fixed buffer (rtappend, no allocation).
// A stringizer lives on the caller's stack for one formatting call and refers to the caller's
// value; it is never stored or copied by the formatter. Also the definition of String::format.
// Other headers pick the stringizer of their type by specialising StringizerOf (NameStringizer for
// Name, GuidStringizer for Guid).
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "system/Conversions.h"
#include "system/String.h"

class Stringizer {
public:
    virtual ~Stringizer();
    // Appends the argument's text.
    virtual void append(String& out) const;
    // Writes the text and a NUL into buffer (at most size bytes); the characters written.
    virtual int rtappend(char* buffer, unsigned size) const;
};

class StringStringizer : public Stringizer {
public:
    explicit StringStringizer(String const& item) : item(item) {}
    void append(String& out) const override;
    int rtappend(char* buffer, unsigned size) const override;  // "%s"

    String const& item;
};

class BuiltInStringStringizer : public Stringizer {
public:
    explicit BuiltInStringStringizer(char const* item) : item(item) {}
    void append(String& out) const override;                   // null appends nothing
    int rtappend(char* buffer, unsigned size) const override;  // "%s"

    char const* item;
};

// The printf-style format rtappend of ValueStringizer<T> uses.
template <class T>
struct ValueStringizerFormat {
    static constexpr char const* text = "";
};
template <> struct ValueStringizerFormat<char> { static constexpr char const* text = "%c"; };
template <> struct ValueStringizerFormat<signed char> { static constexpr char const* text = "%d"; };
template <> struct ValueStringizerFormat<unsigned char> { static constexpr char const* text = "%u"; };
template <> struct ValueStringizerFormat<short> { static constexpr char const* text = "%d"; };
template <> struct ValueStringizerFormat<unsigned short> { static constexpr char const* text = "%u"; };
template <> struct ValueStringizerFormat<int> { static constexpr char const* text = "%d"; };
template <> struct ValueStringizerFormat<unsigned int> { static constexpr char const* text = "%u"; };
template <> struct ValueStringizerFormat<long long> { static constexpr char const* text = "%lld"; };
template <> struct ValueStringizerFormat<unsigned long long> { static constexpr char const* text = "%llu"; };
template <> struct ValueStringizerFormat<float> { static constexpr char const* text = "%.12g"; };
template <> struct ValueStringizerFormat<double> { static constexpr char const* text = "%.12g"; };
template <> struct ValueStringizerFormat<bool> { static constexpr char const* text = "%s"; };

template <class T>
class ValueStringizer : public Stringizer {
public:
    explicit ValueStringizer(T const& item) : item(item) {}
    void append(String& out) const override {
        String text;
        valueToString(item, text);
        out.append(text);
    }
    int rtappend(char* buffer, unsigned size) const override {
        char const* format = ValueStringizerFormat<T>::text;
        return RTvalueToString(item, size, buffer, String::view(format));
    }

    T const& item;
};

// The stringizer class of an argument type; specialise for types with their own stringizer.
template <class T, class Enable = void>
struct StringizerOf {
    typedef ValueStringizer<T> Type;
};
template <>
struct StringizerOf<String> {
    typedef StringStringizer Type;
};
template <class T>
struct StringizerOf<T, std::enable_if_t<std::is_base_of_v<String, T> && !std::is_same_v<String, T>>> {
    typedef StringStringizer Type;
};
template <>
struct StringizerOf<char const*> {
    typedef BuiltInStringStringizer Type;
};
template <>
struct StringizerOf<char*> {
    typedef BuiltInStringStringizer Type;
};
template <std::size_t N>
struct StringizerOf<char[N]> {
    typedef BuiltInStringStringizer Type;
};
template <std::size_t N>
struct StringizerOf<char const[N]> {
    typedef BuiltInStringStringizer Type;
};

namespace StringizerDetail {
inline char const* formatText(char const* f) { return f; }
inline char const* formatText(String const& f) { return f.get(); }

template <class... S>
inline String formatWith(char const* format, S const&... stringizers) {
    if constexpr (sizeof...(S) == 0) {
        return String::formatString(format, 0, nullptr);
    } else {
        Stringizer const* values[] = {&stringizers...};
        return String::formatString(format, static_cast<int>(sizeof...(S)), values);
    }
}

template <class T>
inline typename StringizerOf<std::remove_cv_t<T>>::Type makeStringizer(T const& value) {
    return typename StringizerOf<std::remove_cv_t<T>>::Type(value);
}
}  // namespace StringizerDetail

template <class Fmt, class... Args>
String String::format(Fmt const& format, Args const&... args) {
    return StringizerDetail::formatWith(StringizerDetail::formatText(format),
                                        StringizerDetail::makeStringizer(args)...);
}
