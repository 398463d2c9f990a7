// Realignment of a bit range onto the narrowest word that holds it, and the per-width creators
// of bit views that the connection point uses to make the realigned view.
//
// getRealignedInfo(first, last, width, ...): for bits [first, last] (inclusive, bit 0 the least
// significant) of a word of `width` bits, the whole bytes above the range (byteOffset counts
// them) and below it are dropped, and the narrowest registered width (8, 16, 32, 64) that holds
// the remaining bytes is taken. Words are native, least significant byte first: the realigned
// word starts (first - bitsOffset) / 8 bytes after the word. When the width found is wider than
// the remaining bytes, the realigned word is moved down towards the dropped low bytes (bitsOffset
// grows) so that it never reaches past the original word. False, with nbBits, bitsOffset and
// realignedWidth unchanged, for a range that is empty or leaves the word, or when no registered
// width fits inside the word.
//
// Thread-safety: the creator registry is filled once (thread-safe first use) and then only read;
// the creators hold no state.
#pragma once

#include "dil/datapoints/QueryResult.h"
#include "system/ListMap.h"

class BaseBitArrayCreator {
public:
    virtual Tavo::DataPoint::QueryResult getNewQueryResult(void* word, unsigned nbBits, unsigned bitsOffset) const = 0;
    virtual ~BaseBitArrayCreator() {}
};

// Makes views of words of type T (BitArray::getDataPoint<T>).
template <class T>
class BitArrayCreator : public BaseBitArrayCreator {
public:
    Tavo::DataPoint::QueryResult getNewQueryResult(void* word, unsigned nbBits, unsigned bitsOffset) const override;
};

// Fills the creator registry (8, 16, 32 and 64 bits) when it is empty.
void setupSupportedSize();
// The creator registry, width in bits to creator, ascending; empty until setupSupportedSize.
ListMap<int, BaseBitArrayCreator*> const& getSupportedSize();
// The creator of the width, or null.
BaseBitArrayCreator const* getBitArrayCreator(int width);

bool getRealignedInfo(int first, int last, int width, int& nbBits, int& bitsOffset, int& byteOffset,
                      int& realignedWidth);
