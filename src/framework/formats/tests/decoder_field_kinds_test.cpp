// The decoder translator's short ways to a member (a text copied into a String member, plain list
// items appended in place) keep what the general way does: a setter still sets, a changed
// callback still hears each value, an insert callback each item, in both text formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/FieldCallbacks.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/StringStream.h"

namespace {

// Members whose names another name of the same length differs from in one byte only.
struct KindsPoint {
    // Defined out of line; the names registered there have two, five, twelve and twenty bytes, so
    // the comparison of names is exercised on short and long ones alike.
    static Descriptor const* getClassDescriptor();
    int first = 0;
    int ab = 0;
    int alpha = 0;
    int abcdefghijkl = 0;
    int abcdefghijklmnopqrst = 0;
};

Descriptor const* KindsPoint::getClassDescriptor() {
    // A function-local static gives each type a cache of its own, created on the first call; the
    // same pattern serves every type here.
    static ClassDescriptorCache cache;
    return cache.get<KindsPoint>("DecoderKindsPoint", nullptr, [](GenericDescriptor<KindsPoint>& d) {
        d.addField("first", &KindsPoint::first);
        d.addField("ab", &KindsPoint::ab);
        d.addField("alpha", &KindsPoint::alpha);
        d.addField("abcdefghijkl", &KindsPoint::abcdefghijkl);
        d.addField("abcdefghijklmnopqrst", &KindsPoint::abcdefghijklmnopqrst);
    });
}

// Each member takes a different path on load: plain, samples, counts and points have neither
// setter nor callback, while the others carry one that must not be bypassed. The hooks are
// attached in getClassDescriptor, not here.
struct KindsValue {
    static Descriptor const* getClassDescriptor();
    String plain;
    String watched;   // changed callback
    String shouted;   // setter: stores the text upper-cased
    List<double> heard;   // insert callback
    List<double> samples;
    List<int> counts;
    List<KindsPoint> points;
    List<KindsPoint> marked;  // insert callback
    // Not registered with the descriptor, so it is no part of the saved text. The callbacks reach
    // it through the owner they are given, which makes it the record of what the load called on
    // this very object.
    std::vector<std::string> events;
};

// Only the field's name is recorded, not its value; a load that sets the watched member once
// leaves exactly one "changed watched".
void recordChange(Instance const& owner, Field const& field) {
    owner.edit<KindsValue>()->events.push_back("changed " + std::string(field.getName().get()));
}

class RecordItem : public Setter {
public:
    // Called with the list's owner and the item. An item that cannot be read as a double is
    // recorded as "<null>" instead of being dereferenced, so a wrongly typed item shows up as a
    // mismatch in the events. std::to_string writes six decimals: 1.5 becomes "inserted 1.500000",
    // and the expected texts are built the same way.
    Status set(Instance const& owner, Instance const& item) const override {
        double const* v = item.get<double>();
        owner.edit<KindsValue>()->events.push_back("inserted " + (v ? std::to_string(*v) : std::string("<null>")));
        return STATUS_SUCCESS;
    }
    // The setter has no state, so a new object is a full clone.
    Setter* do_clone() const override { return new RecordItem(); }
};

class RecordPoint : public Setter {
public:
    // The value of first is read at the moment of the call. An item announced before its members
    // were filled would be recorded as "point 0", so the text also proves when the callback ran.
    Status set(Instance const& owner, Instance const& item) const override {
        KindsPoint const* p = item.get<KindsPoint>();
        owner.edit<KindsValue>()->events.push_back("point " + (p ? std::to_string(p->first) : std::string("<null>")));
        return STATUS_SUCCESS;
    }
    Setter* do_clone() const override { return new RecordPoint(); }
};

class UpperSetter : public Setter {
public:
    // The setter stores the text itself; a load that wrote the member directly would leave the
    // lower-case text there. A value that is no String fails and leaves the member as it was.
    Status set(Instance const& owner, Instance const& value) const override {
        String const* text = value.get<String>();
        if (text == nullptr) return STATUS_FAILURE;
        String upper(*text);
        // Only the letters a to z are shifted, other bytes pass unchanged: 'q' is 113, and 113 -
        // 97 + 65 gives 81, 'Q'.
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        owner.edit<KindsValue>()->shouted = upper;
        return STATUS_SUCCESS;
    }
    Setter* do_clone() const override { return new UpperSetter(); }
};

Descriptor const* KindsValue::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<KindsValue>("DecoderKindsValue", nullptr, [](GenericDescriptor<KindsValue>& d) {
        d.addField("plain", &KindsValue::plain);
        d.addField("watched", &KindsValue::watched).setChangedCallback(&recordChange);
        d.addField("shouted", &KindsValue::shouted).setSetter(new UpperSetter());
        d.addField("heard", &KindsValue::heard).setInsertCallback(new RecordItem());
        d.addField("samples", &KindsValue::samples);
        d.addField("counts", &KindsValue::counts);
        d.addField("points", &KindsValue::points);
        d.addField("marked", &KindsValue::marked).setInsertCallback(new RecordPoint());
    });
}

String save(KindsValue const& value, Serializer::Format::Type format) {
    Serializer s;
    s.setFormat(format);
    String text;
    StringStream out(&text);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
    // function returns a String. After a failed save the caller still gets whatever text was
    // written. The const_cast is there because the Instance is built from a non-const pointer.
    EXPECT_EQ(s.save(Instance(const_cast<KindsValue*>(&value), KindsValue::getClassDescriptor()),
                     static_cast<StreamProvider*>(&out), nullptr),
              STATUS_SUCCESS);
    return text;
}

TEST(DecoderFieldKinds, ShortWaysKeepSettersAndCallbacks) {
    KindsValue source;
    // The quotes have to be escaped inside a JSON string, so the saved form of this text is not
    // the same bytes as the value.
    source.plain = "plain \"quoted\" text";
    source.watched = "seen";
    // Assigned directly, past the setter, so the source keeps lower case. The upper-case text
    // expected after the load can only come from the setter running then.
    source.shouted = "quiet";
    for (double v : {1.5, -2.0, 3.25}) source.heard.pushBackItem(v);
    for (double v : {0.125, 7.0}) source.samples.pushBackItem(v);
    for (int v : {4, -5, 6}) source.counts.pushBackItem(v);
    // The two lists get different numbers, 11 and 12 for points, 21 and 22 for marked, so an item
    // that ends up in the wrong list is noticed. alpha is 111 and 112 in both.
    for (int v : {11, 12}) {
        KindsPoint point;
        point.first = v;
        point.alpha = v + 100;
        source.points.pushBackItem(point);
        point.first = v + 10;
        source.marked.pushBackItem(point);
    }

    struct Case {
        char const* format;
        Serializer::Format::Type type;
    };
    for (Case const& c : {Case{"json", Serializer::Format::JSON}, Case{"text", Serializer::Format::TEXT}}) {
        SCOPED_TRACE(c.format);
        String text = save(source, c.type);
        KindsValue back;
        // Texts already there are replaced, not appended to.
        back.plain = "an older, longer text than the new one";
        // Structure items go after the items already there, filled when the insert callback hears them.
        KindsPoint kept;
        // The number 99 occurs nowhere in the source, so finding it at index 0 with three items in
        // all shows that the list was neither cleared nor overwritten.
        kept.first = 99;
        back.points.pushBackItem(kept);
        ASSERT_EQ(SingleValueLoader::loadText(text, Instance(&back, KindsValue::getClassDescriptor()), String(c.format)),
                  STATUS_SUCCESS)
            << text.get();
        EXPECT_EQ(back.plain, source.plain);
        EXPECT_EQ(back.watched, String("seen"));
        EXPECT_EQ(back.shouted, String("QUIET"));
        ASSERT_EQ(back.heard.getCount(), 3);
        EXPECT_EQ(back.heard[2], 3.25);
        ASSERT_EQ(back.samples.getCount(), 2);
        EXPECT_EQ(back.samples[0], 0.125);
        EXPECT_EQ(back.samples[1], 7.0);
        ASSERT_EQ(back.counts.getCount(), 3);
        EXPECT_EQ(back.counts[1], -5);
        ASSERT_EQ(back.points.getCount(), 3);
        EXPECT_EQ(back.points[0].first, 99);
        EXPECT_EQ(back.points[1].first, 11);
        EXPECT_EQ(back.points[1].alpha, 111);
        EXPECT_EQ(back.points[2].first, 12);
        ASSERT_EQ(back.marked.getCount(), 2);
        EXPECT_EQ(back.marked[1].first, 22);
        // Both lists are sorted before they are compared, so the order in which members are loaded
        // does not matter, but a missing, doubled or unexpected event does. Members without a hook
        // must add nothing: six events are the full set.
        std::vector<std::string> expected = {"changed watched", "inserted " + std::to_string(1.5),
                                             "inserted " + std::to_string(-2.0), "inserted " + std::to_string(3.25),
                                             "point 21", "point 22"};
        std::vector<std::string> events = back.events;
        std::sort(events.begin(), events.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(events, expected) << text.get();
    }
}

// The members of one type arrive in one order, so a name is first compared with the one that came
// after the previous member last time: a name that differs from it in one byte is another member.
TEST(DecoderFieldKinds, ANameLikeTheExpectedOneIsNotTakenForIt) {
    // The order matches the values array below, which is read with the same index.
    char const* const names[] = {"ab", "alpha", "abcdefghijkl", "abcdefghijklmnopqrst"};
    struct Case {
        char const* format;
        Serializer::Format::Type type;
    };
    for (Case const& c : {Case{"json", Serializer::Format::JSON}, Case{"text", Serializer::Format::TEXT}}) {
        for (char const* name : names) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(c.format);
            KindsValue source;
            KindsPoint point;
            point.first = 1;
            // Each member differs from its default of 0, so a 0 after the load means that the
            // member was not assigned.
            point.ab = point.alpha = point.abcdefghijkl = point.abcdefghijklmnopqrst = 7;
            source.points.pushBackItem(point);
            source.points.pushBackItem(point);
            std::string text(save(source, c.type).get());
            // The second point's member gets a name one byte off, at its end.
            bool json = c.type == Serializer::Format::JSON;
            // The closing quote or the equals sign bounds the name. Without it the search for "ab"
            // could stop inside "abcdefghijkl". Searching from the end finds the second point,
            // while the first keeps its proper names.
            std::string quoted(json ? "\"" : "");
            quoted.append(name);
            quoted.append(json ? "\"" : "=");
            size_t at = text.rfind(quoted);
            ASSERT_NE(at, std::string::npos) << text;
            // The offset skips the opening quote in JSON and then goes to the name's last byte.
            // For "ab" in JSON that is at + 1 + 2 - 1, so the name becomes "aX"; in the text
            // format it is at + 0 + 2 - 1. The length stays the same, so only comparing the bytes
            // can tell the two names apart.
            text[at + (c.type == Serializer::Format::JSON ? 1 : 0) + std::strlen(name) - 1] = 'X';
            KindsValue back;
            // The changed name belongs to no member, and the load is still expected to succeed:
            // the value is passed over, not reported as a failure.
            ASSERT_EQ(SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsValue::getClassDescriptor()),
                                                  String(c.format)),
                      STATUS_SUCCESS)
                << text;
            ASSERT_EQ(back.points.getCount(), 2);
            KindsPoint const& second = back.points[1];
            int const values[] = {second.ab, second.alpha, second.abcdefghijkl, second.abcdefghijklmnopqrst};
            // Exactly the renamed member must keep 0 and the other three must read 7. A 7 in its
            // place would mean the look-alike was accepted.
            for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], std::strcmp(names[i], name) == 0 ? 0 : 7) << names[i];
        }
    }
}

// Numbers of every form in plain lists of doubles, floats and ints, at every page size: each item
// reads as the full conversion of its text, in order, after the items already there, whether the
// decoder stores it itself or hands it to the translator (long, exponent, quoted, split by a page
// end); a list of another type is never written as doubles.
struct KindsNumbers {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsNumbers>("DecoderKindsNumbers", nullptr, [](GenericDescriptor<KindsNumbers>& d) {
            d.addField("doubles", &KindsNumbers::doubles);
            d.addField("floats", &KindsNumbers::floats);
            d.addField("counts", &KindsNumbers::counts);
            d.addField("after", &KindsNumbers::after);
            // The callbacks on ratio and enabled only count their calls. The two counters are not
            // registered, so the input cannot set them.
            d.addField("ratio", &KindsNumbers::ratio).setChangedCallback(&heardRatio);
            d.addField("count", &KindsNumbers::count);
            d.addField("enabled", &KindsNumbers::enabled).setChangedCallback(&heardEnabled);
        });
    }
    static void heardRatio(Instance const& owner, Field const&) { ++owner.edit<KindsNumbers>()->ratioHeard; }
    static void heardEnabled(Instance const& owner, Field const&) { ++owner.edit<KindsNumbers>()->enabledHeard; }
    List<double> doubles;
    List<float> floats;
    List<int> counts;
    // Stands after the lists in the input. Reading 7 here shows that the load went on at the right
    // byte after the closing bracket.
    int after = 0;
    // The starting values of ratio and count occur in no test row, so a member that was never
    // written cannot pass for one that was read.
    double ratio = -9.5;
    int count = -9;
    int ratioHeard = 0;
    bool enabled = false;
    int enabledHeard = 0;
};

// Takes the length from the count, so the copy does not depend on a terminating zero.
std::string toStdText(String const& text) { return std::string(text.getBegin(), static_cast<size_t>(text.getCount())); }

template <class T>
std::vector<T> expectedItems(std::vector<std::string> const& texts) {
    // Builds the reference values with std::from_chars, apart from the loader under test. The
    // texts must not be empty, since front() is called on each one.
    std::vector<T> out;
    for (std::string const& t : texts) {
        // A null stands for no item at all: the loader is expected to append nothing for it. The
        // 18 texts of the mixed doubles list therefore give 17 values.
        if (t == "null") continue;
        // Quotes are taken off before the conversion, so "\"7.25\"" counts as 7.25, the same as
        // the bare number.
        std::string plain = t.front() == '"' ? t.substr(1, t.size() - 2) : t;
        T v{};
        auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
        // Guards the test's own tables: a text that is not converted to its very last byte would
        // make a useless reference value.
        EXPECT_TRUE(r.ec == std::errc() && r.ptr == plain.data() + plain.size()) << plain;
        out.push_back(v);
    }
    return out;
}

template <class T>
void expectItems(List<T> const& list, T first, std::vector<T> const& expected, char const* what) {
    // One more than expected, because the list held an item before the load. The ASSERT leaves
    // only this helper, so the caller goes on with its other lists, but the indexing below is
    // never reached with a wrong count.
    ASSERT_EQ(list.getCount(), static_cast<int>(expected.size()) + 1) << what;
    EXPECT_EQ(list[0], first) << what;
    // Item i sits at index i + 1, after the earlier item. The bytes are compared and not the
    // values, because == takes -0.0 and 0.0 for equal, and a lost sign has to be seen as well as a
    // wrong last bit.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::memcmp(&list[static_cast<int>(i) + 1], &expected[i], sizeof(T)), 0)
            << what << " item " << i << ": " << list[static_cast<int>(i) + 1] << " for " << expected[i];
}

std::string joined(std::vector<std::string> const& texts, char const* between = ",") {
    std::string out;
    for (std::string const& t : texts) {
        if (!out.empty()) out += between;
        out += t;
    }
    return out;
}

TEST(DecoderFieldKinds, PlainNumberListsReadEveryFormAtEveryPageSize) {
    std::vector<std::string> doubles = {"2",     "-0",     "0.5",        "4999.875",  "-12345678", "12345678.5",
                                        "null",  "123456789", "0.16666666666666666", "1e3", "-2.5e-3", "\"7.25\"",
                                        "5.5",   "99999999", "-0.0",      "0.1",       "-4999.875", "1.7976931348623157e308"};
    std::vector<std::string> floats = {"2", "-0", "0.5", "4999.875", "0.1", "-12.375", "1e3", "0.333333343"};
    std::vector<std::string> counts = {"2", "-0", "4999", "-12345678", "123456789"};
    std::vector<double> wantDoubles = expectedItems<double>(doubles);
    // Converted directly to float, so the reference is the float nearest to the text and not a
    // double narrowed afterwards.
    std::vector<float> wantFloats = expectedItems<float>(floats);
    std::vector<int> wantCounts = expectedItems<int>(counts);
    // Four separators with thirteen page sizes. Pages of one byte split every number longer than a
    // digit, and 65536 holds the whole text in one page. The separators put blanks and line breaks
    // before the comma, after it or on both sides, so an item's end is not always marked by the
    // comma itself.
    for (char const* between : {",", " , ", ",\n  ", "\n,\n"})
    for (U32 pageSize : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 31u, 64u, 65536u}) {
        std::string text = "{\"DecoderKindsNumbers\":{\"doubles\":[" + joined(doubles, between) + "],\"floats\":[" +
                           joined(floats, between) + "],\"counts\":[" + joined(counts, between) + "],\"after\":7}}";
        SCOPED_TRACE("page size " + std::to_string(pageSize) + ", items apart by '" + between + "'");
        String input(text.c_str());
        // The stream is given a pointer to input, so input is declared first and outlives it.
        StringStream stream(&input, pageSize);
        KindsNumbers back;
        // Each list starts with one item, which the load must keep at index 0 while it appends the
        // others.
        back.doubles.pushBackItem(-1.5);
        back.floats.pushBackItem(-2.5f);
        back.counts.pushBackItem(-3);
        ASSERT_EQ(SingleValueLoader::load(static_cast<StreamProvider*>(&stream),
                                          Instance(&back, KindsNumbers::getClassDescriptor()), String("json")),
                  STATUS_SUCCESS)
            << text;
        expectItems(back.doubles, -1.5, wantDoubles, "doubles");
        expectItems(back.floats, -2.5f, wantFloats, "floats");
        expectItems(back.counts, -3, wantCounts, "counts");
        EXPECT_EQ(back.after, 7);
    }
}

// Compact lists (no blanks) of numbers of every short shape: 1 to 9 digits with the point at every
// place (a trailing one too), signed and not, each item ended at once by its separator, read
// wherever the page ends fall, bit for bit as the full conversion reads them.
TEST(DecoderFieldKinds, CompactNumberListsReadEveryShortShape) {
    std::vector<std::string> doubles;
    // Starts with 9, so no cut of it has a leading zero, and has a 0 second, so a zero also falls
    // right after or right before the point.
    char const digits[] = "907158243";
    // For n = 3 the texts are 907, 9.07, 90.7 and 907., each with and without a minus: point 0
    // means no point at all, and point n a trailing one. Lengths 1 to 9 give 54 texts, 108 with
    // the signs.
    for (int n = 1; n <= 9; ++n)
        for (int point = 0; point <= n; ++point)
            for (char const* sign : {"", "-"}) {
                std::string whole(digits, static_cast<size_t>(n));
                std::string t = sign + whole.substr(0, static_cast<size_t>(point));
                if (point > 0) t += ".";
                doubles.push_back(t + whole.substr(static_cast<size_t>(point)));
            }
    // Shapes the short reading must leave to the full one, between short ones.
    for (char const* other : {"1e3", "1.5E-3", "0.16666666666666666", "00000000012", "12345678.25", "null", "-0",
                              "\"2.5\"", ".5", "7"})
        doubles.push_back(other);
    std::vector<double> want = expectedItems<double>(doubles);
    std::string text = "{\"DecoderKindsNumbers\":{\"doubles\":[" + joined(doubles) + "],\"after\":7}}";
    // The longest of the short shapes, "-907158243.", takes 11 bytes and its comma a twelfth, so
    // the pages of 9 to 12 bytes lie right around that length and their ends drift through the
    // numbers.
    for (U32 pageSize : {1u, 7u, 9u, 10u, 11u, 12u, 19u, 64u, 65536u}) {
        SCOPED_TRACE("page size " + std::to_string(pageSize));
        String input(text.c_str());
        StringStream stream(&input, pageSize);
        KindsNumbers back;
        back.doubles.pushBackItem(-1.5);
        ASSERT_EQ(SingleValueLoader::load(static_cast<StreamProvider*>(&stream),
                                          Instance(&back, KindsNumbers::getClassDescriptor()), String("json")),
                  STATUS_SUCCESS);
        expectItems(back.doubles, -1.5, want, "doubles");
        EXPECT_EQ(back.after, 7);
    }
    // A stray byte right after a short number fails the load, whatever the page size.
    for (char const* bad : {"1.5-", "12.3.4", "--1", "1.2x", "-.", "-", "123456789a"}) {
        // Five good numbers come before the bad one and five after it, so the failure has to be
        // found in the middle of a run of plain numbers.
        std::string badText = "{\"DecoderKindsNumbers\":{\"doubles\":[0.5,1.25,2,3.5,4," + std::string(bad) +
                              ",6,7.5,8,9.25,10]}}";
        for (U32 pageSize : {5u, 65536u}) {
            SCOPED_TRACE(badText + " in pages of " + std::to_string(pageSize));
            String input(badText.c_str());
            StringStream stream(&input, pageSize);
            KindsNumbers back;
            // Made before the load, whose messages it has to count.
            LogCapture log;
            EXPECT_EQ(SingleValueLoader::load(static_cast<StreamProvider*>(&stream),
                                              Instance(&back, KindsNumbers::getClassDescriptor()), String("json")),
                      STATUS_FAILURE);
            // The message must quote the whole text between the separators, such as '12.3.4', and
            // not just the part where reading stopped, and it must be logged once.
            EXPECT_EQ(log.count((std::string("invalid item '") + bad + "' of doubles").c_str()), 1);
        }
    }
}

// A named double or int member takes the full conversion of its text, short plain forms and all
// others alike, its changed callback hears it, and a text that is no such number fails the load.
TEST(DecoderFieldKinds, NumberMembersReadEveryForm) {
    // ratio and count hold the raw JSON text, quotes included. The count rows reach both ends of a
    // 32-bit int, 2147483647 and -2147483648; 2147483648 is one too many and must fail, not wrap
    // round.
    struct Case {
        char const* ratio;
        char const* count;
        bool loads;
        // Used only by the rows that must fail, each of which gives one.
        char const* message = nullptr;
    } cases[] = {
        {"0.5", "7", true},           {"-0", "-0", true},
        {"-4999.875", "-12345678", true}, {"12345678", "123456789", true},
        {"0.16666666666666666", "2147483647", true}, {"1e3", "-2147483648", true},
        {"-2.5e-3", "1000000000", true}, {"\"7.25\"", "\"42\"", true},
        {"123456789", "0", true},      {"0.1", "-1", true},
        // Longer plain decimals: up to 19 significant digits read in place, the others by the full parse.
        {"0.14285714285714285", "1", true}, {"-123456789.123456789", "2", true},
        {"9007199254740993", "3", true}, {"-9007199254740995.0", "4", true},
        {"0.1000000000000000055511151231257827", "5", true}, {"12345678901234567890", "6", true},
        {"00012.50000000000", "7", true}, {"0.0000000000000000000000000000000000000001234", "8", true},
        {"0.000000000000000000000000000000000000001234", "9", true}, {"-0.0000000000", "10", true},
        {"1.000000000", "11", true}, {"0.0000000000000000000000000000000000000000", "12", true},
        {"0.123456789x", "1", false, "invalid value '0.123456789x' of ratio"},
        {"1.2.34567890", "1", false, "invalid value '1.2.34567890' of ratio"},
        {"2.5x", "1", false, "invalid value '2.5x' of ratio"},
        {"0.5", "2147483648", false, "invalid value '2147483648' of count"},
        {"0.5", "12.5", false, "invalid value '12.5' of count"},
        {"-", "1", false, "invalid value '-' of ratio"},
        {"0.5", "-", false, "invalid value '-' of count"},
        {"1.2.3", "1", false, "invalid value '1.2.3' of ratio"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.ratio) + " / " + c.count);
        std::string text = std::string("{\"DecoderKindsNumbers\":{\"ratio\":") + c.ratio + ",\"count\":" + c.count + "}}";
        KindsNumbers back;
        LogCapture log;
        Status status = SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsNumbers::getClassDescriptor()),
                                                    String("json"));
        EXPECT_EQ(status == STATUS_SUCCESS, c.loads) << text;
        // After a failed load only the message is checked; the members and the callback counter
        // are left out of it.
        if (!c.loads) {
            EXPECT_EQ(log.count(c.message), 1) << text;
            continue;
        }
        // 9007199254740993 is 2^53 + 1, halfway between two doubles, and has to round to the even
        // one, 9007199254740992. -9007199254740995.0 is such a case too and gives
        // -9007199254740996. The byte comparison also tells -0 from 0.
        double ratio = expectedItems<double>({c.ratio})[0];
        int count = expectedItems<int>({c.count})[0];
        EXPECT_EQ(std::memcmp(&back.ratio, &ratio, sizeof ratio), 0) << back.ratio;
        EXPECT_EQ(back.count, count);
        EXPECT_EQ(back.ratioHeard, 1);
    }
}

// A named bool member reads the encoder's words in place and every other form as the full
// conversion does, its changed callback hears it, and a text that is no bool fails the load.
TEST(DecoderFieldKinds, BoolMembersReadEveryForm) {
    // value matters only where loads is true. The quoted words are accepted in either case, and of
    // the numbers 0 is false and 2.5 is true. "truth" and "fals" share their first letters with
    // the real words, so comparing a prefix is not enough to accept them.
    struct Case {
        char const* text;
        bool loads;
        bool value;
    } const cases[] = {
        {"true", true, true},     {"false", true, false},  {"\"true\"", true, true}, {"\"false\"", true, false},
        {"\"TRUE\"", true, true}, {"\"False\"", true, false}, {"1", true, true},        {"0", true, false},
        {"2.5", true, true},      {"\"truth\"", false, false}, {"\"fals\"", false, false}, {"\"yes\"", false, false},
    };
    for (Case const& c : cases) {
        // Every text is loaded over both starting values, so a member that was never written gives
        // the wrong answer in one of the two runs.
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (before ? " over true" : " over false"));
            std::string text = std::string("{\"DecoderKindsNumbers\":{\"enabled\":") + c.text + "}}";
            KindsNumbers back;
            back.enabled = before;
            LogCapture log;
            Status status = SingleValueLoader::loadText(String(text.c_str()),
                                                        Instance(&back, KindsNumbers::getClassDescriptor()), String("json"));
            EXPECT_EQ(status == STATUS_SUCCESS, c.loads) << text;
            if (!c.loads) {
                EXPECT_EQ(log.count("of enabled"), 1) << text;
                continue;
            }
            EXPECT_EQ(back.enabled, c.value);
            // Expected to be 1 even for "true" over true: the changed callback runs whenever the
            // member is set, whether or not the value differs.
            EXPECT_EQ(back.enabledHeard, 1);
        }
    }
}

// An item that is no number, after numbers on lines of their own, fails the load naming its own
// line, wherever the page ends fall.
TEST(DecoderFieldKinds, AnInvalidItemAfterPlainNumbersNamesItsLine) {
    struct Case {
        char const* items;
        char const* message;
    } cases[] = {
        {"1,\n2.5,\n-3,\n\n4x,\n5", "invalid item '4x' of doubles (a list of F64) at line 6"},
        {"1,2.5,\n-3,4,5,6,\n7,8,952.38abc]", "invalid item '952.38abc' of doubles (a list of F64) at line 4"},
        {"1\n,\n2\n,\n1e999", "invalid item '1e999' of doubles (a list of F64) at line 6"},
        {"1,\n\"2\",\n3,\n4.5.6", "invalid item '4.5.6' of doubles (a list of F64) at line 5"},
        {"1,\n        2.5,\n          \n        -3,\n                4,\n        \n        5x",
         "invalid item '5x' of doubles (a list of F64) at line 8"},
    };
    for (Case const& c : cases)
        for (U32 pageSize : {1u, 2u, 3u, 4u, 5u, 7u, 11u, 64u, 65536u}) {
            SCOPED_TRACE(std::string(c.items) + " in pages of " + std::to_string(pageSize));
            std::string items = c.items;
            // One row brings its own bracket, so that its bad item is ended by the bracket instead
            // of a comma or a line break; the others get theirs here.
            if (items.back() != ']') items += "]";
            String input(("{\"DecoderKindsNumbers\":\n{\"doubles\":[" + items + ",\"after\":7}}").c_str());
            StringStream stream(&input, pageSize);
            KindsNumbers back;
            LogCapture log;
            EXPECT_EQ(SingleValueLoader::load(static_cast<StreamProvider*>(&stream),
                                              Instance(&back, KindsNumbers::getClassDescriptor()), String("json")),
                      STATUS_FAILURE);
            // The line number is part of the expected message, so a line break that is missed or
            // counted twice at a page end fails the test.
            EXPECT_EQ(log.count(c.message), 1) << toStdText(input);
        }
}

}  // namespace

// Names a type lists as deprecated are skipped wherever they stand, even one that is also the
// name of a field, and however often the type's members come in the same order.
struct KindsLegacyItem {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsLegacyItem>("DecoderKindsLegacyItem", nullptr, [](GenericDescriptor<KindsLegacyItem>& d) {
            d.addField("a", &KindsLegacyItem::a);
            d.addField("old", &KindsLegacyItem::old);
            d.addField("oldItems", &KindsLegacyItem::oldItems);
            d.addField("b", &KindsLegacyItem::b);
            // Two of the three deprecated names are also fields of this type, while "gone" is
            // deprecated only. The deprecation has to win when reading, so old stays 0 and
            // oldItems stays empty.
            d.addDeprecatedFieldName("old");
            d.addDeprecatedFieldName("gone");
            d.addDeprecatedFieldName("oldItems");
        });
    }
    int a = 0;
    int old = 0;
    List<double> oldItems;
    int b = 0;
};

// This type and the ones after it stand outside the unnamed namespace, so their names are visible
// to the whole program and no other source file may define a different type under one of them.
struct KindsLegacy {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsLegacy>("DecoderKindsLegacy", nullptr, [](GenericDescriptor<KindsLegacy>& d) {
            d.addField("items", &KindsLegacy::items);
        });
    }
    List<KindsLegacyItem> items;
};

TEST(DecoderFieldKinds, DeprecatedNamesAreSkippedEveryTime) {
    // The deprecated names carry a number, a string, a list and an object in turn, so skipping has
    // to step over a whole nested value and not just a single token. They stand first, between and
    // after the members that count.
    std::string const orders[] = {
        R"({"a":1,"old":5,"gone":6,"b":3,"oldItems":[1,2]})",
        R"({"old":5,"a":1,"oldItems":[1,2],"b":3,"gone":"x"})",
        R"({"a":1,"gone":{"z":1},"old":"5","b":3})",
    };
    for (std::string const& members : orders) {
        SCOPED_TRACE(members);
        std::string items;
        // Four items with the same order of members, so that an order remembered from the first
        // item is used on those after it. Each structure item is wrapped in an object with the key
        // "item".
        for (int i = 0; i < 4; ++i) items += std::string(i ? "," : "") + "{\"item\":" + members + "}";
        std::string text = "{\"DecoderKindsLegacy\":{\"items\":[" + items + "]}}";
        KindsLegacy back;
        ASSERT_EQ(SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsLegacy::getClassDescriptor()),
                                              String("json")),
                  STATUS_SUCCESS);
        ASSERT_EQ(back.items.getCount(), 4);
        for (KindsLegacyItem const& item : back.items) {
            // a and b stand around the skipped names, so their values show that nothing beyond a
            // skipped value was lost.
            EXPECT_EQ(item.a, 1);
            EXPECT_EQ(item.b, 3);
            EXPECT_EQ(item.old, 0);
            EXPECT_EQ(item.oldItems.getCount(), 0);
        }
    }
}

// Many members of four kinds in an order that changes from item to item: more pairs of a member and
// the one before it than the translator keeps guesses for, so guesses share, lose and retake their
// places. Each value still reaches its own member, read as its kind, and a member left out keeps
// its default.
struct KindsWide {
    static Descriptor const* getClassDescriptor();
// The one list from which both the declarations and the registrations are made, so the two cannot
// drift apart. The test spells out its 24 members and the arrays w.i0 to w.i5 by hand, and these
// must be changed along with the list.
#define KINDS_WIDE_MEMBERS(X) X(0) X(1) X(2) X(3) X(4) X(5)
#define KINDS_WIDE_DECLARE(n) int i##n = -1; double d##n = -1; String s##n; bool b##n = false;
    KINDS_WIDE_MEMBERS(KINDS_WIDE_DECLARE)
};

struct KindsWideList {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsWideList>("DecoderKindsWideList", nullptr, [](GenericDescriptor<KindsWideList>& d) {
            d.addField("items", &KindsWideList::items);
        });
    }
    List<KindsWide> items;
};

Descriptor const* KindsWide::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<KindsWide>("DecoderKindsWide", nullptr, [](GenericDescriptor<KindsWide>& d) {
// The pasted token names the member, and the adjacent strings join into its registered name: for
// 3, "i" "3" becomes "i3", bound to KindsWide::i3.
#define KINDS_WIDE_ADD(n)                    \
    d.addField("i" #n, &KindsWide::i##n);    \
    d.addField("d" #n, &KindsWide::d##n);    \
    d.addField("s" #n, &KindsWide::s##n);    \
    d.addField("b" #n, &KindsWide::b##n);
        KINDS_WIDE_MEMBERS(KINDS_WIDE_ADD)
    });
}

TEST(DecoderFieldKinds, MembersInChangingOrdersReachTheirOwnFields) {
    constexpr int kItems = 60;
    constexpr int kMembers = 24;
    // The member k of item j: its kind is k % 4, its number k / 4; every seventh is left out.
    auto present = [](int j, int k) { return (j * kMembers + k) % 7 != 3; };
    // No two members of all the items share a number, since k stays below 1000: member 5 of item 2
    // gets 2005. A value that lands in the wrong place can thus be traced to where it came from.
    auto number = [](int j, int k) { return j * 1000 + k; };
    std::string text = "{\"DecoderKindsWideList\":{\"items\":[";
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same orders on
    // every run.
    unsigned seed = 12345;
    for (int j = 0; j < kItems; ++j) {
        int order[kMembers];
        for (int k = 0; k < kMembers; ++k) order[k] = k;
        // A Fisher-Yates shuffle: from the last place down, each is swapped with one at or before
        // it, so every member stays in the order exactly once.
        for (int k = kMembers - 1; k > 0; --k) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after a few steps, so they are shifted
            // out before the remainder is taken.
            std::swap(order[k], order[(seed >> 8) % static_cast<unsigned>(k + 1)]);
        }
        text += j ? ",{\"item\":{" : "{\"item\":{";
        // The comma cannot depend on the position in the order, since the member there may be left
        // out; it depends on whether one was already written. In item 0 the left-out members are
        // 3, 10 and 17, that is b0, s2 and d4.
        bool first = true;
        for (int k : order) {
            if (!present(j, k)) continue;
            static char const kinds[] = "idsb";
            text += first ? "\"" : ",\"";
            first = false;
            // Member 6 is kind 6 % 4 = 2 and number 6 / 4 = 1, hence "s1".
            text += kinds[k % 4] + std::to_string(k / 4) + "\":";
            int v = number(j, k);
            switch (k % 4) {
                case 0: text += std::to_string(v); break;
                // A quarter is exact in binary, so the check below can compare doubles with ==.
                case 1: text += std::to_string(v) + ".25"; break;
                case 2: text += "\"t" + std::to_string(v) + "\""; break;
                default: text += v % 2 ? "true" : "false"; break;
            }
        }
        text += "}}";
    }
    text += "]}}";
    KindsWideList back;
    ASSERT_EQ(SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsWideList::getClassDescriptor()),
                                          String("json")),
              STATUS_SUCCESS);
    ASSERT_EQ(back.items.getCount(), kItems);
    for (int j = 0; j < kItems; ++j) {
        KindsWide const& w = back.items[j];
        int const ints[] = {w.i0, w.i1, w.i2, w.i3, w.i4, w.i5};
        double const doubles[] = {w.d0, w.d1, w.d2, w.d3, w.d4, w.d5};
        String const* texts[] = {&w.s0, &w.s1, &w.s2, &w.s3, &w.s4, &w.s5};
        bool const bools[] = {w.b0, w.b1, w.b2, w.b3, w.b4, w.b5};
        for (int n = 0; n < kMembers / 4; ++n) {
            SCOPED_TRACE("item " + std::to_string(j) + ", members " + std::to_string(n));
            // k is the int member of this number; the double, the text and the bool follow at k +
            // 1, k + 2 and k + 3, the same order as in the letters "idsb". A left-out member must
            // show its default: -1, -1.0, an empty text or false.
            int k = 4 * n;
            EXPECT_EQ(ints[n], present(j, k) ? number(j, k) : -1);
            EXPECT_EQ(doubles[n], present(j, k + 1) ? number(j, k + 1) + 0.25 : -1.0);
            EXPECT_EQ(std::string(texts[n]->get()), present(j, k + 2) ? "t" + std::to_string(number(j, k + 2)) : "");
            EXPECT_EQ(bools[n], present(j, k + 3) && number(j, k + 3) % 2 == 1);
        }
    }
}

// Member names of one length that differ in a single byte (the first, one in the middle, the last),
// short and long: each follows the same member in turn, so the name guessed after that member is
// always one of its look-alikes. Every value reaches the member it names and no other.
#define KINDS_TWIN_MEMBERS(X)                                                                          \
    X(n0, "a") X(n1, "Z") X(n2, "abc") X(n3, "Zbc") X(n4, "aZc") X(n5, "abZ") X(n6, "abcde")           \
    X(n7, "Zbcde") X(n8, "abZde") X(n9, "abcdZ") X(n10, "abcdefg") X(n11, "Zbcdefg") X(n12, "abcZefg")  \
    X(n13, "abcdefZ") X(n14, "abcdefgh") X(n15, "Zbcdefgh") X(n16, "abcdZfgh") X(n17, "abcdefgZ")      \
    X(n18, "abcdefghi") X(n19, "Zbcdefghi") X(n20, "abcdZfghi") X(n21, "abcdefghZ")                   \
    X(n22, "abcdefghijkl") X(n23, "Zbcdefghijkl") X(n24, "abcdefZhijkl") X(n25, "abcdefghijkZ")
struct KindsTwins {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsTwins>("DecoderKindsTwins", nullptr, [](GenericDescriptor<KindsTwins>& d) {
            d.addField("lead", &KindsTwins::lead);
// The member and its registered name are separate: the code calls them n0 to n25, while the input
// uses the look-alike names.
#define KINDS_TWIN_ADD(member, name) d.addField(name, &KindsTwins::member);
            KINDS_TWIN_MEMBERS(KINDS_TWIN_ADD)
        });
    }
    // Written first in every item, so that each look-alike follows the same member.
    int lead = -1;
#define KINDS_TWIN_DECLARE(member, name) int member = -1;
    KINDS_TWIN_MEMBERS(KINDS_TWIN_DECLARE)
    std::vector<int> values() const {
#define KINDS_TWIN_VALUE(member, name) member,
        // Expands to the members in the order of the list, so values()[k] belongs to the k-th
        // name. The comma after the last one is allowed in a braced list.
        return {KINDS_TWIN_MEMBERS(KINDS_TWIN_VALUE)};
    }
};

struct KindsTwinsList {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<KindsTwinsList>("DecoderKindsTwinsList", nullptr, [](GenericDescriptor<KindsTwinsList>& d) {
            d.addField("items", &KindsTwinsList::items);
        });
    }
    List<KindsTwins> items;
};

TEST(DecoderFieldKinds, LookAlikeNamesReachTheirOwnMembers) {
#define KINDS_TWIN_NAME(member, name) name,
    std::vector<std::string> const names = {KINDS_TWIN_MEMBERS(KINDS_TWIN_NAME)};
    // Every name after "lead", twice over, in an order that puts look-alikes one after the other.
    std::vector<int> order;
    // The second round runs backwards, so each pair of neighbours is met in both directions: "Zbc"
    // after "abc" in the first round, "abc" after "Zbc" in the second. The 26 names give 52 items.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < static_cast<int>(names.size()); ++i) order.push_back(round ? static_cast<int>(names.size()) - 1 - i : i);
    std::string text = "{\"DecoderKindsTwinsList\":{\"items\":[";
    // Item 2, for example, is {"item":{"lead":2,"abc":102}}: lead holds the item's index, and the
    // other value 100 plus the place of its name.
    for (size_t j = 0; j < order.size(); ++j)
        text += (j ? "," : "") + std::string("{\"item\":{\"lead\":") + std::to_string(j) + ",\"" + names[order[j]] +
                "\":" + std::to_string(100 + order[j]) + "}}";
    text += "]}}";
    KindsTwinsList back;
    ASSERT_EQ(SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsTwinsList::getClassDescriptor()),
                                          String("json")),
              STATUS_SUCCESS);
    ASSERT_EQ(back.items.getCount(), static_cast<int>(order.size()));
    for (size_t j = 0; j < order.size(); ++j) {
        SCOPED_TRACE("item " + std::to_string(j) + ", member " + names[order[j]]);
        EXPECT_EQ(back.items[static_cast<int>(j)].lead, static_cast<int>(j));
        std::vector<int> values = back.items[static_cast<int>(j)].values();
        // All 26 members are checked, not just the named one: the others must still be -1, so a
        // value stored in a look-alike fails twice.
        for (int k = 0; k < static_cast<int>(values.size()); ++k) EXPECT_EQ(values[k], k == order[j] ? 100 + k : -1);
    }
}

// Long plain decimals of every length and scale in double members (the shortest texts of random
// doubles, random digits with zeros after the point, integers near powers of two, whose halfway
// cases round to even): each reads as the full conversion of its text, bit for bit.
TEST(DecoderFieldKinds, LongDecimalMembersReadAsTheFullConversion) {
    std::vector<std::string> texts;
    // The fixed seed lets the same build draw the same texts on every run.
    std::mt19937_64 random(2024);
    char buffer[64];
    for (int i = 0; i < 600; ++i) {
        // The shift leaves 53 random bits, as many as a double holds, and the division by 2^53
        // brings them below 1. The scale then runs from 2^-70 to 2^19.
        double d = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0, static_cast<int>(random() % 90) - 70);
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double; the fixed format keeps it free of an exponent, so small values get long runs of
        // zeros. Every other value is negative.
        auto shortest = std::to_chars(buffer, buffer + sizeof buffer, i % 2 ? d : -d, std::chars_format::fixed);
        texts.emplace_back(buffer, shortest.ptr);
        // Two out of three texts start with "0.", the others with an integer part of up to five
        // digits.
        std::string digits = i % 3 ? "0." : std::to_string(random() % 100000) + ".";
        for (int k = static_cast<int>(random() % 8); k > 0; --k) digits += '0';
        // After up to seven zeros come 1 to 21 digits, so some texts have more significant digits
        // than a 64-bit integer can hold.
        for (int k = 1 + static_cast<int>(random() % 21); k > 0; --k) digits += static_cast<char>('0' + random() % 10);
        texts.push_back(digits);
        // Within 32 of a power of two from 2^53 to 2^63, which still fits the unsigned type. Above
        // 2^53 the doubles are at least 2 apart, so many of these integers lie between two of them
        // and have to be rounded.
        unsigned long long near = (1ull << (53 + i % 11)) + (random() % 64) - 32;
        texts.push_back(std::to_string(near));
    }
    KindsWideList back;
    std::string text = "{\"DecoderKindsWideList\":{\"items\":[";
    // Six texts to an item, in d0 to d5; the other members of KindsWide are not written.
    for (size_t i = 0; i < texts.size(); i += 6) {
        text += i ? ",{\"item\":{" : "{\"item\":{";
        for (size_t k = 0; k < 6 && i + k < texts.size(); ++k)
            text += (k ? ",\"d" : "\"d") + std::to_string(k) + "\":" + texts[i + k];
        text += "}}";
    }
    text += "]}}";
    ASSERT_EQ(SingleValueLoader::loadText(String(text.c_str()), Instance(&back, KindsWideList::getClassDescriptor()),
                                          String("json")),
              STATUS_SUCCESS);
    // None of the texts is "null", so no value is dropped and want[i] belongs to texts[i].
    std::vector<double> want = expectedItems<double>(texts);
    // Rounds up, so a last item with fewer than six members would count as well; the 1800 texts
    // here give 300 items.
    ASSERT_EQ(back.items.getCount(), static_cast<int>((texts.size() + 5) / 6));
    for (size_t i = 0; i < texts.size(); ++i) {
        KindsWide const& w = back.items[static_cast<int>(i / 6)];
        double const got[] = {w.d0, w.d1, w.d2, w.d3, w.d4, w.d5};
        // Text i is member i % 6 of item i / 6: text 20 is d2 of item 3.
        EXPECT_EQ(std::memcmp(&got[i % 6], &want[i], sizeof(double)), 0) << texts[i] << ": " << got[i % 6];
    }
}
