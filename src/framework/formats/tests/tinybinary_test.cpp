// The tiny binary object format: the worked example byte for byte, the records of each kind of
// value, truncated and inconsistent input, translator failures, oversized texts, and round trips
// of tricky strings and an object tree.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/TinyBinaryDecoder.h"
#include "framework/formats/TinyBinaryEncoder.h"
#include "framework/reflection/tests/log_capture.h"
#include "json_test_classes.h"

namespace {

// Tests the format from both sides. Expected bytes are put together by hand with tinyText and
// tinyCount, compared with the encoder's output, and fed through decodeTiny to a
// RecordingTranslator, whose events joined() turns into one comparable line. The round trips go
// through encodeWith and decodeWith with the test classes instead. Byte strings carry their length
// everywhere, as here, because the format's counts and texts may hold NUL bytes.
std::string bytesOf(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// A 16-bit count in the byte order of Writer (little-endian).

Status decodeTiny(std::string const& bytes, RecordingTranslator& translator) {
    // The length must be passed: the count of a text shorter than 256 bytes has a zero high byte,
    // at which a C string would end.
    String input(bytes.data(), static_cast<int>(bytes.size()));
    StringStream stream(&input);
    TinyBinaryDecoder decoder(&translator);
    return decoder.parse(static_cast<StreamProvider*>(&stream));
}

// The bar goes in only once out holds something, so no events give "", which the empty stream case
// expects.
std::string joined(List<String> const& events) {
    std::string out;
    for (String const& e : events) {
        if (!out.empty()) out += "|";
        out += toStd(e);
    }
    return out;
}

// The worked example: object K with s = "ab" and a list L holding "x".
std::string workedExample() {
    // '{' is followed by a name, 'N' by a name and a value, 'U' by a value alone, and '}' by
    // nothing. Each text is its 16-bit count and then its bytes, so "ab" takes four bytes.
    return "{" + tinyText("K") + "N" + tinyText("s") + tinyText("ab") + "{" + tinyText("L") + "U" + tinyText("x") + "}" + "}";
}

class TinyBinaryTest : public ::testing::Test {
protected:
    // gtest calls this before each test of the fixture, so the registration has to bear being
    // repeated in one process.
    void SetUp() override { registerJsonTestClasses(); }
};

TEST_F(TinyBinaryTest, WorkedExampleBytesAndEvents) {
    String out;
    StringStream stream(&out);
    {
        // Full indentation and Windows line ends are asked for on purpose: neither may leave a
        // byte in the output, which is compared whole below.
        TinyBinaryEncoder e(&stream, Serializer::Indentation::FULL, Serializer::NewLine::WINDOWS);
        Descriptor const* str = DescriptorHelper<String>::getDescriptor();
        ASSERT_TRUE(e.writeStartDocument(Instance(), String()));
        e.writeObjectHeader(String("K"), nullptr, false, false);
        e.writeFieldValue(String("s"), String("ab"), str, false);
        e.writeObjectHeader(String("L"), nullptr, true, false);
        // As a list item the value is written as a 'U' record, and the name "item" does not reach
        // the bytes.
        e.writeFieldValue(String("item"), String("x"), str, true);
        e.writeObjectFooter(String("L"), nullptr, true, false);
        e.writeObjectFooter(String("K"), nullptr, false, false);
        e.writeEndDocument();
        EXPECT_EQ(STATUS_SUCCESS, e.finish());
    }
    // Object K takes 1+3 bytes, field s 1+3+4, list L 1+3, its item 1+3, and the two ends 2:
    // 4+8+4+4+2 = 22.
    EXPECT_EQ(22u, out.getCount());
    EXPECT_EQ(workedExample(), bytesOf(out));
    RecordingTranslator t;
    EXPECT_EQ(STATUS_SUCCESS, decodeTiny(workedExample(), t));
    EXPECT_TRUE(t.completed);
    // The list arrives as a plain begin, like the object, since '{' opens both.
    EXPECT_EQ("begin K|value s ab|begin L|item x|end|end", joined(t.events));
}

TEST_F(TinyBinaryTest, RecordsOfEachKind) {
    struct Case {
        char const* what;
        std::string bytes;
        // Null leaves the events uncompared, so that only success and completion are checked; ""
        // is not null and demands that there are no events.
        char const* events;
    } const cases[] = {
        {"empty stream", "", ""},
        {"object without fields", "{" + tinyText("K") + "}", "begin K|end"},
        {"empty text value", "{" + tinyText("K") + "N" + tinyText("v") + tinyCount(0) + "}", "begin K|value v |end"},
        {"list of numbers", "{" + tinyText("L") + "U" + tinyText("1") + "U" + tinyText("2") + "}", "begin L|item 1|item 2|end"},
        {"linked object field", "{" + tinyText("f") + "{" + tinyText("C") + "}}", "begin f|begin C|end|end"},
        {"bytes between records", std::string("\0", 1) + "{" + tinyText("K") + std::string("\0x", 2) + "}",
         "begin K|end"},
        {"text with NUL and high bytes", "{" + tinyText("K") + "N" + tinyText("v") + tinyCount(3) + std::string("\0\xff\x7f", 3) + "}",
         nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingTranslator t;
        EXPECT_EQ(STATUS_SUCCESS, decodeTiny(c.bytes, t));
        EXPECT_TRUE(t.completed);
        if (c.events) {
            EXPECT_EQ(c.events, joined(t.events));
        }
    }
}

TEST_F(TinyBinaryTest, TruncatedInputFailsAtEveryCut) {
    std::string full = workedExample();
    // Starts at 1 because a cut at 0 is the empty stream, which is a valid document. The last cut,
    // at 21, drops only the final '}' and leaves K open.
    for (size_t cut = 1; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        RecordingTranslator t;
        EXPECT_EQ(STATUS_FAILURE, decodeTiny(full.substr(0, cut), t));
        EXPECT_FALSE(t.completed);
    }
}

TEST_F(TinyBinaryTest, InconsistentInputFails) {
    std::string deep;
    // One level more than the decoder allows, with a matching end for each begin below, so that
    // the depth alone can make it fail.
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep += "{" + tinyText("L");
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep += "}";
    struct Case {
        char const* what;
        std::string bytes;
    } const cases[] = {
        {"end without begin", "}"},
        {"end after the last structure", "{" + tinyText("K") + "}}"},
        {"count beyond the data", "{" + tinyCount(60000) + "K}"},
        {"value count beyond the data", "{" + tinyText("K") + "N" + tinyText("v") + tinyCount(65535) + "ab}"},
        {"unnamed value cut", "{" + tinyText("K") + "U" + tinyCount(5) + "ab"},
        // Cut in the last text with no structure open: only the short read itself can tell.
        {"top-level value cut", "N" + tinyText("v") + tinyCount(10) + "abc"},
        {"top-level unnamed value cut", "U" + tinyCount(10) + "abc"},
        {"too deep", deep},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingTranslator t;
        EXPECT_EQ(STATUS_FAILURE, decodeTiny(c.bytes, t));
        EXPECT_FALSE(t.completed);
    }
}

// Refuses one kind of event.
class RefusingTranslator : public RecordingTranslator {
public:
    // Records the value before refusing it, so the refused value is the last event seen. The using
    // line keeps the base's other onValue overloads visible, which this override would otherwise
    // hide.
    Status onValue(DecoderContext& context, String const& name, String const& value) override {
        RecordingTranslator::onValue(context, name, value);
        return STATUS_FAILURE;
    }
    using RecordingTranslator::onValue;
};

TEST_F(TinyBinaryTest, TranslatorFailureFailsTheParse) {
    RefusingTranslator t;
    // 22 is the length of the worked example and must change with it; the bytes contain NULs, so
    // the length cannot be left out.
    String input(workedExample().c_str(), 22);
    StringStream stream(&input);
    TinyBinaryDecoder decoder(&t);
    EXPECT_EQ(STATUS_FAILURE, decoder.parse(static_cast<StreamProvider*>(&stream)));
    EXPECT_FALSE(t.completed);
    // Nothing after the refused value was delivered.
    EXPECT_EQ("begin K|value s ab", joined(t.events));
}

TEST_F(TinyBinaryTest, TextsBeyondTheCountAreRefusedNotCorrupted) {
    JfLeaf leaf;
    // Past the 65535 that a 16-bit count can hold. Cut to 16 bits, 70000 would become 4464, and a
    // reader would take the remaining bytes of the text for records.
    leaf.s.set(70000);
    for (int i = 0; i < leaf.s.getCount(); ++i) leaf.s[i] = 'a';
    String out;
    StringStream stream(&out);
    Serializer serializer;
    serializer.setFormat(Serializer::Format::TINY_BINARY);
    EXPECT_EQ(STATUS_FAILURE,
              serializer.save(Instance(&leaf, JfLeaf::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr));
    // What was written stops before the oversized record: a reader sees truncated input.
    RecordingTranslator t;
    EXPECT_EQ(STATUS_FAILURE, decodeTiny(bytesOf(out), t));
    // 65535 bytes still fit.
    leaf.s.set(65535);
    // Drops the partial bytes of the refused save. The same serializer is used again, so its
    // earlier failure must not carry over.
    out.setEmpty();
    StringStream again(&out);
    EXPECT_EQ(STATUS_SUCCESS,
              serializer.save(Instance(&leaf, JfLeaf::getClassDescriptor()), static_cast<StreamProvider*>(&again), nullptr));
    Objects root;
    JfLeaf* back = decodeWith<JfLeaf>(out, "tiny_bin", root);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(65535, back->s.getCount());
    back->getDescriptor()->deleteInstance(back);
}

TEST_F(TinyBinaryTest, TrickyStringsRoundTrip) {
    // The explicit 10 counts the NUL: 3 + 1 + 6. "{}[]" contains the format's own record marks,
    // which must pass as text because the count, not the content, says where a text ends.
    std::string const strings[] = {"", "plain", "a\"b\\c", "line\nfeed\r\n", std::string("nul\0inside", 10),
                                   "\x01", "  blanks  ", "{}[]", "http://x//y=z", "caf\xc3\xa9 \xff\xfe"};
    for (std::string const& s : strings) {
        SCOPED_TRACE(s);
        JfLeaf leaf;
        // Set by pointer and size; from a C string, "nul\0inside" would shrink to "nul".
        leaf.s.set(s.data(), static_cast<int>(s.size()));
        String bytes = encodeWith(Instance(&leaf, JfLeaf::getClassDescriptor()), Serializer::Format::TINY_BINARY);
        Objects root;
        JfLeaf* back = decodeWith<JfLeaf>(bytes, "tiny_bin", root);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(s, toStd(back->s));
        back->getDescriptor()->deleteInstance(back);
    }
}

TEST_F(TinyBinaryTest, ObjectTreeRoundTrip) {
    Objects root;
    JfLeaf* leaf = new JfLeaf();
    leaf->parent = &root;
    leaf->setName(Name("leaf1"));
    leaf->n = 4;
    JfTree* tree = new JfTree();
    tree->parent = &root;
    tree->setName(Name("tree"));
    tree->title = "t";
    // 1/7 has no short decimal form, so the exact comparison after loading holds only if the
    // number keeps its full double precision.
    tree->ratio = 1.0 / 7.0;
    tree->words.pushBackItem(String("w"));
    tree->values.pushBackItem(2.5);
    JfPoint p;
    p.x = 9;
    tree->points.pushBackItem(p);
    tree->leaf = leaf;
    // The same leaf is linked twice, from a field and from a list.
    tree->leaves.pushBackItem(Link<JfLeaf>(leaf));
    String first = encodeWith(Instance(tree, tree->getDescriptor()), Serializer::Format::TINY_BINARY);
    Objects other;
    List<Object*> loaded;
    JfTree* back = decodeWith<JfTree>(first, "tiny_bin", other, nullptr, &loaded);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(1.0 / 7.0, back->ratio);
    ASSERT_EQ(1, back->points.getCount());
    EXPECT_EQ(9, back->points[0].x);
    ASSERT_NE(nullptr, back->leaf.get());
    EXPECT_EQ(4, back->leaf->n);
    // Encoding the loaded tree again must give the same bytes, which also covers members not
    // checked one by one, such as title, words and values.
    EXPECT_EQ(bytesOf(first), bytesOf(encodeWith(Instance(back, back->getDescriptor()), Serializer::Format::TINY_BINARY)));
    // Deletes the objects collected by the load, last one first; back is not deleted separately.
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    // The tree goes before the leaf that it links to, and both before root leaves scope.
    tree->getDescriptor()->deleteInstance(tree);
    leaf->getDescriptor()->deleteInstance(leaf);
}

}  // namespace
