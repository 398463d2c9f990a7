/*
 * Keeps one process-wide creator and forwards connection requests to it. install stores the
 * creator in an atomic slot, and createConnection reads it through get and calls it; while the
 * slot is null, it logs an error and returns null.
 */
#include "dil/connections/ConnectionCreation.h"

#include <atomic>

#include "system/Log.h"

namespace Tavo {

namespace {
std::atomic<ConnectionCreation::Creator>& creatorSlot() {
    static std::atomic<ConnectionCreation::Creator> slot{nullptr};
    return slot;
}
}  // namespace

void ConnectionCreation::install(Creator creator) { creatorSlot().store(creator, std::memory_order_release); }

ConnectionCreation::Creator ConnectionCreation::get() { return creatorSlot().load(std::memory_order_acquire); }

Connection* ConnectionCreation::createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                                 Modifiers::Modifier const& modifier, ConnectionGroup* group) {
    // Read once into a local, so the creator tested for null is the one called even if install
    // runs in between.
    Creator creator = get();
    if (creator == nullptr) {
        Log::error("Cannot create connection: no connection factory is installed");
        return nullptr;
    }
    return creator(source, destination, modifier, group);
}

}  // namespace Tavo
