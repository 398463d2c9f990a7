/*
 * Joins two identifiers piece by piece. Each side gets a DataPointResolver, which adapts the query
 * result to the element type (vector items, or one bit of a word), splits the identifier into
 * index ranges and counts their elements. resolve() then takes the smaller current count from both
 * sides, round after round, until they run out. Callers must go on with mFirstResult and
 * mSecondResult rather than the results they passed in, because the pairs' indices refer to the
 * adapted ones.
 */
#include "dil/manager/DataPointsResolver.h"

#include "dil/datapoints/BitArray.h"
#include "framework/descriptors/BaseVectorDescriptor.h"
#include "framework/descriptors/Bit.h"
#include "framework/reflection/Descriptors.h"

namespace Tavo {

namespace {
constexpr int kEnd = DataPointInfo::END_INDEX;

Descriptor const* baseVectorDescriptor() {
    // Looked up once; a null answer is kept too, so the vector type has to be registered before
    // the first resolution.
    static Descriptor const* found = Descriptors::get(String("BaseVector"));
    return found;
}

Descriptor const* bitArrayDescriptor() {
    static Descriptor const* found = BitArrayDescriptor::unique();
    return found;
}
}  // namespace

DataPointResolver::DataPointResolver(DataPointInfo const& info, DataPoint::QueryResult const& result)
    : mResult(result), mTotalCount(-1), mCurrent(0), mCurrentCount(-1), mValid(true) {
    DataPointInfo id(info);
    Descriptor const* type = mResult.instance.getType();
    Descriptor const* vector = baseVectorDescriptor();
    if (type != nullptr && vector != nullptr && type->isADescriptor(vector)) {
        auto const* v = static_cast<BaseVectorDescriptor const*>(type);
        mResult.numDataPoint = v->getVectorSize();
        mResult.instance = Instance(mResult.instance.getData(), v->getVectorItemDescriptor());
        // A vector of 3 without indices becomes [0:2]; given indices stay and are checked by
        // countOf() against the vector's size.
        if (!id.isArrayItem) id = DataPointInfo(id, 0, mResult.numDataPoint - 1);
    } else if (type != nullptr && bitArrayDescriptor() != nullptr && type->isADescriptor(bitArrayDescriptor())) {
        auto const* view = dynamic_cast<BaseBitArrayExtraData const*>(mResult.instanceExtraData.get());
        if (view == nullptr) {
            mValid = false;
            return;
        }
        int firstBit = 0, lastBit = 0, width = 0;
        view->getRange(firstBit, lastBit, width);
        mResult.numDataPoint = width;
        if (id.isArrayItem && id.mFirstIndex == id.mLastIndex) {
            // One bit of the view: the side becomes that single bit of the word.
            int bit = id.mFirstIndex + firstBit;
            // For a view of bits 4 to 7, index 2 means bit 6 of the word, while index 4 gives 8
            // and is refused.
            if (id.mFirstIndex < 0 || bit > lastBit) {
                mValid = false;
                return;
            }
            mResult.instance = Bit::getOffsetInstance(static_cast<unsigned char*>(const_cast<void*>(mResult.instance.getData())),
                                                      static_cast<unsigned>(width / 8), static_cast<unsigned>(bit));
            mResult.instanceExtraData = SharedPtr<DataPoint::ExtraData>();
            mResult.numDataPoint = 1;
            id = DataPointInfo(id.mBaseId, String());
        } else if (!id.isArrayItem) {
            id = DataPointInfo(id, firstBit, lastBit);
        }
    }
    id.getSubPoints(mPoints);
    mTotalCount = 0;
    for (int i = 0; i < mPoints.getCount(); ++i) {
        int n = countOf(mPoints[i]);
        if (n <= 0) {
            mValid = false;
            mTotalCount = -1;
            return;
        }
        mTotalCount += n;
    }
    enter(0);
}

int DataPointResolver::countOf(DataPointInfo const& piece) const {
    int n = mResult.numDataPoint;
    if (!piece.isArrayItem) return n;
    int first = piece.mFirstIndex;
    // An open end means the last element: of 6 elements, a piece from 3 to kEnd counts 3, while 4
    // to 6 lies outside and gives -1.
    int last = piece.mLastIndex == kEnd ? n - 1 : piece.mLastIndex;
    if (first < 0 || first >= n || last < first || last >= n) return -1;
    return last - first + 1;
}

void DataPointResolver::enter(int index) {
    mCurrent = index;
    mCurrentCount = hasCurrent() ? countOf(mPoints[mCurrent]) : 0;
}

void DataPointResolver::use(int k, DataPointInfo& piece) {
    DataPointInfo& current = mPoints[mCurrent];
    // A piece used up whole is handed over as it is, so one without indices stays without them.
    if (k == mCurrentCount) {
        piece = current;
        enter(mCurrent + 1);
        return;
    }
    int first = current.isArrayItem ? current.mFirstIndex : 0;
    int last = current.isArrayItem && current.mLastIndex != kEnd ? current.mLastIndex : mResult.numDataPoint - 1;
    // The front part is cut off before current is overwritten: k = 2 on [0:5] hands out [0:1] and
    // leaves [2:5] with a count of 4.
    piece = DataPointInfo(current, first, first + k - 1);
    current = DataPointInfo(current, first + k, last);
    mCurrentCount -= k;
}

Status DataPointsResolver::resolve(DataPointInfo const& first, DataPoint::QueryResult const& firstResult,
                                   DataPointInfo const& second, DataPoint::QueryResult const& secondResult) {
    mPairs.clear();
    // Checked before the resolvers are built, since their constructor may compute an address from
    // the data.
    if (firstResult.instance.getData() == nullptr || secondResult.instance.getData() == nullptr) return STATUS_FAILURE;
    DataPointResolver a(first, firstResult);
    DataPointResolver b(second, secondResult);
    if (!a.isValid() || !b.isValid() || a.totalCount() != b.totalCount()) return STATUS_FAILURE;
    while (a.hasCurrent() && b.hasCurrent()) {
        // Counts 4, 2 against 3, 3 give k = 3, 1, 2 and so three pairs. k is at least 1, because
        // the constructor refuses empty pieces, so each round advances.
        int k = a.currentCount() < b.currentCount() ? a.currentCount() : b.currentCount();
        DataPointPair pair;
        a.use(k, pair.first);
        b.use(k, pair.second);
        mPairs.pushBackItem(pair);
    }
    if (a.hasCurrent() || b.hasCurrent()) {
        mPairs.clear();
        return STATUS_FAILURE;
    }
    mFirstResult = a.result();
    mSecondResult = b.result();
    return STATUS_SUCCESS;
}

// Keeps only the address of modifier, which must outlive this object. mConverted stays null when
// there is nothing to reduce, and get() then returns the original.
UsedModifier::UsedModifier(Modifiers::Modifier const& modifier) : mModifier(&modifier) {
    if (auto const* list = dynamic_cast<Modifiers::ModifierList const*>(&modifier)) mConverted = list->convert();
}

}  // namespace Tavo
