// Print level, file column, masking and the print sink. The System log functions are replaced by
// capturing fakes (definitions in the executable take precedence over the shared library's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "executive/TavoPrint.h"

namespace {

struct LoggedLine {
    std::string kind;
    std::string text;
};
std::vector<LoggedLine> gLogged;

struct SunkLine {
    std::string trace;
    std::string text;
    int length;
};

void captureSink(void* context, const char* trace, const char* text, int length)
{
    static_cast<std::vector<SunkLine>*>(context)->push_back({trace != nullptr ? trace : "<plain>", text, length});
}

}  // namespace

extern "C" {
void logInfo(const char* text) { gLogged.push_back({"info", text}); }
void logInfoNoEnter(const char* text) { gLogged.push_back({"plain", text}); }
void logWarning(const char* text) { gLogged.push_back({"warning", text}); }
void logError(const char* text) { gLogged.push_back({"error", text}); }
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLogged.clear();
        global_print_level = ALWAYS_LEVEL;
        TavoIntDisabled = 0;
        unsetenv("PRINT_LOG_LEVEL");
        TavoSetPrintSink(captureSink, &mSunk);
    }
    void TearDown() override
    {
        TavoSetPrintSink(nullptr, nullptr);
        TavoIntDisabled = 0;
        global_print_level = ALWAYS_LEVEL;
        unsetenv("PRINT_LOG_LEVEL");
    }
    std::vector<SunkLine> mSunk;
};

TEST_F(PrintTest, PrintLogLevelWords)
{
    struct Case {
        const char* value;  // nullptr: unset
        int before;
        int expected;
    } cases[] = {
        {nullptr, 1, 4},        {"ALWAYS", 1, 4},    {"DEBUG_INIT", 4, 3}, {"DEBUG_RUN", 4, 2},
        {"DEBUG_ALL", 4, 1},    {"debug_init", 4, 4}, {"DEBUG_INIT ", 2, 2}, {"", 3, 3},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("PRINT_LOG_LEVEL");
        } else {
            setenv("PRINT_LOG_LEVEL", c.value, 1);
        }
        global_print_level = c.before;
        TavoRegisterPrints();
        EXPECT_EQ(global_print_level, c.expected) << (c.value ? c.value : "<unset>");
    }
}

// A word that is not a level is warned, naming the variable and quoting the value escaped and cut;
// a known word or an unset variable prints nothing.
TEST_F(PrintTest, UnknownPrintLogLevelIsWarned)
{
    struct Case {
        const char* value;
        const char* quoted;  // nullptr: no warning
    } cases[] = {
        {"DEBUG_RUN", nullptr},
        {"debug_init", "\"debug_init\""},
        {"", "\"\""},
        {"A\x1b[2J", "\"A\\x1b[2J\""},
        {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXX...\""},
    };
    for (const Case& c : cases) {
        gLogged.clear();
        setenv("PRINT_LOG_LEVEL", c.value, 1);
        global_print_level = ALWAYS_LEVEL;
        TavoRegisterPrints();
        if (c.quoted == nullptr) {
            EXPECT_TRUE(gLogged.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(gLogged.size(), 1u) << c.value;
        EXPECT_EQ(gLogged[0].kind, "warning");
        EXPECT_NE(gLogged[0].text.find("PRINT_LOG_LEVEL"), std::string::npos) << gLogged[0].text;
        EXPECT_NE(gLogged[0].text.find(c.quoted), std::string::npos) << gLogged[0].text;
        EXPECT_LT(gLogged[0].text.size(), 160u) << gLogged[0].text;
    }
}

// A budget lets a burst through per window and counts the rest; the first line after a quiet
// spell says how many were left out. A line flood from outside costs a few lines per window.
TEST_F(PrintTest, BudgetLimitsLinesPerWindowAndCountsTheRest)
{
    TavoPrintBudget b{};
    uint64_t leftOut = 99;
    const uint64_t t0 = 1000000;
    int printed = 0;
    for (int i = 0; i < 1000; ++i) printed += TavoPrintBudget_TakeAt(&b, t0 + static_cast<uint64_t>(i), &leftOut);
    EXPECT_EQ(printed, TAVO_PRINT_BUDGET_BURST);
    EXPECT_EQ(b.total, 1000u);
    EXPECT_EQ(b.suppressed, 1000u - TAVO_PRINT_BUDGET_BURST);
    // Still inside the window: counted, not printed.
    EXPECT_EQ(TavoPrintBudget_TakeAt(&b, t0 + TAVO_PRINT_BUDGET_WINDOW_MS - 1, &leftOut), 0);
    // The next window lets a line through and reports what was left out before it.
    EXPECT_EQ(TavoPrintBudget_TakeAt(&b, t0 + TAVO_PRINT_BUDGET_WINDOW_MS, &leftOut), 1);
    EXPECT_EQ(leftOut, 1001u - TAVO_PRINT_BUDGET_BURST);
    EXPECT_EQ(TavoPrintBudget_TakeAt(&b, t0 + TAVO_PRINT_BUDGET_WINDOW_MS + 1, &leftOut), 1);
    EXPECT_EQ(leftOut, 0u);

    TavoPrintBudget lines{};
    for (int i = 0; i < 200; ++i) TavoPrintBudgeted(&lines, TAVO_TRACE_WARNING, "refused %d", i);
    EXPECT_EQ(gLogged.size(), static_cast<size_t>(TAVO_PRINT_BUDGET_BURST));
}

// The printed form: the first line let through after a flood carries the count of the lines left
// out, in its own words, and the line after it none.
TEST_F(PrintTest, BudgetedLineAfterAFloodSaysHowManyWereNotShown)
{
    TavoPrintBudget lines{};
    for (int i = 0; i < 200; ++i) TavoPrintBudgeted(&lines, TAVO_TRACE_WARNING, "refused %d", i);
    ASSERT_EQ(gLogged.size(), static_cast<size_t>(TAVO_PRINT_BUDGET_BURST));
    // A quiet spell as long as the window: the window's start moved back instead of waiting it out.
    lines.windowStartMs -= TAVO_PRINT_BUDGET_WINDOW_MS;
    TavoPrintBudgeted(&lines, TAVO_TRACE_WARNING, "refused %d", 200);
    TavoPrintBudgeted(&lines, TAVO_TRACE_WARNING, "refused %d", 201);
    ASSERT_EQ(gLogged.size(), static_cast<size_t>(TAVO_PRINT_BUDGET_BURST) + 2);
    EXPECT_EQ(gLogged[TAVO_PRINT_BUDGET_BURST].kind, "warning");
    EXPECT_EQ(gLogged[TAVO_PRINT_BUDGET_BURST].text,
              "refused 200 (" + std::to_string(200 - TAVO_PRINT_BUDGET_BURST) + " more like this not shown)");
    EXPECT_EQ(gLogged[TAVO_PRINT_BUDGET_BURST + 1].text, "refused 201");
}

TEST_F(PrintTest, LeveledLinesFollowThePrintLevel)
{
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "start-up detail %d", 1);
    EXPECT_TRUE(gLogged.empty());

    setenv("PRINT_LOG_LEVEL", "DEBUG_INIT", 1);
    TavoRegisterPrints();
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "start-up detail %d", 2);
    TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_INFO, "run detail");
    ASSERT_EQ(gLogged.size(), 1u);
    // Below level 4 the line carries this file's base name as its column.
    EXPECT_EQ(gLogged[0].text, "print_test.cpp      : start-up detail 2");
}

TEST_F(PrintTest, FileColumnIsTwentyCharacters)
{
    TavoPrintDebug(TAVO_TRACE_INFO, "abcdefghijklmnopqrstuvwxy", "x");
    TavoPrintDebug(TAVO_TRACE_INFO, "short", "y");
    TavoPrintDebug(TAVO_TRACE_INFO, "", "z");
    ASSERT_EQ(gLogged.size(), 3u);
    EXPECT_EQ(gLogged[0].text, "abcdefghijklmnopqrst: x");
    EXPECT_EQ(gLogged[1].text, "short               : y");
    EXPECT_EQ(gLogged[2].text, "z");
    EXPECT_STREQ(TavoPrintFileColumn("/a/b/c.cpp"), "");  // level 4: no column
    global_print_level = DEB_RUN_LEVEL;
    EXPECT_STREQ(TavoPrintFileColumn("/a/b/c.cpp"), "c.cpp");
}

TEST_F(PrintTest, SeverityChoosesTheLogFunction)
{
    TavoPrintDebug(TAVO_TRACE_WARNING, "", "w");
    TavoPrintDebug(TAVO_TRACE_ERROR, "", "e");
    TavoPrintDebug(TAVO_TRACE_INFO, "", "i");
    TavoPrintDebug("other", "", "o");
    TavoPrint("plain %s\n", "text");
    ASSERT_EQ(gLogged.size(), 5u);
    EXPECT_EQ(gLogged[0].kind, "warning");
    EXPECT_EQ(gLogged[1].kind, "error");
    EXPECT_EQ(gLogged[2].kind, "info");
    EXPECT_EQ(gLogged[3].kind, "info");
    EXPECT_EQ(gLogged[4].kind, "plain");
    EXPECT_EQ(gLogged[4].text, "plain text\n");
    // The severity prefix is not part of the text.
    EXPECT_EQ(gLogged[0].text, "w");
}

TEST_F(PrintTest, NullFormatPrintsNothing)
{
    TavoPrint(nullptr);
    TavoPrintDebug(TAVO_TRACE_ERROR, "", nullptr);
    EXPECT_TRUE(gLogged.empty());
    EXPECT_TRUE(mSunk.empty());
}

TEST_F(PrintTest, LongTextIsCutAt511Characters)
{
    std::string longText(2000, 'a');
    TavoPrint("%s", longText.c_str());
    TavoPrintDebug(TAVO_TRACE_INFO, "file", "%s", longText.c_str());
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_EQ(gLogged[0].text.size(), 511u);
    EXPECT_EQ(gLogged[1].text.size(), 511u);
    EXPECT_EQ(gLogged[1].text.substr(0, 22), "file                : ");
    ASSERT_EQ(mSunk.size(), 2u);
    EXPECT_EQ(mSunk[0].length, 511);
    // A cut line keeps the line end it was printed with.
    TavoPrint("%s\n", longText.c_str());
    ASSERT_EQ(gLogged.size(), 3u);
    EXPECT_EQ(gLogged[2].text.size(), 511u);
    EXPECT_EQ(gLogged[2].text.back(), '\n');
    EXPECT_EQ(gLogged[0].text.back(), 'a') << "a print without a line end gets none";
}

TEST_F(PrintTest, MaskedInterruptsDropInformationButNotWarnings)
{
    TavoIntDisabled = 1;
    TavoPrint("plain\n");
    TavoPrintDebug(TAVO_TRACE_INFO, "", "info");
    TavoPrintDebug(TAVO_TRACE_WARNING, "", "warning");
    TavoPrintDebug(TAVO_TRACE_ERROR, "", "error");
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_EQ(gLogged[0].text, "warning");
    EXPECT_EQ(gLogged[1].text, "error");
    // The host sink is never called while interrupts are masked.
    EXPECT_TRUE(mSunk.empty());
}

TEST_F(PrintTest, SinkReceivesEveryPrintWithItsSeverity)
{
    TavoPrint("p%d\n", 1);
    TavoPrintDebug(TAVO_TRACE_WARNING, "f.cpp", "careful");
    ASSERT_EQ(mSunk.size(), 2u);
    EXPECT_EQ(mSunk[0].trace, "<plain>");
    EXPECT_EQ(mSunk[0].text, "p1\n");
    EXPECT_EQ(mSunk[0].length, 3);
    EXPECT_EQ(mSunk[1].trace, TAVO_TRACE_WARNING);
    EXPECT_EQ(mSunk[1].text, "f.cpp               : careful");
    TavoSetPrintSink(nullptr, nullptr);
    TavoPrint("after\n");
    EXPECT_EQ(mSunk.size(), 2u);
}

// What the System log writes for the captured lines: a line without its own "\n" gets one.
std::string asWritten(const std::vector<LoggedLine>& lines)
{
    std::string out;
    for (const LoggedLine& l : lines) {
        out += l.text;
        if (l.text.empty() || l.text.back() != '\n') out += '\n';
    }
    return out;
}

TEST_F(PrintTest, BatchWritesWhatOnePrintPerLineWritesInFewerPrints)
{
    const std::string longLine(TAVO_PRINT_BATCH_TEXT + 20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        size_t mostPrints;
    } cases[] = {
        {"short lines", {"========== Step [5] ==========", "Probe:\n\t\tstart = 1.0, stop = 2.0, duration = 1.000", "",
                         " Number of Overruns: 0\n"}, 1},
        {"lines beyond the room", std::vector<std::string>(60, "Multi-Receive:\n\t\tstart = 0.921817821, stop = 0.921943427"), 10},
        {"a line longer than the room", {"before", longLine, "after"}, 3},
    };
    for (const Case& c : cases) {
        gLogged.clear();
        mSunk.clear();
        for (const std::string& l : c.lines) TavoPrintDebug(TAVO_TRACE_INFO, "", "%s", l.c_str());
        const std::string oneByOne = asWritten(gLogged);
        gLogged.clear();
        mSunk.clear();
        TavoPrintBatch batch;
        TavoPrintBatch_Start(&batch, TAVO_TRACE_INFO, "");
        for (const std::string& l : c.lines) TavoPrintBatch_Line(&batch, "%s", l.c_str());
        TavoPrintBatch_Flush(&batch);
        TavoPrintBatch_Flush(&batch);  // nothing left: prints nothing
        EXPECT_EQ(asWritten(gLogged), oneByOne) << c.name;
        EXPECT_LE(gLogged.size(), c.mostPrints) << c.name;
        EXPECT_EQ(mSunk.size(), gLogged.size()) << c.name;
        for (const LoggedLine& l : gLogged) {
            EXPECT_EQ(l.kind, "info") << c.name;
            if (l.text.find('x') == std::string::npos) {
                EXPECT_LE(l.text.size(), size_t(TAVO_PRINT_BATCH_TEXT)) << c.name;
            }
        }
    }
}

TEST_F(PrintTest, BatchWithAFileColumnPrintsEachLineWithIt)
{
    TavoPrintBatch batch;
    TavoPrintBatch_Start(&batch, TAVO_TRACE_WARNING, "f.cpp");
    TavoPrintBatch_Line(&batch, "one %d", 1);
    TavoPrintBatch_Line(&batch, "two");
    TavoPrintBatch_Flush(&batch);
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_EQ(gLogged[0].kind, "warning");
    EXPECT_EQ(gLogged[0].text, "f.cpp               : one 1");
    EXPECT_EQ(gLogged[1].text, "f.cpp               : two");
}
