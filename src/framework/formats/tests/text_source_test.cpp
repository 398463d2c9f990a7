// The text-like decoders read the stream's pages themselves: a document must read back the same
// whatever the page size, with every token, escape and line end cut at any place by a page end,
// and a malformed document must fail the same at every page size.
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/formats/TextSource.h"
#include "system/StringStream.h"

namespace {

// Runs the decoders over in-memory documents whose StringStream hands out pages of each size
// listed here. The first test saves a Sample through encodeSample and loads it back through
// SingleValueLoader, the second loads broken texts the same way, and the third drives TextSource
// directly. A page size of 1 puts a page end after every byte, while 65536 holds each document in
// one page and so gives the uncut case.
U32 const kPageSizes[] = {1, 2, 3, 5, 7, 64, 65536};

String encodeSample(Sample const& sample, Serializer::Format::Type format) {
    Serializer s;
    s.setFormat(format);
    String text;
    StringStream out(&text);
    // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and this
    // function returns a String.
    EXPECT_EQ(s.save(Instance(const_cast<Sample*>(&sample), Sample::getClassDescriptor()),
                     static_cast<StreamProvider*>(&out), nullptr),
              STATUS_SUCCESS);
    return text;
}

}  // namespace

TEST(TextSourcePages, DocumentsReadBackTheSameAtEveryPageSize) {
    // In the fifth value C++ leaves real backslashes, so the string holds the four characters \x41
    // and must not come back as the letter A. "null" must likewise stay a text.
    char const* values[] = {"plain", "a=b {c} [d] \"e\" f:g,h", "line1\nline2\r\n", "\ttab\t  ", "back\\slash\\x41\\u0041",
                            "// not a comment", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\x01\x1f\x7f", "", "null",
                            // Longer than a scan block, a stop in it, at its end and after it.
                            "0123456789abcdef=ghij", "0123456789abcd{x}yz0123456789abcdef", "0123456789abcdefghij/k",
                            "0123456789abcdefg\x01hij\x05klmnopqrstuvwxyz", "0123456789abcde\\f\"g h\tij",
                            "                    twenty blanks before, \t\r\t  and between"};
    struct Format {
        Serializer::Format::Type type;
        char const* decoder;
    } const formats[] = {{Serializer::Format::JSON, "json"}, {Serializer::Format::TEXT, "text"}};
    for (Format const& f : formats) {
        for (char const* v : values) {
            Sample sample;
            sample.count = 42;
            sample.name = v;
            // The same text goes in as a field and as a list item. The item "after" shows where
            // the first one ended: a separator inside it taken for the end would change the count
            // of 2 or the second item.
            sample.tags.pushBackItem(String(v));
            sample.tags.pushBackItem(String("after"));
            String text = encodeSample(sample, f.type);
            // The text is encoded once and only the page size varies, so a difference between
            // rounds comes from where the pages are cut.
            for (U32 page : kPageSizes) {
                Sample back;
                StringStream in(&text, page);
                ASSERT_EQ(SingleValueLoader::load(static_cast<StreamProvider*>(&in),
                                                  Instance(&back, Sample::getClassDescriptor()), String(f.decoder)),
                          STATUS_SUCCESS)
                    << f.decoder << " page " << page << ": " << text.get();
                EXPECT_EQ(back.count, 42) << f.decoder << " page " << page;
                EXPECT_EQ(back.name, String(v)) << f.decoder << " page " << page;
                // Fatal on a wrong count, because the two lines after it index the list.
                ASSERT_EQ(back.tags.getCount(), 2) << f.decoder << " page " << page;
                EXPECT_EQ(back.tags[0], String(v)) << f.decoder << " page " << page;
                EXPECT_EQ(back.tags[1], String("after"));
            }
        }
    }
}

TEST(TextSourcePages, MalformedDocumentsFailAtEveryPageSize) {
    struct Case {
        char const* decoder;
        char const* text;
    } const cases[] = {
        {"json", "[{\"version\":2},{\"Sample\":{\"name\":\"open"},
        {"json", "[{\"version\":2},{\"Sample\":{\"name\":\"bad \\u12\"}}]"},
        {"json", "[{\"version\":2},{\"Sample\":{\"name\":\"lone \\ud800\"}}]"},
        {"json", "[{\"version\":2},{\"Sample\":{\"count\":1}}"},
        {"text", "TAVO-1.0 Object\nSample {\nname=bad\\xZZ\n}\n"},
    };
    for (Case const& c : cases) {
        String text(c.text);
        for (U32 page : kPageSizes) {
            Sample back;
            StringStream in(&text, page);
            EXPECT_NE(SingleValueLoader::load(static_cast<StreamProvider*>(&in),
                                              Instance(&back, Sample::getClassDescriptor()), String(c.decoder)),
                      STATUS_SUCCESS)
                << c.decoder << " page " << page << ": " << c.text;
        }
    }
}

// Push-back, lines and the end across page ends, as the decoders use them.
TEST(TextSourcePages, PushBackLinesAndEndAcrossPages) {
    // A page size of 3 cuts this text as "ab\r" and "\ncd", between the two characters of one line
    // end; size 2 cuts just before the pair.
    String text("ab\r\ncd\nlast\r");
    for (U32 page : kPageSizes) {
        StringStream stream(&text, page);
        TextSource source(static_cast<StreamProvider*>(&stream));
        char c = 0;
        ASSERT_EQ(source.readItem(c), STATUS_SUCCESS);
        EXPECT_EQ(c, 'a');
        // The pushed character must lead the next line, giving "ab" and not "b", even with
        // one-byte pages, where reading it used up its page.
        source.push(c);
        String line;
        ASSERT_EQ(source.readLine(line), STATUS_SUCCESS);
        EXPECT_EQ(line, String("ab")) << page;
        ASSERT_EQ(source.readLine(line), STATUS_SUCCESS);
        EXPECT_EQ(line, String("cd")) << page;
        // A last line without a line end keeps its CR.
        ASSERT_EQ(source.readLine(line), STATUS_SUCCESS);
        EXPECT_EQ(line, String("last\r")) << page;
        EXPECT_NE(source.readLine(line), STATUS_SUCCESS);
        // A value other than zero, so that the check for 0 below proves the failed read cleared
        // it.
        c = 'x';
        EXPECT_NE(source.readItem(c), STATUS_SUCCESS);
        EXPECT_EQ(c, 0);
        EXPECT_TRUE(source.isEnd());
        // Pushing back works after the end too: the source counts as not ended until that
        // character is read again.
        source.push('z');
        EXPECT_FALSE(source.isEnd());
        ASSERT_EQ(source.readItem(c), STATUS_SUCCESS);
        EXPECT_EQ(c, 'z');
    }
}
