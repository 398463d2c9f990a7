// Reflected classes of the JSON, tiny binary and translator tests: a tree of objects with every
// kind of field (numbers, texts, paths, embedded values, lists of texts, numbers and values,
// links and lists of links), plus helpers to encode and decode a value with one format.
#pragma once

#include <string>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/StringStream.h"

// The class of the worked examples: registered as "Settings".
struct GoldenSettings {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<GoldenSettings>("Settings", nullptr, [](GenericDescriptor<GoldenSettings>& d) {
            d.addField("libraryPath", &GoldenSettings::libraryPath);
            d.addField("modulesPath", &GoldenSettings::modulesPath);
            d.addField("masterNodeHttpPort", &GoldenSettings::masterNodeHttpPort);
            d.addField("sessionNodesHttpPortFirst", &GoldenSettings::sessionNodesHttpPortFirst);
        });
    }
    Path libraryPath;
    Path modulesPath = Path("/usr/tavort");
    int masterNodeHttpPort = 17510;
    int sessionNodesHttpPortFirst = 17511;
};

struct JfPoint {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfPoint>("JfPoint", nullptr, [](GenericDescriptor<JfPoint>& d) {
            d.addField("x", &JfPoint::x);
            d.addField("label", &JfPoint::label);
        });
    }
    int x = 0;
    String label;
};

class JfLeaf : public Object {
public:
    typedef JfLeaf SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfLeaf>("JfLeaf", &Object::getClassDescriptor, [](GenericDescriptor<JfLeaf>& d) {
            d.addField("n", &JfLeaf::n);
            d.addField("x", &JfLeaf::x);
            d.addField("s", &JfLeaf::s);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    void onLoad() override { ++loaded; }
    void onDeserialized() override { ++deserialized; }
    int n = 0;
    double x = 0;
    String s;
    int loaded = 0;
    int deserialized = 0;
};

// Derives from JfLeaf: accepted where a JfLeaf is declared.
class JfSpecialLeaf : public JfLeaf {
public:
    typedef JfSpecialLeaf SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfSpecialLeaf>("JfSpecialLeaf", &JfLeaf::getClassDescriptor,
                                        [](GenericDescriptor<JfSpecialLeaf>& d) { d.addField("extra", &JfSpecialLeaf::extra); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int extra = 0;
};

// Unrelated to JfLeaf: refused where a JfLeaf is declared.
class JfStranger : public Object {
public:
    typedef JfStranger SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfStranger>("JfStranger", &Object::getClassDescriptor,
                                     [](GenericDescriptor<JfStranger>& d) { d.addField("k", &JfStranger::k); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int k = 0;
};

class JfTree : public Object {
public:
    typedef JfTree SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfTree>("JfTree", &Object::getClassDescriptor, [](GenericDescriptor<JfTree>& d) {
            d.addField("title", &JfTree::title);
            d.addField("count", &JfTree::count);
            d.addField("ratio", &JfTree::ratio);
            d.addField("flag", &JfTree::flag);
            d.addField("origin", &JfTree::origin);
            d.addField("words", &JfTree::words);
            d.addField("values", &JfTree::values);
            d.addField("points", &JfTree::points);
            d.addField("leaf", &JfTree::leaf).expendable = true;
            d.addField("leaves", &JfTree::leaves);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    void onLoad() override { ++loaded; }
    void onDeserialized() override { ++deserialized; }
    String title;
    int count = 0;
    double ratio = 0;
    bool flag = false;
    JfPoint origin;
    List<String> words;
    List<double> values;
    List<JfPoint> points;
    Link<JfLeaf> leaf;
    List<Link<JfLeaf>> leaves;
    int loaded = 0;
    int deserialized = 0;
};

inline std::string toStd(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// The value written in one format (stream encoder, LINUX new lines unless told otherwise).
inline String encodeWith(Instance const& value, Serializer::Format::Type format,
                         Serializer::Indentation::Type indentation = Serializer::Indentation::FULL,
                         Serializer::NewLine::Type newLine = Serializer::NewLine::LINUX,
                         Serializer::LinkedObjects::Type links = Serializer::LinkedObjects::EXPORT_LIST) {
    String text;
    StringStream stream(&text);
    Serializer serializer;
    serializer.setFormat(format);
    serializer.setIndentation(indentation);
    serializer.setNewLine(newLine);
    serializer.setLinkedObjects(links);
    serializer.save(value, static_cast<StreamProvider*>(&stream), nullptr);
    return text;
}

// Keeps every object it loads, so a test can delete them.
template <class T>
class KeepingTranslator : public InstanceTranslator<T> {
public:
    explicit KeepingTranslator(Context* context, List<Object*>* all) : InstanceTranslator<T>(context), mAll(all) {}
    void afterTopInstanceDecoded(bool topLevel, void* value, Descriptor const* descriptor) override {
        if (mAll != nullptr && value != nullptr && descriptor != nullptr &&
            descriptor->isADescriptor(Object::getClassDescriptor()))
            mAll->pushBackItem(static_cast<Object*>(value));
        InstanceTranslator<T>::afterTopInstanceDecoded(topLevel, value, descriptor);
    }

private:
    List<Object*>* mAll;
};

// Decodes the text with the named decoder into new values under the root (context parent);
// every object loaded is appended to all. Null on failure (nothing created is left).
template <class T>
inline T* decodeWith(String& text, char const* format, Objects& root, Status* status = nullptr,
                     List<Object*>* all = nullptr) {
    Context context;
    context.set(&root, String());
    List<Object*> loaded;
    KeepingTranslator<T> translator(&context, &loaded);
    StringStream stream(&text);
    Status s = Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String(format));
    if (status) *status = s;
    if (s != STATUS_SUCCESS) {
        translator.discardCreated();
        return nullptr;
    }
    // Placeholders are replaced by the objects that arrived under their names; the rest go.
    translator.discardPlaceholders();
    translator.keepCreated();
    if (all != nullptr)
        for (Object* o : loaded) all->pushBackItem(o);
    return translator.created;
}

// Classes register on first use; documents name them before any code touched them.
inline void registerJsonTestClasses() {
    GoldenSettings::getClassDescriptor();
    JfPoint::getClassDescriptor();
    JfLeaf::getClassDescriptor();
    JfSpecialLeaf::getClassDescriptor();
    JfStranger::getClassDescriptor();
    JfTree::getClassDescriptor();
}

// The interop tree (json_interop.py and mat_interop.py describe it); every object made is kept in
// `made` so that the caller deletes them.
inline JfTree* makeInteropTree(Objects& root, List<Object*>& made) {
    JfLeaf* leaf = new JfLeaf();
    made.pushBackItem(leaf);
    leaf->parent = &root;
    leaf->setName(Name("leaf1"));
    leaf->n = 3;
    leaf->x = 1.0 / 3.0;
    leaf->s = "leaf text";
    JfTree* tree = new JfTree();
    made.pushBackItem(tree);
    tree->parent = &root;
    tree->setName(Name("tree"));
    tree->title = "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80 \"q\" \\ tab\t nl\n ctl\x01";
    tree->count = -42;
    tree->ratio = 0.1;
    tree->flag = true;
    tree->origin.x = 7;
    tree->origin.label = "o";
    for (char const* w : {"alpha", "with \"quotes\" and \\", "\xc3\xbc" "ber"}) tree->words.pushBackItem(String(w));
    for (double v : {0.1, 1.0 / 3.0, -2e-300, 1e300}) tree->values.pushBackItem(v);
    JfPoint p;
    p.x = 1;
    p.label = "first";
    tree->points.pushBackItem(p);
    p.x = -2;
    p.label = "";
    tree->points.pushBackItem(p);
    tree->leaf = leaf;
    tree->leaves.pushBackItem(Link<JfLeaf>(leaf));
    return tree;
}
