// Connections: a connection moves the value (or values) of one source point to one destination
// point once per pass through a modifier; it belongs to one group and runs that group's
// handshake with its exchanger around each pass:
//   push (output): the pass's first connection calls callWaitUntilSendDone, the last (the one that
//   brings mProcessedCount to mConnectionsCount) callReadyToSend and resets the count;
//   pull (input): the same with callWaitUntilReceiveDone and callReadyToReceive.
// ExchangerToExchangerConnection copies what one exchanger received straight into what another
// sends and runs both handshakes (sender group first); it counts itself in both groups from
// construction to destruction. A Connection does not count itself: whoever lists it does.
// Concrete connections come from the creators of the connection factory (TypedConnections.h).
// Thread-safety: none; every pass of a group runs on one thread. The transfers allocate nothing,
// take no lock and never log.
// Ownership: whoever lists a connection deletes it (virtual destructor); both classes return
// their storage through Memory::release, so they are made with makeConnection.
#pragma once

#include <new>
#include <utility>

#include "dil/connections/ConnectionGroup.h"
#include "dil/connections/Modifiers.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "system/Memory.h"

class Descriptor;

namespace Tavo {

class Connection {
public:
    explicit Connection(ConnectionGroup& group) : mGroup(group) {}
    virtual ~Connection() {}

    virtual ConnectionPoint rebuildDataPointFrom() = 0;
    virtual ConnectionPoint rebuildDataPointTo() = 0;
    virtual SharedPtr<Modifiers::Modifier> rebuildModifier() = 0;
    // One transfer from the source to the destination: no handshake, no counting.
    virtual void doTransfer() = 0;

    // Counts the connection in its group.
    void increment() { ++mGroup.mConnectionsCount; }

    void pushToSyncExchanger();
    void pullFromSyncExchanger();
    void doPush() { doTransfer(); }
    void pushToSyncExchangerNoLock() { doTransfer(); }
    void pullFromSyncExchangerNoLock() { doTransfer(); }

    ConnectionGroup& getGroup() const { return mGroup; }

    static void operator delete(void* storage) { Memory::release(storage); }

protected:
    ConnectionGroup& mGroup;
};

class ExchangerToExchangerConnection {
public:
    ExchangerToExchangerConnection(ConnectionGroup& sender, ConnectionGroup& receiver)
        : mGroupSender(sender), mGroupReceiver(receiver) {
        ++mGroupSender.mConnectionsCount;
        ++mGroupReceiver.mConnectionsCount;
    }
    virtual ~ExchangerToExchangerConnection() {
        --mGroupSender.mConnectionsCount;
        --mGroupReceiver.mConnectionsCount;
    }
    ExchangerToExchangerConnection(ExchangerToExchangerConnection const&) = delete;
    ExchangerToExchangerConnection& operator=(ExchangerToExchangerConnection const&) = delete;

    virtual Descriptor const* getDataType() = 0;
    virtual void doTransfer() = 0;

    // One copy with both handshakes.
    void executeTransfer();

    ConnectionGroup& getSenderGroup() const { return mGroupSender; }
    ConnectionGroup& getReceiverGroup() const { return mGroupReceiver; }

    static void operator delete(void* storage) { Memory::release(storage); }

protected:
    ConnectionGroup& mGroupSender;
    ConnectionGroup& mGroupReceiver;
};

// The base of the copy connections.
class BaseCopyConnection : public Connection {
public:
    explicit BaseCopyConnection(ConnectionGroup& group) : Connection(group) {}
    // The second group is that of the other end; the connection belongs to the first.
    BaseCopyConnection(ConnectionGroup& group, ConnectionGroup&) : Connection(group) {}
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return Modifiers::Copy::rebuild(NoType()); }
};

// A C made in storage that its class-level operator delete gives back; null when no memory.
template <class C, class... Args>
C* makeConnection(Args&&... args) {
    void* storage = Memory::allocateBuffer(sizeof(C));
    if (storage == nullptr) return nullptr;
    return ::new (storage) C(std::forward<Args>(args)...);
}

}  // namespace Tavo
