// The typed side of reflected methods:
//   MethodBuilder: the signature builder and the caller made from one member function
//   `Status (C::*)(P...)` (const or not), handed to Descriptor::addMethod;
//   TypedMethodSignatureBuilder<C, Status(P...)>: lists one TypedArgumentSignature per parameter;
//   TypedMethodCaller<C, Status(P...)>: runs the member function on an object with an argument list.
//
// A call checks the list before reading any entry: the count must equal the parameter count and
// every entry must be non-null, have a value, and have the parameter's type (compared by name
// along the superclass chain); otherwise it fails with -1 and an error message naming the method,
// and the member function is not called. The target must be a C (Object::getAsObject).
//
// Ownership: callers and builders are reference counted (Tavo::SharedPtr), shared by the copies
// of a Method. Thread-safety: no state changes after construction; a call runs on the caller's
// thread, as safe as the member function it runs.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/TypedArgumentSignature.h"
#include "system/Log.h"

namespace MethodCallerStuff {
// -1 (reported) when the list does not fit the parameters; expected[i] is parameter i's type.
Status checkArguments(Method const* method, List<Argument const*> const& arguments,
                      Descriptor const* const* expected, int count);
// Reported failure for a target that is missing or not of the method's class.
Status reportWrongTarget(Method const* method, Object const* object);

template <class P>
struct Parameter {
    typedef std::remove_reference_t<P> Plain;
    static constexpr bool isOutput = std::is_pointer_v<Plain>;
    typedef std::conditional_t<isOutput, std::remove_cv_t<std::remove_pointer_t<Plain>>, std::remove_cv_t<Plain>>
        ValueType;

    static Descriptor const* type() { return DescriptorHelper<ValueType>::getDescriptor(); }
    // A pointer parameter receives the address; references bind to the value; a by-value
    // parameter gets a copy.
    static decltype(auto) cast(Argument const* argument) {
        ValueType* value = static_cast<ValueType*>(argument->getData());
        if constexpr (isOutput)
            return value;
        else
            return static_cast<ValueType&>(*value);
    }
};

template <class C>
C* asClass(Object* object) {
    if constexpr (requires { static_cast<C*>(object); })
        return static_cast<C*>(object);
    else
        return dynamic_cast<C*>(object);
}
}  // namespace MethodCallerStuff

template <class C, class Signature, bool Const = false>
class TypedMethodCaller;

template <class C, class... P, bool Const>
class TypedMethodCaller<C, Status(P...), Const> : public MethodCaller {
public:
    typedef std::conditional_t<Const, Status (C::*)(P...) const, Status (C::*)(P...)> Callback;

    explicit TypedMethodCaller(Callback member) : callback(member) {}
    ~TypedMethodCaller() override {}

    Status call(Method const* method, Object const* object, List<Argument const*> const& arguments) const override {
        constexpr int count = static_cast<int>(sizeof...(P));
        if constexpr (count > 0) {
            Descriptor const* const expected[count] = {MethodCallerStuff::Parameter<P>::type()...};
            if (MethodCallerStuff::checkArguments(method, arguments, expected, count) == STATUS_FAILURE)
                return STATUS_FAILURE;
        } else {
            if (MethodCallerStuff::checkArguments(method, arguments, nullptr, 0) == STATUS_FAILURE)
                return STATUS_FAILURE;
        }
        if constexpr (count == 4) Log::dev("TypedMethodCaller - call: Object owner casting");
        Object* found = object ? object->getAsObject(C::getClassDescriptor()) : nullptr;
        C* target = found ? MethodCallerStuff::asClass<C>(found) : nullptr;
        if (target == nullptr || callback == nullptr) {
            if constexpr (count == 4) Log::dev("TypedMethodCaller - call: Casting Failed!");
            return MethodCallerStuff::reportWrongTarget(method, object);
        }
        if constexpr (count == 4) Log::dev("TypedMethodCaller - call: Execute method");
        return invoke(target, arguments, std::index_sequence_for<P...>{});
    }

    Callback callback;

private:
    template <std::size_t... I>
    Status invoke(C* target, List<Argument const*> const& arguments, std::index_sequence<I...>) const {
        return (target->*callback)(MethodCallerStuff::Parameter<P>::cast(arguments[static_cast<int>(I)])...);
    }
};

template <class C, class Signature>
class TypedMethodSignatureBuilder;

template <class C, class... P>
class TypedMethodSignatureBuilder<C, Status(P...)> : public MethodSignatureBuilder {
public:
    ~TypedMethodSignatureBuilder() override {}
    // One shared signature per parameter, in order (nothing without parameters).
    void fillArguments(List<ArgumentSignature const*>& arguments) const override {
        (arguments.pushBackItem(TypedArgumentSignature<P>::getShared()), ...);
    }
};

class MethodBuilder {
public:
    MethodBuilder() {}
    MethodBuilder(Tavo::SharedPtr<MethodSignatureBuilder> const& signatureBuilder,
                  Tavo::SharedPtr<MethodCaller> const& methodCaller)
        : signature(signatureBuilder), caller(methodCaller) {}

    template <class C, class... P>
    static MethodBuilder create(Status (C::*member)(P...)) {
        MethodBuilder made;
        made.set(member);
        return made;
    }
    template <class C, class... P>
    static MethodBuilder create(Status (C::*member)(P...) const) {
        MethodBuilder made;
        made.set(member);
        return made;
    }
    // Replaces both objects (the previous ones are released with their last reference).
    template <class C, class... P>
    MethodBuilder& set(Status (C::*member)(P...)) {
        signature = new (std::nothrow) TypedMethodSignatureBuilder<C, Status(P...)>();
        caller = new (std::nothrow) TypedMethodCaller<C, Status(P...), false>(member);
        return *this;
    }
    template <class C, class... P>
    MethodBuilder& set(Status (C::*member)(P...) const) {
        signature = new (std::nothrow) TypedMethodSignatureBuilder<C, Status(P...)>();
        caller = new (std::nothrow) TypedMethodCaller<C, Status(P...), true>(member);
        return *this;
    }

    Tavo::SharedPtr<MethodSignatureBuilder> signature;
    Tavo::SharedPtr<MethodCaller> caller;
};
