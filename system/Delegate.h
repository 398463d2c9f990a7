// Delegate<R (A...)>: a bound callable, either a plain function or an object with one of its
// member functions (virtual ones included).
// A Delegate is a value: copying copies the binding, never the bound object, which the caller
// keeps alive while the delegate may be called. Calls are as thread-safe as the bound code;
// rebinding while another thread calls is not. Binding and calling never allocate.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "system/Types.h"

// The storage of a delegate: the bound object (or the plain function's address) and the code
// that calls it. `code.thunk` is a type-erased caller made for the delegate's signature and
// target kind; `code.member` holds the member-function pointer it calls, when there is one.
struct DelegateHelper {
    struct Code {
        void (*thunk)();
        alignas(void*) unsigned char member[2 * sizeof(void*)];
    };
    void* instance;
    Code code;
};

class DelegateBase {
public:
    DelegateBase() : data() {}
    // True when the delegate has a target to call.
    bool isValid() const { return data.instance != nullptr && data.code.thunk != nullptr; }
    void unbind() { data = DelegateHelper(); }
    bool operator==(DelegateBase const& other) const {
        return data.instance == other.data.instance && data.code.thunk == other.data.code.thunk &&
               std::memcmp(data.code.member, other.data.code.member, sizeof data.code.member) == 0;
    }
    bool operator!=(DelegateBase const& other) const { return !(*this == other); }

    DelegateHelper data;
};

namespace DelegateStuff {
// What calling an unbound delegate returns: nothing for void, failure for Status, else a
// value-initialised R.
template <class R>
struct Unbound {
    static R value() { return R(); }
};
template <>
struct Unbound<void> {
    static void value() {}
};
template <>
struct Unbound<Status> {
    static Status value() { return Status(STATUS_FAILURE); }
};
}  // namespace DelegateStuff

template <class Signature>
class Delegate;

template <class R, class... A>
class Delegate<R(A...)> : public DelegateBase {
public:
    typedef R (*FunctionType)(A...);
    typedef R (*Thunk)(DelegateHelper const&, A...);

    Delegate() {}
    Delegate(FunctionType function) { bindTo(function); }
    template <class C>
    Delegate(C* object, R (C::*method)(A...)) {
        bindTo(object, method);
    }
    template <class C>
    Delegate(C const* object, R (C::*method)(A...) const) {
        bindTo(object, method);
    }

    // Re-binds to a plain function; a null function leaves the delegate unbound.
    void bindTo(FunctionType function) {
        data = DelegateHelper();
        if (!function) return;
        data.instance = reinterpret_cast<void*>(function);
        data.code.thunk = reinterpret_cast<void (*)()>(static_cast<Thunk>(&callFunction));
    }
    // Re-binds to a member function of an object; a null object or method leaves it unbound.
    template <class C>
    void bindTo(C* object, R (C::*method)(A...)) {
        bindMember<C, R (C::*)(A...)>(const_cast<std::remove_const_t<C>*>(object), method);
    }
    template <class C>
    void bindTo(C const* object, R (C::*method)(A...) const) {
        bindMember<C const, R (C::*)(A...) const>(const_cast<C*>(object), method);
    }

    // Both call the bound target with the arguments unchanged; an unbound delegate does nothing
    // and returns nothing, failure for Status, or a value-initialised result.
    R makeCall(A... args) const {
        if (!isValid()) return DelegateStuff::Unbound<R>::value();
        return reinterpret_cast<Thunk>(data.code.thunk)(data, std::forward<A>(args)...);
    }
    R operator()(A... args) const { return makeCall(std::forward<A>(args)...); }

private:
    static R callFunction(DelegateHelper const& d, A... args) {
        return reinterpret_cast<FunctionType>(d.instance)(std::forward<A>(args)...);
    }

    template <class C, class M>
    static R callMember(DelegateHelper const& d, A... args) {
        M method;
        std::memcpy(&method, d.code.member, sizeof method);
        return (static_cast<C*>(d.instance)->*method)(std::forward<A>(args)...);
    }

    template <class C, class M>
    void bindMember(void* object, M method) {
        static_assert(sizeof(M) <= sizeof(DelegateHelper::Code::member),
                      "member-function pointer does not fit the delegate");
        data = DelegateHelper();
        if (!object || !method) return;
        data.instance = object;
        std::memcpy(data.code.member, &method, sizeof method);
        data.code.thunk = reinterpret_cast<void (*)()>(static_cast<Thunk>(&callMember<C, M>));
    }
};
