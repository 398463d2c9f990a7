// The text object format: the reader's events, round trips of tricky values, and malformed,
// truncated and too-deep input failing cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "formats_fixture.h"
#include "text_path_encoder.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/formats/TextDecoder.h"
#include "framework/formats/TextEncoder.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/StringStream.h"

namespace {

// These tests drive the text decoder and encoder through in-memory streams and compare results as
// strings. For reading, parseText runs one document into a recording translator, and joined
// flattens the recorded events into one line that a table entry can spell out. For writing,
// encoder output is read back into a second object, checked against a byte-by-byte statement of
// the escape rules, or compared with what a second encoder writes for the same object. The streams
// are built on the address of a String, so that String must outlive the parse or save using it.
Status parseText(String const& text, RecordingTranslator& translator) {
    String source(text);
    StringStream stream(&source);
    return Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("text"));
}

// The separator follows every event, the last one included, so expected strings end in '|' and a
// document without blocks gives an empty string.
String joined(List<String> const& events) {
    String out;
    for (String const& e : events) {
        out.append(e);
        out.append('|');
    }
    return out;
}

// A few cases carry rules that are easy to miss. Quotes keep outer blanks, '=' and "//" as text,
// while \x41 becomes A outside quotes and stays as four characters inside them. An empty line
// inside a list is an empty item. "src=Target {" begins two blocks, src and Target, and its single
// closing brace ends both, hence three ends in that case with A's own. A brace after a value on
// the same line still closes the block.
TEST(TextDecoderEvents, WorkedExampleAndLineRules) {
    struct Case {
        char const* text;
        char const* events;
    } cases[] = {
        {"TAVO-1.0 Object\nSample {\n  count=3\n  name=abc\n  child {\n    b=2\n  }\n  source=t1\n  tags {\n    x\n"
         "    y\n  }\n}\nTarget {\n  c=5\n}",
         "begin Sample|value count 3|value name abc|begin child|value b 2|end|value source t1|begin tags|item x|"
         "item y|end|end|begin Target|value c 5|end|"},
        {"TAVO-1.0 Object\n", ""},
        {"TAVO-1.0 Object\nA {\n  two words = a  b \n}", "begin A|value two words a  b|end|"},
        {"TAVO-1.0 Object\nA {\n  q=\"  a=b // c \"\n}", "begin A|value q   a=b // c |end|"},
        {"TAVO-1.0 Object\nA {\n  e=\\x41\"\\x41\"\n}", "begin A|value e A\\x41|end|"},
        {"TAVO-1.0 Object\nA {\n  n=abc // note\n  m=1\n}", "begin A|value n abc|value m 1|end|"},
        {"TAVO-1.0 Object\nA {\n  l {\n    x\n\n  }\n}", "begin A|begin l|item x|item |end|end|"},
        {"TAVO-1.0 Object\nA {\n  src=Target {\n    c=5\n  }\n}", "begin A|begin src|begin Target|value c 5|end|end|end|"},
        {"TAVO-1.0 Object\nA {\n  last=v }", "begin A|value last v|end|"},
    };
    for (Case const& c : cases) {
        // A new translator for each case, so that events of one document can't show up in the
        // next.
        RecordingTranslator t;
        EXPECT_EQ(parseText(String(c.text), t), STATUS_SUCCESS) << c.text;
        EXPECT_EQ(joined(t.events), String(c.events)) << c.text;
        EXPECT_TRUE(t.completed);
    }
}

TEST(TextDecoderErrors, MalformedTruncatedAndTooDeepInputFailCleanly) {
    // Both nested documents close every block they open, so truncation can't explain a failure:
    // one level above maxNestingDepth must be refused and one level below it accepted.
    String deep("TAVO-1.0 Object\n");
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep.append("a {\n");
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep.append("}\n");
    String deepOk("TAVO-1.0 Object\n");
    for (int i = 0; i < Decoder::maxNestingDepth - 1; ++i) deepOk.append("a {\n");
    for (int i = 0; i < Decoder::maxNestingDepth - 1; ++i) deepOk.append("}\n");
    struct Case {
        String text;
        bool ok;
    } cases[] = {
        {String("TAVO-1.0 Object\nA {\n  a=b=c\n}"), false},      // two equal signs unquoted
        {String("TAVO-1.0 Object\n{\n}"), false},                 // a brace without a name
        {String("TAVO-1.0 Object\n=x\n"), false},                 // a line starting with '='
        {String("TAVO-1.0 Object\nA {\n  v=\\xZZ\n}"), false},    // not hex
        {String("TAVO-1.0 Object\nA {\n  v=\\x4"), false},        // escape cut short
        {String("TAVO-1.0 Object\nA {\n  b {\n    c=1\n"), false}, // truncated inside two blocks
        {String("TAVO-1.0 Object\nA {\n  b=x {\n"), false},        // truncated inside a class marker
        {deep, false},
        {deepOk, true},
    };
    for (Case const& c : cases) {
        RecordingTranslator t;
        EXPECT_EQ(parseText(c.text, t), c.ok ? STATUS_SUCCESS : STATUS_FAILURE) << c.text.get();
        // The translator may be told of completion just when the parse succeeds; a failed document
        // must leave completed false even if events were raised before the error.
        EXPECT_EQ(t.completed, c.ok);
    }
}

TEST(TextDecoderFramework, UnknownFormatsMissingFilesAndForeignContexts) {
    RecordingTranslator t;
    String text("TAVO-1.0 Object\nA {\n}");
    StringStream stream(&text);
    // Format names are matched exactly: upper-case "JSON" is refused.
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("JSON")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("xml")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("mat")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(Path("/tmp/textfmt-no-such-file"), &t, String("text")), STATUS_FAILURE);
    // A file whose read fails (a failing disk's EIO; /proc/self/mem refuses a read at an address
    // that is not mapped) is not read as a file that ends there.
    for (char const* format : {"text", "json"}) {
        EXPECT_EQ(Decoder::parse(Path("/proc/self/mem"), &t, String(format)), STATUS_FAILURE) << format;
    }
    // One translator served all the calls above, so this single check shows that none of them
    // raised an event before failing.
    EXPECT_TRUE(t.events.isEmpty());
    TextDecoder a(&t);
    TextDecoder b(&t);
    // The context is tied to decoder b and then handed to a, which must refuse it although both
    // share a translator.
    DecoderContext foreign(&b, nullptr);
    EXPECT_EQ(a.parse(foreign), STATUS_FAILURE);
    EXPECT_EQ(a.parse(static_cast<StreamProvider*>(nullptr)), STATUS_FAILURE);
}

// Values that the plain writer would have broken: every one must read back unchanged.
TEST(TextRoundTrip, TrickyStringsReadBackUnchanged) {
    // Each entry would change meaning if written raw: "a=b" holds a second equal sign, "// only a
    // comment" would vanish, and "line1\nline2" would become two list items.
    char const* values[] = {
        "http://host:17510/resources/root",
        "a=b",
        "==",
        "line1\nline2",
        "cr\r\nlf",
        "  leading",
        "trailing  ",
        " ",
        "\ttab\t",
        "\"quoted\"",
        "{braces}",
        "[brackets]",
        "back\\slash\\x41",
        "// only a comment",
        "/",
        "a/",
        "///",
        "mid  two  blanks",
        "\x05marker",
        "",
        "caf\xc3\xa9",
    };
    for (char const* v : values) {
        Sample sample;
        sample.name = v;
        // The same text is also written as a list item, where other line rules apply than after
        // "name=". The item after it exposes a shift: a dropped empty string or a split line
        // changes the count of 2.
        sample.tags.pushBackItem(String(v));
        sample.tags.pushBackItem(String("after"));
        Serializer s;
        s.setFormat(Serializer::Format::TEXT);
        String text;
        StringStream out(&text);
        ASSERT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), static_cast<StreamProvider*>(&out), nullptr),
                  STATUS_SUCCESS);
        Sample back;
        ASSERT_EQ(SingleValueLoader::loadText(text, Instance(&back, Sample::getClassDescriptor()), String("text")),
                  STATUS_SUCCESS)
            << text.get();
        EXPECT_EQ(back.name, String(v)) << text.get();
        // This must stop the test on a mismatch, as the next lines index both items.
        ASSERT_EQ(back.tags.getCount(), 2) << text.get();
        EXPECT_EQ(back.tags[0], String(v)) << text.get();
        EXPECT_EQ(back.tags[1], String("after"));
    }
}

TEST(TextEncoderEscapes, SpecExampleStaysReadable) {
    String out;
    TextEncoder::encodeText(String("a{b}"), out);
    EXPECT_EQ(out, String("a\\x7bb\\x7d"));
    // Emptied between calls so that each expectation sees the text of one call.
    out.setEmpty();
    TextEncoder::encodeText(String("{\"a\"\\}"), out);
    EXPECT_EQ(out, String("\\x7b\\x22a\\x22\\x5c\\x7d"));
    out.setEmpty();
    // Single slashes stay plain; only a slash followed by another one needs the escape.
    TextEncoder::encodeText(String("/usr/tavort"), out);
    EXPECT_EQ(out, String("/usr/tavort"));
}

// The escape rules of the format, byte by byte (the reference the encoder's runs must agree with).
std::string escapedByTheRules(std::string const& s) {
    // Blanks are escaped only at the ends of the text. For "  a " first is 2 and last is 3, so
    // bytes 0, 1 and 3 are escaped. In a text of blanks alone first reaches the size, and every
    // byte counts as leading.
    size_t first = 0;
    while (first < s.size() && (s[first] == ' ' || s[first] == '\t')) ++first;
    size_t last = s.size();
    while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t')) --last;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because bytes from 0x80 up would be negative in a signed char, pass the test
        // for c < 0x20 and be escaped by mistake.
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A slash looks at its successor, so "///" becomes \x2f\x2f/ with the last one plain.
        bool escape = c == '{' || c == '}' || c == '"' || c == '\\' || c == '=' || c < 0x20 || c == 0x7f ||
                      i < first || i >= last || (c == '/' && i + 1 < s.size() && s[i + 1] == '/');
        if (!escape) {
            out += static_cast<char>(c);
            continue;
        }
        // Room for the backslash, the x, two digits and the closing zero.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

// Texts of every length around the 16-byte runs, with the byte that needs an escape (or ends the
// plain run) at each place: at the start, inside, at a run's edge, at the end.
TEST(TextEncoderEscapes, EveryLengthAndPlaceAgreesWithTheRules) {
    std::string const odd[] = {"{", "}", "\"", "\\", "=", "//", "/", "\x7f", "\x01", "\n", " ", "\t", "\xc3\xa9", "\xff"};
    // 46 characters, more than the longest piece of 40 taken below, so substr never returns a
    // shorter one.
    std::string const plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
    for (int n = 0; n <= 40; ++n)
        for (std::string const& o : odd)
            for (int at = 0; at <= n; at += (n > 20 ? 3 : 1)) {
                std::string value = plain.substr(0, static_cast<size_t>(at)) + o + plain.substr(0, static_cast<size_t>(n - at));
                String out;
                TextEncoder::encodeText(String(value.c_str(), static_cast<int>(value.size())), out);
                ASSERT_EQ(escapedByTheRules(value), std::string(out.getBegin(), out.getCount())) << value;
                // putText gets no buffer size, so the caller must provide the room. The longest
                // value here is 42 bytes, and even at four characters for each byte that is 168.
                char put[256];
                char* end = TextEncoder::putText(put, value.c_str(), static_cast<int>(value.size()));
                ASSERT_EQ(escapedByTheRules(value), std::string(put, end)) << value;
            }
}

// Every native type read in place, and plain lists longer than a run of items, including
// characters whose text needs an escape (a brace, a blank, an equal sign, a line break).
struct TxNatives {
    // The cache is a function-level static, so later calls reuse it. A new member takes part in
    // the comparison only once it is added here as a field.
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<TxNatives>("TxNatives", nullptr, [](GenericDescriptor<TxNatives>& d) {
            d.addField("c", &TxNatives::c);
            d.addField("uc", &TxNatives::uc);
            d.addField("s", &TxNatives::s);
            d.addField("i", &TxNatives::i);
            d.addField("ull", &TxNatives::ull);
            d.addField("f", &TxNatives::f);
            d.addField("d", &TxNatives::d);
            d.addField("b", &TxNatives::b);
            d.addField("chars", &TxNatives::chars);
            d.addField("doubles", &TxNatives::doubles);
            d.addField("ints", &TxNatives::ints);
        });
    }
    char c = 0;
    unsigned char uc = 0;
    short s = 0;
    int i = 0;
    unsigned long long ull = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    List<char> chars;
    List<double> doubles;
    List<int> ints;
};

using TextPathTextEncoder = TextPathEncoder<TextEncoder>;

// The same object is saved through TextEncoder and through TextPathTextEncoder, and the bytes must
// be equal. Comparing text also lets NaN take part, which would never equal itself as a number.
TEST(TextEncoderNatives, WrittenInPlaceMatchTheTextPath) {
    using Limits = std::numeric_limits<double>;
    double const reals[] = {0.0, -0.0, 0.1, 1.0 / 3.0, 4999.875, 1e-5, 1e15, 1e16, -1e300, Limits::denorm_min(),
                            Limits::max(), Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity()};
    char const chars[] = {'q', '{', ' ', '=', '\n', '/', '}', '\x7f', '\0', '\xe9'};
    for (char c : chars) {
        TxNatives n;
        n.c = c;
        n.uc = static_cast<unsigned char>(c);
        n.s = -static_cast<short>(c);
        // The unsigned cast keeps the sum in range: '\xe9' as a signed char is -23, and adding
        // that to the smallest int would overflow.
        n.i = std::numeric_limits<int>::min() + static_cast<unsigned char>(c);
        n.ull = std::numeric_limits<unsigned long long>::max() - static_cast<unsigned char>(c);
        // The character picks the number: '{' is 123, and 123 % 14 is 11, which selects NaN; a
        // blank is 32 and selects 4999.875.
        n.d = reals[static_cast<unsigned char>(c) % (sizeof reals / sizeof reals[0])];
        n.f = static_cast<float>(n.d);
        n.b = c == '{';
        // 150 items: more than two runs of the list writer, the escaped ones anywhere in them.
        for (int k = 0; k < 150; ++k) {
            // The character under test lands at places 5, 42, 79 and 116, between plain letters.
            n.chars.pushBackItem(k % 37 == 5 ? c : static_cast<char>('a' + k % 26));
            // The growing offset makes repeated passes over the table differ: item 14 is 0.0 +
            // 1.75, not 0.0 again.
            n.doubles.pushBackItem(reals[k % (sizeof reals / sizeof reals[0])] + k * 0.125);
            // Runs from -500000 to 679931, so signs and digit counts vary along the list.
            n.ints.pushBackItem(k * 7919 - 500000);
        }
        for (Serializer::Indentation::Type indentation : {Serializer::Indentation::NONE, Serializer::Indentation::FULL}) {
            String direct;
            String viaText;
            StringStream directStream(&direct);
            StringStream viaTextStream(&viaText);
            Serializer serializer;
            serializer.setFormat(Serializer::Format::TEXT);
            Instance value(&n, TxNatives::getClassDescriptor());
            // Each save gets a newly made encoder bound to its own stream, and the test keeps no
            // pointer to it afterwards.
            ASSERT_EQ(STATUS_SUCCESS,
                      serializer.save(value, new TextEncoder(&directStream, indentation, Serializer::NewLine::LINUX),
                                      nullptr));
            ASSERT_EQ(STATUS_SUCCESS,
                      serializer.save(value,
                                      new TextPathTextEncoder(&viaTextStream, indentation, Serializer::NewLine::LINUX),
                                      nullptr));
            // Guards the comparison below, which two empty or badly shortened outputs would also
            // pass.
            EXPECT_GT(direct.getCount(), 1000);
            EXPECT_EQ(std::string(viaText.getBegin(), viaText.getCount()), std::string(direct.getBegin(), direct.getCount()))
                << "character " << static_cast<int>(c) << ", indentation " << indentation;
        }
    }
}

}  // namespace
