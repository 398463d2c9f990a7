#include "infrastructure/roots/MasterRoot.h"

#include <errno.h>
#include <string.h>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/Serializer.h"
#include "system/CallerProcess.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/HandedOffCircularProcessor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/NotificationCenter.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/services/RemoteObjectsHook.h"
#include "infrastructure/services/Services.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "network/SharedMemoryServer.h"
#include "system/File.h"
#include "infrastructure/roots/RootsLog.h"
#include "system/Log.h"
#include "system/NetworkInterfaceManager.h"
#include "system/Posix.h"
#include "system/StringStream.h"

namespace {

constexpr int kShutdownGraceMs = 500;

void registerRemoteSearch() { RemoteObjectsManager::registerSearch(); }

// The shared debugger reaches remote objects through the network layer's search.
bool installRemoteObjectsHook()
{
    RemoteObjectsHook::install(&registerRemoteSearch);
    return true;
}

}  // namespace

bool MasterRoot::registrator = installRemoteObjectsHook() && MasterRoot::getClassDescriptor() != nullptr;

MasterRoot::MasterRoot()
    : MasterNodeHttpPort(settings().get() ? settings().get()->masterNodeHttpPort : 17510),
      closedEvent(false, false),
      state(0),
      tavoRTWebServerPort(-1),
      id(Guid::getNew()),
      simulationIsRunning(false),
      mShutdownThread(*this),
      mShutdownThreadStarted(false)
{
    setName(Name("root"));
    nodeSessions.setRoot(this);
    deferredDelegates.startAutoProcessing();
    NodeSession::getClassDescriptor();
    RemoteObjectsManager::registerSearch();
}

MasterRoot::~MasterRoot()
{
    if (mShutdownThreadStarted.load()) mShutdownThread.join();
}

MasterRoot& MasterRoot::operator=(MasterRoot const& other)
{
    if (this == &other) return *this;
    MasterNodeHttpPort = other.MasterNodeHttpPort;
    state.store(other.state.load());
    tavoRTWebServerPort = other.tavoRTWebServerPort;
    id = other.id;
    executablePath = other.executablePath;
    signalBlocks = other.signalBlocks;
    return *this;
}

Descriptor const* MasterRoot::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* MasterRoot::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<MasterRoot>("MasterRoot", &RootObjects::getClassDescriptor, [](GenericDescriptor<MasterRoot>& d) {
        // A root made from outside text would take over the process's console commands.
        d.setCreatableFromOutside(false);
        // The process runs on these; outside writes leave them alone (OutsideWrites.h). "state"
        // is the user's: a write of 2 shuts the process down.
        auto structural = [](Field& field) {
            field.transient = true;
            field.structural = true;
        };
        structural(d.addField("services", &MasterRoot::services));
        static_assert(sizeof(std::atomic<Integer>) == sizeof(Integer));
        Field& stateField =
            d.addField("state", DescriptorHelper<Integer>::getDescriptor(), TavoMemberOffset(&MasterRoot::state));
        stateField.transient = true;
        stateField.setCustomSetter(&MasterRoot::setState);
        stateField.uiDescription = "1 while the process runs; write 2 to shut it down (the value it holds is a no-op)";
        structural(d.addField("id", &MasterRoot::id));
        structural(d.addField("executablePath", &MasterRoot::executablePath));
        structural(d.addField("nodeSessions", NodeSessions::getClassDescriptor(),
                              TavoMemberOffset(&MasterRoot::nodeSessions)));
        structural(d.addField("signalBlocks", SignalBlocks::getClassDescriptor(),
                              TavoMemberOffset(&MasterRoot::signalBlocks)));
        d.addVirtualField<Integer>("active_comm_threads_count_current")
            .setCustomGetter(&MasterRoot::getCurrentActiveCommThreads);
        d.addVirtualField<Integer>("active_comm_threads_count_max").setCustomGetter(&MasterRoot::getMaxActiveCommThreads);
        d.addMethod("registerNodeSession", MethodBuilder::create(&MasterRoot::registerNodeSession));
        d.addMethod("registerNodeSessionWithErrorDetails",
                    MethodBuilder::create(&MasterRoot::registerNodeSessionWithErrorDetails));
        d.addMethod("searchObjectOverSessions", MethodBuilder::create(&MasterRoot::searchObjectOverSessions));
    });
}

Service* MasterRoot::getServiceInstance(String const& name)
{
    Services* registry = services.edit();
    return registry ? registry->getService(name) : nullptr;
}

NotificationCenter* MasterRoot::getNotificationCenter()
{
    if (NotificationCenter* centre = notificationCenter.edit()) return centre;
    NotificationCenter* centre = new (std::nothrow) NotificationCenter();
    if (centre == nullptr) return nullptr;
    centre->parent = this;
    centre->setName(Name("NotificationCenter"));
    notificationCenter = centre;
    return centre;
}

Tavo::SharedPtr<SharedMemoryServer> MasterRoot::getSharedMemoryServer() const
{
    std::lock_guard<std::mutex> guard(serversLock);
    return sharedMemoryServer;
}

void MasterRoot::saveInfosToFile()
{
    Path folder = Linux::getProcessFolder();
    Path path = folder.isEmpty() ? Path("root.info") : folder + "root.info";
    List<String> lines;
    for (IPPort const& owner : getName().getOwners()) lines.pushBackItem(String::format("%0:%1", owner.ip_._address, owner.port_));
    // Replaced whole (a reader never sees it empty), and not pushed to the disk: it names a running
    // process, and every partition of a grid writes its own at start-up.
    errno = 0;
    if (File::writeLines(path, lines, File::Durability::RUN_TIME) == STATUS_FAILURE) {
        int cause = errno;
        // The tools that find this root by it would find no root, or the one of an earlier run.
        Log::error("MasterRoot: cannot write %0 (%1): the root's address and port are not published",
                   path.get(), cause != 0 ? strerror(cause) : "unknown cause");
    }
}

Status MasterRoot::initialize(Integer port)
{
    List<String> addresses = NetworkInterfaceManager::edit().getPublicIpList();
    if (addresses.isEmpty()) addresses.pushBackItem(String("127.0.0.1"));
    if (port == 0) port = getHttpPort();
    setName(Name(addresses, port, String("/resources/root")));
    addObject(this);
    NotificationCenter* centre = new (std::nothrow) NotificationCenter();
    if (centre != nullptr) {
        centre->parent = this;
        centre->setName(Name("NotificationCenter"));
        notificationCenter = centre;
    }
    setupNodeSessions();
    executablePath = Linux::getProcessFilename();
    if (initializeWebServer(port) == STATUS_FAILURE) {
        logAt(8, "MasterRoot - impossible to initialize the web server on port %0", port);
        return STATUS_FAILURE;
    }
    pushConnectionsManager = PushConnectionsManager::create(this);
    if (initializeSharedMemoryServer() == STATUS_FAILURE) return STATUS_FAILURE;
    // The service registry is in place before the first client is served: a request reads the
    // root's links, and one served while `services` was being set read it as it was written.
    initializeServices();
    // The tree is served from now on, so its objects are reached by name from other processes;
    // the server owns the push connections manager from here and releases it when it stops.
    if (httpServer && !httpServer->isRunning() &&
        httpServer->acceptClients(this, &deferredDelegates, pushConnectionsManager.edit()) != STATUS_SUCCESS) {
        logAt(8, "MasterRoot - the web server on port %0 cannot accept clients", port);
        return STATUS_FAILURE;
    }
    logAt(2, "Root initialized: %0", getName().getFullName());
    state.store(1);
    return STATUS_SUCCESS;
}

Status MasterRoot::initializeWebServer(Integer port)
{
    if (httpServer) return STATUS_SUCCESS;
    if (port == 0) port = getHttpPort();
    httpServer = new (std::nothrow) HttpServer(HttpProtocol::V1, HttpProtocol::V3);
    if (!httpServer) return STATUS_FAILURE;
    if (httpServer->isInitialized()) return STATUS_SUCCESS;
    if (httpServer->initialize(port) == STATUS_SUCCESS) return STATUS_SUCCESS;
    httpServer.clear();
    return STATUS_FAILURE;
}

Status MasterRoot::initializeSharedMemoryServer()
{
    if (sharedMemoryServer) return STATUS_SUCCESS;
    sharedMemoryServer = new (std::nothrow) SharedMemoryServer();
    if (!sharedMemoryServer) return STATUS_SUCCESS;
    sharedMemoryServer->initialize(this, &deferredDelegates, pushConnectionsManager);
    return STATUS_SUCCESS;
}

Status MasterRoot::initializeServices()
{
    Services* made = nullptr;
    Status s = Services::createUnder(this, made);
    services = made;
    return s;
}

Status MasterRoot::uninitializeServices()
{
    Services* registry = services.edit();
    if (registry == nullptr)
        return Log::report(STATUS_FAILURE, "services", "Status MasterRoot::uninitializeServices()",
                           "ComponentCommon/Infrastructure/MasterRoot", 251,
                           "the services cannot be stopped: this root has no service registry");
    return registry->uninitialize();
}

Status MasterRoot::setState(I32 const& newState)
{
    // The value the root holds is written as a no-op: a page saved unchanged writes it back.
    if (newState == state.load()) return STATUS_SUCCESS;
    Integer expected = 1;
    if (newState != 2 || !state.compare_exchange_strong(expected, 2)) return STATUS_FAILURE;
    // The write arrives on the deferred thread, which the shut-down stops and waits for.
    bool wasStarted = mShutdownThreadStarted.exchange(true);
    if (wasStarted || mShutdownThread.start(1048576) != STATUS_SUCCESS) {
        if (!wasStarted) mShutdownThreadStarted.store(false);
        state.store(1);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status MasterRoot::ShutdownThread::body()
{
    // The connection that carried the write answers it once its command returns; the server is
    // closed only after that answer has had time to leave.
    Thread::sleep(kShutdownGraceMs);
    mRoot.shutdownSteps();
    return STATUS_SUCCESS;
}

void MasterRoot::shutdown()
{
    // A shut-down requested through "state" runs first and whole; this one follows it.
    if (mShutdownThreadStarted.load() && Thread::getCurrentThread() != &mShutdownThread) mShutdownThread.join();
    shutdownSteps();
}

void MasterRoot::shutdownSteps()
{
    Log::debug("\n\nMasterRoot shutdown!");
    if (NotificationCenter* centre = notificationCenter.edit()) centre->getDelegates().stopAutoProcessing();
    if (Tavo::SharedPtr<HttpServer> http = getHttpServer()) {
        http->shutdown();
        std::lock_guard<std::mutex> guard(serversLock);
        httpServer.clear();
    }
    if (Tavo::SharedPtr<SharedMemoryServer> shm = getSharedMemoryServer()) {
        shm->shutdown();
        std::lock_guard<std::mutex> guard(serversLock);
        sharedMemoryServer.clear();
    }
    nodeSessions.uninitialize();
    getDelegates().stopAutoProcessing();
    state.store(0);
    closedEvent.setSignal();
    // Every service is stopped before the tree goes, the ones uninitialize leaves running too.
    // A root without registry (never initialised, or shut down before) has none to stop.
    if (Services* registry = services.edit()) {
        uninitializeServices();
        registry->stopRemaining();
    }
    // Push connections are closed before their manager and their targets are deleted.
    if (PushConnectionsManager* manager = pushConnectionsManager.edit()) manager->uninitialize();
    Log::debug("Objects destruction");
    deleteAllObjects();
    Log::debug("Objects are deleted\nNothing should happen after this action");
}

Status MasterRoot::registerNodeSession(Path const& executable, int processId, ObjectPtr* record, String* recordText)
{
    return registerNodeSessionWithErrorDetails(executable, processId, record, recordText, nullptr);
}

Status MasterRoot::registerNodeSessionWithErrorDetails(Path const& executable, int processId, ObjectPtr* record,
                                                       String* recordText, List<String>* errors)
{
    // A session is registered by the process it names, as the kernel names the caller.
    int caller = CallerProcess::current();
    if (caller != CallerProcess::IN_PROCESS && caller != processId) {
        String text = caller > 0 ? String::format("ERROR: registration of process %0 refused: asked by process %1.",
                                                  processId, caller)
                                 : String::format("ERROR: registration of process %0 refused: the caller is not a "
                                                  "process of this machine the node can name.",
                                                  processId);
        if (errors) errors->pushBackItem(text);
        Log::warning("%0", text);
        return STATUS_FAILURE;
    }
    NodeSession* made = nodeSessions.createNew(this, executable, processId, errors);
    if (made == nullptr) {
        if (errors) errors->pushBackItem(String("ERROR: Unable to create new Node Session."));
        return STATUS_FAILURE;
    }
    if (record) *record = ObjectPtr(static_cast<Object const*>(made));
    Serializer serializer;
    serializer.setFormat(Serializer::Format::JSON);
    serializer.setIndentation(Serializer::Indentation::NONE);
    serializer.setNewLine(Serializer::NewLine::LINUX);
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    Status saved = STATUS_FAILURE;
    if (recordText) {
        recordText->setEmpty();
        StringStream stream(recordText, 1024);
        saved = serializer.saveIntoStream(made, &stream, nullptr);
    }
    if (saved != STATUS_SUCCESS) {
        if (errors) errors->pushBackItem(String("ERROR: Unable to save new Node Session in stream."));
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status MasterRoot::searchObjectOverSessions(String const& path, List<String>* results)
{
    List<Integer> ports = nodeSessions.getActivePorts();
    String local = String::format("%0/resources/root/%1", getName().getOwnerName(), path);
    if (ObjectPtrsManager::getPointer(Name(local), ObjectPtrsManager::Protocol::LOCAL) && results)
        results->pushBackItem(local);
    for (Integer port : ports) {
        String owner = String::format("%0:%1", getName().getOwnerHost(), port);
        String full = String::format("%0/resources/root/%1", owner, path);
        if (ObjectPtrsManager::getPointer(Name(full), ObjectPtrsManager::Protocol::REMOTE) && results)
            results->pushBackItem(full);
    }
    return STATUS_SUCCESS;
}

Status MasterRoot::getMaxActiveCommThreads(Integer& count) const { return HandedOffCircularProcessor::getMaxActiveCount(count); }

Status MasterRoot::getCurrentActiveCommThreads(Integer& count) const
{
    return HandedOffCircularProcessor::getCurrentActiveCount(count);
}

void MasterRoot::setupNodeSessions() { nodeSessions.initialize(this); }
