// Text conversions of reflected values: valueToString<T>, stringToValue<T> and RTvalueToString<T>
// for class types that have a descriptor. The text of a value is whatever its descriptor converts
// to and from a String instance; these templates build the two instances, call the descriptor,
// and supply the placeholder "[<class name>]" when the descriptor refuses.
// The System library's overloads for natives, String, Name, Guid and C text stay in force (they
// are exact matches); these templates apply to class types only.
// The descriptor of a value is the value's own getDescriptor() when its type has one (objects,
// enumeration wrappers), else DescriptorHelper<T>.
// Thread-safety: no state of their own; as safe as the descriptor and the value. RTvalueToString
// allocates nothing and suits the real-time thread when the descriptor's getAsStringRT does.
#pragma once

#include <climits>
#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Instance.h"
#include "system/String.h"
#include "system/Stringizer.h"

namespace ReflectedConversions {

// Class types other than String and its subclasses (Path), whose System overloads apply.
template <class T>
concept Reflected = std::is_class_v<T> && !std::is_base_of_v<String, T>;

template <class T>
inline Descriptor const* descriptorOf(T const& value)
{
    if constexpr (requires { value.getDescriptor(); })
        return value.getDescriptor();
    else
        return DescriptorHelper<T>::getDescriptor();
}

// The placeholder text: "[" + class name + "]" ("[?]" without a descriptor).
inline String placeholder(Descriptor const* descriptor)
{
    if (descriptor == nullptr) return String("[?]");
    return String::format("[%0]", descriptor->getClassName());
}

// Writes as much of "[name]" as fits in size - 1 bytes, then a NUL; the characters written.
int writePlaceholder(Descriptor const* descriptor, unsigned size, char* buffer);

}  // namespace ReflectedConversions

// Appends the value's text (or the placeholder when its descriptor gives none) and returns the
// number of characters appended.
template <class T>
    requires ReflectedConversions::Reflected<T>
int valueToString(T const& value, String& out)
{
    Descriptor const* descriptor = ReflectedConversions::descriptorOf(value);
    String text;
    Status status = STATUS_FAILURE;
    if (descriptor != nullptr)
        status = descriptor->get(Instance(&value, descriptor), Instance(&text, StringDescriptor::unique()));
    if (status == STATUS_FAILURE) text = ReflectedConversions::placeholder(descriptor);
    out.append(text);
    return text.getCount();
}

// Sets the value from text through its descriptor: 1 when the descriptor accepted the text, 0
// when it refused (the value is then as the descriptor left it).
template <class T>
    requires ReflectedConversions::Reflected<T>
int stringToValue(String const& text, T& value)
{
    Descriptor const* descriptor = ReflectedConversions::descriptorOf(value);
    if (descriptor == nullptr) return 0;
    Status status = descriptor->set(Instance(&value, descriptor), Instance(&text, StringDescriptor::unique()));
    return status == STATUS_FAILURE ? 0 : 1;
}

// Writes the value's text and a NUL into buffer (at most size bytes) through the descriptor's
// allocation-free getAsStringRT, or the placeholder when the descriptor has none; returns the
// characters written. Nothing is written for a null buffer or a size of 0.
template <class T>
    requires ReflectedConversions::Reflected<T>
int RTvalueToString(T const& value, unsigned size, char* buffer)
{
    if (buffer == nullptr || size == 0) return 0;
    Descriptor const* descriptor = ReflectedConversions::descriptorOf(value);
    if (descriptor != nullptr) {
        int length = 0;
        int limit = size > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        Status status = descriptor->getAsStringRT(Instance(&value, descriptor), limit, buffer, length);
        if (status != STATUS_FAILURE) return length;
    }
    return ReflectedConversions::writePlaceholder(descriptor, size, buffer);
}

// The form ValueStringizer<T>::rtappend calls; reflected values have no per-call format.
template <class T>
    requires ReflectedConversions::Reflected<T>
int RTvalueToString(T const& value, unsigned size, char* buffer, String const&)
{
    return RTvalueToString(value, size, buffer);
}
