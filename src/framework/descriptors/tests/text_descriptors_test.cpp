// The String, Name, Guid, Path and DateTime descriptors: round trips through text and their own
// type, the refusals, String's binary form, getUniqueDescriptor, and the fixed faults (F3: a
// String destination is replaced, never appended to; R1: String unbinarize checks its count;
// R3: Guid text is validated).
#include <gtest/gtest.h>

#include <string>

#include "../../../../system/tests/log_capture.h"
#include "framework/descriptors/DateTimeDescriptor.h"
#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace {

// The fixture does not own these descriptors: they are shared between tests and must not be freed.
// The last three stand for foreign types, which the text descriptors accept or refuse as a source
// or destination.
class TextDescriptors : public ::testing::Test {
protected:
    Descriptor const* str = StringDescriptor::unique();
    Descriptor const* name = NameDescriptor::unique();
    Descriptor const* guid = GuidDescriptor::unique();
    Descriptor const* path = PathDescriptor::unique();
    Descriptor const* time = DateTimeDescriptor::unique();
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    Descriptor const* boolean = DescriptorHelper<bool>::getDescriptor();
};

TEST_F(TextDescriptors, AreRegisteredUnderTheirNamesWithTheirFlags) {
    // Each row pairs the fixture's pointer with the one found through DescriptorHelper. The loop
    // compares addresses: lookup by name, by type and through unique() must give one object, not
    // equal copies.
    struct Case {
        char const* name;
        Descriptor const* d;
        Descriptor const* helper;
        bool native;
        bool binary;
    } cases[] = {
        {"String", str, DescriptorHelper<String>::getDescriptor(), true, true},
        {"Name", name, DescriptorHelper<Name>::getDescriptor(), false, false},
        {"Guid", guid, DescriptorHelper<Guid>::getDescriptor(), false, false},
        {"Path", path, DescriptorHelper<Path>::getDescriptor(), true, false},
        {"DateTime", time, DescriptorHelper<DateTime>::getDescriptor(), false, false},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.d, nullptr) << c.name;
        EXPECT_EQ(Descriptors::get(String(c.name)), c.d) << c.name;
        EXPECT_EQ(c.helper, c.d) << c.name;
        EXPECT_EQ(c.d->isNative(), c.native) << c.name;
        EXPECT_EQ(c.d->canBinarize(), c.binary) << c.name;
        EXPECT_TRUE(c.d->isGenericDescriptor()) << c.name;
        String text;
        EXPECT_EQ(c.d->getValue(nullptr, &text, text), STATUS_FAILURE) << c.name;
        EXPECT_EQ(c.d->setValue(nullptr, &text, text), STATUS_FAILURE) << c.name;
        // There is no check here: the call passes by returning, so null must be accepted as
        // nothing to delete.
        c.d->deleteInstance(nullptr);
    }
}

TEST_F(TextDescriptors, CreateInstanceGivesDefaultValues) {
    // createInstance gives an untyped pointer, which the caller casts to the descriptor's own type
    // and hands back to the same descriptor's deleteInstance.
    Guid* g = static_cast<Guid*>(guid->createInstance());
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->uuid.get(), "00000000-0000-0000-0000-000000000000");
    // Null is told by the flag, not by a missing text: a fresh Guid has a full uuid string, yet
    // notNull is false.
    EXPECT_FALSE(g->notNull);
    guid->deleteInstance(g);
    String* s = static_cast<String*>(str->createInstance());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isEmpty());
    str->deleteInstance(s);
    DateTime* t = static_cast<DateTime*>(time->createInstance());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTime(), 0u);
    time->deleteInstance(t);
}

TEST_F(TextDescriptors, StringCopiesOnlyIntoAString) {
    String source("hello");
    String target("old");
    // get moves data from the first Instance to the second; set moves it the other way, from the
    // second into the first.
    EXPECT_EQ(str->get(Instance(&source, str), Instance(&target, str)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "hello");
    int i = 5;
    EXPECT_EQ(str->get(Instance(&source, str), Instance(&i, i32)), STATUS_FAILURE);
    EXPECT_EQ(i, 5);
    // A Path is not a String for the descriptors: get into it fails, set from it works.
    Path p("a\\b");
    EXPECT_EQ(str->get(Instance(&source, str), Instance(&p, path)), STATUS_FAILURE);
    // The backslash survives because a String is being set; it is the Path descriptor's set that
    // rewrites backslashes.
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&p, path)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "a\\b");
}

TEST_F(TextDescriptors, StringSetFromOtherTypesGoesThroughTheirGet) {
    String target;
    int i = 42;
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&i, i32)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "42");
    Guid g(String("0123abcd-0000-1111-2222-333344445555"));
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&g, guid)), STATUS_SUCCESS);
    // The Guid was built from lower-case text, so the expected text also checks the change to
    // upper case.
    EXPECT_STREQ(target.get(), "0123ABCD-0000-1111-2222-333344445555");
    Name n("host:17510/resources/root");
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&n, name)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "host:17510/resources/root");
}

// F3: setting a String that holds text from a non-String value used to append ("abc42").
TEST_F(TextDescriptors, F3_StringSetFromANumberReplacesTheText) {
    // The old text must not be empty, or appending and replacing would give the same result.
    String target("abc");
    int i = 42;
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&i, i32)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "42");
    Guid g = Guid::getNew();
    target = "abc";
    EXPECT_EQ(guid->get(Instance(&g, guid), Instance(&target, str)), STATUS_SUCCESS);
    // getNew gives a different value each time, so the text is compared with the uuid member, not
    // with a literal.
    EXPECT_TRUE(target == g.uuid);
    DateTime t(86400);
    target = "abc";
    EXPECT_EQ(time->get(Instance(&t, time), Instance(&target, str)), STATUS_SUCCESS);
    EXPECT_FALSE(target.beginsWith("abc"));
}

TEST_F(TextDescriptors, StringSetFromARefusingSourceKeepsTheText) {
    String target("keep");
    // A plain Descriptor offers no conversion to text, so the set gets nothing to store and must
    // report failure; storage only supplies an address.
    static Descriptor* opaque = new Descriptor(String("TextTest::Opaque"), nullptr);
    int storage = 0;
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&storage, opaque)), STATUS_FAILURE);
    EXPECT_EQ(str->set(Instance(&target, str), Instance(&storage, nullptr)), STATUS_FAILURE);
    EXPECT_STREQ(target.get(), "keep");
}

TEST_F(TextDescriptors, NameRoundTripsThroughTextAndItsType) {
    Name n("h1:1,h2:2/p/q");
    String text("old");
    EXPECT_EQ(name->get(Instance(&n, name), Instance(&text, str)), STATUS_SUCCESS);
    EXPECT_TRUE(text == n.toString());
    Name back;
    EXPECT_EQ(name->set(Instance(&back, name), Instance(&text, str)), STATUS_SUCCESS);
    EXPECT_TRUE(back == n);
    Name copy;
    EXPECT_EQ(name->get(Instance(&n, name), Instance(&copy, name)), STATUS_SUCCESS);
    EXPECT_TRUE(copy == n);
    Name assigned;
    EXPECT_EQ(name->set(Instance(&assigned, name), Instance(&n, name)), STATUS_SUCCESS);
    EXPECT_TRUE(assigned == n);
    double d = 1.0;
    EXPECT_EQ(name->get(Instance(&n, name), Instance(&d, f64)), STATUS_FAILURE);
    EXPECT_EQ(d, 1.0);
}

TEST_F(TextDescriptors, GuidRoundTripsAndUpperCasesValidText) {
    Guid g;
    String text("0123abcd-4567-89ef-abcd-0123456789ab");
    EXPECT_EQ(guid->set(Instance(&g, guid), Instance(&text, str)), STATUS_SUCCESS);
    EXPECT_STREQ(g.uuid.get(), "0123ABCD-4567-89EF-ABCD-0123456789AB");
    EXPECT_TRUE(g.notNull);
    Guid copy;
    EXPECT_EQ(guid->get(Instance(&g, guid), Instance(&copy, guid)), STATUS_SUCCESS);
    EXPECT_TRUE(copy == g);
    EXPECT_TRUE(copy.notNull);
    Guid assigned;
    EXPECT_EQ(guid->set(Instance(&assigned, guid), Instance(&g, guid)), STATUS_SUCCESS);
    EXPECT_TRUE(assigned == g);
    Path p;
    // Path is refused here although a String is accepted: as the destination of a get, a Path does
    // not count as a String.
    EXPECT_EQ(guid->get(Instance(&g, guid), Instance(&p, path)), STATUS_FAILURE);
    EXPECT_TRUE(p.isEmpty());
}

// R3: any text used to become a non-null Guid.
TEST_F(TextDescriptors, R3_GuidFromMalformedTextFailsAndKeepsTheValue) {
    Guid g = Guid::getNew();
    Guid before = g;
    // After a text with no Guid shape, each entry breaks one rule: the last group has 11 digits
    // instead of 12, an underscore stands where the first hyphen belongs, and the eighth character
    // is g, which is no hex digit.
    for (char const* bad : {"not-a-guid", "0123abcd-4567-89ef-abcd-0123456789a", "0123abcd_4567-89ef-abcd-0123456789ab",
                            "0123abcg-4567-89ef-abcd-0123456789ab"}) {
        String text(bad);
        EXPECT_EQ(guid->set(Instance(&g, guid), Instance(&text, str)), STATUS_FAILURE) << bad;
        EXPECT_TRUE(g == before) << bad;
        EXPECT_TRUE(g.notNull) << bad;
    }
    // Empty text changes nothing and is no error.
    Guid null;
    String empty;
    EXPECT_EQ(guid->set(Instance(&null, guid), Instance(&empty, str)), STATUS_SUCCESS);
    EXPECT_FALSE(null.notNull);
}

TEST_F(TextDescriptors, PathRewritesBackslashesOnEverySet) {
    Path p;
    String text("C:\\models\\grid");
    EXPECT_EQ(path->set(Instance(&p, path), Instance(&text, str)), STATUS_SUCCESS);
    EXPECT_STREQ(p.get(), "C:/models/grid");
    // The Path constructor keeps backslashes; the descriptor's set turns them into slashes. So
    // even a set between two Paths is no plain copy.
    Path source("a\\b\\c");
    Path target;
    EXPECT_EQ(path->set(Instance(&target, path), Instance(&source, path)), STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "a/b/c");
    // get copies unchanged.
    String out("old");
    EXPECT_EQ(path->get(Instance(&source, path), Instance(&out, str)), STATUS_SUCCESS);
    EXPECT_STREQ(out.get(), "a\\b\\c");
    Path copy;
    EXPECT_EQ(path->get(Instance(&source, path), Instance(&copy, path)), STATUS_SUCCESS);
    EXPECT_STREQ(copy.get(), "a\\b\\c");
    int i = 0;
    EXPECT_EQ(path->set(Instance(&p, path), Instance(&i, i32)), STATUS_FAILURE);
    EXPECT_STREQ(p.get(), "C:/models/grid");
}

// The time 4102448400 is above 2147483647, the largest signed 32-bit value, though still below
// 4294967296. A signed 32-bit time anywhere between the two conversions would therefore spoil the
// round trip.
TEST_F(TextDescriptors, DateTimeRoundTripsThroughItsTextWith64BitTime) {
    // Beyond 2038: the time needs more than 32 bits.
    DateTime t(4102444800ull + 3600);  // 2100-01-01 01:00:00 UTC
    String text;
    EXPECT_EQ(time->get(Instance(&t, time), Instance(&text, str)), STATUS_SUCCESS);
    String expected;
    t.toString(expected);
    EXPECT_TRUE(text == expected);
    DateTime back;
    EXPECT_EQ(time->set(Instance(&back, time), Instance(&text, str)), STATUS_SUCCESS);
    EXPECT_EQ(back.getTime(), t.getTime());
    DateTime copy;
    EXPECT_EQ(time->get(Instance(&t, time), Instance(&copy, time)), STATUS_SUCCESS);
    EXPECT_EQ(copy.getTime(), t.getTime());
    EXPECT_EQ(time->set(Instance(&copy, time), Instance(&t, time)), STATUS_SUCCESS);

    bool b = true;
    EXPECT_EQ(time->set(Instance(&back, time), Instance(&b, boolean)), STATUS_FAILURE);
    String bad("yesterday");
    EXPECT_EQ(time->set(Instance(&back, time), Instance(&bad, str)), STATUS_FAILURE);
    EXPECT_EQ(back.getTime(), t.getTime());
}

TEST_F(TextDescriptors, StringBinaryFormIsACountThenTheCharacters) {
    MemoryStream stream;
    String empty;
    String abc("abc");
    {
        // The inner block ends the writer before the stream is measured and read. flushBuffer must
        // run first, as the writer may still hold bytes that the stream has not received.
        Writer writer(&stream);
        EXPECT_EQ(str->binarize(Instance(&empty, str), &writer), STATUS_SUCCESS);
        EXPECT_EQ(str->binarize(Instance(&abc, str), &writer), STATUS_SUCCESS);
        writer.flushBuffer();
    }
    // The empty String takes its 4-byte count and nothing else, "abc" takes 4 + 3 bytes, 11 in
    // all: no terminator is stored.
    EXPECT_EQ(stream.getSize(), 4 + 4 + 3);
    Reader reader(&stream);
    // Starts with text so that reading a zero count is seen to clear the target, not just to leave
    // it alone.
    String first("x");
    String second;
    // The 11 bytes hold no names or types, so the values must be read in the order they were
    // written.
    EXPECT_EQ(str->unbinarize(&reader, Instance(&first, str)), STATUS_SUCCESS);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(str->unbinarize(&reader, Instance(&second, str)), STATUS_SUCCESS);
    EXPECT_STREQ(second.get(), "abc");
}

TEST_F(TextDescriptors, StringBinaryRoundTripOfALongText) {
    std::string big(10000, 'z');
    // One odd character among equal ones makes a shifted or repeated block show up; with only z
    // the content would look right whenever the length is.
    big[4097] = 'A';
    String source(big.c_str());
    MemoryStream stream;
    {
        Writer writer(&stream);
        str->binarize(Instance(&source, str), &writer);
        writer.flushBuffer();
    }
    Reader reader(&stream);
    String back;
    EXPECT_EQ(str->unbinarize(&reader, Instance(&back, str)), STATUS_SUCCESS);
    EXPECT_TRUE(back == source);
}

// R1: the count read from the stream used to be trusted.
TEST_F(TextDescriptors, R1_UnbinarizeRefusesANegativeOrOversizedCount) {
    // count is what the stream claims, bytesPresent what really follows it. In "more than
    // remains", 100 characters are claimed and 10 are there.
    struct Case {
        char const* label;
        int count;
        int bytesPresent;
    } cases[] = {
        {"negative", -1, 8},
        {"most negative", -2147483647 - 1, 8},
        {"more than remains", 100, 10},
        {"huge", 2147483647, 3},
    };
    for (Case const& c : cases) {
        MemoryStream stream;
        {
            Writer writer(&stream);
            // Written as an int, in the 4 bytes where binarize puts its count, so unbinarize takes
            // it for a String's length.
            writer.writeItem(c.count);
            for (int i = 0; i < c.bytesPresent; ++i) writer.writeItem('q');
            writer.flushBuffer();
        }
        Reader reader(&stream);
        // A refused count must leave the target as it was, neither cleared nor partly filled.
        String target("keep");
        EXPECT_EQ(str->unbinarize(&reader, Instance(&target, str)), STATUS_FAILURE) << c.label;
        EXPECT_STREQ(target.get(), "keep") << c.label;
    }
    // A stream that ends before the count is a truncated stream too.
    MemoryStream nothing;
    // There are no bytes at all, so even the 4-byte count cannot be read.
    Reader reader(&nothing);
    String target("keep");
    EXPECT_EQ(str->unbinarize(&reader, Instance(&target, str)), STATUS_FAILURE);
    EXPECT_STREQ(target.get(), "keep");
}

TEST(UniqueDescriptor, ASecondNameGetsTheFirstDescriptorAndIsReported) {
    // Makes sure the descriptor exists under its own name before the log is cleared, so the call
    // below is the repeated one whichever test runs first.
    Descriptor const* first = StringDescriptor::unique();
    LogTest::Capture::instance().clear();
    Descriptor const* second = getUniqueDescriptor<StringDescriptor>(String("NotString"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(Descriptors::get(String("NotString")), nullptr);
    bool reported = false;
    // Searches all lines because others may be logged as well; the name in brackets ties the error
    // to this call.
    for (LogTest::Line const& line : LogTest::Capture::instance().lines())
        if (line.level == Log::ERROR && line.text.find("[NotString]") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);
}

}  // namespace
