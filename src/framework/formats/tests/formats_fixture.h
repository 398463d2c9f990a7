// Reflected classes and helpers shared by the object format tests.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"

// Counts live objects of the test classes, so tests can see that nothing was left behind.
extern std::atomic<int> gLiveTestObjects;

class Target : public Object {
public:
    typedef Target SelfType;
    Target() { ++gLiveTestObjects; }
    ~Target() override { --gLiveTestObjects; }
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int c = 0;
};

// Derives from Target: accepted where a Target is declared.
class SpecialTarget : public Target {
public:
    typedef SpecialTarget SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int extra = 0;
};

// An unrelated object class: refused where a Target is declared.
class Other : public Object {
public:
    typedef Other SelfType;
    Other() { ++gLiveTestObjects; }
    ~Other() override { --gLiveTestObjects; }
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int d = 0;
    Name buddy;
};

struct Child {
    static Descriptor const* getClassDescriptor();
    int b = 0;
};

// A plain (non-object) value class with every kind of field.
struct Sample {
    static Descriptor const* getClassDescriptor();
    int count = 0;
    String name;
    Child child;
    Link<Target> source;
    List<String> tags;
};

// An object with a list of embedded values, a list of links, a link and a secret.
class Holder : public Object {
public:
    typedef Holder SelfType;
    Holder() { ++gLiveTestObjects; }
    ~Holder() override { --gLiveTestObjects; }
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    String label;
    Path where;
    int cache = 0;   // transient
    String secret;   // confidential
    Child child;
    List<String> words;
    Link<Target> target;
    List<Link<Target>> targets;
};

// Pieces of tiny binary documents: a 16-bit little-endian count, and a counted text.
inline std::string tinyCount(unsigned n) { return std::string{static_cast<char>(n & 0xff), static_cast<char>(n >> 8)}; }
inline std::string tinyText(char const* s) { return tinyCount(static_cast<unsigned>(std::strlen(s))) + s; }
// The bytes as a String (which may hold zero bytes).
inline String bytesToString(std::string const& bytes) {
    String text;
    text.set(static_cast<int>(bytes.size()));
    if (!bytes.empty()) std::memcpy(text.getBegin(), bytes.data(), bytes.size());
    return text;
}

// Creates a Target named under the root.
Target* makeTarget(Objects& root, char const* name, int c);

String readFile(Path const& path);
void writeFile(Path const& path, String const& text);
// The folder of the golden files.
Path goldenPath(char const* name);

// Records the translator events of a parse as one text line each.
class RecordingTranslator : public DecoderTranslator {
public:
    void* getBeginContextUserData() override { return nullptr; }
    Status onStructureBegin(DecoderContext& context, String const& name) override;
    Status onStructureEnd(DecoderContext&) override;
    Status onValue(DecoderContext&, String const& name, String const& value) override;
    Status onValue(DecoderContext&, String const& name, double) override;
    Status onValue(DecoderContext&, String const& value) override;
    Status onValue(DecoderContext&, double) override;
    void onCompleted() override { completed = true; }

    List<String> events;
    bool completed = false;
};
