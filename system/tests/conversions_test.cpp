// Text conversions of the natives: prefix parsing, round trips, RT writing within the buffer, hex.
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <iomanip>
#include <random>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>

#include "system/Conversions.h"

namespace {

// valueToString() appends, so starting from an empty String leaves the text of v alone.
template <class T>
String text(T const& v) {
    String s;
    valueToString(v, s);
    return s;
}

// Writes v as text, reads it back and compares. Any nonzero result of the parse counts as success;
// a refusal ends this helper but not the test that called it.
template <class T>
void expectRoundTrip(T v) {
    String s = text(v);
    T back{};
    ASSERT_NE(stringToValue(s, back), 0) << s.get();
    if constexpr (std::is_floating_point_v<T>) {
        // NaN is unequal even to itself, and the text "NaN" holds neither sign nor payload, so
        // only the kind of value can be compared.
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(back)) << s.get();
            return;
        }
        EXPECT_EQ(std::memcmp(&v, &back, sizeof(T)), 0) << s.get();  // exact, sign of 0 included
    } else {
        EXPECT_EQ(back, v) << s.get();
    }
}

}  // namespace

// The prefix parse skips leading blanks and one '+', reads as many digits as it can and ignores
// the rest: "2/x" gives 2 and "\t+7 tail" gives 7. A second sign, as in "+-1", is refused, and so
// is a number outside int.
TEST(StringToValue, IntegersParseALeadingNumber) {
    struct Case {
        char const* text;
        int ok;
        int value;
    } cases[] = {{"2/x", 1, 2},         {"02/x", 1, 2},      {"3]", 1, 3},
                 {"-1", 1, -1},         {" 12", 1, 12},      {"\t+7 tail", 1, 7},
                 {"abc", 0, 99},        {"", 0, 99},         {"-", 0, 99},
                 {"+-1", 0, 99},        {"2147483647", 1, INT_MAX},
                 {"-2147483648", 1, INT_MIN},
                 {"2147483648", 0, 99}, {"-2147483649", 0, 99},
                 {"99999999999999999999999", 0, 99}};
    for (auto const& c : cases) {
        // No accepted case yields 99, so finding it afterwards proves that a refused text left the
        // variable alone.
        int v = 99;
        EXPECT_EQ(stringToValue(String(c.text), v) != 0, c.ok != 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;  // unchanged on failure
    }
}

// A number outside the type is refused, neither wrapped nor clamped. Each limit is paired with the
// value just past it, such as 4294967295 and 4294967296 for unsigned.
TEST(StringToValue, RangeOfEachIntegerType) {
    unsigned char uc = 9;
    EXPECT_EQ(stringToValue(String("255"), uc), 1);
    EXPECT_EQ(uc, 255);
    EXPECT_EQ(stringToValue(String("256"), uc), 0);
    EXPECT_EQ(stringToValue(String("-1"), uc), 0);  // no '-' for unsigned types
    // Unchanged by both refusals. A wrapped 256 would have left 0 here, but a wrapped -1 would
    // also be 255, so for that text it is the result code that tells.
    EXPECT_EQ(uc, 255);
    signed char sc = 0;
    EXPECT_EQ(stringToValue(String("-128"), sc), 1);
    EXPECT_EQ(sc, -128);
    EXPECT_EQ(stringToValue(String("128"), sc), 0);
    short sh = 0;
    EXPECT_EQ(stringToValue(String("-32769"), sh), 0);
    unsigned short us = 0;
    EXPECT_EQ(stringToValue(String("65535"), us), 1);
    unsigned u = 0;
    EXPECT_EQ(stringToValue(String("4294967295"), u), 1);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(stringToValue(String("4294967296"), u), 0);
    long long ll = 0;
    EXPECT_EQ(stringToValue(String("-9223372036854775808"), ll), 1);
    EXPECT_EQ(ll, LLONG_MIN);
    EXPECT_EQ(stringToValue(String("9223372036854775808"), ll), 0);
    unsigned long long ull = 0;
    EXPECT_EQ(stringToValue(String("18446744073709551615"), ull), 1);
    EXPECT_EQ(ull, ULLONG_MAX);
    EXPECT_EQ(stringToValue(String("18446744073709551616"), ull), 0);
}

TEST(StringToValue, FloatingBoolAndChar) {
    double d = 5;
    EXPECT_EQ(stringToValue(String(" 2.5x"), d), 1);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(stringToValue(String("+1e3"), d), 1);
    EXPECT_EQ(d, 1000);
    EXPECT_EQ(stringToValue(String("Infinity"), d), 1);
    EXPECT_TRUE(std::isinf(d) && d > 0);
    EXPECT_EQ(stringToValue(String("-Infinity"), d), 1);
    EXPECT_TRUE(std::isinf(d) && d < 0);
    EXPECT_EQ(stringToValue(String("NaN"), d), 1);
    EXPECT_TRUE(std::isnan(d));
    // Reset because d holds NaN, which compares equal to nothing and would make the check for an
    // unchanged value impossible.
    d = 5;
    EXPECT_EQ(stringToValue(String("x1"), d), 0);
    // Too large for a double: refused, not turned into infinity, which can be read only from its
    // own word.
    EXPECT_EQ(stringToValue(String("1e999"), d), 0);
    EXPECT_EQ(d, 5);
    float f = 0;
    EXPECT_EQ(stringToValue(String("0.1"), f), 1);
    EXPECT_EQ(f, 0.1f);

    // A bool reads from the words true and false in any case, or from a number, where nonzero
    // means true: "2" is true and " 0.0" is false.
    struct BoolCase {
        char const* text;
        int ok;
        bool value;
    } bools[] = {{"true", 1, true}, {"FALSE", 1, false}, {"True", 1, true}, {"1", 1, true},
                 {"0", 1, false},   {"2", 1, true},      {" 0.0", 1, false}, {"yes", 0, false},
                 {"", 0, false}};
    for (auto const& c : bools) {
        bool b = false;
        EXPECT_EQ(stringToValue(String(c.text), b) != 0, c.ok != 0) << c.text;
        EXPECT_EQ(b, c.value) << c.text;
    }

    char ch = 'q';
    // A char takes the first character of the text, so an empty text has nothing to give and
    // fails, while "xyz" gives 'x'.
    EXPECT_EQ(stringToValue(String(""), ch), 0);
    EXPECT_EQ(ch, 'q');
    EXPECT_EQ(stringToValue(String("xyz"), ch), 1);
    EXPECT_EQ(ch, 'x');
}

// Every decimal gives the correctly rounded double, bit for bit that of the full conversion: the
// short plain forms and the ones just past them (16 digits, exponents, odd shapes).
TEST(StringToValue, DecimalsGiveTheCorrectlyRoundedDouble) {
    // Parses t with stringToValue() and with std::from_chars and demands the same verdict and the
    // same bits. Both stop at the first character that does not fit, so "1.5x" succeeds with 1.5
    // in both.
    auto expectSame = [](std::string const& t) {
        double ours = 7;
        double reference = 7;
        char const* begin = t.c_str();
        // std::from_chars takes no leading '+', which stringToValue() allows, so it is skipped for
        // the reference only.
        if (*begin == '+') ++begin;
        auto r = std::from_chars(begin, t.c_str() + t.size(), reference, std::chars_format::general);
        int ok = stringToValue(String(t.c_str()), ours);
        ASSERT_EQ(ok != 0, r.ec == std::errc()) << t;
        // Values are compared only on success. The byte comparison also tells -0 from 0, which ==
        // would not.
        if (ok) {
            EXPECT_EQ(std::memcmp(&ours, &reference, sizeof(double)), 0) << t << " " << ours << " " << reference;
        }
    };
    // Some of these lie exactly halfway between two doubles and must go to the even one:
    // 9007199254740993 is 2^53 + 1 and becomes 9007199254740992, and 4503599627370497.5 becomes
    // 4503599627370498. In "1e" the exponent has no digits, so the number ends before the 'e'.
    for (char const* t : {"0", "-0", "0.0", "-0.000", "1", "1.", "-.5", ".5", "2.375", "0.1", "0.3", "-12.375",
                          "999999999999999", "99999999999999.9", "0.000000000000001", "0.0000000000000001",
                          "1234567890123456", "9007199254740993", "1.5e3", "1.5E-3", "1.5x", "1.5.3", "00012.50",
                          "+4.25", "-", "1e", "123456789012345.6", "0.333333333333333", "4503599627370497.5"})
        expectSame(t);
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        int digits = 1 + static_cast<int>(random() % 17);
        std::string t = random() % 2 ? "-" : "";
        std::string body;
        for (int d = 0; d < digits; ++d) body.push_back(static_cast<char>('0' + random() % 10));
        int point = static_cast<int>(random() % (digits + 1));
        // With the digits 123, point 2 gives "12.3" and point 3 gives no point at all. Point 0 is
        // moved behind the first digit and gives "1.23", so these texts do not start with a point.
        if (point < digits) body.insert(body.begin() + point + (point == 0 ? 1 : 0), '.');
        expectSame(t + body);
    }
}

TEST(ValueToString, TextFormsAndAppending) {
    String out("n=");
    // The result is the number of characters added, 3 for "-42", and not the new length of 5.
    EXPECT_EQ(valueToString(-42, out), 3);
    EXPECT_STREQ(out.get(), "n=-42");  // appends
    EXPECT_STREQ(text(true).get(), "true");
    EXPECT_STREQ(text(false).get(), "false");
    EXPECT_STREQ(text('c').get(), "c");
    // A NUL character becomes an empty text, not a String holding one zero byte.
    EXPECT_STREQ(text('\0').get(), "");
    // signed char and unsigned char are written as numbers; only plain char, a distinct type in
    // C++, is written as a character.
    EXPECT_STREQ(text(static_cast<signed char>(-5)).get(), "-5");
    EXPECT_STREQ(text(static_cast<unsigned char>(200)).get(), "200");
    EXPECT_STREQ(text(0.1).get(), "0.1");
    EXPECT_STREQ(text(100.0).get(), "100");
    EXPECT_STREQ(text(1e300).get(), "1e+300");
    EXPECT_STREQ(text(std::numeric_limits<double>::quiet_NaN()).get(), "NaN");
    EXPECT_STREQ(text(std::numeric_limits<double>::infinity()).get(), "Infinity");
    EXPECT_STREQ(text(-std::numeric_limits<float>::infinity()).get(), "-Infinity");
    EXPECT_STREQ(text(String("as is \"x\"")).get(), "as is \"x\"");
    char const* c = "literal";
    EXPECT_EQ(valueToString(c, out), 7);
    char const* none = nullptr;
    // A null C string adds nothing and is no error.
    EXPECT_EQ(valueToString(none, out), 0);
}

TEST(ValueToString, TheTwelveNativesRoundTrip) {
    expectRoundTrip('A');
    expectRoundTrip(static_cast<signed char>(SCHAR_MIN));
    expectRoundTrip(static_cast<unsigned char>(UCHAR_MAX));
    expectRoundTrip(static_cast<short>(SHRT_MIN));
    expectRoundTrip(static_cast<unsigned short>(USHRT_MAX));
    expectRoundTrip(INT_MIN);
    expectRoundTrip(UINT_MAX);
    expectRoundTrip(LLONG_MIN);
    expectRoundTrip(ULLONG_MAX);
    expectRoundTrip(true);
    expectRoundTrip(false);
    // Besides plain values these are the places where a writer or parser slips: the sign of zero,
    // both ends of the normal range and 5e-324, the smallest subnormal.
    for (double d : {0.0, -0.0, 0.1, 1.0 / 3.0, DBL_MAX, DBL_MIN, 5e-324, -123456.789e100,
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        expectRoundTrip(d);
    for (float f : {0.1f, FLT_MAX, FLT_MIN, -1.5f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        expectRoundTrip(f);
}

// Stored documents hold these texts: every double comes out exactly as std::to_chars writes it
// (shortest round trip; fixed unless scientific is shorter), whatever path the writer takes.
TEST(ValueToString, DoublesAreTheShortestRoundTripText) {
    std::mt19937_64 random(7);
    long mismatches = 0;
    auto check = [&](double v) {
        // std::to_chars writes no terminator, so the NUL goes where its returned pointer stands.
        // The shortest text of a double has at most 24 characters, well within the 64.
        char expected[64];
        *std::to_chars(expected, expected + sizeof(expected), v).ptr = '\0';
        String got = text(v);
        // The count rises only on a difference, and only the first ten are printed, so a fault
        // common to many values does not flood the log. The total is checked at the end.
        if (std::strcmp(got.get(), expected) != 0 && ++mismatches <= 10)
            ADD_FAILURE() << "value " << std::setprecision(17) << v << ": " << got.get() << ", expected " << expected;
    };
    struct Case {
        double value;
        char const* text;
    };
    // Literal texts pin the format itself, apart from the library. Fixed notation wins a tie:
    // 0.001 and 1e-03 both take five characters, so "0.001" is written, while 0.0001 takes six
    // against five for "1e-04".
    Case const cases[] = {{42, "42"},           {0.125, "0.125"},       {-1234.5, "-1234.5"},
                          {0.001, "0.001"},     {0.0001, "1e-04"},     {1e-5, "1e-05"},
                          {10000, "10000"},     {100000, "1e+05"},      {123000, "123000"},
                          {1e15, "1e+15"},      {999999999999999, "999999999999999"},
                          {0.3, "0.3"},         {0.1 + 0.2, "0.30000000000000004"},
                          {2.675, "2.675"},     {-0.0, "-0"},           {1.0 / 3, "0.3333333333333333"}};
    for (Case const& c : cases) {
        EXPECT_STREQ(text(c.value).get(), c.text);
        check(c.value);
    }
    for (int i = -20000; i <= 20000; ++i) {
        check(i);
        // Multiples of an eighth are exact in binary, while thousandths mostly are not, and i *
        // 1e-5 can carry a rounding error that needs up to 17 digits to show.
        check(i * 0.125);
        check(i / 1000.0);
        check(i * 1e-5);
        check(i * 1e9);
        // i + 0.5 is never 0 for an integer i, so the division needs no special case.
        check(1.0 / (i + 0.5));
        // Integers over powers of two, on both sides of the 15 digits and the powers written exactly.
        for (int power : {1, 7, 15, 16, 30}) check(std::ldexp(i * 1000003.0 + 1, -power));
        // i * 2^40 runs up to about 2.2e16, so the loop passes both the 15-digit limit and 2^53.
        check(std::ldexp(static_cast<double>(i), 40));
        // Walks across 2^53. Above it neighbouring doubles are 2 apart, which is why the step is
        // 2: each sum is itself a double.
        check(9007199254740992.0 + 2.0 * i);
    }
    for (int e = -25; e <= 25; ++e)
        for (int m = 1; m < 1000; m += 7) check(m * std::pow(10.0, e));
    // Random bit patterns reach exponents over the whole range, which random decimals would not.
    for (int i = 0; i < 200000; ++i) {
        U64 bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof(any));
        // NaN and infinity are left out because std::to_chars spells them differently from the
        // "NaN" and "Infinity" expected of the writer.
        if (std::isfinite(any)) check(any);
        // Up to 16 digits with the point moved left by 0 to 16 places: the sort of decimal whose
        // shortest text is short, which random bits hardly ever give.
        double decimal = static_cast<double>(random() % 10000000000000000ull) / std::pow(10.0, random() % 17);
        check(decimal);
        check(-decimal);
    }
    EXPECT_EQ(mismatches, 0);
}

// RTvalueToString must stay inside size bytes: the guard bytes after it are never touched.
class RtBuffer : public ::testing::Test {
protected:
    // Spare bytes behind the largest size the tests pass, 64, so that an overrun even there lands
    // in storage and is seen.
    static constexpr unsigned kGuard = 8;
    char storage[64 + kGuard];
    // '#' occurs in no expected text, so a byte that no longer holds it has been written. The
    // tests also call this themselves to start each case afresh.
    void SetUp() override { std::memset(storage, '#', sizeof(storage)); }
    // Checks from size to the end of storage, not just kGuard bytes: with size 3 that is the other
    // 69 bytes.
    void expectGuardsAfter(unsigned size) {
        for (unsigned i = size; i < sizeof(storage); ++i)
            ASSERT_EQ(storage[i], '#') << "written past size " << size << " at " << i;
    }
};

// The size includes the NUL: 6 bytes hold "12345", and 123456 needs 7. Size 1 leaves room for the
// NUL alone. With size 0 not even that is written, which the null text marks.
TEST_F(RtBuffer, NeverWritesPastSize) {
    struct Case {
        unsigned size;
        int expected;
        char const* text;
    } cases[] = {{0, 0, nullptr}, {1, 0, ""}, {2, 1, "1"}, {3, 2, "12"}, {6, 5, "12345"},
                 {7, 6, "123456"}, {8, 6, "123456"}};
    for (auto const& c : cases) {
        SetUp();
        int v = 123456;
        // The result counts the characters stored, without the NUL. Unlike snprintf it does not
        // give the length the full text would have had.
        EXPECT_EQ(RTvalueToString(v, c.size, storage, String("%d")), c.expected) << c.size;
        if (c.text != nullptr) EXPECT_STREQ(storage, c.text);
        else EXPECT_EQ(storage[0], '#');
        expectGuardsAfter(c.size);
    }
    int v = 1;
    // A null buffer gives 0 even when the size claims room.
    EXPECT_EQ(RTvalueToString(v, 16, nullptr, String("%d")), 0);
}

TEST_F(RtBuffer, EveryTypeWithItsFormats) {
    // Lambdas without captures convert to plain function pointers, so one table can drive calls
    // for different types. In the rows, a short -3 under %x gives "fffd", its own 16 bits and not
    // those of a promoted int. A non-finite value replaces the conversion but keeps the text
    // around it, as in "v=NaN". An empty or unusable format falls back to the default text, and
    // "%%" does not count as a conversion.
    struct Case {
        int (*write)(char*, unsigned);
        char const* text;
    } cases[] = {
        {[](char* b, unsigned s) { return RTvalueToString(-7, s, b, String("%d")); }, "-7"},
        {[](char* b, unsigned s) { unsigned v = 4000000000u; return RTvalueToString(v, s, b, String("%u")); }, "4000000000"},
        {[](char* b, unsigned s) { long long v = LLONG_MIN; return RTvalueToString(v, s, b, String("%lld")); }, "-9223372036854775808"},
        {[](char* b, unsigned s) { long long v = -5; return RTvalueToString(v, s, b, String("%d")); }, "-5"},  // adapted modifier
        {[](char* b, unsigned s) { unsigned long long v = ULLONG_MAX; return RTvalueToString(v, s, b, String("%llu")); }, "18446744073709551615"},
        {[](char* b, unsigned s) { short v = -3; return RTvalueToString(v, s, b, String("%x")); }, "fffd"},
        {[](char* b, unsigned s) { double v = 1.0 / 3; return RTvalueToString(v, s, b, String("%.6f")); }, "0.333333"},
        {[](char* b, unsigned s) { double v = 2.5; return RTvalueToString(v, s, b, String("%.12g")); }, "2.5"},
        {[](char* b, unsigned s) { double v = std::nan(""); return RTvalueToString(v, s, b, String("v=%.6f")); }, "v=NaN"},
        {[](char* b, unsigned s) { float v = -INFINITY; return RTvalueToString(v, s, b, String("")); }, "-Infinity"},
        {[](char* b, unsigned s) { bool v = true; return RTvalueToString(v, s, b, String("%s")); }, "true"},
        {[](char* b, unsigned s) { bool v = false; return RTvalueToString(v, s, b, String("%d")); }, "0"},
        {[](char* b, unsigned s) { char v = 'z'; return RTvalueToString(v, s, b, String("")); }, "z"},
        {[](char* b, unsigned s) { return RTvalueToString(String("text"), s, b, String("[%s]")); }, "[text]"},
        {[](char* b, unsigned s) { char const* v = "c text"; return RTvalueToString(v, s, b, String("%s")); }, "c text"},
        {[](char* b, unsigned s) { int v = 5; return RTvalueToString(v, s, b, String("%s %d")); }, "5"},  // unusable: default
        {[](char* b, unsigned s) { int v = 5; return RTvalueToString(v, s, b, String("100%% %d")); }, "100% 5"},
    };
    for (auto const& c : cases) {
        SetUp();
        int n = c.write(storage, 64);
        EXPECT_STREQ(storage, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        // And truncated to 4 bytes: three characters and the NUL.
        SetUp();
        // The refill just before matters: the 64-byte call left characters beyond the fourth byte,
        // which the guard check would take for an overrun.
        n = c.write(storage, 4);
        // Three characters at most fit beside the NUL: "-9223372036854775808" is cut to "-92" and
        // returns 3, while "z" is not cut and returns 1.
        int expected = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(n, expected < 3 ? expected : 3) << c.text;
        // strncmp stops at a NUL, so texts shorter than three characters compare correctly too.
        EXPECT_EQ(std::strncmp(storage, c.text, 3), 0);
        expectGuardsAfter(4);
    }
}

TEST(Hex, LowerCaseWithoutPaddingAndStrictParsing) {
    String out;
    // 123 is 7 * 16 + 11, hence "7b", and the result is the number of digits added.
    EXPECT_EQ(valueToHex(123u, out), 2);
    EXPECT_STREQ(out.get(), "7b");
    out.setEmpty();
    valueToHex(0u, out);
    EXPECT_STREQ(out.get(), "0");
    out.setEmpty();
    valueToHex(0xFFFFFFFFu, out);
    EXPECT_STREQ(out.get(), "ffffffff");
    // The whole text must be hex digits: no blanks and no "0x". "100000000" is 2^32, one past the
    // largest U32, and is refused. Leading zeros are accepted, and 5 marks a value left untouched.
    struct Case {
        char const* text;
        int ok;
        U32 value;
    } cases[] = {{"7b", 1, 0x7b},       {"7B", 1, 0x7b},         {"0000007b", 1, 0x7b},
                 {"ffffffff", 1, ~0u},  {"100000000", 0, 5},     {"", 0, 5},
                 {"7g", 0, 5},          {" 7", 0, 5},            {"0x7", 0, 5}};
    for (auto const& c : cases) {
        U32 v = 5;
        EXPECT_EQ(hexToValue(String(c.text), v) != 0, c.ok != 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// What files and requests give is read whole: a value followed by anything but blanks is no value.
TEST(StringToValueWhole, TrailingTextHexAndOverflowAreRefused) {
    // Blanks may stand on both sides, and the '\r' left by a CRLF line end counts as one, but a
    // control byte such as \x01 does not. Too large a number is refused rather than read as
    // infinity.
    struct Case {
        char const* text;
        int ok;
        double value;
    } doubles[] = {{"952.38", 1, 952.38},  {" 952.38 ", 1, 952.38}, {"952.38\r", 1, 952.38}, {"-1e3", 1, -1000},
                   {"952.38abc", 0, 7},    {"1e999", 0, 7},         {"-1e999", 0, 7},        {"0x10", 0, 7},
                   {"1.5.2", 0, 7},        {"12 34", 0, 7},         {"1\x01", 0, 7},         {"", 0, 7},
                   {"Infinity", 1, HUGE_VAL}, {"1234567890123456789", 1, 1234567890123456789.0}};
    for (auto const& c : doubles) {
        double v = 7;
        EXPECT_EQ(stringToValueWhole(String(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // 4294967346 is 2^32 + 50: a parse that wrapped to 32 bits would hand back 50 as if it were
    // good. "2/x", which the prefix parse reads as 2, is refused here.
    struct IntCase {
        char const* text;
        int ok;
        int value;
    } ints[] = {{"42", 1, 42},    {" -42\t", 1, -42},     {"2/x", 0, 9},   {"0x10", 0, 9},
                {"42abc", 0, 9},  {"4294967346", 0, 9},   {"3.5", 0, 9},   {"+", 0, 9}};
    for (auto const& c : ints) {
        int v = 9;
        EXPECT_EQ(stringToValueWhole(String(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    float f = 0;
    // 1e39 is an ordinary double but exceeds the largest float, about 3.4e38, so the range that
    // counts is that of the target type.
    EXPECT_EQ(stringToValueWhole(String("1e39"), f), 0) << "beyond a float";
    EXPECT_EQ(stringToValueWhole(String("0.5f"), f), 0);
    unsigned long long u = 0;
    EXPECT_EQ(stringToValueWhole(String("18446744073709551615 "), u), 1);
    EXPECT_EQ(u, ULLONG_MAX);
    bool b = false;
    EXPECT_EQ(stringToValueWhole(String("true "), b), 1);
    EXPECT_TRUE(b);
    // The word must end the text; "true " above passes because only a blank follows it.
    EXPECT_EQ(stringToValueWhole(String("trueish"), b), 0);
    EXPECT_EQ(stringToValueWhole(String("1x"), b), 0);
    EXPECT_EQ(stringToValueWhole(String("0"), b), 1);
    EXPECT_FALSE(b);
}

namespace {

// The reference of a whole-text parse: blanks around the value and one leading '+' (not followed
// by a sign) allowed, then std::from_chars over all the rest, refused when any of it is left over.
template <class T>
bool referenceWhole(char const* text, int n, T& v) {
    // The blanks are listed instead of asking isspace(), so neither the locale nor a negative char
    // can change the answer. The text is given by pointer and length and needs no NUL.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (n > 0 && blank(*text)) ++text, --n;
    while (n > 0 && blank(text[n - 1])) --n;
    // std::from_chars refuses '+' but takes '-', so after dropping the plus a "+-1" would read as
    // -1; the second sign is therefore tested here. A lone "+" leaves an empty range, which fails
    // below.
    if (n > 0 && *text == '+') {
        ++text, --n;
        if (n > 0 && (*text == '+' || *text == '-')) return false;
    }
    if constexpr (std::is_floating_point_v<T>) {
        // Of the words only the writers' spellings of the non-finite values.
        std::string word(text, n);
        // Steps over a minus sign. Anything after it that starts with neither a digit nor a point
        // is a word, and std::from_chars would also accept "inf" or "nan(...)", so the three
        // allowed spellings are checked first.
        char const* digits = text + (n > 0 && *text == '-');
        if (digits < text + n && !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) {
            if (word != "NaN" && word != "Infinity" && word != "-Infinity") return false;
        }
        auto r = std::from_chars(text, text + n, v, std::chars_format::general);
        // Both conditions are needed: for "1.2.3" the conversion succeeds, but it stops at the
        // second point.
        return r.ec == std::errc() && r.ptr == text + n;
    } else {
        // std::from_chars takes a minus only for signed types, so "-0" is a valid int but no valid
        // unsigned int.
        auto r = std::from_chars(text, text + n, v);
        return r.ec == std::errc() && r.ptr == text + n;
    }
}

// Runs stringToValueWhole() on the first n bytes of text, all of it when n is negative, and
// demands the verdict of referenceWhole(). On success the bits must match; on refusal the variable
// must keep its old bytes.
template <class T>
void expectWholeAsReference(char const* text, int n = -1) {
    if (n < 0) n = static_cast<int>(std::strlen(text));
    T ours{};
    T reference{};
    // A byte pattern instead of zero, so that writing 0 to the variable on refusal is noticed.
    std::memset(&ours, 0x5a, sizeof ours);
    T before = ours;
    bool ok = referenceWhole(text, n, reference);
    // The view ends after n bytes though the text may go on, so a parser that looks for a NUL
    // would read too far and differ.
    String view = String::view(text, n);
    ASSERT_EQ(stringToValueWhole(view, ours) != 0, ok) << std::string(text, n) << " as " << typeid(T).name();
    if (ok)
        EXPECT_EQ(std::memcmp(&ours, &reference, sizeof(T)), 0) << std::string(text, n) << " as " << typeid(T).name();
    else
        EXPECT_EQ(std::memcmp(&ours, &before, sizeof(T)), 0) << std::string(text, n) << " changed on refusal";
}

}  // namespace

// A non-finite value reads only as the writers spell it; the other spellings the C library takes
// are refused, in the prefix parse and the whole one, and leave the value as it was.
TEST(StringToValue, NonFiniteOnlyInTheWritersSpellings) {
    // One '+' and outer blanks are allowed as for numbers, but case matters and NaN takes no
    // minus. The long entries make sure that digits behind a word do not lead the parser into
    // treating it as a number.
    struct Case {
        char const* text;
        int ok;
    } cases[] = {{"NaN", 1},       {"Infinity", 1}, {"-Infinity", 1}, {" NaN ", 1},      {"+Infinity", 1},
                 {"nan", 0},       {"-nan", 0},     {"inf", 0},       {"-inf", 0},       {"infinity", 0},
                 {"INF", 0},       {"-NaN", 0},     {"NAN", 0},       {"nan(0x7ff)", 0}, {"Inf", 0},
                 {"-infinity1234567890", 0}, {"nan(1234567890123456)", 0}};
    for (Case const& c : cases) {
        double d = 5;
        float f = 5;
        EXPECT_EQ(stringToValueWhole(String(c.text), d), c.ok) << c.text;
        EXPECT_EQ(stringToValueWhole(String(c.text), f), c.ok) << c.text;
        // d is used again after the whole parse, so for a refused text the 5 checked below has to
        // survive both functions.
        EXPECT_EQ(stringToValue(String(c.text), d) != 0, c.ok != 0) << c.text;
        if (!c.ok) {
            EXPECT_EQ(d, 5) << c.text;
            EXPECT_EQ(f, 5) << c.text;
        } else {
            // True of NaN and of both infinities, so one check covers every accepted row.
            EXPECT_FALSE(std::isfinite(d)) << c.text;
        }
    }
}

// Numbers as the encoder writes them (sign, digits, fraction, exponent) give bit for bit the
// correctly rounded value, at the edges of exactness (2^53, 10^+-22, 19 digits, long exponents),
// for subnormals and the limits, and never read past a view's end.
TEST(StringToValueWhole, PlainNumbersGiveTheExactValue) {
    // 1e22 is the largest power of ten a double holds exactly, so 1e23 can no longer be had from
    // one exact multiplication. 17976931348623157e292 is the largest double in another form, and
    // 1.7976931348623159e308 already lies beyond it. Long runs of zeros, in front or in the
    // exponent, must not be mistaken for large numbers.
    for (char const* t :
         {"0", "-0", "0.0", "-0e5", "0.0e0", "2.625", "-12.375", "1e22", "1e23", "-1e-22", "1e-23", "123e-22",
          "1.5e-23", "4.5e+05", "7E5", "0.1e1", "1.e5", "1.5e", "1e+", "1e-", "-.5", "5.", "9007199254740992",
          "9007199254740993", "9007199254740993e-3", "900719925474099.3e1", "1234567890123456789",
          "12345678901234567890", "123456789012345678.9", "100000000000000000000000", "1e0005", "1e00000000022",
          "0000000000000000000000001.5", "17976931348623157e292", "1.7976931348623157e308",
          "1.7976931348623159e308", "4.9406564584124654e-324", "5e-324", "2e-324", "2.2250738585072014e-308",
          "2.2250738585072009e-308", "1e-400", "1e400", "0.3333333333333333", "1.2.3", "1e5e5", "--1", "-",
          "", "e5", "1x", "1e5x", "0.14285714285714285 ", " 0.14285714285714285", "+0.14285714285714285",
          "0.14285714285714285x", "-1.2345678901234567e+300 ", "1.2345678901234567e-300", "1.2345678901234567e3000",
          "12345678901234567890123", "nan(1234567890123456)", "-infinity"})
        expectWholeAsReference<double>(t);

    // A view over part of a longer text ends where the view ends.
    expectWholeAsReference<double>("12.5e3", 4);
    // Reads "7e2", that is 700: the next byte would be a valid exponent digit, so only the length
    // can stop the parser.
    expectWholeAsReference<double>("7e22", 3);
    expectWholeAsReference<double>("-31.25-", 6);
    expectWholeAsReference<int>("1259", 2);
    expectWholeAsReference<int>("-71x", 3);

    // Random mantissas at every net power of ten around the exact range.
    std::mt19937_64 random(4242);
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        // The random shift gives numbers of every bit length, thus 1 to 20 digits; unshifted ones
        // would nearly all have 19 or 20.
        U64 m = random() >> (random() % 64);
        int point = static_cast<int>(random() % 21);
        int exponent = static_cast<int>(random() % 61) - 30;
        char digits[32];
        int count = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(m));
        // point is the number of digits after the decimal point: 12345 with point 2 has whole 3
        // and is written "123.45". When point is 0 or not below the digit count, all digits stay
        // in front and no point is written.
        int whole = point > 0 && point < count ? count - point : count;
        int n = std::snprintf(buffer, sizeof buffer, "%s%.*s%s%se%d", random() % 2 ? "-" : "", whole, digits,
                              whole < count ? "." : "", digits + whole, exponent);
        // One call in four drops the last two bytes from the view: "e-30" becomes a bare "e-",
        // which is refused, and "e5" vanishes, leaving a plain number. The dropped bytes are still
        // in the buffer for an overrun to find.
        expectWholeAsReference<double>(buffer, random() % 4 == 0 ? n - 2 : n);
    }
    // Short digit runs with a point anywhere, and with one byte of them replaced by a near miss.
    char const strays[] = {'.', 'e', 'E', '-', '+', ' ', '/', ':', 'x', '\0', '\xff', '\xfa', '0', '9'};
    for (int i = 0; i < 40000; ++i) {
        int digits = 1 + static_cast<int>(random() % 20);
        int sign = static_cast<int>(random() % 3 == 0);
        int n = 0;
        if (sign) buffer[n++] = '-';
        // A value below digits puts the point before that digit, 0 meaning a leading point. The
        // two remaining values, digits and digits + 1, give no point.
        int point = static_cast<int>(random() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) buffer[n++] = '.';
            buffer[n++] = static_cast<char>('0' + random() % 10);
        }
        // On every other pass one byte, perhaps the sign, is replaced. '/' and ':' are the ASCII
        // neighbours of '0' and '9', \xff and \xfa are negative where char is signed, and a NUL
        // inside the view does not end it.
        if (i % 2 == 1) buffer[random() % n] = strays[random() % sizeof strays];
        expectWholeAsReference<double>(buffer, n);
    }
    // The encoder's shortest texts of random doubles (subnormals included) read back exactly.
    for (int i = 0; i < 20000; ++i) {
        U64 bits = random();
        // The mask clears the eleven exponent bits and keeps sign and fraction, which makes a
        // subnormal, or zero. Unmasked patterns have such an exponent only about once in 2048.
        if (i % 8 == 0) bits &= 0x800fffffffffffffull;  // subnormal
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Left out because the payload of a NaN is lost in its text, so the comparison of bytes
        // could not hold.
        if (!std::isfinite(d)) continue;
        String s;
        valueToString(d, s);
        double back = 0;
        ASSERT_EQ(stringToValueWhole(s, back), 1) << s.get();
        EXPECT_EQ(std::memcmp(&d, &back, sizeof d), 0) << s.get();
    }
    for (double d : {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_EPSILON, 0.1, 1.0 / 3}) {
        String s;
        valueToString(d, s);
        double back = 0;
        ASSERT_EQ(stringToValueWhole(s, back), 1) << s.get();
        EXPECT_EQ(back, d) << s.get();
    }
}

// The inline short form (what a decoder's lists of numbers are read with) gives the full
// conversion's very double whenever it answers, answers for every plain text of up to 8 bytes
// past the sign, and leaves everything else (and the value) to the full parse.
TEST(StringToValueWhole, ShortFormIsTheFullConversionWhereItAnswers) {
    // The limit of 8 bytes counts the point but not the sign: "-12345678" and "1234.567" are
    // answered, "123456789" and "1234567.8" are not. A leading point, a plus, a blank or an
    // exponent is also left to the full parse, while the trailing point of "5." is accepted.
    struct Case {
        char const* text;
        int count;      // -1: the whole text
        bool answers;   // the short form reads it
    } cases[] = {
        {"0", -1, true},          {"-0", -1, true},          {"-0.0", -1, true},       {"2.375", -1, true},
        {"-2.375", -1, true},     {"4999.875", -1, true},    {"-4999.875", -1, true},  {"12345678", -1, true},
        {"-12345678", -1, true},  {"99999999", -1, true},    {"0.000001", -1, true},   {"-.0000001", -1, false},
        {"1234567.8", -1, false},  {".5", -1, false},         {"5.", -1, true},         {"123456789", -1, false},
        {"1234.567", -1, true},  {"12.345678", -1, false},   {"1.23456789", -1, false}, {"1.2.3", -1, false},
        {"1e5", -1, false},       {"-", -1, false},          {"", -1, false},          {"--1", -1, false},
        {"+1", -1, false},        {" 1", -1, false},         {"1 ", -1, false},        {"0x10", -1, false},
        {"1/2", -1, false},       {"9:5", -1, false},        {"-1-", -1, false},       {"12.5e3", 4, true},
        {"-31.25-", 6, true},     {"7.125x", 5, true},       {"0.1", -1, true},        {"0.3", -1, true},
    };
    for (Case const& c : cases) {
        int n = c.count < 0 ? static_cast<int>(std::strlen(c.text)) : c.count;
        // No text here has this value, so finding it again shows that declining left the output
        // alone.
        double ours = -7.5;
        bool answered = ConversionsShort::parseShortDoubleWhole(c.text, n, ours);
        EXPECT_EQ(answered, c.answers) << std::string(c.text, n);
        double reference = 0;
        // The short form may decline a text the reference accepts, such as "1e5", but it must not
        // answer one the reference refuses.
        bool ok = referenceWhole(c.text, n, reference);
        if (answered) {
            ASSERT_TRUE(ok) << std::string(c.text, n);
            EXPECT_EQ(std::memcmp(&ours, &reference, sizeof ours), 0) << std::string(c.text, n);
            EXPECT_EQ(std::signbit(ours), c.text[0] == '-') << std::string(c.text, n);
        } else {
            EXPECT_EQ(ours, -7.5) << std::string(c.text, n) << " changed without an answer";
        }
    }
    // Random digit runs of 1 to 9 with a point anywhere and a sign, and some with a stray byte.
    std::mt19937_64 random(777);
    char const strays[] = {'.', 'e', '-', '+', ' ', '/', ':', '\0', '\xff', '\xfa'};
    char buffer[16];
    int answers = 0;
    for (int i = 0; i < 60000; ++i) {
        // Nine digits, or eight with a point, exceed the limit, so the texts fall on both sides of
        // it.
        int digits = 1 + static_cast<int>(random() % 9);
        int n = 0;
        if (random() % 2) buffer[n++] = '-';
        int point = static_cast<int>(random() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) buffer[n++] = '.';
            buffer[n++] = static_cast<char>('0' + random() % 10);
        }
        if (i % 3 == 2) buffer[random() % n] = strays[random() % sizeof strays];
        double ours = -7.5;
        bool answered = ConversionsShort::parseShortDoubleWhole(buffer, n, ours);
        double reference = 0;
        bool ok = referenceWhole(buffer, n, reference);
        // Declining is no error, so the verdict of the reference is ignored here; only an
        // untouched output is required.
        if (!answered) {
            EXPECT_EQ(ours, -7.5);
            continue;
        }
        ++answers;
        ASSERT_TRUE(ok) << std::string(buffer, n);
        ASSERT_EQ(std::memcmp(&ours, &reference, sizeof ours), 0) << std::string(buffer, n);
        // Where it answers, the whole-text parse gives the same.
        double whole = 0;
        ASSERT_EQ(stringToValueWhole(String::view(buffer, n), whole), 1);
        ASSERT_EQ(std::memcmp(&ours, &whole, sizeof ours), 0) << std::string(buffer, n);
    }
    // Without a minimum, a short form that declined everything would pass the loop. Two thirds of
    // the 60000 texts have no stray byte, so well over this many should be answered.
    EXPECT_GT(answers, 20000);
}

// Integers: every type against its range, signs and stray bytes, as the full conversion decides.
TEST(StringToValueWhole, IntegersAsTheFullConversion) {
    // All eight types try each text, so the same number is valid for one and out of range for the
    // next: 128 fits unsigned char but not signed char. "00000000000000000000042" is 23 characters
    // long and still 42, so length alone must not decide overflow.
    for (char const* t : {"0", "-0", "7", "007", "-128", "127", "128", "-129", "255", "256", "32767", "-32768",
                          "32768", "65535", "65536", "999999999", "-999999999", "1000000000", "2147483647",
                          "-2147483648", "2147483648", "4294967295", "4294967296", "999999999999999999",
                          "-999999999999999999", "9223372036854775807", "-9223372036854775808",
                          "9223372036854775808", "9999999999999999999", "18446744073709551615",
                          "18446744073709551616", "00000000000000000000042", "-", "", "12a", "1-2", "--1",
                          "1.0", "1e3", "-1", "9:", "/1"}) {
        // Both of these are read as numbers, not as characters: "7" gives the value 7.
        expectWholeAsReference<signed char>(t);
        expectWholeAsReference<unsigned char>(t);
        expectWholeAsReference<short>(t);
        expectWholeAsReference<unsigned short>(t);
        expectWholeAsReference<int>(t);
        expectWholeAsReference<unsigned int>(t);
        expectWholeAsReference<long long>(t);
        expectWholeAsReference<unsigned long long>(t);
    }
}

// A whole-text bool: the words in any case with blanks around, or a number (non-zero is true);
// a view ends where the view ends.
TEST(StringToValueWhole, BoolWordsAndNumbers) {
    // n cuts the view, and the verdict depends only on what is inside: "truex" cut to 4 is true,
    // while "true" cut to 3 is "tru" and is refused.
    struct Case {
        char const* text;
        int n;  // -1: the whole text
        int ok;
        bool value;
    } cases[] = {{"true", -1, 1, true},   {"false", -1, 1, false}, {"TRUE", -1, 1, true},   {"False ", -1, 1, false},
                 {" true", -1, 1, true},  {"tru", -1, 0, false},   {"truex", -1, 0, false}, {"falsE", -1, 1, false},
                 {"0.0", -1, 1, false},   {"2", -1, 1, true},      {"nan", -1, 0, false},   {"", -1, 0, false},
                 {"truex", 4, 1, true},   {"falsey", 5, 1, false}, {"true", 3, 0, false},   {"false", 4, 0, false}};
    for (auto const& c : cases) {
        // Each case runs with both starting values, because a refusal that stored false would go
        // unnoticed if the variable were already false.
        for (bool before : {false, true}) {
            bool v = before;
            int n = c.n < 0 ? static_cast<int>(std::strlen(c.text)) : c.n;
            EXPECT_EQ(stringToValueWhole(String::view(c.text, n), v), c.ok) << c.text << " " << n;
            EXPECT_EQ(v, c.ok ? c.value : before) << c.text << " " << n;
        }
    }
}
