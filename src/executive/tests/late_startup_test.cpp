// Late start-up: the parameter page split, the step ratio of the status word (never 0, robust to
// decimal steps), the text of a real-time parameter report, and the link media that keep Bolt mode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "executive/TavoLateInit.h"

namespace {

TEST(LateStartup, ParameterPages) {
    struct Case {
        unsigned n;
        int perPage, pages, last;
    } cases[] = {{0, 0, 1, 0}, {1, 1, 1, 0}, {4060, 4060, 1, 0}, {4061, 4060, 2, 1}, {8120, 4060, 2, 0}, {9000, 4060, 3, 880}};
    for (const auto& c : cases) {
        int perPage = -1, pages = -1, last = -1;
        TavoSplitParameterPages(c.n, &perPage, &pages, &last);
        EXPECT_EQ(perPage, c.perPage) << c.n;
        EXPECT_EQ(pages, c.pages) << c.n;
        EXPECT_EQ(last, c.last) << c.n;
    }
}

// Regression: the ratio was truncated (0.0003 / 0.0001 gave 2) and could be 0 (a fixed step below
// the command-line step), which the status exchange divides by.
TEST(LateStartup, StepRatio) {
    struct Case {
        double fixed, command;
        unsigned ratio;
    } cases[] = {{0.001, 0.001, 1}, {0.0003, 0.0001, 3}, {0.002, 0.001, 2}, {0.0001, 0.001, 1},
                 {0.001, 0.0, 1},   {NAN, 0.001, 1},     {1e3, 1e-9, 65535}};
    for (const auto& c : cases) EXPECT_EQ(TavoStepRatio(c.fixed, c.command), c.ratio) << c.fixed << "/" << c.command;
}

// The media that carry Bolt mode between machines come from the media folders (BOLT in their
// medium.cmake) and the folderless media: FireWire, Corvane, InfiniBand and SCI, no other.
TEST(LateStartup, BoltCarryingLinkTypes) {
    struct Case {
        int type;
        int carries;
    } cases[] = {{0, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 0}, {8, 1}, {9, 1}, {10, 0}, {11, 1}, {12, 0}};
    for (const auto& c : cases) EXPECT_EQ(TavoLinkTypeCarriesBolt(c.type), c.carries) << c.type;
}

TEST(LateStartup, ParameterReportText) {
    char text[1024];
    TavoFormatParameterReport(text, sizeof text, "gain", 1.0);
    EXPECT_STREQ(text, "3FF0000000000000|gain");
    TavoFormatParameterReport(text, sizeof text, "neg", -2.5);
    EXPECT_STREQ(text, "C004000000000000|neg");
    std::string longName(2000, 'x');
    EXPECT_EQ(TavoFormatParameterReport(text, sizeof text, longName.c_str(), 0.0), 1023);
    EXPECT_EQ(std::string(text).size(), 1023u);
}

}  // namespace
