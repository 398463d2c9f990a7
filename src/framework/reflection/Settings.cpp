/*
 * Supplies the settings record's defaults, its reflected fields and the process-wide handle
 * through which start-up fills and reads it.
 */
#include "framework/reflection/Settings.h"

#include "framework/reflection/ClassDescriptor.h"

char const* const SETTINGS_FILE_NAME = "settings.json";

bool Settings::registrator = Settings::getClassDescriptor() != nullptr;

Settings::Settings()
    : modulesPath("/usr/tavort"), masterNodeHttpPort(17510), sessionNodesHttpPortFirst(17511), isInit(false)
{
}

Descriptor const* Settings::getClassDescriptor()
{
    // Function-local, so the cache exists even when the registrator calls this during static
    // initialization.
    static ClassDescriptorCache cache;
    return cache.get<Settings>("Settings", nullptr, [](GenericDescriptor<Settings>& d) {
        // These names are the keys of the settings file; after a rename, an older file's key is
        // ignored with a warning.
        d.addField("libraryPath", &Settings::libraryPath);
        d.addField("modulesPath", &Settings::modulesPath);
        d.addField("masterNodeHttpPort", &Settings::masterNodeHttpPort);
        d.addField("sessionNodesHttpPortFirst", &Settings::sessionNodesHttpPortFirst);
        // Outside text never makes a record that holds plug-in folders.
        d.setCreatableFromOutside(false);
    });
}

// Both resets are needed: initialize looks for the folder only while libraryPath is empty, and
// publishFolders returns early while isInit is set. refusedFile stays, so a refused start remains
// refused.
void Settings::clearInit()
{
    libraryPath = Path();
    isInit = false;
}

Global<Settings>& settings()
{
    static Global<Settings> handle("settings");
    return handle;
}
