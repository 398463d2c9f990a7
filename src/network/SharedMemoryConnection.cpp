#include "network/SharedMemoryConnection.h"

#include "framework/reflection/DeferredCommands.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/SharedMemoryServer.h"
#include "system/Log.h"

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
    mStreamTx.close();
    mStreamRx.close();
}

Status SharedMemoryConnection::body()
{
    setCore(0);
    while (mServer->isRunning()) {
        if (!mStreamTx.waitData(-1) || !mServer->isRunning()) break;
        bool leave = false;
        while (!leave && mStreamTx.canRead() && mStreamTx.waitData(0) && mServer->isRunning()) {
            unsigned char flags = 0;
            if (mRequestReader.readItem(flags) != 0) {
                leave = true;
            } else if (flags & PacketFlags::SWITCH_PUSH) {
                unsigned char ignored = 0;
                mRequestReader.readItem(ignored);
                executePush();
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
    // No writer is handed over: the reply queue carries call replies only, never an HTTP text.
    Status status = DeferredCommands::run(mServer->getDelegates(), items, output);
    if (flags & PacketFlags::NO_RESULT) return;
    // A reply that cannot be written closed the reply queue; the next wait then ends the thread.
    SharedMemoryProtocol::writeReply(mResponseWriter, status, output);
    mResponseWriter.flushBuffer();
}

void SharedMemoryConnection::executePush()
{
    PushConnectionsManager* manager = mServer->getPushConnectionsManager();
    while (mStreamTx.waitData(-1) && mServer->isRunning()) {
        unsigned int header[3] = {0, 0, 0};
        if (mRequestReader.readItem(header[0]) != 0 || mRequestReader.readItem(header[1]) != 0 ||
            mRequestReader.readItem(header[2]) != 0)
            break;
        if (header[0] == SharedMemoryProtocol::CLOSE_PUSH_MODE) continue;
        // The manager reads exactly `size` bytes under its own lock, whatever the values do, so
        // the stream stays framed and a connection closed meanwhile is never touched.
        if (manager == nullptr || header[2] == 0 || manager->pushFrame(header[1], &mRequestReader, header[2]) != 0) {
            if (manager == nullptr || header[2] == 0 || !manager->isOpen(header[1])) {
                Log::warning("Shared memory push for unknown connection %0 (size %1): channel closed", header[1],
                             header[2]);
                break;
            }
        }
    }
    mStreamTx.close();
}
