// Connection registration and the connection lists of SyncExchangerManager.
#include <new>

#include "dil/datapoints/ExtraData.h"
#include "dil/manager/ConnectionsOptimizer.h"
#include "dil/manager/DataPointsResolver.h"
#include "dil/manager/ManagerCommands.h"
#include "dil/manager/SyncExchangerManager.h"
#include "dil/connections/GenericTypeHandlerBase.h"
#include "dil/manager/ManagerLog.h"
#include "system/Log.h"
#include "system/Thread.h"

using namespace Tavo;

namespace {
char const* directionWord(InOrOut::Type direction) { return direction == InOrOut::INPUT ? "INPUT" : "OUTPUT"; }
// Every value but INPUT counts as OUTPUT. The remote calls cast a plain int, so this leaves the
// code behind it two cases.
InOrOut::Type normalised(InOrOut::Type direction) {
    return direction == InOrOut::INPUT ? InOrOut::INPUT : InOrOut::OUTPUT;
}
}  // namespace

// The direction is not part of the key: the same three names registered as input and again as
// output share one record.
String SyncExchangerManager::registrationKey(String const& dataInProcess, ExchangerId const& exchangerId,
                                             String const& dataInExchanger) {
    return dataInProcess + String(";") + SyncExchanger::getUniqueID(exchangerId) + String(";") + dataInExchanger;
}

DataPoint::QueryResult SyncExchangerManager::getQueryResultInProcess(DataPointInfo const& info, InOrOut::Type direction) {
    DataPoint::QueryResult result;
    if (mGetDataPointFcn.isValid()) result = mGetDataPointFcn(info.mBaseId, direction);
    // The main source is asked first, then the secondary ones in order until one returns data.
    // When none does, the result has a null data pointer, which callers must test.
    for (int i = 0; result.instance.getData() == nullptr && i < mSecondaryDataPointFcnList.getCount(); ++i)
        result = mSecondaryDataPointFcnList[i](info.mBaseId, direction);
    return result;
}

ConnectionPoint SyncExchangerManager::getConnectionPointInProcess(DataPointInfo const& info, InOrOut::Type direction) {
    return ConnectionPoint(info, getQueryResultInProcess(info, direction));
}

DataPoint::QueryResult SyncExchangerManager::getQueryResultInExchanger(SyncExchanger& exchanger, DataPointInfo const& info,
                                                                       InOrOut::Type direction) {
    // The exchanger is asked for its own side: what the model takes in, the exchanger gives out.
    InOrOut::Type own = normalised(direction) == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT;
    return exchanger.getDataPoint(info.mBaseId, own);
}

// Looks up the point on both sides, lets the resolver split them into pairs with equal element
// counts, and creates and adds one connection per pair. No connection exists before that loop, so
// the earlier failures simply return. The record goes into mConnectionMap last, so during a
// rollback forgetConnection() finds no record of the new connections.
Status SyncExchangerManager::registerConnection(String const& dataInProcess, ExchangerId const& exchangerId,
                                                String const& dataInExchanger, InOrOut::Type direction,
                                                Modifiers::Modifier const& modifier,
                                                DataPoint::TaggedData const* masterContext) {
    direction = normalised(direction);
    String key = registrationKey(dataInProcess, exchangerId, dataInExchanger);
    // A known key succeeds without a look at direction or modifier; to change either, the
    // connection has to be unregistered first.
    if (mConnectionMap.findValue(key) != nullptr) return STATUS_SUCCESS;
    SyncExchanger* exchanger = getSyncExchanger(exchangerId);
    if (exchanger == nullptr) {
        logAt(8, "I/O Manager: Register connection impossible, I/O %0 not found.", SyncExchanger::getUniqueID(exchangerId));
        return STATUS_FAILURE;
    }
    UsedModifier used(modifier);
    DataPointInfo processInfo(dataInProcess, String());
    DataPointInfo exchangerInfo(dataInExchanger, String());
    InOrOut::Type opposite = direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT;
    DataPoint::QueryResult processResult;
    if (processInfo.mPoviderType == DataPointProviders::DRIVER_INTERFACE)
        processResult = getConnectionPointInDriverInterface(processInfo, direction);
    else
        processResult = getQueryResultInProcess(processInfo, direction);
    if (processResult.instance.getData() == nullptr) {
        logAt(8, "I/O Manager: Could not find datapoint %0 (%1) in %2", dataInProcess, directionWord(direction),
              processInfo.mBaseId);
        return STATUS_FAILURE;
    }
    if (masterContext != nullptr)
        processInfo.mContextInfo = masterContext->data;
    else if (auto const* tagged = DataPoint::TaggedData::from(processResult.instanceExtraData.get()))
        processInfo.mContextInfo = tagged->data;
    DataPoint::QueryResult exchangerResult = exchanger->getDataPoint(exchangerInfo.mBaseId, opposite);
    if (exchangerResult.instance.getData() == nullptr) {
        logAt(8, "I/O Manager: Could not find datapoint %0 (%1) in %2", exchangerInfo.mBaseId, directionWord(opposite),
              exchangerId[0]);
        return STATUS_FAILURE;
    }
    if (auto const* tagged = DataPoint::TaggedData::from(exchangerResult.instanceExtraData.get()))
        exchangerInfo.mContextInfo = tagged->data;
    DataPointsResolver resolver;
    if (resolver.resolve(processInfo, processResult, exchangerInfo, exchangerResult) == STATUS_FAILURE) {
        Log::error("I/O Manager: Register connection failed, impossible to resolve datapoint");
        return STATUS_FAILURE;
    }
    // All pairs or none: a registration that fails part-way takes back what it made, so its key is
    // free for a retry and nothing half-connected keeps running.
    List<Connection*> made;
    for (int i = 0; i < resolver.mPairs.getCount(); ++i) {
        DataPointsResolver::DataPointPair const& pair = resolver.mPairs[i];
        // The adapted results are used, not the queried ones: for a vector they describe its
        // items, which is what the pair's indices count.
        ConnectionPoint processPoint(pair.first, resolver.mFirstResult);
        Connection* connection = exchanger->executeCreateConnection(processPoint, pair.second, resolver.mSecondResult,
                                                                    direction, used.get());
        // When addConnection() fails, ownership is still here, so the current connection is
        // deleted directly; earlier ones that went into the lists leave through
        // removeConnection(), which also undoes their group count.
        if (connection == nullptr || addConnection(connection, direction, processPoint) == STATUS_FAILURE) {
            delete connection;
            for (int j = made.getCount() - 1; j >= 0; --j) removeConnection(made[j], direction);
            logAt(8, "I/O Manager: Register connection failed for %0", key);
            return STATUS_FAILURE;
        }
        made.pushBackItem(connection);
    }
    mConnectionMap.insertItem(key, made);
    return STATUS_SUCCESS;
}

ConnectionPoint SyncExchangerManager::getConnectionPointInDriverInterface(DataPointInfo const& info,
                                                                         InOrOut::Type direction) {
    List<String> parts;
    String name;
    // Missing braces give an empty point, which registerConnection() reports as not found.
    if (!DriverInterfaceManager::split(info.mId, parts, name)) return ConnectionPoint();
    return mDriverInterfaceManager.getConnectionPointInDriverInterface(DataPointInfo(name, String()), parts, direction,
                                                                       true);
}

Status SyncExchangerManager::remoteRegisterConnection(String const& dataInProcess, List<String> const& exchangerId,
                                                      String const& dataInExchanger, int direction) {
    Modifiers::None none;
    return registerConnection(dataInProcess, exchangerId, dataInExchanger, static_cast<InOrOut::Type>(direction), none);
}

Status SyncExchangerManager::remoteRegisterConnectionWithModifier(String const& dataInProcess,
                                                                  List<String> const& exchangerId,
                                                                  String const& dataInExchanger, int direction,
                                                                  String const& modifier) {
    if (modifier.isEmpty()) return remoteRegisterConnection(dataInProcess, exchangerId, dataInExchanger, direction);
    SharedPtr<Modifiers::Modifier> decoded;
    stringToInstance<Modifiers::Modifier>(modifier, decoded);
    // Text that does not decode fails the call; connecting without the modifier would pass on
    // unmodified values.
    if (!decoded) return STATUS_FAILURE;
    return registerConnection(dataInProcess, exchangerId, dataInExchanger, static_cast<InOrOut::Type>(direction),
                              *decoded);
}

Status SyncExchangerManager::unregisterConnection(String const& dataInProcess, ExchangerId const& exchangerId,
                                                  String const& dataInExchanger, InOrOut::Type direction) {
    direction = normalised(direction);
    String key = registrationKey(dataInProcess, exchangerId, dataInExchanger);
    List<Connection*>* found = mConnectionMap.findValue(key);
    if (found == nullptr) return STATUS_FAILURE;
    // Each connection leaves the list it is actually in, whatever direction the caller named.
    List<Connection*> connections(*found);
    // Removing the record destroys the list that found points to, hence the copy above. The loop
    // could not walk the record itself anyway, since forgetConnection() edits the map during the
    // removals.
    mConnectionMap.removeItem(key);
    Status status = STATUS_SUCCESS;
    for (int i = 0; i < connections.getCount(); ++i) {
        Connection* c = connections[i];
        InOrOut::Type where = direction;
        // The pending list is read under the lock because other producers change it. The lock is
        // given back before removeConnection(), which takes it itself.
        mCommands.lock().acquire();
        if (pendingOf(where).indexOf(c) < 0) where = where == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT;
        mCommands.lock().release();
        if (removeConnection(c, where) == STATUS_FAILURE) status = STATUS_FAILURE;
    }
    return status;
}

// Offers the connection in a fixed order: to the secondary registration functions, the main one, a
// typed value handler, and last to the manager's own lists. On failure the connection still
// belongs to the caller.
Status SyncExchangerManager::addConnection(Connection* connection, InOrOut::Type direction, ConnectionPoint const& point) {
    if (connection == nullptr) return STATUS_FAILURE;
    direction = normalised(direction);
    // The model side may take the connection itself (0); otherwise it goes into the lists. A taker
    // (a slave thread) counts what it runs itself and may already run it on its own thread, so the
    // connection is not touched again here.
    for (int i = 0; i < mSecondaryConnectionRegistrationFcnList.getCount(); ++i)
        if (mSecondaryConnectionRegistrationFcnList[i](point, connection, direction) != STATUS_FAILURE)
            return STATUS_SUCCESS;
    if (mConnectionRegistrationFcn.isValid() && mConnectionRegistrationFcn(point, connection, direction) != STATUS_FAILURE)
        return STATUS_SUCCESS;
    if (direction == InOrOut::OUTPUT && sinkHandlerOf(*connection) != nullptr) return addSinkConnection(connection, direction);
    mCommands.lock().acquire();
    Status status = STATUS_FAILURE;
    // The pending list is checked and not the live one, which lags behind while commands are
    // queued. A second entry for the same connection would count it twice in its group.
    if (pendingOf(direction).indexOf(connection) < 0) {
        status = changeList(direction, connection, +1, false, nullptr);
        if (status == STATUS_SUCCESS && !isRunning()) drainAsProducer();
    }
    mCommands.lock().release();
    return status;
}

// Dereferences connection to rebuild its destination, so the pointer must still be valid on entry.
// After success the caller must drop it, because the connection is destroyed along with its
// removal.
Status SyncExchangerManager::removeConnection(Connection* connection, InOrOut::Type direction) {
    if (connection == nullptr) return STATUS_FAILURE;
    direction = normalised(direction);
    if (direction == InOrOut::OUTPUT && sinkHandlerOf(*connection) != nullptr) return removeSinkConnection(connection, direction);
    mCommands.lock().acquire();
    Status status = STATUS_FAILURE;
    // A connection that is not in the list is neither uncounted nor destroyed: it may run in the
    // other list.
    if (pendingOf(direction).indexOf(connection) >= 0) {
        status = changeList(direction, connection, -1, true, nullptr);
        if (status == STATUS_SUCCESS && !isRunning()) drainAsProducer();
    }
    mCommands.lock().release();
    // The drain above may already have destroyed the connection; only its address is compared from
    // here on.
    if (status == STATUS_SUCCESS) forgetConnection(connection);
    return status;
}

// The destination is a sink when the data it points to is itself a Descriptor. The type check has
// to come before the casts: for an ordinary point those bytes are a plain value, and dynamic_cast
// would read them as a polymorphic object.
GenericTypeHandlerBase* SyncExchangerManager::sinkHandlerOf(Connection& connection) {
    ConnectionPoint to = connection.rebuildDataPointTo();
    Descriptor const* type = to.instance.getType();
    if (type == nullptr || to.instance.getData() == nullptr || !type->isADescriptor(Descriptor::getClassDescriptor()))
        return nullptr;
    return dynamic_cast<GenericTypeHandlerBase*>(static_cast<Descriptor*>(const_cast<void*>(to.instance.getData())));
}

// Builds the complete next content from the pending list, applies one edit and queues it as a swap
// of the live list. The caller holds the commands lock. A replacement takes precedence over
// countChange; without one, a positive count appends and any other value removes. Example: pending
// and live are [A, B] and A is removed; the command carries [B], pending becomes [B] at once, and
// live stays [A, B] until the command executes.
Status SyncExchangerManager::changeList(InOrOut::Type direction, Connection* connection, int countChange,
                                        bool destroy, Connection* replacement) {
    ConnectionList& pending = pendingOf(direction);
    SyncExchangerConnectionEventCommand* command =
        new (std::nothrow) SyncExchangerConnectionEventCommand(listOf(direction), connection, countChange, destroy);
    if (command == nullptr || !command->content().copyFrom(pending)) {
        delete command;
        return STATUS_FAILURE;
    }
    bool changed = replacement != nullptr ? command->content().replace(connection, replacement)
                   : countChange > 0     ? command->content().append(connection)
                                         : command->content().remove(connection);
    if (!changed) {
        // The command has not executed, so its destructor leaves the connection alone even when
        // destroy is set.
        delete command;
        return STATUS_FAILURE;
    }
    // Copied before queueing: afterwards the draining thread may already have swapped the
    // command's content for the old live list.
    ConnectionList next;
    if (!next.copyFrom(command->content()) || queueRTCommandAsync(command) == STATUS_FAILURE) return STATUS_FAILURE;
    pending.swap(next);
    return STATUS_SUCCESS;
}

Status SyncExchangerManager::addSinkConnection(Connection* connection, InOrOut::Type direction) {
    GenericTypeHandlerBase* handler = direction == InOrOut::OUTPUT ? sinkHandlerOf(*connection) : nullptr;
    if (handler == nullptr) return STATUS_FAILURE;
    // The handler's list and its per-core layout are not swapped by commands: they change only
    // before the simulation begins, while nothing reads them.
    if (mSimulationBegun) {
        Log::error("I/O Manager: a connection to a typed value handler cannot be added while the simulation runs");
        return STATUS_FAILURE;
    }
    mCommands.lock().acquire();
    Status status = STATUS_SUCCESS;
    // Only while the handler exposes no connection does this one enter the outputs and raise its
    // group's count; otherwise it joins just the handler's own list.
    if (handler->GetExposedOutputConnection(0) == nullptr) status = changeList(InOrOut::OUTPUT, connection, +1, false, nullptr);
    if (status == STATUS_SUCCESS) {
        handler->GetOutputConnectionList(0).pushBackItem(connection);
        drainAsProducer();
    }
    mCommands.lock().release();
    if (status == STATUS_SUCCESS) {
        // The layout goes by the calling thread's core, and a negative answer counts as core 0.
        int core = Thread::getCurrentCore();
        handler->AssignConnectionToCore(connection, core < 0 ? 0 : core);
    }
    return status;
}

Status SyncExchangerManager::removeSinkConnection(Connection* connection, InOrOut::Type direction) {
    GenericTypeHandlerBase* handler = direction == InOrOut::OUTPUT ? sinkHandlerOf(*connection) : nullptr;
    if (handler == nullptr) return STATUS_FAILURE;
    if (mSimulationBegun) {
        Log::error("I/O Manager: a connection to a typed value handler cannot be removed while the simulation runs");
        return STATUS_FAILURE;
    }
    GenericTypeHandlerBase::ConnectionList& own = handler->GetOutputConnectionList(0);
    int at = own.findIndexOf(connection);
    if (at < 0) return STATUS_FAILURE;
    mCommands.lock().acquire();
    Connection* exposed = handler->GetExposedOutputConnection(0);
    Connection* candidate = handler->GetCandidateExposedOutputConnection(0);
    Status status = STATUS_SUCCESS;
    // Three cases. An exposed connection with a successor is exchanged for it in the outputs, with
    // a count change of 0 because one entry follows another. Without a successor, a listed
    // connection leaves the outputs and its group is counted down. Otherwise the outputs stay
    // untouched and only the handler's list shrinks. destroy is false in both commands, since the
    // connection is deleted below and must not be freed twice.
    if (connection == exposed && candidate != nullptr)
        status = changeList(InOrOut::OUTPUT, connection, 0, false, candidate);
    else if (candidate == nullptr && mPendingOutputs.indexOf(connection) >= 0)
        status = changeList(InOrOut::OUTPUT, connection, -1, false, nullptr);
    if (status == STATUS_SUCCESS) {
        // Drained before the connection is deleted below, so the live output list no longer holds
        // it by then.
        drainAsProducer();
        own.removeItemAt(at);
    }
    mCommands.lock().release();
    // Out of every list now: destroyed once, here.
    if (status == STATUS_SUCCESS) {
        forgetConnection(connection);
        delete connection;
    }
    return status;
}

// Searches all records, because after optimizeAllConnections() several can name the same
// consolidated connection, and those passed over would keep a dangling pointer. Emptied keys are
// collected and removed after the loop, so the map does not change while it is being iterated;
// with its key gone, the same names can be registered again.
void SyncExchangerManager::forgetConnection(Connection* connection) {
    List<String> emptied;
    for (auto& entry : mConnectionMap) {
        int at = entry.value.findIndexOf(connection);
        if (at >= 0) entry.value.removeItemAt(at);
        if (entry.value.getCount() == 0) emptied.pushBackItem(entry.index);
    }
    for (int i = 0; i < emptied.getCount(); ++i) mConnectionMap.removeItem(emptied[i]);
}

void SyncExchangerManager::optimizeAllConnections() {
    // Only before the simulation begins: the lists are edited in place.
    if (mSimulationBegun) return;
    mCommands.lock().acquire();
    // Everything queued must reach the live lists first: a command left over would later swap in
    // its own content, with connections that optimize() has deleted.
    drainAsProducer();
    List<ConnectionsOptimizer::Replacement> replaced;
    // Claimed after the drain, because a producer's drain waits for a pass to end and would wait
    // for this one.
    claimPass();
    ConnectionsOptimizer::optimize(mInputConnections, &replaced);
    ConnectionsOptimizer::optimize(mOutputConnections, &replaced);
    releasePass();
    // Without this the next changeList() would start from the old content and put deleted
    // connections back into the live list.
    mPendingInputs.copyFrom(mInputConnections);
    mPendingOutputs.copyFrom(mOutputConnections);
    mCommands.lock().release();
    // Registration records name the consolidated connection instead of the ones it replaced (once
    // per record); removing any of them removes the consolidated set.
    for (auto& entry : mConnectionMap) {
        // Example: with A and B replaced by X, the record [A, B, C] becomes [X, C]. A duplicate X
        // would make unregisterConnection() remove it twice, the second time through a stale
        // pointer.
        List<Connection*> updated;
        for (int i = 0; i < entry.value.getCount(); ++i) {
            Connection* c = entry.value[i];
            for (int r = 0; r < replaced.getCount(); ++r)
                if (replaced[r].old == c) c = replaced[r].now;
            if (updated.findIndexOf(c) < 0) updated.pushBackItem(c);
        }
        entry.value = updated;
    }
}
