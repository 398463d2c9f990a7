// The solver service "Gridlet/Solver" as the phasor block calls it: the method names, the
// argument types and one typed call per method. The service is a plug-in Service that registers
// these methods on its class descriptor (Descriptor::addMethod with MethodBuilder); the block calls
// them by name through Object::call, each argument referring to the caller's variable:
//
//   "reserve_simulation_slot"   (String const& name, NonOwning<Object const*>& slot)
//        slot := the reserved slot object (an Objects root the block decodes its files into);
//        left null when the name is taken. -1: the check itself failed.
//   "return_simulation_slot"    (NonOwning<Object const*> slot)      the slot and its name are free
//   "setLoggingEnabled"         (bool enabled)
//   "unloadExternalComponents"  (List<String>& names)                 registered descriptor names
//   "setCurrentNumberOfThreads" (int threads)
//   "getCurrentNumberOfThreads" (int* threads)                        written
//   "getMachineCoreCount"       (int* cores)                          written
//   "initializeOpenMP"          ()                                    after KMP_AFFINITY is set
//   "loadFMUComponent"          (Path const& folder, String const& component, Path const& extPinout,
//                                NonOwning<Object const*> slot, String* registeredName, String* error)
//   "loadCAPIComponent"         (Path const& folder, String const& component, String const& prefix,
//                                Path const& extPinout, NonOwning<Object const*> slot,
//                                String* registeredName, String* error)
//
// Every method returns a Status: -1 failure, anything else success. A by-value parameter of the
// service may also be declared as a const reference; a NonOwning slot may be taken by value or by
// reference. Both const and non-const slot pointers share the one descriptor "NonOwningPtr<Object>".
// The service also registers the descriptors of its solver classes (ISolver with F64 fields).
//
// Thread-safety: the block calls from its model thread only.
#pragma once

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/services/NonOwning.h"
#include "infrastructure/services/Service.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"

namespace Gridlet {

typedef NonOwning<Object const*> Slot;

inline constexpr char const* kServiceName = "Gridlet/Solver";

namespace Method {
inline constexpr char const* reserveSimulationSlot = "reserve_simulation_slot";
inline constexpr char const* returnSimulationSlot = "return_simulation_slot";
inline constexpr char const* setLoggingEnabled = "setLoggingEnabled";
inline constexpr char const* unloadExternalComponents = "unloadExternalComponents";
inline constexpr char const* setCurrentNumberOfThreads = "setCurrentNumberOfThreads";
inline constexpr char const* getCurrentNumberOfThreads = "getCurrentNumberOfThreads";
inline constexpr char const* getMachineCoreCount = "getMachineCoreCount";
inline constexpr char const* initializeOpenMP = "initializeOpenMP";
inline constexpr char const* loadFMUComponent = "loadFMUComponent";
inline constexpr char const* loadCAPIComponent = "loadCAPIComponent";
}  // namespace Method

// The typed calls; each returns the method's Status (-1 also for a null service).
inline Status reserveSimulationSlot(Service* s, String const& name, Slot& slot) {
    return s ? s->call(Method::reserveSimulationSlot, name, slot) : Status(STATUS_FAILURE);
}
inline Status returnSimulationSlot(Service* s, Slot slot) {
    return s ? s->call(Method::returnSimulationSlot, slot) : Status(STATUS_FAILURE);
}
inline Status setLoggingEnabled(Service* s, bool enabled) {
    return s ? s->call(Method::setLoggingEnabled, enabled) : Status(STATUS_FAILURE);
}
inline Status unloadExternalComponents(Service* s, List<String>& names) {
    return s ? s->call(Method::unloadExternalComponents, names) : Status(STATUS_FAILURE);
}
inline Status setCurrentNumberOfThreads(Service* s, int threads) {
    return s ? s->call(Method::setCurrentNumberOfThreads, threads) : Status(STATUS_FAILURE);
}
inline Status getCurrentNumberOfThreads(Service* s, int* threads) {
    return s ? s->call(Method::getCurrentNumberOfThreads, threads) : Status(STATUS_FAILURE);
}
inline Status getMachineCoreCount(Service* s, int* cores) {
    return s ? s->call(Method::getMachineCoreCount, cores) : Status(STATUS_FAILURE);
}
inline Status initializeOpenMP(Service* s) { return s ? s->call(Method::initializeOpenMP) : Status(STATUS_FAILURE); }
inline Status loadFMUComponent(Service* s, Path const& folder, String const& component, Path const& extPinout,
                               Slot slot, String* registeredName, String* error) {
    return s ? s->call(Method::loadFMUComponent, folder, component, extPinout, slot, registeredName, error)
             : Status(STATUS_FAILURE);
}
inline Status loadCAPIComponent(Service* s, Path const& folder, String const& component, String const& prefix,
                                Path const& extPinout, Slot slot, String* registeredName, String* error) {
    return s ? s->call(Method::loadCAPIComponent, folder, component, prefix, extPinout, slot, registeredName, error)
             : Status(STATUS_FAILURE);
}

}  // namespace Gridlet
