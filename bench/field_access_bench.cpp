// Cost of reading and writing a field by name through the descriptors, against direct member
// access: the lookup by name, the access through a field already found, and the text forms.
#include <benchmark/benchmark.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "system/String.h"

namespace {

// Compares three routes to the same kind of member: directly, through a Field looked up by name in
// every pass, and through a Field looked up once before the loop. The difference between the last
// two is the price of the lookup. Probe supplies the described members, and an Instance pairs its
// address with its descriptor so that Field::get and Field::set know which object to work on. The
// type of the value passed, double or String, decides whether the access is numeric or textual.
class Probe : public Object {
public:
    typedef Probe SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        // The strings given here are the names the benchmarks look up, so renaming "gain" or
        // "alpha" means changing those lookups too.
        return cache.get<Probe>("Bench.Probe", &Object::getClassDescriptor, [](GenericDescriptor<Probe>& d) {
            d.addField("alpha", &Probe::alpha);
            d.addField("gain", &Probe::gain);
            d.addField("offset", &Probe::offset);
            d.addField("label", &Probe::label);
            d.addField("enabled", &Probe::enabled);
            d.addField("zeta", &Probe::zeta);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int alpha = 1;
    double gain = 0.5;
    double offset = 0;
    String label;
    bool enabled = true;
    int zeta = 2;
};

void BM_DirectRead(benchmark::State& state) {
    Probe p;
    for (auto _ : state) {
        // Makes the compiler assume the object may have changed, so gain is loaded again in each
        // pass instead of once before the loop.
        benchmark::DoNotOptimize(&p);
        double value = p.gain;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_DirectRead);

void BM_DirectWrite(benchmark::State& state) {
    Probe p;
    double v = 0;
    for (auto _ : state) {
        v += 1.0;
        p.gain = v;
        // Forces the store to happen in every pass; otherwise only the last value would need to be
        // written.
        benchmark::DoNotOptimize(&p);
    }
}
BENCHMARK(BM_DirectWrite);

void BM_ReadByName(benchmark::State& state) {
    Probe p;
    // Holds the address of p, so p has to outlive it.
    Instance owner(&p, p.getDescriptor());
    String name("gain");
    for (auto _ : state) {
        double value = 0;
        // The lookup is inside the timed loop on purpose. Its result is used without a null test,
        // so the name must be one registered by Probe.
        Field const* f = p.getDescriptor()->getField(name);
        Status s = f->get(owner, value);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadByName);

void BM_WriteByName(benchmark::State& state) {
    Probe p;
    Instance owner(&p, p.getDescriptor());
    String name("gain");
    double v = 0;
    for (auto _ : state) {
        v += 1.0;
        // The changing value gives every pass a different number to store.
        Status s = p.getDescriptor()->getField(name)->set(owner, v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_WriteByName);

// The field found once, then used (what a push connection or a field path does per value).
void BM_ReadThroughFoundField(benchmark::State& state) {
    Probe p;
    Instance owner(&p, p.getDescriptor());
    // The pointer stays usable for the whole loop because the descriptor it comes from belongs to
    // the class, not to a pass.
    Field const* f = p.getDescriptor()->getField("gain");
    for (auto _ : state) {
        double value = 0;
        Status s = f->get(owner, value);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadThroughFoundField);

void BM_WriteThroughFoundField(benchmark::State& state) {
    Probe p;
    Instance owner(&p, p.getDescriptor());
    Field const* f = p.getDescriptor()->getField("gain");
    double v = 0;
    for (auto _ : state) {
        v += 1.0;
        // Same call as in BM_WriteByName without getField, so subtracting the two times gives the
        // lookup's share.
        Status s = f->set(owner, v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_WriteThroughFoundField);

// The console's form: the value as text, both ways.
void BM_ReadByNameAsText(benchmark::State& state) {
    Probe p;
    Instance owner(&p, p.getDescriptor());
    String name("alpha");
    String text;
    for (auto _ : state) {
        // Every pass starts from an empty text, and the String object is reused rather than
        // constructed each time.
        text.setEmpty();
        Status s = p.getDescriptor()->getField(name)->get(owner, text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReadByNameAsText);

void BM_WriteByNameFromText(benchmark::State& state) {
    Probe p;
    Instance owner(&p, p.getDescriptor());
    String name("alpha");
    String text("12345");
    for (auto _ : state) {
        // The target is the int alpha, so each pass includes turning "12345" into a number as well
        // as the lookup.
        Status s = p.getDescriptor()->getField(name)->set(owner, text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_WriteByNameFromText);

}  // namespace
