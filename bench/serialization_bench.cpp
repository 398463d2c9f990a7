// Encode and decode throughput (bytes per second of document text) of a large object tree in
// the JSON and text object formats (and tiny binary for comparison): a root object linking
// 2000 nodes, each with texts, numbers, a list of numbers, a list of embedded values and a link
// back to the root; the nodes are exported after the root (linked objects list).
#include <benchmark/benchmark.h>

#include "framework/descriptors/Bit.h"
#include "bench_tree.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/Log.h"
#include "system/StringStream.h"

namespace {

constexpr int kNodes = 2000;

// The tree, built once.
BenchTree& tree() {
    static BenchTree* t = [] {
        Log::disable(String("console"), String("*"), 0xffff);
        return new BenchTree(kNodes, "a large tree for the serialization benchmark");
    }();
    return *t;
}

String encode(Serializer::Format::Type format) {
    String text;
    StringStream stream(&text, 65536);
    Serializer serializer;
    serializer.setFormat(format);
    serializer.setNewLine(Serializer::NewLine::LINUX);
    serializer.save(Instance(tree().root, tree().root->getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
    return text;
}

void encodeBench(benchmark::State& state, Serializer::Format::Type format) {
    tree();
    S64 bytes = 0;
    for (auto _ : state) {
        String text = encode(format);
        bytes += text.getCount();
        benchmark::DoNotOptimize(text.getBegin());
    }
    state.SetBytesProcessed(bytes);
}

// Keeps every object loaded so it can be deleted outside the timing.
class CollectingTranslator : public InstanceTranslator<BenchRoot> {
public:
    explicit CollectingTranslator(Context* context) : InstanceTranslator<BenchRoot>(context) {}
    void afterTopInstanceDecoded(bool top, void* value, Descriptor const* descriptor) override {
        if (value != nullptr && descriptor != nullptr && descriptor->isADescriptor(Object::getClassDescriptor()))
            loaded.pushBackItem(static_cast<Object*>(value));
        InstanceTranslator<BenchRoot>::afterTopInstanceDecoded(top, value, descriptor);
    }
    List<Object*> loaded;
};

void decodeBench(benchmark::State& state, Serializer::Format::Type format, char const* decoder) {
    String text = encode(format);
    S64 bytes = 0;
    for (auto _ : state) {
        Objects root;
        Context context;
        context.set(&root, String());
        CollectingTranslator translator(&context);
        StringStream stream(&text, 65536);
        if (Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String(decoder)) != STATUS_SUCCESS ||
            translator.created == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        bytes += text.getCount();
        state.PauseTiming();
        translator.discardPlaceholders();
        translator.keepCreated();
        for (int i = translator.loaded.getCount() - 1; i >= 0; --i)
            translator.loaded[i]->getDescriptor()->deleteInstance(translator.loaded[i]);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
}

void BM_EncodeJson(benchmark::State& state) { encodeBench(state, Serializer::Format::JSON); }
void BM_EncodeText(benchmark::State& state) { encodeBench(state, Serializer::Format::TEXT); }
void BM_EncodeTinyBinary(benchmark::State& state) { encodeBench(state, Serializer::Format::TINY_BINARY); }
void BM_DecodeJson(benchmark::State& state) { decodeBench(state, Serializer::Format::JSON, "json"); }
void BM_DecodeText(benchmark::State& state) { decodeBench(state, Serializer::Format::TEXT, "text"); }
void BM_DecodeTinyBinary(benchmark::State& state) { decodeBench(state, Serializer::Format::TINY_BINARY, "tiny_bin"); }

// The hot accessors the descriptors and formats call per value: both are one load after the first
// call (they were a name compare, and a format plus a locked registry search).
static void BM_StringDescriptorUnique(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(StringDescriptor::unique());
}
static void BM_BitOffsetInstance(benchmark::State& state) {
    unsigned char buffer[8] = {};
    unsigned int offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Bit::getOffsetInstance(buffer, 0, offset));
        offset = (offset + 3) & 63;
    }
}
BENCHMARK(BM_StringDescriptorUnique);
BENCHMARK(BM_BitOffsetInstance);

BENCHMARK(BM_EncodeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTinyBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTinyBinary)->Unit(benchmark::kMillisecond);

}  // namespace
