// A partition's description under the model name it registers as (TavoPartition_ModelName: its
// own, or the test variants' TAVO_TEST_MODEL_NAME): the blocks take the model name from the front
// of their paths (their link memory is named after it), so every child path is rebuilt with it.
//
// Thread-safety: registration only (main thread, once). Ownership: the caller's static storage.
#pragma once

#include <stdio.h>
#include <string.h>

#include "common/TavoPartition.h"

namespace PartitionRename {

constexpr size_t kMaxPath = 192;

template <int N>
const TavoPartitionDesc* renamed(const TavoPartitionDesc& desc, TavoPartitionDesc& out, TavoChildDesc (&children)[N],
                                 char (&paths)[N][kMaxPath]) {
    static_assert(N <= TAVO_MAX_CHILDREN, "too many children");
    out = desc;
    out.modelName = TavoPartition_ModelName(desc.modelName);
    const size_t prefix = strlen(desc.modelName);
    for (int i = 0; i < N && i < desc.numChildren; ++i) {
        children[i] = desc.children[i];
        snprintf(paths[i], kMaxPath, "%s%s", out.modelName, desc.children[i].path + prefix);
        children[i].path = paths[i];
    }
    out.children = children;
    return &out;
}

// Registers the partition of N children under its renamed description: the entry point every
// partition's registration function is. The renamed copy lives in this function's statics, one
// set per child count (a process holds one partition).
template <int N>
void* registerRenamed(TavoRoot* root, const TavoPartitionDesc& desc) {
    static TavoPartitionDesc partition;
    static TavoChildDesc children[N];
    static char paths[N][kMaxPath];
    return TavoPartition_Register(root, renamed(desc, partition, children, paths));
}

}  // namespace PartitionRename
