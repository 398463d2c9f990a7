// The quick fixed-point writer gives printf's bytes: ties, carries, signs, the range edges, the values
// the monitoring ring prints, and a sweep of random values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "executive/TavoText.h"

namespace {

// The 512 bytes leave room for the longest text compared here: 1e300 with 9 decimals runs past 300
// characters.
std::string viaPrintf(double v, int decimals)
{
    char b[512];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string viaFixed(double v, int decimals)
{
    char b[512];
    int n = TavoFormatFixed(b, sizeof b, v, decimals);
    return n < 0 ? std::string("<none>") : std::string(b, static_cast<size_t>(n));
}

}  // namespace

TEST(FormatFixed, SameBytesAsPrintf)
{
    // 0.125 at 2 decimals is an exact tie, while 2.675 is stored slightly below its tie and must
    // round down to 2.67. 4503599627370495.5 is the last double with a half; from
    // 4503599627370496.0 (2 to the 52nd) on, doubles have no fraction.
    const double cases[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.0625, 0.0005, 0.0015, 0.0025, 1.0005, 2.675,
                            0.1, 0.7, 9.9995, 99.9995, 999.9995, 0.999999999, 0.9999999995, 0.9999999985, 1e-10,
                            -1e-10, 4.9999999999999996e-4, 5.0000000000000001e-4, 123456.789012345, 1e6, 4.2e9,
                            -2914.809, 51675235284.376, 4503599627370495.5, 4503599627370496.0, 9.0e15, 1e300,
                            -1e300, 5e-324, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan(""), 0.173187033, 3586.630,
                            2.0 / 3.0, 1.0 / 3.0, 1234.5, 1234.25, 1234.75};
    for (double v : cases)
        for (int d = 0; d <= 9; ++d) EXPECT_EQ(viaFixed(v, d), viaPrintf(v, d)) << "value " << v << " decimals " << d;
}

TEST(FormatFixed, SameBytesAsPrintfOverRandomValues)
{
    // The fixed seed repeats the same values on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> exponent(-12.0, 16.0);
    std::uniform_int_distribution<int> digits(0, 9);
    std::uniform_int_distribution<int> ties(0, 1 << 20);
    int mismatches = 0;
    for (int i = 0; i < 400000 && mismatches < 10; ++i) {
        // Magnitudes run from 1e-12 to 1e16, and odd rounds are negative.
        double v = std::pow(10.0, exponent(gen)) * (i & 1 ? -1.0 : 1.0);
        // The decimals are drawn before the tie because the tie is scaled by them: with d = 2 and
        // a draw of 12, 12.5 / 100 gives 0.125. Round 4 keeps that value, round 0 adds 2 to the
        // -40th.
        int d = digits(gen);
        // Every fourth value a binary fraction that ends exactly on a half of the last digit or near it.
        if ((i & 3) == 0) v = (ties(gen) + 0.5) / std::pow(10.0, d) + (i & 4 ? 0.0 : std::ldexp(1.0, -40));
        if (viaFixed(v, d) != viaPrintf(v, d)) {
            ++mismatches;
            ADD_FAILURE() << "value " << v << " decimals " << d << ": " << viaFixed(v, d) << " vs " << viaPrintf(v, d);
        }
    }
}

TEST(FormatFixed, RoomAndArguments)
{
    char b[8];
    EXPECT_EQ(TavoFormatFixed(b, sizeof b, 12.5, 3), 6);
    EXPECT_STREQ(b, "12.500");
    // The size counts the terminator: the six characters of "12.500" fit in 7 bytes but not in 6.
    EXPECT_EQ(TavoFormatFixed(b, 7, 12.5, 3), 6);
    EXPECT_EQ(TavoFormatFixed(b, 6, 12.5, 3), -1);
    // A refusal for lack of room leaves an empty string, not a cut-off number.
    EXPECT_STREQ(b, "");
    EXPECT_EQ(TavoFormatFixed(b, sizeof b, 1e300, 3), -1);  // printf's 304 characters do not fit
    EXPECT_STREQ(b, "");
    EXPECT_EQ(TavoFormatFixed(nullptr, 8, 1.0, 3), -1);
    EXPECT_EQ(TavoFormatFixed(b, 0, 1.0, 3), -1);
    char wide[64];
    EXPECT_EQ(TavoFormatFixed(wide, sizeof wide, 1.0 / 3.0, 12), 14);  // beyond 9 decimals: printf's own
    EXPECT_STREQ(wide, "0.333333333333");
}
