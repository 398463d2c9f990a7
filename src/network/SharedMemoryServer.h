// SharedMemoryServer: the server side of the shared-memory object transport of this process, and
// SharedMemoryServer::Manager, the reflected object "shared_memory" under the root through which
// other local processes ask for a connection ("getSupportedProtocol", "connect"). This is the
// manager is published and answers the protocol range; "connect" checks the version, takes a
// connection id and makes a SharedMemoryConnection (two queues and a thread).
//
// Ownership: the root holds the server (Tavo::SharedPtr); the manager is an object of the tree and
// keeps only a weak reference. The server owns its connections: ended ones are deleted at the next
// "connect" and by the destructor, which first closes and joins every connection still alive.
// Thread-safety: "connect" may run on any thread; the running flag is atomic; shutdown runs on the
// root's shut-down thread and may be called more than once; it closes the queues without waiting.
#pragma once

#include <atomic>

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/Lock.h"
#include "system/RefCounted.h"
#include "system/String.h"

class DeferredDelegates;
class SharedMemoryConnection;
class PushConnectionsManager;

class SharedMemoryServer : public Tavo::RefCounted {
public:
    static constexpr int MINIMUM_PROTOCOL_VERSION = 1;
    static constexpr int MAXIMUM_PROTOCOL_VERSION = 1;
    // Live connections beyond this are refused: each holds two 2.5 MiB segments and three threads.
    static constexpr int MAX_CONNECTIONS = 64;
    // Connections made but not yet opened by their client, at most; one left unopened this long
    // is closed and its segments removed. When all are taken, the oldest unopened connection of
    // the peer that holds the most gives way to a peer holding fewer.
    static constexpr int MAX_UNOPENED_CONNECTIONS = 16;
    static constexpr int OPEN_DEADLINE_MS = 5000;
    // What one peer process may hold, so that one peer's connects leave room for the others.
    static constexpr int MAX_CONNECTIONS_PER_PEER = 16;
    static constexpr int MAX_UNOPENED_PER_PEER = 4;
    // Peer ids: a process id, or one of these.
    static constexpr int PEER_THIS_PROCESS = 0;  // a call made inside this process: not capped per peer
    static constexpr int PEER_UNIDENTIFIED = -1;  // peers the kernel did not name: capped as one

    class Manager : public Object {
    public:
        typedef Manager SelfType;
        typedef Empty OuterType;

        Manager() {}
        ~Manager() override {}
        Manager& operator=(Manager const& other);
        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();

        void initialize(SharedMemoryServer* server) { mServer = Tavo::WeakPtr<SharedMemoryServer>(server); }
        // The connection id and the two queue ids of a new connection; -1 with the message
        // "InvalidProtocol" for any version but 1, -1 with the reason in the message without a
        // server or when no connection can be made.
        Status connect(int version, unsigned int* connectionId, Guid* requestQueue, Guid* replyQueue, String* message);
        // The server it publishes; empty once that has gone.
        Tavo::SharedPtr<SharedMemoryServer> getServer() { return mServer.lock(); }
        // 1 and 1; 0.
        Status getSupportedProtocol(int* minimum, int* maximum);

        static bool registrator;

    private:
        Tavo::WeakPtr<SharedMemoryServer> mServer;
    };

    SharedMemoryServer();
    ~SharedMemoryServer() override;

    // Keeps the delegates and the manager link, and publishes the child "shared_memory" of root.
    void initialize(Object const* root, DeferredDelegates* delegates, Link<PushConnectionsManager> const& manager);
    // Takes the next process-wide connection id and makes a connection; -1 when the server is
    // shut down or the transport cannot make one (the id stays consumed).
    Status createNewConnection(unsigned int& connectionId, Guid& requestQueue, Guid& replyQueue,
                               String* reason = nullptr, int peer = PEER_THIS_PROCESS);
    // A console call that asks a "shared_memory" manager for a connection ("run" <name ending in
    // "/shared_memory"> "connect" <version> ...): such a call from outside runs here, on the
    // caller's thread, for the peer the transport identified, never on the deferred worker
    // (which cannot know the caller). True when the words are such a call: reply then holds
    // the call's reply text and status its status.
    static bool isConnectCall(List<String> const& words);
    static Status runConnectCall(SharedMemoryServer* server, List<String> const& words, int peer,
                                 String& reply);
    // "connect" of the manager for the peer: the checks and refusals of Manager::connect.
    static Status connectPeer(SharedMemoryServer* server, int peer, int version,
                              unsigned int* connectionId, Guid* requestQueue, Guid* replyQueue, String* message);
    // Stops accepting connections and closes every connection's queues; safe to call more than once.
    void shutdown();
    // Called by a connection thread as it ends.
    void unregisterConnection(SharedMemoryConnection* connection);
    int getConnectionCount() const;
    // Connections whose client has not opened both queues yet.
    int getUnopenedCount() const;

    DeferredDelegates* getDelegates() const { return mDelegates; }
    PushConnectionsManager* getPushConnectionsManager() const { return mPushConnectionManager.edit(); }
    bool isRunning() const { return mRunning.load() != 0; }

private:
    DeferredDelegates* mDelegates;
    Link<PushConnectionsManager> mPushConnectionManager;
    void reapEnded();
    // Closes the oldest unopened connection of the peer (other than the caller) that holds the
    // most unopened ones, when it holds more than the caller; false when none gives way. The
    // caller holds mConnectionsLock.
    bool evictOldestUnopenedOfBusiestPeer(int caller, int callerUnopened);

    List<SharedMemoryConnection*> mConnections;  // live
    List<SharedMemoryConnection*> mEnded;        // threads ended, not yet deleted
    mutable Lock mConnectionsLock;
    std::atomic<int> mRunning;
};
