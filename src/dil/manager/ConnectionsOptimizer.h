// ConnectionsOptimizer: before the simulation begins, replaces each set of connections that move
// the same source type to the same destination type through the same modifier (same parameters)
// in the same group by one consolidated connection from the connection factory. A group's count
// then drops by N-1 for a set of N, so its handshake still completes once per pass; the groups
// keep their connections next to each other (groups in order of first appearance, sets by key
// within a group). A set the factory refuses stays as it was. `replaced` receives (old, new) for
// every connection consolidated away, so registration records can follow.
// Thread-safety: runs on the starting thread while nothing steps; no lock.
#pragma once

#include "dil/manager/SyncExchangerManager.h"

namespace Tavo {

class ConnectionsOptimizer {
public:
    struct Replacement {
        Connection* old;
        Connection* now;
    };
    static void optimize(ConnectionList& list, List<Replacement>* replaced);
    // The candidate key of a connection (CRC-32 of its record).
    static U32 keyOf(Connection& connection);
};

}  // namespace Tavo
