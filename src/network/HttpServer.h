// HttpServer: publishes a process's object tree on one TCP port with the HTTP object protocol
// (HttpRequestParser). initialize binds the port and names the server "<first public
// address>:<port>"; acceptClients starts the accept thread. The accept thread holds every new
// client without a thread of its own until the head of its first request has come whole, then
// gives it its own HttpConnection thread; requests on a connection are answered one after the
// other until the peer closes, the connection stays idle longer than the idle time-out, it is
// evicted, or the server stops.
//
// A connection earns its thread: silent and trickling clients cost the accept thread a socket
// and the bytes they sent, and are closed when their first head has not come whole within
// headTimeoutMs of the accept (408 when they sent something). When every connection thread is
// taken, a newcomer whose head is whole takes the thread of the longest-idle connection (one
// between requests, or a push upload that has delivered nothing yet, HttpConnection); when none
// is idle it waits up to slotWaitMs for a thread and is then answered 503 with Retry-After and
// its reason. The clients held without a thread are bounded too (kMaxWaitingClients): past it
// the one held longest goes first. Each response must be taken at a pace of its own (the send
// pace of NetworkStream), bodies grow as their bytes come, and the bodies pending in the
// process share one bound (maxPendingBodyBytes, answered 503 past it; by default the process's
// setting, FormatLimits::pendingBodyBytes). The accept thread
// joins finished connections while it waits for clients (within kReapPeriodMs of their end),
// and paces itself while its socket is closed.
//
// Keep-alive reads cost no thread: a request whose head is whole, that is a GET of one resource
// with no body, no expectation and no export of linked objects (servesOnLoop), is served by the
// accept thread itself when the tree's lock is free, its answer sent without waiting; the
// connection then stays with the accept thread (parked) until its next head is whole, for at
// most idleTimeoutMs, the head within headTimeoutMs of its first byte. Any other request, a
// taken tree lock or an answer the peer does not take at once gives the connection its thread
// as above. The accept thread waits for all of its sockets in one epoll set.
//
// Thread-safety: initialize, acceptClients, updateNetwork and shutdown are for the owner (one
// thread at a time); the accessors may be read from any thread once acceptClients has run.
// shutdown closes every connection and joins the accept thread, which joins the connection
// threads; it must therefore not run on a thread that a request of this server waits for (the
// deferred-delegates thread) while requests are pending, or it waits for their command time-out.
// Ownership: held by Tavo::SharedPtr (RefCounted through Thread); connections are owned by the
// accept thread and never outlive it; the objects and delegates are not owned; the push
// connections manager given to acceptClients is owned from then on and deleted by shutdown.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/formats/FormatLimits.h"
#include "framework/reflection/Link.h"
#include "system/List.h"
#include "system/Mutex.h"
#include "system/Server.h"
#include "system/String.h"
#include "system/Thread.h"
#include "network/HttpConnection.h"

class DeferredDelegates;
class Lock;
class NetworkStream;
class Objects;
class PushConnectionsManager;

struct HttpServerLimits {
    // Largest accepted Content-Length (and decoded chunked body); a larger one is answered 413
    // and the connection closes.
    int maxContentLength = 16 * 1024 * 1024;
    // The bytes of request bodies (and heads held by the accept thread) pending in the process
    // at once, all servers together; a body that would pass it is answered 503 at once.
    long long maxPendingBodyBytes = static_cast<long long>(FormatLimits::pendingBodyBytes());
    // Longest request line, header line and header block (bytes); beyond them 400 / 431.
    int maxRequestLine = 8192;
    int maxHeaderLine = 8192;
    int maxHeaderBytes = 65536;
    int maxHeaderLines = 100;
    // A connection without a request for this long is closed; also the longest silence inside a
    // request.
    int idleTimeoutMs = 60000;
    // The first request's head must come whole within this time of the accept, a later one
    // within this time of its first byte, and the whole body within bodyTimeoutMs of the head's
    // end: a peer trickling bytes cannot hold a connection longer (408).
    int headTimeoutMs = 3000;
    int bodyTimeoutMs = 60000;
    // A push upload must deliver its first message within pushFirstMessageTimeoutMs of its
    // acceptance (and may be evicted for a newcomer until it has); afterwards one silent for
    // pushIdleTimeoutMs is closed. A sender opens its upload with its first push connection and
    // may push its first value much later: a closed upload costs it a new channel. Each push
    // message must come whole within bodyTimeoutMs of its first byte, and is at most
    // maxContentLength bytes.
    int pushFirstMessageTimeoutMs = 60000;
    int pushIdleTimeoutMs = 60000;
    // Connection threads at once.
    int maxConnections = 128;
    // How long a client whose head came whole waits for a connection thread before its 503.
    int slotWaitMs = 1000;
    // How long a request waits for its console command (queue to completion).
    int commandTimeoutMs = 60000;
    // A response must be taken by the client within sendTimeoutMs plus its size at
    // minSendBytesPerSecond, whatever the pace of the single sends: one that reads a byte now
    // and then would hold its connection thread for ever.
    int sendTimeoutMs = 5000;
    int minSendBytesPerSecond = 32768;
};

class HttpServer : public Thread {
public:
    HttpServer(int minimumVersion, int maximumVersion);
    // Runs shutdown when still running.
    ~HttpServer() override;

    // Binds the port (negative: 80; 0: a free one). 0 with the bound port and the name; -1 with the
    // port -1 when it cannot be bound, or (reported, naming the variable) when the process's
    // pending bodies' setting is refused.
    Status initialize(int port);
    bool isInitialized() const { return mPort != -1; }
    // Keeps the three (the manager is owned from now on), then starts the accept thread and waits
    // until it listens. -1 when not initialized, the thread cannot start or listening fails; -1
    // and nothing changed on a server already running.
    Status acceptClients(Objects* objects, DeferredDelegates* delegates, PushConnectionsManager* manager);
    // The running flag (Thread::start refuses a thread that reports itself running, so the flag
    // reads 0 while the accept thread is being started).
    bool isRunning() const override { return mRunning.load() != 0 && mStarting.load() == 0; }
    // From acceptClients until shutdown, the start included: what the connections test. The
    // accept thread may take a client queued before the start while isRunning still reads 0.
    bool isServing() const { return mRunning.load() != 0; }
    Status body() override;
    // Refreshes the network interfaces, then has the accept thread re-bind the listening socket
    // on the same port (the name stays) and waits for it. -1 (reported) when the re-bind failed
    // or did not happen in time; 0 when not running.
    Status updateNetwork();
    // Stops accepting, ends every connection and releases the push connections manager. Does
    // nothing when not running; a second call is harmless.
    void shutdown();

    String const& getName() const { return mName; }
    Server& getSocketServer() { return mServer; }
    Objects* getObjects() const { return mObjects; }
    DeferredDelegates* getDelegates() const { return mDelegates; }
    int getPort() const { return mPort; }
    int getMinimumVersion() const { return mMinimumVersion; }
    int getMaximumVersion() const { return mMaximumVersion; }
    HttpServerLimits const& getLimits() const { return mLimits; }
    // Before acceptClients only.
    void setLimits(HttpServerLimits const& limits) { mLimits = limits; }
    // The manager while the server runs; null after shutdown. Read it under getPushMutex().
    PushConnectionsManager* getPushConnectionsManager() const;
    // Held by push uploads for each burst of messages, and by shutdown while it releases the
    // manager, so no burst writes through a manager being deleted.
    static Mutex& getPushMutex();
    // Connection threads running now, in all and from one peer address.
    int getConnectionCount() const;
    int getConnectionCount(String const& peer) const;
    // Connection threads not yet joined, finished ones included.
    int getHeldConnectionCount() const;
    // Clients held by the accept thread without a thread (their head not whole, waiting for a
    // thread, or parked keep-alive connections between two reads it served).
    int getWaitingClientCount() const { return mWaitingCount.load(); }
    // The process's pending body bytes (all servers): charge reserves bytes against the bound
    // of the limits, false (nothing charged) past it; release gives them back.
    static bool chargePending(long long bytes, long long bound);
    static void releasePending(long long bytes);
    static long long getPendingBytes();
    // Most clients held without a thread at once (parked ones included).
    static constexpr int kMaxWaitingClients = 512;
    // Whether the bytes are exactly one whole request head that the accept thread may serve.
    static bool servesOnLoop(std::string const& bytes);

private:
    friend class HttpConnection;
    // Joins and deletes the finished connections (all of them with all = true, after closing).
    void deleteOldConnections(bool all);
    // Accept thread: takes the clients queued now, reads what the held ones sent, ends those
    // past their head deadline and starts the ones whose head came whole.
    void acceptWaiting();
    void readWaiting();
    // Adds / removes a held client to / from the accept thread's epoll set.
    void watch(HttpConnection* connection);
    void unwatch(HttpConnection* connection);
    // Closes a served client once it has read what it sent (lingering as dismiss does).
    void retire(HttpConnection* connection);
    void startReady();
    // Starts the client's thread. True when the connection runs (the server then owns it).
    bool startConnection(HttpConnection& connection);
    // Connection threads that count against maxConnections (evicted ones do not).
    int countBusySlots() const;
    bool evictLongestIdle();
    // Answers and closes a held client (answer may be empty), lingering to read what it sent.
    void dismiss(HttpConnection* connection, String const& answer);
    void refuse(HttpConnection* connection, char const* why);
    void rebindIfAsked();
    // Registers the listening socket in the epoll set (after a start or a re-bind).
    void listenOn();
    // Closes the refused clients' sockets whose linger is over (all of them with all = true).
    void closeRefused(bool all);

    Server mServer;
    String mName;
    Objects* mObjects;
    DeferredDelegates* mDelegates;
    int mPort;
    std::atomic<int> mStarted;
    std::atomic<int> mRunning;
    std::atomic<int> mStarting;
    // updateNetwork's request to the accept thread, and its outcome (1 bound, -1 failed).
    std::atomic<int> mRebind;
    std::atomic<int> mRebindResult;
    Link<PushConnectionsManager> mPushConnectionsManager;
    int mMinimumVersion;
    int mMaximumVersion;
    HttpServerLimits mLimits;
    // The accept thread's connections; shutdown closes their sockets under the mutex.
    mutable Mutex mConnectionsMutex;
    List<HttpConnection*> mConnections;
    // Refused clients whose answer is on its way, with the time they were refused (accept thread).
    std::vector<std::pair<std::unique_ptr<HttpConnection>, S64>> mRefused;
    // Clients whose first head is not whole yet, and those whose head is whole waiting for a
    // thread, oldest first (accept thread).
    std::vector<HttpConnection*> mWaiting;
    std::vector<HttpConnection*> mReady;
    std::atomic<int> mWaitingCount{0};
    // The accept thread's epoll set and the listening descriptor registered in it.
    int mEpoll = -1;
    int mListenFd = -1;
    // The tree's lock when the served objects are a root tree (reads on the accept thread).
    Lock* mTreeLock = nullptr;
};
