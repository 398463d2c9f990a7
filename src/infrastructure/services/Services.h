// Services: the process's plug-in service registry, the object "services" under the root. It
// scans the folder "Services" of the module path for plug-in libraries ("lib<name>.so", not
// recursive), keeps one Plugin record per library that loaded and described itself, starts the
// autorun services and hands out service instances by two-part names "<plug-in>/<service>"
// (creating and starting a missing one on the lookup that reaches it).
//
// Plug-ins are loaded only from an absolute module path: an empty or relative one makes
// initialize fail; the library loader (Posix::Lib) refuses anything outside the allowed folders.
// Thread-safety: no lock; initialisation, shutdown and lookups that create instances or change the
// set must not run at the same time as another operation on the registry; lookups of existing
// instances only read. Ownership: records and instances are objects of the tree; the registry
// holds non-owning links and never closes a library.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/execution/MainExecution.h"
#include "infrastructure/services/ListSetDescriptor.h"
#include "infrastructure/services/Plugin.h"
#include "system/ListSet.h"
#include "system/Path.h"
#include "system/String.h"

class Objects;

class Services : public Object {
public:
    typedef ListSet<Link<Plugin>, LinkNameLess<Plugin>> PluginSet;

    // Empty paths and set; transient.
    Services();
    ~Services() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Sets both paths, identifies the plug-ins and, unless noAutorun, starts the autorun
    // services. -1 (reported) when the module path is empty or not absolute.
    Status initialize(bool noAutorun);
    Status load() { return initialize(false); }
    // initialize(true), then every record's preload; -1 (reported) at the first failure.
    Status preload();
    // Stops and destroys the instances plug-in by plug-in, skipping plug-ins whose name holds
    // "LogRT" or "DataAcquisition"; -1 (reported) at the first record that fails.
    Status uninitialize();
    Status unload() { return uninitialize(); }
    // The last step of a shutdown, after uninitialize and before the tree is deleted: stops and
    // destroys the instances uninitialize skipped (acquisition plug-ins first, the logger last),
    // so that no threaded service is deleted while it runs. -1 (reported) at the first failure.
    Status stopRemaining();
    // Creates and starts every autorun service not yet activated; 0.
    Status startAutorun();
    // The service "<plug-in>/<service>[/...]"; null when absent or not creatable.
    Service* getService(String const& name);
    // Scans the plug-in folder; 0.
    Status identifyPlugins();
    // One record under this registry; null when its library does not load or describe itself
    // (the record then stays in the tree, unlinked).
    Plugin* createPlugin(String const& pluginName, Path const& libraryFile);
    // Adds one library file at run time; -1 when the file is not a library, else 0.
    Status appendService(Path const& libraryFile);
    // Unloads and drops the first plug-in whose name contains the text; -1 for a text holding
    // "LogRT", when none matches or its unload fails.
    Status removeService(String const& text);
    Path getBaseFolder() const;
    Path getPreviousListPath() const;
    // The registry read from "services.tavo" (owned by the caller); a new empty one when the file
    // is absent; null when it cannot be read as a Services.
    Services* getPreviousList();
    bool isUpToDate(Plugin* record) const;
    void updatePlugin(Plugin* record, Path const& libraryFile);
    static void getPluginName(Path const& libraryFile, String& name);

    // Creates the registry "services" under the container (parent link first, then the name) and
    // initialises it with autorun. The registry is returned through `made` even when its
    // initialisation fails; the root keeps its link to it.
    static Status createUnder(Objects* root, Services*& made);

    PluginSet const& getPlugins() const { return plugins; }

    Link<Tavo::MainExecution> mainService;
    Path baseFolder;
    Path previousListPath;
    PluginSet plugins;

    static bool registrator;

private:
    void insertLink(Plugin* record);
    static bool isKeptAtShutdown(Plugin const* record);
};
