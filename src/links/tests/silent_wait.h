// What the links' tests check of a wait for a silent peer: that it ended within its bound plus a
// small margin, and that its message says how long it waited.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace LinkTest {

// How long past its bound a wait may end on a loaded machine; a wait of a few bounds is a fault.
constexpr long kMarginMs = 400;

// A silent peer's message with steps of 1 ms: `head`, then "N steps", N at least the bound and at
// most what the test measured (the message gives the time waited, not the bound).
inline void expectWaited(const char* msg, const char* head, long boundMs, long measuredMs)
{
    const size_t n = strlen(head);
    ASSERT_EQ(strncmp(msg, head, n), 0) << msg;
    char* end = nullptr;
    long steps = strtol(msg + n, &end, 10);
    EXPECT_STREQ(end, " steps") << msg;
    EXPECT_GE(steps, boundMs) << msg;
    EXPECT_LE(steps, measuredMs + 1) << msg;
}

}  // namespace LinkTest
