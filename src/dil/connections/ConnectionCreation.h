// The seam through which exchangers create connections until the connection factory is built:
// the connection and modifier types (declared here, defined by the connections component) and the
// creator that the connection factory installs at start-up. Without an installed creator no
// connection is made (null, logged once per call).
// Thread-safety: install before connections are made; reading the creator is one atomic load.
#pragma once

namespace Tavo {

class Connection;
class ConnectionPoint;
class ConnectionGroup;
namespace Modifiers {
class Modifier;
}

struct ConnectionCreation {
    // The connection from source to destination through the modifier, counted in the group; null
    // when no creator exists for the types and the modifier. The caller owns the connection.
    typedef Connection* (*Creator)(ConnectionPoint const& source, ConnectionPoint const& destination,
                                   Modifiers::Modifier const& modifier, ConnectionGroup* group);

    // Replaces the creator (null removes it).
    static void install(Creator creator);
    static Creator get();
    // The installed creator's connection; null (logged) without one.
    static Connection* createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                        Modifiers::Modifier const& modifier, ConnectionGroup* group);
};

}  // namespace Tavo
