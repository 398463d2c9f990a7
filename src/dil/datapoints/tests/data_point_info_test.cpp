// Data point identifiers: parsing of index lists, the range constructor, expansion into one
// identifier per range and the text form of one range.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dil/datapoints/DataPointInfo.h"
#include "framework/reflection/tests/log_capture.h"

namespace {

constexpr int END = DataPointInfo::END_INDEX;
typedef std::vector<std::pair<int, int>> Ranges;

std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

Ranges rangesOf(DataPointInfo const& info) {
    Ranges out;
    for (IndexingData const& r : info.mSubPoints) out.emplace_back(r.begin, r.end);
    return out;
}

std::vector<std::string> subPointIds(DataPointInfo const& info) {
    List<DataPointInfo> subs;
    info.getSubPoints(subs);
    std::vector<std::string> out;
    for (DataPointInfo const& s : subs) out.push_back(text(s.mId));
    return out;
}

struct ParseCase {
    char const* id;
    bool arrayItem;
    char const* base;
    int first;
    int last;
    Ranges ranges;
    std::vector<std::string> subPoints;
};

TEST(DataPointInfoTest, ParsesTheIndexListsOfTheCaseTable) {
    ParseCase const cases[] = {
        {"model/sig", false, "model/sig", 0, 0, {}, {"model/sig"}},
        {"sig[3]", true, "sig", 3, 3, {{3, 3}}, {"sig[3]"}},
        {"sig[2:5]", true, "sig", 2, 5, {{2, 5}}, {"sig[2:5]"}},
        {"sig[:5]", true, "sig", 0, 5, {{0, 5}}, {"sig[0:5]"}},
        {"sig[2:end]", true, "sig", 2, END, {{2, END}}, {"sig[2:end]"}},
        {"sig[2:endless]", true, "sig", 2, END, {{2, END}}, {"sig[2:end]"}},
        {"sig[0,3:4 7]", true, "sig", 0, 7, {{0, 0}, {3, 4}, {7, 7}}, {"sig[0]", "sig[3:4]", "sig[7]"}},
        {"sig[4,1]", true, "sig", 1, 4, {{4, 4}, {1, 1}}, {"sig[4]", "sig[1]"}},
        {"sig[1, 2]", true, "sig", 0, 2, {{1, 1}, {0, 0}, {2, 2}}, {"sig[1]", "sig[0]", "sig[2]"}},
        {"sig[]", true, "sig", 0, 0, {{0, 0}}, {"sig[0]"}},
        {"sig[1] x", true, "sig", 0, 1, {{1, 1}, {0, 0}}, {"sig[1]", "sig[0]"}},
        {"sig[5:2]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[3:]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[3:END]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[0:2147483647]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[0:2147483646]", true, "sig", 0, END, {{0, END}}, {"sig[0:end]"}},
        {"sig[3", true, "sig", END, -1, {}, {"sig"}},
        {"a]b[3", true, "a]b", END, -1, {}, {"a]b"}},
        {"a[1]/b[2:3]", true, "a[1]/b", 2, 3, {{2, 3}}, {"a[1]/b[2:3]"}},
        {"exch/DriverInterface/reg[2]", false, "exch/DriverInterface/reg[2]", 0, 0, {}, {"exch/DriverInterface/reg[2]"}},
        {"", false, "", 0, 0, {}, {""}},
        // Refused items (with a warning) leave no trace; the others stand on their own.
        {"sig[-3]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[1,-3,4]", true, "sig", 1, 4, {{1, 1}, {4, 4}}, {"sig[1]", "sig[4]"}},
        {"sig[99999999999]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[2:4294967298]", true, "sig", END, -1, {}, {"sig"}},
        {"sig[2147483646]", true, "sig", END - 1, END, {{END - 1, END}}, {"sig[2147483646:end]"}},
    };
    for (ParseCase const& c : cases) {
        SCOPED_TRACE(c.id);
        DataPointInfo info(String(c.id), String("ctx"));
        EXPECT_EQ(text(info.mId), c.id);
        EXPECT_EQ(info.isArrayItem, c.arrayItem);
        EXPECT_EQ(text(info.mBaseId), c.base);
        EXPECT_EQ(text(info.mContextInfo), "ctx");
        EXPECT_EQ(info.mFirstIndex, c.first);
        EXPECT_EQ(info.mLastIndex, c.last);
        EXPECT_EQ(rangesOf(info), c.ranges);
        EXPECT_EQ(subPointIds(info), c.subPoints);
    }
}

TEST(DataPointInfoTest, ProviderKindAndEmptyIdentifier) {
    EXPECT_EQ(DataPointInfo(String("x/DriverInterface"), String()).mPoviderType, DataPointProviders::DRIVER_INTERFACE);
    EXPECT_EQ(DataPointInfo(String("x/driverinterface[1]"), String()).mPoviderType, DataPointProviders::MODEL);
    DataPointInfo empty;
    DataPointInfo parsed{String(), String()};
    EXPECT_EQ(empty.mPoviderType, DataPointProviders::MODEL);
    EXPECT_EQ(empty.isArrayItem, parsed.isArrayItem);
    EXPECT_EQ(empty.mFirstIndex, parsed.mFirstIndex);
    EXPECT_EQ(empty.mLastIndex, parsed.mLastIndex);
    EXPECT_EQ(empty.mSubPoints.getCount(), 0);
}

TEST(DataPointInfoTest, MalformedItemsAreReportedAndSilentZerosWarned) {
    struct Case {
        char const* id;
        char const* fragment;
    } const cases[] = {
        {"sig[-3]", "is refused (a sign is not part of an index)"},
        {"sig[2:+3]", "is refused (a sign is not part of an index)"},
        {"sig[12345678901]", "is refused (the index does not fit 32 bits)"},
        {"sig[1, 2]", "has no number and reads as 0"},
        {"sig[1] x", "has no number and reads as 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        LogCapture log;
        DataPointInfo info(String(c.id), String());
        EXPECT_EQ(log.count(c.fragment), 1);
        EXPECT_EQ(log.count(c.id), 1);
    }
    LogCapture quiet;
    DataPointInfo fine(String("sig[0,3:4 7:end]"), String());
    EXPECT_EQ(quiet.total(), 0);
}

TEST(DataPointInfoTest, RangeConstructorKeepsOnlyTheOneRange) {
    DataPointInfo other(String("sig[0,3]"), String("ctx"));
    DataPointInfo one(other, 1, 1);
    EXPECT_EQ(text(one.mId), "sig[1]");
    EXPECT_EQ(rangesOf(one), (Ranges{{1, 1}}));
    EXPECT_TRUE(one.isArrayItem);
    EXPECT_EQ(text(one.mContextInfo), "ctx");
    DataPointInfo driver(DataPointInfo(String("a/DriverInterface/b"), String()), 0, 9);
    EXPECT_EQ(driver.mPoviderType, DataPointProviders::DRIVER_INTERFACE);
    EXPECT_EQ(text(driver.mId), "a/DriverInterface/b[0:9]");
}

TEST(DataPointInfoTest, SubPointsAppendAfterWhatTheListHolds) {
    List<DataPointInfo> out;
    out.pushBackItem(DataPointInfo(String("keep"), String()));
    DataPointInfo(String("sig[0,2:end]"), String("c")).getSubPoints(out);
    ASSERT_EQ(out.getCount(), 3);
    EXPECT_EQ(text(out[0].mId), "keep");
    EXPECT_EQ(text(out[1].mId), "sig[0]");
    EXPECT_EQ(text(out[2].mId), "sig[2:end]");
    EXPECT_EQ(out[2].mFirstIndex, 2);
    EXPECT_EQ(out[2].mLastIndex, END);
    EXPECT_TRUE(out[2].isArrayItem);
    EXPECT_EQ(out[2].mSubPoints.getCount(), 0);
    EXPECT_EQ(text(out[2].mContextInfo), "c");
}

TEST(DataPointInfoTest, ReformatIdTestsEqualIndicesFirst) {
    struct Case {
        int first, last;
        char const* expected;
    } const cases[] = {
        {4, 4, "sig[4]"}, {2, END, "sig[2:end]"}, {END, END, "sig[2147483647]"}, {2, 5, "sig[2:5]"},
    };
    for (Case const& c : cases) EXPECT_EQ(text(reformatId(String("sig"), c.first, c.last)), c.expected);
}

TEST(DataPointInfoTest, CopiesAreDeepAndOrderIsByText) {
    DataPointInfo a(String("sig[1:2]"), String("ctx"));
    DataPointInfo b = a;
    b.mSubPoints[0].begin = 9;
    b.mId = String("z");
    EXPECT_EQ(a.mSubPoints[0].begin, 1);
    EXPECT_EQ(text(a.mId), "sig[1:2]");
    a = a;
    EXPECT_EQ(text(a.mId), "sig[1:2]");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
}

}  // namespace
