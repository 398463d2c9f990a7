// Functors: deferred calls. A functor binds one member operation to its object with stored copies
// of the arguments; exec runs it (any number of times, each run replacing the result) and
// resultIsFailure judges the last result: a Status functor fails on -1 (and before its first run),
// bool and void functors never fail. The console's get and set commands build one per command.
//
// Ownership: a functor owns its stored argument copies (a reference parameter binds to the stored
// copy at each run), never the bound object, which must outlive the functor.
// Thread-safety: none; a functor is built, run and destroyed by one thread at a time.
#pragma once

#include <type_traits>
#include <utility>

#include "system/Delegate.h"
#include "system/Types.h"

namespace Functors {

class FunctorBase {
public:
    virtual ~FunctorBase() {}
    virtual void exec() = 0;
    virtual bool resultIsFailure() const = 0;
};

// What a result means; defined for the result types the console uses.
template <class R>
struct DefaultInterpreter;

template <>
struct DefaultInterpreter<Status> {
    static constexpr int initial = STATUS_FAILURE;  // not run yet counts as failed
    bool isFailure(Status result) const { return result == STATUS_FAILURE; }
};

template <>
struct DefaultInterpreter<bool> {
    static constexpr bool initial = false;
    bool isFailure(bool) const { return false; }
};

template <>
struct DefaultInterpreter<void> {};

template <class R, class Interpreter = DefaultInterpreter<R>>
class FunctorN : public FunctorBase, public Interpreter {
public:
    FunctorN() : result(Interpreter::initial) {}
    bool resultIsFailure() const override { return Interpreter::isFailure(result); }

    R result;

protected:
    template <class Call>
    void callAndStore(Call&& call) {
        result = call();
    }
};

template <class Interpreter>
class FunctorN<void, Interpreter> : public FunctorBase {
public:
    bool resultIsFailure() const override { return false; }

protected:
    template <class Call>
    void callAndStore(Call&& call) {
        call();
    }
};

// A stored parameter: a copy of the value, without reference or const.
template <class A>
using Stored = std::remove_cvref_t<A>;

template <class R, class A1>
class Functor1 : public FunctorN<R> {
public:
    typedef Delegate<R(A1)> Callback;

    Functor1(Callback const& callback, Stored<A1> const& a1) : callback_(callback), p0(a1) {}
    template <class C, class M>
    Functor1(C* object, M member, Stored<A1> const& a1) : callback_(object, member), p0(a1) {}

    void exec() override {
        this->callAndStore([this]() -> decltype(auto) { return callback_.makeCall(p0); });
    }

    Callback callback_;
    Stored<A1> p0;
};

template <class R, class A1, class A2>
class Functor2 : public FunctorN<R> {
public:
    typedef Delegate<R(A1, A2)> Callback;

    Functor2(Callback const& callback, Stored<A1> const& a1, Stored<A2> const& a2) : callback_(callback), p0(a1), p1(a2) {}
    template <class C, class M>
    Functor2(C* object, M member, Stored<A1> const& a1, Stored<A2> const& a2) : callback_(object, member), p0(a1), p1(a2) {}

    void exec() override {
        this->callAndStore([this]() -> decltype(auto) { return callback_.makeCall(p0, p1); });
    }

    Callback callback_;
    Stored<A1> p0;
    Stored<A2> p1;
};

template <class R, class A1, class A2, class A3>
class Functor3 : public FunctorN<R> {
public:
    typedef Delegate<R(A1, A2, A3)> Callback;

    Functor3(Callback const& callback, Stored<A1> const& a1, Stored<A2> const& a2,
             Stored<A3> const& a3) : callback_(callback), p0(a1), p1(a2), p2(a3) {}
    template <class C, class M>
    Functor3(C* object, M member, Stored<A1> const& a1, Stored<A2> const& a2, Stored<A3> const& a3) : callback_(object, member), p0(a1), p1(a2), p2(a3) {}

    void exec() override {
        this->callAndStore([this]() -> decltype(auto) { return callback_.makeCall(p0, p1, p2); });
    }

    Callback callback_;
    Stored<A1> p0;
    Stored<A2> p1;
    Stored<A3> p2;
};

}  // namespace Functors
