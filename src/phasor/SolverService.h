// The block's hold on the solver service "Gridlet/Solver": its simulation slot (reserved under the
// solver name or, when the service refuses it, under name1..name9; given back at termination or
// destruction), the solver-name uniqueness check, and the list of external components loaded for
// the block (unloaded together). Every operation looks the service up again (getServiceFromRoot).
// Thread-safety: none; the block's model thread. The service owns the slot objects.
#pragma once

#include "phasor/GridletApi.h"
#include "system/InfoStatus.h"
#include "system/List.h"
#include "system/String.h"

namespace Orvo {
namespace SFun {

Status setLoggingEnabled(Service* service, bool enabled);

class OrvoServiceSimSlot {
public:
    OrvoServiceSimSlot() {}
    OrvoServiceSimSlot(OrvoServiceSimSlot const&) = delete;
    OrvoServiceSimSlot& operator=(OrvoServiceSimSlot const&) = delete;
    ~OrvoServiceSimSlot() { release(); }
    // The held slot, else the first of name, name1 .. name9 the service gives; null when none.
    Gridlet::Slot take_first_available(String const& name);
    // Gives the slot back (cleared first); nothing without service or slot.
    void release();
    Gridlet::Slot get() const { return slot; }
    // The short name of the slot object; empty without slot.
    String slotname() const;
    static void stupid_assign_from_name(Service* service, String const& name, Gridlet::Slot& slot);

private:
    Gridlet::Slot slot;
};

// -1 with "Unable to find ORVO Solver service", "Unable to check if the Solver's name is valid"
// or "Solver's name is not unique: <name>"; 0 after one reservation given back at once.
InfoStatus validateNameIsUnique(String const& name);

class ECompTracker {
public:
    ECompTracker() {}
    ECompTracker(ECompTracker const&) = delete;
    ECompTracker& operator=(ECompTracker const&) = delete;
    ~ECompTracker() { unload_all(); }
    void append(String const& name) { names.pushBackItem(name); }
    // "unloadExternalComponents" with every name, then empties the list; without service -1
    // (reported) and the names stay.
    Status unload_all();
    List<String> const& getNames() const { return names; }

private:
    List<String> names;
};

}  // namespace SFun
}  // namespace Orvo
