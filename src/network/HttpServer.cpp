#include "system/Stringizer.h"
#include "network/HttpServer.h"

#include <sys/socket.h>

#include <new>

#include "framework/reflection/Objects.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/HttpConnection.h"
#include "network/RemoteObjectsManager.h"
#include "network/ServiceCores.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/NetworkInterfaceManager.h"

namespace {
constexpr int kAcceptBacklog = 256;
constexpr U32 kAcceptStackBytes = 1048576;
constexpr U32 kConnectionStackBytes = 65536;
// While the listening socket is closed every accept fails at once: retry at this pace.
constexpr int kAcceptPacingMs = 50;
// The longest wait for a client between two reapings of finished connections.
constexpr int kReapPeriodMs = 100;
// How long updateNetwork waits for the accept thread's re-bind.
constexpr int kRebindWaitMs = 3000;
// A refused client's socket is kept this long (at most this many of them) to read what it sent.
constexpr int kRefusedLingerMs = 500;
constexpr size_t kMaxRefusedLingering = 64;
}  // namespace

namespace {
struct LockScopeMutex {
    explicit LockScopeMutex(Mutex& mutex) : held(mutex) { held.acquire(); }
    ~LockScopeMutex() { held.release(); }
    LockScopeMutex(LockScopeMutex const&) = delete;
    LockScopeMutex& operator=(LockScopeMutex const&) = delete;
    Mutex& held;
};
}  // namespace

HttpServer::HttpServer(int minimumVersion, int maximumVersion)
    : mServer(Socket::Protocol::TCP),
      mObjects(nullptr),
      mDelegates(nullptr),
      mPort(-1),
      mStarted(0),
      mRunning(0),
      mStarting(0),
      mRebind(0),
      mRebindResult(0),
      mMinimumVersion(minimumVersion),
      mMaximumVersion(maximumVersion)
{
}

HttpServer::~HttpServer()
{
    shutdown();
}

Mutex& HttpServer::getPushMutex()
{
    static Mutex mutex;
    return mutex;
}

Status HttpServer::initialize(int port)
{
    if (port < 0) port = 80;
    mPort = port;
    // A bound port names this process, so no other socket may bind it too: with SO_REUSEADDR two
    // sockets that bind without listening share a port on Linux, a listening one holds it alone.
    // The server therefore listens at once; clients wait in the backlog until acceptClients.
    if (mServer.initialize(port, true) != STATUS_SUCCESS || mServer.start(kAcceptBacklog) != STATUS_SUCCESS) {
        mServer.close();
        mPort = -1;
        return STATUS_FAILURE;
    }
    mPort = mServer.getPort();
    mName = NetworkInterfaceManager::edit().getFirstPublicIp(false);
    mName += ":";
    valueToString(mPort, mName);
    return STATUS_SUCCESS;
}

Status HttpServer::acceptClients(Objects* objects, DeferredDelegates* delegates, PushConnectionsManager* manager)
{
    // A refused call changes nothing: a running server keeps its tree, delegates and manager.
    if (mPort < 0 || isRunning() || mRunning.load() != 0) return STATUS_FAILURE;
    mObjects = objects;
    mDelegates = delegates;
    mPushConnectionsManager = manager;
    RemoteObjectsManager::registerSearch();
    mStarting.store(1);
    mRunning.store(1);
    mStarted.store(0);
    Status started = start(kAcceptStackBytes);
    mStarting.store(0);
    if (started != STATUS_SUCCESS) {
        mRunning.store(0);
        return Log::report(STATUS_FAILURE, "The HTTP server's accept thread could not be started");
    }
    while (mStarted.load() == 0) Thread::sleep(10);
    return mRunning.load() == 1 ? STATUS_SUCCESS : STATUS_FAILURE;
}

PushConnectionsManager* HttpServer::getPushConnectionsManager() const
{
    return mPushConnectionsManager.edit();
}

int HttpServer::getConnectionCount() const
{
    LockScopeMutex hold(mConnectionsMutex);
    int running = 0;
    for (HttpConnection* c : mConnections)
        if (c->isRunning()) ++running;
    return running;
}

int HttpServer::getHeldConnectionCount() const
{
    LockScopeMutex hold(mConnectionsMutex);
    return mConnections.getCount();
}

int HttpServer::getConnectionCount(String const& peer) const
{
    LockScopeMutex hold(mConnectionsMutex);
    int running = 0;
    for (HttpConnection* c : mConnections)
        if (c->isRunning() && c->getPeer() == peer) ++running;
    return running;
}

void HttpServer::refuse(NetworkStream& stream, char const* why)
{
    Log::warning("HTTP Server refused a client: %0. Please retry later.", why);
    stream.getSocket().write(HttpProtocol::kServiceUnavailable,
                             static_cast<int>(String::view(HttpProtocol::kServiceUnavailable).getCount()));
    // The answer goes out with the end of our side; the socket is closed later, once what the
    // client sent meanwhile has been read (closing over unread bytes would reset the connection
    // and lose the answer). The accept thread never waits for it.
    ::shutdown(stream.getSocket().getHandle(), SHUT_WR);
}

void HttpServer::closeRefused(bool all)
{
    S64 now = NetworkStream::nowMs();
    for (size_t i = 0; i < mRefused.size();) {
        Socket& socket = mRefused[i].first->getStream().getSocket();
        char drain[4096];
        bool ready = false;
        int received = 0;
        bool open = true;
        for (int reads = 0; reads < 16 && open; ++reads) {
            if (socket.waitForData(ready, 0) != STATUS_SUCCESS) open = false;
            else if (!ready) break;
            else if (socket.read(drain, sizeof drain, received) != STATUS_SUCCESS || received <= 0) open = false;
        }
        if (all || !open || now - mRefused[i].second >= kRefusedLingerMs) {
            mRefused[i] = std::move(mRefused.back());
            mRefused.pop_back();
        } else {
            ++i;
        }
    }
}

bool HttpServer::admit(HttpConnection& connection)
{
    NetworkStream& stream = connection.getStream();
    // A client that has already left gets no thread. There is no wait for its first data here:
    // one silent client would hold up every other accept; the connection's time-outs bound it.
    bool ready = false;
    if (!stream.isOpen() || stream.getSocket().waitForData(ready, 0) != STATUS_SUCCESS) return false;
    String peer;
    int peerPort = 0;
    stream.getSocket().getClientAddr(peer, peerPort);
    connection.setPeer(peer);
    char const* refusal = getConnectionCount() >= mLimits.maxConnections ? "too many HTTP clients are connected"
                          : getConnectionCount(peer) >= mLimits.maxConnectionsPerPeer
                              ? "too many HTTP connections from one address"
                              : nullptr;
    if (refusal != nullptr) {
        refuse(stream, refusal);
        return false;
    }
    // Entered before the start, so shutdown always finds it to close.
    {
        LockScopeMutex hold(mConnectionsMutex);
        mConnections.pushBackItem(&connection);
    }
    if (connection.start(kConnectionStackBytes) == STATUS_SUCCESS) return true;
    Log::warning("HTTP Server failed to start a new communication thread. Please retry later.");
    LockScopeMutex hold(mConnectionsMutex);
    mConnections.removeItemAt(mConnections.getCount() - 1);
    return false;
}

void HttpServer::rebindIfAsked()
{
    if (mRebind.load() == 0) return;
    mServer.close();
    Status bound = mServer.initialize(mPort, true) == STATUS_SUCCESS ? mServer.start(kAcceptBacklog) : Status(STATUS_FAILURE);
    if (bound != STATUS_SUCCESS)
        Log::error("HTTP Server could not bind port %0 again after a network change: it accepts no client", mPort);
    mRebindResult.store(bound == STATUS_SUCCESS ? 1 : -1);
    mRebind.store(0);
}

Status HttpServer::body()
{
    ServiceCores::placeCurrentThread();
    if (mServer.start(kAcceptBacklog) != STATUS_SUCCESS) {
        mRunning.store(0);
        mStarted.store(1);
        return STATUS_FAILURE;
    }
    mStarted.store(1);
    while (mRunning.load() != 0) {
        // Finished connections are joined while no client comes, not only at the next accept.
        deleteOldConnections(false);
        closeRefused(false);
        rebindIfAsked();
        bool ready = false;
        if (mServer.waitForClient(kReapPeriodMs, ready) != STATUS_SUCCESS) {
            if (mRunning.load() != 0) Thread::sleep(kAcceptPacingMs);
            continue;
        }
        if (!ready) continue;
        HttpConnection* connection = new (std::nothrow) HttpConnection(*this);
        if (connection == nullptr) {
            Thread::sleep(kAcceptPacingMs);
            continue;
        }
        bool started = false;
        bool served = mServer.serve(connection->getStream().getSocket()) == STATUS_SUCCESS;
        if (!served) {
            Log::dev("HttpConnection failed to serve. Is Root shutting down?");
        } else if (mRunning.load() != 0) {
            started = admit(*connection);
        }
        if (!started && served && connection->getStream().isOpen() && mRefused.size() < kMaxRefusedLingering) {
            mRefused.emplace_back(std::unique_ptr<HttpConnection>(connection), NetworkStream::nowMs());
        } else if (!started) {
            delete connection;
        }
    }
    closeRefused(true);
    deleteOldConnections(true);
    return STATUS_SUCCESS;
}

void HttpServer::deleteOldConnections(bool all)
{
    List<HttpConnection*> finished;
    {
        LockScopeMutex hold(mConnectionsMutex);
        List<HttpConnection*> kept;
        for (HttpConnection* c : mConnections) {
            if (all) c->close();
            if (all || !c->isRunning()) finished.pushBackItem(c);
            else kept.pushBackItem(c);
        }
        mConnections = kept;
    }
    for (HttpConnection* c : finished) {
        c->join();
        delete c;
    }
}

Status HttpServer::updateNetwork()
{
    NetworkInterfaceManager& interfaces = NetworkInterfaceManager::edit();
    interfaces.uninitialize();
    interfaces.initialize();
    interfaces.getFirstPublicIp(true);
    if (mRunning.load() == 0 || mStarting.load() != 0) return STATUS_SUCCESS;
    // The accept thread owns the listening socket: it re-binds between two waits for a client.
    mRebindResult.store(0);
    mRebind.store(1);
    for (int waited = 0; mRebind.load() != 0 && waited < kRebindWaitMs && mRunning.load() != 0; waited += 10)
        Thread::sleep(10);
    if (mRebindResult.load() == 1) return STATUS_SUCCESS;
    if (mRebind.load() != 0) Log::error("HTTP Server did not re-bind port %0 within %1 ms", mPort, kRebindWaitMs);
    return STATUS_FAILURE;
}

void HttpServer::shutdown()
{
    int expected = 1;
    if (!mRunning.compare_exchange_strong(expected, 0)) return;
    mServer.close();
    mConnectionsMutex.acquire();
    for (HttpConnection* c : mConnections) c->close();
    mConnectionsMutex.release();
    join();
    // No burst of a push upload is in progress while the manager goes.
    Mutex& pushMutex = getPushMutex();
    pushMutex.acquire();
    PushConnectionsManager* manager = mPushConnectionsManager.edit();
    mPushConnectionsManager = nullptr;
    if (manager != nullptr) {
        manager->uninitialize();
        Objects* root = manager->getRoot();
        if (root != nullptr && static_cast<Object*>(root) != manager) root->deleteObject(manager);
        else delete manager;
    }
    pushMutex.release();
}
