/*
 * Keeps the records of the node processes that belong to a root. A registration creates a pending
 * record with a reserved HTTP port, the named process then validates it into the active set, and a
 * monitor thread drops pending records that waited too long and active ones whose process has
 * ended. An already running session can also be adopted straight into the active set from its own
 * port. The sets are changed under the root's lock. A dropped record leaves them at once, but is
 * destroyed later on the deferred-delegates thread. The root must be set before the monitor
 * starts.
 */
#include "infrastructure/roots/NodeSessions.h"

#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/formats/InstanceLoader.h"
#include "system/CallerProcess.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/Settings.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "infrastructure/roots/MasterRoot.h"
#include "network/HttpClientCommunication.h"
#include "network/HttpServer.h"
#include "system/Conversions.h"
#include "infrastructure/roots/RootsLog.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Posix.h"
#include "system/Server.h"

bool NodeSession::registrator = NodeSession::getClassDescriptor() != nullptr;
char const* const NodeSessions::MaxSessionsEnvVarName = "TAVO_MAX_NODE_SESSIONS";

namespace {

// The source name this unit's failed-check reports carry.
char const* const kNodeSessionsSource = "ComponentCommon/Infrastructure/NodeSessions";
// Checked when the monitor makes a pass, not by a timer per record, so with a pass every 15
// seconds an unvalidated record can stay for up to about 75 seconds.
constexpr int kPendingLimitSeconds = 60;
// What one process may hold: a process that registers again (a retry) gives up its oldest
// pending record first; beyond the total it is refused.
constexpr int kMaxPendingPerProcess = 2;
// Counts pending and active records together.
constexpr int kMaxSessionsPerProcess = 4;
// Applies while there are records to watch; an empty registry waits for an event instead.
constexpr int kMonitorPeriodMs = 15000;

}  // namespace

// --- NodeSession ---

NodeSession::NodeSession() : httpPort(0), processId(0), owner(nullptr), dropped(false) { transient = true; }

// The owner, the dropped mark and the opened process handle are not taken over here, so copying
// the data does not enrol the target in the other record's registry.
NodeSession& NodeSession::operator=(NodeSession const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    id = other.id;
    creationTime = other.creationTime;
    httpPort = other.httpPort;
    processPath = other.processPath;
    processId = other.processId;
    return *this;
}

Descriptor const* NodeSession::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* NodeSession::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<NodeSession>("NodeSession", &Object::getClassDescriptor, [](GenericDescriptor<NodeSession>& d) {
        // What the node registered; the session's own process validates it by the method.
        d.addField("id", &NodeSession::id).structural = true;
        d.addField("httpPort", &NodeSession::httpPort).structural = true;
        d.addField("processPath", &NodeSession::processPath).structural = true;
        d.addField("processId", &NodeSession::processId).structural = true;
        d.addMethod("validate", MethodBuilder::create(&NodeSession::validate));
    });
}

Status NodeSession::validate()
{
    // A record has no owner until a registry creates or adopts it, for instance one just loaded
    // from a stream.
    if (owner == nullptr) return STATUS_FAILURE;
    // Only the session's own process makes its record permanent.
    int caller = CallerProcess::current();
    // Calls made inside this process pass. Otherwise, for a record of process 4200, a call from
    // 4200 is accepted and one from 4300 is refused.
    if (caller != CallerProcess::IN_PROCESS && caller != processId) {
        Log::warning("NodeSessions: validation of the session of process %0 refused: asked by %1", processId,
                     caller > 0 ? String::format("process %0", caller) : String("a caller the kernel does not name"));
        return STATUS_FAILURE;
    }
    return owner->validateSession(this);
}

// --- first port ---

Integer getFirstSessionNodesHttpPort()
{
    Settings* s = settings().get();
    Integer master = s ? s->masterNodeHttpPort : 17510;
    Integer first = s ? s->sessionNodesHttpPortFirst : 17511;
    Root* root = GlobalRoot::get();
    int port = root ? root->getName().getOwnerHostPort() : master;
    // A root on the master port uses the configured first port; another root starts right above
    // its own. With the fallback values, a root on 17510 gives 17511 and one on 18000 gives 18001.
    // Without a root the master port is assumed.
    return port == master ? first : port + 1;
}

// --- NodeSessions ---

NodeSessions::NodeSessions() : nextSessionPort(0), maxSessionsCount(DefaultMaxSessionsCount), mRoot(nullptr), mHasSessions(0)
{
    String text = Posix::getEnv(String(MaxSessionsEnvVarName));
    int value = 0;
    if (text.isEmpty()) {
        logAt(1, "Using default NodeSessions limit.  Limit set to %0.", maxSessionsCount);
    } else if (stringToValueWhole(text, value) == 0 || value < 1) {
        // An unusable value keeps the default instead of an accidental limit.
        Log::warning("NodeSessions: '%0' is not a usable value of %1.  Limit set to %2.", text,
                     String(MaxSessionsEnvVarName), maxSessionsCount);
    } else {
        // The value is at least 1 here. It bounds the range of ports tried as well as the number
        // of sessions.
        maxSessionsCount = value;
        logAt(2, "NodeSessions limit set from environment.  Limit set to %0.", maxSessionsCount);
    }
}

// A copy is an idle registry with the same sets (the descriptor's whole-value copy).
NodeSessions::NodeSessions(NodeSessions const& other)
    : activeSessions(other.activeSessions),
      pendingSessions(other.pendingSessions),
      nextSessionPort(other.nextSessionPort),
      maxSessionsCount(other.maxSessionsCount),
      mRoot(nullptr),
      mHasSessions(0)
{
}

// Takes over the two sets alone: the port cursor, the limit, the root and the monitor of this
// registry stay as they are.
NodeSessions& NodeSessions::operator=(NodeSessions const& other)
{
    if (this == &other) return *this;
    LockScope hold(guard());
    activeSessions = other.activeSessions;
    pendingSessions = other.pendingSessions;
    updateSizes();
    return *this;
}

// The monitor thread uses the sets and the lock of this object, so it has to be joined before they
// are destroyed.
NodeSessions::~NodeSessions() { monitor.stop(); }

Descriptor const* NodeSessions::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<NodeSessions>("NodeSessions", nullptr, [](GenericDescriptor<NodeSessions>& d) {
        Field& active = d.addField("activeSessions", &NodeSessions::activeSessions);
        active.transient = true;
        active.structural = true;
        Field& pending = d.addField("pendingSessions", &NodeSessions::pendingSessions);
        pending.transient = true;
        pending.structural = true;
    });
}

// Before a root is known the registry falls back on its own lock. The choice changes once the root
// is set, so that must happen before several threads use the registry.
Lock& NodeSessions::guard() const
{
    // Links to a record share the record's ring with the tree's own links: both are changed
    // under the tree's lock.
    return mRoot != nullptr ? mRoot->lock : mLock;
}

void NodeSessions::setRoot(Root* root) { mRoot = root; }

// Ports are copied out under the lock so that the caller can make slow remote requests without
// holding it. Links whose record is gone are skipped.
List<Integer> NodeSessions::getActivePorts()
{
    List<Integer> ports;
    LockScope hold(guard());
    for (Link<NodeSession> const& link : activeSessions)
        if (NodeSession const* record = link.get()) ports.pushBackItem(record->httpPort);
    return ports;
}

void NodeSessions::initialize(Root* root)
{
    mRoot = root;
    // The thread reads both pointers as soon as it runs, so they are set before start.
    monitor.initialize(root, this);
    {
        LockScope hold(guard());
        nextSessionPort = getFirstSessionNodesHttpPort();
    }
    monitor.start();
}

void NodeSessions::uninitialize() { monitor.stop(); }

// Call with the guard held, after a change to either set and before waking the monitor, which
// chooses its wait by whether there are sessions.
void NodeSessions::updateSizes()
{
    mHasSessions.store(activeSessions.isEmpty() && pendingSessions.isEmpty() ? 0 : 1);
}

int NodeSessions::getPendingCount()
{
    LockScope hold(guard());
    int n = pendingSessions.getCount();
    return n;
}

int NodeSessions::getActiveCount()
{
    LockScope hold(guard());
    int n = activeSessions.getCount();
    return n;
}

bool NodeSessions::testPortAvailable(Integer port) const
{
    // The object servers listen as soon as they are bound, and a bind with address reuse fails on
    // a port another socket listens on: a live session's port is never found free.
    Server probe(Socket::Protocol::TCP);
    bool free = probe.initialize(port, true) != STATUS_FAILURE;
    // Closed at once so the session itself can bind the port. What reserves the port in the
    // meantime is the record in the sets, not this probe.
    probe.close();
    return free;
}

// The caller holds the guard, since both sets are walked here.
bool NodeSessions::isPortRecorded(Integer port) const
{
    // A pending session may not have bound its port yet: recorded ports are never handed out.
    for (NodeSessionSet const* set : {&pendingSessions, &activeSessions})
        for (Link<NodeSession> const& link : *set)
            if (NodeSession const* record = link.get())
                if (record->httpPort == port) return true;
    return false;
}

Status NodeSessions::getNextPortAvailable(Integer& port, List<String>* errors)
{
    // createNew already holds this lock when it calls here, so the lock has to be re-entrant.
    LockScope hold(guard());
    Integer first = getFirstSessionNodesHttpPort();
    port = 0;
    // The cursor starts at 0, and the first port depends on the root's name, so a cursor below the
    // range is raised to its start.
    if (nextSessionPort < first) nextSessionPort = first;
    // Two wraps ensure that the whole range is tried even when the search starts in its middle.
    // With first port 17511, limit 3 and the cursor at 17512, it tries 17512 and 17513, wraps,
    // tries 17511 to 17513, wraps again, tries 17511 once more and gives up.
    int wraps = 2;
    while (true) {
        if (nextSessionPort - first >= maxSessionsCount) {
            nextSessionPort = first;
            --wraps;
        }
        // The recorded check comes first as it is cheap and avoids opening a socket for a port
        // already handed out.
        if (!isPortRecorded(nextSessionPort) && testPortAvailable(nextSessionPort)) port = nextSessionPort;
        // Advances after a success too, so the next search starts past the port just given and a
        // freed port is not reused at once.
        ++nextSessionPort;
        if (port != 0) return STATUS_SUCCESS;
        if (wraps <= 0) break;
    }
    String first_text = String::format(
        "ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of %0 ports reached.",
        maxSessionsCount);
    String second_text(
        "You can use 'TAVO_MAX_NODE_SESSIONS' environment variable to increase this limit but 'TavooNode' process will "
        "need to be restarted.");
    if (errors) {
        errors->pushBackItem(first_text);
        errors->pushBackItem(second_text);
    }
    Log::error("%0", first_text);
    Log::error("%0", second_text);
    return STATUS_FAILURE;
}

NodeSession* NodeSessions::createNew(Object const* parent, Path const& executable, ProcessId processId,
                                     List<String>* errors)
{
    LockScope hold(guard());
    // Done before anything is allocated: it may drop this process's oldest pending record, and a
    // refusal then leaves nothing to undo.
    if (!makeRoomForProcess(processId, errors)) return nullptr;
    Guid guid = Guid::getNew();
    NodeSession* record = new (std::nothrow) NodeSession();
    if (record == nullptr) return nullptr;
    record->parent = const_cast<Object*>(parent);
    record->id = guid;
    record->processId = processId;
    record->processPath = executable;
    record->owner = this;
    record->creationTime = DateTime::getCurrent();
    // A counter orders the registrations for makeRoomForProcess, so finding the oldest does not
    // depend on the clock.
    record->serial = ++mRegistrations;
    bool named = record->setName(Name(String::format("sessions/%0", guid.toString()))) == STATUS_SUCCESS;
    Integer port = 0;
    // The handle opened here is what cleanSessions later asks whether the process still runs. If
    // naming failed, the process is not opened and no open error is reported.
    if (!named || record->process.open(processId) == STATUS_FAILURE) {
        if (named && errors) errors->pushBackItem(String::format("NodeSessions: Unable to open process Id %0.", processId));
        safeDelete(record);
        return nullptr;
    }
    if (getNextPortAvailable(port, errors) == STATUS_FAILURE) {
        safeDelete(record);
        return nullptr;
    }
    record->httpPort = port;
    // The guard has been held since the port was chosen, so no other registration can pick the
    // same port before this record shows it as taken.
    pendingSessions.insertItem(Link<NodeSession>(record));
    updateSizes();
    // An empty registry leaves the monitor waiting without a timeout. Waking it after updateSizes
    // makes it choose the periodic wait, without which this record would not be checked for age.
    monitor.restart();
    return record;
}

// Returns true when the process may add one more record. The caller holds the guard.
bool NodeSessions::makeRoomForProcess(ProcessId processId, List<String>* errors)
{
    int pending = 0, total = 0;
    NodeSession* oldest = nullptr;
    for (NodeSessionSet const* set : {&pendingSessions, &activeSessions})
        for (Link<NodeSession> const& link : *set) {
            NodeSession* record = const_cast<NodeSession*>(link.get());
            if (record == nullptr || record->processId != processId) continue;
            ++total;
            if (set != &pendingSessions) continue;
            ++pending;
            if (oldest == nullptr || record->serial < oldest->serial) oldest = record;
        }
    // With 2 pending and 2 active, the oldest pending record goes, the total falls from 4 to 3 and
    // the registration is allowed. With 1 pending and 3 active nothing is dropped, and the total
    // of 4 is refused. The drop waits until the loop is over because it removes from the set being
    // walked.
    if (pending >= kMaxPendingPerProcess && oldest != nullptr) {
        drop(oldest);
        --total;
    }
    if (total < kMaxSessionsPerProcess) return true;
    String text = String::format("ERROR: NodeSessions: process %0 holds %1 sessions already, the most one process may hold.",
                                 processId, total);
    if (errors) errors->pushBackItem(text);
    Log::error("%0", text);
    return false;
}

Status NodeSessions::validateSession(NodeSession* record)
{
    LockScope hold(guard());
    // A dropped record can still exist while its deletion waits in the queue; a late validation
    // must not bring it back into the active set.
    if (record->dropped) return STATUS_FAILURE;
    Link<NodeSession> link(record);
    pendingSessions.removeItem(link);
    activeSessions.insertItem(link);
    updateSizes();
    // Wakes the monitor so the record, now judged by its process instead of its age, is looked at
    // in a fresh pass.
    monitor.restart();
    return STATUS_SUCCESS;
}

NodeSessionSet NodeSessions::getActiveSessions()
{
    LockScope hold(guard());
    NodeSessionSet copy(activeSessions);
    return copy;
}

namespace {

// Destroys one dropped record on the deferred-delegates thread.
struct DropJob {
    explicit DropJob(NodeSession* r) : record(r) {}
    Status run()
    {
        // A record that sits in a tree is deleted through that tree's root; one without a tree, or
        // that is its own root, is deleted directly.
        Objects* root = record->getRoot();
        if (root != nullptr && static_cast<Object*>(root) != record) root->deleteObject(record);
        else safeDelete(record);
        // The job owns itself and ends in either run or release, so nothing may touch it after
        // this.
        delete this;
        return STATUS_SUCCESS;
    }
    // The queue went away first: the tree's deletion takes the record.
    void release() { delete this; }
    NodeSession* record;
};

}  // namespace

// Takes a record out of use now and destroys it later. Remote commands such as validate run on the
// deferred thread, so deleting there does not pull the record from under one. Callers hold the
// guard.
void NodeSessions::drop(NodeSession* record)
{
    record->dropped = true;
    Link<NodeSession> link(record);
    pendingSessions.removeItem(link);
    activeSessions.removeItem(link);
    if (mRoot == nullptr) return;
    DropJob* job = new (std::nothrow) DropJob(record);
    if (job != nullptr) mRoot->getDelegates().enqueueCall(job, &DropJob::run, &DropJob::release);
}

// The index moves on only when a record is kept, because a removal shifts the next one into the
// same position. The caller holds the guard.
void NodeSessions::cleanSessionsRegistering()
{
    DateTime now = DateTime::getCurrent();
    for (int i = 0; i < pendingSessions.getCount();) {
        NodeSession* record = pendingSessions[i].edit();
        if (record == nullptr) {
            pendingSessions.removeItem(pendingSessions[i]);
            continue;
        }
        // A record exactly 60 seconds old stays; at 61 seconds it is dropped.
        if (record->creationTime.getDeltaSeconds(now) > kPendingLimitSeconds)
            drop(record);
        else
            ++i;
    }
}

// Active records have no age limit: they stay until their process ends. The index advances as in
// cleanSessionsRegistering.
void NodeSessions::cleanSessions()
{
    for (int i = 0; i < activeSessions.getCount();) {
        NodeSession* record = activeSessions[i].edit();
        if (record == nullptr) {
            activeSessions.removeItem(activeSessions[i]);
            continue;
        }
        if (!record->process.getIsRunning())
            drop(record);
        else
            ++i;
    }
}

void NodeSessions::monitoring()
{
    LockScope hold(guard());
    cleanSessionsRegistering();
    cleanSessions();
    // When the pass empties both sets, this lets the monitor return to waiting without a timeout.
    updateSizes();
}

// Asks the process listening on a local port for its session record. On success the caller owns
// the loaded record; on failure it is null. A refused connection or an answer other than 200 fails
// without a report, while a request or answer that breaks off is reported.
Status NodeSessions::getSessionRootSession(Integer port, NodeSession*& record)
{
    record = nullptr;
    HttpClientCommunication comm(HttpProtocol::V3);
    if (comm.connect(String("127.0.0.1"), port) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (comm.sendCommand(String("GET"), String("/resources/root/remote_session"), 0, HttpHeaders(),
                         Serializer::LinkedObjects::DONT_EXPORT) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "httpClient.sendCommand(\"GET\", \"/resources/root/remote_session\")",
                           "Status NodeSessions::getSessionRootSession(int, NodeSession *&)", kNodeSessionsSource, 265,
                           String::format("the node session on port %0 did not take the request for its record", port));
    MemoryStream buffer;
    int resultCode = -1;
    if (comm.getContent(resultCode, &buffer) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "httpClient.getContent(resultCode, &buffer)",
                           "Status NodeSessions::getSessionRootSession(int, NodeSession *&)", kNodeSessionsSource, 267,
                           String::format("the node session on port %0 sent no readable answer to the request for its record", port));
    comm.disconnect();
    if (resultCode != 200) return STATUS_FAILURE;
    record = InstanceLoader<NodeSession>::loadFromStream(&buffer);
    return record ? STATUS_SUCCESS : STATUS_FAILURE;
}

bool NodeSessions::tryAsSessionRoot(Root* root, Integer port)
{
    NodeSession* record = nullptr;
    // The request goes out before the guard is taken, so a slow answer does not hold up the whole
    // tree's lock.
    if (getSessionRootSession(port, record) != STATUS_SUCCESS) return false;
    LockScope hold(guard());
    record->parent = root;
    // The same name form as the records this registry creates.
    if (record->setName(Name(String::format("sessions/%0", record->id.toString()))) != STATUS_SUCCESS ||
        record->process.open(record->processId) == STATUS_FAILURE) {
        safeDelete(record);
        return false;
    }
    // A loaded record has no owner; without this a later validate on it would fail.
    record->owner = this;
    // Goes straight to the active set, with no pending stage, because the session has just
    // answered on its port.
    activeSessions.insertItem(Link<NodeSession>(record));
    updateSizes();
    monitor.restart();
    return true;
}

// --- Monitor ---

NodeSessions::Monitor::Monitor()
    : running(0), stopping(false, false), restarting(false, false), networkInterfaceChanged(false, false),
      root(nullptr), nodeSessions(nullptr)
{
}

NodeSessions::Monitor::~Monitor() { stop(); }

void NodeSessions::Monitor::initialize(Root* aRoot, NodeSessions* sessions)
{
    root = aRoot;
    nodeSessions = sessions;
}

void NodeSessions::Monitor::start()
{
    if (running.load() != 0) return;
    // Set before the thread starts, since body leaves its loop as soon as it reads 0. A failed
    // start resets it, so stop does not join a thread that never ran.
    running.store(1);
    Event::createIpChangedEvent(networkInterfaceChanged);
    if (Thread::start(1048576) != STATUS_SUCCESS) running.store(0);
}

// May be called repeatedly, as uninitialize and both destructors do: the exchange lets one caller
// signal and join, and the others return. Do not call it with the guard held, because a clean-up
// pass needs that lock and the join would never end.
void NodeSessions::Monitor::stop()
{
    int expected = 1;
    if (!running.compare_exchange_strong(expected, 0)) return;
    stopping.setSignal();
    join();
}

Status NodeSessions::Monitor::body()
{
    setCore(0);
    List<Event*> events;
    // The order in the list fixes the indexes tested below: 0 stops, 1 restarts the wait and 2 is
    // a network change.
    events.pushBackItem(&stopping);
    events.pushBackItem(&restarting);
    events.pushBackItem(&networkInterfaceChanged);
    while (running.load() != 0) {
        int timeout = nodeSessions->anySessions() ? kMonitorPeriodMs : -1;
        int index = Event::waitForFirst(events, timeout);
        if (index == 0) break;
        if (index == 2) {
            Log::info("Interface changed, updating Network");
            // The shared pointer keeps the server alive through updateNetwork even if a shutdown
            // clears the root's own pointer meanwhile.
            Tavo::SharedPtr<HttpServer> server = root ? root->getHttpServer() : Tavo::SharedPtr<HttpServer>();
            if (server) server->updateNetwork();
            networkInterfaceChanged.clearSignal();
            // Armed again after the signal is cleared, so that the next interface change is
            // noticed too.
            Event::createIpChangedEvent(networkInterfaceChanged);
        }
        // Cleared before the clean-up, so a registration during it wakes the next wait.
        restarting.clearSignal();
        // Reached after a timeout, a restart or a network change alike, so each of them brings a
        // full clean-up pass.
        nodeSessions->monitoring();
    }
    return STATUS_SUCCESS;
}
