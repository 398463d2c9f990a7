// LoopbackExchanger (type "self"): joins two data points of one process through a room of its own
// exchanged data, in two halves: source -> room (the connection's modifier, default output group,
// run in the manager's output phase) and room -> destination (a plain copy, default input group,
// run in its input phase). No peer, no remote call; the step waits do nothing.
// SyncExchangerFactory<T>: the factory that only constructs a T from the id.
// Thread-safety: set-up on the manager's set-up thread; the halves run on its stepping thread.
#pragma once

#include <new>

#include "dil/connections/ExchangedData.h"
#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/SyncExchanger.h"

namespace Tavo {

template <class T>
class SyncExchangerFactory : public SyncExchangerAbstractFactory {
public:
    // The manager is not used; null without memory.
    SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override { return new (std::nothrow) T(id); }
};

class LoopbackExchanger : public SyncExchanger {
public:
    explicit LoopbackExchanger(ExchangerId const& anId) : SyncExchanger(anId), mManager(nullptr) {}
    ~LoopbackExchanger() override {}

    // The base's initialisation, then keeps the manager (also for a null configuration).
    Status initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) override;
    // The process's own point of that id and direction; empty before initialize.
    DataPoint::QueryResult getDataPoint(String const& pointId, InOrOut::Type direction) override;
    // The half that belongs to the model point; the other half goes to the manager here.
    Connection* executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                        DataPoint::QueryResult const& result, InOrOut::Type direction,
                                        Modifiers::Modifier const& modifier) override;
    Connection* executeConnection(ConnectionPoint const& source, Modifiers::Modifier const& sourceModifier,
                                  ConnectionPoint const& destination, Modifiers::Modifier const& destinationModifier,
                                  InOrOut::Type direction);

    void waitUntilReceiveDone(ConnectionGroup*) override {}
    void readyToReceive(ConnectionGroup*) override {}
    void waitUntilSendDone(ConnectionGroup*) override {}
    void readyToSend(ConnectionGroup*) override {}

    ConnectionGroup& getDefaultInputGroup() { return mDefaultInputGroup; }
    ConnectionGroup& getDefaultOutputGroup() { return mDefaultOutputGroup; }

private:
    ExchangedData mExchangedData;
    SyncExchangerManager* mManager;
};

}  // namespace Tavo
