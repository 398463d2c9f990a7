// Tavo::DataPoint::QueryResult: the answer of a data point lookup: where the data lie (the
// address of the first element and the type of one element), how many elements follow one
// another, the extra data and the connection group. A value that refers to data, descriptor and
// group without owning them, and shares its extra data with every copy (the last holder of the
// extra data deletes it). The default result is the empty one: no data, count 1.
// Thread-safety: a value; sharing the extra data between threads is safe (Tavo::SharedPtr).
#pragma once

#include "dil/connections/ConnectionGroup.h"
#include "dil/datapoints/ExtraData.h"
#include "framework/reflection/Instance.h"
#include "system/RefCounted.h"
#include "system/Types.h"

namespace Tavo {
namespace DataPoint {

class QueryResult {
public:
    QueryResult() : group(nullptr), numDataPoint(1) {}
    QueryResult(Instance const& value, int count) : instance(value), group(nullptr), numDataPoint(count) {}
    QueryResult(Instance const& value, ConnectionGroup* aGroup, Tavo::SharedPtr<ExtraData> const& extra, int count)
        : instance(value), group(aGroup), instanceExtraData(extra), numDataPoint(count) {}
    // Copies share the extra data; assignment takes the source's before letting go of its own, so
    // self-assignment keeps it alive, and an extra data already being destroyed is not taken.
    QueryResult(QueryResult const&) = default;
    QueryResult& operator=(QueryResult const&) = default;

    Instance instance;
    ConnectionGroup* group;
    Tavo::SharedPtr<ExtraData> instanceExtraData;
    I32 numDataPoint;
};

}  // namespace DataPoint
}  // namespace Tavo
