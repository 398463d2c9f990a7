// Tavo::SyncExchangerPriorities: the order in which the exchangers of a connections file are
// created: synchronisation drivers first (100), then board drivers (90), protocol slaves (80),
// protocol masters (70), every other type (50, the row "default"). Types are matched exactly.
// Thread-safety: the table is built once under the static-initialisation guard and only read.
#pragma once

#include "system/Types.h"

class String;

namespace Tavo {

struct SyncExchangerPriorities {
    // The priority of an exchanger type name (id part 0); never fails.
    static U32 getSyncExchangerPriority(String const& typeName);
};

}  // namespace Tavo

#include "system/List.h"
#include "system/String.h"

namespace Tavo {

// The creation order of the records of a connections file (any record with an `id` list whose
// part 0 is the exchanger type): records with an empty id are dropped; every other record goes in
// front of the first record already placed whose priority is lower than or equal to its own, so
// higher priorities come first and equal priorities end in reverse file order.
template <class Record>
void orderByPriority(List<Record> const& records, List<Record>& ordered) {
    List<U32> priorities;
    for (int i = 0; i < records.getCount(); ++i) {
        if (records[i].id.isEmpty()) continue;
        U32 priority = SyncExchangerPriorities::getSyncExchangerPriority(records[i].id[0]);
        int at = 0;
        while (at < ordered.getCount() && priorities[at] > priority) ++at;
        ordered.insertItemAt(at, records[i]);
        priorities.insertItemAt(at, priority);
    }
}

}  // namespace Tavo
