#include "system/Stringizer.h"
#include "network/SharedMemoryClient.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "network/PushIdClaims.h"
#include "system/Log.h"
#include "system/Thread.h"

namespace {
// The slice in which a waiting caller re-tests the reply queue.
constexpr int REPLY_SLICE_MS = 50;
}  // namespace

namespace {
// The turn of a synchronous command, shared by its caller and the queued command: the processor
// deletes the command once its turn ends, while the caller may still be leaving finish().
struct Turn {
    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false, done = false, cancelled = false;
};
}  // namespace

// The caller's command: the processor only grants it its turn and waits until it is done.
class SharedMemoryClient::SyncCommand : public SharedMemoryClient::Command {
public:
    SyncCommand(SharedMemoryClient* parent, std::shared_ptr<Turn> const& turn) : Command(parent), mTurn(turn) {}
    void exec() override
    {
        // The turn is held for the caller while it writes and reads.
        std::lock_guard<std::mutex> turn(_parent->mTurnMutex);
        std::unique_lock<std::mutex> lock(mTurn->mutex);
        mTurn->begun = true;
        mTurn->changed.notify_all();
        mTurn->changed.wait(lock, [this] { return mTurn->done; });
    }
    void cancel() override
    {
        std::lock_guard<std::mutex> lock(mTurn->mutex);
        mTurn->begun = mTurn->cancelled = true;
        mTurn->changed.notify_all();
    }
    // True once the turn came; false when the command was cancelled or the client is gone.
    static bool waitBegin(Turn& turn, SharedMemoryClient& client)
    {
        std::unique_lock<std::mutex> lock(turn.mutex);
        while (!turn.begun) {
            turn.changed.wait_for(lock, std::chrono::milliseconds(1000));
            if (!turn.begun && !client.isAlive()) return false;
        }
        return !turn.cancelled;
    }
    static void finish(Turn& turn)
    {
        std::lock_guard<std::mutex> lock(turn.mutex);
        turn.done = true;
        turn.changed.notify_all();
    }

private:
    std::shared_ptr<Turn> mTurn;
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
        {
            std::lock_guard<std::mutex> turn(_parent->mTurnMutex);
            _status = _parent->sendCommand(_items, flags);
            if (_status == 0 && _output) _status = _parent->readReply(*_output, 0);
        }
        if (_callback.isValid() && _parent->isConnected()) _callback(this);
    }

    List<String> _items;
    CommandCompletedCallback _callback;
};

SharedMemoryClient::SharedMemoryClient(DeferredDelegates& delegates, int protocolVersion)
    : mProtocolVersion(protocolVersion), mConnected(false), mConnectionId(0), mPushMode(false), mDelegates(delegates)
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
    if (_processor.initialize(this) != STATUS_SUCCESS) {
        disconnect();
        return -1;
    }
    return 0;
}

Status SharedMemoryClient::CommandsProcessor::initialize(SharedMemoryClient* client)
{
    if (client == nullptr) return STATUS_FAILURE;
    _sharedMemoryClient = client;
    return startAutoProcessing();
}

void SharedMemoryClient::CommandsProcessor::processItem(Command* command)
{
    if (command == nullptr) return;
    if (_sharedMemoryClient != nullptr && _sharedMemoryClient->isConnected()) command->exec();
    else command->cancel();
    if (_sharedMemoryClient != nullptr) _sharedMemoryClient->mPending.fetch_sub(1);
}

void SharedMemoryClient::disconnect()
{
    // Commands still queued are not run; a synchronous caller among them stops waiting once the
    // client is no longer alive.
    mClosing.store(true);
    _processor.stopAutoProcessing();
    if (!mConnected) {
        mClosing.store(false);
        return;
    }
    // A caller that took the turn itself finishes its exchange first (a wait for its reply ends
    // within one slice once mClosing is set).
    std::lock_guard<std::mutex> turn(mTurnMutex);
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
    mClosing.store(false);
}

Status SharedMemoryClient::addItem(Command* command)
{
    if (command == nullptr) return -1;
    mPending.fetch_add(1);
    if (_processor.addItem(command) != STATUS_SUCCESS) {
        mPending.fetch_sub(1);
        delete command;
        return -1;
    }
    return 0;
}

Status SharedMemoryClient::exchange(List<String> const& command, PacketFlags::Type flags, String& output,
                                    RemoteCall const& call)
{
    if (!isAlive()) return -1;
    Status result = -1;
    String const& key = call.pushKey;
    if (key.isEmpty()) {
        result = sendCommand(command, flags);
    } else {
        // A call that opens push connections names the push channel they are bound to.
        List<String> keyed;
        keyed.pushBackItem(key);
        for (String const& word : command) keyed.pushBackItem(word);
        result = sendCommand(keyed, PacketFlags::Type(flags | PacketFlags::PUSH_KEY));
    }
    if (result == 0 && flags != PacketFlags::NO_RESULT) result = readReply(output, call.timeOutMs);
    return result;
}

Status SharedMemoryClient::sendSyncCommand(List<String> const& command, PacketFlags::Type flags, String& output)
{
    return sendSyncCommand(command, flags, output, RemoteCall());
}

Status SharedMemoryClient::sendSyncCommand(List<String> const& command, PacketFlags::Type flags, String& output,
                                           RemoteCall const& call)
{
    if (!mConnected) return -1;
    // Nothing queued or running: the caller takes the turn itself, without the two thread
    // hand-overs of a queued turn. Anything queued keeps its place: the caller queues behind it.
    if (mPending.load() == 0 && mTurnMutex.try_lock()) {
        if (mPending.load() == 0) {
            Status result = exchange(command, flags, output, call);
            mTurnMutex.unlock();
            return result;
        }
        mTurnMutex.unlock();
    }
    std::shared_ptr<Turn> turn = std::make_shared<Turn>();
    SyncCommand* queued = new (std::nothrow) SyncCommand(this, turn);
    if (queued == nullptr || addItem(queued) != 0) return -1;
    Status result = -1;
    if (SyncCommand::waitBegin(*turn, *this)) result = exchange(command, flags, output, call);
    SyncCommand::finish(*turn);
    return result;
}

Status SharedMemoryClient::callCommand(List<String> const& command)
{
    return callCommand(command, RemoteCall());
}

Status SharedMemoryClient::callCommand(List<String> const& command, String& output)
{
    return callCommand(command, output, RemoteCall());
}

Status SharedMemoryClient::callCommand(List<String> const& command, RemoteCall const& call)
{
    String ignored;
    return sendSyncCommand(command, PacketFlags::NO_RESULT, ignored, call);
}

Status SharedMemoryClient::callCommand(List<String> const& command, String& output, RemoteCall const& call)
{
    output.setEmpty();
    return sendSyncCommand(command, PacketFlags::CALL_COMMAND, output, call);
}

Status SharedMemoryClient::callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback)
{
    if (!mConnected) return -1;
    return addItem(new (std::nothrow) AsyncCommand(this, command, callback, nullptr));
}

Status SharedMemoryClient::callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback,
                                            String& output)
{
    if (!mConnected) return -1;
    return addItem(new (std::nothrow) AsyncCommand(this, command, callback, &output));
}

Status SharedMemoryClient::sendCommand(List<String> const& command, PacketFlags::Type flags)
{
    if (SharedMemoryProtocol::writeCommand(mRequestWriter, flags, command) != 0) return -1;
    return mRequestWriter.flushBuffer() == 0 && mRequestWriter.getStatus() == 0 ? 0 : -1;
}

Status SharedMemoryClient::readReply(String& output, int callTimeOutMs)
{
    int const waitMs = RemoteCall::bounded(getReplyTimeOut(), callTimeOutMs);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto remainingMs = [&deadline] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    while (!mStreamRx.waitData(std::max(1, std::min(REPLY_SLICE_MS, remainingMs())))) {
        // A reply that comes after its caller left would be read as the next call's: the
        // connection is no longer framed once a wait gives up.
        if (!mStreamRx.canRead() || mClosing.load() || remainingMs() <= 0) {
            if (mStreamRx.canRead() && !mClosing.load())
                Log::warning("Shared memory connection %0: no reply within %1 ms; connection closed", mConnectionId,
                             waitMs);
            mStreamRx.close();
            return -1;
        }
        // A command issued from inside a deferred delegate waits here on the delegates' own thread:
        // the other delegates (the one that would answer it among them) keep moving meanwhile.
        mDelegates.processSameThread();
    }
    // The rest of a begun reply comes within the same bound.
    mStreamRx.setReadWait(std::max(1, remainingMs()));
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
    if (sendCommand(none, PacketFlags::Type(PacketFlags::SWITCH_PUSH | PacketFlags::PUSH_KEY)) != 0) return -1;
    mPushMode = true;
    // The server hands the channel its key on the reply queue; a server that does not answer in
    // time leaves the channel without one (its ids then go to the first channel feeding them).
    mPushKey = String();
    mStreamRx.setReadWait(kPushKeyWaitMs);
    for (int waited = 0; waited < kPushKeyWaitMs && mStreamRx.canRead(); waited += 50) {
        if (!mStreamRx.waitData(50)) continue;
        Status status = -1;
        String key;
        if (SharedMemoryProtocol::readReply(mResponseReader, status, key) != 0) return -1;
        if (status == 0 && key.getCount() == PushIdClaims::kKeyLength) mPushKey = key;
        return 0;
    }
    return mStreamRx.canRead() ? 0 : -1;
}

void SharedMemoryClient::closePushMode()
{
    mRequestWriter.writeItem((unsigned int)SharedMemoryProtocol::CLOSE_PUSH_MODE);
    mRequestWriter.writeItem((unsigned int)SharedMemoryProtocol::CLOSE_PUSH_ID);
    mRequestWriter.writeItem((unsigned int)0);
    mRequestWriter.flushBuffer();
}
