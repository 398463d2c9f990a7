#include "dil/exchangers/FIFOExchanger.h"

#include <cstring>
#include <new>

#include "system/Log.h"

namespace Tavo {

ByteFifo::ByteFifo(U32 capacity) : mHeader(nullptr), mData(nullptr), mCapacity(0), mOwned(true), mRefused(0) {
    if (capacity == 0 || capacity > 0x7fffffffu - HEADER_BYTES) return;
    unsigned char* region = new (std::nothrow) unsigned char[HEADER_BYTES + capacity];
    if (region == nullptr) return;
    mHeader = ::new (region) Header{capacity, 0, {0}, {0}};
    mData = region + HEADER_BYTES;
    mCapacity = capacity;
}

ByteFifo::ByteFifo(void* region, U32 bytes, bool create)
    : mHeader(nullptr), mData(nullptr), mCapacity(0), mOwned(false), mRefused(0) {
    if (region == nullptr || bytes <= HEADER_BYTES) return;
    U32 capacity = bytes - HEADER_BYTES;
    if (capacity > 0x7fffffffu) capacity = 0x7fffffffu;  // keeps used + n within 32 bits
    Header* header = create ? ::new (region) Header{capacity, 0, {0}, {0}} : static_cast<Header*>(region);
    // A header found in the region is the writer's: believed only when it fits the region.
    U32 head = header->head.load(std::memory_order_acquire), tail = header->tail.load(std::memory_order_acquire);
    if (header->capacity == 0 || header->capacity > capacity || head >= header->capacity || tail >= header->capacity)
        return;
    mHeader = header;
    mData = static_cast<unsigned char*>(region) + HEADER_BYTES;
    mCapacity = header->capacity;
}

ByteFifo::~ByteFifo() {
    if (mOwned && mHeader != nullptr) delete[] reinterpret_cast<unsigned char*>(mHeader);
}

// In a shared region the other side writes its index at any time, so each operation checks both
// against the ring before it follows them.
bool ByteFifo::indices(U32& head, U32& tail) const {
    if (mHeader == nullptr) return false;
    head = mHeader->head.load(std::memory_order_acquire);
    tail = mHeader->tail.load(std::memory_order_acquire);
    return head < mCapacity && tail < mCapacity;
}

U32 ByteFifo::getUsed() const {
    U32 head = 0, tail = 0;
    if (!indices(head, tail)) return 0;
    return usedBetween(head, tail);
}

// One byte stays free, so that a full ring and an empty one differ.
bool ByteFifo::push(void const* data, U32 n) {
    U32 head = 0, tail = 0;
    if (!indices(head, tail) || (n > 0 && data == nullptr)) return false;
    if (n >= mCapacity || usedBetween(head, tail) + n >= mCapacity) {
        ++mRefused;
        return false;
    }
    U32 first = n < mCapacity - tail ? n : mCapacity - tail;
    std::memcpy(mData + tail, data, first);
    std::memcpy(mData, static_cast<unsigned char const*>(data) + first, n - first);
    mHeader->tail.store((tail + n) % mCapacity, std::memory_order_release);
    return true;
}

bool ByteFifo::pop(void* out, U32 n) {
    U32 head = 0, tail = 0;
    if (!indices(head, tail) || (n > 0 && out == nullptr)) return false;
    if (usedBetween(head, tail) < n) return false;
    U32 first = n < mCapacity - head ? n : mCapacity - head;
    std::memcpy(out, mData + head, first);
    std::memcpy(static_cast<unsigned char*>(out) + first, mData, n - first);
    mHeader->head.store((head + n) % mCapacity, std::memory_order_release);
    return true;
}

namespace {
std::atomic<int> gExchangerNumber{0};
}

FIFOExchanger::FIFOExchanger() : mNumber(++gExchangerNumber) {}

FIFOExchanger::~FIFOExchanger() {
    for (SinkPoint* point : mOrder) {
        delete point->fifo;
        delete point->handler;
        delete point;
    }
}

FIFOExchanger::SinkPoint* FIFOExchanger::find(String const& name) {
    SinkPoint** found = mPoints.findValue(name);
    return found ? *found : nullptr;
}

FIFOExchanger::SinkPoint const* FIFOExchanger::find(String const& name) const {
    SinkPoint* const* found = mPoints.findValue(name);
    return found ? *found : nullptr;
}

Status FIFOExchanger::addSinkPoint(String const& name, U32 fifoBytes, bool multiCore) {
    if (name.isEmpty() || find(name) != nullptr) return STATUS_FAILURE;
    SinkPoint* point = new (std::nothrow) SinkPoint();
    if (point == nullptr) return STATUS_FAILURE;
    point->handler =
        new (std::nothrow) GenericTypeHandlerBase(String::format("Tavo::FIFOExchanger%0/%1", mNumber, name));
    point->fifo = new (std::nothrow) ByteFifo(fifoBytes);
    if (point->handler == nullptr || point->fifo == nullptr || point->fifo->getCapacity() == 0 ||
        !mOrder.pushBackItem(point)) {
        delete point->fifo;
        delete point->handler;
        delete point;
        return STATUS_FAILURE;
    }
    point->handler->mMultiCoreEnabled = multiCore;
    mPoints.insertItem(name, point);
    return STATUS_SUCCESS;
}

GenericTypeHandlerBase* FIFOExchanger::getDataPoint(String const& name) {
    SinkPoint* point = find(name);
    return point ? point->handler : nullptr;
}

Status FIFOExchanger::fillConnectionsInfos(String const& name) {
    SinkPoint* point = find(name);
    if (point == nullptr) return STATUS_FAILURE;
    GenericTypeHandlerBase& handler = *point->handler;
    handler.OnConnectionsDone();
    handler.GetConsolidatedConnectionsInfos(point->infos);
    // The record holds every value where the layout says it is.
    U32 bytes = GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(point->infos);
    for (GenericTypeHandlerBase::ConnectionInfo const& info : point->infos)
        if (info.mOffsetInBytes + info.mSrcSizeInBytes > bytes) bytes = info.mOffsetInBytes + info.mSrcSizeInBytes;
    point->record.clear();
    for (U32 i = 0; i < bytes; ++i)
        if (!point->record.pushBackItem(0)) return STATUS_FAILURE;
    point->published = true;
    return STATUS_SUCCESS;
}

FIFOExchanger::ConnectionInfoList const* FIFOExchanger::getConnectionsInfos(String const& name) const {
    SinkPoint const* point = find(name);
    return point && point->published ? &point->infos : nullptr;
}

ByteFifo* FIFOExchanger::getFIFO(String const& name) {
    SinkPoint* point = find(name);
    return point ? point->fifo : nullptr;
}

U32 FIFOExchanger::getRecordBytes(String const& name) const {
    SinkPoint const* point = find(name);
    return point && point->published ? static_cast<U32>(point->record.getCount()) : 0;
}

Status FIFOExchanger::transfer() {
    Status status = STATUS_SUCCESS;
    for (SinkPoint* point : mOrder) {
        if (!point->published || point->record.isEmpty()) continue;
        GenericTypeHandlerBase& handler = *point->handler;
        handler.mpCurrentWritePtr = point->record.getBegin();
        if (handler.mMultiCoreEnabled)
            for (GenericTypeHandlerBase::ActiveCoreInfo const& core : handler.mActiveCoreList)
                handler.PerCoreTransfer(core.mCoreNumber);
        else
            handler.TransferData();
        if (!point->fifo->push(point->record.getBegin(), static_cast<U32>(point->record.getCount())))
            status = STATUS_FAILURE;
    }
    return status;
}

}  // namespace Tavo
