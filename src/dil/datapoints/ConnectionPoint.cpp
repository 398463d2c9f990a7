#include "dil/datapoints/ConnectionPoint.h"

#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/BitArrayRealignment.h"
#include "framework/descriptors/BaseVectorDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace Tavo {

namespace {

DataPointInfo infoOfType(DataPoint::QueryResult const& result) {
    Descriptor const* type = result.instance.getType();
    if (type == nullptr) return DataPointInfo();
    return DataPointInfo(type->getName().toString(), String());
}

}  // namespace

ConnectionPoint::ConnectionPoint() : itemDescriptor(nullptr) { numDataPoint = 0; }

ConnectionPoint::ConnectionPoint(DataPointInfo const& info, DataPoint::QueryResult const& result)
    : itemDescriptor(nullptr), pointInfo(info) {
    resolve(result, info.isArrayItem, info.mFirstIndex, info.mLastIndex);
}

ConnectionPoint::ConnectionPoint(DataPoint::QueryResult const& result, bool applyRange, int first, int last)
    : itemDescriptor(nullptr), pointInfo(infoOfType(result)) {
    resolve(result, applyRange, first, last);
}

ConnectionPoint::ConnectionPoint(ConnectionPoint const& other, void* address) : ConnectionPoint(other) {
    instance.instance = address;
}

void ConnectionPoint::set(DataPoint::QueryResult const& result, bool applyRange, int first, int last) {
    resolve(result, applyRange, first, last);
}

void ConnectionPoint::resolve(DataPoint::QueryResult const& result, bool applyRange, int first, int last) {
    DataPoint::QueryResult::operator=(result);
    if (instance.getData() == nullptr) return;
    explodeArray();
    if (applyRange)
        arrayTranslation(first, last);
    else if (numDataPoint >= 2)
        arrayTranslation(0, numDataPoint - 1);
    else
        itemDescriptor = instance.getType();
}

void ConnectionPoint::explodeArray() {
    Descriptor const* type = instance.getType();
    if (type == nullptr) return;
    // The is-a test is by name; only a descriptor object of the kind can answer the kind's
    // questions, so anything else is left as it is.
    if (type->isADescriptor(BaseVectorDescriptor::unique())) {
        if (BaseVectorDescriptor const* vector = dynamic_cast<BaseVectorDescriptor const*>(type)) {
            numDataPoint = vector->getVectorSize();
            instance.descriptor = vector->getVectorItemDescriptor();
        }
    } else if (type->isADescriptor(BaseLargeArrayDescriptor::unique())) {
        if (BaseLargeArrayDescriptor const* array = dynamic_cast<BaseLargeArrayDescriptor const*>(type))
            instance.descriptor = array->getArrayItemDescriptor();
    }
}

void ConnectionPoint::arrayTranslation(int first, int last) {
    Descriptor const* type = instance.getType();
    if (type == nullptr) return;
    itemDescriptor = type;
    if (type->isADescriptor(BitArrayDescriptor::unique()))
        translateBits(first, last);
    else
        translateElements(first, last);
}

void ConnectionPoint::refuseRange(int first, int last, int count, char const* unit) {
    if (last < first)
        Log::warning("Data point [%0]: the identifier selects no %1; the point is left without data", pointInfo.mId,
                     String(unit));
    else
        Log::warning("Data point [%0]: the range [%1:%2] does not lie inside its %3 %4; the point is left without data",
                     pointInfo.mId, first, last, count, String(unit));
    instance.instance = nullptr;
    numDataPoint = 0;
}

void ConnectionPoint::translateElements(int first, int last) {
    Descriptor const* item = instance.getType();
    if (last == DataPointInfo::END_INDEX) last = numDataPoint - 1;
    if (first < 0 || last < first || last >= numDataPoint) {
        refuseRange(first, last, numDataPoint, "element(s)");
        return;
    }
    instance.instance = static_cast<char*>(instance.getData()) + static_cast<MemSize>(first) * item->getTypeSize();
    int count = last - first + 1;
    numDataPoint = count;
    if (count < 2) return;
    if (count > SMALL_VECTOR_MAX_SIZE) {
        instance.descriptor = Descriptors::get(String::format("Tavo::LargeArray<%0>", item->getClassName()));
        return;
    }
    instance.descriptor = Descriptors::get(String::format("Vector<%0,%1>", item->getClassName(), count));
    numDataPoint = 1;
}

void ConnectionPoint::translateBits(int first, int last) {
    BaseBitArrayExtraData const* bits = dynamic_cast<BaseBitArrayExtraData const*>(instanceExtraData.get());
    // A bit type without its range (for instance decoded from a peer without extra data) is left
    // as it is: nothing tells which bits it stands for.
    if (bits == nullptr) return;
    int currentFirst = 0, currentLast = 0, width = 0;
    bits->getRange(currentFirst, currentLast, width);
    if (last == DataPointInfo::END_INDEX) last = width - 1;
    if (first < 0 || last < first || last >= width) {
        refuseRange(first, last, width, "bit(s)");
        return;
    }
    int nbBits = 0, bitsOffset = 0, byteOffset = 0, realignedWidth = 0;
    if (!getRealignedInfo(first, last, width, nbBits, bitsOffset, byteOffset, realignedWidth)) return;
    int wordOffset = (first - bitsOffset) / 8;
    if (wordOffset == 0 && bitsOffset == currentFirst && bitsOffset + nbBits - 1 == currentLast &&
        realignedWidth == width)
        return;
    BaseBitArrayCreator const* creator = getBitArrayCreator(realignedWidth);
    if (creator == nullptr) return;
    DataPoint::QueryResult view = creator->getNewQueryResult(static_cast<char*>(instance.getData()) + wordOffset,
                                                             static_cast<unsigned>(nbBits),
                                                             static_cast<unsigned>(bitsOffset));
    instance = view.instance;
    numDataPoint = view.numDataPoint;
    instanceExtraData = view.instanceExtraData;
}

void ConnectionPoint::extractDataPoint(DataPointInfo& info, DataPoint::QueryResult& result) const {
    result = DataPoint::QueryResult(instance, group, instanceExtraData, numDataPoint);
    if (numDataPoint <= 1)
        info = pointInfo.withoutRange();
    else
        info = DataPointInfo(pointInfo.mId + String::format("[0:%0]", numDataPoint - 1), pointInfo.mContextInfo);
}

}  // namespace Tavo
