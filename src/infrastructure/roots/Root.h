// Root: the interface of a process's root object (the object "root" under which every other
// object of the process hangs): closed event, service lookup, deferred delegates, service
// registry, signal blocks, push connections manager, HTTP server, notification centre, the
// simulation-running flag and the information file. BaseMasterRoot adds initialisation and
// shut-down. MasterRoot implements both; SessionRoot is the root every process runs.
// Thread-safety and ownership: those of the implementation (MasterRoot.h).
#pragma once

#include "framework/reflection/RootObjects.h"
#include "infrastructure/services/ServiceHost.h"
#include "network/HttpServer.h"
#include "system/Event.h"
#include "system/SharedPtr.h"
#include "system/Types.h"

class DeferredDelegates;
class NotificationCenter;
class PushConnectionsManager;
class Service;
class Services;
class SignalBlocks;

class Root : public RootObjects, public ServiceHost {
public:
    ~Root() override {}
    virtual Event& getClosedEvent() = 0;
    Service* getServiceInstance(String const& name) override = 0;
    virtual DeferredDelegates& getDelegates() = 0;
    virtual DeferredDelegates const& getDelegates() const = 0;
    virtual Services const* getServices() const = 0;
    Services* getServices() override = 0;
    virtual SignalBlocks const& getSignalBlocks() const = 0;
    virtual SignalBlocks& getSignalBlocks() = 0;
    virtual void SetTavoRTWebServerPort(int port) = 0;
    virtual PushConnectionsManager const* getPushConnectionsManager() const = 0;
    virtual PushConnectionsManager* getPushConnectionsManager() = 0;
    virtual Tavo::SharedPtr<HttpServer> getHttpServer() const = 0;
    virtual NotificationCenter* getNotificationCenter() = 0;
    virtual bool isSimulationRunning() const = 0;
    virtual void saveInfosToFile() = 0;
};

class BaseMasterRoot : public Root {
public:
    ~BaseMasterRoot() override {}
    // 0 = the root's own port (getHttpPort).
    virtual Status initialize(Integer port) = 0;
    virtual Status initialize() = 0;
    virtual void shutdown() = 0;
};
