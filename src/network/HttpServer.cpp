#include "network/HttpServer.h"

#include <new>

#include "framework/reflection/Objects.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/HttpConnection.h"
#include "network/RemoteObjectsManager.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/NetworkInterfaceManager.h"

namespace {
constexpr int kAcceptBacklog = 256;
constexpr U32 kAcceptStackBytes = 1048576;
constexpr U32 kConnectionStackBytes = 65536;
// While the listening socket is closed every accept fails at once: retry at this pace.
constexpr int kAcceptPacingMs = 50;
}  // namespace

HttpServer::HttpServer(int minimumVersion, int maximumVersion)
    : mServer(Socket::Protocol::TCP),
      mObjects(nullptr),
      mDelegates(nullptr),
      mPort(-1),
      mStarted(0),
      mRunning(0),
      mStarting(0),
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
    mObjects = objects;
    mDelegates = delegates;
    mPushConnectionsManager = manager;
    if (mPort < 0) return STATUS_FAILURE;
    if (isRunning()) return STATUS_FAILURE;
    RemoteObjectsManager::registerSearch();
    mStarting.store(1);
    mRunning.store(1);
    mStarted.store(0);
    Status started = start(kAcceptStackBytes);
    mStarting.store(0);
    if (started != STATUS_SUCCESS) {
        mRunning.store(0);
        return Log::report(STATUS_FAILURE, "start()", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    while (mStarted.load() == 0) Thread::sleep(50);
    return mRunning.load() == 1 ? STATUS_SUCCESS : STATUS_FAILURE;
}

PushConnectionsManager* HttpServer::getPushConnectionsManager() const
{
    return mPushConnectionsManager.edit();
}

int HttpServer::getConnectionCount() const
{
    mConnectionsMutex.acquire();
    int running = 0;
    for (HttpConnection* c : mConnections)
        if (c->isRunning()) ++running;
    mConnectionsMutex.release();
    return running;
}

Status HttpServer::body()
{
    setCore(0);
    if (mServer.start(kAcceptBacklog) != STATUS_SUCCESS) {
        mRunning.store(0);
        mStarted.store(1);
        return STATUS_FAILURE;
    }
    mStarted.store(1);
    while (mRunning.load() != 0) {
        HttpConnection* connection = new (std::nothrow) HttpConnection(*this);
        if (connection == nullptr) {
            Thread::sleep(kAcceptPacingMs);
            continue;
        }
        bool started = false;
        NetworkStream& stream = connection->getStream();
        if (mServer.serve(stream.getSocket()) != STATUS_SUCCESS) {
            Log::dev("HttpConnection failed to serve. Is Root shutting down?");
            if (mRunning.load() != 0) Thread::sleep(kAcceptPacingMs);
        } else if (mRunning.load() != 0) {
            // A client that has already left gets no thread. There is no wait for its first data
            // here: one silent client would hold up every other accept; the connection thread's
            // idle time-out bounds it instead.
            bool ready = false;
            bool alive = stream.isOpen() && stream.getSocket().waitForData(ready, 0) == STATUS_SUCCESS;
            if (alive && getConnectionCount() >= mLimits.maxConnections) {
                Log::warning("HTTP Server failed to start a new communication thread: too many HTTP clients are connected. "
                             "Please retry later.");
                // The request that came is read first: closing over unread bytes would reset the
                // connection and lose the answer.
                char drain[4096];
                int received = 0;
                if (stream.getSocket().waitForData(ready, 100) == STATUS_SUCCESS && ready)
                    stream.getSocket().read(drain, sizeof drain, received);
                stream.getSocket().write(HttpProtocol::kServiceUnavailable,
                                         static_cast<int>(String::view(HttpProtocol::kServiceUnavailable).getCount()));
                alive = false;
            }
            if (alive) {
                // Entered before the start, so shutdown always finds it to close.
                mConnectionsMutex.acquire();
                mConnections.pushBackItem(connection);
                mConnectionsMutex.release();
                if (connection->start(kConnectionStackBytes) == STATUS_SUCCESS) {
                    started = true;
                } else {
                    Log::warning("HTTP Server failed to start a new communication thread: too many HTTP clients are "
                                 "connected. Please retry later.");
                    mConnectionsMutex.acquire();
                    mConnections.removeItemAt(mConnections.getCount() - 1);
                    mConnectionsMutex.release();
                }
            }
        }
        if (!started) {
            Log::dev("Unable to create a new HTTP connection - aborting");
            delete connection;
        }
        deleteOldConnections(false);
    }
    deleteOldConnections(true);
    return STATUS_SUCCESS;
}

void HttpServer::deleteOldConnections(bool all)
{
    List<HttpConnection*> finished;
    mConnectionsMutex.acquire();
    List<HttpConnection*> kept;
    for (HttpConnection* c : mConnections) {
        if (all) c->close();
        if (all || !c->isRunning()) finished.pushBackItem(c);
        else kept.pushBackItem(c);
    }
    mConnections = kept;
    mConnectionsMutex.release();
    for (HttpConnection* c : finished) {
        c->join();
        delete c;
    }
}

Status HttpServer::updateNetwork()
{
    mServer.close();
    if (mServer.initialize(mPort, true) == STATUS_SUCCESS) mServer.start(kAcceptBacklog);
    NetworkInterfaceManager& interfaces = NetworkInterfaceManager::edit();
    interfaces.uninitialize();
    interfaces.initialize();
    interfaces.getFirstPublicIp(true);
    return STATUS_SUCCESS;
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
