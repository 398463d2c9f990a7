// MasterRoot: the root object of a process's object tree ("root", then named after the machine's
// public addresses, its port and "/resources/root"). It owns the deferred-delegates thread on which
// remote commands run, the plug-in service registry (child "services"), the node session registry,
// the notification centre, the push connections manager, the HTTP object server (serving the
// tree from the end of initialize on; it owns the push connections manager from then), the
// shared-memory server and the signal blocks.
// initialize brings them up in order; shutdown stops the threads (centre, HTTP server,
// shared-memory server, monitor, deferred delegates), signals the closed event, uninitialises
// every service and deletes the tree.
//
// A write of 2 into the reflected field "state" (1 -> 2 only) runs the shut-down on a thread of
// its own, so the deferred thread that carried the write is never waited for by itself; a later
// shutdown (the holder's) joins that thread first.
// Thread-safety: initialize and shutdown run on one thread (start-up, the holder's release);
// reflected fields and methods are reached from the deferred thread. simulationIsRunning is atomic.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/Link.h"
#include "infrastructure/execution/SignalBlocks.h"
#include "infrastructure/roots/NodeSessions.h"
#include "infrastructure/roots/Root.h"
#include "system/Guid.h"
#include "system/Path.h"
#include "system/Thread.h"

class ObjectPtr;
class SharedMemoryServer;

class MasterRoot : public BaseMasterRoot {
public:
    typedef MasterRoot SelfType;
    typedef Empty OuterType;

    MasterRoot();
    ~MasterRoot() override;
    MasterRoot(MasterRoot const&) = delete;
    // Members of value (ports, state, id, path); threads and servers stay each root's own.
    MasterRoot& operator=(MasterRoot const& other);

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // --- Root ---
    Event& getClosedEvent() override { return closedEvent; }
    Service* getServiceInstance(String const& name) override;
    DeferredDelegates& getDelegates() override { return deferredDelegates; }
    DeferredDelegates const& getDelegates() const override { return deferredDelegates; }
    Services const* getServices() const override { return services.get(); }
    Services* getServices() override { return services.edit(); }
    SignalBlocks const& getSignalBlocks() const override { return signalBlocks; }
    SignalBlocks& getSignalBlocks() override { return signalBlocks; }
    void SetTavoRTWebServerPort(int port) override { tavoRTWebServerPort = port; }
    PushConnectionsManager const* getPushConnectionsManager() const override { return pushConnectionsManager.get(); }
    PushConnectionsManager* getPushConnectionsManager() override { return pushConnectionsManager.edit(); }
    Tavo::SharedPtr<HttpServer> getHttpServer() const override
    {
        std::lock_guard<std::mutex> guard(serversLock);
        return httpServer;
    }
    NotificationCenter* getNotificationCenter() override;
    bool isSimulationRunning() const override { return simulationIsRunning.load(); }
    // "root.info" in the process's folder: one line "<address>:<port>" per owner of the name.
    void saveInfosToFile() override;

    // --- BaseMasterRoot ---
    Status initialize(Integer port) override;
    Status initialize() override { return initialize(0); }
    void shutdown() override;

    virtual void setupNodeSessions();
    virtual Integer getHttpPort() const { return MasterNodeHttpPort; }
    virtual Status initializeSharedMemoryServer();
    virtual Status initializeServices();

    Integer getState() const { return state.load(); }
    Status setState(I32 const& newState);
    Status initializeWebServer(Integer port);
    Status uninitializeServices();
    Status registerNodeSession(Path const& executable, int processId, ObjectPtr* record, String* recordText);
    Status registerNodeSessionWithErrorDetails(Path const& executable, int processId, ObjectPtr* record,
                                               String* recordText, List<String>* errors);
    Status searchObjectOverSessions(String const& path, List<String>* results);
    Status getMaxActiveCommThreads(Integer& count) const;
    Status getCurrentActiveCommThreads(Integer& count) const;
    void onModelResume() { simulationIsRunning.store(true); }
    void onModelPause() { simulationIsRunning.store(false); }

    NodeSessions& getNodeSessions() { return nodeSessions; }
    Tavo::SharedPtr<SharedMemoryServer> getSharedMemoryServer() const;
    Integer getTavoRTWebServerPort() const { return tavoRTWebServerPort; }
    Guid const& getId() const { return id; }
    Path const& getExecutablePath() const { return executablePath; }

    static bool registrator;

protected:
    Integer MasterNodeHttpPort;
    DeferredDelegates deferredDelegates;
    Link<Services> services;
    NodeSessions nodeSessions;
    Event closedEvent;
    std::atomic<Integer> state;
    Link<PushConnectionsManager> pushConnectionsManager;
    // The shut-down (a thread of its own, asked by a "state" write) clears the servers while other
    // threads may take them: both are read and cleared under serversLock.
    mutable std::mutex serversLock;
    Tavo::SharedPtr<HttpServer> httpServer;
    Tavo::SharedPtr<SharedMemoryServer> sharedMemoryServer;
    SignalBlocks signalBlocks;
    Link<NotificationCenter> notificationCenter;
    Integer tavoRTWebServerPort;
    Guid id;
    Path executablePath;
    std::atomic<bool> simulationIsRunning;

private:
    // Runs a shut-down requested through "state".
    class ShutdownThread : public Thread {
    public:
        explicit ShutdownThread(MasterRoot& root) : mRoot(root) {}
        Status body() override;
        MasterRoot& mRoot;
    };
    void shutdownSteps();

    ShutdownThread mShutdownThread;
    std::atomic<bool> mShutdownThreadStarted;
};
