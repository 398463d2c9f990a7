// The JSON object format: the worked examples as golden files, the writer's layout and escapes,
// numbers, the reader's events (versions, escapes, list items, errors), round trips of an object
// tree, and the per-thread writer / process-wide reader versions.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/SingleValueTranslator.h"
#include "text_path_encoder.h"
#include "framework/reflection/tests/log_capture.h"
#include "framework/formats/JsonDecoder.h"
#include "framework/formats/JsonEncoder.h"
#include "framework/formats/NativeValues.h"
#include "framework/formats/JsonFileFormat.h"
#include "framework/formats/TextEncoder.h"
#include "json_test_classes.h"
#include "token_events_decoder.h"
#include "system/Conversions.h"

namespace {

// Runs the JSON decoder over the text with a recording translator.
Status recordJson(char const* text, List<String>& events, bool* completed = nullptr, int length = -1) {
    // A negative length means the text runs to its terminating zero; an explicit length is passed
    // on as it is, so a text may then hold zero bytes.
    String input(text, length < 0 ? static_cast<int>(std::strlen(text)) : length);
    StringStream stream(&input);
    RecordingTranslator translator;
    JsonDecoder decoder(&translator);
    Status s = decoder.parse(static_cast<StreamProvider*>(&stream));
    // The events are copied out before the translator, a local, goes away. They are copied
    // whatever the status, so after a refusal the caller sees what was recorded up to that point.
    events = translator.events;
    if (completed) *completed = translator.completed;
    return s;
}

// The same, every token through its event (no runs).
Status recordJsonTokens(char const* text, List<String>& events) {
    String input(text);
    StringStream stream(&input);
    RecordingTranslator translator;
    // This takes the place JsonDecoder has in recordJson, and the rest is kept the same, so a
    // difference between the two event lists comes from the decoder alone.
    TokenEventsDecoder decoder(&translator);
    Status s = decoder.parse(static_cast<StreamProvider*>(&stream));
    events = translator.events;
    return s;
}

// Records the events without reading the nested levels itself: the decoder's own loop reads on.
class FlatRecorder : public RecordingTranslator {
public:
    // The text pushed here has to match what RecordingTranslator pushes for a structure, because
    // DecoderEvents compares both recorders with one expected string.
    Status onStructureBegin(DecoderContext&, String const& name) override {
        events.pushBackItem(String("begin ") + name);
        return STATUS_SUCCESS;
    }
};

// Differs from recordJson in the translator alone: the same JsonDecoder reads the text, but
// FlatRecorder returns from a structure's begin without reading its body, so the later events come
// from the decoder's outer loop.
Status recordJsonFlat(char const* text, List<String>& events) {
    String input(text);
    StringStream stream(&input);
    FlatRecorder translator;
    JsonDecoder decoder(&translator);
    Status s = decoder.parse(static_cast<StreamProvider*>(&stream));
    events = translator.events;
    return s;
}

// Puts the events in one string for comparing with a table entry: begin A, value x 1 and end
// become "begin A|value x 1|end". An empty list gives an empty string, which is what DecoderEvents
// expects of a blank document.
std::string joined(List<String> const& events) {
    std::string out;
    for (String const& e : events) {
        if (!out.empty()) out += "|";
        out += toStd(e);
    }
    return out;
}

class JsonFormatTest : public ::testing::Test {
protected:
    // The test framework calls this before each test of the fixture, so the registration runs many
    // times in one process and has to bear being repeated.
    void SetUp() override { registerJsonTestClasses(); }
    void TearDown() override {
        // Objects are deleted last made first, so the leaf of makeTree goes before the tree that
        // links to it. This runs before the fixture's members are destroyed, so the parent mRoot
        // still exists while its children are deleted.
        for (int i = mObjects.getCount() - 1; i >= 0; --i) mObjects[i]->getDescriptor()->deleteInstance(mObjects[i]);
        mObjects.clear();
    }
    // Records the object for deletion in TearDown and hands the same pointer back, so a creation
    // can be wrapped in place. A null pointer is returned without being recorded. An object passed
    // here must not be deleted by the test as well.
    template <class T>
    T* own(T* object) {
        if (object) mObjects.pushBackItem(object);
        return object;
    }
    // A tree with every kind of field, its leaf exported after it.
    JfTree* makeTree(char const* title) {
        JfTree* tree = own(new JfTree());
        // The parent is set by hand to the fixture's root, which TearDown outlives for these
        // objects: both the tree and its leaf are recorded by own and are gone before mRoot is
        // destroyed.
        tree->parent = &mRoot;
        tree->setName(Name("tree"));
        tree->title = title;
        tree->count = -42;
        tree->ratio = 0.1;
        tree->flag = true;
        tree->origin.x = 7;
        tree->origin.label = "o";
        tree->words.pushBackItem(String("alpha"));
        // Quotes and a backslash inside a list item make the writer escape within a list and the
        // reader undo it there; ObjectTreeRoundTrip compares this very word.
        tree->words.pushBackItem(String("with \"quotes\" and \\"));
        tree->values.pushBackItem(1.5);
        tree->values.pushBackItem(-2e-300);
        // One local is filled twice and pushed twice, so the list must hold copies:
        // ObjectTreeRoundTrip expects "first" in the first point and 2 in the second after p has
        // changed.
        JfPoint p;
        p.x = 1;
        p.label = "first";
        tree->points.pushBackItem(p);
        p.x = 2;
        p.label = "";
        tree->points.pushBackItem(p);
        JfLeaf* leaf = own(new JfLeaf());
        leaf->parent = &mRoot;
        leaf->setName(Name("leaf1"));
        leaf->n = 3;
        leaf->x = 1.0 / 3.0;
        leaf->s = "leaf text";
        // The same leaf is linked from the single field and from the list, which lets a round trip
        // check that both links come back as one object and not as two equal ones.
        tree->leaf = leaf;
        tree->leaves.pushBackItem(Link<JfLeaf>(leaf));
        return tree;
    }

    // Parent of the objects made by makeTree. It is declared before the list of owned objects, but
    // the order that matters is that TearDown empties that list first.
    Objects mRoot;
    List<Object*> mObjects;
};

// --- writing ---

TEST_F(JsonFormatTest, WorkedExamplesMatchTheGoldenFiles) {
    // The settings are written with their default values, so the golden files depend on those
    // defaults: changing one in GoldenSettings needs all four files changed with it.
    GoldenSettings settings;
    Instance value(&settings, GoldenSettings::getClassDescriptor());
    struct Case {
        Serializer::Format::Type format;
        Serializer::Indentation::Type indentation;
        char const* golden;
    } const cases[] = {
        {Serializer::Format::JSON, Serializer::Indentation::FULL, "settings_v2.json"},
        {Serializer::Format::JSON_V1, Serializer::Indentation::FULL, "settings_v1.json"},
        {Serializer::Format::JSON_NOVERSION, Serializer::Indentation::FULL, "settings_v0.json"},
        {Serializer::Format::JSON, Serializer::Indentation::NONE, "settings_oneline.json"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.golden);
        // The golden files are compared byte for byte, line ends included, so the newline style is
        // fixed here and not left to the platform the test runs on.
        String written = encodeWith(value, c.format, c.indentation, Serializer::NewLine::WINDOWS);
        EXPECT_EQ(toStd(readFile(goldenPath(c.golden))), toStd(written));
        // And each golden file reads back into the same values.
        String golden = readFile(goldenPath(c.golden));
        // Each file is read into a fresh root under the one format name "json": which of the
        // versions it is, or that it has none, is found from the document itself.
        Objects root;
        GoldenSettings* read = decodeWith<GoldenSettings>(golden, "json", root);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ("/usr/tavort", toStd(read->modulesPath));
        EXPECT_EQ(17510, read->masterNodeHttpPort);
        EXPECT_EQ(17511, read->sessionNodesHttpPortFirst);
        // These objects come from the decoder and not from own, so TearDown does not know them and
        // the test deletes them itself.
        GoldenSettings::getClassDescriptor()->deleteInstance(read);
    }
}

// Only the bare word null is no value: the quoted text "null" is a text like any other, in a
// field and as a list item, on the in-page runs and on the token path (an escape sends a text
// there).
TEST_F(JsonFormatTest, AQuotedNullIsATextAndOnlyTheBareWordIsNoValue) {
    struct Case {
        char const* title;
        char const* words;
        char const* wantTitle;
        int wantWords;
    } cases[] = {{"\"null\"", "[\"null\",\"a\"]", "null", 2},
                 {" \"null\" ", "[ \"null\" , \"a\" ]", "null", 2},
                 {"\n\"null\"\n", "[\n\"null\"\n,\n\"a\"\n]", "null", 2},
                 {"\"nu\\u006cl\"", "[\"nu\\u006cl\",\"a\"]", "null", 2},
                 {"null", "[null,\"a\"]", "kept", 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.title);
        // For the last case this gives
        // [{"version":2},{"JfTree":{"name":"t","title":null,"words":[null,"a"]}}]. The title then
        // stays as it was and the words hold just "a".
        std::string text = std::string("[{\"version\":2},{\"JfTree\":{\"name\":\"t\",\"title\":") + c.title +
                           ",\"words\":" + c.words + "}}]";
        String doc(text.c_str());
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        JfTree kept;
        // The field is filled beforehand so that three outcomes can be told apart: "kept" means no
        // value came, "null" means the text was taken, and an empty string would mean the field
        // was cleared.
        kept.title = "kept";
        // The translator reads into the existing object instead of making one, which is what lets
        // the preset title show whether the field was touched.
        SingleValueTranslator<JfTree> translator(Instance(&kept, JfTree::getClassDescriptor()));
        StringStream stream(&doc);
        ASSERT_EQ(STATUS_SUCCESS, Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("json")));
        // The string is built from the begin and the count, so a wrong count or a zero byte
        // counted in would show, where a comparison up to the terminating zero would pass.
        EXPECT_EQ(std::string(kept.title.getBegin(), kept.title.getCount()), c.wantTitle);
        ASSERT_EQ(kept.words.getCount(), c.wantWords);
        // With the bare word the first item left is "a", so the text null is looked for just where
        // both words are expected.
        if (c.wantWords == 2) {
            EXPECT_EQ(std::string(kept.words[0].getBegin(), kept.words[0].getCount()), "null");
        }
    }
}

TEST_F(JsonFormatTest, EncoderLayoutRules) {
    // A list of numbers, a list of objects and the comma before a structure that is not first.
    String text;
    StringStream stream(&text);
    {
        // The encoder lives in a block of its own, so it is destroyed before the text is looked
        // at. V0 keeps the version header out, and the expected text is the body alone.
        JsonEncoder e(&stream, Serializer::Indentation::FULL, Serializer::NewLine::LINUX, JsonFileFormat::V0);
        // The descriptor decides how a value's text is written: "1" with the int descriptor comes
        // out as a bare 1, while "x" with the String descriptor below comes out in quotes.
        Descriptor const* intType = DescriptorHelper<int>::getDescriptor();
        ASSERT_TRUE(e.writeStartDocument(Instance(), String()));
        e.writeObjectHeader(String("A"), nullptr, false, false);
        e.writeFieldValue(String("n"), String("1"), intType, false);
        // The first flag makes the structure a list, written with square brackets. Items inside it
        // are passed with their own flag set, and their name is then left out: "item" with "1"
        // gives a bare 1.
        e.writeObjectHeader(String("L"), nullptr, true, false);
        e.writeFieldValue(String("item"), String("1"), intType, true);
        e.writeFieldValue(String("item"), String("2"), intType, true);
        e.writeObjectFooter(String("L"), nullptr, true, false);
        // The second flag marks an item, which gets a pair of braces around its name: { "item": {
        // ... } }. Each footer repeats the flags of its header, since it has to close the same
        // brackets the header opened.
        e.writeObjectHeader(String("item"), nullptr, false, true);
        e.writeFieldValue(String("s"), String("x"), DescriptorHelper<String>::getDescriptor(), false);
        e.writeObjectFooter(String("item"), nullptr, false, true);
        e.writeObjectFooter(String("A"), nullptr, false, false);
        e.writeEndDocument();
    }
    // The comma before the wrapped item belongs to the list that was closed just before it. It
    // shows that a separator depends on what the enclosing level already holds and not on the kind
    // of the next element.
    EXPECT_EQ("{\n  \"A\":\n  {\n    \"n\":1,\n    \"L\":\n    [\n      1,\n      2\n    ],\n    {\n      \"item\":\n"
              "      {\n        \"s\":\"x\"\n      }\n    }\n  }\n}",
              toStd(text));
}

// An unversioned document is one JSON object: two top-level blocks of one key would be a duplicate
// key (a reader keeps one of them), so that save fails with a message; a versioned one splits them.
TEST_F(JsonFormatTest, AnUnversionedDocumentNeverRepeatsATopLevelKey) {
    // The first block is named "A" in each case, and the second takes its name from the table.
    // With V0, A then A is refused and A then B is accepted; V1 and V2 accept A twice.
    struct Case {
        JsonFileFormat::Version version;
        char const* second;
        bool ok;
    } cases[] = {{JsonFileFormat::V0, "A", false}, {JsonFileFormat::V0, "B", true},
                 {JsonFileFormat::V1, "A", true},  {JsonFileFormat::V2, "A", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + c.second);
        String text;
        StringStream stream(&text);
        LogCapture log;
        // Starts as the failure so that an accepted case passes only through the value finish
        // returns.
        Status finished = STATUS_FAILURE;
        {
            JsonEncoder e(&stream, Serializer::Indentation::NONE, Serializer::NewLine::LINUX, c.version);
            ASSERT_TRUE(e.writeStartDocument(Instance(), String()));
            for (char const* key : {"A", c.second}) {
                e.writeObjectHeader(String(key), nullptr, false, false);
                e.writeFieldValue(String("n"), String("1"), DescriptorHelper<int>::getDescriptor(), false);
                e.writeObjectFooter(String(key), nullptr, false, false);
            }
            e.writeEndDocument();
            // The refusal is read from finish, after the end of the document has been written. The
            // writing calls in between are not checked here, so a caller who skips finish would
            // not learn of it from this test.
            finished = e.finish();
        }
        EXPECT_EQ(finished, c.ok ? STATUS_SUCCESS : STATUS_FAILURE);
        EXPECT_EQ(log.count("cannot hold two top-level \"A\" objects"), c.ok ? 0 : 1);
        // An accepted document must also be readable, so splitting the blocks of a versioned
        // document may not break its frame.
        if (c.ok) {
            List<String> events;
            EXPECT_EQ(STATUS_SUCCESS, recordJson(text.get(), events)) << toStd(text);
        }
    }
}

// A document with a start and an end but no body still has its frame: V0 is an empty object, and
// V1 and V2 are a list of the version and one empty object. Read back, it counts as complete and
// gives no events at all.
TEST_F(JsonFormatTest, EmptyBodyDocuments) {
    struct Case {
        JsonFileFormat::Version version;
        char const* expected;
    } const cases[] = {
        {JsonFileFormat::V2, "[\n  {\"version\":2},\n  {\n  }\n]"},
        {JsonFileFormat::V1, "[\n  {\"version\":1},\n  {\n  }\n]"},
        {JsonFileFormat::V0, "{\n}"},
    };
    for (Case const& c : cases) {
        String text;
        StringStream stream(&text);
        {
            JsonEncoder e(&stream, Serializer::Indentation::FULL, Serializer::NewLine::LINUX, c.version);
            ASSERT_TRUE(e.writeStartDocument(Instance(), String()));
            e.writeEndDocument();
        }
        EXPECT_EQ(c.expected, toStd(text));
        List<String> events;
        // Completion is checked apart from the status, because with no events an empty document
        // could not otherwise be told from one whose end never reached the translator.
        bool completed = false;
        EXPECT_EQ(STATUS_SUCCESS, recordJson(text.get(), events, &completed));
        EXPECT_TRUE(completed);
        EXPECT_EQ(0, events.getCount());
    }
}

TEST_F(JsonFormatTest, EveryControlCharacterIsEscapedInEveryVersion) {
    String all;
    // Gathers the bytes 0x01 to 0x1f, then 0x7f, the quote and the backslash: 34 characters in one
    // text. Their order matters, since the checks below look for the escapes of neighbouring
    // characters.
    for (int c = 1; c < 0x20; ++c) all.append(static_cast<char>(c));
    all.append('\x7f');
    all.append("\"\\");
    for (JsonFileFormat::Version v : {JsonFileFormat::V0, JsonFileFormat::V1, JsonFileFormat::V2}) {
        // The encoder is given no stream: encodeText returns its result, and nothing is written to
        // a document here.
        JsonEncoder e(nullptr, Serializer::Indentation::NONE, Serializer::NewLine::LINUX, v);
        String encoded = e.encodeText(all);
        // No raw byte below 0x20 may be left, as JSON does not allow one inside a string. The cast
        // keeps bytes above 0x7f from comparing as negative where char is signed.
        for (char const* p = encoded.getBegin(); p < encoded.getEnd(); ++p)
            EXPECT_GE(static_cast<unsigned char>(*p), 0x20) << "version " << v;
        if (v == JsonFileFormat::V2) EXPECT_NE(std::string::npos, toStd(encoded).find("\\n\\u000b\\f\\r"));
        else EXPECT_NE(std::string::npos, toStd(encoded).find("\\u000a"));
        EXPECT_NE(std::string::npos, toStd(encoded).find("\\\"\\\\"));
    }
}

TEST_F(JsonFormatTest, NumbersAreValidJsonAndDoublesRoundTripExactly) {
    // The values cover what a decimal text loses most easily: fractions with no exact binary form,
    // the sign of zero, the smallest and largest magnitudes, and the three kinds of value for
    // which JSON has no number.
    double const values[] = {0.1,
                             1.0 / 3.0,
                             -0.0,
                             1e300,
                             -2.5e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        JfLeaf leaf;
        leaf.x = v;
        String text = encodeWith(Instance(&leaf, JfLeaf::getClassDescriptor()), Serializer::Format::JSON,
                                 Serializer::Indentation::NONE);
        std::string s = toStd(text);
        // Without indentation no space follows the colon, so the value starts four bytes after the
        // match and runs to the next comma or brace: from "x":0.1, the literal 0.1 is cut out.
        size_t at = s.find("\"x\":");
        ASSERT_NE(std::string::npos, at) << s;
        std::string literal = s.substr(at + 4, s.find_first_of(",}", at) - at - 4);
        // A finite value has to be a plain JSON number. NaN and the infinities have no such form,
        // so they go out as quoted texts and the reader turns them back into doubles below.
        if (std::isfinite(v))
            EXPECT_TRUE(JsonEncoder::isJsonLiteral(String(literal.c_str()))) << literal;
        else
            EXPECT_EQ('"', literal[0]) << "non-finite values are quoted: " << literal;
        Objects root;
        JfLeaf* back = decodeWith<JfLeaf>(text, "json", root);
        ASSERT_NE(nullptr, back) << s;
        // NaN is unequal to itself and is checked for its kind alone. The other values are
        // compared by their bytes, which tells -0.0 from 0.0 where == would call them equal, and
        // leaves no room for a rounding in the last bit.
        if (std::isnan(v)) EXPECT_TRUE(std::isnan(back->x));
        else EXPECT_EQ(0, std::memcmp(&v, &back->x, sizeof v)) << literal;
        back->getDescriptor()->deleteInstance(back);
    }
}

// Every native type, each a member read in place, and plain lists of numbers.
struct JfNatives {
    // The descriptor is made through a static cache, with the lambda adding the fields. The order
    // of these calls lists the fields for both encoders compared below, and each native type has a
    // field of its own so that each in-place writer is used.
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfNatives>("JfNatives", nullptr, [](GenericDescriptor<JfNatives>& d) {
            d.addField("c", &JfNatives::c);
            d.addField("sc", &JfNatives::sc);
            d.addField("uc", &JfNatives::uc);
            d.addField("s", &JfNatives::s);
            d.addField("us", &JfNatives::us);
            d.addField("i", &JfNatives::i);
            d.addField("u", &JfNatives::u);
            d.addField("ll", &JfNatives::ll);
            d.addField("ull", &JfNatives::ull);
            d.addField("f", &JfNatives::f);
            d.addField("d", &JfNatives::d);
            d.addField("b", &JfNatives::b);
            // The name holds a two-byte letter, a space and quotes, so writing this key needs
            // escapes as well as bytes outside ASCII.
            d.addField("k\xc3\xa9y \"q\"", &JfNatives::keyed);
            d.addField("doubles", &JfNatives::doubles);
            d.addField("ints", &JfNatives::ints);
            d.addField("floats", &JfNatives::floats);
        });
    }
    char c = 0;
    signed char sc = 0;
    unsigned char uc = 0;
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    int keyed = 0;
    List<double> doubles;
    List<int> ints;
    List<float> floats;
};

using TextPathJsonEncoder = TextPathEncoder<JsonEncoder>;

// Saves each value twice, through JsonEncoder and through TextPathJsonEncoder, and demands the
// same bytes. A change to how a native value is written in place therefore has to be matched on
// the text path, for the kinds of value, versions and indentations tried here.
TEST_F(JsonFormatTest, NativeValuesWrittenInPlaceMatchTheTextPath) {
    using Limits = std::numeric_limits<double>;
    // Besides the extremes, the values lie on and close to 1e-5 and 1e15, where the notation of a
    // double changes: 9.99999e-6 is just under the lower bound and 999999999999999.0 just under
    // the upper one.
    double const edges[] = {0.0, -0.0, 0.1, 1.0 / 3.0, 1e-5, 9.99999e-6, 1e15, 999999999999999.0, 1e16, -1e300,
                            123456.789, 0.125, Limits::denorm_min(), Limits::min(), Limits::max(), Limits::epsilon(),
                            Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity()};
    struct Case {
        char c;
        long long whole;
        double real;
        bool flag;
    };
    // One whole number feeds all the integer fields by narrowing, so a single case reaches several
    // limits: -1 becomes 255 in the unsigned char and 65535 in the unsigned short.
    Case const cases[] = {{'q', 0, 0.0, false},
                          {'\0', -1, -0.0, true},
                          {'"', std::numeric_limits<long long>::min(), Limits::quiet_NaN(), true},
                          {'\n', std::numeric_limits<long long>::max(), -Limits::infinity(), false},
                          {'\x7f', 42, Limits::denorm_min(), true}};
    // The title mixes letters of two, three and four bytes with a quote, a backslash, control
    // characters and a last byte that is not valid UTF-8. No particular output is asked for that
    // byte, just the same one from both encoders.
    JfTree* tree = makeTree("caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80 \"q\" \\ tab\t nl\n ctl\x01 bad\xff");
    // Adds 19 values to the two that makeTree put in, so the tree's list of doubles is long as
    // well. The tree is the same for all the cases; what varies is the natives object.
    for (double v : edges) tree->values.pushBackItem(v);
    for (Case const& c : cases) {
        JfNatives n;
        n.c = c.c;
        n.sc = static_cast<signed char>(c.whole);
        n.uc = static_cast<unsigned char>(c.whole);
        n.s = static_cast<short>(c.whole);
        n.us = static_cast<unsigned short>(c.whole);
        n.i = static_cast<int>(c.whole);
        n.u = static_cast<unsigned>(c.whole);
        n.ll = c.whole;
        n.ull = static_cast<unsigned long long>(c.whole);
        n.f = static_cast<float>(c.real);
        n.d = c.real;
        n.b = c.flag;
        n.keyed = -7;
        // Lists longer than two runs of the list writer.
        for (int k = 0; k < 8; ++k)
            for (double v : edges) {
                n.doubles.pushBackItem(v);
                n.floats.pushBackItem(static_cast<float>(v));
                // The count is taken after the push, so it runs from 1 to 152 and makes the
                // numbers differ: with 42 the first entry is 42 ^ 1 = 43. Equal numbers all along
                // would hide items that were swapped or repeated.
                n.ints.pushBackItem(static_cast<int>(c.whole) ^ static_cast<int>(n.doubles.getCount()));
            }
        Instance natives(&n, JfNatives::getClassDescriptor());
        Instance whole(tree, tree->getDescriptor());
        // Two values, three versions and two indentations give twelve pairs of saves for each
        // case.
        for (Instance const& value : {natives, whole})
            for (JsonFileFormat::Version version : {JsonFileFormat::V0, JsonFileFormat::V1, JsonFileFormat::V2})
                for (Serializer::Indentation::Type indentation :
                     {Serializer::Indentation::NONE, Serializer::Indentation::FULL}) {
                    String direct;
                    String viaText;
                    StringStream directStream(&direct);
                    StringStream viaTextStream(&viaText);
                    Serializer serializer;
                    // Each save gets a new encoder, which is left to the serializer and not
                    // deleted here. The text and its stream are locals that outlive the call, and
                    // one serializer is used for both ways of writing.
                    ASSERT_EQ(STATUS_SUCCESS,
                              serializer.save(value,
                                              new JsonEncoder(&directStream, indentation, Serializer::NewLine::LINUX,
                                                              version),
                                              nullptr));
                    ASSERT_EQ(STATUS_SUCCESS,
                              serializer.save(value,
                                              new TextPathJsonEncoder(&viaTextStream, indentation,
                                                                      Serializer::NewLine::LINUX, version),
                                              nullptr));
                    // Two empty texts would be equal too, so the size is checked to be sure that
                    // something was written before the two are compared.
                    EXPECT_GT(direct.getCount(), 100);
                    EXPECT_EQ(toStd(viaText), toStd(direct)) << "version " << version << ", indentation "
                                                             << indentation;
                }
    }
}

// Field names a prepared key holds, does not hold (longer, or longer once escaped) and holds
// just; written with the keys, or by an encoder that prepares none, the bytes are the same.
struct JfKeys {
    // The names grow by one byte at a time around the room of a key, so that both sides of each
    // limit are reached. The values are set to unlike defaults, which would show a name written
    // with another field's value.
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfKeys>("JfKeys", nullptr, [](GenericDescriptor<JfKeys>& d) {
            d.addField("a", &JfKeys::a);
            // A JSON key holds 45 bytes of name (with its quotes and colon), a text key 47.
            d.addField("k45_abcdefghijklmnopqrstuvwxyz0123456789ABCDE", &JfKeys::fits);
            d.addField("k46_abcdefghijklmnopqrstuvwxyz0123456789ABCDEF", &JfKeys::over);
            d.addField("k47_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG", &JfKeys::textFits);
            d.addField("k48_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", &JfKeys::textOver);
            d.addField("k60_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRST", &JfKeys::longer);
            // Each quote takes two bytes once escaped, so this name fits as it stands and no
            // longer does in its JSON form. Measuring the raw name would wrongly prepare a key for
            // it.
            d.addField("q\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"", &JfKeys::quotes);
            d.addField("t\x01\x02\xc3\xa9", &JfKeys::escaped);
            d.addField("text", &JfKeys::text);
        });
    }
    int a = 1;
    double fits = 0.5;
    bool over = true;
    int textFits = 47;
    String textOver = "48";
    String longer = "x";
    int quotes = -3;
    double escaped = 1e300;
    String text = "value \"q\"";
};

// Turns an encoder into one that has no prepared keys and inherits the rest, constructors
// included. Being a template, it serves JsonEncoder and TextEncoder alike, and its output is the
// reference for the keyed one.
template <class Base>
class UnkeyedEncoder : public Base {
public:
    using Base::Base;
    // A count of -1 is the mark for a key that was not prepared, the same one
    // KeysArePreparedUpToTheirRoom expects for names that are too long. The writer then has to
    // write the name in full.
    void prepareKey(String const&, PreparedKey& key) const override { key.count = -1; }
};

TEST_F(JsonFormatTest, PreparedKeysWriteTheNamesAsInFull) {
    JfKeys value;
    Instance instance(&value, JfKeys::getClassDescriptor());
    for (JsonFileFormat::Version version : {JsonFileFormat::V0, JsonFileFormat::V2})
        for (Serializer::Indentation::Type indentation : {Serializer::Indentation::NONE, Serializer::Indentation::FULL}) {
            String keyed;
            String unkeyed;
            StringStream keyedStream(&keyed);
            StringStream unkeyedStream(&unkeyed);
            Serializer serializer;
            ASSERT_EQ(STATUS_SUCCESS,
                      serializer.save(instance,
                                      new JsonEncoder(&keyedStream, indentation, Serializer::NewLine::LINUX, version),
                                      nullptr));
            ASSERT_EQ(STATUS_SUCCESS, serializer.save(instance,
                                                      new UnkeyedEncoder<JsonEncoder>(
                                                          &unkeyedStream, indentation, Serializer::NewLine::LINUX, version),
                                                      nullptr));
            // The 60-byte name is looked for on its own, because a name cut short in the same way
            // by both encoders would still compare equal.
            EXPECT_NE(std::string::npos, toStd(keyed).find("k60_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRST"));
            EXPECT_EQ(toStd(unkeyed), toStd(keyed)) << "version " << version << ", indentation " << indentation;
        }
    String keyed;
    String unkeyed;
    StringStream keyedStream(&keyed);
    StringStream unkeyedStream(&unkeyed);
    Serializer serializer;
    // The format is set to match the encoder passed in, as this serializer is used with text
    // encoders alone; the JSON saves above used another one.
    serializer.setFormat(Serializer::Format::TEXT);
    ASSERT_EQ(STATUS_SUCCESS, serializer.save(instance,
                                              new TextEncoder(&keyedStream, Serializer::Indentation::FULL,
                                                              Serializer::NewLine::LINUX),
                                              nullptr));
    ASSERT_EQ(STATUS_SUCCESS, serializer.save(instance,
                                              new UnkeyedEncoder<TextEncoder>(
                                                  &unkeyedStream, Serializer::Indentation::FULL, Serializer::NewLine::LINUX),
                                              nullptr));
    EXPECT_EQ(toStd(unkeyed), toStd(keyed));
}

// A key is prepared for every name whose quoted form fits its bytes, and for no longer one.
TEST_F(JsonFormatTest, KeysArePreparedUpToTheirRoom) {
    String text;
    StringStream stream(&text);
    JsonEncoder encoder(&stream, Serializer::Indentation::NONE, Serializer::NewLine::LINUX, JsonFileFormat::V2);
    // The room is 48 bytes and the quotes with the colon take three: 45 letters fill it, and 46
    // would need 49. A name of q, a quote and 42 letters has 44 bytes, 45 once escaped, and so
    // fills it too; one letter more is refused.
    struct Case {
        std::string name;
        std::string key;  // empty: none prepared
    } const cases[] = {
        {"a", "\"a\":"},
        {std::string(45, 'n'), "\"" + std::string(45, 'n') + "\":"},  // the full 48 bytes
        {std::string(46, 'n'), ""},
        {"q\"" + std::string(42, 'n'), "\"q\\\"" + std::string(42, 'n') + "\":"},  // escaped: 48
        {"q\"" + std::string(43, 'n'), ""},
        {std::string(300, 'n'), ""},
    };
    for (Case const& c : cases) {
        PreparedKey key;
        // The name is given with its length, and the 300-byte case checks that a name far over the
        // room is turned away and not written past the end of the key.
        encoder.prepareKey(String(c.name.c_str(), static_cast<int>(c.name.size())), key);
        if (c.key.empty()) {
            EXPECT_EQ(key.count, -1) << c.name.size() << " bytes";
            // The bytes of a key that was not prepared mean nothing, so there is nothing further
            // to compare for this case.
            continue;
        }
        ASSERT_EQ(key.count, static_cast<int>(c.key.size())) << c.name.size() << " bytes";
        // The key is compared through its count and not as a zero-terminated text, since a key
        // that fills its room has no place for a terminator.
        EXPECT_EQ(std::string(key.bytes, static_cast<size_t>(key.count)), c.key);
    }
}

// One serializer writing the fields of a type through two encoders in turn: each entry has the
// keys of the encoder that writes it, not those prepared for the one before.
TEST_F(JsonFormatTest, KeysFollowTheEncoderThatWrites) {
    JfKeys value;
    Instance instance(&value, JfKeys::getClassDescriptor());
    // Drives an encoder by hand around saveFields, in the order start, fields, end, finish. Unlike
    // the saves above, the encoder is deleted here by the caller, and the text is read after that.
    auto fields = [&](Serializer& serializer, Encoder* encoder, String& text) {
        encoder->writeStartDocument(instance, String());
        serializer.saveFields(encoder, instance);
        encoder->writeEndDocument();
        encoder->finish();
        delete encoder;
        return toStd(text);
    };
    String a, b, c, d;
    StringStream sa(&a), sb(&b), sc(&c), sd(&d);
    // The two fresh serializers give the reference texts, as neither has written with another
    // encoder before. The shared one then writes the JSON and the text form in turn and has to
    // give the same two results.
    Serializer fresh;
    std::string json = fields(fresh, new JsonEncoder(&sa, Serializer::Indentation::NONE, Serializer::NewLine::LINUX,
                                                     JsonFileFormat::V2),
                              a);
    Serializer freshText;
    std::string text = fields(freshText, new TextEncoder(&sb, Serializer::Indentation::FULL, Serializer::NewLine::LINUX), b);
    Serializer shared;
    EXPECT_EQ(json, fields(shared, new JsonEncoder(&sc, Serializer::Indentation::NONE, Serializer::NewLine::LINUX,
                                                   JsonFileFormat::V2),
                           c));
    // This is the call that matters: the type's fields were just written with JSON keys. If those
    // were kept, the text form would start its lines with a quoted name and a colon.
    EXPECT_EQ(text, fields(shared, new TextEncoder(&sd, Serializer::Indentation::FULL, Serializer::NewLine::LINUX), d));
    // Makes sure the reference itself is in the text form, with name=value and a quote written as
    // \x22, so that the comparison above is not between two JSON texts.
    EXPECT_NE(std::string::npos, text.find("text=value \\x22q\\x22"));
}

// The in-place text of a double is the descriptor's text for every kind of value: dyadic and
// not, either side of the fixed/scientific switch, subnormal, huge, signed, non-finite.
TEST_F(JsonFormatTest, InPlaceDoubleTextIsTheDescriptorsText) {
    using Limits = std::numeric_limits<double>;
    std::vector<double> values = {0.0,  -0.0, 1e-5, 1e15, 1e14, 1e16, 100000000000000.5, 999999999999999.0,
                                  0.1,  -0.2, 5e-324, Limits::min(), Limits::max(), Limits::epsilon(),
                                  Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity(), 1024.0 * 1024 * 1024,
                                  9007199254740992.0, 30517578125.0 / 32768};
    // Takes the next double below and above each bound, twelve values in all. These are the ones a
    // notation switch off by one unit in the last place would get wrong.
    for (double edge : {1e-5, 1e15, 1e-4, 1e14, 0.5, 1.0})
        for (double toward : {0.0, Limits::infinity()}) values.push_back(std::nextafter(edge, toward));
    for (int p = -30; p <= 30; ++p) values.push_back(std::pow(10.0, p));
    // Mixes the kinds of value: i * 0.125 + i is short in binary, as 3.375 for i = 3, and the
    // reciprocals and tenths mostly are not. The last two scale whole numbers down and up by
    // powers of two. The divisor starts at 3, so it is never zero.
    for (int i = 0; i < 2000; ++i) {
        values.push_back(i * 0.125 + i);
        values.push_back(1.0 / (i + 3));
        values.push_back(-i * 0.1);
        values.push_back(std::ldexp(static_cast<double>(i * 7919 + 1), -(i % 40)));
        values.push_back(std::ldexp(static_cast<double>(i + 1), 20 + i % 40));
    }
    // A fixed start makes the sequence the same on every run, so a failure can be repeated. It has
    // to be nonzero, because the shifts and exclusive ors below would turn zero into zero for
    // ever.
    U64 state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        // Copies the 64 bits as they are into a double, so that all exponents can come up, along
        // with subnormals and NaNs. A numeric conversion would give large whole numbers only.
        std::memcpy(&v, &state, sizeof v);
        values.push_back(v);
        // Short binary fractions of every magnitude the fixed notation covers.
        values.push_back(std::ldexp(static_cast<double>(state >> (14 + i % 40)), -(i % 20)));
    }
    NativeValues::Access access;
    // Without an in-place writer for double there would be no function to call below, so the test
    // stops here.
    ASSERT_TRUE(NativeValues::find(DescriptorHelper<double>::getDescriptor(), access));
    int differing = 0;
    for (double v : values) {
        String expected;
        valueToString(v, expected);
        char text[kValueCharsRoom];
        int n = access.chars(&v, text);
        // The count goes up only where the texts differ, because the right side of && is then
        // evaluated. The first five differences are shown in full with the bits in hexadecimal;
        // later ones just add to the total checked at the end.
        if (toStd(expected) != std::string(text, static_cast<size_t>(n)) && ++differing <= 5)
            ADD_FAILURE() << std::hexfloat << v << ": " << toStd(expected) << " against "
                          << std::string(text, static_cast<size_t>(n));
    }
    EXPECT_EQ(0, differing);
}

TEST_F(JsonFormatTest, NumberLiteralRecognition) {
    // The rules are those of JSON numbers: no leading zero before another digit, a digit on both
    // sides of the point, a digit after the exponent mark and no plus sign in front. The words
    // true and false count as literals as well.
    struct Case {
        char const* text;
        bool literal;
    } const cases[] = {{"0", true},     {"-0", true},   {"12.5e+3", true}, {"1E5", true},  {"true", true},
                       {"false", true}, {"", false},    {"01", false},     {"1.", false},  {".5", false},
                       {"NaN", false},  {"-Infinity", false}, {"1e", false}, {"+1", false}, {"***", false}};
    for (Case const& c : cases) EXPECT_EQ(c.literal, JsonEncoder::isJsonLiteral(String(c.text))) << c.text;
}

// --- reading ---

TEST_F(JsonFormatTest, DecoderEvents) {
    // The expected events read as "begin name", "value name text", "item text" and "end". An empty
    // name with an empty text therefore shows as "value" and two spaces. White space inside a bare
    // word is dropped, so 12 34 arrives as 1234, while spaces inside quotes are kept.
    struct Case {
        char const* input;
        bool ok;
        char const* events;  // joined with '|', checked when not null
    } const cases[] = {
        // Versions and headers.
        {"{\"A\":{\"x\":\"1\"}}", true, "begin A|value x 1|end"},
        {"[{\"version\":2},{\"A\":{\"x\":1}}]", true, "begin A|value x 1|end"},
        {"[{\"version\":1},{\"A\":{}}]", true, "begin A|end"},
        {"[{\"version\":\"2\"},{\"A\":{}}]", true, "begin A|end"},
        {"[{\"version\":3},{\"A\":{}}]", false, nullptr},
        {"[{\"version\":0},{\"A\":{}}]", false, nullptr},
        {"[{\"other\":2},{\"A\":{}}]", false, nullptr},
        {"json:[{\"version\":2},{}]", false, nullptr},
        // Texts: escapes, \u to UTF-8, empty strings, whitespace.
        {"{\"A\":{\"s\":\"a\\\"b\\\\c\\/d\\n\"}}", true, "begin A|value s a\"b\\c/d\n|end"},
        {"{\"A\":{\"s\":\"\\u00e9\\u20ac\"}}", true, "begin A|value s \xc3\xa9\xe2\x82\xac|end"},
        {"{\"A\":{\"s\":\"\\ud83d\\ude00\"}}", true, "begin A|value s \xf0\x9f\x98\x80|end"},
        {"{\"A\":{\"s\":\"\\ud83d\"}}", false, nullptr},
        {"{\"A\":{\"s\":\"\\ude00\"}}", false, nullptr},
        {"{\"A\":{\"s\":\"\\u12\"}}", false, nullptr},
        {"{\"A\":{\"s\":\"\\u00zz\"}}", false, nullptr},
        {"{\"A\":{\"s\":\"\\", false, nullptr},
        {"{\"A\":{\\\"s\":1}}", false, nullptr},
        {"{\"A\":{\"\":\"\"}}", true, "begin A|value  |end"},
        {"{\"A\":{\"x\":12 34}}", true, "begin A|value x 1234|end"},
        // An escape after a bare word goes on with the word; a quote or a bracket ends it.
        {"{\"A\":{\"x\":1\\u0032}}", true, "begin A|value x 12|end"},
        {"{\"A\":{\"x\":12\"s\":3}}", true, "begin A|value x 12|value s 3|end"},
        {"{\"A\":{\"s\":\" in { quotes } [ : , ] \"}}", true, "begin A|value s  in { quotes } [ : , ] |end"},
        // Lists: values, wrapped items, unnamed objects and lists kept as items.
        {"{\"A\":{\"L\":[1,2]}}", true, "begin A|begin L|item 1|item 2|end|end"},
        {"{\"A\":{\"L\":[\"1\",\"2\"]}}", true, "begin A|begin L|item 1|item 2|end|end"},
        {"{\"A\":{\"L\":[{\"item\":{\"a\":1}},{\"item\":{\"a\":2}}]}}", true,
         "begin A|begin L|begin item|value a 1|end|begin item|value a 2|end|end|end"},
        {"{\"A\":{\"L\":[{\"a\":1,\"b\":\"x\"},{}]}}", true,
         "begin A|begin L|begin item|value a 1|value b x|end|begin item|end|end|end"},
        {"{\"A\":{\"L\":[[1],[]]}}", true, "begin A|begin L|begin item|item 1|end|begin item|end|end|end"},
        {"{\"A\":{\"L\":[{\"item\":[1]}]}}", true, "begin A|begin L|begin item|item 1|end|end|end"},
        // The bare word null is no value, also as an item's first member or beside items.
        {"{\"A\":{\"L\":[{\"x\":null}]}}", true, "begin A|begin L|begin item|end|end|end"},
        {"{\"A\":{\"L\":[{\"x\":null,\"y\":2}]}}", true, "begin A|begin L|begin item|value y 2|end|end|end"},
        {"{\"A\":{\"L\":[{\"x\":1},null,{\"x\":2}]}}", true,
         "begin A|begin L|begin item|value x 1|end|begin item|value x 2|end|end|end"},
        {"{\"A\":{\"L\":[[1],null]}}", true, "begin A|begin L|begin item|item 1|end|end|end"},
        {"{\"A\":{\"L\":[null\n,\"a\\u0062\"]}}", true, "begin A|begin L|item ab|end|end"},
        {"{\"A\":{\"L\":[\"a\\u0062\", null]}}", true, "begin A|begin L|item ab|end|end"},
        // Named values never reach the list's owner.
        {"{\"A\":{\"L\":[\"a\":1]}}", false, nullptr},
        {"{\"A\":{\"L\":[{\"item\":{},\"x\":1}]}}", false, nullptr},
        // Structure errors and truncation.
        {"{\"A\":{\"x\":1}", false, nullptr},
        {"[{\"version\":2},{\"A\":{}}", false, nullptr},
        {"[{\"version\":2},{\"A\":{}}}", false, nullptr},
        {"{\"A\":\"open", false, nullptr},
        {"{\"A\":{\"x\":1]}", false, nullptr},
        {"{\"A\":[1}}", false, nullptr},
        {"{\"A\":{}}}", false, nullptr},
        {"{{}}", false, nullptr},
        {"x{}", false, nullptr},
        {"", true, ""},
        {"  \r\n ", true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.input);
        List<String> events;
        bool completed = false;
        Status s = recordJson(c.input, events, &completed);
        EXPECT_EQ(c.ok ? STATUS_SUCCESS : STATUS_FAILURE, s);
        // The translator must be told of completion exactly when the document is accepted, so that
        // one cut short is never taken for a whole one.
        EXPECT_EQ(c.ok, completed);
        if (c.ok && c.events) {
            EXPECT_EQ(c.events, joined(events));
            // The same events reach a translator that leaves the nesting to the decoder.
            List<String> flat;
            EXPECT_EQ(STATUS_SUCCESS, recordJsonFlat(c.input, flat));
            EXPECT_EQ(c.events, joined(flat));
            // And a decoder without its runs.
            List<String> tokens;
            EXPECT_EQ(STATUS_SUCCESS, recordJsonTokens(c.input, tokens));
            EXPECT_EQ(c.events, joined(tokens));
        }
    }
}

TEST_F(JsonFormatTest, InvalidTokenMessageNamesTheSource) {
    LogCapture log;
    List<String> events;
    EXPECT_EQ(STATUS_FAILURE, recordJson("{\"A\":{\"x\":\\1}}", events));
    EXPECT_EQ(1, log.count("Invalid token read during file parsing form a stream: a backslash outside a string at "
                           "line 1"));
}


// A refused document is told as the chain of checks it unwound through, one or two per level: the
// first names the translator's event and says in plain words what was not read and where (once),
// the last is the parse loop's. The whole-shape runs (one page) tell the same chain as the token
// events (small pages).
TEST_F(JsonFormatTest, ARefusalIsToldAsItsChainOfChecksWithPlainWordsOnce) {
    struct Case {
        char const* text;
        char const* told;
        char const* first;  // the first check line, up to its plain words
    };
    // The first check line is compared in full, with the number after the class name, the
    // signature and the checked expression. An edit to the decoder that changes any of these needs
    // the same edit here. The two cases that fail on a named value share it.
    char const* const named = "ERROR: JsonDecoder(199): Status JsonDecoder::onNamedValue(DecoderContext &, String): "
                              "check failed: translator->onValue(context, name, removeZeroString(text)) - ";
    Case const cases[] = {
        {"{\"JfTree\":{\"name\":\"t\",\n\"count\":\"many\"}}", "JSON: the value of \"count\" at line 2 of a stream was not read",
         named},
        {"{\"JfTree\":{\"name\":\"t\",\n\"values\":[1,\n2,\nx]}}", "JSON: the list item at line 4 of a stream was not read",
         "ERROR: JsonDecoder(208): Status JsonDecoder::onUnamedValue(DecoderContext &): check failed: "
         "translator->onValue(context, value) - "},
        {"{\"JfTree\":{\"name\":\"t\",\"points\":[{\"item\":{\"x\":1,\n\"x\":2}}]}}",
         "JSON: the value of \"x\" at line 2 of a stream was not read", named},
        {"{\"JfTree\":{\"leaf\":\n{\"JfStranger\":{\"k\":1}}}}", "JSON: \"JfStranger\" was not read (stopped at line 2 of a stream)",
         "ERROR: JsonDecoder(77): Status JsonDecoder::onBracketOpen(DecoderContext &, bool &): check failed: "
         "translator->onStructureBegin(context, name) - "},
    };
    for (Case const& c : cases) {
        // One chain is kept for each page size, so that the two can be compared after the loop.
        std::vector<std::string> chains[2];
        for (int run = 0; run < 2; ++run) {
            // The first run has the whole text in one page, and the second gets it three bytes at
            // a time, so that names and values are split across page ends.
            int page = run == 0 ? 65536 : 3;
            SCOPED_TRACE(testing::Message() << c.text << " in pages of " << page);
            String text(c.text);
            Objects root(String("root"));
            Context context;
            context.set(&root, String());
            List<Object*> loaded;
            KeepingTranslator<JfTree> translator(&context, &loaded);
            StringStream stream(&text, page);
            // The capture is made anew for each run, so the counts below cover one parse and not
            // the one before it.
            LogCapture log;
            EXPECT_EQ(STATUS_FAILURE, Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("json")));
            // What was made before the refusal is still held by the translator and has to be
            // discarded here, before the root it was read into is emptied.
            translator.discardCreated();
            // The plain words may appear once in the whole log. If each level that unwinds added
            // them again, this count would be higher.
            EXPECT_EQ(1, log.count(c.told));
            chains[run] = log.linesWith("check failed: ");
            ASSERT_GE(chains[run].size(), 3u);
            EXPECT_EQ(chains[run].front(), std::string(c.first) + c.told + "\n");
            EXPECT_EQ(chains[run].back(),
                      "ERROR: Decoder(40): Status Decoder::parseAll(): check failed: continueParse(context, finished)\n");
            root.deleteAllObjects();
        }
        EXPECT_EQ(chains[0], chains[1]) << c.text;
    }
}

// A text left without its value is outside input: its refusal quotes it short and escaped.
TEST_F(JsonFormatTest, ATextWithoutAValueIsQuotedEscaped) {
    // The long text stands where a member's name would be, but a closing brace follows it instead
    // of a colon. It starts with an escape character, as a terminal sequence does, and goes on
    // with 200 letters.
    String text((std::string("{\"JfTree\":{\"name\":\"t\",\"\x1b[2J") + std::string(200, 'z') + "\"}}").c_str());
    Objects root(String("root"));
    Context context;
    context.set(&root, String());
    List<Object*> loaded;
    KeepingTranslator<JfTree> translator(&context, &loaded);
    StringStream stream(&text, 65536);
    LogCapture log;
    EXPECT_EQ(STATUS_FAILURE, Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("json")));
    translator.discardCreated();
    EXPECT_EQ(1, log.count("without a value at line 1"));
    // The control character has to show as the four characters \x1b in the message, and the next
    // check makes sure the raw byte is in no logged line.
    EXPECT_EQ(1, log.count("\\x1b[2Jzzz"));
    EXPECT_EQ(0, log.count("\x1b"));
    // The 200 letters would give a run of 100 if quoted whole, so its absence shows that the quote
    // was cut.
    EXPECT_EQ(0, log.count(std::string(100, 'z').c_str()));
    root.deleteAllObjects();
}

// The bare word null was read as the text "null": a text field got it, a link a placeholder.
TEST_F(JsonFormatTest, NullIsNoValue) {
    // Puts the bare word into each kind of place: a text, a number, a link, a list of links and a
    // list of texts. The last list also holds the quoted word, which must be the single item to
    // come through.
    String text("{\"JfTree\":{\"name\":\"n\",\"title\":null,\"count\":null,\"leaf\":null,"
                "\"leaves\":[null],\"words\":[null,\"null\"]}}");
    Objects root(String("root"));
    List<Object*> loaded;
    JfTree* tree = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
    ASSERT_NE(nullptr, tree);
    EXPECT_TRUE(tree->title.isEmpty());
    EXPECT_EQ(0, tree->count);
    EXPECT_EQ(nullptr, tree->leaf.getTarget());
    EXPECT_EQ(0, tree->leaves.getCount());
    // The quoted text is a text like any other.
    ASSERT_EQ(1, tree->words.getCount());
    EXPECT_EQ(String("null"), tree->words[0]);
    // A link read from the text "null" would have left an object of that name in the root, so the
    // root is asked for it directly.
    EXPECT_EQ(nullptr, root.getObject(Name("root/null")));
    // The decoder's objects are deleted from the last loaded to the first, then the root is
    // cleared of what is left. TearDown does not know any of them, as they were not recorded by
    // own.
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    root.deleteAllObjects();
}

// Each document decodes to nothing, in a root of its own.
void expectEveryRefused(std::initializer_list<char const*> texts) {
    // The root is made and emptied inside the loop, so that what one refused text left behind
    // cannot change how the next is read. A null result is the whole check; which message is given
    // is not looked at here.
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        String source(text);
        Objects root(String("root"));
        LogCapture log;
        EXPECT_EQ(nullptr, decodeWith<JfLeaf>(source, "json", root));
        root.deleteAllObjects();
    }
}

TEST_F(JsonFormatTest, AnythingAfterTheDocumentIsRefused) {
    // The tail is tried as a bare word, an extra closing brace, a second object, a comma and a
    // quoted text, after both a plain and a versioned document. The part before it would be
    // accepted by itself in each case.
    expectEveryRefused({"{\"JfLeaf\":{\"n\":1}} trailing garbage", "{\"JfLeaf\":{\"n\":1}}}",
                        "{\"JfLeaf\":{\"n\":1}}{\"JfLeaf\":{}}", "[{\"version\":2},{\"JfLeaf\":{}}],",
                        "[{\"version\":2},{\"JfLeaf\":{}}]\"x\""});
    // White space after the document is fine.
    String spaced("[{\"version\":2},{\"JfLeaf\":{\"n\":4}}]\n \n");
    Objects root(String("root"));
    List<Object*> loaded;
    JfLeaf* leaf = decodeWith<JfLeaf>(spaced, "json", root, nullptr, &loaded);
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ(4, leaf->n);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    root.deleteAllObjects();
}

// An empty element of a list ([1,,2], [,1], [1,], [,]) or of an object ({"a":1,}) was read as no
// element at all, and the document as another one: refused with the line of its separator, in
// lists of numbers, of texts and of objects and in the document's frame, by the whole-shape runs
// (large pages), across page ends (small pages) and by the token events alone; [] and {} stay valid.
TEST_F(JsonFormatTest, AnEmptyElementIsRefusedWithItsLine) {
    std::string const good = "[{\"version\":2},\n"
                             "{\"JfTree\":{\"name\":\"t\",\"count\":37,\n"
                             "\"values\":[0.5,1],\n"
                             "\"words\":[\"a\",\"b\"],\n"
                             "\"points\":[{\"item\":{\"x\":1}},{\"item\":{\"x\":2}}]}}]";
    struct Case {
        char const* from;
        char const* to;
        char const* message;  // with the line it names
    } const cases[] = {
        {"[0.5,1]", "[0.5,,1]", "an empty list element at line 3"},
        {"[0.5,1]", "[,0.5,1]", "an empty list element at line 3"},
        {"[0.5,1]", "[0.5,1,]", "an empty list element at line 3"},
        {"[0.5,1]", "[,]", "an empty list element at line 3"},
        {"[0.5,1]", "[0.5, \n ,1]", "an empty list element at line 4"},
        {"[0.5,1]", "[0.5,1,\n]", "an empty list element at line 4"},
        {"[0.5,1]", "[null,,1]", "an empty list element at line 3"},
        {"[\"a\",\"b\"]", "[\"a\",,\"b\"]", "an empty list element at line 4"},
        {"[\"a\",\"b\"]", "[,\"a\",\"b\"]", "an empty list element at line 4"},
        {"[\"a\",\"b\"]", "[\"a\",\"b\",]", "an empty list element at line 4"},
        {"[\"a\",\"b\"]", "[\"a\\u0041\",,\"b\"]", "an empty list element at line 4"},
        {"[\"a\",\"b\"]", "[\"a\\tb\",]", "an empty list element at line 4"},
        {"}},{\"item\"", "}},,{\"item\"", "an empty list element at line 5"},
        {"[{\"item\"", "[,{\"item\"", "an empty list element at line 5"},
        {"{\"x\":2}}]", "{\"x\":2}},]", "an empty list element at line 5"},
        {"{\"item\":{\"x\":1}}", "{\"item\":{\"x\":1},}", "an empty object member at line 5"},
        {"{\"item\":{\"x\":1}}", "{,\"item\":{\"x\":1}}", "an empty object member at line 5"},
        {"{\"item\":{\"x\":1}}", "{\"x\":1,}", "an empty object member at line 5"},
        {"\"count\":37,", "\"count\":37,,", "an empty object member at line 2"},
        {"{\"x\":2}", "{\"x\":2,}", "an empty object member at line 5"},
        {"{\"x\":2}", "{\"x\":2,\"label\":\"a\tb\",}", "an empty object member at line 5"},
        {"{\"name\"", "{,\"name\"", "an empty object member at line 2"},
        {"{\"x\":2}}]", "{\"x\":2},}]", "an empty object member at line 5"},
        {"{\"x\":2}}]", "{\"x\":2},\n}]", "an empty object member at line 6"},
        // The document's frame: its list and its body objects.
        {"{\"version\":2},", "{\"version\":2},,", "an empty list element at line 1"},
        {"[{\"version\":2}", "[,{\"version\":2}", "an empty list element at line 1"},
        {"]}}]", "]}},]", "an empty list element at line 5"},
        {"]}}]", "]}},,{}]", "an empty list element at line 5"},
        {"]}}]", "]}},{,}]", "an empty object member at line 5"},
        {"]}}]", "]},}]", "an empty object member at line 5"},
        {"]}}]", "]},,}]", "an empty object member at line 5"},
    };
    // Decodes one text and returns the number of values and of points, or -1 for both when it was
    // refused. The status goes out through the reference, and whatever was made is freed before
    // the return.
    auto decode = [](std::string const& text, U32 pageSize, bool tokenEvents, Status& status) {
        String source(text.c_str());
        StringStream stream(&source, pageSize);
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        List<Object*> loaded;
        KeepingTranslator<JfTree> translator(&context, &loaded);
        // The decoder without runs is built directly, because the format name "json" does not lead
        // to it. The translator is the same on both branches.
        if (tokenEvents) {
            TokenEventsDecoder decoder(&translator);
            status = decoder.parse(static_cast<StreamProvider*>(&stream));
        } else {
            status = Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("json"));
        }
        JfTree* tree = status == STATUS_SUCCESS ? translator.created : nullptr;
        // The counts are taken while the tree still exists; the loop below deletes it, so the tree
        // may not be used after that.
        int values = tree != nullptr ? tree->values.getCount() : -1;
        int points = tree != nullptr ? tree->points.getCount() : -1;
        if (status == STATUS_SUCCESS) {
            // After a success the created objects are taken over from the translator and deleted
            // here through the loaded list. After a failure the translator discards them itself.
            // Each parse needs exactly one of the two.
            translator.discardPlaceholders();
            translator.keepCreated();
            for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
        } else {
            translator.discardCreated();
        }
        return std::make_pair(values, points);
    };
    // The three ways are one large page with runs, pages of three bytes, and one large page with
    // token events alone.
    struct Way {
        U32 pageSize;
        bool tokenEvents;
    } const ways[] = {{1 << 16, false}, {3, false}, {1 << 16, true}};
    auto replaced = [&](std::string const& from, std::string const& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // A fragment that is not found is reported above and leaves the text as it was; calling
        // replace with that position would throw and end the test.
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    for (Way const& way : ways) {
        SCOPED_TRACE("page " + std::to_string(way.pageSize) + (way.tokenEvents ? ", token events" : ""));
        // The document as written and with empty lists and objects reads.
        Status status = STATUS_FAILURE;
        EXPECT_EQ(std::make_pair(2, 2), decode(good, way.pageSize, way.tokenEvents, status));
        EXPECT_EQ(STATUS_SUCCESS, status);
        std::string empty = replaced("[0.5,1]", "[ ]");
        // The lengths are those of the fragments replaced: ["a","b"] has 9 characters and
        // {"item":{"x":1}} has 16. An empty object in the points is still an item, so two points
        // are expected beside no values.
        empty.replace(empty.find("[\"a\",\"b\"]"), 9, "[]");
        empty.replace(empty.find("{\"item\":{\"x\":1}}"), 16, "{}");
        EXPECT_EQ(std::make_pair(0, 2), decode(empty, way.pageSize, way.tokenEvents, status)) << empty;
        EXPECT_EQ(STATUS_SUCCESS, status);
        for (Case const& c : cases) {
            std::string bad = replaced(c.from, c.to);
            SCOPED_TRACE(bad);
            LogCapture log;
            // The returned counts are of no use for a refused document, so just the status and the
            // message are checked.
            decode(bad, way.pageSize, way.tokenEvents, status);
            EXPECT_EQ(STATUS_FAILURE, status);
            EXPECT_EQ(1, log.count((std::string("JSON: ") + c.message).c_str()));
        }
    }
    // A file is named with the line.
    char pattern[] = "/tmp/tavo_json_empty_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/tree.json";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before it is parsed below.
    std::ofstream(file, std::ios::binary) << replaced("[0.5,1]", "[0.5,\n,1]");
    Objects root(String("root"));
    Context context;
    context.set(&root, String());
    InstanceTranslator<JfTree> translator(&context);
    LogCapture log;
    EXPECT_EQ(STATUS_FAILURE, Decoder::parse(Path(file.c_str()), &translator, String("json")));
    translator.discardCreated();
    EXPECT_EQ(1, log.count("JSON: an empty list element at line 4"));
    EXPECT_EQ(1, log.count(("Cannot load " + file + ": error at line 4").c_str()));
    std::error_code ignored;
    // Removal reports through the error code and does not throw, so a directory left behind does
    // not turn into a test failure.
    std::filesystem::remove_all(pattern, ignored);
}

// A document that ends inside an item of a map or a set leaves no item behind (the sanitizer
// builds find a leak otherwise).
TEST_F(JsonFormatTest, InputEndingInsideAStandaloneItemLeavesNothing) {
    // Both texts break off within the first item of the map: the first in the middle of its name,
    // the second after the item's own object has been opened under the key m.
    expectEveryRefused({"[\"ListMap<String,Field>\"[{m\"n", "{\"ListMap<String,Field>\":[{\"m\":{\"n\""});
}

TEST_F(JsonFormatTest, NestingIsLimited) {
    // Builds a list inside a list to the given depth, within two objects. The two count as levels
    // too, so maxNestingDepth - 2 lists reach the limit exactly and must still be read.
    auto nested = [](int depth) {
        std::string s = "{\"A\":{\"L\":";
        for (int i = 0; i < depth; ++i) s += "[";
        for (int i = 0; i < depth; ++i) s += "]";
        return s + "}}";
    };
    List<String> events;
    EXPECT_EQ(STATUS_SUCCESS, recordJson(nested(Decoder::maxNestingDepth - 2).c_str(), events));
    LogCapture log;
    EXPECT_EQ(STATUS_FAILURE, recordJson(nested(Decoder::maxNestingDepth + 10).c_str(), events));
    EXPECT_GE(log.count(String::format("nested deeper than %0", Decoder::maxNestingDepth).get()), 1);
    // A deep body from the network fails cleanly also far beyond the limit.
    EXPECT_EQ(STATUS_FAILURE, recordJson(nested(100000).c_str(), events));
}

TEST_F(JsonFormatTest, VersionedDocumentsNeedAVersionedReader) {
    // This setting holds for the whole process, so it is put back before the results are checked
    // and again at the end. Left at V0, it would make the versioned documents of later tests fail.
    JsonFileFormat::forceDecoderVersion(JsonFileFormat::V0);
    List<String> events;
    Status versioned = recordJson("[{\"version\":2},{\"A\":{}}]", events);
    Status plain = recordJson("{\"A\":{}}", events);
    JsonFileFormat::forceDecoderVersion(JsonFileFormat::V2);
    EXPECT_EQ(STATUS_FAILURE, versioned);
    EXPECT_EQ(STATUS_SUCCESS, plain);
    JsonFileFormat::forceDecoderVersion(JsonFileFormat::V1);
    // A reader set to V1 still takes a document of version 2; of the settings tried here, V0 alone
    // turns a versioned document away.
    EXPECT_EQ(STATUS_SUCCESS, recordJson("[{\"version\":2},{\"A\":{}}]", events));
    JsonFileFormat::forceDecoderVersion(JsonFileFormat::V2);
}

TEST_F(JsonFormatTest, ThreadEncoderVersionChangesOnlyThatThreadsSerializers) {
    EXPECT_EQ(JsonFileFormat::V2, JsonFileFormat::getThreadEncoderVersionToUse());
    // Starts as a format the worker cannot produce from "json", so that a worker that never
    // assigned it would be noticed.
    Serializer::Format::Type other = Serializer::Format::TEXT;
    std::thread worker([&] {
        JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
        Serializer s;
        s.setFormat(String("json"));
        other = s.getFormat();
    });
    // The worker writes to a local of this function by reference, so it has to be joined before
    // the value is read and before the function can return.
    worker.join();
    EXPECT_EQ(Serializer::Format::JSON_NOVERSION, other);
    Serializer mine;
    mine.setFormat(Serializer::Format::JSON);
    EXPECT_EQ(Serializer::Format::JSON, mine.getFormat());
    JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V1);
    // The thread's version is applied when the format is set, so setFormat is called again after
    // the change: the same JSON then becomes JSON_V1.
    mine.setFormat(Serializer::Format::JSON);
    EXPECT_EQ(Serializer::Format::JSON_V1, mine.getFormat());
    // Clears the setting of the test's own thread, on which later tests run too, and the check
    // after it shows that the default of V2 is back.
    JsonFileFormat::clearThreadEncoderVersion();
    EXPECT_EQ(JsonFileFormat::V2, JsonFileFormat::getThreadEncoderVersionToUse());
}

// --- round trips ---

TEST_F(JsonFormatTest, TrickyStringsRoundTripInEveryVersion) {
    // Some entries look like something else once written: the text null, the JSON punctuation, and
    // a backslash followed by u00e9, which must come back as six characters and not as one letter.
    // Spaces at the ends and a lone control character must come back unchanged as well.
    char const* const strings[] = {"", "plain", "a\"b", "back\\slash", "line\nfeed", "cr\r\nlf", "tab\there",
                                   "\x01", "\x01\x02\x1f\x7f", "  lead and trail  ", "{}[]:,", "http://host/x=1",
                                   "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80", "null", "\\u00e9", "'single'"};
    for (Serializer::Format::Type f :
         {Serializer::Format::JSON, Serializer::Format::JSON_V1, Serializer::Format::JSON_NOVERSION}) {
        for (char const* s : strings) {
            SCOPED_TRACE(testing::Message() << "format " << f << " value '" << s << "'");
            JfLeaf leaf;
            leaf.s = s;
            String text = encodeWith(Instance(&leaf, JfLeaf::getClassDescriptor()), f);
            Objects root;
            JfLeaf* back = decodeWith<JfLeaf>(text, "json", root);
            ASSERT_NE(nullptr, back) << toStd(text);
            EXPECT_EQ(std::string(s), toStd(back->s));
            back->getDescriptor()->deleteInstance(back);
        }
    }
}

TEST_F(JsonFormatTest, ObjectTreeRoundTrip) {
    // The tree is made once and written in three formats, each read into a root of its own. The
    // title has quotes and a line break, so its text needs escapes in all of them.
    JfTree* tree = makeTree("the \"tree\"\n");
    for (Serializer::Format::Type f :
         {Serializer::Format::JSON, Serializer::Format::JSON_V1, Serializer::Format::JSON_NOVERSION}) {
        SCOPED_TRACE(f);
        String first = encodeWith(Instance(tree, tree->getDescriptor()), f);
        Objects root;
        List<Object*> loaded;
        JfTree* back = decodeWith<JfTree>(first, "json", root, nullptr, &loaded);
        ASSERT_NE(nullptr, back) << toStd(first);
        EXPECT_EQ(toStd(tree->title), toStd(back->title));
        EXPECT_EQ(-42, back->count);
        // Doubles are compared for equality and not with a tolerance, as a written double has to
        // read back as the same one.
        EXPECT_EQ(0.1, back->ratio);
        EXPECT_TRUE(back->flag);
        EXPECT_EQ(7, back->origin.x);
        ASSERT_EQ(2, back->words.getCount());
        EXPECT_EQ(toStd(tree->words[1]), toStd(back->words[1]));
        ASSERT_EQ(2, back->values.getCount());
        EXPECT_EQ(-2e-300, back->values[1]);
        ASSERT_EQ(2, back->points.getCount());
        EXPECT_EQ(2, back->points[1].x);
        EXPECT_EQ("first", toStd(back->points[0].label));
        // The leaf came after the tree (exported list) and its link followed it.
        ASSERT_NE(nullptr, back->leaf.get());
        EXPECT_EQ(3, back->leaf->n);
        EXPECT_EQ(1.0 / 3.0, back->leaf->x);
        ASSERT_EQ(1, back->leaves.getCount());
        // Both links have to lead to one object. Two leaves with equal fields would pass the
        // checks before this one.
        EXPECT_EQ(back->leaf.get(), back->leaves[0].get());
        // Loaded and then deserialized once each, inner first.
        EXPECT_EQ(1, back->loaded);
        EXPECT_EQ(1, back->deserialized);
        EXPECT_EQ(1, back->leaf->deserialized);
        // Writing the copy gives the same text.
        String second = encodeWith(Instance(back, back->getDescriptor()), f);
        // Comparing the second text with the first also covers the fields not checked one by one
        // above, as well as the order of the objects in the document.
        EXPECT_EQ(toStd(first), toStd(second));
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    }
}

// Embedded structures and the objects holding them finish in turn: every object of the document
// is loaded and deserialized once, whatever came between them.
TEST_F(JsonFormatTest, EveryObjectBetweenEmbeddedValuesIsLoadedOnce) {
    // Five objects stand at the top level and five embedded values lie within them: four points
    // and one origin. Trees and leaves alternate, so an embedded value is finished shortly before
    // the next object begins.
    String text(
        "[{\"version\":2},"
        "{\"JfTree\":{\"name\":\"t1\",\"points\":[{\"item\":{\"x\":1}},{\"item\":{\"x\":2}}]}},"
        "{\"JfTree\":{\"name\":\"t2\",\"origin\":{\"x\":3},\"points\":[{\"item\":{\"x\":4}}]}},"
        "{\"JfLeaf\":{\"name\":\"l1\",\"n\":5}},"
        "{\"JfTree\":{\"name\":\"t3\",\"points\":[{\"item\":{\"x\":6}}]}},"
        "{\"JfLeaf\":{\"name\":\"l2\",\"n\":7}}]");
    Objects root;
    List<Object*> loaded;
    Status status = STATUS_FAILURE;
    // The returned pointer is not used; the status and the list of loaded objects tell what came
    // of the whole document.
    decodeWith<JfTree>(text, "json", root, &status, &loaded);
    ASSERT_EQ(STATUS_SUCCESS, status);
    // The embedded points and the origin are not objects of the document, so they may not add to
    // this count.
    ASSERT_EQ(5, loaded.getCount());
    int trees = 0;
    for (Object* o : loaded) {
        SCOPED_TRACE(toStd(o->name.getBaseName()));
        if (JfTree* tree = dynamic_cast<JfTree*>(o)) {
            ++trees;
            EXPECT_EQ(1, tree->loaded);
            EXPECT_EQ(1, tree->deserialized);
        } else if (JfLeaf* leaf = dynamic_cast<JfLeaf*>(o)) {
            EXPECT_EQ(1, leaf->loaded);
            EXPECT_EQ(1, leaf->deserialized);
        }
    }
    EXPECT_EQ(3, trees);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(JsonFormatTest, UnnamedObjectsInAListFieldBecomeItemsNotOwnerFields) {
    // The items have no "item" wrapper, and the last one has a member called title, like the
    // owner. If its members reached the tree, the tree's own title would no longer be "t".
    String text(
        "[{\"version\":2},{\"JfTree\":{\"title\":\"t\",\"count\":5,"
        "\"points\":[{\"x\":1,\"label\":\"a\"},{\"x\":2},{\"title\":\"not the owner's\"}]}}]");
    Objects root;
    List<Object*> loaded;
    JfTree* tree = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ("t", toStd(tree->title));
    EXPECT_EQ(5, tree->count);
    // The third object counts as a point although none of its members is one that a point is
    // expected to take, so its place in the list is kept.
    ASSERT_EQ(3, tree->points.getCount());
    EXPECT_EQ(1, tree->points[0].x);
    EXPECT_EQ("a", toStd(tree->points[0].label));
    EXPECT_EQ(2, tree->points[1].x);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(JsonFormatTest, TypeConfusionFromADocumentIsRefused) {
    // A link field's body may hold only the link's class or a subclass.
    String stranger("{\"JfTree\":{\"leaf\":{\"JfStranger\":{\"k\":1}}}}");
    String special("{\"JfTree\":{\"leaf\":{\"JfSpecialLeaf\":{\"extra\":9}}}}");
    Objects root;
    Status s = STATUS_SUCCESS;
    LogCapture log;
    EXPECT_EQ(nullptr, decodeWith<JfTree>(stranger, "json", root, &s));
    EXPECT_EQ(STATUS_FAILURE, s);
    List<Object*> loaded;
    JfTree* tree = decodeWith<JfTree>(special, "json", root, &s, &loaded);
    ASSERT_NE(nullptr, tree);
    ASSERT_NE(nullptr, tree->leaf.get());
    // The cast relies on the document having named JfSpecialLeaf. The value 9 shows that an object
    // of that class was made, with its own field, and not a plain leaf.
    EXPECT_EQ(9, static_cast<JfSpecialLeaf const*>(tree->leaf.get())->extra);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

// A list of plain values is counted ahead so that its buffer is made once: texts holding
// separators, brackets and escaped quotes are one item each, null words none, and the items read
// are those written whatever the count.
TEST_F(JsonFormatTest, ListsCountedAheadKeepTheirItems) {
    struct Case {
        char const* list;
        std::vector<char const*> items;
    };
    // A count by commas or brackets alone would go wrong here. In "back\\" the two backslashes are
    // one character and the quote after them does end the text, while in "q\"uo,te" the escaped
    // quote does not end it and the comma is part of the item.
    Case const cases[] = {
        {"[]", {}},
        {"[\"a\"]", {"a"}},
        {"[\"a,b\",\"c]\",\"[d\",\"{e}\"]", {"a,b", "c]", "[d", "{e}"}},
        {"[\"q\\\"uo,te\",\"back\\\\\",\"z\"]", {"q\"uo,te", "back\\", "z"}},
        {"[ \"x\" , null , \"y\" ]", {"x", "y"}},
        {"[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\"]",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.list);
        String text = String::format("{\"JfTree\":{\"name\":\"n\",\"words\":%0}}", c.list);
        Objects root(String("root"));
        List<Object*> loaded;
        JfTree* tree = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
        ASSERT_NE(nullptr, tree);
        ASSERT_EQ(static_cast<int>(c.items.size()), tree->words.getCount());
        for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(String(c.items[i]), tree->words[static_cast<int>(i)]);
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
        root.deleteAllObjects();
    }
    // Eleven items in one buffer of eleven, not grown to sixteen.
    String text("{\"JfTree\":{\"name\":\"m\",\"words\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\"]}}");
    Objects root(String("root"));
    List<Object*> loaded;
    JfTree* tree = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
    ASSERT_NE(nullptr, tree);
    // The capacity is checked and not just the count: equal to the number of items, it shows that
    // the list got its room at once and did not grow while the items were added.
    EXPECT_EQ(11, tree->words.getCapacity());
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    root.deleteAllObjects();
}

}  // namespace
