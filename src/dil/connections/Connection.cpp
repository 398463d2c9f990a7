#include "dil/connections/Connection.h"

#include "dil/exchangers/SyncExchanger.h"

namespace Tavo {

namespace {
// One transfer of a group's pass: the first connection waits, the last hands the data on.
template <void (SyncExchanger::*Wait)(ConnectionGroup*), void (SyncExchanger::*Ready)(ConnectionGroup*)>
inline void transferInPass(ConnectionGroup& group, Connection& connection) {
    if (group.mProcessedCount == 0) (group.mSyncExchanger->*Wait)(&group);
    connection.doTransfer();
    if (++group.mProcessedCount == group.mConnectionsCount) {
        (group.mSyncExchanger->*Ready)(&group);
        group.mProcessedCount = 0;
    }
}
}  // namespace

void Connection::pushToSyncExchanger() {
    transferInPass<&SyncExchanger::callWaitUntilSendDone, &SyncExchanger::callReadyToSend>(mGroup, *this);
}

void Connection::pullFromSyncExchanger() {
    transferInPass<&SyncExchanger::callWaitUntilReceiveDone, &SyncExchanger::callReadyToReceive>(mGroup, *this);
}

void ExchangerToExchangerConnection::executeTransfer() {
    ConnectionGroup& sender = mGroupSender;
    ConnectionGroup& receiver = mGroupReceiver;
    if (sender.mProcessedCount == 0) sender.mSyncExchanger->callWaitUntilSendDone(&sender);
    if (receiver.mProcessedCount == 0) receiver.mSyncExchanger->callWaitUntilReceiveDone(&receiver);
    doTransfer();
    ++sender.mProcessedCount;
    ++receiver.mProcessedCount;
    if (sender.mProcessedCount == sender.mConnectionsCount) {
        sender.mSyncExchanger->callReadyToSend(&sender);
        sender.mProcessedCount = 0;
    }
    if (receiver.mProcessedCount == receiver.mConnectionsCount) {
        receiver.mSyncExchanger->callReadyToReceive(&receiver);
        receiver.mProcessedCount = 0;
    }
}

}  // namespace Tavo
