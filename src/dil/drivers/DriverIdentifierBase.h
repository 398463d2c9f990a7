// The contract between the driver catalogue and driver libraries. Drivers are shared libraries "lib<name>.so" in the "Drivers" folder of
// the module folder; while a library loads, it enters one identifier object (a class derived from
// Driver::DriverIdentifierBase) under exactly its name in the process-wide driver registry
// (Driver::driverRegistry(), published in Globals as "GlobalDriverIdentificationList", so the
// executable and every library share one map). Driver::DriverIdentification, an Object, loads
// libraries (one by name, or the whole folder), lists the registered drivers, tells which have a
// configuration user interface and which configuration class each uses, and asks a driver for its
// property tree for a configuration, as JSON text (DriverIdentification.h).
//
// This header is header-only so that a driver library needs nothing but the System
// library and this header to register itself (its fillPropertyTree may use the object side, which
// the executable that loads it provides).
//
// Driver names never come from outside unchecked: a name that is empty or holds '/' is refused,
// and the System library loads only inside the module folder.
// Thread-safety: loading drivers and reading the registry happen on one thread at a time (the
// registry has no lock); the registry pointer's first publication is atomic.
// Ownership: identifiers and libraries live until the process ends; nothing is unloaded.
#pragma once

#include <atomic>

#include "system/Delegate.h"
#include "system/Globals.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/String.h"

class Descriptor;
class ObjectPtr;

namespace Tavo {
class SyncExchangerConfig;
class Memento;
}  // namespace Tavo

namespace Driver {

class DriverIdentifierBase {
public:
    typedef Delegate<Descriptor const*()> ConfigClassDescriptorGetter;

    DriverIdentifierBase() {}
    virtual ~DriverIdentifierBase() {}
    virtual bool isConfigurableWithUI() { return false; }
    // Adds the driver's exchanger ids; the catalogue does not call it.
    virtual void getAvailableExchangerIds(List<String>*) {}
    // Describes the driver for the configuration (PropertyTreeMaker writes the keys).
    virtual void fillPropertyTree(Tavo::SyncExchangerConfig const&, Tavo::Memento&) {}

    // "::Driver::DriverIdentifierBase": no superclass, fields or methods (defined with the catalogue).
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    // Answers the class descriptor of the driver's configuration class; may be unbound.
    ConfigClassDescriptorGetter mConfigClassDescriptorGetter;

    static bool registrator;
};

typedef ListMap<String, DriverIdentifierBase*, LessThan<String>> DriverRegistry;

// The process-wide registry, created and published on first use; null when Globals is not
// available. Every module keeps its own cached pointer to the one published map.
inline DriverRegistry* driverRegistry() {
    static std::atomic<DriverRegistry*> cached{nullptr};
    DriverRegistry* found = cached.load(std::memory_order_acquire);
    if (found) return found;
    if (Globals::getInstance() == nullptr) return nullptr;
    static char const key[] = "GlobalDriverIdentificationList";
    found = static_cast<DriverRegistry*>(Globals::get(key));
    if (found == nullptr) {
        DriverRegistry* made = new DriverRegistry();
        found = static_cast<DriverRegistry*>(Globals::set(key, made));
        if (found != made) delete made;
    }
    cached.store(found, std::memory_order_release);
    return found;
}

// Enters the identifier under the name, as a driver library does while it loads; false when the
// registry is unavailable or the name is taken.
inline bool registerDriver(String const& name, DriverIdentifierBase* identifier) {
    DriverRegistry* registry = driverRegistry();
    if (registry == nullptr || identifier == nullptr || registry->findValue(name) != nullptr) return false;
    return registry->insertItem(name, identifier) != nullptr;
}

}  // namespace Driver

