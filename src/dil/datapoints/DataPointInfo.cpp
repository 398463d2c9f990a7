#include "dil/datapoints/DataPointInfo.h"

#include "system/Log.h"
#include "system/Stringizer.h"

namespace {

// While items are read the end marker is held one below the maximum, so a written maximum can
// be told apart from it (and refused).
constexpr int kReadingEnd = DataPointInfo::END_INDEX - 1;

char const* const kSigned = "a sign is not part of an index";
char const* const kTooLarge = "the index does not fit 32 bits";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '-' || c == '+'; }

// The value of the run of decimal digits at pos (0 for an empty run); pos moves past the run.
// False when the value does not fit a 32-bit signed index.
bool readNumber(String const& text, int& pos, I32& value) {
    long long v = 0;
    bool fits = true;
    int n = text.getCount();
    while (pos < n && isDigit(text[pos])) {
        if (fits) {
            v = v * 10 + (text[pos] - '0');
            if (v > TypeTraits<int>::MAXIMUM) fits = false;
        }
        ++pos;
    }
    value = fits ? static_cast<I32>(v) : 0;
    return fits;
}

bool startsAt(String const& text, int pos, char const* word) {
    for (int i = 0; word[i] != '\0'; ++i)
        if (pos + i >= text.getCount() || text[pos + i] != word[i]) return false;
    return true;
}

// Reads the index items from pos (just after the last "[") and appends the accepted ones, with
// their end marker still held as kReadingEnd.
void readItems(String const& id, int pos, List<IndexingData>& items) {
    int n = id.getCount();
    for (;;) {
        int itemStart = pos;
        char const* refused = nullptr;  // why the item is refused
        if (pos < n && isSign(id[pos])) refused = kSigned;
        I32 low = 0;
        bool lowWritten = pos < n && isDigit(id[pos]);
        if (!readNumber(id, pos, low)) refused = kTooLarge;
        I32 high = low;
        if (pos < n && id[pos] == ':') {
            ++pos;
            if (pos < n && isSign(id[pos])) refused = kSigned;
            if (!(pos < n && isDigit(id[pos])) && startsAt(id, pos, "end"))
                high = kReadingEnd;
            else if (!readNumber(id, pos, high))
                refused = kTooLarge;
        } else if (!lowWritten && refused == nullptr) {
            Log::warning("Data point identifier [%0]: the index item at position %1 has no number and reads as 0",
                         id, itemStart);
        }
        if (refused != nullptr)
            Log::warning("Data point identifier [%0]: the index item at position %1 is refused (%2)", id,
                         itemStart, String(refused));
        else if (low <= high && high < DataPointInfo::END_INDEX)
            items.pushBackItem(IndexingData{low, high});
        // The next item begins after the first separator from this item's first character on.
        int next = -1;
        for (int i = itemStart; i < n && next < 0; ++i)
            if (id[i] == ',' || id[i] == ' ') next = i;
        if (next < 0) return;
        pos = next + 1;
    }
}

}  // namespace

DataPointInfo::DataPointInfo()
    : mFirstIndex(0), mLastIndex(0), isArrayItem(false), mPoviderType(DataPointProviders::MODEL) {}

DataPointInfo::DataPointInfo(String const& id, String const& contextInfo)
    : mId(id),
      mContextInfo(contextInfo),
      mFirstIndex(0),
      mLastIndex(END_INDEX),
      isArrayItem(false),
      mPoviderType(DataPointProviders::MODEL) {
    int open = id.findIndexOfLast('[');
    int close = id.findIndexOfLast(']');
    mPoviderType = id.contains(String("DriverInterface")) ? DataPointProviders::DRIVER_INTERFACE
                                                          : DataPointProviders::MODEL;
    // A driver interface's brackets belong to its name.
    if (open < 0 || mPoviderType == DataPointProviders::DRIVER_INTERFACE) {
        mBaseId = id;
        mFirstIndex = 0;
        mLastIndex = 0;
        return;
    }
    List<IndexingData> items;
    if (close >= 0 && open < close) readItems(id, open + 1, items);
    isArrayItem = true;
    mBaseId = id.left(open);
    mFirstIndex = END_INDEX;
    mLastIndex = -1;
    for (IndexingData item : items) {
        if (item.end == kReadingEnd) item.end = END_INDEX;
        mSubPoints.pushBackItem(item);
        if (item.begin < mFirstIndex) mFirstIndex = item.begin;
        if (item.end > mLastIndex) mLastIndex = item.end;
    }
}

DataPointInfo::DataPointInfo(DataPointInfo const& other, int first, int last)
    : mId(reformatId(other.mBaseId, first, last)),
      mBaseId(other.mBaseId),
      mContextInfo(other.mContextInfo),
      mFirstIndex(first),
      mLastIndex(last),
      isArrayItem(true),
      mPoviderType(other.mPoviderType) {
    mSubPoints.pushBackItem(IndexingData{first, last});
}

DataPointInfo DataPointInfo::withoutRange() const {
    DataPointInfo bare;
    bare.mId = mBaseId;
    bare.mBaseId = mBaseId;
    bare.mContextInfo = mContextInfo;
    bare.mPoviderType = mPoviderType;
    return bare;
}

void DataPointInfo::getSubPoints(List<DataPointInfo>& out) const {
    if (mSubPoints.getCount() == 0) {
        out.pushBackItem(withoutRange());
        return;
    }
    for (IndexingData const& range : mSubPoints) {
        DataPointInfo sub(*this, range.begin, range.end);
        sub.mSubPoints.clear();
        out.pushBackItem(sub);
    }
}

String reformatId(String const& baseId, int first, int last) {
    if (first == last) return String::format("%0[%1]", baseId, first);
    if (last == DataPointInfo::END_INDEX) return String::format("%0[%1:end]", baseId, first);
    return String::format("%0[%1:%2]", baseId, first, last);
}
