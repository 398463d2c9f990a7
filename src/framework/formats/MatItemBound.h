// MatItemBound: how many items (values, cells, structure fields) one matrix of a MAT file may
// yield: the element bound (FormatLimits::inflatedElementBytes) over the 8 bytes the least item
// takes once read (a double, a cell's or a field's tag). The MAT reader checks each matrix's shape
// against it over the tags, before the library allocates anything for the matrix: a small file's
// header may claim millions of items, each an allocation and a walk.
// Thread-safety: reads the bound as FormatLimits does.
#pragma once

#include <string>

#include "system/Types.h"

namespace MatItemBound {

constexpr U64 kLeastItemBytes = 8;

// The items one matrix may yield under the current element bound.
U64 items();
// Empty when `count` items of the kind `what` ("values", "cells", "structure fields") are within
// the bound; else why the matrix is refused, for a damage message.
std::string refusal(U64 count, char const* what);

}  // namespace MatItemBound
