// A reflected method called by name against the same work through a direct virtual call, in one
// run: the by-name forms pay the method look-up, the argument checks and the class cast, and the
// typed call also allocates its argument wrappers.
#include <benchmark/benchmark.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/TypedArgument.h"

namespace {

class Adder : public Object {
public:
    virtual Status add(int a, int b, int* sum) {
        *sum = a + b;
        return STATUS_SUCCESS;
    }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Adder>("Bench::Adder", &Object::getClassDescriptor, [](GenericDescriptor<Adder>& d) {
            // All seven names bind the same member, so whichever entry is found, the work behind
            // it is equal.
            d.addMethod("add", MethodBuilder::create(&Adder::add));
            // Other methods around it, so the look-up is a real search.
            for (char const* name : {"alpha", "beta", "gamma", "delta", "omega", "zeta"})
                d.addMethod(name, MethodBuilder::create(&Adder::add));
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
};

// A second override, giving a sum one higher, so that an Adder pointer has more than one possible
// target.
class FastAdder : public Adder {
public:
    Status add(int a, int b, int* sum) override {
        *sum = a + b + 1;
        return STATUS_SUCCESS;
    }
};

// The choice depends on a run-time argument, and the caller hides the pointer from the optimiser
// as well, so the call stays a real virtual dispatch. Only Arg(0) is registered, so the timed
// object is a plain Adder.
Adder* makeAdder(bool fast) { return fast ? new FastAdder() : new Adder(); }

void BM_DirectVirtualCall(benchmark::State& state) {
    Adder* adder = makeAdder(state.range(0) != 0);
    benchmark::DoNotOptimize(adder);
    int a = 1, b = 2, sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(adder->add(a, b, &sum));
        // Makes the compiler treat memory as read and changed, so the stored sum cannot be dropped
        // or carried over between iterations.
        benchmark::ClobberMemory();
    }
    delete adder;
}
BENCHMARK(BM_DirectVirtualCall)->Arg(0);

// Look-up and argument wrapping happen once, before the loop, so the timing covers only the call
// through the Method object.
void BM_MethodCallPreparedMethod(benchmark::State& state) {
    Adder adder;
    Method const* method = Adder::getClassDescriptor()->getMethod("add");
    int a = 1, b = 2, sum = 0;
    TypedArgumentValue<int> va(&a), vb(&b);
    TypedArgumentPointer<int> out(&sum);
    List<Argument const*> arguments;
    // The list holds pointers, so the wrappers must outlive every call, and their order must be
    // that of add's parameters: a, b, sum.
    arguments.pushBackItem(&va);
    arguments.pushBackItem(&vb);
    arguments.pushBackItem(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(method->call(&adder, arguments));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MethodCallPreparedMethod);

// Same ready-made arguments as the prepared form, but the name is resolved in every iteration; the
// gap between the two is about the price of the search. The String is built outside the loop and
// is not timed.
void BM_CallMethodByName(benchmark::State& state) {
    Adder adder;
    String name("add");
    int a = 1, b = 2, sum = 0;
    TypedArgumentValue<int> va(&a), vb(&b);
    TypedArgumentPointer<int> out(&sum);
    List<Argument const*> arguments;
    arguments.pushBackItem(&va);
    arguments.pushBackItem(&vb);
    arguments.pushBackItem(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(adder.callMethod(name, arguments));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CallMethodByName);

// Passes plain values, so compared with BM_CallMethodByName the difference is the wrapping of the
// arguments on each call.
void BM_TypedCallByName(benchmark::State& state) {
    Adder adder;
    String name("add");
    int a = 1, b = 2, sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(adder.call(name, a, b, &sum));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TypedCallByName);

// The method is looked up beforehand, so set against the prepared call this shows the cost of
// going through texts rather than of the search.
void BM_CallFromTexts(benchmark::State& state) {
    Adder adder;
    Method const* method = Adder::getClassDescriptor()->getMethod("add");
    List<String> texts;
    texts.pushBackItem(String("1"));
    texts.pushBackItem(String("2"));
    // Takes the place of the `sum` pointer, which has no text value to pass; the list still needs
    // one entry per parameter.
    texts.pushBackItem(String("__output__"));
    String reply;
    for (auto _ : state) {
        // Each iteration starts from an empty reply, whatever the previous call left in it, so the
        // work stays the same throughout.
        reply.setEmpty();
        benchmark::DoNotOptimize(method->callWithTexts(&adder, texts, reply));
    }
}
BENCHMARK(BM_CallFromTexts);

}  // namespace
