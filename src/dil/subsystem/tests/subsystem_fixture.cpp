/*
 * Builds two exchange managers under one root and stands in for the model behind them. A manager
 * resolves point names through lookup() and delivers finished connections to take(), which stores
 * them until run() transfers those of one direction. Points therefore have to be in the map before
 * a manager asks for them.
 */
#include "subsystem_fixture.h"

#include <unistd.h>

#include "dil/subsystem/SubSystemExchangerFactory.h"
#include "framework/descriptors/DescriptorHelper.h"

namespace SubsystemTest {

Side::Side(Objects& root, char const* simcore, ThreadModes::Type mode) : manager(new SyncExchangerManager()) {
    manager->parent = static_cast<Object const*>(&root);
    manager->setName(Name(String(simcore) + String("/") + SyncExchangerManager::BASE_NAME));
    // Both callbacks are bound to this object's address, so a Side must not be copied or moved
    // afterwards.
    manager->initialize(SyncExchangerManager::GetDataPointFcn(this, &Side::lookup),
                        SyncExchangerManager::ConnectionRegistrationFcn(this, &Side::take),
                        ThreadMode(static_cast<ThreadMode::Type>(mode), 0), String(simcore));
}

Side::~Side() {
    // The exchangers go with the manager; the handed connections name their groups, so first.
    for (auto& h : handed) delete h.first;
    handed.clear();
    manager->unregisterFromRoot();
    delete manager;
}

Tavo::DataPoint::QueryResult Side::lookup(String const& id, Tavo::InOrOut::Type direction) {
    auto it = points.find(std::string(id.getBegin(), id.getEnd()));
    if (it == points.end()) return Tavo::DataPoint::QueryResult();
    Point& p = it->second;
    if (!(direction == Tavo::InOrOut::INPUT ? p.input : p.output)) return Tavo::DataPoint::QueryResult();
    // The result refers to the storage inside the map's node, which stays put when other points
    // are added but not when this one is erased.
    return Tavo::DataPoint::QueryResult(Instance(p.value, DescriptorHelper<double>::getDescriptor()), nullptr, p.extra,
                                        p.count);
}

// Ownership passes to this Side, whose destructor deletes the connection.
Status Side::take(Tavo::ConnectionPoint const&, Tavo::Connection* connection, Tavo::InOrOut::Type direction) {
    handed.emplace_back(connection, direction);
    return STATUS_SUCCESS;
}

void Side::run(Tavo::InOrOut::Type direction) {
    for (auto& h : handed)
        if (h.second == direction) h.first->doTransfer();
}

// The number stays within 1 to 60000: pid 123456 gives 3456 + 1 = 3457.
String TwoManagers::owner() { return String::format("127.0.0.1:%0", static_cast<int>(getpid() % 60000 + 1)); }

TwoManagers::TwoManagers(ThreadModes::Type modeA, ThreadModes::Type modeB)
    : root(new RootObjects(owner() + String("/resources/root"))) {
    root->initialize();
    Tavo::registerSubsystemExchangers();
    a.reset(new Side(*root, "a", modeA));
    b.reset(new Side(*root, "b", modeB));
}

TwoManagers::~TwoManagers() {
    // Both sides go before the root, since their managers unregister from it while being
    // destroyed.
    a.reset();
    b.reset();
    root.reset();
}

}  // namespace SubsystemTest
