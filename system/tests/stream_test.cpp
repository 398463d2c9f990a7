// The page protocol of Reader and Writer against a provider that records every call, and the text
// reading rules (readLine, readText, TextReader push-back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/String.h"

namespace {

// A provider with one page per direction, like a socket or a shared-memory queue: read pages are
// the chunks given to it, write pages are writePageSize bytes. Every call is logged; lending a
// second page before the first came back is recorded as a protocol violation.
class RecordingProvider : public StreamProvider {
public:
    struct Call {
        std::string what;  // "read", "write", "none", "return", "partial"
        size_t bytes;      // bytes lent, returned or handed back as used
        // The flag passed when a page is handed back; entries for lending or refusing a page carry
        // false.
        bool dirty;
    };

    explicit RecordingProvider(size_t writePageSize = 8) : mWritePage(writePageSize) {}

    bool canSeek() const override { return false; }
    S64 getSize() const override { return -1; }

    // Returns true when no page can be given and false when one was lent. The position argument is
    // ignored, since pages simply come in order.
    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                     bool readOnly) override
    {
        // Cleared first, so that a refusal leaves null pointers behind and not those of an earlier
        // page.
        page = current = end = nullptr;
        if (mLentRead || mLentWrite) {
            ++violations;
        }
        if (readOnly) {
            if (mNextChunk >= chunks.size()) {
                calls.push_back({"none", 0, false});
                return true;
            }
            mReadPage.reserve(1);  // a real address even for an empty chunk
            // Reuses the buffer of the previous chunk, so a pointer kept from a page already given
            // back is no longer valid here.
            mReadPage.assign(chunks[mNextChunk].begin(), chunks[mNextChunk].end());
            ++mNextChunk;
            page = current = mReadPage.data();
            end = page + mReadPage.size();
            mLentRead = true;
            calls.push_back({"read", mReadPage.size(), false});
            return false;
        }
        if (refuseWrites) {
            calls.push_back({"none", 0, false});
            return true;
        }
        page = current = mWritePage.data();
        end = page + mWritePage.size();
        mLentWrite = true;
        calls.push_back({"write", mWritePage.size(), false});
        return false;
    }

    // Only the page start is passed, so the size is found by comparing that address with the write
    // buffer; any other address counts as the read page.
    Status returnPage(unsigned char* page, bool dirty) override
    {
        size_t size = page == mWritePage.data() ? mWritePage.size() : mReadPage.size();
        calls.push_back({"return", size, dirty});
        return giveBack(page, page + size, dirty);
    }

    // The range runs from the page start to the end of the used part, because giveBack recognises
    // the write page by its first byte.
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override
    {
        calls.push_back({"partial", static_cast<size_t>(end - begin), dirty});
        return giveBack(begin, end, dirty);
    }

    // Joins the calls into one string for comparison: lending 8 bytes and taking back 3 dirty ones
    // reads "write:8 partial:3d".
    std::string callText() const
    {
        std::string text;
        for (Call const& c : calls) {
            if (!text.empty()) text += ' ';
            text += c.what + ":" + std::to_string(c.bytes) + (c.dirty ? "d" : "");
        }
        return text;
    }

    std::vector<std::string> chunks;
    std::string written;
    std::vector<Call> calls;
    int violations = 0;
    bool refuseWrites = false;
    // Affects dirty write pages only; read pages and clean returns still succeed.
    bool failReturns = false;

private:
    // The lent flag is cleared before a possible failure, so a refused return does not make the
    // next request look like a violation. Bytes reach `written` only when the page is dirty and
    // accepted.
    Status giveBack(unsigned char* begin, unsigned char* end, bool dirty)
    {
        if (begin == mWritePage.data()) {
            mLentWrite = false;
            if (dirty) {
                if (failReturns) return STATUS_FAILURE;
                written.append(reinterpret_cast<char*>(begin), static_cast<size_t>(end - begin));
            }
        } else {
            mLentRead = false;
        }
        return STATUS_SUCCESS;
    }

    // Sized once in the constructor and never resized, so its address stays fixed and can identify
    // the write page.
    std::vector<unsigned char> mWritePage;
    std::vector<unsigned char> mReadPage;
    size_t mNextChunk = 0;
    bool mLentRead = false;
    bool mLentWrite = false;
};

// --- Writer ------------------------------------------------------------------------------------

TEST(WriterProtocol, FlushGivesBackOnlyTheFilledPart)
{
    RecordingProvider provider(8);
    Writer writer(&provider);
    EXPECT_EQ(0, writer.writeItems("abc", 3));
    // Three bytes do not fill the page of eight, so they stay with the writer until the flush.
    EXPECT_TRUE(provider.written.empty());
    EXPECT_EQ(0, writer.flushBuffer());
    EXPECT_EQ("write:8 partial:3d", provider.callText());
    EXPECT_EQ("abc", provider.written);

    // Nothing held: a second flush hands nothing back.
    EXPECT_EQ(0, writer.flushBuffer());
    EXPECT_EQ(2u, provider.calls.size());
}

// The eighth byte fills the page, and the write itself hands it back without waiting for another
// write or a flush. The later flush therefore finds nothing held and adds no call.
TEST(WriterProtocol, FullPageGoesBackWholeAtOnce)
{
    RecordingProvider provider(8);
    Writer writer(&provider);
    EXPECT_EQ(0, writer.writeItems("01234567", 8));
    EXPECT_EQ("write:8 return:8d", provider.callText());
    EXPECT_EQ(0, writer.flushBuffer());
    EXPECT_EQ("write:8 return:8d", provider.callText());
    EXPECT_EQ("01234567", provider.written);
    EXPECT_EQ(0, provider.violations);
}

TEST(WriterProtocol, ValueSpanningTwoPagesIsSplitAcrossThem)
{
    RecordingProvider provider(8);
    Writer writer(&provider);
    EXPECT_EQ(0, writer.writeItems("abcde", 5));
    // Five bytes are already in the page, so three bytes of the value fill it and the other five
    // open the next one: 5 + 8 = 13 in total.
    EXPECT_EQ(0, writer.writeItem(0x1122334455667788ULL));
    EXPECT_EQ(0, writer.flushBuffer());
    EXPECT_EQ("write:8 return:8d write:8 partial:5d", provider.callText());
    ASSERT_EQ(13u, provider.written.size());
    unsigned long long back = 0;
    // The value starts at offset 5, which is not aligned for an eight-byte type, so it is copied
    // out and not read through a cast pointer.
    std::memcpy(&back, provider.written.data() + 5, 8);
    EXPECT_EQ(0x1122334455667788ULL, back);
    EXPECT_EQ(0, provider.violations);
}

TEST(WriterProtocol, DestructorAndDetachFlush)
{
    RecordingProvider provider(8);
    {
        // The inner block ends the writer's life before the last check, which is what makes the
        // destructor's flush visible.
        Writer writer(&provider);
        writer.writeItem("hi");
        // Detaching hands back the two bytes held, so they must be in `written` before the writer
        // is attached again.
        writer.setStreamSource(nullptr);
        EXPECT_EQ("hi", provider.written);
        writer.setStreamSource(&provider);
        // No flush follows, so only the destructor can deliver this character.
        writer.writeItem('!');
    }
    EXPECT_EQ("hi!", provider.written);
}

TEST(WriterProtocol, FailureIsStickyUntilReattached)
{
    RecordingProvider provider(4);
    provider.failReturns = true;
    Writer writer(&provider);
    EXPECT_EQ(-1, writer.writeItems("abcd", 4));  // the full page is refused
    EXPECT_EQ(-1, writer.getStatus());
    // Remembered so that the comparison below can prove that a failed writer makes no further
    // provider calls, not merely that it returns -1.
    size_t calls = provider.calls.size();
    EXPECT_EQ(-1, writer.writeItem('x'));  // nothing more reaches the provider
    EXPECT_EQ(-1, writer.flushBuffer());
    EXPECT_EQ(calls, provider.calls.size());

    provider.failReturns = false;
    // Attaching again, even to the same provider, clears the failure. The refused "abcd" is not
    // sent again, so only "y" arrives.
    writer.setStreamSource(&provider);
    EXPECT_EQ(0, writer.getStatus());
    EXPECT_EQ(0, writer.writeItem('y'));
    EXPECT_EQ(0, writer.flushBuffer());
    EXPECT_EQ("y", provider.written);
}

TEST(WriterProtocol, NoPageOrNoProviderFails)
{
    RecordingProvider provider;
    provider.refuseWrites = true;
    Writer writer(&provider);
    EXPECT_EQ(-1, writer.writeItem(1));
    EXPECT_EQ(-1, writer.getStatus());

    Writer detached;
    EXPECT_EQ(-1, detached.writeItem(1));
    // Both a negative count and the lack of a provider speak against this call; it must return -1
    // and not treat the count as a huge size.
    EXPECT_EQ(-1, detached.writeItems("a", -1));
}

TEST(WriterProtocol, FailedFlushIsReported)
{
    RecordingProvider provider(8);
    Writer writer(&provider);
    // The text fits in the page, so the provider has no chance to refuse it before the flush. That
    // is why callers have to look at the result of flushBuffer and not only at that of the writes.
    writer.writeItem("abc");
    provider.failReturns = true;
    EXPECT_EQ(-1, writer.flushBuffer());
    EXPECT_EQ(-1, writer.getStatus());
}

// --- Reader ------------------------------------------------------------------------------------

TEST(ReaderProtocol, ReadsAcrossPagesAndReturnsEachBeforeTheNext)
{
    unsigned int value = 0xA1B2C3D4u;
    std::string bytes(reinterpret_cast<char*>(&value), 4);
    RecordingProvider provider;
    // The four bytes of the value are spread 1, 2 and 1 over three pages, with 'x' before and 'y'
    // after. Reading it must therefore cross two page borders and stop in the middle of the last
    // page.
    provider.chunks = {"x" + bytes.substr(0, 1), bytes.substr(1, 2), bytes.substr(3) + "y"};
    Reader reader(&provider);
    char c = 0;
    unsigned int back = 0;
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('x', c);
    EXPECT_EQ(0, reader.readItem(back));
    EXPECT_EQ(value, back);
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('y', c);
    // A page goes back as soon as its last byte is taken, and before the next one is requested, so
    // the last return is there although nothing was read after 'y'.
    EXPECT_EQ("read:2 return:2 read:2 return:2 read:2 return:2", provider.callText());
    EXPECT_EQ(0, provider.violations);
    // All bytes are used, but the reader has not yet asked for another page. The end is known only
    // once a request for more has failed.
    EXPECT_FALSE(reader.isEnd());
}

TEST(ReaderProtocol, EndOfData)
{
    RecordingProvider provider;
    provider.chunks = {"ab"};
    Reader reader(&provider);
    int number = 42;
    // The two bytes available are used up by the failed read, while the target keeps its old
    // value, so a caller cannot try again with a smaller type.
    EXPECT_EQ(-1, reader.readItem(number));  // only two bytes
    EXPECT_EQ(42, number);
    EXPECT_TRUE(reader.isEnd());

    char c = 'q';
    EXPECT_EQ(-1, reader.readItem(c));
    // A failed char read sets the target to 0, unlike the int above and the double below, which
    // stay unchanged.
    EXPECT_EQ(0, c);
    double d = 1.5;
    EXPECT_EQ(-1, reader.readItem(d));
    EXPECT_EQ(1.5, d);
    EXPECT_EQ(0, provider.violations);
}

TEST(ReaderProtocol, DetachGivesBackAPartlyConsumedPage)
{
    RecordingProvider provider;
    provider.chunks = {"abcdef"};
    Reader reader(&provider);
    char c;
    reader.readItem(c);
    reader.readItem(c);
    reader.setStreamSource(nullptr);
    // The partial return covers the two bytes consumed, not the four left, so a provider can tell
    // how far the reader got.
    EXPECT_EQ("read:6 partial:2", provider.callText());
}

TEST(ReaderProtocol, EmptyPageCountsAsEnd)
{
    RecordingProvider provider;
    provider.chunks = {""};
    Reader reader(&provider);
    char c;
    EXPECT_EQ(-1, reader.readItem(c));
    EXPECT_TRUE(reader.isEnd());
    // The empty page is given back and taken as the end; no second request follows to look for
    // data behind it.
    EXPECT_EQ("read:0 return:0", provider.callText());
}

TEST(ReaderProtocol, ItemsAndSkip)
{
    RecordingProvider provider;
    provider.chunks = {"abc", "defg"};
    Reader reader(&provider);
    char buffer[8] = {};
    EXPECT_EQ(0, reader.readItems(buffer, 2));
    // Takes 'c' from the first page and 'd' and 'e' from the second, which leaves exactly "fg".
    EXPECT_EQ(0, reader.skip(3));
    EXPECT_EQ(0, reader.readItems(buffer, 2));
    EXPECT_EQ(std::string("fg"), std::string(buffer, 2));
    EXPECT_EQ(-1, reader.skip(1));
    EXPECT_EQ(-1, reader.readItems(buffer, -1));
    EXPECT_EQ(0, provider.violations);
}

TEST(ReaderProtocol, NoProvider)
{
    Reader reader;
    int value = 7;
    String text;
    EXPECT_EQ(-1, reader.readItem(value));
    EXPECT_EQ(7, value);
    // Without a provider readText fails, whereas with one that has simply run out it succeeds and
    // adds nothing.
    EXPECT_EQ(-1, reader.readText(text));
    EXPECT_TRUE(reader.isEnd());
}

// --- items round trip --------------------------------------------------------------------------

TEST(StreamItems, EveryNativeReadsBackWhatWasWritten)
{
    MemoryStream stream;
    Writer writer(&stream);
    writer.writeItem('c');
    // The casts choose the overload, and with it the number of bytes written. The values are
    // picked so that a wrong sign shows: 250 would read back as -6, 54321 as -11215 and 4000000000
    // as -294967296.
    writer.writeItem(static_cast<signed char>(-5));
    writer.writeItem(static_cast<unsigned char>(250));
    writer.writeItem(static_cast<short>(-12345));
    writer.writeItem(static_cast<unsigned short>(54321));
    writer.writeItem(-123456789);
    writer.writeItem(4000000000u);
    writer.writeItem(-1234567890123LL);
    writer.writeItem(18000000000000000000ULL);
    writer.writeItem(1.25f);
    // Far beyond the range of float, so a detour through the narrower type would not give it back.
    writer.writeItem(-2.5e300);
    writer.writeItem(true);
    writer.writeItem(false);
    // Must come before the size check and the reader, as the last bytes may still be held in the
    // writer's page.
    EXPECT_EQ(0, writer.flushBuffer());
    // The sum is 45: the items lie back to back, without padding or type marks. The reader must
    // therefore ask for the same types in the same order.
    EXPECT_EQ(1 + 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 + 1 + 1, stream.getSize());

    Reader reader(&stream);
    char c;
    signed char sc;
    unsigned char uc;
    short s;
    unsigned short us;
    int i;
    unsigned int ui;
    long long ll;
    unsigned long long ull;
    float f;
    double d;
    bool b1, b2;
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ(0, reader.readItem(sc));
    EXPECT_EQ(0, reader.readItem(uc));
    EXPECT_EQ(0, reader.readItem(s));
    EXPECT_EQ(0, reader.readItem(us));
    EXPECT_EQ(0, reader.readItem(i));
    EXPECT_EQ(0, reader.readItem(ui));
    EXPECT_EQ(0, reader.readItem(ll));
    EXPECT_EQ(0, reader.readItem(ull));
    EXPECT_EQ(0, reader.readItem(f));
    EXPECT_EQ(0, reader.readItem(d));
    EXPECT_EQ(0, reader.readItem(b1));
    EXPECT_EQ(0, reader.readItem(b2));
    EXPECT_EQ('c', c);
    EXPECT_EQ(-5, sc);
    EXPECT_EQ(250, uc);
    EXPECT_EQ(-12345, s);
    EXPECT_EQ(54321, us);
    EXPECT_EQ(-123456789, i);
    EXPECT_EQ(4000000000u, ui);
    EXPECT_EQ(-1234567890123LL, ll);
    EXPECT_EQ(18000000000000000000ULL, ull);
    EXPECT_EQ(1.25f, f);
    EXPECT_EQ(-2.5e300, d);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
}

TEST(StreamItems, LittleEndianNaturalWidthAndTextWithoutLength)
{
    String text;
    MemoryStream stream;
    Writer writer(&stream);
    writer.writeItem(static_cast<unsigned short>(0x0102));
    writer.writeItem(0x03040506);
    writer.writeItem(true);
    writer.writeItem(String("ab"));
    writer.writeItem("cd");
    writer.flushBuffer();
    Reader reader(&stream);
    EXPECT_EQ(0, reader.readText(text));
    // 2 + 4 + 1 bytes for the numbers and 2 + 2 for the texts. Neither text brings a length or a
    // terminating NUL, so a reader cannot tell where "ab" stops and "cd" starts.
    ASSERT_EQ(11, text.getCount());
    // Lowest byte first: 0x0102 is stored as 02 01 and 0x03040506 as 06 05 04 03.
    unsigned char const expected[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x01, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(0, std::memcmp(expected, text.get(), sizeof expected));
}

TEST(StreamItems, AnyNonZeroByteReadsAsTrue)
{
    MemoryStream stream;
    Writer writer(&stream);
    // Written as a number because a bool would only ever store 0 or 1.
    writer.writeItem(static_cast<unsigned char>(2));
    writer.flushBuffer();
    Reader reader(&stream);
    bool b = false;
    EXPECT_EQ(0, reader.readItem(b));
    EXPECT_TRUE(b);
}

// --- text --------------------------------------------------------------------------------------

struct LineCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    char const* name;
    // One entry per page lent, so the place where a string is split is part of the case.
    std::vector<std::string> pages;
    std::vector<std::string> lines;  // the lines readLine gives before it returns -1
};

class ReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, GivesTheExpectedLines)
{
    RecordingProvider provider;
    provider.chunks = GetParam().pages;
    TextReader reader(&provider);
    // Old text in the target shows that readLine replaces the content and does not append to it.
    String line("stale");
    std::vector<std::string> got;
    while (reader.readLine(line) == 0) {
        got.emplace_back(line.get(), static_cast<size_t>(line.getCount()));
        // Ends the loop if readLine never reports the end; no case has more than three lines.
        ASSERT_LT(got.size(), 100u);
    }
    EXPECT_EQ(GetParam().lines, got);
    // The call that returned -1 also emptied the line, so the last good line does not linger in
    // it.
    EXPECT_EQ(0, line.getCount());
    EXPECT_TRUE(reader.isEnd());
    EXPECT_EQ(0, provider.violations);
}

// LF ends a line and does not open a new one: "abc\n" is one line and "\n\nx\n" three. A CR is
// dropped only directly before LF, so a CR at the end of a page cannot be judged until the next
// page is there. The NUL case gives its lengths explicitly, as a plain literal would stop at the
// zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    testing::Values(
        LineCase{"Empty", {}, {}},
        LineCase{"OneLine", {"abc\n"}, {"abc"}},
        LineCase{"LastLineWithoutLf", {"abc\ndef"}, {"abc", "def"}},
        LineCase{"EmptyLines", {"\n\nx\n"}, {"", "", "x"}},
        LineCase{"CrLf", {"a\r\nb\r\n"}, {"a", "b"}},
        LineCase{"CrLfSplitAcrossPages", {"a\r", "\nb"}, {"a", "b"}},
        LineCase{"LoneCrIsKept", {"a\rb\n"}, {"a\rb"}},
        LineCase{"LineAcrossPages", {"ab", "cd", "e\nf"}, {"abcde", "f"}},
        LineCase{"NulIsKept", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}}),
    [](testing::TestParamInfo<LineCase> const& info) { return info.param.name; });

// A peer that never sends LF must not make a line grow without bound.
TEST(ReadLine, BoundedReadFailsPastTheLimitAndKeepsTheRest)
{
    struct Case {
        char const* name;
        std::vector<std::string> pages;
        // Largest number of characters in the line, without its CR LF or LF.
        U64 max;
        int status;
        // Also checked on failure, where it holds the first max characters.
        std::string line;
        std::string rest;  // what readText then finds
    };
    // The character that breaks the limit is already taken when the call fails. With 4, "abcde\nz"
    // gives "abcd", the 'e' is gone, and "\nz" is left. After "abcd\r" the CR might still begin a
    // line end, so it takes the next character to decide: 'x' makes the line too long, but stays
    // readable while the CR is gone.
    std::vector<Case> cases = {
        {"FitsExactly", {"abcd\nz"}, 4, 0, "abcd", "z"},
        {"CrNotCounted", {"abcd\r", "\nz"}, 4, 0, "abcd", "z"},
        {"OneTooLong", {"abcde\nz"}, 4, -1, "abcd", "\nz"},
        {"LongAcrossPages", {"ab", "cd", "efgh", "ij\n"}, 4, -1, "abcd", "fghij\n"},
        {"CrThenMoreIsTooLong", {"abcd\rx\n"}, 4, -1, "abcd", "x\n"},
        {"LastLineWithoutLfTooLong", {"abcdef"}, 4, -1, "abcd", "f"},
        {"LastLineWithoutLfFits", {"abc"}, 4, 0, "abc", ""},
        {"ZeroAllowsOnlyEmpty", {"\nx\n"}, 0, 0, "", "x\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProvider provider;
        provider.chunks = c.pages;
        TextReader reader(&provider);
        String line;
        EXPECT_EQ(c.status, int(reader.readLine(line, c.max)));
        EXPECT_EQ(c.line, std::string(line.get(), static_cast<size_t>(line.getCount())));
        String rest;
        // Succeeds even when nothing is left, as in the case whose rest is empty.
        EXPECT_EQ(0, int(reader.readText(rest)));
        EXPECT_EQ(c.rest, std::string(rest.get(), static_cast<size_t>(rest.getCount())));
    }
}

TEST(Reader, BoundedReadTextStopsAtTheLimit)
{
    RecordingProvider provider;
    provider.chunks = {"abc", "defg"};
    TextReader reader(&provider);
    String out("x");
    // The limit counts the bytes added by this call, not the 'x' already there, so five more are
    // appended. It returns -1 because data remains, and unlike the bounded readLine it loses no
    // byte: "fg" comes next.
    EXPECT_EQ(-1, int(reader.readText(out, 5)));
    EXPECT_EQ(std::string("xabcde"), std::string(out.get(), static_cast<size_t>(out.getCount())));
    String rest;
    EXPECT_EQ(0, int(reader.readText(rest, 5)));
    EXPECT_EQ(std::string("fg"), std::string(rest.get(), static_cast<size_t>(rest.getCount())));
}

TEST(TextReader, PushedBackCharacterComesFirstAcrossPages)
{
    RecordingProvider provider;
    provider.chunks = {"a", "b"};
    TextReader reader(&provider);
    char c = 0;
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('a', c);
    // With the page gone there is no byte to step back to, so the reader has to keep the character
    // itself.
    reader.push('a');  // the first page is already given back
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('a', c);
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('b', c);
    EXPECT_EQ(-1, reader.readItem(c));
    EXPECT_EQ(0, c);
    EXPECT_TRUE(reader.isEnd());

    // A character pushed at the end is still read.
    reader.push('z');
    // The end was already reported, but a pushed character takes that back until it has been read.
    EXPECT_FALSE(reader.isEnd());
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('z', c);
    EXPECT_EQ(-1, reader.readItem(c));
}

TEST(TextReader, PushedBackCharacterTakesPartInLinesTextAndSkip)
{
    RecordingProvider provider;
    provider.chunks = {"bc\nrest"};
    TextReader reader(&provider);
    String line;
    // Pushed before any page was requested, so the line is joined from the pushed character and
    // the first page.
    reader.push('a');
    EXPECT_EQ(0, reader.readLine(line));
    EXPECT_STREQ("abc", line.get());
    reader.push('X');
    EXPECT_EQ(0, reader.skip(2));  // 'X' and 'r'
    // The mark in front shows that readText appends, where readLine would have replaced it.
    String rest("<");
    EXPECT_EQ(0, reader.readText(rest));
    EXPECT_STREQ("<est", rest.get());
}

TEST(TextReader, PeekShowsTheNextBytesWithoutTakingThem)
{
    RecordingProvider provider;
    provider.chunks = {"abc", "de"};
    TextReader reader(&provider);
    char const* begin = nullptr;
    char const* end = nullptr;
    // The held page's rest, as often as asked, until a skip or read takes from it.
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("abc", std::string(begin, end));
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("abc", std::string(begin, end));
    EXPECT_EQ(0, reader.skip(1));
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("bc", std::string(begin, end));
    // A pushed-back character comes alone, before the page.
    reader.push('X');
    // The character does not lie next to the page in memory, so one range cannot cover both. A
    // caller that wants more must take it and peek again.
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("X", std::string(begin, end));
    EXPECT_EQ(0, reader.skip(1));
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("bc", std::string(begin, end));
    // Taking the whole rest gives the page back; the next peek asks for the next one.
    EXPECT_EQ(0, reader.skip(2));
    ASSERT_TRUE(reader.peek(begin, end));
    EXPECT_EQ("de", std::string(begin, end));
    char c = 0;
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('d', c);
    EXPECT_EQ(0, reader.skip(1));
    // At the end peek returns false and clears both pointers, so the old range cannot be used by
    // mistake.
    EXPECT_FALSE(reader.peek(begin, end));
    EXPECT_EQ(nullptr, begin);
    EXPECT_EQ(nullptr, end);
    EXPECT_TRUE(reader.isEnd());
    // The repeated peeks caused no extra requests: each page was lent once, and the final "none"
    // comes from the peek that found the end.
    EXPECT_EQ("read:3 return:3 read:2 return:2 none:0", provider.callText());
    EXPECT_EQ(0, provider.violations);
}

TEST(Reader, ReadTextAppendsTheRestIncludingNul)
{
    RecordingProvider provider;
    provider.chunks = {"12", std::string("3\0", 2), "4"};
    Reader reader(&provider);
    char c;
    reader.readItem(c);
    String out("x");
    EXPECT_EQ(0, reader.readText(out));
    ASSERT_EQ(5, out.getCount());
    // The literal is split because "\04" would be read as a single octal escape and not as a NUL
    // followed by '4'.
    EXPECT_EQ(0, std::memcmp("x23\0" "4", out.get(), 5));
    EXPECT_TRUE(reader.isEnd());
}

// --- writeStream and copy ----------------------------------------------------------------------

TEST(StreamCopy, WriteStreamMovesExactlyCount)
{
    RecordingProvider source;
    source.chunks = {"abc", "defgh"};
    RecordingProvider sink(4);
    Reader reader(&source);
    Writer writer(&sink);
    // Source pages of 3 and 5 bytes go into sink pages of 4, so the borders never coincide. The
    // count ends inside the second source page, and the reader must keep its place there: 'g'
    // comes next.
    EXPECT_EQ(0, writer.writeStream(reader, 6));
    writer.flushBuffer();
    EXPECT_EQ("abcdef", sink.written);
    char c;
    EXPECT_EQ(0, reader.readItem(c));
    EXPECT_EQ('g', c);
    // Only 'h' remains, so a copy that cannot deliver the full count fails and does not pass as a
    // short success.
    EXPECT_EQ(-1, writer.writeStream(reader, 5));  // one byte left
    EXPECT_EQ(0, source.violations);
    EXPECT_EQ(0, sink.violations);
}

TEST(StreamCopy, CopyMovesEveryRemainingByteThroughTheTargetsPages)
{
    MemoryStream source;
    Writer fill(&source);
    for (int i = 0; i < 1000; ++i) fill.writeItem(i);
    // Needed before the copy, as numbers still held in the writer's page are not yet part of the
    // stream.
    fill.flushBuffer();
    RecordingProvider sink(1024);
    EXPECT_EQ(0, source.copy(&sink));
    ASSERT_EQ(4000u, sink.written.size());
    int last = 0;
    // The last of 1000 four-byte numbers starts at 3996; finding 999 there shows that nothing was
    // lost or shifted at the page borders.
    std::memcpy(&last, sink.written.data() + 3996, 4);
    EXPECT_EQ(999, last);
    EXPECT_EQ(0, sink.violations);
    // Three full pages and the last partial one.
    EXPECT_EQ("partial:928d", sink.callText().substr(sink.callText().rfind(' ') + 1));
    // A stream is refused as its own target, and so is a null one.
    EXPECT_EQ(-1, source.copy(&source));
    EXPECT_EQ(-1, source.copy(static_cast<StreamProvider*>(nullptr)));
}

TEST(StreamCopy, CopyThroughAWriterKeepsWhatItHolds)
{
    MemoryStream source;
    Writer fill(&source);
    fill.writeItem("payload");
    fill.flushBuffer();
    RecordingProvider sink(64);
    Writer writer(&sink);
    writer.writeItem("head:");
    // The copy goes on behind "head:" in the writer's current page. Requesting a page from the
    // sink directly would lend a second one while the writer still holds the first.
    EXPECT_EQ(0, source.copy(writer));
    writer.flushBuffer();
    EXPECT_EQ("head:payload", sink.written);
}

TEST(StreamCopy, FailingTargetFailsTheCopy)
{
    MemoryStream source;
    Writer fill(&source);
    fill.writeItem("0123456789");
    fill.flushBuffer();
    RecordingProvider sink(4);
    // The ten bytes need more than one page of four, so the refusal already comes with the first
    // full page, in the middle of the copy.
    sink.failReturns = true;
    EXPECT_EQ(-1, source.copy(&sink));
}

} // namespace
