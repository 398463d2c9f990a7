// TypedArgumentSignature<P>: the signature of a parameter of type P. A pointer parameter (T*) is
// an output and makes a TypedArgumentPointerInstanced<T>; every other form (T, T const&, T&) is an
// input and makes a TypedArgumentValueInstanced<T>, so what a method changes through a non-const
// reference is not reported back.
// getShared() gives the one signature object per P that methods share (never destroyed, so tables
// of methods stay valid until the process ends).
// Thread-safety: stateless; getShared is a thread-safe function-local static.
#pragma once

#include <new>
#include <type_traits>

#include "framework/reflection/ArgumentSignature.h"
#include "framework/reflection/TypedArgumentInstanced.h"

template <class P>
class TypedArgumentSignature : public ArgumentSignature {
public:
    static constexpr bool isOutput = std::is_pointer_v<std::remove_reference_t<P>>;
    // The value type the argument holds.
    typedef std::conditional_t<isOutput, std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<P>>>,
                               std::remove_cvref_t<P>>
        ValueType;

    ~TypedArgumentSignature() override {}

    Argument* createInstance() const override {
        if constexpr (isOutput)
            return new (std::nothrow) TypedArgumentPointerInstanced<ValueType>();
        else
            return new (std::nothrow) TypedArgumentValueInstanced<ValueType>();
    }

    static ArgumentSignature const* getShared() {
        static ArgumentSignature const* const shared = new (std::nothrow) TypedArgumentSignature<P>();
        return shared;
    }
};
