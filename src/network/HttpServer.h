// HttpServer: publishes a process's object tree on one TCP port with the HTTP object protocol
// (HttpRequestParser). initialize binds the port and names the server "<first public
// address>:<port>"; acceptClients starts the accept thread, which gives every client its own
// HttpConnection thread; requests on a connection are answered one after the other until the
// peer closes, the connection stays idle longer than the idle time-out, or the server stops.
//
// Limits that keep one peer from exhausting the process: at most maxConnections connection
// threads in all and maxConnectionsPerPeer from one address (a client beyond them is answered
// 503 and closed), a bounded request line, header and body, total deadlines for a request's head
// and body, an idle time-out per connection and per push upload, a bound on a write that the
// client does not read (HttpServerLimits). The accept
// thread joins finished connections while it waits for clients (within kReapPeriodMs of their
// end), and paces itself while its socket is closed.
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
#include <utility>
#include <vector>

#include "framework/reflection/Link.h"
#include "system/List.h"
#include "system/Mutex.h"
#include "system/Server.h"
#include "system/String.h"
#include "system/Thread.h"
#include "network/HttpConnection.h"

class DeferredDelegates;
class NetworkStream;
class Objects;
class PushConnectionsManager;

struct HttpServerLimits {
    // Largest accepted Content-Length; a larger one is answered 413 and the connection closes.
    int maxContentLength = 16 * 1024 * 1024;
    // Longest request line, header line and header block (bytes); beyond them 400 / 431.
    int maxRequestLine = 8192;
    int maxHeaderLine = 8192;
    int maxHeaderBytes = 65536;
    int maxHeaderLines = 100;
    // A connection without a request for this long is closed; also the longest silence inside a
    // request.
    int idleTimeoutMs = 60000;
    // The whole request head (request line and header lines) must come within this time of its
    // first byte, and the whole body within bodyTimeoutMs of the head's end: a peer trickling
    // bytes cannot hold a connection longer (408).
    int headTimeoutMs = 10000;
    int bodyTimeoutMs = 60000;
    // A push upload silent for this long is closed; each push message must come whole within
    // bodyTimeoutMs of its first byte, and is at most maxContentLength bytes.
    int pushIdleTimeoutMs = 60000;
    // Connection threads at once, in all and from one peer address.
    int maxConnections = 64;
    int maxConnectionsPerPeer = 16;
    // How long a request waits for its console command (queue to completion).
    int commandTimeoutMs = 60000;
    // A client that takes no byte of its answer for this long is closed: one that never reads
    // would hold its connection thread, and its address's share of them, for ever.
    int sendTimeoutMs = 60000;
};

class HttpServer : public Thread {
public:
    HttpServer(int minimumVersion, int maximumVersion);
    // Runs shutdown when still running.
    ~HttpServer() override;

    // Binds the port (negative: 80; 0: a free one). 0 with the bound port and the name; -1 with the
    // port -1 when it cannot be bound.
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

private:
    friend class HttpConnection;
    // Joins and deletes the finished connections (all of them with all = true, after closing).
    void deleteOldConnections(bool all);
    // Starts the accepted client's thread when the caps allow it, else answers 503. True when
    // the connection runs (the server then owns it).
    bool admit(HttpConnection& connection);
    void refuse(NetworkStream& stream, char const* why);
    void rebindIfAsked();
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
};
