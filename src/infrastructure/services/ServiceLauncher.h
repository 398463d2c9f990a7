// ServiceLauncher: makes a process the host of one main service: reads a settings file naming a
// service and a data folder (ServiceLauncherSettings, a text object file), sets the process's
// data folder, looks the service up through the host's registry and, on the calling thread, calls
// its update every 100 ms while its "running" flag is true, then stops it.
// Thread-safety: runs on the calling thread and takes no lock; another thread ends the run by
// clearing the service's "running" flag. Ownership: the launcher keeps nothing; the service stays
// with its description.
#pragma once

#include "framework/reflection/Object.h"
#include "system/Path.h"
#include "system/String.h"

class ServiceHost;

class ServiceLauncherSettings : public Object {
public:
    ServiceLauncherSettings() {}
    ~ServiceLauncherSettings() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    String serviceToRun;
    Path dataPath;

    static bool registrator;
};

class ServiceLauncher {
public:
    ServiceLauncher() {}

    // Reads the settings and launches the service they name. -1 when the file is unreadable or
    // not a settings object, a field is empty, or the launch fails.
    Status launch(ServiceHost* root, Path const& settingsFile);
    // Sets the data folder, then runs the named main execution service until it stops. -1 for a
    // null root, a service that is absent or not a Tavo::MainExecution, or a failed update (the
    // service is then left running and the registry's mainService set).
    Status launch(ServiceHost* root, Path const& dataFolder, String const& serviceName);
};
