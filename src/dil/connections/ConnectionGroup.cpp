#include "dil/connections/ConnectionGroup.h"

#include <new>

#include "dil/connections/ConnectionFactory.h"

namespace Tavo {

Connection* ConnectionGroup::addConnection(ConnectionPoint const& local, ConnectionPoint const& exchangerSide,
                                           Modifiers::Modifier const& modifier, InOrOut::Type direction) {
    if (static_cast<I32>(direction) == 0) return addConnectionFromTo(exchangerSide, local, modifier);
    return addConnectionFromTo(local, exchangerSide, modifier);
}

Connection* ConnectionGroup::addConnectionFromTo(ConnectionPoint const& source, ConnectionPoint const& destination,
                                                 Modifiers::Modifier const& modifier) {
    if (source.instance.getData() == nullptr || destination.instance.getData() == nullptr) return nullptr;
    return ConnectionFactory::createConnection(source, destination, modifier, *this);
}

ConnectionGroup& ConnectionGroup::getDummyGroup() {
    // Never destroyed: connections may still name it while the process ends.
    static ConnectionGroup* dummy = new ConnectionGroup();
    return *dummy;
}

}  // namespace Tavo
