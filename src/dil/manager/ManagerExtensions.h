// Units above the exchange manager that extend the process's manager (the subsystem exchangers
// give it its translator). An extension is entered at process start-up, before the manager is
// initialised; the process's manager adapter (TavoSyncExchangerManager) tells every extension
// once the manager exists, before any connection is loaded, and again just before it deletes it.
// Thread-safety: start-up and close-down run on the executive's main thread only.
#pragma once

class SyncExchangerManager;

namespace Tavo {

struct ManagerExtension {
    void (*made)(SyncExchangerManager& manager);
    void (*deleting)(SyncExchangerManager& manager);
};

// False when the table (eight entries) is full; an extension entered before is not entered twice.
bool addManagerExtension(ManagerExtension extension);
// The adapter's calls: made in the order entered, deleting in the reverse order.
void notifyManagerMade(SyncExchangerManager& manager);
void notifyManagerDeleting(SyncExchangerManager& manager);

}  // namespace Tavo
