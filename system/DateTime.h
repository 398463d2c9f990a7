// DateTime: a point in time as seconds since 1970 UTC, kept in 64 bits (no 2038 or 2106 limit).
// Text form: local time "YYYY-MM-DD hh:mm:ss". The default value is 0; callers set the current
// time explicitly. A DateTime is a value: not thread-safe, the owner guards it.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class DateTime {
public:
    DateTime() : mTime(0) {}
    explicit DateTime(U64 seconds) : mTime(seconds) {}

    // Appends the local time as "YYYY-MM-DD hh:mm:ss"; returns the characters appended.
    int toString(String& out) const;
    // Accepts that form (read as local time) or a plain decimal count of seconds, blanks around
    // ignored. Anything else (or a time before 1970) leaves the value unchanged and gives false.
    bool set(String const& text);

    static DateTime getCurrent();
    // later - this in seconds, saturated to the 32-bit range.
    I32 getDeltaSeconds(DateTime const& later) const;

    U64 getTime() const { return mTime; }
    void setTime(U64 seconds) { mTime = seconds; }

    bool operator==(DateTime const& other) const { return mTime == other.mTime; }
    bool operator!=(DateTime const& other) const { return mTime != other.mTime; }
    bool operator<(DateTime const& other) const { return mTime < other.mTime; }

private:
    U64 mTime;
};
