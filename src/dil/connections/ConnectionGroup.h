// ConnectionGroup: the group of connections served by one exchanger in one step and direction.
// The transfer code counts processed connections and calls the exchanger's wait wrapper before the
// first and its ready wrapper after the last connection of the group in a step; query results and
// connection points only carry a pointer to it. The connections component owns the counting.
// Thread-safety: used by the thread that steps the exchanger's manager.
#pragma once

namespace Tavo {

class SyncExchanger;

class ConnectionGroup {
public:
    ConnectionGroup()
        : mConnectionsCount(0), mProcessedCount(0), mSyncExchanger(nullptr), mGroupId(-1), mPushesDone(true),
          mPullsDone(true) {}
    ConnectionGroup(SyncExchanger* exchanger, int groupId)
        : mConnectionsCount(0), mProcessedCount(0), mSyncExchanger(exchanger), mGroupId(groupId), mPushesDone(true),
          mPullsDone(true) {}
    virtual ~ConnectionGroup() {}

    int mConnectionsCount;
    int mProcessedCount;
    SyncExchanger* mSyncExchanger;
    int mGroupId;
    bool mPushesDone;
    bool mPullsDone;
};

}  // namespace Tavo

using Tavo::ConnectionGroup;
