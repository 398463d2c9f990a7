#include "system/Stringizer.h"
#include "network/SharedMemoryClient.h"

#include <chrono>

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Log.h"
#include "system/Thread.h"

namespace {
// The slice in which a waiting caller re-tests the reply queue.
constexpr int REPLY_SLICE_MS = 50;
}  // namespace

// The caller's command: the processor only grants it its turn and waits until it is done.
class SharedMemoryClient::SyncCommand : public SharedMemoryClient::Command {
public:
    explicit SyncCommand(SharedMemoryClient* parent) : Command(parent), begun(false), done(false) {}
    void exec() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        begun = true;
        changed.notify_all();
        changed.wait(lock, [this] { return done; });
    }
    void cancel() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        begun = cancelled = true;
        changed.notify_all();
    }
    // True once the turn came; false when the command was cancelled or the client is gone.
    bool waitBegin()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!begun) {
            changed.wait_for(lock, std::chrono::milliseconds(1000));
            if (!begun && !_parent->isAlive()) return false;
        }
        return !cancelled;
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool begun, done, cancelled = false;
};

class SharedMemoryClient::AsyncCommand : public SharedMemoryClient::Command {
public:
    AsyncCommand(SharedMemoryClient* parent, List<String> const& items, CommandCompletedCallback const& callback,
                 String* output)
        : Command(parent), _items(items), _callback(callback)
    {
        _output = output;
    }
    void exec() override
    {
        _status = 0;
        if (!_parent->isConnected()) {
            _status = -1;
            return;
        }
        PacketFlags::Type flags = _output ? PacketFlags::CALL_COMMAND : PacketFlags::NO_RESULT;
        _status = _parent->sendCommand(_items, flags);
        if (_status == 0 && _output) _status = _parent->readReply(*_output);
        if (_callback.isValid() && _parent->isConnected()) _callback(this);
    }

    List<String> _items;
    CommandCompletedCallback _callback;
};

SharedMemoryClient::SharedMemoryClient(DeferredDelegates& delegates, int protocolVersion)
    : mProtocolVersion(protocolVersion), mConnected(false), mConnectionId(0), mPushMode(false), mDelegates(delegates), mStopping(false)
{
}

SharedMemoryClient::~SharedMemoryClient()
{
    disconnect();
    mRequestWriter.setStreamSource(nullptr);
    mResponseReader.setStreamSource(nullptr);
}

ObjectPtr SharedMemoryClient::getRemoteMananager(int port)
{
    String text = String::format("127.0.0.1:%0/resources/root/shared_memory", port);
    return ObjectPtrsManager::getPointer(Name(text), ObjectPtrsManager::Protocol::Type(3));
}

Status SharedMemoryClient::getSupportedProtocol(int port, int& minimum, int& maximum)
{
    ObjectPtr manager = getRemoteMananager(port);
    if (!manager) return -1;
    return ObjectRef(manager).call("getSupportedProtocol", &minimum, &maximum) == -1 ? -1 : 0;
}

Status SharedMemoryClient::connect(int port)
{
    if (mConnected) return -1;
    ObjectPtr manager = getRemoteMananager(port);
    if (!manager) return -1;
    Guid request(String("00000000-0000-0000-0000-000000000000"));
    Guid reply(String("00000000-0000-0000-0000-000000000000"));
    String error;
    int version = mProtocolVersion;
    if (ObjectRef(manager).call("connect", version, &mConnectionId, &request, &reply, &error) == -1) {
        if (error == String("InvalidProtocol")) Log::debug("Shared memory server doesn't recognize your protocol version !");
        else if (!error.isEmpty()) Log::warning("Shared memory connection to port %0 refused: %1", port, error);
        return -1;
    }
    return connectQueues(request, reply);
}

Status SharedMemoryClient::connectQueues(Guid const& requestQueue, Guid const& replyQueue)
{
    if (mConnected) return -1;
    if (mStreamTx.open(requestQueue) != 0) return -1;
    if (mStreamRx.open(replyQueue) != 0) {
        mStreamTx.close();
        return -1;
    }
    mRequestWriter.setStreamSource(&mStreamTx);
    mResponseReader.setStreamSource(&mStreamRx);
    mConnected = true;
    mStopping = false;
    mProcessor = std::thread([this] { processorLoop(); });
    return 0;
}

void SharedMemoryClient::stopProcessor()
{
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mStopping = true;
        mQueueChanged.notify_all();
    }
    if (mProcessor.joinable()) mProcessor.join();
    // What is still queued never runs; a synchronous caller is told so.
    std::deque<std::shared_ptr<Command>> left;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        left.swap(mQueue);
    }
    for (std::shared_ptr<Command> const& c : left) c->cancel();
}

void SharedMemoryClient::disconnect()
{
    stopProcessor();
    if (!mConnected) return;
    // A queue in push mode takes push frames only: it is ended with a push close instead.
    if (mPushMode) {
        closePushMode();
    } else {
        List<String> none;
        sendCommand(none, PacketFlags::DISCONNECT_REQUEST);
    }
    mRequestWriter.setStreamSource(nullptr);
    mResponseReader.setStreamSource(nullptr);
    mStreamTx.close();
    mStreamRx.close();
    mConnected = false;
}

void SharedMemoryClient::addItem(std::shared_ptr<Command> const& command)
{
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mQueue.push_back(command);
    mQueueChanged.notify_all();
}

void SharedMemoryClient::processorLoop()
{
    for (;;) {
        std::shared_ptr<Command> command;
        {
            std::unique_lock<std::mutex> lock(mQueueMutex);
            mQueueChanged.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mStopping) return;
            command = mQueue.front();
            mQueue.pop_front();
        }
        if (mConnected) command->exec();
        else command->cancel();
    }
}

Status SharedMemoryClient::sendSyncCommand(List<String> const& command, PacketFlags::Type flags, String& output)
{
    if (!mConnected) return -1;
    std::shared_ptr<SyncCommand> turn = std::make_shared<SyncCommand>(this);
    addItem(turn);
    Status result = -1;
    if (turn->waitBegin() && isAlive()) {
        result = sendCommand(command, flags);
        if (result == 0 && flags != PacketFlags::NO_RESULT) result = readReply(output);
    }
    turn->finish();
    return result;
}

Status SharedMemoryClient::callCommand(List<String> const& command)
{
    String ignored;
    return sendSyncCommand(command, PacketFlags::NO_RESULT, ignored);
}

Status SharedMemoryClient::callCommand(List<String> const& command, String& output)
{
    output.setEmpty();
    return sendSyncCommand(command, PacketFlags::CALL_COMMAND, output);
}

Status SharedMemoryClient::callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback)
{
    if (!mConnected) return -1;
    addItem(std::make_shared<AsyncCommand>(this, command, callback, nullptr));
    return 0;
}

Status SharedMemoryClient::callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback,
                                            String& output)
{
    if (!mConnected) return -1;
    addItem(std::make_shared<AsyncCommand>(this, command, callback, &output));
    return 0;
}

Status SharedMemoryClient::sendCommand(List<String> const& command, PacketFlags::Type flags)
{
    if (SharedMemoryProtocol::writeCommand(mRequestWriter, flags, command) != 0) return -1;
    return mRequestWriter.flushBuffer() == 0 && mRequestWriter.getStatus() == 0 ? 0 : -1;
}

Status SharedMemoryClient::readReply(String& output)
{
    while (!mStreamRx.hasData()) {
        if (!mStreamRx.canRead()) return -1;
        // A command issued from inside a deferred delegate waits here on the delegates' own thread:
        // the other delegates (the one that would answer it among them) keep moving meanwhile.
        mDelegates.processSameThread();
    }
    Status status = -1;
    if (SharedMemoryProtocol::readReply(mResponseReader, status, output) != 0) {
        // A reply that does not fit cannot be skipped: the connection is no longer framed.
        mStreamRx.close();
        return -1;
    }
    return status;
}

Status SharedMemoryClient::openPushMode()
{
    List<String> none;
    if (sendCommand(none, PacketFlags::SWITCH_PUSH) != 0) return -1;
    mPushMode = true;
    return 0;
}

void SharedMemoryClient::closePushMode()
{
    mRequestWriter.writeItem((unsigned int)SharedMemoryProtocol::CLOSE_PUSH_MODE);
    mRequestWriter.writeItem((unsigned int)SharedMemoryProtocol::CLOSE_PUSH_ID);
    mRequestWriter.writeItem((unsigned int)0);
    mRequestWriter.flushBuffer();
}
