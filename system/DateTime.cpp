// DateTime text and clock.
#include "system/DateTime.h"

#include <time.h>

#include <climits>
#include <cstdio>

namespace {

// These two tests use fixed characters, so the locale has no influence on what set accepts.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at p.
bool readDigits(char const* p, int n, int& value)
{
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i])) return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// The month must be 1 to 12, as it indexes the table directly. February has 28 days in 1900 and 29
// in 2000.
int daysInMonth(int year, int month)
{
    static int const days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

int DateTime::toString(String& out) const
{
    time_t t = static_cast<time_t>(mTime);
    tm local;
    char text[64];
    int n;
    // A value above LLONG_MAX, or one that localtime_r cannot turn into a date, is written as its
    // plain decimal count.
    if (mTime > static_cast<U64>(LLONG_MAX) || localtime_r(&t, &local) == nullptr)
        n = std::snprintf(text, sizeof(text), "%llu", mTime);
    else
        n = std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
    if (n < 0) return 0;
    out.append(text, n);
    return n;
}

bool DateTime::set(String const& text)
{
    char const* s = text.get();
    int begin = 0;
    int end = text.getCount();
    while (begin < end && isBlank(s[begin])) ++begin;
    while (end > begin && isBlank(s[end - 1])) --end;
    int n = end - begin;
    char const* p = s + begin;
    if (n == 0) return false;

    bool allDigits = true;
    for (int i = 0; i < n; ++i) allDigits = allDigits && isDigit(p[i]);
    if (allDigits) {
        U64 v = 0;
        for (int i = 0; i < n; ++i) {
            U64 d = static_cast<U64>(p[i] - '0');
            // Testing before the multiplication keeps v within LLONG_MAX: after 922337203685477580
            // a digit 7 is accepted and an 8 is refused.
            if (v > (static_cast<U64>(LLONG_MAX) - d) / 10) return false;
            v = v * 10 + d;
        }
        mTime = v;
        return true;
    }

    // "YYYY-MM-DD hh:mm:ss"
    if (n != 19 || p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':')
        return false;
    int year, month, day, hour, minute, second;
    if (!readDigits(p, 4, year) || !readDigits(p + 5, 2, month) || !readDigits(p + 8, 2, day) ||
        !readDigits(p + 11, 2, hour) || !readDigits(p + 14, 2, minute) ||
        !readDigits(p + 17, 2, second))
        return false;
    // The month is checked before daysInMonth uses it. Second 60 admits a leap second, which
    // mktime carries over: 23:59:60 becomes 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return false;
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1 mktime finds out itself whether daylight saving time applies; the zero from the
    // initialiser would say that it does not.
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    // The value -1 is mktime's error as well as the last second before 1970; both are refused.
    if (t == static_cast<time_t>(-1) || t < 0) return false;
    mTime = static_cast<U64>(t);
    return true;
}

DateTime DateTime::getCurrent()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return DateTime(ts.tv_sec < 0 ? 0 : static_cast<U64>(ts.tv_sec));
}

I32 DateTime::getDeltaSeconds(DateTime const& later) const
{
    // Both values are below 2^63 in practice; compute in 64 bits and saturate.
    long long a = static_cast<long long>(mTime > static_cast<U64>(LLONG_MAX) ? LLONG_MAX : mTime);
    long long b = static_cast<long long>(later.mTime > static_cast<U64>(LLONG_MAX) ? LLONG_MAX : later.mTime);
    // Both operands lie between 0 and LLONG_MAX, so the subtraction cannot overflow. From 100 to
    // 40 gives -60; a gap of 3000000000 gives INT_MAX.
    long long d = b - a;
    if (d > INT_MAX) return INT_MAX;
    if (d < INT_MIN) return INT_MIN;
    return static_cast<I32>(d);
}
