// DataPointsResolver: pairs the pieces of two data point identifiers (their index ranges) so that
// each pair holds the same number of elements and can be joined by one connection. "sig[0:5]"
// against "pt[0:2,3:5]" gives (sig[0:2], pt[0:2]) and (sig[3:5], pt[3:5]). A fixed-size vector
// point without index list counts its vector elements. Pairing goes on until both sides are used
// up: element counts (not spans) must agree, and no element is left unconnected; otherwise the
// resolution fails. A range outside its point fails too.
// UsedModifier: a modifier list that reduces to one modifier is used as that modifier.
// Thread-safety: values on the caller's stack.
#pragma once

#include "dil/connections/Modifiers.h"
#include "dil/datapoints/DataPointInfo.h"
#include "dil/datapoints/QueryResult.h"
#include "system/List.h"
#include "system/SharedPtr.h"

namespace Tavo {

class DataPointResolver {
public:
    DataPointResolver(DataPointInfo const& info, DataPoint::QueryResult const& result);
    // False once the side is used up.
    bool hasCurrent() const { return mCurrent < mPoints.getCount(); }
    bool isValid() const { return mValid; }
    int currentCount() const { return mCurrentCount; }
    int totalCount() const { return mTotalCount; }
    // Takes k elements (k <= currentCount()) of the current piece into piece.
    void use(int k, DataPointInfo& piece);
    DataPoint::QueryResult const& result() const { return mResult; }

private:
    // Elements of a piece, -1 when it lies outside the point.
    int countOf(DataPointInfo const& piece) const;
    void enter(int index);

    List<DataPointInfo> mPoints;
    DataPoint::QueryResult mResult;
    int mTotalCount;
    int mCurrent;
    int mCurrentCount;
    bool mValid;
};

class DataPointsResolver {
public:
    struct DataPointPair {
        DataPointInfo first;
        DataPointInfo second;
    };
    // 0 with the pairs and the adapted results, or -1 (nothing logged).
    Status resolve(DataPointInfo const& first, DataPoint::QueryResult const& firstResult, DataPointInfo const& second,
                   DataPoint::QueryResult const& secondResult);

    DataPoint::QueryResult mFirstResult;
    DataPoint::QueryResult mSecondResult;
    List<DataPointPair> mPairs;
};

class UsedModifier {
public:
    explicit UsedModifier(Modifiers::Modifier const& modifier);
    Modifiers::Modifier const& get() const { return mConverted ? *mConverted : *mModifier; }

private:
    Modifiers::Modifier const* mModifier;
    SharedPtr<Modifiers::Modifier> mConverted;
};

}  // namespace Tavo
