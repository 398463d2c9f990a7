#include "system/Stringizer.h"
#include "network/HttpServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "framework/reflection/Objects.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpConnection.h"
#include "network/PushIdClaims.h"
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
// The longest wait while clients are held without a thread: their deadlines are looked at so often.
constexpr int kHeldPollMs = 20;
// Finished connections and lingering refused clients are looked at no more often than this.
constexpr int kHousekeepingMs = 10;
// Events taken from the epoll set per wait.
constexpr int kEventsPerWait = 64;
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

void HttpServer::watch(HttpConnection* connection)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = connection;
    if (mEpoll >= 0) ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, connection->getStream().getSocket().getHandle(), &event);
}

void HttpServer::unwatch(HttpConnection* connection)
{
    int fd = connection->getStream().getSocket().getHandle();
    if (mEpoll >= 0 && fd >= 0) ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
}

void HttpServer::retire(HttpConnection* connection)
{
    unwatch(connection);
    NetworkStream& stream = connection->getStream();
    if (stream.isOpen()) ::shutdown(stream.getSocket().getHandle(), SHUT_WR);
    if (stream.isOpen() && mRefused.size() < kMaxRefusedLingering)
        mRefused.emplace_back(std::unique_ptr<HttpConnection>(connection), NetworkStream::nowMs());
    else
        delete connection;
}

void HttpServer::dismiss(HttpConnection* connection, String const& answer)
{
    unwatch(connection);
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
            // Full: the client held longest without a whole head goes first, a parked keep-alive
            // counted from its last answer.
            size_t oldest = 0;
            S64 since = 0;
            for (size_t i = 0; i < mWaiting.size(); ++i) {
                HttpConnection* c = mWaiting[i];
                S64 at = c->isParked() && c->pendingBytes().empty() ? c->parkedAt() : c->acceptedAt();
                if (i == 0 || at < since) {
                    oldest = i;
                    since = at;
                }
            }
            if (!mWaiting[oldest]->isParked())
                Log::refused(mWaiting[oldest]->getPeer(), "no whole request head while clients queued");
            dismiss(mWaiting[oldest], String());
            mWaiting.erase(mWaiting.begin() + static_cast<long>(oldest));
        }
        // A client often sends its head with its connect: it is read at once.
        connection->setReadable(true);
        watch(connection);
        mWaiting.push_back(connection);
    }
}

bool HttpServer::servesOnLoop(std::string const& bytes)
{
    static char const kPrefix[] = "GET /resources/";
    constexpr size_t kPrefixBytes = sizeof kPrefix - 1;
    if (bytes.size() <= kPrefixBytes || bytes.compare(0, kPrefixBytes, kPrefix) != 0) return false;
    // A read of one object (the root's listing runs on the deferred-delegates thread).
    char first = bytes[kPrefixBytes];
    if (first == ' ' || first == '?' || first == '/' || first == '&') return false;
    // The bytes must end with the head: pipelined requests are left to a thread.
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 != bytes.size()) return false;
    // Headers that ask for more than a read of what is here: a body, an expectation, an export of
    // linked objects (which may read other processes), a push channel.
    static char const* const kRefused[] = {"content-length", "transfer-encoding", "expect", "requested-linkedobjectsmode",
                                           "upgrade", PushIdClaims::kKeyHeader};
    for (size_t line = bytes.find("\r\n") + 2; line < end; line = bytes.find("\r\n", line) + 2) {
        size_t colon = bytes.find(':', line);
        if (colon == std::string::npos || colon > bytes.find("\r\n", line)) return false;
        for (char const* name : kRefused) {
            size_t n = std::strlen(name);
            if (colon - line != n) continue;
            bool same = true;
            for (size_t k = 0; k < n && same; ++k) {
                char c = bytes[line + k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                char d = name[k];
                if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
                same = c == d;
            }
            if (same) return false;
        }
    }
    return true;
}

void HttpServer::readWaiting()
{
    S64 now = NetworkStream::nowMs();
    int deadline = mLimits.headTimeoutMs < mLimits.idleTimeoutMs ? mLimits.headTimeoutMs : mLimits.idleTimeoutMs;
    size_t most = static_cast<size_t>(mLimits.maxRequestLine) + static_cast<size_t>(mLimits.maxHeaderBytes) + 4;
    size_t kept = 0;
    for (size_t i = 0; i < mWaiting.size(); ++i) {
        HttpConnection* c = mWaiting[i];
        std::string& pending = c->pendingBytes();
        bool gone = false;
        if (c->isReadable()) {
            c->setReadable(false);
            char buffer[16384];
            ssize_t received = ::recv(c->getStream().getSocket().getHandle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (received > 0) {
                if (pending.empty()) c->setFirstByteAt(now);
                pending.append(buffer, static_cast<size_t>(received));
            } else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                gone = true;
            }
        }
        if (gone) {
            // Left before its head was whole: nothing to answer.
            unwatch(c);
            delete c;
            continue;
        }
        bool whole = holdsWholeHead(pending, c->scannedBytes()) || pending.size() > most;
        if (whole && mTreeLock != nullptr && mRunning.load() != 0 && servesOnLoop(pending)) {
            HttpConnection::LoopOutcome outcome = c->serveOnLoop(*mTreeLock);
            if (outcome == HttpConnection::LoopOutcome::KEPT) {
                c->setParkedAt(NetworkStream::nowMs());
                mWaiting[kept++] = c;
                continue;
            }
            if (outcome == HttpConnection::LoopOutcome::CLOSE) {
                retire(c);
                continue;
            }
        }
        if (whole) {
            // An oversized head is refused by the framer on the connection's thread.
            unwatch(c);
            c->setReadyAt(now);
            mReady.push_back(c);
        } else if (c->isParked() && pending.empty()) {
            // A keep-alive connection silent for the idle time-out: closed as a thread would.
            if (now - c->parkedAt() >= mLimits.idleTimeoutMs) {
                unwatch(c);
                delete c;
            } else {
                mWaiting[kept++] = c;
            }
        } else if (now - (c->isParked() ? c->firstByteAt() : c->acceptedAt()) >= deadline) {
            if (!pending.empty()) Log::refused(c->getPeer(), "request head not whole in time");
            dismiss(c, pending.empty() ? String() : String(HttpProtocol::kRequestTimeout));
        } else {
            mWaiting[kept++] = c;
        }
    }
    mWaiting.resize(kept);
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
    if (bound == STATUS_SUCCESS) listenOn();
    mRebindResult.store(bound == STATUS_SUCCESS ? 1 : -1);
    mRebind.store(0);
}

void HttpServer::listenOn()
{
    // The old descriptor left the set when it was closed.
    mListenFd = mServer.getHandle();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (mEpoll >= 0 && mListenFd >= 0) ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mListenFd, &event);
}

Status HttpServer::body()
{
    ServiceCores::placeCurrentThread();
    mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (mEpoll < 0 || mServer.start(kAcceptBacklog) != STATUS_SUCCESS) {
        if (mEpoll < 0) Log::error("HTTP Server on port %0 has no epoll set: %1", mPort, errno);
        else ::close(mEpoll);
        mEpoll = -1;
        mRunning.store(0);
        mStarted.store(1);
        return STATUS_FAILURE;
    }
    listenOn();
    Object* root = mObjects != nullptr ? mObjects->editAsObject(RootObjects::getClassDescriptor()) : nullptr;
    mTreeLock = root != nullptr ? &static_cast<RootObjects*>(root)->lock : nullptr;
    mStarted.store(1);
    epoll_event events[kEventsPerWait];
    S64 housekept = 0;
    while (mRunning.load() != 0) {
        S64 now = NetworkStream::nowMs();
        if (now - housekept >= kHousekeepingMs) {
            // Finished connections are joined while no client comes, not only at the next accept.
            deleteOldConnections(false);
            closeRefused(false);
            housekept = now;
        }
        rebindIfAsked();
        startReady();
        int waitMs = !mReady.empty() ? 1 : (!mWaiting.empty() || !mRefused.empty() ? kHeldPollMs : kReapPeriodMs);
        int n = ::epoll_wait(mEpoll, events, kEventsPerWait, waitMs);
        if (n < 0 && errno != EINTR) {
            if (mRunning.load() != 0) Thread::sleep(kAcceptPacingMs);
            continue;
        }
        bool listener = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) listener = true;
            else static_cast<HttpConnection*>(events[i].data.ptr)->setReadable(true);
        }
        if (listener) acceptWaiting();
        readWaiting();
        mWaitingCount.store(static_cast<int>(mWaiting.size() + mReady.size()));
    }
    for (HttpConnection* c : mWaiting) delete c;
    for (HttpConnection* c : mReady) delete c;
    mWaiting.clear();
    mReady.clear();
    mWaitingCount.store(0);
    closeRefused(true);
    deleteOldConnections(true);
    ::close(mEpoll);
    mEpoll = -1;
    mListenFd = -1;
    mTreeLock = nullptr;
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
