// What the model sources of the single-rate partitions (the master and lv1) write alike: their
// description at the one 10 ms base rate with the final time of their generation, from their
// child table and their three records.
//
// Thread-safety: constant data, built before main. Ownership: the records are the caller's.
#pragma once

#include "common/TavoPartition.h"

namespace PartitionEntry {

template <int N, class BlockIO, class Params, class Work>
constexpr TavoPartitionDesc singleRate(const char* model, const TavoChildDesc (&children)[N], BlockIO& blockIO,
                                       Params& params, Work& work, int numBlocks, int numBlockIO,
                                       int numParamElements) {
    return {model, 1, 0.01, {0.01, 0.0}, {0.0, 0.0}, {0, 0}, 100.0, 0,
            &blockIO, sizeof blockIO, &params, sizeof params, &work, sizeof work, N, children,
            numBlocks, numBlockIO, numParamElements};
}

}  // namespace PartitionEntry
