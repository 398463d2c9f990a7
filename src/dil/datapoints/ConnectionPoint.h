// Tavo::ConnectionPoint: one end of a connection: the identifier of a data point joined with the
// result of looking it up, reshaped so that a connection moves the selected part as one value:
//  - one element (count 1, the element type);
//  - 2 to SMALL_VECTOR_MAX_SIZE elements: the type registered as "Vector<item,n>", count 1;
//  - more: the type registered as "Tavo::LargeArray<item>", count = the number of elements;
//  - bits of a bit view: a bit view of the narrowest word holding them (BitArrayRealignment.h);
//    that word may lie at any byte of the original one, so it is read and written bytewise.
// A type of the vector or large-array kind is first split into its elements (explodeArray).
// itemDescriptor keeps the element type before reshaping (none for an unresolved point).
//
// A range is applied only inside the data: an element range that reaches past the point's
// elements or selects nothing, and a bit range outside the word, leave the point without data
// (no address, count 0) and are reported as a warning. The end marker selects up to the last
// element, or the highest bit of the word. A vector or large-array name that is not registered
// leaves the point without type.
//
// A value: it refers to data, descriptors and a group it does not own and shares its extra data
// with the results and points it was made from. Resolution runs where connections are made, not
// on the real-time thread (it may log and allocate); copying a resolved point is safe anywhere
// the extra data's count may be taken.
#pragma once

#include "dil/datapoints/DataPointInfo.h"
#include "dil/datapoints/QueryResult.h"

class Descriptor;

namespace Tavo {

class ConnectionPoint : public DataPoint::QueryResult {
public:
    static constexpr int SMALL_VECTOR_MAX_SIZE = 4;

    // The empty point: no data, no type, no group, no extra data, count 0, empty identifier.
    ConnectionPoint();
    // The point of the identifier, resolved over the result; an array item's range is applied.
    ConnectionPoint(DataPointInfo const& info, DataPoint::QueryResult const& result);
    // A point for a result without textual identifier: the identifier is parsed from the name of
    // the result's type (empty without type); the range [first, last] applies when applyRange.
    ConnectionPoint(DataPoint::QueryResult const& result, bool applyRange, int first, int last);
    // A copy of other on another address.
    ConnectionPoint(ConnectionPoint const& other, void* address);
    ConnectionPoint(ConnectionPoint const&) = default;
    ConnectionPoint& operator=(ConnectionPoint const&) = default;

    // Resolves the point again over another result; the identifier stays, itemDescriptor changes
    // only where resolution sets it.
    void set(DataPoint::QueryResult const& result, bool applyRange, int first, int last);
    // An identifier and a result that stand for this point, so that resolving them again
    // elsewhere gives this point back: a point of one value (an element, a vector, a bit view)
    // gives its bare base name, since its result already lies on the selection; a point of
    // several values gives its identifier followed by "[0:count-1]".
    void extractDataPoint(DataPointInfo& info, DataPoint::QueryResult& result) const;

    // Splits a vector or large-array type into its elements.
    void explodeArray();
    // Applies the inclusive range [first, last] of elements (or bits, for a bit view).
    void arrayTranslation(int first, int last);

    Descriptor const* itemDescriptor;
    DataPointInfo pointInfo;

private:
    void resolve(DataPoint::QueryResult const& result, bool applyRange, int first, int last);
    void translateElements(int first, int last);
    void translateBits(int first, int last);
    void refuseRange(int first, int last, int count, char const* unit);
};

}  // namespace Tavo
