// Positional formatting and the stringizers.
#include <gtest/gtest.h>

#include <cstring>

#include "system/Stringizer.h"

// Checks how placeholders are replaced by arguments, first with hand-built Stringizer arrays, then
// through the String::format template that wraps plain values itself. The last test covers
// rtappend, the route that writes into a fixed buffer instead of a String.
TEST(FormatString, PlaceholdersAndEscapes) {
    String s0("zero");
    int one = 1;
    double two = 2.5;
    char const* three = "three";
    StringStringizer a(s0);
    ValueStringizer<int> b(one);
    ValueStringizer<double> c(two);
    BuiltInStringStringizer d(three);
    // Four stringizers repeated to fill ten slots: index 9 is b and gives "1", index 4 is a again
    // and gives "zero".
    Stringizer const* values[10] = {&a, &b, &c, &d, &a, &b, &c, &d, &a, &b};
    struct Case {
        char const* format;
        int n;
        char const* result;
    } cases[] = {
        {"%0 %1 %2 %3", 4, "zero 1 2.5 three"},
        {"%3%2%1%0", 4, "three2.51zero"},
        {"%9-%8-%7-%6-%5-%4", 10, "1-zero-three-2.5-1-zero"},
        {"100%% of %0", 1, "100% of zero"},
        {"%1 and %5", 2, "1 and %5"},   // index beyond n: copied unchanged
        {"%10", 10, "%10"},             // a run of digits is one index
        {"%0%", 1, "zero%"},            // trailing '%'
        {"50% off", 0, "50% off"},      // '%' before anything else
        {"%%0", 1, "%0"},
        {"", 4, ""},
        {"no placeholders", 0, "no placeholders"},
    };
    for (auto const& t : cases)
        EXPECT_STREQ(String::formatString(t.format, t.n, values).get(), t.result) << t.format;
    EXPECT_STREQ(String::formatString(nullptr, 4, values).get(), "");
    // Without values the placeholder stays as text, although n promises one.
    EXPECT_STREQ(String::formatString("%0", 1, nullptr).get(), "%0");
}

TEST(FormatString, TemplateWrapsEachArgument) {
    EXPECT_STREQ(String::format("%0<%1>", String("Bitset"), 8).get(), "Bitset<8>");
    EXPECT_STREQ(String::format("%0:%1/resources/root", String("host"), 17510).get(),
                 "host:17510/resources/root");
    EXPECT_STREQ(String::format("%0:%1%2", String("h"), 1, String("/p")).get(), "h:1/p");
    EXPECT_STREQ(String::format("%0 %1 %2 %3", "c text", true, 'x', 0.5).get(),
                 "c text true x 0.5");
    short sh = -2;
    // The largest 64-bit value; passing through a signed type would turn it into -1.
    unsigned long long big = 18446744073709551615ull;
    EXPECT_STREQ(String::format("%1,%0", sh, big).get(), "18446744073709551615,-2");
    EXPECT_STREQ(String::format(String("just text")).get(), "just text");
}

TEST(Stringizer, RtappendWritesWithinTheBuffer) {
    char buffer[16];
    int v = 123456;
    ValueStringizer<int> si(v);
    std::memset(buffer, '#', sizeof(buffer));
    // Four bytes take three digits and the terminating zero; the '#' in byte 4 shows that nothing
    // went further.
    EXPECT_EQ(si.rtappend(buffer, 4), 3);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(buffer[4], '#');
    double d = 0.1;
    ValueStringizer<double> sd(d);
    // A double appears in short form, not as the digits of its nearest binary value.
    EXPECT_EQ(sd.rtappend(buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "0.1");
    String s("a string");
    StringStringizer ss(s);
    EXPECT_EQ(ss.rtappend(buffer, sizeof(buffer)), 8);
    EXPECT_STREQ(buffer, "a string");
    // A null C string counts as empty text in both rtappend and append.
    BuiltInStringStringizer sn(nullptr);
    EXPECT_EQ(sn.rtappend(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    String out;
    sn.append(out);
    EXPECT_TRUE(out.isEmpty());
    Stringizer base;
    EXPECT_EQ(base.rtappend(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(ss.rtappend(buffer, 0), 0);
}
