// Checks a partition's record tests share: that address-table entries tile their record without
// gap or overlap, the histogram of entries by element count, and that the built tables span the
// partition's records.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>

#include "common/TavoAddressTables.h"
#include "executive/TavoExternal.h"

namespace PartitionTesting {

inline void expectTiles(const TavoField* entries, std::size_t n, std::size_t recordBytes) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(entries[i].offset, next) << "entry " << i;
        EXPECT_GT(entries[i].count, 0u) << "entry " << i;
        EXPECT_EQ(entries[i].size, sizeof(double)) << "entry " << i;
        next = entries[i].offset + entries[i].count * sizeof(double);
    }
    EXPECT_EQ(next, recordBytes);
}

template <std::size_t N>
void expectTiles(const TavoField (&entries)[N], std::size_t recordBytes) {
    expectTiles(entries, N, recordBytes);
}

inline std::map<unsigned, unsigned> byCount(const TavoField* entries, std::size_t n) {
    std::map<unsigned, unsigned> histogram;
    for (std::size_t i = 0; i < n; ++i) ++histogram[entries[i].count];
    return histogram;
}

template <std::size_t N>
std::map<unsigned, unsigned> byCount(const TavoField (&entries)[N]) {
    return byCount(entries, N);
}

// The element index at which entry `i` starts.
template <std::size_t N>
std::size_t elementOf(const TavoField (&entries)[N], std::size_t i) {
    return entries[i].offset / sizeof(double);
}

// TavoInitAdress builds `numParams` and `numSignals` entries whose first starts and whose last
// ends each record; TavoUnInitAdress empties them again.
template <class Params, class BlockIO>
void expectTablesSpan(const Params& params, unsigned numParams, const BlockIO& blockIO, unsigned numSignals) {
    TavoInitAdress();
    ASSERT_EQ(tavoNumParameters, numParams);
    ASSERT_EQ(tavoNumSignals, numSignals);
    const char* p = reinterpret_cast<const char*>(&params);
    const char* b = reinterpret_cast<const char*>(&blockIO);
    EXPECT_EQ(tavoParametersAdressMapping[0], p);
    const unsigned lastP = tavoNumParameters - 1, lastB = tavoNumSignals - 1;
    EXPECT_EQ(static_cast<const char*>(tavoParametersAdressMapping[lastP]) +
                  tavoParametersSizeMapping[lastP] * tavoParametersNumElementsMapping[lastP],
              p + sizeof params);
    EXPECT_EQ(tavoSignalsAdressMapping[0], b);
    EXPECT_EQ(static_cast<const char*>(tavoSignalsAdressMapping[lastB]) +
                  tavoSignalsSizeMapping[lastB] * tavoSignalsNumElementsMapping[lastB],
              b + sizeof blockIO);
    TavoUnInitAdress();
    EXPECT_EQ(tavoNumParameters, 0u);
    EXPECT_EQ(tavoNumSignals, 0u);
}

}  // namespace PartitionTesting
