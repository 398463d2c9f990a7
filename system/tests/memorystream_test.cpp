// MemoryStream and StringStream: the two in-memory providers.
#include <gtest/gtest.h>

#include <string>

#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/StringStream.h"

namespace {

// Drives the two providers both through Reader, TextReader and Writer and through bare page calls.
// requestPage lends a page and returns true when it has none to give; returnPage takes it back
// whole, returnPartialPage only up to a given point. What a Writer holds is sure to be in the
// stream only after flushBuffer or the end of the Writer's scope, so the tests do one of these
// before they read. The other calls answer 0 on success and -1 on failure or at the end of the
// data.
std::string toStd(String const& text)
{
    // Built from the count, so a zero byte inside the text would be kept and not end the copy.
    return std::string(text.get(), static_cast<size_t>(text.getCount()));
}

// --- MemoryStream ------------------------------------------------------------------------------

TEST(MemoryStream, LargeWriteReadsBackInOrder)
{
    MemoryStream stream;
    {
        Writer writer(&stream);
        for (int i = 0; i < 300000; ++i) {
            ASSERT_EQ(0, writer.writeItem(i));
        }
    }
    // 300000 ints of 4 bytes each. The Writer's scope has to close first, or its last page might
    // still be missing from the size.
    EXPECT_EQ(1200000, stream.getSize());
    Reader reader(&stream);
    for (int i = 0; i < 300000; ++i) {
        int value = -1;
        ASSERT_EQ(0, reader.readItem(value));
        ASSERT_EQ(i, value);
    }
    int value = 0;
    EXPECT_EQ(-1, reader.readItem(value));
    EXPECT_TRUE(reader.isEnd());
    EXPECT_EQ(1200000, stream.getSize());  // reading does not shrink the size
}

// A reader holds a page while the stream grows under a writer: the page must stay valid.
TEST(MemoryStream, PageHeldByReaderSurvivesGrowth)
{
    MemoryStream stream;
    Writer writer(&stream);
    Reader reader(&stream);
    std::string expected;
    std::string got;
    // 50 rounds of 3000 bytes against one byte read per round: the writer runs far ahead, and
    // 149950 of the 150000 bytes are left for readText at the end.
    for (int round = 0; round < 50; ++round) {
        std::string chunk(3000, static_cast<char>('a' + round % 26));
        expected += chunk;
        writer.writeItems(chunk.data(), static_cast<int>(chunk.size()));
        writer.flushBuffer();
        char c = 0;
        ASSERT_EQ(0, reader.readItem(c));  // keeps the rest of its page lent
        got += c;
    }
    String rest;
    EXPECT_EQ(0, reader.readText(rest));
    got += toStd(rest);
    // Equal only if the held page kept its bytes through all the growth and the reader went on
    // from it without a gap or a repeat.
    EXPECT_EQ(expected, got);
}

TEST(MemoryStream, ReadEndsAndResumesWhenMoreIsWritten)
{
    MemoryStream stream;
    Writer writer(&stream);
    Reader reader(&stream);
    char c;
    EXPECT_EQ(-1, reader.readItem(c));
    EXPECT_TRUE(reader.isEnd());
    writer.writeItem('a');
    writer.flushBuffer();
    // The end met above is not final: the same reader finds the new byte without being reset.
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('a', c);
    // The only byte has been consumed, yet this is not the end: isEnd follows a read that found
    // nothing, not one that took the last byte.
    EXPECT_FALSE(reader.isEnd());
}

TEST(MemoryStream, ReadPositionIsTheStreamsOwn)
{
    MemoryStream stream;
    Writer writer(&stream);
    // Writes the six letters without a terminating zero; the remaining count of 4 below depends on
    // it.
    writer.writeItem("abcdef");
    writer.flushBuffer();
    {
        Reader first(&stream);
        char buffer[2];
        first.readItems(buffer, 2);
    }  // gives back a partly consumed page
    // 6 written less 2 read. The first reader has to be gone by now, because the unread part of
    // its page counts again only once the page is back.
    EXPECT_EQ(4u, stream.getRemaining());
    Reader second(&stream);
    String rest;
    second.readText(rest);
    EXPECT_EQ("cdef", toStd(rest));
}

TEST(MemoryStream, ClearEmptiesTheStream)
{
    MemoryStream stream;
    {
        Writer writer(&stream);
        writer.writeItem("old text");
    }
    // Called while no Writer or Reader is alive, so no page is lent out at this moment.
    stream.clear();
    EXPECT_EQ(0, stream.getSize());
    {
        Writer writer(&stream);
        writer.writeItem("new");
    }
    Reader reader(&stream);
    String text;
    reader.readText(text);
    EXPECT_EQ("new", toStd(text));
}

TEST(MemoryStream, ForeignPagesAreRefused)
{
    MemoryStream stream;
    unsigned char other[4];
    EXPECT_EQ(-1, stream.returnPage(other, true));
    EXPECT_EQ(-1, stream.returnPartialPage(other, other + 2, true));
    // A refused write page must not add its bytes: the stream is as empty as before.
    EXPECT_EQ(0, stream.getSize());
}

// --- StringStream ------------------------------------------------------------------------------

TEST(StringStream, ReadsTheTextInPagesOfTheGivenSize)
{
    std::string source;
    for (int i = 0; i < 2500; ++i) source += static_cast<char>('0' + i % 10);
    String text(source.c_str());
    StringStream stream(&text);
    EXPECT_EQ(2500, stream.getSize());

    unsigned char* page;
    unsigned char* current;
    unsigned char* end;
    ASSERT_FALSE(stream.requestPage(0, page, current, end, true));
    // No page size was given to the constructor, so this is the default one.
    EXPECT_EQ(1024, end - current);
    // Giving the page back whole counts all 1024 bytes as read, although nothing looked at them;
    // the reader below therefore starts at offset 1024.
    EXPECT_EQ(0, stream.returnPage(page, false));

    Reader reader(&stream);
    String back;
    EXPECT_EQ(0, reader.readText(back));
    EXPECT_EQ(source.substr(1024), toStd(back));
}

TEST(StringStream, WritingAppendsToTheText)
{
    String text("head ");
    {
        // Pages of 4 bytes make the 12 bytes of the first item cross several pages.
        StringStream stream(&text, 4);
        // Declared after the stream and so destroyed before it: the Writer can still hand over its
        // last page.
        Writer writer(&stream);
        writer.writeItem("and the body");
        writer.writeItem(String(" end"));
    }
    EXPECT_EQ("head and the body end", toStd(text));
}

TEST(StringStream, ReadAndWriteTheSameText)
{
    String text("abc");
    StringStream stream(&text, 2);
    Reader reader(&stream);
    Writer writer(&stream);
    char c;
    reader.readItem(c);  // holds "b" of the page "ab"
    writer.writeItem("def");
    writer.flushBuffer();
    String rest;
    reader.readText(rest);
    EXPECT_EQ('a', c);
    // The write goes to the end of the text and leaves the read position alone: "b" comes from the
    // page held since before the write, then "c", then the new "def".
    EXPECT_EQ("bcdef", toStd(rest));
}

TEST(StringStream, LinesAndItemsOverText)
{
    // Covers both line endings and a last line with none. That last line is still returned with 0;
    // only the call after it gives -1.
    String text("first\r\nsecond\nthird");
    StringStream stream(&text);
    TextReader reader(&stream);
    String line;
    EXPECT_EQ(0, reader.readLine(line));
    EXPECT_EQ("first", toStd(line));
    EXPECT_EQ(0, reader.readLine(line));
    EXPECT_EQ("second", toStd(line));
    EXPECT_EQ(0, reader.readLine(line));
    EXPECT_EQ("third", toStd(line));
    EXPECT_EQ(-1, reader.readLine(line));
    char c = 'x';
    EXPECT_EQ(-1, reader.readItem(c));
    // A failed readItem clears its target: the 'x' is gone.
    EXPECT_EQ(0, c);
}

// An in-place reader lends the text's own bytes in the pages a copying one lends (same sizes,
// same read positions, a partial return moving on by what was read) and takes no writes.
TEST(StringStream, InPlaceReadsLendTheTextsBytesInTheSamePages)
{
    std::string source;
    for (int i = 0; i < 2500; ++i) source += static_cast<char>('a' + i % 26);
    String const text(source.c_str());
    // The sizes cover zero, one byte, one that does not divide 2500, the exact length of the text
    // and one beyond it. Whatever a provider makes of 0, both must do the same.
    for (U32 pageSize : {0u, 1u, 7u, 1024u, 2500u, 4096u}) {
        SCOPED_TRACE(pageSize);
        // A copy of its own for the copying stream, so the address check below can only hold for
        // bytes lent from the original text.
        String copyText(source.c_str());
        StringStream copying(&copyText, pageSize);
        StringStream inPlace(&text, pageSize, StringStream::IN_PLACE);
        EXPECT_EQ(2500, inPlace.getSize());
        EXPECT_EQ(nullptr, inPlace.getText());
        S64 at = 0;
        for (int round = 0;; ++round) {
            unsigned char* page = nullptr;
            unsigned char* current = nullptr;
            unsigned char* end = nullptr;
            unsigned char* copyPage = nullptr;
            unsigned char* copyCurrent = nullptr;
            unsigned char* copyEnd = nullptr;
            bool over = inPlace.requestPage(0, page, current, end, true);
            // Both streams must run out in the same round; otherwise one of them lends a page the
            // other does not.
            ASSERT_EQ(copying.requestPage(0, copyPage, copyCurrent, copyEnd, true), over);
            if (over) {
                EXPECT_EQ(nullptr, page);
                break;
            }
            ASSERT_EQ(copyEnd - copyCurrent, end - current);
            // The address itself is compared, not the bytes: a copied page with equal content
            // would fail here.
            EXPECT_EQ(reinterpret_cast<unsigned char const*>(text.getBegin()) + at, current);
            // Every other page goes back after half of it was read.
            S64 taken = round % 2 == 1 ? (end - current + 1) / 2 : end - current;
            // The half is rounded up so that each round moves on: a page of one byte gives (1 + 1)
            // / 2 = 1, where rounding down would give 0 and the loop would never end.
            if (round % 2 == 1) {
                ASSERT_EQ(0, inPlace.returnPartialPage(page, current + taken, false));
                ASSERT_EQ(0, copying.returnPartialPage(copyPage, copyCurrent + taken, false));
            } else {
                ASSERT_EQ(0, inPlace.returnPage(page, false));
                ASSERT_EQ(0, copying.returnPage(copyPage, false));
            }
            EXPECT_EQ(-1, inPlace.returnPartialPage(page, end + 1, false)) << "given back twice";
            at += taken;
        }
        // The steps add up to the length of the text, so no byte was skipped or lent again after
        // it was read.
        EXPECT_EQ(2500, at);
        unsigned char* page = nullptr;
        unsigned char* current = nullptr;
        unsigned char* end = nullptr;
        EXPECT_TRUE(inPlace.requestPage(0, page, current, end, false)) << "a write page";
        EXPECT_EQ(nullptr, page);
    }
    StringStream reading(&text, 3, StringStream::IN_PLACE);
    TextReader reader(&reading);
    String all;
    EXPECT_EQ(0, reader.readText(all));
    EXPECT_EQ(source, toStd(all));
    Writer writer(&reading);
    // The write fails at the item itself, not first at a flush, and the text stays as it was.
    EXPECT_EQ(-1, writer.writeItem('a'));
    EXPECT_EQ(source, toStd(text));
    String const empty;
    // An empty text and a null one behave alike: size 0 and an end at the first read.
    for (String const* none : {&empty, static_cast<String const*>(nullptr)}) {
        StringStream nothing(none, 16, StringStream::IN_PLACE);
        Reader nothingReader(&nothing);
        char c = 'x';
        EXPECT_EQ(-1, nothingReader.readItem(c));
        EXPECT_EQ(0, nothing.getSize());
    }
}

TEST(StringStream, NullTextHasNoData)
{
    // A copying stream over null is valid to use too: reads and writes fail and the size is 0.
    StringStream stream(nullptr);
    Reader reader(&stream);
    Writer writer(&stream);
    char c;
    EXPECT_EQ(-1, reader.readItem(c));
    EXPECT_EQ(-1, writer.writeItem('a'));
    EXPECT_EQ(0, stream.getSize());
}

} // namespace

namespace {

// A page handed back with an end outside it (past its end, before its begin) or a page that was
// never lent is refused and changes nothing: the stream keeps its size and its read position.
void checkPageBounds(StreamProvider& stream, std::string const& written)
{
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    EXPECT_EQ(-1, stream.returnPartialPage(nullptr, nullptr, true)) << "no page lent";
    // The two flags run opposite ways: the last argument of requestPage is true for reading, that
    // of returnPartialPage is true for writing. A write page is thus requested with false and
    // given back with true.
    ASSERT_FALSE(stream.requestPage(0, page, current, end, false));
    EXPECT_EQ(-1, stream.returnPartialPage(page, end + 1, true)) << "write page past its end";
    // Requested anew after each refusal, which also shows that a refused return does not block the
    // next loan.
    ASSERT_FALSE(stream.requestPage(0, page, current, end, false));
    EXPECT_EQ(-1, stream.returnPartialPage(page, page - 1, true)) << "write page before its begin";
    // Neither refused write page may have added a byte.
    EXPECT_EQ(static_cast<S64>(written.size()), stream.getSize());
    ASSERT_FALSE(stream.requestPage(0, page, current, end, true));
    EXPECT_EQ(-1, stream.returnPartialPage(page, end + 1, false)) << "read page past its end";
    ASSERT_FALSE(stream.requestPage(0, page, current, end, true));
    EXPECT_EQ(-1, stream.returnPartialPage(page, page - 1, false)) << "read page before its begin";
    // Reads from wherever the stream now stands: had a refused read page moved the position, the
    // start of the text would be missing here.
    Reader reader(&stream);
    String all;
    EXPECT_EQ(0, reader.readText(all));
    EXPECT_EQ(written, toStd(all)) << "the read position moved";
}

} // namespace

TEST(StreamPages, PagesHandedBackOutsideTheirBoundsAreRefused)
{
    // Both providers get the same 26 bytes and the same checks; the trace text tells which of them
    // failed.
    std::string const written = "some bytes already written";
    {
        SCOPED_TRACE("memory");
        MemoryStream memory;
        {
            Writer writer(&memory);
            writer.writeItems(written.data(), static_cast<int>(written.size()));
        }
        checkPageBounds(memory, written);
    }
    {
        SCOPED_TRACE("string");
        String text(written.c_str());
        StringStream stream(&text, 64);
        checkPageBounds(stream, written);
    }
}
