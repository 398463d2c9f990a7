// The slave partition lv1's records against the model: the address-table entries tile the records,
// their counts by element count, where each holder's entries begin, and the values the arithmetic
// and the children read.
#include <gtest/gtest.h>

#include <string>

#include "executive/TavoExternal.h"

#include "common/tests/RecordChecks.h"
#include "../zelnet_3_ss_lv1_records.h"

namespace {

using namespace PartitionTesting;

const double* element(std::size_t i) { return reinterpret_cast<const double*>(&zelnet_3_ss_lv1_P) + i; }

TEST(Lv1Records, EntriesTileTheRecords) {
    expectTiles(Lv1::kParamFields, sizeof(Lv1::Params));
    expectTiles(Lv1::kSignalFields, sizeof(Lv1::BlockIO));
}

TEST(Lv1Records, EntriesByElementCount) {
    const std::map<unsigned, unsigned> params = {{1, 111}, {2, 118}, {4, 5}, {6, 2}, {8, 10}, {9, 5}, {12, 5}};
    EXPECT_EQ(byCount(Lv1::kParamFields), params);
    const std::map<unsigned, unsigned> signals = {{1, 3}, {2, 1}, {5, 1}, {6, 30}, {55, 15}};
    EXPECT_EQ(byCount(Lv1::kSignalFields), signals);
}

TEST(Lv1Records, HoldersStartWhereTheModelPlacesThem) {
    struct Case {
        std::size_t entry, element;
    } cases[] = {
        {7, 17},      // child 0 (Send2)
        {13, 26},     // stop counter increment
        {16, 30},     // child 1 (Send1)
        {18, 33},     // child 2 (Receive_1)
        {24, 42},     // B36's thresholds
        {26, 44},     // child 3 (B36)
        {67, 143},    // B36's gains
        {72, 148},    // child 4 (B39)
        {118, 252},   // child 5 (B33)
        {164, 356},   // child 6 (B34)
        {210, 460},   // child 7 (B35)
        {251, 559},   // B35's gains
        {254, 562},   // the two unread gains
    };
    for (const Case& c : cases) EXPECT_EQ(elementOf(Lv1::kParamFields, c.entry), c.element) << "entry " << c.entry;
}

std::string text(const double* dims) {
    std::string s;
    for (int i = 0; i < dims[1]; ++i) s += static_cast<char>(dims[2 + i]);
    return s;
}

TEST(Lv1Records, SolverGroups) {
    const std::size_t offsets[22] = {2, 12, 15, 29, 32, 38, 40, 51, 61, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 96, 99};
    const char* names[5] = {"System36", "System39", "System33", "System34", "System35"};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t group = 42 + 104 * k;
        EXPECT_EQ(element(group)[0], 0.5);
        EXPECT_EQ(element(group)[1], 0.5);
        for (std::size_t option = 0; option < 22; ++option) {
            const double* dims = element(group + offsets[option]);
            const bool empty = option == 5 || option == 19 || option == 21;
            EXPECT_EQ(dims[0], empty ? 0.0 : 1.0) << "block " << k << " option " << option;
            if (option == 17) {
                EXPECT_EQ(dims[2], k == 2 ? 1.0 : 0.0) << "thread-count tuning of block " << k;
            }
        }
        EXPECT_EQ(text(element(group + 2)), names[k]);
        EXPECT_EQ(text(element(group + 15)), "LV_CP_pf.xls");
        EXPECT_EQ(element(group + 101)[0], 0.017453292519943295);
        EXPECT_EQ(element(group + 102)[0], 0.017453292519943295);
        EXPECT_EQ(element(group + 103)[0], 1e-06);
    }
}

TEST(Lv1Records, OwnAndLinkValues) {
    struct Case {
        std::size_t index;
        double value;
    } cases[] = {{0, 6374.144710164235}, {3, 0.2645245657802096}, {4, -119.7354754342198}, {5, 120.2645245657802},
                 {6, 3.86}, {11, 11.34}, {12, 120}, {16, 120}, {19, 1}, {22, 0}, {25, 0.01}, {26, 0}, {27, 0},
                 {32, 1}, {35, 1}, {38, 5}, {41, 0.01}, {562, 0.0001574591643244434}, {563, 0.0001574591643244434}};
    for (const Case& c : cases) EXPECT_EQ(*element(c.index), c.value) << "element " << c.index;
}

TEST(Lv1Records, SignalsWhereTheChildrenAndStepsFindThem) {
    struct Case {
        std::size_t entry, element;
    } cases[] = {{1, 1}, {2, 3}, {3, 8}, {4, 14}, {5, 20}, {6, 75}, {7, 81}, {12, 209}, {21, 410}, {30, 611},
                 {39, 812}, {47, 958}, {48, 1013}, {49, 1014}};
    for (const Case& c : cases) EXPECT_EQ(elementOf(Lv1::kSignalFields, c.entry), c.element) << "signal " << c.entry;
}

// The partition's address tables: built from its own field lists over its own records, and
// released again.
TEST(Lv1Records, AddressTablesSpanTheRecords) { expectTablesSpan(zelnet_3_ss_lv1_P, 256u, zelnet_3_ss_lv1_B, 50u); }

}  // namespace
