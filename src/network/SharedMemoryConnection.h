// SharedMemoryConnection: the server end of one shared-memory client connection. It creates the
// request and the reply queue and runs one thread that reads command frames and runs each as a
// console command line on the root's deferred-delegates worker, writing a call reply unless the
// frame asks for none; after SWITCH_PUSH it reads push frames into the push connections manager.
//
// Ownership: the server owns its connections (it deletes them once their thread has ended, and
// joins them when it is destroyed); the connection keeps a plain pointer to its server.
// Threads: the connection thread; close() may be called from the server's shutdown.
#pragma once

#include "network/SharedMemoryProtocol.h"
#include "network/SharedMemoryStream.h"
#include "system/Guid.h"
#include "system/Stream.h"
#include "system/Thread.h"

class SharedMemoryServer;

class SharedMemoryConnection : public Thread {
public:
    explicit SharedMemoryConnection(SharedMemoryServer* server);
    ~SharedMemoryConnection() override;

    // Creates both queues and starts the thread; false (both queues closed) on any failure.
    bool create(unsigned int connectionId);
    // Closes both streams (waking the thread) and detaches the reader and the writer.
    void close();
    // close() has been called: the connection is on its way out and holds no slot.
    bool isClosing() const { return mClosing.load(); }
    Status body() override;

    Guid const& getQueueTxId() const { return mQueueTxId; }
    Guid const& getQueueRxId() const { return mQueueRxId; }
    bool hasEnded() const { return mEnded.load(); }
    // The client has opened both queues.
    bool isOpenedByClient() const { return mOpened.load(); }
    // The process that asked for this connection (SharedMemoryServer's peer ids).
    int getPeer() const { return mPeer.load(); }
    void setPeer(int peer) { mPeer.store(peer); }

private:
    void executeCall(PacketFlags::Type flags);
    void executePush(bool withKey);

    SharedMemoryServer* mServer;
    Guid mQueueTxId;
    Guid mQueueRxId;
    SharedMemoryStream mStreamTx;
    SharedMemoryStream mStreamRx;
    Reader mRequestReader;
    Writer mResponseWriter;
    std::atomic<bool> mEnded;
    std::atomic<bool> mOpened{false};
    std::atomic<bool> mClosing{false};
    std::atomic<int> mPeer{0};
};
