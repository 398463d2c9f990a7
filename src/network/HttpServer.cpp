#include "system/Stringizer.h"
#include "network/HttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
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
// The wait for the bytes of clients held without a thread, before a look at the listening socket.
constexpr int kHeldPollMs = 5;
// Blank lines before a request line that the accept thread looks through.
constexpr size_t kMaxLeadingBlanks = 8192;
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

void HttpServer::refuse(HttpConnection* connection, char const* why)
{
    Log::refused(connection->getPeer(), "no connection thread free");
    String reason = String::format("%0\n", why);
    dismiss(connection, String::format("HTTP/1.1 503 Service Unavailable\r\nServer: TavoHttpServer/1.0\r\nContent-Type: "
                                       "text/plain\r\nContent-Length: %0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n%1",
                                       reason.getCount(), reason));
}

void HttpServer::dismiss(HttpConnection* connection, String const& answer)
{
    NetworkStream& stream = connection->getStream();
    // The answer is small and the client's socket holds nothing of ours yet: it never blocks.
    if (!answer.isEmpty() && stream.isOpen()) stream.getSocket().write(answer.getBegin(), answer.getCount());
    // The answer goes out with the end of our side; the socket is closed later, once what the
    // client sent meanwhile has been read (closing over unread bytes would reset the connection
    // and lose the answer). The accept thread never waits for it.
    if (stream.isOpen()) ::shutdown(stream.getSocket().getHandle(), SHUT_WR);
    if (stream.isOpen() && !answer.isEmpty() && mRefused.size() < kMaxRefusedLingering)
        mRefused.emplace_back(std::unique_ptr<HttpConnection>(connection), NetworkStream::nowMs());
    else
        delete connection;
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

namespace {
// Whether the bytes hold a whole request head: empty lines before the request line are skipped
// (as the framer does), then the head ends at its empty line. scanned keeps how far the bytes
// were looked at, so that a head trickled a byte at a time is scanned once, not once per byte.
bool holdsWholeHead(std::string const& bytes, size_t& scanned)
{
    size_t at = 0;
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    // Blank lines past a request line's room: the framer refuses them.
    if (at > kMaxLeadingBlanks) return true;
    // A line end already looked at may be followed by the bytes that end the head.
    if (scanned > at + 3) at = scanned - 3;
    scanned = bytes.size();
    for (size_t lf = bytes.find('\n', at); lf != std::string::npos; lf = bytes.find('\n', lf + 1)) {
        size_t next = lf + 1;
        if (next < bytes.size() && bytes[next] == '\n') return true;
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n') return true;
    }
    return false;
}
std::atomic<long long> gPendingBytes{0};
}  // namespace

bool HttpServer::chargePending(long long bytes, long long bound)
{
    if (bytes <= 0) return true;
    long long now = gPendingBytes.load();
    do {
        if (now + bytes > bound) return false;
    } while (!gPendingBytes.compare_exchange_weak(now, now + bytes));
    return true;
}

void HttpServer::releasePending(long long bytes)
{
    if (bytes > 0) gPendingBytes.fetch_sub(bytes);
}

long long HttpServer::getPendingBytes() { return gPendingBytes.load(); }

int HttpServer::countBusySlots() const
{
    LockScopeMutex hold(mConnectionsMutex);
    int running = 0;
    for (HttpConnection* c : mConnections)
        if (c->isRunning() && !c->wasEvicted()) ++running;
    return running;
}

bool HttpServer::evictLongestIdle()
{
    LockScopeMutex hold(mConnectionsMutex);
    // A candidate that turns busy meanwhile refuses the eviction: the next one is tried.
    for (int tries = 0; tries < 4; ++tries) {
        HttpConnection* oldest = nullptr;
        S64 since = 0;
        for (HttpConnection* c : mConnections) {
            S64 idle = c->isRunning() ? c->getIdleSince() : -1;
            if (idle >= 0 && (oldest == nullptr || idle < since)) {
                oldest = c;
                since = idle;
            }
        }
        if (oldest == nullptr) return false;
        if (oldest->evict()) return true;
    }
    return false;
}

bool HttpServer::startConnection(HttpConnection& connection)
{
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

void HttpServer::acceptWaiting()
{
    // Every client queued now is taken at once: a burst waits here, not in the kernel's queue.
    for (int taken = 0; taken < kAcceptBacklog && mRunning.load() != 0; ++taken) {
        bool ready = false;
        if (mServer.waitForClient(0, ready) != STATUS_SUCCESS || !ready) return;
        HttpConnection* connection = new (std::nothrow) HttpConnection(*this);
        if (connection == nullptr) return;
        if (mServer.serve(connection->getStream().getSocket()) != STATUS_SUCCESS) {
            Log::dev("HttpConnection failed to serve. Is Root shutting down?");
            delete connection;
            return;
        }
        String peer;
        int peerPort = 0;
        connection->getStream().getSocket().getClientAddr(peer, peerPort);
        connection->setPeer(peer);
        connection->setAcceptedAt(NetworkStream::nowMs());
        if (static_cast<int>(mWaiting.size() + mReady.size()) >= kMaxWaitingClients && !mWaiting.empty()) {
            // Full: the client held longest without a whole head goes first.
            Log::refused(mWaiting.front()->getPeer(), "no whole request head while clients queued");
            dismiss(mWaiting.front(), String());
            mWaiting.erase(mWaiting.begin());
        }
        mWaiting.push_back(connection);
    }
}

void HttpServer::readWaiting(int waitMs)
{
    std::vector<pollfd> fds;
    fds.reserve(mWaiting.size());
    for (HttpConnection* c : mWaiting) fds.push_back(pollfd{c->getStream().getSocket().getHandle(), POLLIN, 0});
    if (!fds.empty()) {
        int n;
        do {
            n = ::poll(fds.data(), fds.size(), waitMs);
        } while (n < 0 && errno == EINTR);
        if (n < 0) for (pollfd& f : fds) f.revents = 0;
    }
    S64 now = NetworkStream::nowMs();
    int deadline = mLimits.headTimeoutMs < mLimits.idleTimeoutMs ? mLimits.headTimeoutMs : mLimits.idleTimeoutMs;
    size_t most = static_cast<size_t>(mLimits.maxRequestLine) + static_cast<size_t>(mLimits.maxHeaderBytes) + 4;
    std::vector<HttpConnection*> kept;
    kept.reserve(mWaiting.size());
    for (size_t i = 0; i < mWaiting.size(); ++i) {
        HttpConnection* c = mWaiting[i];
        std::string& pending = c->pendingBytes();
        bool gone = false;
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            int received = 0;
            Status read = c->getStream().getSocket().readWithin(buffer, sizeof buffer, 0, received);
            if (read != STATUS_SUCCESS) gone = true;
            else if (received > 0) pending.append(buffer, static_cast<size_t>(received));
        }
        if (gone) {
            // Left before its head was whole: nothing to answer.
            delete c;
        } else if (holdsWholeHead(pending, c->scannedBytes()) || pending.size() > most) {
            // An oversized head is refused by the framer on the connection's thread.
            c->setReadyAt(now);
            mReady.push_back(c);
        } else if (now - c->acceptedAt() >= deadline) {
            if (!pending.empty()) Log::refused(c->getPeer(), "request head not whole in time");
            dismiss(c, pending.empty() ? String() : String(HttpProtocol::kRequestTimeout));
        } else {
            kept.push_back(c);
        }
    }
    mWaiting.swap(kept);
}

void HttpServer::startReady()
{
    size_t started = 0;
    S64 now = NetworkStream::nowMs();
    for (; started < mReady.size(); ++started) {
        HttpConnection* c = mReady[started];
        if (countBusySlots() >= mLimits.maxConnections && !evictLongestIdle()) {
            // No thread free: the oldest waits (briefly) for one; those past their wait are told.
            size_t kept = started;
            for (size_t i = started; i < mReady.size(); ++i) {
                if (now - mReady[i]->readyAt() >= mLimits.slotWaitMs) refuse(mReady[i], "every connection thread is busy");
                else mReady[kept++] = mReady[i];
            }
            mReady.resize(kept);
            break;
        }
        if (!startConnection(*c)) delete c;
    }
    mReady.erase(mReady.begin(), mReady.begin() + static_cast<long>(started < mReady.size() ? started : mReady.size()));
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
        startReady();
        bool holding = !mWaiting.empty() || !mReady.empty();
        if (holding) {
            // The held clients' bytes are waited for a short while; then the listening socket.
            readWaiting(mReady.empty() ? kHeldPollMs : 0);
        }
        bool ready = false;
        if (mServer.waitForClient(holding ? 0 : kReapPeriodMs, ready) != STATUS_SUCCESS) {
            if (mRunning.load() != 0) Thread::sleep(kAcceptPacingMs);
            continue;
        }
        if (ready) {
            acceptWaiting();
            readWaiting(0);
        }
        mWaitingCount.store(static_cast<int>(mWaiting.size() + mReady.size()));
        if (!mReady.empty() && countBusySlots() >= mLimits.maxConnections) Thread::sleep(1);
    }
    for (HttpConnection* c : mWaiting) delete c;
    for (HttpConnection* c : mReady) delete c;
    mWaiting.clear();
    mReady.clear();
    mWaitingCount.store(0);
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
