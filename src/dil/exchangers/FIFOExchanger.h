// Tavo::FIFOExchanger: the owner of sink data points whose value is a typed value handler
// (GenericTypeHandlerBase). Each sink point pairs its handler with a byte FIFO and the handler's
// published layout (its consolidated ConnectionInfoList). Once the connections are in place,
// fillConnectionsInfos lays the handler's block out and publishes the layout; each transfer then
// copies the current source values into one record of the layout's size and appends it to the
// FIFO, where a reader takes whole records in order.
//
// ByteFifo: a single-producer, single-consumer ring of bytes over a region the FIFO owns or one a
// caller gives (a shared-memory mapping): a 16-byte header (capacity, head, tail) and the data.
// A record goes in whole or not at all; a full FIFO refuses the record and counts it. An index
// found outside the ring (written so by the other side) fails every operation until it is sound.
//
// Thread-safety: adding points, sources and fillConnectionsInfos on one thread before the
// transfers; transfer on the stepping thread (no allocation, no lock); the FIFO's reader on one
// other thread. Ownership: the exchanger owns its handlers, FIFOs and records.
#pragma once

#include <atomic>

#include "dil/connections/GenericTypeHandlerBase.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {

class ByteFifo {
public:
    static constexpr U32 HEADER_BYTES = 16;

    // A FIFO of `capacity` bytes in memory of its own (getCapacity() 0 when none could be had).
    explicit ByteFifo(U32 capacity);
    // Over `bytes` bytes at `region` (header included), which outlives the FIFO. With `create`
    // the header is initialised (empty ring); without it the header is taken as found and
    // checked: getCapacity() is 0 when it does not fit the region.
    ByteFifo(void* region, U32 bytes, bool create);
    ~ByteFifo();
    ByteFifo(ByteFifo const&) = delete;
    ByteFifo& operator=(ByteFifo const&) = delete;

    // Appends n bytes; false, nothing written, when they do not fit.
    bool push(void const* data, U32 n);
    // Takes the next n bytes into out; false, nothing taken, when fewer are there.
    bool pop(void* out, U32 n);
    U32 getUsed() const;
    U32 getCapacity() const { return mCapacity; }
    U64 getRefusedCount() const { return mRefused; }

private:
    // Both indices as found; false when either lies outside the ring (nothing is followed then).
    bool indices(U32& head, U32& tail) const;
    // The bytes held between two indices of the ring.
    U32 usedBetween(U32 head, U32 tail) const { return tail >= head ? tail - head : mCapacity - head + tail; }
    struct Header {
        U32 capacity;
        U32 reserved;
        std::atomic<U32> head;  // next byte to read, written by the reader
        std::atomic<U32> tail;  // next byte to write, written by the writer
    };
    static_assert(sizeof(Header) == HEADER_BYTES, "FIFO header");

    Header* mHeader;
    unsigned char* mData;
    U32 mCapacity;
    bool mOwned;
    U64 mRefused;
};

class FIFOExchanger {
public:
    typedef GenericTypeHandlerBase::ConnectionInfoList ConnectionInfoList;

    FIFOExchanger();
    ~FIFOExchanger();
    FIFOExchanger(FIFOExchanger const&) = delete;
    FIFOExchanger& operator=(FIFOExchanger const&) = delete;

    // A sink point named `name` with a FIFO of `fifoBytes`; -1 when the name is taken, empty, or
    // memory runs out.
    Status addSinkPoint(String const& name, U32 fifoBytes, bool multiCore = false);
    // Registers one source of T for the sink point, of the connection `connection`; -1 when the
    // point is unknown or its layout is already published.
    template <class T>
    Status addSource(String const& name, T const* source, String const& srcId, Connection const* connection);

    // The sink point's handler (its value as a data point), or null.
    GenericTypeHandlerBase* getDataPoint(String const& name);
    // Lays the handler's block out and publishes the layout; sizes the point's record. -1 when
    // the point is unknown.
    Status fillConnectionsInfos(String const& name);
    // The published layout, or null before fillConnectionsInfos (or for an unknown point).
    ConnectionInfoList const* getConnectionsInfos(String const& name) const;
    ByteFifo* getFIFO(String const& name);
    // The record size of a published point (bytes per transfer), 0 otherwise.
    U32 getRecordBytes(String const& name) const;

    // One step: every published sink point's record filled and appended to its FIFO. -1 when a
    // FIFO had no room (that record is dropped and counted by the FIFO); the others still go.
    Status transfer();

private:
    struct SinkPoint {
        GenericTypeHandlerBase* handler = nullptr;
        ByteFifo* fifo = nullptr;
        ConnectionInfoList infos;
        List<unsigned char> record;
        bool published = false;
    };
    SinkPoint* find(String const& name);
    SinkPoint const* find(String const& name) const;

    HashMap<String, SinkPoint*> mPoints;
    List<SinkPoint*> mOrder;  // transfer order: as added
    int mNumber;              // makes the handlers' descriptor names unique per exchanger
};

template <class T>
Status FIFOExchanger::addSource(String const& name, T const* source, String const& srcId, Connection const* connection) {
    SinkPoint* point = find(name);
    if (point == nullptr || point->published || source == nullptr) return STATUS_FAILURE;
    auto& table = point->handler->table<T>();
    GenericTypeHandlerBase::ConnectionInfo info;
    info.mSrcID = srcId;
    info.mDestID = name;
    info.mSrcType = table.mType;
    info.mSrcSizeInBytes = sizeof(T);
    if (!table.mInfoList.pushBackItem(GenericTypeHandlerBase::ConnectionInfoInternal(
            source, info, table.mSrcPtrGlobalList.getCount(), connection)))
        return STATUS_FAILURE;
    if (!table.mSrcPtrGlobalList.pushBackItem(source)) {
        table.mInfoList.removeItemAt(table.mInfoList.getCount() - 1);
        return STATUS_FAILURE;
    }
    ++point->handler->mConnectionCount;
    return STATUS_SUCCESS;
}

}  // namespace Tavo
