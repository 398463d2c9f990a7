// Driver::DriverIdentification: the driver catalogue object (an Object). It loads driver
// libraries from "<module folder>/Drivers" (one by name, or the whole folder once), lists the
// registered drivers, tells which have a configuration user interface and which configuration
// class each uses, and asks a driver for its property tree for a configuration, as JSON text.
// The registry contract is in DriverIdentifierBase.h.
//
// Driver names are checked before they become a path: an empty name or one holding '/' is
// refused, and only files named "lib<name>.so" are taken from the folder; the System library
// loads only inside the module folder.
// Thread-safety: one thread at a time (the registry has no lock). Ownership: libraries and
// identifiers live until the process ends; property-tree mementos are deleted after use.
#pragma once

#include "dil/drivers/DriverIdentifierBase.h"
#include "framework/reflection/Object.h"

namespace Driver {


class DriverIdentification : public Object {
public:
    DriverIdentification();
    ~DriverIdentification() override;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    // "::Driver::DriverIdentification", superclass Object, no fields or methods.
    static Descriptor const* getClassDescriptor();

    // Loads "<module>/Drivers/lib<name>.so". 0 when the library loaded (registered or not).
    Status loadDriver(String const& name);
    // Loads every "lib*.so" of the folder not registered yet, once; -1 when one failed.
    Status loadAllDrivers();
    // Every registered name in key order; always 0.
    Status getLoadedDrivers(List<String>& names);
    // Driver name -> configuration class name of every driver configurable with a UI; always 0.
    Status getDriversWithUI(ListMap<String, String, LessThan<String>>& drivers);
    // The driver's configuration class descriptor into out (loading the driver on demand).
    Status getDriverConfigClassDescriptor(String const& name, ObjectPtr* out);
    // The driver's property tree for the configuration as JSON text; the tree is named treeName,
    // or "<name>_PropertyTree" when empty. -1, out unchanged, when the driver cannot be found or
    // its tree cannot be written (logged with the driver's and the tree's names).
    Status getLocalDriverProperties(String const& name, String const& treeName,
                                    Tavo::SyncExchangerConfig const& config, String* out);
    // The same for a configuration given as JSON text.
    Status getRemoteDriverProperties(String const& name, String const& treeName, String const& configText,
                                     String* out);
    // Copies the named configuration of another process under the root and calls its
    // "retrievePMUConfiguration"; the copy's full name into copyName.
    Status C37118Master_retrievePMUConfiguration(String const& configName, String const& first,
                                                 String const& second, String const& third, String* copyName,
                                                 String* message);

    static DriverRegistry* driverList() { return driverRegistry(); }
    bool allDriversLoaded() const { return mAllDriversLoaded; }

    static bool registrator;

private:
    // The registered identifier of the name, loading the library when allowed; null when absent.
    DriverIdentifierBase* findLoading(String const& name);

    bool mAllDriversLoaded;
};

}  // namespace Driver

extern "C" int exportDriver();
