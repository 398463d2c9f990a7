/*
 * Settles at start-up whether the process is the machine root or a node session, then runs the
 * MasterRoot initialisation on the port that choice left in httpPort. A process that binds the
 * master port is the root; one that cannot asks the root at masterPort for a record, binds the
 * port named in it and has the record validated. httpPort moves during this, while masterPort
 * stays the address to ask. The decoded record travels as a raw pointer, owned by the
 * initialisation until setNodeSession makes it a child of the root.
 */
#include "infrastructure/roots/SessionRoot.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Settings.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "infrastructure/roots/RootsLog.h"
#include "system/Log.h"
#include "system/Posix.h"
#include "system/StringStream.h"
#include "system/Thread.h"

bool SessionRoot::registrator = SessionRoot::getClassDescriptor() != nullptr;

namespace {

// A failed registration is followed by a 250 ms pause, so four make one second per round; over 30
// rounds a process that may become root pauses about 30 s before it gives up.
constexpr int kRegistrationAttempts = 4;
constexpr int kValidationTries = 5;

// Bounds the remote calls of the registration, and restores the previous bound after it.
class RegistrationTimeOut {
public:
    // The old bound is read in the initialiser list, before the body overwrites it.
    RegistrationTimeOut() : mPrevious(RemoteObjectsManager::getCommandTimeOut())
    {
        RemoteObjectsManager::setCommandTimeOut(SessionRoot::kRegistrationTimeOutMs);
    }
    ~RegistrationTimeOut() { RemoteObjectsManager::setCommandTimeOut(mPrevious); }

private:
    int mPrevious;
};

}  // namespace

// masterPort copies httpPort, which works because the class declares httpPort first.
SessionRoot::SessionRoot()
    : sessionMode(true),
      httpPort(settings().get() ? settings().get()->masterNodeHttpPort : 17510),
      masterPort(httpPort)
{
}

SessionRoot& SessionRoot::operator=(SessionRoot const& other)
{
    if (this == &other) return *this;
    MasterRoot::operator=(other);
    sessionMode = other.sessionMode;
    httpPort = other.httpPort;
    nodeSession = other.nodeSession;
    return *this;
}

Descriptor const* SessionRoot::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* SessionRoot::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<SessionRoot>("SessionRoot", &MasterRoot::getClassDescriptor, [](GenericDescriptor<SessionRoot>& d) {
        d.setCreatableFromOutside(false);
        Field& session = d.addField("nodeSession", &SessionRoot::nodeSession);
        session.transient = true;
        session.structural = true;
    });
}

Status SessionRoot::initialize(Integer port, bool mayBecomeRoot)
{
    Settings* s = settings().get();
    if (port == 0) port = s ? s->masterNodeHttpPort : 17510;
    httpPort = port;
    masterPort = port;
    NodeSession* session = nullptr;
    if (determineSessionOrNode(session, mayBecomeRoot) == STATUS_FAILURE) {
        Log::debug("Fail to connect to TavoNode");
        Log::error("Unable to register with the machine root at 127.0.0.1:%0", masterPort);
        return STATUS_FAILURE;
    }
    // Here session is either null (machine root) or a record without a parent, which must be
    // deleted on failure or handed to setNodeSession.
    if (MasterRoot::initialize(httpPort) == STATUS_FAILURE) {
        Log::debug("Fail to initialize");
        if (session) safeDelete(session);
        return STATUS_FAILURE;
    }
    if (session) setNodeSession(session);
    Log::debug("Initialization done");
    return STATUS_SUCCESS;
}

Status SessionRoot::bindWebServer(Integer port)
{
    // initializeWebServer keeps a server that already runs, whatever port it is given, so one on
    // another port has to be shut down and released first. On the same port the running server
    // stays, which lets the validation loop repeat this call.
    if (httpServer && httpServer->getPort() != port) {
        httpServer->shutdown();
        httpServer.clear();
    }
    return initializeWebServer(port);
}

bool SessionRoot::registerAsTavoRoot() { return bindWebServer(getHttpPort()) != STATUS_FAILURE; }

Status SessionRoot::determineSessionOrNode(NodeSession*& session, bool mayBecomeRoot)
{
    session = nullptr;
    RegistrationTimeOut bound;
    // A process that may not become root gets one round, that is four registrations. One that may
    // tries the master port again at the start of each round, so it can take over if the root has
    // ended meanwhile.
    int roundLimit = mayBecomeRoot ? 30 : 1;
    int rounds = 0;
    bool tryRootFirst = mayBecomeRoot;
    while (true) {
        if (tryRootFirst) {
            if (registerAsTavoRoot()) {
                logAt(1, "Initialized as TavoRoot, port %0", getHttpPort());
                sessionMode = false;
                return STATUS_SUCCESS;
            }
        }
        tryRootFirst = mayBecomeRoot;
        for (int attempt = 0; attempt < kRegistrationAttempts; ++attempt) {
            ObjectPtr remoteSession;
            Log::debug("Begin to register on TavoRoot");
            if (registerSessionOnMasterNode(remoteSession, session) != STATUS_SUCCESS || !remoteSession) {
                // session can be set although remoteSession is empty, so the record is freed
                // before the next attempt.
                if (session) safeDelete(session);
                session = nullptr;
                Log::debug("Unable to register on TavoRoot");
                Thread::sleep(250);
                continue;
            }
            httpPort = session->httpPort;
            for (int tryIndex = 0; tryIndex < kValidationTries; ++tryIndex) {
                // The server is bound before the validation, so the record becomes active only
                // once its port is served.
                if (bindWebServer(getHttpPort()) == STATUS_FAILURE) {
                    Log::debug("Unable to initialize web server");
                } else if (ObjectRef(remoteSession).call(String("validate")) != STATUS_FAILURE) {
                    logAt(1, "Registered on TavoRoot, port %0", getHttpPort());
                    return STATUS_SUCCESS;
                } else {
                    Log::debug("Unable to validate session");
                }
                Thread::sleep(50);
            }
            // Back to the master port, or the next root attempt would bind the session's port:
            // after a failed session on 17512 it must try 17510 again. The root's own pending
            // record is left for its registry to drop.
            httpPort = masterPort;
            safeDelete(session);
            session = nullptr;
        }
        if (++rounds >= roundLimit) return STATUS_FAILURE;
    }
}

Status SessionRoot::registerSessionOnMasterNode(ObjectPtr& remoteSession, NodeSession*& session)
{
    Path executable = Linux::getProcessFilename();
    ObjectRef master = ObjectPtrsManager::getPointer(
        Name(String::format("127.0.0.1:%0/resources/root", masterPort)), ObjectPtrsManager::Protocol::REMOTE);
    if (!master) return STATUS_FAILURE;
    String recordText;
    List<String> errors;
    int processId = static_cast<int>(Posix::getProcessId());
    // The root answers with a pointer to its own record and with that record as text. Only the
    // pointer can validate, since the decoded copy has no registry.
    if (master.call(String("registerNodeSessionWithErrorDetails"), executable, processId, &remoteSession, &recordText,
                    &errors) == STATUS_FAILURE) {
        for (String const& e : errors) Log::error("%0", e);
        return STATUS_FAILURE;
    }
    StringStream stream(&recordText, 1024);
    session = InstanceLoader<NodeSession>::loadFromStream(&stream);
    return session ? STATUS_SUCCESS : STATUS_FAILURE;
}

// Takes ownership: a refused name deletes the record and leaves nodeSession as it was.
void SessionRoot::setNodeSession(NodeSession* session)
{
    session->parent = this;
    if (session->setName(Name("remote_session")) != STATUS_SUCCESS) {
        safeDelete(session);
        return;
    }
    nodeSession = session;
}

void SessionRoot::setupNodeSessions()
{
    // Needs sessionMode to be decided already. A node session returns here, so no registry monitor
    // starts in it.
    if (sessionMode) return;
    nodeSessions.initialize(this);
}
