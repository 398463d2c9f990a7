// Slots, the name check and external components on the solver service (see the header).
#include "phasor/SolverService.h"

#include "phasor/PhasorRoot.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

// Talks to the solver service for the block: it reserves and returns simulation slots, probes
// whether a solver name is free, and unloads the external components collected by name. Apart from
// the two functions that are handed a service, the operations look it up through
// getServiceFromRoot when called, so no pointer to it is kept and a missing service is handled on
// the spot. A reservation is judged by whether the slot was filled, which is how a refused name is
// told from a granted one.
Status setLoggingEnabled(Service* service, bool enabled) {
    return service ? Gridlet::setLoggingEnabled(service, enabled) : Status(STATUS_FAILURE);
}

// The status of the reservation is dropped, and a null service leaves s as it was; callers test
// s.get() to learn the outcome.
void OrvoServiceSimSlot::stupid_assign_from_name(Service* service, String const& name, Gridlet::Slot& s) {
    if (service != nullptr) Gridlet::reserveSimulationSlot(service, name, s);
}

// A slot already held is returned whatever name is asked. For the name "Grid" the tries are Grid,
// Grid1, Grid2 up to Grid9, ending at the first one that fills the slot.
Gridlet::Slot OrvoServiceSimSlot::take_first_available(String const& name) {
    if (slot.get() != nullptr) return slot;
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) return Gridlet::Slot();
    stupid_assign_from_name(service, name, slot);
    for (int i = 1; i <= 9 && slot.get() == nullptr; ++i)
        stupid_assign_from_name(service, String::format("%0%1", name, i), slot);
    return slot;
}

void OrvoServiceSimSlot::release() {
    if (slot.get() == nullptr) return;
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) {
        // The slot stays where it is: the tree's end deletes it with the rest.
        Log::error("[ORVO]The solver service is gone: the simulation slot %0 cannot be returned", slotname());
        slot = Gridlet::Slot();
        return;
    }
    // The member is emptied before the service is called, so a second release, such as the one in
    // the destructor, finds nothing to return.
    Gridlet::Slot held = slot;
    slot = Gridlet::Slot();
    Gridlet::returnSimulationSlot(service, held);
}

String OrvoServiceSimSlot::slotname() const {
    return slot.get() != nullptr ? slot.get()->getName().getShortName() : String();
}

InfoStatus validateNameIsUnique(String const& name) {
    InfoStatus result(STATUS_FAILURE);
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) {
        result.addMessage("Unable to find ORVO Solver service");
        return result;
    }
    Gridlet::Slot probe;
    if (Gridlet::reserveSimulationSlot(service, name, probe) == STATUS_FAILURE) {
        result.addMessage("Unable to check if the Solver's name is valid");
        return result;
    }
    // The call succeeded but gave no slot, which is read as the name being taken.
    if (probe.get() == nullptr) {
        result.addMessage(String::format("Solver's name is not unique: %0", name));
        return result;
    }
    // The probe is returned at once; kept, it would occupy the very name that was just found free.
    Gridlet::returnSimulationSlot(service, probe);
    return InfoStatus(STATUS_SUCCESS);
}

Status ECompTracker::unload_all() {
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr)
        return Log::report(STATUS_FAILURE, "service", "Status Orvo::SFun::ECompTracker::unload_all()", "ECompTracker",
                           __LINE__,
                           String::format("Unable to find ORVO Solver service: %0 external component(s) not unloaded",
                                          names.getCount()));
    Status s = Gridlet::unloadExternalComponents(service, names);
    // The list is emptied whatever status the service gave, so a failed unload is not tried again
    // by the destructor.
    names.clear();
    return s;
}

}  // namespace SFun
}  // namespace Orvo
