// The master partition's records against the model: the address-table entries tile the records,
// their counts by element count, where each holder's entries begin, and the values that the
// arithmetic and the children read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "executive/TavoExternal.h"

#include "../zelnet_1_sm_14_records.h"
#include "common/TavoPartitionData.h"
#include "common/tests/RecordChecks.h"

namespace {

using namespace PartitionTesting;

const double* element(std::size_t i) { return reinterpret_cast<const double*>(&zelnet_1_sm_14_P) + i; }

TEST(Sm14Records, EntriesTileTheRecords) {
    expectTiles(Sm14::kParamFields, sizeof(Sm14::Params));
    expectTiles(Sm14::kSignalFields, sizeof(Sm14::BlockIO));
}

TEST(Sm14Records, EntriesByElementCount) {
    const std::map<unsigned, unsigned> params = {{1, 108}, {2, 104}, {4, 2}, {6, 1}, {8, 3}, {9, 1}, {12, 1}, {19, 1}};
    EXPECT_EQ(byCount(Sm14::kParamFields), params);
    const std::map<unsigned, unsigned> signals = {{1, 20}, {2, 11}};
    EXPECT_EQ(byCount(Sm14::kSignalFields), signals);
}

TEST(Sm14Records, HoldersStartWhereTheModelPlacesThem) {
    struct Case {
        std::size_t entry, element;
    } cases[] = {
        {6, 6},      // child 0 (Send10)
        {54, 78},    // stop counter increment
        {61, 87},    // child 8 (Receive_1)
        {67, 96},    // gain of receive block 1
        {68, 97},    // child 9
        {109, 156},  // gain of receive block 7
        {110, 157},  // child 15
        {116, 166},  // gain of receive block 8
        {120, 170},  // child 16 (Solver)
        {161, 274},  // child 17 (Send1)
        {163, 277},  // degrees-to-radians factor
        {167, 281},  // child 18
        {191, 337},  // child 19
        {215, 385},  // output scale
        {217, 387},  // child 20
        {219, 390},  // its initial values: dimension entry (2, 1)
    };
    for (const Case& c : cases) EXPECT_EQ(elementOf(Sm14::kParamFields, c.entry), c.element) << "entry " << c.entry;
    EXPECT_EQ(element(390)[0], 2.0);
    EXPECT_EQ(element(390)[1], 1.0);
}

TEST(Sm14Records, SolverParameterArraysStartAtTheirOffsets) {
    const std::size_t offsets[22] = {0, 8, 11, 32, 35, 41, 43, 54, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 99, 102};
    std::size_t entry = 120;
    for (std::size_t option = 0; option < 22; ++option) {
        const std::size_t at = elementOf(Sm14::kParamFields, entry);
        EXPECT_EQ(at, 170 + offsets[option]) << "option " << option;
        const double rows = element(at)[0], cols = element(at)[1];
        entry += rows * cols > 0 ? 2 : 1;
    }
    EXPECT_EQ(entry, 161u);
}

std::string text(const double* dims) {
    std::string s;
    for (int i = 0; i < dims[1]; ++i) s += static_cast<char>(dims[2 + i]);
    return s;
}

TEST(Sm14Records, ChildParameterValues) {
    const Sm14::Params& p = zelnet_1_sm_14_P;
    // Destination nodes of the sends in child order, source nodes of the receives.
    const double sendNodes[8] = {9, 10, 3, 4, 5, 6, 7, 8};
    for (int c = 0; c < 8; ++c) {
        const double* block = element(6 + 9 * c);
        EXPECT_EQ(block[2], sendNodes[c]) << "child " << c;
        EXPECT_EQ(block[5], 0.0);
        EXPECT_EQ(block[8], 0.01);
    }
    for (int k = 0; k < 8; ++k) {
        const double* block = element(87 + 10 * k);
        EXPECT_EQ(block[2], 3 + k);
        EXPECT_EQ(block[5], 2.0);
        EXPECT_EQ(block[8], 0.01);
        EXPECT_EQ(block[9], 100.0) << "gain of receive block " << k + 1;
    }
    EXPECT_EQ(text(p.Solver_SolverName_Size), "System");
    EXPECT_EQ(text(p.Solver_Workbook_Size), "dOVU14Pins_ELV.xlsx");
    EXPECT_EQ(text(p.TvWriteFile_FileName_Size), "V_LD_mag.mat");
    EXPECT_EQ(text(p.TvWriteFile1_Variable_Size), "P_11");
    EXPECT_EQ(text(p.TvWriteFile_P12_Size), ".\\");
    EXPECT_EQ(p.TvWriteFile_P6[0], 800000.0);
    EXPECT_EQ(p.TvWriteFile1_P9[0], 80000.0);
    EXPECT_EQ(p.Solver_FmuPath_Size[0] + p.Solver_FmuPath_Size[1], 0.0);
    EXPECT_EQ(p.Solver_Mode[0], 1.0);
}

TEST(Sm14Records, OwnValues) {
    struct Case {
        std::size_t index;
        double value;
    } cases[] = {{0, 52.48638810814779}, {1, 11000}, {2, 121}, {3, 3.5}, {4, 1.8}, {5, 0.01},
                 {78, 0}, {84, 1.5}, {85, 0}, {86, 1}, {167, 0.01}, {168, 0.5}, {169, 0.5},
                 {277, 0.017453292519943295}, {278, 0.01}, {279, 1}, {280, 0.017453292519943295},
                 {385, 0.5773502691896258}, {386, 57.29577951308232}};
    for (const Case& c : cases) EXPECT_EQ(*element(c.index), c.value) << "element " << c.index;
}

TEST(Sm14Records, SignalsWhereTheChildrenAndStepsFindThem) {
    struct Case {
        std::size_t entry, element;
    } cases[] = {{1, 1}, {2, 3}, {3, 5}, {4, 6}, {11, 20}, {12, 22}, {13, 23}, {14, 24}, {21, 31}, {22, 32}, {26, 36}, {29, 39}, {30, 40}};
    for (const Case& c : cases) EXPECT_EQ(elementOf(Sm14::kSignalFields, c.entry), c.element) << "signal " << c.entry;
}

// The partition's address tables: built from its own field lists over its own records, and
// released again.
TEST(Sm14Records, AddressTablesSpanTheRecords) { expectTablesSpan(zelnet_1_sm_14_P, 221u, zelnet_1_sm_14_B, 31u); }

}  // namespace

// The host's values reach the model by name: the control-signals file names both elements of
// the parameter-receive block's output, by byte offset in it.
TEST(Sm14Records, ControlSignalsCoverTheHostValues) {
    const TavoAddressTableLayout* layout = TavoPartition_AddressLayout();
    ASSERT_EQ(layout->numControls, 2u);
    char dir[] = "/tmp/tavo_sm14_ctl_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(TavoAddressTables_WriteDataFiles(layout, dir), 0);
    std::string folder(dir);
    std::string path = folder + "/TavoControlSignalsCreator.data";
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(text, n), "TvComm1_Receive_1\n0\nF64\n1\nTvComm1_Receive_2\n8\nF64\n1\n");
    std::size_t end = 0;
    for (uint32_t i = 0; i < layout->numControls; ++i)
        end = std::max(end, layout->controlFields[i].offset + layout->controlFields[i].size * layout->controlFields[i].count);
    EXPECT_EQ(end, sizeof zelnet_1_sm_14_B.HostValues);
    for (const char* name : {"TavoControlSignalsCreator.data", "TavoRealTimeParametersCreator.data",
                             "TavoAcquisitionSourcesCreator.data"})
        std::remove((folder + "/" + name).c_str());
    rmdir(dir);
}
