#include "dil/connections/Connection.h"

#include "dil/exchangers/SyncExchanger.h"

namespace Tavo {

void Connection::pushToSyncExchanger() {
    ConnectionGroup& group = mGroup;
    if (group.mProcessedCount == 0) group.mSyncExchanger->callWaitUntilSendDone(&group);
    doTransfer();
    if (++group.mProcessedCount == group.mConnectionsCount) {
        group.mSyncExchanger->callReadyToSend(&group);
        group.mProcessedCount = 0;
    }
}

void Connection::pullFromSyncExchanger() {
    ConnectionGroup& group = mGroup;
    if (group.mProcessedCount == 0) group.mSyncExchanger->callWaitUntilReceiveDone(&group);
    doTransfer();
    if (++group.mProcessedCount == group.mConnectionsCount) {
        group.mSyncExchanger->callReadyToReceive(&group);
        group.mProcessedCount = 0;
    }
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
