// Test helper: the error lines holding a fragment among those the capture sink
// (system/tests/log_capture.h) kept since its last clear.
#pragma once

#include <string>

#include "system/tests/log_capture.h"

inline int loggedErrors(char const* fragment)
{
    int n = 0;
    for (LogTest::Line const& line : LogTest::Capture::instance().lines())
        n += line.level == Log::ERROR && line.text.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}
