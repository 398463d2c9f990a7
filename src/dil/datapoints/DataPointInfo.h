// DataPointInfo: the parsed identifier of a data point: a "/" path, optionally followed by an
// index list in square brackets that selects elements of an array point or bits of a bit view
// ("sig[3]", "sig[2:5]", "sig[2:end]", "sig[0,4:6 9]"). It keeps the text, the base name (the
// text before the last "["), the accepted index ranges in the order written, the lowest and
// highest selected index and the kind of provider. reformatId writes one range back as text.
//
// Parsing never fails: an index item that cannot be read (a signed index, an index beyond a
// 32-bit value) is refused with a warning and leaves no range; an item without a number reads as
// 0, as connection files rely on, with a warning. An identifier whose items were all refused
// selects nothing (mFirstIndex 2147483647, mLastIndex -1), which a connection point refuses.
//
// A value: copies are deep; not thread-safe (the owner guards it). Ordered by mId.
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/TypeTraits.h"
#include "system/Types.h"

// The kinds of provider a data point identifier belongs to.
struct DataPointProviders {
    enum Type : I32 {
        MODEL = 0,             // the model and ordinary exchangers
        DRIVER_INTERFACE = 1,  // a driver interface: its identifier contains "DriverInterface"
    };
};

// One inclusive index range; an end of TypeTraits<int>::MAXIMUM means up to the last element.
struct IndexingData {
    I32 begin;
    I32 end;
};

class DataPointInfo {
public:
    // The end marker: up to the last element.
    static constexpr int END_INDEX = TypeTraits<int>::MAXIMUM;

    // The empty identifier (the same as parsing an empty text).
    DataPointInfo();
    // Parses the identifier text; contextInfo travels with it unread.
    DataPointInfo(String const& id, String const& contextInfo);
    // The single range [first, last] of other (its base, context and provider; not validated).
    DataPointInfo(DataPointInfo const& other, int first, int last);

    // Appends one identifier per range, or the bare base name when there is none.
    void getSubPoints(List<DataPointInfo>& out) const;
    // The bare base name as an identifier: no range, not an array item, same context and provider.
    DataPointInfo withoutRange() const;

    bool operator<(DataPointInfo const& other) const { return mId < other.mId; }
    bool operator==(DataPointInfo const& other) const { return mId == other.mId; }

    String mId;
    String mBaseId;
    String mContextInfo;
    I32 mFirstIndex;
    I32 mLastIndex;
    List<IndexingData> mSubPoints;
    bool isArrayItem;
    DataPointProviders::Type mPoviderType;
};

// "base[first]", "base[first:end]" or "base[first:last]".
String reformatId(String const& baseId, int first, int last);
