// Checks a partition's record tests share: that address-table entries tile their record without
// gap or overlap, and the histogram of entries by element count.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>

#include "common/TavoAddressTables.h"

namespace PartitionTesting {

template <std::size_t N>
void expectTiles(const TavoField (&entries)[N], std::size_t recordBytes) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(entries[i].offset, next) << "entry " << i;
        EXPECT_GT(entries[i].count, 0u) << "entry " << i;
        EXPECT_EQ(entries[i].size, sizeof(double)) << "entry " << i;
        next = entries[i].offset + entries[i].count * sizeof(double);
    }
    EXPECT_EQ(next, recordBytes);
}

template <std::size_t N>
std::map<unsigned, unsigned> byCount(const TavoField (&entries)[N]) {
    std::map<unsigned, unsigned> histogram;
    for (const TavoField& e : entries) ++histogram[e.count];
    return histogram;
}

// The element index at which entry `i` starts.
template <std::size_t N>
std::size_t elementOf(const TavoField (&entries)[N], std::size_t i) {
    return entries[i].offset / sizeof(double);
}

}  // namespace PartitionTesting
