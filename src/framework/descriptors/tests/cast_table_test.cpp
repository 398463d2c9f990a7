// The implicit-cast table of the native descriptors, row by row, and the cached accessor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/descriptors/NativeDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {

// The names of the sources of a target's table, in stored order.
template <class T>
std::vector<std::string> storedSources()
{
    auto const* d = dynamic_cast<NativeDescriptor<T> const*>(DescriptorHelper<T>::getDescriptor());
    std::vector<std::string> names;
    if (d == nullptr) return names;
    for (int i = 0; i < d->getImplicitCastCount(); ++i) names.push_back(d->getImplicitCastSource(i).get());
    return names;
}

struct Row {
    char const* target;
    std::vector<std::string> (*stored)();
    std::vector<std::string> sources;  // in registration order
};

std::vector<Row> const& rows()
{
    static std::vector<Row> const table = {
        {"Char", &storedSources<char>, {"I8", "U8"}},
        {"I8", &storedSources<signed char>, {"U8", "Char"}},
        {"U8", &storedSources<unsigned char>, {"I8", "Char"}},
        {"I16", &storedSources<short>, {"U16", "U8", "I8", "Char"}},
        {"U16", &storedSources<unsigned short>, {"I16", "U8", "I8", "Char"}},
        {"I32", &storedSources<int>, {"U32", "U16", "I16", "U8", "I8", "Char"}},
        {"U32", &storedSources<unsigned int>, {"I32", "U16", "I16", "U8", "I8", "Char"}},
        {"S64", &storedSources<long long>, {"U64", "U32", "I32", "U16", "I16", "U8", "I8", "Char"}},
        {"U64", &storedSources<unsigned long long>, {"S64", "U32", "I32", "U16", "I16", "U8", "I8", "Char"}},
        {"F32", &storedSources<float>, {"U64", "S64", "U32", "I32", "U16", "I16", "U8", "I8", "Char"}},
        {"F64", &storedSources<double>,
         {"U64", "S64", "U32", "I32", "U16", "I16", "U8", "I8", "Char", "Boolean"}},
        {"Boolean", &storedSources<bool>, {}},
    };
    return table;
}

class CastTableRow : public ::testing::TestWithParam<Row> {};

TEST_P(CastTableRow, HoldsExactlyItsSourcesInNameOrder) {
    Row const& row = GetParam();
    std::vector<std::string> expected = row.sources;
    // Stored order is the source names' order, whatever the registration order was.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(row.stored(), expected) << row.target;
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), row.target) == expected.end());
}

INSTANTIATE_TEST_SUITE_P(Rows, CastTableRow, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<Row> const& info) { return std::string(info.param.target); });

TEST(CastTable, HoldsSixtyOneEntriesInAll) {
    size_t total = 0;
    for (Row const& row : rows()) total += row.stored().size();
    EXPECT_EQ(total, 61u);
}

TEST(CastTable, RegisteringASourceTwiceKeepsTheFirst) {
    auto* d = const_cast<NativeDescriptor<int>*>(
        dynamic_cast<NativeDescriptor<int> const*>(DescriptorHelper<int>::getDescriptor()));
    ASSERT_NE(d, nullptr);
    int before = d->getImplicitCastCount();
    d->registerImplicitCast<unsigned int>();
    EXPECT_EQ(d->getImplicitCastCount(), before);
    // The kept caster still converts.
    unsigned int u = 4294967295u;
    int i = 0;
    EXPECT_EQ(d->set(Instance(&i, d), Instance(&u, DescriptorHelper<unsigned int>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(i, -1);
}

TEST(CastTable, LookupIsExactWithoutIsAWidening) {
    // A descriptor derived from U8 is-a U8, but the table is searched by exact name.
    static Descriptor* derived = new Descriptor(String("CastTableTest::Byte"), DescriptorHelper<unsigned char>::getDescriptor());
    Descriptor const* i16 = DescriptorHelper<short>::getDescriptor();
    unsigned char source = 7;
    short target = 1;
    EXPECT_EQ(i16->set(Instance(&target, i16), Instance(&source, derived)), STATUS_FAILURE);
    EXPECT_EQ(target, 1);
}

// A look-alike descriptor under a native's name (refused by the registry, so not the U32) found
// the U32 caster by its name, and its one-byte value was read as four.
TEST(CastTable, ALookAlikeUnderANativesNameFindsNoCaster) {
    static Descriptor* lookAlike = new Descriptor(String("U32"));
    ASSERT_NE(lookAlike, DescriptorHelper<unsigned int>::getDescriptor());
    auto const* i32 = dynamic_cast<NativeDescriptor<int> const*>(DescriptorHelper<int>::getDescriptor());
    ASSERT_NE(i32, nullptr);
    EXPECT_FALSE(i32->hasImplicitCast(lookAlike));
    EXPECT_TRUE(i32->hasImplicitCast(DescriptorHelper<unsigned int>::getDescriptor()));
    unsigned char oneByte = 7;
    int target = 1;
    EXPECT_EQ(i32->set(Instance(&target, i32), Instance(&oneByte, lookAlike)), STATUS_FAILURE);
    EXPECT_EQ(target, 1);
}

TEST(DescriptorHelperFirstUse, LaterCallsReturnTheCachedDescriptor) {
    Descriptor const* first = DescriptorHelper<unsigned short>::getDescriptor();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DescriptorHelper<unsigned short>::getDescriptor(), first);
    EXPECT_EQ(DescriptorHelper<void>::getDescriptor(), nullptr);
}

}  // namespace
