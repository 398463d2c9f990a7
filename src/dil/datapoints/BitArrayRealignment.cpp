#include "dil/datapoints/BitArrayRealignment.h"

#include <mutex>

#include "dil/datapoints/BitArray.h"
#include "system/Memory.h"

template <class T>
Tavo::DataPoint::QueryResult BitArrayCreator<T>::getNewQueryResult(void* word, unsigned nbBits,
                                                                   unsigned bitsOffset) const {
    return BitArray::getDataPointAt<T>(word, nbBits, bitsOffset);
}

template class BitArrayCreator<unsigned char>;
template class BitArrayCreator<unsigned short>;
template class BitArrayCreator<unsigned int>;
template class BitArrayCreator<unsigned long long>;

namespace {

// Never destroyed: the creators and the registry serve until the very end of the process.
ListMap<int, BaseBitArrayCreator*>& supportedSize() {
    static auto* registry = new ListMap<int, BaseBitArrayCreator*>();
    return *registry;
}

std::once_flag gSupportedSizeOnce;

}  // namespace

void setupSupportedSize() {
    std::call_once(gSupportedSizeOnce, [] {
        ListMap<int, BaseBitArrayCreator*>& registry = supportedSize();
        registry.insertItem(8, TAVO_NEW("BitArray creator", BitArrayCreator<unsigned char>));
        registry.insertItem(16, TAVO_NEW("BitArray creator", BitArrayCreator<unsigned short>));
        registry.insertItem(32, TAVO_NEW("BitArray creator", BitArrayCreator<unsigned int>));
        registry.insertItem(64, TAVO_NEW("BitArray creator", BitArrayCreator<unsigned long long>));
    });
}

ListMap<int, BaseBitArrayCreator*> const& getSupportedSize() { return supportedSize(); }

BaseBitArrayCreator const* getBitArrayCreator(int width) {
    setupSupportedSize();
    BaseBitArrayCreator* const* found = supportedSize().findValue(width);
    return found ? *found : nullptr;
}

bool getRealignedInfo(int first, int last, int width, int& nbBits, int& bitsOffset, int& byteOffset,
                      int& realignedWidth) {
    setupSupportedSize();
    byteOffset = 0;
    if (width <= 0 || width % 8 != 0 || first < 0 || last < first || last >= width) return false;
    int remaining = width;
    while (remaining != 0 && last < remaining - 8) {
        remaining -= 8;
        ++byteOffset;
    }
    int below = 0;
    int f = first;
    while (remaining != 0 && f >= 8) {
        remaining -= 8;
        f -= 8;
        below += 8;
    }
    int found = 0;
    for (auto const& entry : supportedSize()) {
        if (entry.index >= remaining) {
            found = entry.index;
            break;
        }
    }
    if (found == 0 || found > width) return false;
    // A word wider than the kept bytes moves down over the dropped low bytes.
    if (below + found > width) below = width - found;
    nbBits = last - first + 1;
    bitsOffset = first - below;
    realignedWidth = found;
    return true;
}
