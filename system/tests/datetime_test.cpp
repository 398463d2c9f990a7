// DateTime: local text form and its parse, decimal seconds, invalid texts leaving the value alone,
// 64-bit times beyond 2038 and 2106, deltas.
#include "system/DateTime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

// Runs the tests in UTC so that texts are fixed; restores the zone afterwards.
class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* tz = getenv("TZ");
        mHadTz = tz != nullptr;
        if (mHadTz) mOldTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (mHadTz)
            setenv("TZ", mOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static std::string text(DateTime const& d)
    {
        String s;
        d.toString(s);
        return s.get();
    }
    bool mHadTz = false;
    std::string mOldTz;
};

TEST_F(DateTimeTest, TextFormRoundTrips)
{
    const std::pair<U64, char const*> cases[] = {
        {0, "1970-01-01 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},
        {2147483648ull, "2038-01-19 03:14:08"},   // past the signed 32-bit end
        {4294967296ull, "2106-02-07 06:28:16"},   // past the unsigned 32-bit end
    };
    for (auto const& [seconds, expected] : cases) {
        SCOPED_TRACE(expected);
        DateTime d(seconds);
        EXPECT_EQ(text(d), expected);
        DateTime parsed;
        EXPECT_TRUE(parsed.set(String(expected)));
        EXPECT_EQ(parsed.getTime(), seconds);
        EXPECT_TRUE(parsed == d);
    }
    String out("at ");
    EXPECT_EQ(DateTime(0).toString(out), 19);  // appends
    EXPECT_STREQ(out.get(), "at 1970-01-01 00:00:00");
}

TEST_F(DateTimeTest, SetAcceptsSecondsAndRejectsTheRest)
{
    DateTime d;
    EXPECT_TRUE(d.set(String(" 1234567890 ")));
    EXPECT_EQ(d.getTime(), 1234567890u);
    char const* rejected[] = {"",
                              "abc",
                              "12x",
                              "-5",
                              "2001-13-01 00:00:00",
                              "2001-02-29 00:00:00",
                              "2001-01-01 24:00:00",
                              "2001-01-01T00:00:00",
                              "2001-1-01 00:00:00",
                              "99999999999999999999999"};
    for (char const* t : rejected) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(d.set(String(t)));
        EXPECT_EQ(d.getTime(), 1234567890u);
    }
}

TEST_F(DateTimeTest, CurrentAndDelta)
{
    DateTime before = DateTime::getCurrent();
    EXPECT_GT(before.getTime(), 1600000000u);
    DateTime later(before.getTime() + 42);
    EXPECT_EQ(before.getDeltaSeconds(later), 42);
    EXPECT_EQ(later.getDeltaSeconds(before), -42);
    EXPECT_EQ(DateTime(0).getDeltaSeconds(DateTime(1ull << 40)), 2147483647);
    EXPECT_TRUE(before != later);
    EXPECT_TRUE(before < later);
    EXPECT_EQ(DateTime().getTime(), 0u);
}

}  // namespace
