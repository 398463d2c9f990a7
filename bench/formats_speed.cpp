// Speed of the JSON and text object formats beside two JSON libraries in the same run: a root
// linking 5000 named nodes (texts with quotes, a tab and a line break; int, double, bool; a list of
// 16 doubles; a list of 4 embedded values; a link to the previous node) is encoded and decoded
// (decoding builds the typed objects and resolves the links); nlohmann::json and RapidJSON parse
// the same JSON text and serialise the DOM of it, compact and indented. Rounds of every operation
// alternate; prints MB/s (median of the rounds), the ratios (median of the rounds' ratios, each
// against the reference of the same output shape or text: decodes by bytes per time on the same
// text, encodes per tree), and the peak heap of a decode against the heap the decoded tree keeps.
//
// Usage: formats_speed [repetitions] [nodes] [only]; only (encode-json, encode-compact, encode-text, decode-compact,
// decode-json, decode-text, nlohmann-dump) runs that operation alone, repetitions times, for a profiler;
// only "save" writes the three encoded texts to formats_speed.json, formats_speed.compact.json and
// formats_speed.txt in the current folder (to compare the bytes of two builds); only "encodes" runs the
// rounds of the project's JSON encodes and the RapidJSON writers alone and prints their two ratios
// (a quick comparison of two builds: many short runs instead of a few long ones).
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench_tree.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/Log.h"
#include "system/StringStream.h"

// --- heap accounting: every malloc of the process (the libraries' too) goes through here ---

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {
// Counting is on only around the heap measurement, so the timed runs (the libraries' included)
// pay nothing for it; nothing allocated before the measurement is freed inside it.
std::atomic<bool> gCounting{false};
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
std::atomic<long long> gAllocations{0};

void noteAlloc(void* p) {
    if (p == nullptr || !gCounting.load(std::memory_order_relaxed)) return;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    long long now = gLive.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}
void noteFree(void* p) {
    if (p != nullptr && gCounting.load(std::memory_order_relaxed))
        gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    noteAlloc(p);
    return p;
}
void* calloc(size_t a, size_t b) {
    void* p = __libc_calloc(a, b);
    noteAlloc(p);
    return p;
}
void* realloc(void* old, size_t n) {
    noteFree(old);
    void* p = __libc_realloc(old, n);
    if (p != nullptr) noteAlloc(p);
    else if (old != nullptr && n != 0) noteAlloc(old);
    return p;
}
void free(void* p) {
    noteFree(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    noteAlloc(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    if (p == nullptr) return 12;
    *out = p;
    return 0;
}
}

namespace {

using Tree = BenchTree;

String encode(Tree& tree, Serializer::Format::Type format, Serializer::Indentation::Type indentation) {
    String text;
    StringStream stream(&text, 65536);
    Serializer serializer;
    serializer.setFormat(format);
    serializer.setIndentation(indentation);
    serializer.setNewLine(Serializer::NewLine::LINUX);
    if (serializer.save(Instance(tree.root, tree.root->getDescriptor()), static_cast<StreamProvider*>(&stream),
                        nullptr) != STATUS_SUCCESS) {
        std::fprintf(stderr, "encode failed\n");
        std::exit(1);
    }
    return text;
}

// Keeps every object loaded so that it can be checked and deleted outside the timing.
class CollectingTranslator : public InstanceTranslator<BenchRoot> {
public:
    explicit CollectingTranslator(Context* context) : InstanceTranslator<BenchRoot>(context) {}
    void afterTopInstanceDecoded(bool top, void* value, Descriptor const* descriptor) override {
        // The finished values come in a few types, in turn (a node's list items, then the node):
        // the answers for the last two are kept.
        if (descriptor != mTypes[0]) {
            if (descriptor != mTypes[1]) {
                mTypes[1] = descriptor;
                mIsObject[1] = descriptor != nullptr && descriptor->isADescriptor(Object::getClassDescriptor());
            }
            std::swap(mTypes[0], mTypes[1]);
            std::swap(mIsObject[0], mIsObject[1]);
        }
        if (value != nullptr && mIsObject[0]) loaded.push_back(static_cast<Object*>(value));
        InstanceTranslator<BenchRoot>::afterTopInstanceDecoded(top, value, descriptor);
    }
    std::vector<Object*> loaded;

private:
    Descriptor const* mTypes[2] = {};
    bool mIsObject[2] = {};
};

// The decoded tree: its objects and the container whose name index (and retired placeholders) the
// decode filled; like the libraries' DOMs, it is freed outside the timing.
struct Decoded {
    std::vector<Object*> objects;
    std::unique_ptr<Objects> container;
    BenchRoot* root = nullptr;
    void release() {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->getDescriptor()->deleteInstance(*it);
        objects.clear();
        container.reset();
        root = nullptr;
    }
};

Decoded decode(String const& text, char const* format) {
    Decoded out;
    out.container.reset(new Objects());
    Context context;
    context.set(out.container.get(), String());
    CollectingTranslator translator(&context);
    // Read where it lies, as the references parse their text.
    StringStream stream(&text, 65536, StringStream::IN_PLACE);
    if (Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String(format)) != STATUS_SUCCESS ||
        translator.created == nullptr) {
        std::fprintf(stderr, "decode (%s) failed\n", format);
        std::exit(1);
    }
    translator.discardPlaceholders();
    translator.keepCreated();
    out.objects.swap(translator.loaded);
    out.root = translator.created;
    return out;
}

// The decoded tree must be the encoded one: node count, a node's fields, the link to its peer.
void check(Decoded const& d, int count, char const* what) {
    bool good = d.root != nullptr && d.root->nodes.getCount() == count && count > 2;
    if (good) {
        BenchNode* node = static_cast<BenchNode*>(d.root->nodes[2].getTarget());
        BenchNode* peer = static_cast<BenchNode*>(d.root->nodes[1].getTarget());
        good = node != nullptr && peer != nullptr && node->count == 14 && node->ratio == 0.2 && !node->enabled &&
               node->title == "Node number 2" && node->comment == "text with \"quotes\", a tab\tand a line\nbreak" &&
               node->samples.getCount() == 16 && node->samples[3] == 2.375 && node->points.getCount() == 4 &&
               node->points[3].y == 4.5 && node->points[3].label == "pt" && node->peer.getTarget() == peer;
    }
    if (!good) {
        std::fprintf(stderr, "%s: the decoded tree differs from the encoded one\n", what);
        std::exit(1);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One timed operation: body is timed, after (not timed) cleans up.
struct Op {
    char const* name;
    double bytes;
    std::function<void()> body;
    std::function<void()> after;
    std::vector<double> ms;
    double mbs() const { return bytes / 1e6 / (median(ms) / 1e3); }
};

// How a ratio compares ours with its reference, round by round: bytes per time (the same text on
// both sides), time per tree (ours / reference, lower is better) or speed per tree (reference time
// / ours, higher is better: the texts of the same tree differ a little in size, so bytes per time
// would credit the larger text).
enum class Compare { THROUGHPUT, TIME_PER_TREE, SPEED_PER_TREE };

// The median over the rounds of ours against the reference in the same round, so that a machine
// busy with other work in one round shifts both.
void ratio(char const* what, Op const& ours, Op const& ref, double target, Compare how = Compare::THROUGHPUT) {
    std::vector<double> r;
    for (size_t i = 0; i < ours.ms.size(); ++i) {
        if (how == Compare::TIME_PER_TREE) r.push_back(ours.ms[i] / ref.ms[i]);
        else if (how == Compare::SPEED_PER_TREE) r.push_back(ref.ms[i] / ours.ms[i]);
        else r.push_back((ours.bytes / ours.ms[i]) / (ref.bytes / ref.ms[i]));
    }
    double value = median(r);
    bool lower = how == Compare::TIME_PER_TREE;
    bool met = lower ? value <= target : value >= target;
    std::printf("  %-56s %6.2f  (target %s %.2f: %s)\n", what, value, lower ? "<=" : ">=", target,
                met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    int count = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5000;
    Log::disable(String("console"), String("*"), 0xffff);
    Tree tree(count, "a large tree for the formats benchmark");

    String json = encode(tree, Serializer::Format::JSON, Serializer::Indentation::FULL);
    String compact = encode(tree, Serializer::Format::JSON, Serializer::Indentation::NONE);
    String text = encode(tree, Serializer::Format::TEXT, Serializer::Indentation::FULL);
    std::string jsonStd(json.getBegin(), json.getCount());
    std::string compactStd(compact.getBegin(), compact.getCount());
    bool encodesOnly = argc > 3 && String(argv[3]) == "encodes";
    if (argc > 3 && !encodesOnly) {
        String only(argv[3]);
        if (only == "save") {
            for (auto const& [file, out] : {std::pair<char const*, String*>{"formats_speed.json", &json},
                                            {"formats_speed.compact.json", &compact}, {"formats_speed.txt", &text}}) {
                FILE* f = std::fopen(file, "wb");
                bool written = f != nullptr && std::fwrite(out->getBegin(), 1, out->getCount(), f) ==
                                                   static_cast<size_t>(out->getCount());
                if (f == nullptr || std::fclose(f) != 0 || !written) {
                    std::fprintf(stderr, "cannot write %s\n", file);
                    return 1;
                }
            }
            return 0;
        }
        nlohmann::json nlDoc;
        if (only == "nlohmann-dump") nlDoc = nlohmann::json::parse(compactStd);
        for (int i = 0; i < repetitions; ++i) {
            if (only == "nlohmann-dump") {
                if (nlDoc.dump().empty()) return 1;
                continue;
            }
            if (only == "encode-json") encode(tree, Serializer::Format::JSON, Serializer::Indentation::FULL);
            else if (only == "encode-compact") encode(tree, Serializer::Format::JSON, Serializer::Indentation::NONE);
            else if (only == "encode-text") encode(tree, Serializer::Format::TEXT, Serializer::Indentation::FULL);
            else if (only == "decode-json") decode(json, "json").release();
            else if (only == "decode-compact") decode(compact, "json").release();
            else if (only == "decode-text") decode(text, "text").release();
            else return 2;
        }
        return 0;
    }
    // The libraries must read the project's text as JSON.
    if (nlohmann::json::parse(jsonStd, nullptr, false).is_discarded()) {
        std::fprintf(stderr, "nlohmann cannot parse the project's JSON\n");
        return 1;
    }
    for (char const* f : {"json", "text"}) {
        Decoded d = decode(f[0] == 'j' ? json : text, f);
        check(d, count, f);
        d.release();
    }
    {
        Decoded d = decode(compact, "json");
        check(d, count, "compact json");
        d.release();
    }

    std::printf("formats_speed: %d nodes, %d rounds of every operation (median)\n", count, repetitions);
    std::printf("references: nlohmann::json %d.%d.%d (parse, dump) and RapidJSON %s (Document::Parse by default, "
                "and at full precision, whose doubles are the project's; Writer, PrettyWriter) on the project's own text of the same tree and its DOM, in this "
                "process, one round of every operation after the other, each decoded tree or DOM freed outside its "
                "timing; every decoder reads the text where it lies (the project's through its in-place stream; most "
                "of its other callers copy the text into pages)\n",
                NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH,
                RAPIDJSON_VERSION_STRING);
    Decoded decoded;
    auto release = [&] { decoded.release(); };
    nlohmann::json nlParsed;
    std::unique_ptr<rapidjson::Document> rjParsed;
    auto releaseDom = [&] {
        nlParsed = nlohmann::json();
        rjParsed.reset();
    };
    nlohmann::json nlDoc = nlohmann::json::parse(compactStd);
    rapidjson::Document rjDoc;
    rjDoc.Parse(compactStd.c_str(), compactStd.size());
    double size = 0;
    auto bytesOf = [](Tree& t, Serializer::Format::Type f, Serializer::Indentation::Type i) {
        return static_cast<double>(encode(t, f, i).getCount());
    };
    using Ind = Serializer::Indentation;
    using Fmt = Serializer::Format;
    std::vector<Op> ops = {
        {"project JSON encode, indented", bytesOf(tree, Fmt::JSON, Ind::FULL),
         [&] { size = encode(tree, Fmt::JSON, Ind::FULL).getCount(); }, {}, {}},
        {"project JSON encode, compact", bytesOf(tree, Fmt::JSON, Ind::NONE),
         [&] { size = encode(tree, Fmt::JSON, Ind::NONE).getCount(); }, {}, {}},
        {"project text encode", bytesOf(tree, Fmt::TEXT, Ind::FULL),
         [&] { size = encode(tree, Fmt::TEXT, Ind::FULL).getCount(); }, {}, {}},
        {"project JSON decode, indented", static_cast<double>(json.getCount()), [&] { decoded = decode(json, "json"); },
         release, {}},
        {"project JSON decode, compact", static_cast<double>(compact.getCount()),
         [&] { decoded = decode(compact, "json"); }, release, {}},
        {"project text decode", static_cast<double>(text.getCount()), [&] { decoded = decode(text, "text"); }, release,
         {}},
        // The DOMs are freed outside the timing, as the decoded trees are.
        {"nlohmann parse, indented", static_cast<double>(jsonStd.size()),
         [&] { size = (nlParsed = nlohmann::json::parse(jsonStd)).size(); }, releaseDom, {}},
        {"nlohmann parse, compact", static_cast<double>(compactStd.size()),
         [&] { size = (nlParsed = nlohmann::json::parse(compactStd)).size(); }, releaseDom, {}},
        {"nlohmann dump, compact", static_cast<double>(nlDoc.dump().size()), [&] { size = nlDoc.dump().size(); }, {},
         {}},
        // Full precision: the doubles the project's decode reads are the correctly rounded ones
        // (the default parse rounds some long ones otherwise: 529 of this text's 85000 doubles).
        {"RapidJSON full-precision parse, indented", static_cast<double>(jsonStd.size()),
         [&] {
             rjParsed.reset(new rapidjson::Document);
             rjParsed->Parse<rapidjson::kParseFullPrecisionFlag>(jsonStd.c_str(), jsonStd.size());
             size = rjParsed->HasParseError() ? -1 : 1;
         },
         releaseDom, {}},
        {"RapidJSON full-precision parse, compact", static_cast<double>(compactStd.size()),
         [&] {
             rjParsed.reset(new rapidjson::Document);
             rjParsed->Parse<rapidjson::kParseFullPrecisionFlag>(compactStd.c_str(), compactStd.size());
             size = rjParsed->HasParseError() ? -1 : 1;
         },
         releaseDom, {}},
        {"RapidJSON Writer, compact", 0,
         [&] {
             rapidjson::StringBuffer buffer;
             rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
             rjDoc.Accept(writer);
             size = static_cast<double>(buffer.GetSize());
         },
         {}, {}},
    };
    ops.back().body();
    ops.back().bytes = size;
    // The indented form of the same DOM, two blanks a level as the project's; the two lay lists
    // out differently (sizes differ), so they are compared per tree.
    ops.push_back(Op{"RapidJSON PrettyWriter, indented", 0,
                     [&] {
                         rapidjson::StringBuffer buffer;
                         rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                         writer.SetIndent(' ', 2);
                         rjDoc.Accept(writer);
                         size = static_cast<double>(buffer.GetSize());
                     },
                     {}, {}});
    ops.back().body();
    ops.back().bytes = size;
    // The indented reference: compared per tree, since the two indented texts differ in size.
    ops.push_back(Op{"nlohmann dump, indented", static_cast<double>(nlDoc.dump(2).size()),
                     [&] { size = nlDoc.dump(2).size(); }, {}, {}});
    // The default parse, the fastest the library offers: the tightest reference, though it rounds
    // some long doubles that the project's decode and the full-precision parse read exactly.
    for (std::string const* text : {&jsonStd, &compactStd}) {
        ops.push_back(Op{text == &jsonStd ? "RapidJSON default parse, indented" : "RapidJSON default parse, compact",
                         static_cast<double>(text->size()),
                         [&, text] {
                             rjParsed.reset(new rapidjson::Document);
                             rjParsed->Parse(text->c_str(), text->size());
                             size = rjParsed->HasParseError() ? -1 : 1;
                         },
                         releaseDom, {}});
    }
    // The project's JSON encodes and the RapidJSON writers (the only operations of "encodes").
    auto isEncodeOp = [&](Op const& op) {
        return &op == &ops[0] || &op == &ops[1] || &op == &ops[11] || &op == &ops[12];
    };
    for (int round = 0; round < repetitions; ++round) {
        for (Op& op : ops) {
            if (encodesOnly && !isEncodeOp(op)) continue;
            auto t0 = std::chrono::steady_clock::now();
            op.body();
            auto t1 = std::chrono::steady_clock::now();
            op.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            if (op.after) op.after();
        }
    }
    for (Op const& op : ops)
        if (!encodesOnly || isEncodeOp(op))
            std::printf("  %-42s %10.0f bytes %9.2f ms %9.1f MB/s\n", op.name, op.bytes, median(op.ms), op.mbs());
    Op const& encJson = ops[0];
    Op const& encCompact = ops[1];
    Op const& encText = ops[2];
    Op const& decJson = ops[3];
    Op const& decCompact = ops[4];
    Op const& decText = ops[5];
    Op const& nlParse = ops[6];
    Op const& nlParseCompact = ops[7];
    Op const& nlDump = ops[8];
    Op const& rjParse = ops[9];
    Op const& rjParseCompact = ops[10];
    Op const& rjWrite = ops[11];
    Op const& rjWriteIndented = ops[12];
    Op const& nlDumpIndented = ops[13];
    Op const& rjDefaultParse = ops[14];
    Op const& rjDefaultParseCompact = ops[15];

    std::printf("ratios (project against reference, median of the rounds' ratios):\n");
    if (encodesOnly) {
        ratio("JSON encode compact speed per tree / RapidJSON Writer", encCompact, rjWrite, 1.0,
              Compare::SPEED_PER_TREE);
        ratio("JSON encode indented time / RapidJSON PrettyWriter time", encJson, rjWriteIndented, 1.0,
              Compare::TIME_PER_TREE);
        return 0;
    }
    // The project's compact document sets its top-level objects apart by a few blanks, so its
    // text of the tree is larger than the libraries' by a little; encodes compare per tree.
    ratio("JSON encode compact speed per tree / nlohmann dump", encCompact, nlDump, 1.0, Compare::SPEED_PER_TREE);
    ratio("JSON encode indented time / nlohmann dump indented time", encJson, nlDumpIndented, 1.0,
          Compare::TIME_PER_TREE);
    ratio("JSON decode indented / nlohmann parse (same text)", decJson, nlParse, 1.0);
    ratio("JSON decode compact / nlohmann parse (same text)", decCompact, nlParseCompact, 1.0);
    ratio("JSON encode compact speed per tree / RapidJSON Writer", encCompact, rjWrite, 1.0,
          Compare::SPEED_PER_TREE);
    ratio("JSON encode indented time / RapidJSON PrettyWriter time", encJson, rjWriteIndented, 1.0,
          Compare::TIME_PER_TREE);
    // The decode builds the typed objects and resolves the links; the reference builds a DOM.
    ratio("JSON decode indented / RapidJSON default parse (same text)", decJson, rjDefaultParse, 0.5);
    ratio("JSON decode compact / RapidJSON default parse (same text)", decCompact, rjDefaultParseCompact, 0.5);
    ratio("JSON decode indented / RapidJSON full-precision parse (same doubles)", decJson, rjParse, 0.5);
    ratio("JSON decode compact / RapidJSON full-precision parse (same doubles)", decCompact, rjParseCompact, 0.5);
    // Text against JSON per tree (time), since the two texts differ in size.
    ratio("text encode time / JSON encode time (indented)", encText, encJson, 1.5, Compare::TIME_PER_TREE);
    ratio("text decode time / JSON decode time (indented)", decText, decJson, 1.5, Compare::TIME_PER_TREE);

    std::printf("decode heap (bytes allocated, all allocations of the process):\n");
    for (char const* f : {"json", "text"}) {
        String& source = f[0] == 'j' ? json : text;
        gLive.store(0);
        gPeak.store(0);
        gAllocations.store(0);
        gCounting.store(true);
        Decoded d = decode(source, f);
        gCounting.store(false);
        long long tree = gLive.load();
        long long peak = gPeak.load();
        std::printf("  %-6s decoded tree %10lld, peak during decode %10lld: peak / tree %5.2f (target <= 2.00: %s);"
                    " %lld allocations\n",
                    f, tree, peak, static_cast<double>(peak) / tree, peak <= 2 * tree ? "met" : "NOT met",
                    gAllocations.load());
        d.release();
    }
    return 0;
}
