// The decoders' and the object servers' bounds as environment settings: whole megabytes below the start-up file cap, or the
// start is refused naming the variable; a refusal changes neither bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/formats/FormatLimits.h"

namespace {

std::string str(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// On leaving scope, removes the three variables and puts the three bounds back to their defaults.
// Both belong to the whole process, so the last row's settings would otherwise reach tests that
// run later in it.
struct Restore {
    ~Restore()
    {
        unsetenv(FormatLimits::kTextBoundVariable);
        unsetenv(FormatLimits::kElementBoundVariable);
        unsetenv(FormatLimits::kPendingBodyBoundVariable);
        FormatLimits::setTextBytes(FormatLimits::kDefaultTextBytes);
        FormatLimits::setInflatedElementBytes(FormatLimits::kDefaultInflatedElementBytes);
        FormatLimits::setPendingBodyBytes(FormatLimits::kDefaultPendingBodyBytes);
    }
};

TEST(FormatLimitsSettings, BoundsAreWholeMegabytesBelowTheFileCap)
{
    Restore restore;
    // The refusal texts below spell out 255, and the rows with 255 and 256 stand on either side of
    // this limit.
    EXPECT_EQ(FormatLimits::kMaxBoundMegabytes, 255u);
    U64 const mb = U64(1) << 20;
    // One row of settings and what they lead to. The last two members have defaults, so a row that
    // ends early leaves the third variable unset and expects its default bound. The byte counts of
    // a refused row are 0 and are not compared.
    struct Case {
        char const* text;     // TAVO_TEXT_BOUND_MB (null: unset)
        char const* element;  // TAVO_MAT_ELEMENT_BOUND_MB (null: unset)
        char const* refusal;  // empty: taken
        U64 textBytes, elementBytes;
        char const* pending = nullptr;  // TAVO_HTTP_PENDING_BODY_MB (null: unset)
        U64 pendingBytes = FormatLimits::kDefaultPendingBodyBytes;
    } cases[] = {
        {nullptr, nullptr, "", FormatLimits::kDefaultTextBytes, FormatLimits::kDefaultInflatedElementBytes},
        {"1", nullptr, "", mb, FormatLimits::kDefaultInflatedElementBytes},
        {nullptr, "255", "", FormatLimits::kDefaultTextBytes, 255 * mb},
        {"32", "128", "", 32 * mb, 128 * mb},
        {"5abc", "128", "TAVO_TEXT_BOUND_MB '5abc' is not a whole number of megabytes from 1 to 255", 0, 0},
        {"0x10", nullptr, "TAVO_TEXT_BOUND_MB '0x10' is not", 0, 0},
        {" 5", nullptr, "TAVO_TEXT_BOUND_MB ' 5' is not", 0, 0},
        {"5 ", nullptr, "TAVO_TEXT_BOUND_MB '5 ' is not", 0, 0},
        {"", nullptr, "TAVO_TEXT_BOUND_MB '' is not", 0, 0},
        {"0", nullptr, "TAVO_TEXT_BOUND_MB '0' is not", 0, 0},
        {"-16", nullptr, "TAVO_TEXT_BOUND_MB '-16' is not", 0, 0},
        {"2.5", nullptr, "TAVO_TEXT_BOUND_MB '2.5' is not", 0, 0},
        {"16", "256", "TAVO_MAT_ELEMENT_BOUND_MB '256' is not a whole number of megabytes from 1 to 255", 0, 0},
        {"16", "99999999999999999999", "TAVO_MAT_ELEMENT_BOUND_MB '99999999999999999999' is not", 0, 0},
        {nullptr, "6\x1b[0m", "TAVO_MAT_ELEMENT_BOUND_MB '6\\x1b[0m' is not", 0, 0},
        {nullptr, nullptr, "", FormatLimits::kDefaultTextBytes, FormatLimits::kDefaultInflatedElementBytes, "1", mb},
        {"8", nullptr, "", 8 * mb, FormatLimits::kDefaultInflatedElementBytes, "255", 255 * mb},
        {nullptr, nullptr, "TAVO_HTTP_PENDING_BODY_MB '0' is not a whole number of megabytes from 1 to 255", 0, 0, "0"},
        {nullptr, nullptr, "TAVO_HTTP_PENDING_BODY_MB '256' is not", 0, 0, "256"},
        {"8", nullptr, "TAVO_HTTP_PENDING_BODY_MB '48MB' is not", 0, 0, "48MB"},
    };
    // Some refused rows hold text that a lenient parser such as strtoul would take in part, wrap
    // or clamp: '5abc', ' 5', '-16', and a 20-digit number above the 64-bit maximum of
    // 18446744073709551615.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(unset)") + " / " + (c.element ? c.element : "(unset)"));
        // The defaults before each case: a refusal leaves both, and an unset variable its own.
        FormatLimits::setTextBytes(FormatLimits::kDefaultTextBytes);
        FormatLimits::setInflatedElementBytes(FormatLimits::kDefaultInflatedElementBytes);
        FormatLimits::setPendingBodyBytes(FormatLimits::kDefaultPendingBodyBytes);
        // Each variable is set or removed on every pass, since the environment outlives a pass. If
        // the text variable kept "1" from the second row, the third row would get 1 MB instead of
        // the default.
        if (c.pending) setenv(FormatLimits::kPendingBodyBoundVariable, c.pending, 1);
        else unsetenv(FormatLimits::kPendingBodyBoundVariable);
        if (c.text) setenv(FormatLimits::kTextBoundVariable, c.text, 1);
        else unsetenv(FormatLimits::kTextBoundVariable);
        if (c.element) setenv(FormatLimits::kElementBoundVariable, c.element, 1);
        else unsetenv(FormatLimits::kElementBoundVariable);
        std::string const refusal = str(FormatLimits::readEnvironment());
        // An empty return means the settings were taken, and readEnvironment has by then stored
        // the bounds itself.
        if (c.refusal[0] == '\0') {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(FormatLimits::textBytes(), c.textBytes);
            EXPECT_EQ(FormatLimits::inflatedElementBytes(), c.elementBytes);
            EXPECT_EQ(FormatLimits::pendingBodyBytes(), c.pendingBytes);
            continue;
        }
        // A substring search, so a row may give just the start of the message; one row for each
        // variable spells out the range too.
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find('\x1b'), std::string::npos) << "control bytes are shown escaped";
        // All three are compared even when a single value was bad. In the row with text "8" and
        // pending "48MB", the 8 is valid by itself but must not be stored, so storing has to wait
        // until every variable has been checked.
        EXPECT_EQ(FormatLimits::textBytes(), FormatLimits::kDefaultTextBytes);
        EXPECT_EQ(FormatLimits::inflatedElementBytes(), FormatLimits::kDefaultInflatedElementBytes);
        EXPECT_EQ(FormatLimits::pendingBodyBytes(), FormatLimits::kDefaultPendingBodyBytes);
    }
}

}  // namespace
