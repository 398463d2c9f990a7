#include "dil/exchangers/SyncExchangerPriorities.h"

#include "system/ListMap.h"
#include "system/String.h"

namespace Tavo {

namespace {
typedef ListMap<String, unsigned int, LessThan<String>> PriorityTable;

PriorityTable const& table() {
    static PriorityTable const rows = [] {
        PriorityTable made;
        struct Row {
            char const* type;
            unsigned int priority;
        } const defaults[] = {
            {"Synchronization", 100}, {"Spectracom", 100}, {"TavoBoards", 90},   {"TavoBoards_GUI", 90},
            {"C37118Slave", 80},      {"C37118Slave_GUI", 80}, {"DNP3Slave", 80}, {"C37118Master", 70},
            {"DNP3Master", 70},       {"default", 50},
        };
        for (Row const& row : defaults) made.insertItem(String(row.type), row.priority);
        return made;
    }();
    return rows;
}
}  // namespace

U32 SyncExchangerPriorities::getSyncExchangerPriority(String const& typeName) {
    PriorityTable const& rows = table();
    unsigned int const* fallback = rows.findValue(String("default"));
    unsigned int const* found = rows.findValue(typeName);
    return found ? *found : (fallback ? *fallback : 50u);
}

}  // namespace Tavo
