/*
 * Keeps a fixed table of callback pairs and runs them when a manager has been made or is about to
 * be deleted; a null callback in a pair is skipped.
 */
#include "dil/manager/ManagerExtensions.h"

namespace Tavo {

namespace {
struct Extensions {
    ManagerExtension items[8];
    int count = 0;
};
// The table is built on first use, so static initialisers of other units can already add entries.
Extensions& extensions() {
    static Extensions table;
    return table;
}
}  // namespace

bool addManagerExtension(ManagerExtension extension) {
    Extensions& table = extensions();
    // Both pointers must match: {a, b} and {a, null} take two entries.
    for (int i = 0; i < table.count; ++i)
        if (table.items[i].made == extension.made && table.items[i].deleting == extension.deleting) return true;
    if (table.count == 8) return false;
    table.items[table.count++] = extension;
    return true;
}

void notifyManagerMade(SyncExchangerManager& manager) {
    Extensions& table = extensions();
    for (int i = 0; i < table.count; ++i)
        if (table.items[i].made != nullptr) table.items[i].made(manager);
}

void notifyManagerDeleting(SyncExchangerManager& manager) {
    Extensions& table = extensions();
    for (int i = table.count - 1; i >= 0; --i)
        if (table.items[i].deleting != nullptr) table.items[i].deleting(manager);
}

}  // namespace Tavo
