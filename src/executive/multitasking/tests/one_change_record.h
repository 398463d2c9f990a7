// A received parameter change of one entry: `count` values written from position 0.
#pragma once

#include <stdint.h>
#include <string.h>

#include "executive/parameters/TavoParameters.h"

// Builds the record in a single static buffer, so each call overwrites the one returned before.
inline ParamStructDataLocal* oneChangeRecord(const double* values, uint32_t count) {
    alignas(8) static char record[sizeof(ParamStructDataLocal) + 8 + 8 * 8];
    // The buffer has room for eight values; any beyond that are dropped.
    if (count > 8) count = 8;
    ParamStructDataLocal* rec = reinterpret_cast<ParamStructDataLocal*>(record);
    memset(record, 0, sizeof record);
    rec->partitions = TAVO_PARAM_NONE_HELD;
    rec->entries = 1;
    rec->values = static_cast<int32_t>(count);
    const int32_t position = 0;
    // With one entry, the position takes bytes 0-3, the count 4-7, and the values start at 8.
    memcpy(rec->data, &position, 4);
    memcpy(rec->data + 4, &count, 4);
    memcpy(rec->data + 8, values, 8u * count);
    return rec;
}
