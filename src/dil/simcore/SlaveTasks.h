// Sim::SlaveTasks: what a manager keeps of its slave threads (Sim::Slave, Slave.h), in creation
// order: the separate-task branch of its exchanger initialisation, and the start, end, event
// forwarding and deletion of the threads. Apart from Slave.h so that SyncExchangerManager can hold
// it without the simulation core's headers, which include the manager's.
//
// Thread-safety: the owner's thread (the one that initialises, begins, ends and clears) calls
// everything; raiseEvent may come from any thread. The list changes under mLock and raiseEvent
// walks it under mLock, so a raise never meets a slave being added or deleted.
// Ownership: SlaveTasks owns its slaves; each slave's target stays with the manager that made it.
#pragma once

#include "system/List.h"
#include "system/Lock.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {
class SyncExchanger;
class SyncExchangerConfig;
}  // namespace Tavo

namespace Sim {

class Slave;

class SlaveTasks {
public:
    SlaveTasks() {}
    ~SlaveTasks() { clear(); }
    SlaveTasks(SlaveTasks const&) = delete;
    SlaveTasks& operator=(SlaveTasks const&) = delete;

    // The separate-task branch of an exchanger's initialisation: a new slave (kept even when a
    // later step fails), the exchanger initialised on the slave's private manager, and the
    // caller's pointer replaced by the proxy ("slave" or "slave_async", owner part of the private
    // manager's name, core name) initialised there to run in the slave's step thread. An
    // exchanger that runs as fast as possible paces the slave's loop. -1 (pointer null) when the
    // exchanger's initialisation or the proxy fails.
    Status initializeInSeparateTask(Tavo::SyncExchanger*& exchanger, Tavo::SyncExchangerConfig const& config);
    // beginSimulation: starts every slave (1 MiB stack); a failure is not reported.
    void startAll();
    // endSimulation: ends every slave's private simulation and tells its loop to stop.
    void endAll();
    // raiseEvent: the same raise on every slave's private manager; -1 when one did not take it.
    Status raiseEvent(String const& name, String const& payloadText);
    // Deletes (stops and joins) the slaves that drive `target`, before the target itself goes;
    // the number deleted.
    int discardFor(Tavo::SyncExchanger const* target);
    // clearAllConnections: deletes every slave (each stops and joins first).
    void clear();

    int getCount() const;
    Slave* get(int i) const;

private:
    // Removes and gives the first slave (of `target` unless `any`); null when none.
    Slave* takeFirst(Tavo::SyncExchanger const* target, bool any);

    List<Slave*> mSlaves;  // changed under mLock
    mutable Lock mLock;
};

}  // namespace Sim
