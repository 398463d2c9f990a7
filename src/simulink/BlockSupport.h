// Helpers shared by the C S-function blocks: the print rule of their messages and the checks of
// their numeric parameters at the sizes callback.
//
// Thread-safety: none; the callbacks run on the model's thread.
#pragma once

#include "executive/TavoPrint.h"
#include "sfunction/SFunction.h"

// Prints a block line of `level` when the print level allows it; the block's source name is the
// file column below level 4 only.
#define TAVO_BLOCK_PRINT(level, trace, column, ...)                                         \
    do {                                                                                    \
        if (global_print_level <= (level))                                                  \
            TavoPrintDebug((trace), global_print_level < 4 ? (column) : "", __VA_ARGS__);  \
    } while (0)

namespace TavoBlocks {

// The first value of parameter `index` truncated toward zero into `value`: true; false when the
// parameter is missing, empty, not finite or outside the 32-bit range (`value` untouched).
bool paramInt(const SimStruct* S, int index, int* value);
// The first value of parameter `index`: true; false when missing or empty.
bool paramDouble(const SimStruct* S, int index, double* value);

// Checks that parameters `indices` (0-based) each hold a number usable as an integer (or as a
// double when `asDouble`); on the first that does not, formats "<block> (<path>): parameter N is
// not a usable number." into `buffer`, points the error status at it and returns false.
bool checkNumericParams(SimStruct* S, const char* block, const int* indices, int count, bool asDouble,
                        char* buffer, int size);

}  // namespace TavoBlocks
