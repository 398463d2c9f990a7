// The text object format: the reader's events, round trips of tricky values, and malformed,
// truncated and too-deep input failing cleanly.
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/formats/TextDecoder.h"
#include "framework/formats/TextEncoder.h"
#include "system/StringStream.h"

namespace {

Status parseText(String const& text, RecordingTranslator& translator) {
    String source(text);
    StringStream stream(&source);
    return Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("text"));
}

String joined(List<String> const& events) {
    String out;
    for (String const& e : events) {
        out.append(e);
        out.append('|');
    }
    return out;
}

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
        {"H\nA {\n  two words = a  b \n}", "begin A|value two words a  b|end|"},
        {"H\nA {\n  q=\"  a=b // c \"\n}", "begin A|value q   a=b // c |end|"},
        {"H\nA {\n  e=\\x41\"\\x41\"\n}", "begin A|value e A\\x41|end|"},
        {"H\nA {\n  n=abc // note\n  m=1\n}", "begin A|value n abc|value m 1|end|"},
        {"H\nA {\n  l {\n    x\n\n  }\n}", "begin A|begin l|item x|item |end|end|"},
        {"H\nA {\n  src=Target {\n    c=5\n  }\n}", "begin A|begin src|begin Target|value c 5|end|end|end|"},
        {"H\nA {\n  last=v }", "begin A|value last v|end|"},
    };
    for (Case const& c : cases) {
        RecordingTranslator t;
        EXPECT_EQ(parseText(String(c.text), t), STATUS_SUCCESS) << c.text;
        EXPECT_EQ(joined(t.events), String(c.events)) << c.text;
        EXPECT_TRUE(t.completed);
    }
}

TEST(TextDecoderErrors, MalformedTruncatedAndTooDeepInputFailCleanly) {
    String deep("H\n");
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep.append("a {\n");
    for (int i = 0; i < Decoder::maxNestingDepth + 1; ++i) deep.append("}\n");
    String deepOk("H\n");
    for (int i = 0; i < Decoder::maxNestingDepth - 1; ++i) deepOk.append("a {\n");
    for (int i = 0; i < Decoder::maxNestingDepth - 1; ++i) deepOk.append("}\n");
    struct Case {
        String text;
        bool ok;
    } cases[] = {
        {String("H\nA {\n  a=b=c\n}"), false},      // two equal signs unquoted
        {String("H\n{\n}"), false},                 // a brace without a name
        {String("H\n=x\n"), false},                 // a line starting with '='
        {String("H\nA {\n  v=\\xZZ\n}"), false},    // not hex
        {String("H\nA {\n  v=\\x4"), false},        // escape cut short
        {String("H\nA {\n  b {\n    c=1\n"), false}, // truncated inside two blocks
        {String("H\nA {\n  b=x {\n"), false},        // truncated inside a class marker
        {deep, false},
        {deepOk, true},
    };
    for (Case const& c : cases) {
        RecordingTranslator t;
        EXPECT_EQ(parseText(c.text, t), c.ok ? STATUS_SUCCESS : STATUS_FAILURE) << c.text.get();
        EXPECT_EQ(t.completed, c.ok);
    }
}

TEST(TextDecoderFramework, UnknownFormatsMissingFilesAndForeignContexts) {
    RecordingTranslator t;
    String text("H\nA {\n}");
    StringStream stream(&text);
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("JSON")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("xml")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(static_cast<StreamProvider*>(&stream), &t, String("mat")), STATUS_FAILURE);
    EXPECT_EQ(Decoder::parse(Path("/tmp/textfmt-no-such-file"), &t, String("text")), STATUS_FAILURE);
    EXPECT_TRUE(t.events.isEmpty());
    TextDecoder a(&t);
    TextDecoder b(&t);
    DecoderContext foreign(&b, nullptr);
    EXPECT_EQ(a.parse(foreign), STATUS_FAILURE);
    EXPECT_EQ(a.parse(static_cast<StreamProvider*>(nullptr)), STATUS_FAILURE);
}

// Values that the plain writer would have broken: every one must read back unchanged.
TEST(TextRoundTrip, TrickyStringsReadBackUnchanged) {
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
        ASSERT_EQ(back.tags.getCount(), 2) << text.get();
        EXPECT_EQ(back.tags[0], String(v)) << text.get();
        EXPECT_EQ(back.tags[1], String("after"));
    }
}

TEST(TextEncoderEscapes, SpecExampleStaysReadable) {
    String out;
    TextEncoder::encodeText(String("a{b}"), out);
    EXPECT_EQ(out, String("a\\x7bb\\x7d"));
    out.setEmpty();
    TextEncoder::encodeText(String("{\"a\"\\}"), out);
    EXPECT_EQ(out, String("\\x7b\\x22a\\x22\\x5c\\x7d"));
    out.setEmpty();
    TextEncoder::encodeText(String("/usr/tavort"), out);
    EXPECT_EQ(out, String("/usr/tavort"));
}

}  // namespace
