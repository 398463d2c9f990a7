#include "system/Stringizer.h"
#include "network/SharedMemoryConnection.h"

#include "system/CallerProcess.h"

#include <vector>

#include "framework/reflection/DeferredCommands.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/HttpServer.h"
#include "network/PushIdClaims.h"
#include "network/ServiceCores.h"
#include "network/SharedMemoryServer.h"
#include "system/Commands.h"
#include "system/Log.h"

namespace {
// A push channel silent this long is closed; a message must not pause longer inside itself.
constexpr int kPushIdleMs = 60000;
constexpr int kPushMessageSilenceMs = 10000;
constexpr unsigned int kMaxPushMessageBytes = 16u * 1024u * 1024u;
constexpr int kOpenPollMs = 20;
}  // namespace

SharedMemoryConnection::SharedMemoryConnection(SharedMemoryServer* server) : mServer(server), mEnded(false) {}

SharedMemoryConnection::~SharedMemoryConnection()
{
    close();
    join();
}

bool SharedMemoryConnection::create(unsigned int)
{
    mQueueTxId = Guid::getNew();
    mQueueRxId = Guid::getNew();
    if (mStreamTx.create(mQueueTxId) != 0 || mStreamRx.create(mQueueRxId) != 0) {
        close();
        return false;
    }
    mRequestReader.setStreamSource(&mStreamTx);
    mResponseWriter.setStreamSource(&mStreamRx);
    if (start(1048576) != 0) {
        close();
        return false;
    }
    return true;
}

void SharedMemoryConnection::close()
{
    mClosing.store(true);
    mStreamTx.close();
    mStreamRx.close();
}

Status SharedMemoryConnection::body()
{
    ServiceCores::placeCurrentThread();
    // A connection its client never opens would hold two segments and this thread: it is
    // closed (the segments go with it) once the open deadline has passed.
    for (int waited = 0; mServer->isRunning(); waited += kOpenPollMs) {
        // A client that opened both queues and closed them again at once still has its frames run.
        if (mStreamTx.getQueue().isPeerAttached() && mStreamRx.getQueue().isPeerAttached()) {
            mOpened.store(true);
            break;
        }
        if (!mStreamTx.isOpen() || !mStreamRx.isOpen()) break;
        if (waited >= SharedMemoryServer::OPEN_DEADLINE_MS) {
            Log::warning("Shared memory connection not opened by its client within %0 ms: closed",
                         SharedMemoryServer::OPEN_DEADLINE_MS);
            break;
        }
        Thread::sleep(kOpenPollMs);
    }
    while (mOpened.load() && mServer->isRunning()) {
        if (!mStreamTx.waitData(-1) || !mServer->isRunning()) break;
        bool leave = false;
        // Frames the client sent before it closed are still run (a call without reply, say).
        while (!leave && mStreamTx.waitData(0) && mServer->isRunning()) {
            unsigned char flags = 0;
            if (mRequestReader.readItem(flags) != 0) {
                leave = true;
            } else if (flags & PacketFlags::SWITCH_PUSH) {
                unsigned char ignored = 0;
                mRequestReader.readItem(ignored);
                executePush((flags & PacketFlags::PUSH_KEY) != 0);
                leave = true;
            } else if (flags & PacketFlags::DISCONNECT_REQUEST) {
                // The count byte belongs to this frame; the client closes its side next.
                unsigned char ignored = 0;
                mRequestReader.readItem(ignored);
            } else {
                executeCall(PacketFlags::Type(flags));
            }
        }
        if (leave) break;
        Thread::yield();
    }
    mRequestReader.setStreamSource(nullptr);
    mResponseWriter.setStreamSource(nullptr);
    close();
    mEnded.store(true);
    mServer->unregisterConnection(this);
    return 0;
}

void SharedMemoryConnection::executeCall(PacketFlags::Type flags)
{
    List<String> items;
    if (SharedMemoryProtocol::readCommand(mRequestReader, items) != 0) {
        mStreamTx.close();
        return;
    }
    String output;
    Status status = STATUS_FAILURE;
    String key;
    // The call acts for the process that holds this connection, as far as the kernel named it.
    CallerProcess::Scope caller(getPeer() > 0 ? getPeer() : CallerProcess::UNIDENTIFIED);
    if (flags & PacketFlags::PUSH_KEY) {
        if (!items.isEmpty()) {
            key = items[0];
            items.removeItemAt(0);
        }
        // The ids this call opens are bound to the key's channel before the reply tells them.
        if (!PushIdClaims::isLiveKey(key)) {
            output = "push channel not known";
            Log::warning("Shared memory call with an unknown push channel key refused");
        } else {
            status = DeferredCommands::run(mServer->getDelegates(), items, output);
            PushIdClaims::bindOpened(mServer->getPushConnectionsManager(), items, output, key);
        }
    } else if (SharedMemoryServer::isConnectCall(items)) {
        // A connect through this connection counts against the process that holds it.
        status = SharedMemoryServer::runConnectCall(mServer, items, getPeer() == SharedMemoryServer::PEER_THIS_PROCESS
                                                                   ? SharedMemoryServer::PEER_UNIDENTIFIED
                                                                   : getPeer(),
                                                    output);
    } else if (!items.isEmpty() && items[0] == "get") {
        // A read runs here: the root's "get" holds the tree's lock while it walks and writes, on
        // any thread, and the read is spared two thread hand-overs.
        status = Commands::run(items, output);
    } else {
        // No writer is handed over: the reply queue carries call replies only, never an HTTP text.
        status = DeferredCommands::run(mServer->getDelegates(), items, output);
    }
    if (flags & PacketFlags::NO_RESULT) return;
    // A reply that cannot be written closed the reply queue; the next wait then ends the thread.
    SharedMemoryProtocol::writeReply(mResponseWriter, status, output);
    mResponseWriter.flushBuffer();
}

void SharedMemoryConnection::executePush(bool withKey)
{
    PushIdClaims::ChannelScope channel(this);
    if (withKey) {
        // The key goes back on this channel's own reply queue, the only reply it ever carries.
        SharedMemoryProtocol::writeReply(mResponseWriter, STATUS_SUCCESS, PushIdClaims::openChannel(this));
        mResponseWriter.flushBuffer();
    }
    std::vector<char> payload;
    // A sender that closes its push connection waits until the channel has taken its values
    // (the close travels by the command queue): taken must mean pushed, not only read.
    mStreamTx.holdReturnedPackets(true);
    while (mServer->isRunning() && mStreamTx.waitData(kPushIdleMs)) {
        // The message is read whole, each packet within the silence bound, before any lock is
        // taken: a stalled sender holds only its own connection.
        unsigned int header[3] = {0, 0, 0};
        mStreamTx.setReadWait(kPushMessageSilenceMs);
        bool whole = mRequestReader.readItem(header[0]) == 0 && mRequestReader.readItem(header[1]) == 0 &&
                     mRequestReader.readItem(header[2]) == 0 && header[2] <= kMaxPushMessageBytes;
        if (whole && header[0] != SharedMemoryProtocol::CLOSE_PUSH_MODE && header[2] > 0) {
            payload.resize(header[2]);
            whole = mRequestReader.readItems(payload.data(), static_cast<int>(header[2])) == 0;
        }
        mStreamTx.setReadWait(-1);
        if (!whole) break;
        if (header[0] == SharedMemoryProtocol::CLOSE_PUSH_MODE) continue;
        bool stop = header[2] == 0;
        if (!stop) {
            Mutex& mutex = HttpServer::getPushMutex();
            mutex.acquire();
            PushConnectionsManager* manager = mServer->getPushConnectionsManager();
            stop = manager == nullptr || !manager->isOpen(header[1]) || !PushIdClaims::claim(manager, header[1], this) ||
                   (manager->pushFrame(header[1], payload.data(), header[2]) != 0 && !manager->isOpen(header[1]));
            mutex.release();
        }
        if (stop) {
            Log::warning("Shared memory push for unknown connection %0 (size %1): channel closed", header[1], header[2]);
            break;
        }
    }
    mStreamTx.close();
    PushIdClaims::closeChannel(this);
    Mutex& mutex = HttpServer::getPushMutex();
    mutex.acquire();
    if (PushConnectionsManager* manager = mServer->getPushConnectionsManager())
        PushIdClaims::forgetClosed(manager, [manager](U32 id) { return manager->isOpen(id); });
    mutex.release();
}
