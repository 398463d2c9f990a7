// NativeValues: direct access to values of the native scalar types for the format code. A value
// whose descriptor is exactly a NativeDescriptor<T> (by typeid: a subclass with conversions of its
// own does not match) is turned into text and parsed from text in place, with the very
// conversions that descriptor's get and set make, so the formats skip the reflective round trip
// (virtual get/set, the is-a checks) and write and read the same texts as before.
// The typeid tests are not cheap: callers keep the answer per descriptor.
// Thread-safety: stateless.
#pragma once

#include <typeinfo>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

namespace NativeValues {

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
};

template <class T>
struct Ops {
    static int append(void const* value, String& out) { return valueToString(*static_cast<T const*>(value), out); }
    static int chars(void const* value, char* out) { return valueToChars(*static_cast<T const*>(value), out); }
    static Status parse(String const& text, void* value) {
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
                 static_cast<int>(sizeof(T))};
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
