// SubSystemExchanger: the abstract base of the exchangers that carry each step's data between two
// subsystems (model partitions) through their exchange managers, and SubSystemExchanger::Client,
// the reflected object through which the initiating exchanger reaches the peer's data points.
//
// Exchangers of this family exist in pairs. The initiator (three-item id) runs connect: it has the
// peer manager create the mirror ("requestSyncExchanger" with a five-item id), reaches the
// mirror's client by "<peer manager>/<Guid>" and negotiates every exchanged data point through the
// client's reflected methods. The mirror runs activate, which creates and names the client. Each
// exchanged point becomes two connections: model point <-> exchanger room in the initiator's
// manager (with the connection's modifier), room <-> peer model point in the peer's manager (a
// plain copy, registered through the client's "registerDataPoint").
//
// Nothing here logs: failures are -1 or an empty query result, and the manager reports them.
// Thread-safety: everything but setFlag/clearFlag runs during set-up, on the thread that creates
// exchangers and resolves connections (or an object-server thread for a peer's call); remote calls
// block that thread. Ownership: the exchanger owns its client; mRemoteClient is a shared handle.
#pragma once

#include "system/Thread.h"

#include "dil/connections/ConnectionGroup.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/ThreadModes.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Atomic.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/String.h"

class SyncExchangerManager;

namespace Tavo {

class SubSystemExchanger : public SyncExchanger {
public:
    // The peer-side object of a pair: answers from its own subsystem's model points.
    class Client : public Object {
    public:
        Client();
        ~Client() override;
        Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
        static Descriptor const* getClassDescriptor();
        static bool registrator;

        void initialize(SyncExchangerManager* manager, SubSystemExchanger* exchanger);
        // The model-side point of this subsystem (empty without manager).
        DataPoint::QueryResult getDataPointInProcess(String const& id, InOrOut::Type direction);

        // Reflected. -1 for a point that does not exist (outputs untouched) or without manager.
        Status getDataPoint(String const& id, int direction, Link<Descriptor>* type, int* count);
        // -1 unless the point exists and a plain copy of its type to itself can be built.
        Status validateDataPoint(String const& id, int direction);
        // Writes the point's extra data as text; 0 always (text untouched without extra data).
        Status getSerializedExtraData(String const& id, int direction, String* text);
        // Creates and hands to the manager this side's half of an exchanged point; -1 (nothing
        // left behind) when the point, the room or the connection cannot be had.
        Status registerDataPoint(String const& id, int direction, List<String> const& locator);

        // The room of this process that the locator names, for a value of `bytes` bytes; null
        // when the locator names none (the plain client never does).
        virtual void* getExchangedDataPoint(List<String> const& locator, U32 bytes);

        SyncExchangerManager* mManager;
        SubSystemExchanger* mExchanger;

    private:
        ConnectionPoint lookup(String const& id, int direction);
    };

    // The waiting policy of a side that spins: it keeps the processor for a bounded number of polls
    // (a few microseconds), then yields on every poll, so a peer preempted on the same processor
    // gets it back at once instead of after the spinner's time slice. `polls` counts the polls of
    // the present wait, from 1.
    struct SpinBolt {
        static constexpr U32 kSpinPolls = 2048;
        static void wait(U32 polls) {
            if (polls >= kSpinPolls) Thread::yield();
        }
    };

    // How long a side's wait on its peer may last before the peer counts as silent (its link lost):
    // the side's first wait (the peer may still be starting) and every later one, unless
    // TAVO_LINK_TIMEOUT (seconds) or TAVO_DEBUG "ON" says otherwise; never less than five steps.
    static constexpr int kFirstBoundMs = 15000;
    static constexpr int kRunBoundMs = 1000;
    static constexpr int kDebugBoundMs = 600000;
    static constexpr int kBoundMinSteps = 5;
    struct WaitBounds {
        int firstMs = kFirstBoundMs;
        int runMs = kRunBoundMs;
    };
    // The bounds from the environment and the manager's step (none: no floor).
    static WaitBounds waitBounds(SyncExchangerManager const* manager);
    // Whether a wait first seen at *sinceMs (0: stamps it now) has lasted boundMs.
    static bool pastBound(I64* sinceMs, int boundMs);

    explicit SubSystemExchanger(ExchangerId const& anId);
    ~SubSystemExchanger() override;

    // Initiator: pairs with the peer manager (mRemoteClient set on success).
    virtual Status connect(SyncExchangerManager* manager, ObjectRef const& peerManager, List<String> const& localId) = 0;
    // Mirror: creates the client named by the Guid.
    virtual Status activate(SyncExchangerManager* manager, Guid const& clientGuid) = 0;
    // Reserves room for count values of type; fills the local room and the peer's locator.
    virtual Status getBufferData(Descriptor const* type, int count, Instance& localRoom, List<String>& locator) = 0;
    // The extra data of the peer's point; an empty text leaves extra unchanged, a text that does
    // not read back as extra data fails (-1, logged).
    virtual Status getRemoteExtraData(String id, InOrOut::Type direction, Tavo::SharedPtr<DataPoint::ExtraData>& extra);

    DataPoint::QueryResult getDataPoint(String const& pointId, InOrOut::Type direction) override;
    Connection* executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                        DataPoint::QueryResult const& result, InOrOut::Type direction,
                                        Modifiers::Modifier const& modifier) override;

    Status validateRemoteDataPoint(ConnectionPoint const& first, String const& remoteId, ConnectionPoint const& second,
                                   InOrOut::Type remoteDirection, Modifiers::Modifier const& modifier);
    Status registerRemoteDataPoint(String id, InOrOut::Type remoteDirection, List<String> const& locator);
    Status connectToRemote(SyncExchangerManager* manager, ObjectRef const& peerManager, List<String> const& localId);
    // INPUT: second -> first in mInputGroup; else first -> second in mOutputGroup; null when
    // either point has no data.
    Connection* addConnection(ConnectionPoint const& first, ConnectionPoint const& second, InOrOut::Type direction,
                              Modifiers::Modifier const& modifier);

    static void setFlag(Atomic& flag) { flag.exchange(1); }
    static void clearFlag(Atomic& flag) { flag.exchange(0); }
    static InOrOut::Type mirror(int direction) { return direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT; }

    // "<target>" or "<target>/<subsystem>" of the id: the peer manager's place.
    String linkPeer() const override;

    bool hasValidRemoteClient() const { return static_cast<bool>(mRemoteClient); }
    Client* getClient() const { return mClient; }
    ObjectPtr const& getRemoteClient() const { return mRemoteClient; }

    InputGroup mInputGroup;
    OutputGroup mOutputGroup;

protected:
    // Creates the client (a child of the manager named by the Guid) and initialises it; -1 when
    // it cannot be made or named.
    template <class C>
    Status createClient(SyncExchangerManager* manager, Guid const& name);

    ObjectPtr mRemoteClient;
    Client* mClient;
};

// The enumerator name of a thread mode: "UNKNOWN", "NON_BOLT" or "BOLT".
String threadModeName(ThreadModes mode);

// The manager as the parent object of a client (the manager is an Object).
Object const* managerObject(SyncExchangerManager* manager);

template <class C>
Status SubSystemExchanger::createClient(SyncExchangerManager* manager, Guid const& name) {
    if (manager == nullptr) return STATUS_FAILURE;
    C* client = new (std::nothrow) C();
    if (client == nullptr) return STATUS_FAILURE;
    client->parent = managerObject(manager);
    if (client->setName(Name(name.toString())) != STATUS_SUCCESS) {
        client->unregisterFromRoot();
        delete client;
        return STATUS_FAILURE;
    }
    if (mClient != nullptr) {
        mClient->unregisterFromRoot();
        delete mClient;
    }
    mClient = client;
    client->initialize(manager, this);
    return STATUS_SUCCESS;
}

}  // namespace Tavo
