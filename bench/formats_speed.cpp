// Speed of the JSON and text object formats beside two JSON libraries in the same run: a root
// linking 5000 named nodes (texts with quotes, a tab and a line break; int, double, bool; a list of
// 16 doubles; a list of 4 embedded values; a link to the previous node) is encoded and decoded
// (decoding builds the typed objects and resolves the links); nlohmann::json and RapidJSON parse
// the same JSON text and serialise the DOM of it, compact and indented. Rounds of every operation
// alternate; prints MB/s (median of the rounds), each ratio as the ratio of the two medians and as
// every round's own ratio (with their median and spread), each against the reference of the same
// output shape or text (decodes by bytes per time on the same text, encodes per tree), and the
// peak heap of a decode against the heap the decoded tree keeps.
//
// Usage: formats_speed [repetitions] [nodes] [only]; only (encode-json, encode-compact, encode-text, decode-compact,
// decode-json, decode-text, nlohmann-dump) runs that operation alone, repetitions times, for a profiler;
// only "save" writes the three encoded texts to formats_speed.json, formats_speed.compact.json and
// formats_speed.txt in the current folder (to compare the bytes of two builds); only "encodes" runs the
// rounds of the project's JSON encodes and the RapidJSON writers alone and prints their two ratios
// (a quick comparison of two builds: many short runs instead of a few long ones).
// formats_speed processes [alternations] [nodes]: the JSON decodes against RapidJSON's default parse,
// compact and indented, each decode in a process of its own (this program again, "child <side>
// <file>"), the two sides alternating.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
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

// Outside the measurement each call goes straight on to the library's (a tail call): the timed
// decodes, whose objects and texts are many small blocks, pay as little for the accounting as
// the libraries' few large ones.
extern "C" {
void* malloc(size_t n) {
    if (!gCounting.load(std::memory_order_relaxed)) return __libc_malloc(n);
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
    if (!gCounting.load(std::memory_order_relaxed)) return __libc_free(p);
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

// Keeps every object loaded so that it can be checked and deleted outside the timing: the ones the
// translator collects anyway (in the order their structures ended), taken once the parse is
// complete, so that the decode pays no bookkeeping of the benchmark's own per value.
class CollectingTranslator : public InstanceTranslator<BenchRoot> {
public:
    explicit CollectingTranslator(Context* context) : InstanceTranslator<BenchRoot>(context) {}
    void onCompleted() override {
        loaded.assign(objects.begin(), objects.end());
        InstanceTranslator<BenchRoot>::onCompleted();
    }
    std::vector<Object*> loaded;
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

// Ours against the reference: the ratio of the two medians, and each round's ratio (the two sides
// of a round run one after the other, so that a machine busy with other work in one round shifts
// both) with their median and spread. The target is met when both the ratio of medians and the
// median of the rounds meet it.
void ratio(char const* what, Op const& ours, Op const& ref, double target, Compare how = Compare::THROUGHPUT) {
    auto of = [&](double oursMs, double refMs) {
        if (how == Compare::TIME_PER_TREE) return oursMs / refMs;
        if (how == Compare::SPEED_PER_TREE) return refMs / oursMs;
        return (ours.bytes / oursMs) / (ref.bytes / refMs);
    };
    std::vector<double> r;
    for (size_t i = 0; i < ours.ms.size() && i < ref.ms.size(); ++i) r.push_back(of(ours.ms[i], ref.ms[i]));
    double ofMedians = of(median(ours.ms), median(ref.ms));
    double rounds = median(r);
    bool lower = how == Compare::TIME_PER_TREE;
    auto meets = [&](double v) { return lower ? v <= target : v >= target; };
    std::printf("  %-58s %6.2f  (rounds: median %.2f, %.2f-%.2f; target %s %.2f: %s)\n", what, ofMedians, rounds,
                *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), lower ? "<=" : ">=",
                target, meets(ofMedians) && meets(rounds) ? "met" : "NOT met");
    std::printf("      rounds:");
    for (double v : r) std::printf(" %.2f", v);
    std::printf("\n");
}

// The three texts of the tree, and the two JSON ones as the libraries take them.
struct Texts {
    String json;
    String compact;
    String text;
    std::string jsonStd;
    std::string compactStd;
};

Texts encodeTexts(Tree& tree) {
    Texts t;
    t.json = encode(tree, Serializer::Format::JSON, Serializer::Indentation::FULL);
    t.compact = encode(tree, Serializer::Format::JSON, Serializer::Indentation::NONE);
    t.text = encode(tree, Serializer::Format::TEXT, Serializer::Indentation::FULL);
    t.jsonStd.assign(t.json.getBegin(), t.json.getCount());
    t.compactStd.assign(t.compact.getBegin(), t.compact.getCount());
    return t;
}

bool writeFile(std::string const& file, char const* bytes, size_t size) {
    FILE* f = std::fopen(file.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(bytes, 1, size, f) == size;
    if (f == nullptr || std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

bool readFile(char const* file, std::string& out) {
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    bool good = std::ferror(f) == 0;
    std::fclose(f);
    return good;
}

// "save": the three encoded texts in the current folder (to compare the bytes of two builds).
int saveTexts(Texts const& t) {
    bool good = writeFile("formats_speed.json", t.json.getBegin(), t.json.getCount()) &&
                writeFile("formats_speed.compact.json", t.compact.getBegin(), t.compact.getCount()) &&
                writeFile("formats_speed.txt", t.text.getBegin(), t.text.getCount());
    return good ? 0 : 1;
}

// One operation alone, repetitions times, for a profiler.
int runOnly(Tree& tree, Texts& t, String const& only, int repetitions) {
    nlohmann::json nlDoc;
    if (only == "nlohmann-dump") nlDoc = nlohmann::json::parse(t.compactStd);
    for (int i = 0; i < repetitions; ++i) {
        if (only == "nlohmann-dump") {
            if (nlDoc.dump().empty()) return 1;
        } else if (only == "encode-json") {
            encode(tree, Serializer::Format::JSON, Serializer::Indentation::FULL);
        } else if (only == "encode-compact") {
            encode(tree, Serializer::Format::JSON, Serializer::Indentation::NONE);
        } else if (only == "encode-text") {
            encode(tree, Serializer::Format::TEXT, Serializer::Indentation::FULL);
        } else if (only == "decode-json") {
            decode(t.json, "json").release();
        } else if (only == "decode-compact") {
            decode(t.compact, "json").release();
        } else if (only == "decode-text") {
            decode(t.text, "text").release();
        } else {
            return 2;
        }
    }
    return 0;
}

// Every decoder reads the tree back whole; the libraries read the project's text as JSON.
void checkDecodes(Texts& t, int count) {
    if (nlohmann::json::parse(t.jsonStd, nullptr, false).is_discarded()) {
        std::fprintf(stderr, "nlohmann cannot parse the project's JSON\n");
        std::exit(1);
    }
    for (auto const& [source, format, what] : {std::tuple<String*, char const*, char const*>{&t.json, "json", "json"},
                                               {&t.text, "text", "text"}, {&t.compact, "json", "compact json"}}) {
        Decoded d = decode(*source, format);
        check(d, count, what);
        d.release();
    }
}

// What the timed operations work on, kept apart from them so that their bodies only capture it.
struct Bench {
    Bench(Tree& t, Texts& x) : tree(t), texts(x), nlDoc(nlohmann::json::parse(x.compactStd)) {
        rjDoc.Parse(x.compactStd.c_str(), x.compactStd.size());
    }
    Tree& tree;
    Texts& texts;
    Decoded decoded;
    nlohmann::json nlParsed;
    std::unique_ptr<rapidjson::Document> rjParsed;
    nlohmann::json nlDoc;
    rapidjson::Document rjDoc;
    double size = 0;
    void releaseDom() {
        nlParsed = nlohmann::json();
        rjParsed.reset();
    }
};

// A RapidJSON parse of the text, the default one or at full precision.
template <unsigned flags>
std::function<void()> rapidParse(Bench& b, std::string const& text) {
    return [&b, &text] {
        b.rjParsed.reset(new rapidjson::Document);
        b.rjParsed->Parse<flags>(text.c_str(), text.size());
        b.size = b.rjParsed->HasParseError() ? -1 : 1;
    };
}

void addProjectOps(Bench& b, std::vector<Op>& ops) {
    using Ind = Serializer::Indentation;
    using Fmt = Serializer::Format;
    auto bytesOf = [&](Fmt::Type f, Ind::Type i) { return static_cast<double>(encode(b.tree, f, i).getCount()); };
    auto release = [&b] { b.decoded.release(); };
    Texts& t = b.texts;
    ops.push_back({"project JSON encode, indented", bytesOf(Fmt::JSON, Ind::FULL),
                   [&b] { b.size = encode(b.tree, Fmt::JSON, Ind::FULL).getCount(); }, {}, {}});
    ops.push_back({"project JSON encode, compact", bytesOf(Fmt::JSON, Ind::NONE),
                   [&b] { b.size = encode(b.tree, Fmt::JSON, Ind::NONE).getCount(); }, {}, {}});
    ops.push_back({"project text encode", bytesOf(Fmt::TEXT, Ind::FULL),
                   [&b] { b.size = encode(b.tree, Fmt::TEXT, Ind::FULL).getCount(); }, {}, {}});
    ops.push_back({"project JSON decode, indented", static_cast<double>(t.json.getCount()),
                   [&b] { b.decoded = decode(b.texts.json, "json"); }, release, {}});
    ops.push_back({"project JSON decode, compact", static_cast<double>(t.compact.getCount()),
                   [&b] { b.decoded = decode(b.texts.compact, "json"); }, release, {}});
    ops.push_back({"project text decode", static_cast<double>(t.text.getCount()),
                   [&b] { b.decoded = decode(b.texts.text, "text"); }, release, {}});
}

void addReferenceOps(Bench& b, std::vector<Op>& ops) {
    Texts& t = b.texts;
    auto releaseDom = [&b] { b.releaseDom(); };
    // The DOMs are freed outside the timing, as the decoded trees are.
    ops.push_back({"nlohmann parse, indented", static_cast<double>(t.jsonStd.size()),
                   [&b] { b.size = (b.nlParsed = nlohmann::json::parse(b.texts.jsonStd)).size(); }, releaseDom, {}});
    ops.push_back({"nlohmann parse, compact", static_cast<double>(t.compactStd.size()),
                   [&b] { b.size = (b.nlParsed = nlohmann::json::parse(b.texts.compactStd)).size(); }, releaseDom, {}});
    ops.push_back({"nlohmann dump, compact", static_cast<double>(b.nlDoc.dump().size()),
                   [&b] { b.size = b.nlDoc.dump().size(); }, {}, {}});
    ops.push_back({"nlohmann dump, indented", static_cast<double>(b.nlDoc.dump(2).size()),
                   [&b] { b.size = b.nlDoc.dump(2).size(); }, {}, {}});
    // Full precision: the doubles the project's decode reads are the correctly rounded ones
    // (the default parse rounds some long ones otherwise: 529 of this text's 85000 doubles).
    ops.push_back({"RapidJSON full-precision parse, indented", static_cast<double>(t.jsonStd.size()),
                   rapidParse<rapidjson::kParseFullPrecisionFlag>(b, t.jsonStd), releaseDom, {}});
    ops.push_back({"RapidJSON full-precision parse, compact", static_cast<double>(t.compactStd.size()),
                   rapidParse<rapidjson::kParseFullPrecisionFlag>(b, t.compactStd), releaseDom, {}});
    // The default parse, the fastest the library offers: the tightest reference, though it rounds
    // some long doubles that the project's decode and the full-precision parse read exactly.
    ops.push_back({"RapidJSON default parse, indented", static_cast<double>(t.jsonStd.size()),
                   rapidParse<rapidjson::kParseDefaultFlags>(b, t.jsonStd), releaseDom, {}});
    ops.push_back({"RapidJSON default parse, compact", static_cast<double>(t.compactStd.size()),
                   rapidParse<rapidjson::kParseDefaultFlags>(b, t.compactStd), releaseDom, {}});
    ops.push_back({"RapidJSON Writer, compact", 0,
                   [&b] {
                       rapidjson::StringBuffer buffer;
                       rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                       b.rjDoc.Accept(writer);
                       b.size = static_cast<double>(buffer.GetSize());
                   },
                   {}, {}});
    // The indented form of the same DOM, two blanks a level as the project's; the two lay lists
    // out differently (sizes differ), so they are compared per tree.
    ops.push_back({"RapidJSON PrettyWriter, indented", 0,
                   [&b] {
                       rapidjson::StringBuffer buffer;
                       rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                       writer.SetIndent(' ', 2);
                       b.rjDoc.Accept(writer);
                       b.size = static_cast<double>(buffer.GetSize());
                   },
                   {}, {}});
    for (Op* writer : {&ops[ops.size() - 2], &ops.back()}) {
        writer->body();
        writer->bytes = b.size;
    }
}

Op const& opNamed(std::vector<Op> const& ops, char const* name) {
    for (Op const& op : ops)
        if (std::strcmp(op.name, name) == 0) return op;
    std::fprintf(stderr, "no operation %s\n", name);
    std::exit(1);
}

bool isEncodeOp(Op const& op) {
    for (char const* name : {"project JSON encode, indented", "project JSON encode, compact", "RapidJSON Writer, compact",
                             "RapidJSON PrettyWriter, indented"})
        if (std::strcmp(op.name, name) == 0) return true;
    return false;
}

// Rounds of every operation, one after the other.
void runRounds(std::vector<Op>& ops, int repetitions, bool encodesOnly) {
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
}

void printRatios(std::vector<Op> const& ops, bool encodesOnly) {
    auto op = [&](char const* name) -> Op const& { return opNamed(ops, name); };
    std::printf("ratios (project against reference: ratio of the medians, and of each round):\n");
    ratio("JSON encode compact speed per tree / RapidJSON Writer", op("project JSON encode, compact"),
          op("RapidJSON Writer, compact"), 1.0, Compare::SPEED_PER_TREE);
    ratio("JSON encode indented time / RapidJSON PrettyWriter time", op("project JSON encode, indented"),
          op("RapidJSON PrettyWriter, indented"), 1.0, Compare::TIME_PER_TREE);
    if (encodesOnly) return;
    // The project's compact document sets its top-level objects apart by a few blanks, so its
    // text of the tree is larger than the libraries' by a little; encodes compare per tree.
    ratio("JSON encode compact speed per tree / nlohmann dump", op("project JSON encode, compact"),
          op("nlohmann dump, compact"), 1.0, Compare::SPEED_PER_TREE);
    ratio("JSON encode indented time / nlohmann dump indented time", op("project JSON encode, indented"),
          op("nlohmann dump, indented"), 1.0, Compare::TIME_PER_TREE);
    ratio("JSON decode indented / nlohmann parse (same text)", op("project JSON decode, indented"),
          op("nlohmann parse, indented"), 1.0);
    ratio("JSON decode compact / nlohmann parse (same text)", op("project JSON decode, compact"),
          op("nlohmann parse, compact"), 1.0);
    // The decode builds the typed objects and resolves the links; the reference builds a DOM.
    ratio("JSON decode indented / RapidJSON default parse (same text)", op("project JSON decode, indented"),
          op("RapidJSON default parse, indented"), 0.6);
    ratio("JSON decode compact / RapidJSON default parse (same text)", op("project JSON decode, compact"),
          op("RapidJSON default parse, compact"), 0.6);
    ratio("JSON decode indented / RapidJSON full-precision parse", op("project JSON decode, indented"),
          op("RapidJSON full-precision parse, indented"), 0.5);
    ratio("JSON decode compact / RapidJSON full-precision parse", op("project JSON decode, compact"),
          op("RapidJSON full-precision parse, compact"), 0.5);
    // Text against JSON per tree (time), since the two texts differ in size.
    ratio("text encode time / JSON encode time (indented)", op("project text encode"),
          op("project JSON encode, indented"), 1.5, Compare::TIME_PER_TREE);
    ratio("text decode time / JSON decode time (indented)", op("project text decode"),
          op("project JSON decode, indented"), 1.5, Compare::TIME_PER_TREE);
}

void printHeap(Texts& t) {
    std::printf("decode heap (bytes allocated, all allocations of the process):\n");
    for (char const* f : {"json", "text"}) {
        String& source = f[0] == 'j' ? t.json : t.text;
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
}

int runInProcess(Tree& tree, Texts& t, int count, int repetitions, bool encodesOnly) {
    checkDecodes(t, count);
    std::printf("formats_speed: %d nodes, %d rounds of every operation (median)\n", count, repetitions);
    std::printf("references: nlohmann::json %d.%d.%d (parse, dump) and RapidJSON %s (Document::Parse by default, "
                "and at full precision, whose doubles are the project's; Writer, PrettyWriter) on the project's own "
                "text of the same tree and its DOM, in this process, one round of every operation after the other, "
                "each decoded tree or DOM freed outside its timing; every decoder reads the text where it lies (the "
                "project's through its in-place stream; most of its other callers copy the text into pages)\n",
                NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH,
                RAPIDJSON_VERSION_STRING);
    Bench b(tree, t);
    std::vector<Op> ops;
    addProjectOps(b, ops);
    addReferenceOps(b, ops);
    runRounds(ops, repetitions, encodesOnly);
    printRatios(ops, encodesOnly);
    if (!encodesOnly) printHeap(t);
    return 0;
}

// --- separate processes: each round of each side is a fresh process of this program ---

// The child: reads the file, times one decode of it (ours or the reference's default parse) and
// prints the milliseconds.
int runChild(char const* side, char const* file) {
    std::string bytes;
    if (!readFile(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 1;
    }
    BenchPoint::getClassDescriptor();
    BenchNode::getClassDescriptor();
    BenchRoot::getClassDescriptor();
    String text(bytes.data(), static_cast<int>(bytes.size()));
    bool ours = std::strcmp(side, "project") == 0;
    Decoded decoded;
    rapidjson::Document document;
    auto t0 = std::chrono::steady_clock::now();
    if (ours) decoded = decode(text, "json");
    else document.Parse(bytes.c_str(), bytes.size());
    auto t1 = std::chrono::steady_clock::now();
    if (!ours && document.HasParseError()) return 1;
    std::printf("%.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    decoded.release();
    return 0;
}

// One child's time, or a negative number when it failed.
double childTime(char const* self, char const* side, std::string const& file) {
    std::string command = std::string("'") + self + "' child " + side + " '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    return pclose(pipe) == 0 ? ms : -1;
}

int runProcesses(char const* self, Texts const& t, int rounds) {
    char folder[] = "/tmp/formats_speed_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::string const files[] = {std::string(folder) + "/compact.json", std::string(folder) + "/indented.json"};
    bool written = writeFile(files[0], t.compact.getBegin(), t.compact.getCount()) &&
                   writeFile(files[1], t.json.getBegin(), t.json.getCount());
    std::printf("formats_speed processes: %d alternations, each a fresh process reading the text from a file and "
                "timing one decode (the project's, building its tree) or one RapidJSON %s default parse (a DOM)\n",
                rounds, RAPIDJSON_VERSION_STRING);
    int status = written ? 0 : 1;
    for (int shape = 0; shape < 2 && status == 0; ++shape) {
        Op ours{shape == 0 ? "project JSON decode, compact" : "project JSON decode, indented", 1, {}, {}, {}};
        Op ref{shape == 0 ? "RapidJSON default parse, compact" : "RapidJSON default parse, indented", 1, {}, {}, {}};
        for (int round = 0; round < rounds && status == 0; ++round) {
            double a = childTime(self, "project", files[shape]);
            double r = childTime(self, "rapidjson", files[shape]);
            if (a <= 0 || r <= 0) status = 1;
            ours.ms.push_back(a);
            ref.ms.push_back(r);
        }
        if (status != 0) break;
        std::printf("  %-42s median %8.2f ms\n  %-42s median %8.2f ms\n", ours.name, median(ours.ms), ref.name,
                    median(ref.ms));
        ratio(shape == 0 ? "JSON decode compact / RapidJSON default parse, processes"
                         : "JSON decode indented / RapidJSON default parse, processes",
              ours, ref, 0.6);
    }
    if (status != 0) std::fprintf(stderr, "a child process failed\n");
    for (std::string const& f : files) std::remove(f.c_str());
    rmdir(folder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "child") == 0) return runChild(argv[2], argv[3]);
    bool processes = argc > 1 && std::strcmp(argv[1], "processes") == 0;
    int first = processes ? 2 : 1;
    int repetitions = argc > first ? std::max(1, std::atoi(argv[first])) : 9;
    int count = argc > first + 1 ? std::max(3, std::atoi(argv[first + 1])) : 5000;
    Log::disable(String("console"), String("*"), 0xffff);
    Tree tree(count, "a large tree for the formats benchmark");
    Texts texts = encodeTexts(tree);
    if (processes) return runProcesses(argv[0], texts, repetitions);
    String only(argc > 3 ? argv[3] : "");
    if (only == "save") return saveTexts(texts);
    if (!only.isEmpty() && only != "encodes") return runOnly(tree, texts, only, repetitions);
    return runInProcess(tree, texts, count, repetitions, only == "encodes");
}
