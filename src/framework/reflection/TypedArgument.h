// The argument classes that point at a caller's variable:
//   ArgumentValue / ArgumentPointer: the input and output kinds (an output writes "__output__" in
//   the request form of its text);
//   TypedArgumentValue<T> / TypedArgumentPointer<T>: an input or an output over a T the caller
//   owns; they never own it, and the variable must outlive the argument.
// Also the definition of Object::call, which wraps a caller's values (inputs) and pointers
// (outputs) in these classes and calls a method by name; include this header to use it.
// Thread-safety: as Argument.h.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Argument.h"
#include "framework/reflection/Object.h"

class ArgumentValue : public Argument {
public:
    bool isValue() const override { return true; }
};

class ArgumentPointer : public Argument {
public:
    bool isValue() const override { return false; }
    // The request form (flag set) is "__output__" whatever the value; otherwise the value's text.
    void serialize(bool request, String& text) const override;
};

template <class T>
class TypedArgumentValue : public ArgumentValue {
public:
    explicit TypedArgumentValue(T* value) : data(value) {}
    void* getData() const override { return const_cast<std::remove_cv_t<T>*>(data); }
    Descriptor const* getType() const override { return DescriptorHelper<std::remove_cv_t<T>>::getDescriptor(); }

    T* data;
};

template <class T>
class TypedArgumentPointer : public ArgumentPointer {
public:
    explicit TypedArgumentPointer(T* output) : data(output) {}
    void* getData() const override { return data; }
    Descriptor const* getType() const override { return DescriptorHelper<T>::getDescriptor(); }

    T* data;
};

namespace ArgumentStuff {
// The argument that Object::call makes for one value: a pointer is an output, anything else an
// input over the caller's variable.
template <class A>
Argument const* wrap(A&& value) {
    typedef std::remove_reference_t<A> Given;
    if constexpr (std::is_pointer_v<Given>) {
        typedef std::remove_cv_t<std::remove_pointer_t<Given>> T;
        return new (std::nothrow) TypedArgumentPointer<T>(const_cast<T*>(value));
    } else {
        typedef std::remove_cv_t<Given> T;
        return new (std::nothrow) TypedArgumentValue<T>(const_cast<T*>(&value));
    }
}
}  // namespace ArgumentStuff

template <class... A>
Status Object::call(String const& methodName, A&&... values) const {
    List<Argument const*> arguments;
    if constexpr (sizeof...(A) > 0) {
        arguments.reserve(static_cast<int>(sizeof...(A)));
        (arguments.pushBackItem(ArgumentStuff::wrap(std::forward<A>(values))), ...);
    }
    // A failed allocation leaves a null entry, which the method's caller refuses.
    return callMethodInner(methodName, arguments);
}
