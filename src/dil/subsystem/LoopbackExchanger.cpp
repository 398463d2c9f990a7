/*
 * Carries values between two points of the process in two steps, with a buffer room in between.
 * executeCreateConnection decides by direction which point is the source; executeConnection then
 * builds both halves, gives one to the manager and returns the other to the caller. initialize has
 * to come first: without a manager, point lookups are empty and no connection is made.
 */
#include "dil/subsystem/LoopbackExchanger.h"

#include "dil/connections/Connection.h"
#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/Modifiers.h"
#include "dil/manager/SyncExchangerManager.h"

namespace Tavo {

Status LoopbackExchanger::initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) {
    Status status = SyncExchanger::initialize(manager, config);
    // Kept whatever status the base returned; the caller still gets that status.
    mManager = manager;
    return status;
}

DataPoint::QueryResult LoopbackExchanger::getDataPoint(String const& pointId, InOrOut::Type direction) {
    if (mManager == nullptr) return DataPoint::QueryResult();
    return mManager->getQueryResultInProcess(DataPointInfo(pointId, String()), direction);
}

Connection* LoopbackExchanger::executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                                       DataPoint::QueryResult const& result, InOrOut::Type direction,
                                                       Modifiers::Modifier const& modifier) {
    ConnectionPoint other(info, result);
    Modifiers::Copy copy;
    // Whichever way the data flows, the caller's modifier acts on the first half and the plain
    // copy on the second; only the roles of the two points swap.
    if (direction != InOrOut::INPUT) return executeConnection(point, modifier, other, copy, direction);
    return executeConnection(other, modifier, point, copy, direction);
}

Connection* LoopbackExchanger::executeConnection(ConnectionPoint const& source, Modifiers::Modifier const& sourceModifier,
                                                 ConnectionPoint const& destination,
                                                 Modifiers::Modifier const& destinationModifier,
                                                 InOrOut::Type direction) {
    if (mManager == nullptr || source.instance.getData() == nullptr || destination.instance.getData() == nullptr)
        return nullptr;
    ConnectionFactory& factory = ConnectionFactory::getFactory();
    Descriptor const* sourceType = source.instance.getType();
    Descriptor const* destinationType = destination.instance.getType();
    // The room has the destination's type, so any conversion happens in the first half: from
    // double to float, the creators needed are double to float and float to float. Both are
    // checked before addData, so a refusal here reserves no room.
    if (factory.getCreator(sourceType, destinationType, sourceModifier.getDescriptor()) == nullptr ||
        factory.getCreator(destinationType, destinationType, destinationModifier.getDescriptor()) == nullptr)
        return nullptr;
    void* room = mExchangedData.addData(destinationType, source.numDataPoint);
    if (room == nullptr) return nullptr;
    ConnectionPoint buffer(destination, room);
    Connection* first = mDefaultOutputGroup.addConnectionFromTo(source, buffer, sourceModifier);
    Connection* second = mDefaultInputGroup.addConnectionFromTo(buffer, destination, destinationModifier);
    // The half of the loopback's own point is handed over here, in the opposite direction; a
    // half the manager refuses is never run, so it goes with the pair.
    Connection* handed = direction == InOrOut::INPUT ? first : second;
    Connection* returned = direction == InOrOut::INPUT ? second : first;
    // The null tests come first, so the manager is not given one half of an incomplete pair.
    if (handed == nullptr || returned == nullptr ||
        mManager->addConnection(handed, direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT,
                                direction == InOrOut::INPUT ? source : destination) != STATUS_SUCCESS) {
        // Either pointer may be null here, which delete permits.
        delete first;
        delete second;
        return nullptr;
    }
    return returned;
}

}  // namespace Tavo
