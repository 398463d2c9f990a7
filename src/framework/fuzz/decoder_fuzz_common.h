// Shared by the decoder fuzz targets: a small reflected tree (numbers, texts, names, an embedded
// value, lists of values and of embedded values, a link, a list of links, a subclass and an
// unrelated class) and one run of a decoder over the input, twice: with a translator that only
// follows the nesting, and with the object translator that builds the tree. Whatever the input,
// a run must end with success or failure, never crash, read out of bounds, recurse without end
// or leak: everything created is deleted after each run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace fuzz {

struct Cell {
    int x = 0;
    String s;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Cell>("Cell", nullptr, [](GenericDescriptor<Cell>& d) {
            d.addField("x", &Cell::x);
            d.addField("s", &Cell::s);
        });
    }
};

class Leaf : public Object {
public:
    typedef Leaf SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Leaf>("Leaf", &Object::getClassDescriptor, [](GenericDescriptor<Leaf>& d) {
            d.addField("n", &Leaf::n);
            d.addField("x", &Leaf::x);
            d.addField("s", &Leaf::s);
            d.addField("buddy", &Leaf::buddy);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int n = 0;
    double x = 0;
    String s;
    Name buddy;
};

class SpecialLeaf : public Leaf {
public:
    typedef SpecialLeaf SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<SpecialLeaf>("SpecialLeaf", &Leaf::getClassDescriptor,
                                      [](GenericDescriptor<SpecialLeaf>& d) { d.addField("extra", &SpecialLeaf::extra); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int extra = 0;
};

class Stranger : public Object {
public:
    typedef Stranger SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Stranger>("Stranger", &Object::getClassDescriptor,
                                   [](GenericDescriptor<Stranger>& d) { d.addField("k", &Stranger::k); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int k = 0;
};

class Tree : public Object {
public:
    typedef Tree SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Tree>("Tree", &Object::getClassDescriptor, [](GenericDescriptor<Tree>& d) {
            d.addField("title", &Tree::title);
            d.addField("count", &Tree::count);
            d.addField("cell", &Tree::cell);
            d.addField("words", &Tree::words);
            d.addField("values", &Tree::values);
            d.addField("cells", &Tree::cells);
            d.addField("leaf", &Tree::leaf);
            d.addField("leaves", &Tree::leaves);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    String title;
    int count = 0;
    Cell cell;
    List<String> words;
    List<double> values;
    List<Cell> cells;
    Link<Leaf> leaf;
    List<Link<Leaf>> leaves;
};

// Follows the nesting as the real translators do and checks the event contract.
class NestingTranslator : public DecoderTranslator {
public:
    void* getBeginContextUserData() override { return nullptr; }
    Status onStructureBegin(DecoderContext& context, String const& name) override {
        String const before(name);
        if (context.decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
        DecoderContext nested(context, nullptr);
        bool finished = false;
        Status s = context.decoder->continueParse(nested, finished);
        context.decoder->endNested();
        // The name stays valid and unchanged while the structure parses.
        if (name != before) __builtin_trap();
        return s == STATUS_SUCCESS && finished ? Status(STATUS_FAILURE) : s;
    }
    Status onStructureEnd(DecoderContext&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&, String const&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&, double) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, double) override { return STATUS_FAILURE; }
    void onCompleted() override {}
};

inline void setUpOnce() {
    static bool done = [] {
        Log::disable(String("console"), String("*"), 0xffff);
        Cell::getClassDescriptor();
        Leaf::getClassDescriptor();
        SpecialLeaf::getClassDescriptor();
        Stranger::getClassDescriptor();
        Tree::getClassDescriptor();
        DescriptorHelper<List<String>>::getDescriptor();
        return true;
    }();
    (void)done;
}

inline Status parseBytes(uint8_t const* data, size_t size, DecoderTranslator* translator, char const* format) {
    MemoryStream stream;
    {
        Writer writer(&stream);
        writer.writeItems(reinterpret_cast<char const*>(data), static_cast<int>(size));
        writer.flushBuffer();
    }
    return Decoder::parse(static_cast<StreamProvider*>(&stream), translator, String(format));
}

inline int runDecoder(uint8_t const* data, size_t size, char const* format) {
    setUpOnce();
    {
        NestingTranslator nesting;
        parseBytes(data, size, &nesting, format);
    }
    Objects root;
    Context context;
    context.set(&root, String());
    InstanceTranslator<Object> translator(&context);
    parseBytes(data, size, &translator, format);
    // Success or not, everything the document made goes (newest first).
    translator.discardCreated();
    return 0;
}

}  // namespace fuzz
