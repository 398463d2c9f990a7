// Connection groups: the connections of one exchanger and one direction that run in each pass.
// The group counts its connections; the first connection of a pass calls the exchanger's wait
// wrapper and the last one its ready wrapper (Connection.h). `mGroupId` is the core the typed
// value handler gave the group's connections (-1: none). InputGroup and OutputGroup only name
// the direction.
// Thread-safety: none. All passes of a group run on one thread; the counts change only between
// passes (through the manager's list commands). A group owns nothing.
#pragma once

#include "system/Types.h"

namespace Tavo {

class SyncExchanger;
class Connection;
class ConnectionPoint;
namespace Modifiers {
class Modifier;
}
namespace InOrOut {
enum Type : I32;
}

class ConnectionGroup {
public:
    ConnectionGroup()
        : mConnectionsCount(0), mProcessedCount(0), mSyncExchanger(nullptr), mGroupId(-1), mPushesDone(true),
          mPullsDone(true) {}
    ConnectionGroup(SyncExchanger* exchanger, int groupId)
        : mConnectionsCount(0), mProcessedCount(0), mSyncExchanger(exchanger), mGroupId(groupId), mPushesDone(true),
          mPullsDone(true) {}
    virtual ~ConnectionGroup() {}

    void initialize(SyncExchanger* exchanger) { mSyncExchanger = exchanger; }

    // A connection in this group from the exchanger-side point to the local one for INPUT (0), from
    // the local point to the exchanger side for any other direction. Null, without asking the
    // factory, when either point has no data; else what the factory gives (null when no creator
    // fits, logged there). The connection is neither counted nor listed: the caller owns it.
    Connection* addConnection(ConnectionPoint const& local, ConnectionPoint const& exchangerSide,
                              Modifiers::Modifier const& modifier, InOrOut::Type direction);
    // The same with the direction resolved.
    Connection* addConnectionFromTo(ConnectionPoint const& source, ConnectionPoint const& destination,
                                    Modifiers::Modifier const& modifier);

    // The process-wide group of no exchanger (made on first use, never freed).
    static ConnectionGroup& getDummyGroup();

    // Counters: the manager's list commands and the connection classes change them directly.
    int mConnectionsCount;
    int mProcessedCount;
    SyncExchanger* mSyncExchanger;
    int mGroupId;
    bool mPushesDone;
    bool mPullsDone;
};

class InputGroup : public ConnectionGroup {
public:
    using ConnectionGroup::ConnectionGroup;
};

class OutputGroup : public ConnectionGroup {
public:
    using ConnectionGroup::ConnectionGroup;
};

}  // namespace Tavo

using Tavo::ConnectionGroup;
