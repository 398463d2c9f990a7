// Plugin: the record of one plug-in library of the registry (a child of the Services object,
// named with the plug-in name). It loads the library once (it is never closed), binds the three
// entry points of PluginApi.h, holds the descriptions of the library's services ordered by name,
// and creates service instances through the library; the instances become its children.
// Thread-safety: none of its own (see Services). Ownership: the record owns its descriptions and
// the library handle; it lives in the object tree and is deleted with it.
#pragma once

#include "framework/reflection/Object.h"
#include "infrastructure/services/PluginApi.h"
#include "infrastructure/services/ServiceInfo.h"
#include "system/DateTime.h"
#include "system/ListSet.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/String.h"

class Plugin : public Object {
public:
    typedef ListSet<ServiceInfo, ServiceInfoLess> ServiceInfos;

    // Empty; transient (left out of saves made with a context).
    Plugin();
    ~Plugin() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Loads the library and runs its "initialize" once; 0 when loaded (now or before). -1 for an
    // empty path, a library that cannot be loaded, a missing or failing "initialize" (the library
    // then stays loaded and a later call answers 0 without calling it again).
    Status loadLib();
    // loadLib, then creates without starting every missing instance; -1 when the load fails.
    Status preload();
    // Stops and destroys every activated instance in name order; -1 (reported) at the first
    // failing stop. The library stays loaded.
    Status unload();
    // The instance of the named service, created and started when missing; firstGet receives
    // the description's onGet (left unwritten when there is no library or description).
    Service* getService(String const& serviceName, bool& firstGet);
    // A new instance from the library's "createInstance" (owned by the caller); null on failure.
    Service* createServiceInstance(String const& serviceName);
    // The description of that name; null when there is none.
    ServiceInfo* getServiceInfo(String const& serviceName);
    // Inserts a copy at its place (an existing one of that name stays); the description held.
    ServiceInfo* registerService(ServiceInfo const& info);
    // loadLib, then the library's "getServicesInfos", then updateInfos; -1 on any failure.
    Status getInfos();
    // Points every description back at this record.
    void updateInfos();
    // Creates and starts every autorun description's instance (results ignored).
    void startAutorun();
    // The library file and its modification time.
    void setLibPath(Path const& path);
    Path const& getLibPath() const { return libPath; }
    void setVersion(String const& text) { version = text; }
    String const& getPluginName() const { return innerName; }
    ServiceInfos& getServiceInfos() { return services; }
    bool isLoaded() const { return lib.isLoaded(); }
    // The address of a symbol of the loaded library; null when absent or not loaded.
    void* getProc(String const& name) const { return lib.getProc(name); }

    String innerName;
    String version;
    Path libPath;
    DateTime libFileTime;
    Posix::Lib lib;
    ServiceInfos services;
    TAVOPLUGIN_CREATE_SERVICE createInstanceFct;

    static bool registrator;
};
