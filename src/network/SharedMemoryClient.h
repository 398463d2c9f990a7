// SharedMemoryClient: the client end of the shared-memory object transport. connect() reaches
// the target process's "shared_memory" manager over HTTP by its port, obtains the request and
// the reply queue and opens them; commands (console command lines as lists of strings) are then
// written as command frames and their call replies read back. Commands run one at a time in the
// order they were queued: each takes its turn on the client's processor thread (a synchronous one
// is written and read on the caller's thread while the processor holds its turn).
//
// Every wait is bounded or re-tests the queues: a dead server ends a command with -1 within
// 50 ms of its queues closing (its monitors close them); a live one that does not answer ends it
// after the reply time-out (shortened for one call by its own bound, RemoteCall), and
// disconnect() ends a waiting command at once.
// Threads: any thread may call the command operations; connect and disconnect are not run
// concurrently with each other.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/reflection/AutoProcessedCircularProcessing.h"
#include "framework/reflection/ObjectPtr.h"
#include "network/RemoteCall.h"
#include "network/SharedMemoryProtocol.h"
#include "network/SharedMemoryStream.h"
#include "system/Delegate.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/Stream.h"
#include "system/String.h"

class DeferredDelegates;

class SharedMemoryClient {
public:
    static constexpr int CURRENT_PROTOCOL = 1;

    class Command;
    typedef Delegate<void(Command const*)> CommandCompletedCallback;

    // A queued command; a completion callback reads its status and output. The processor
    // deletes every command it takes (or cancels, for one still queued when the queue goes).
    class Command {
    public:
        Command(SharedMemoryClient* parent) : _parent(parent), _status(-1), _output(nullptr) {}
        virtual ~Command() {}
        virtual void exec() = 0;
        virtual void cancel() {}
        bool isAutoDelete() const { return true; }
        Status sendAcceptedReply() { return STATUS_FAILURE; }
        Status getStatus() const { return _status; }
        String const* getOutput() const { return _output; }

    protected:
        SharedMemoryClient* _parent;
        Status _status;
        String* _output;
    };

    // The command queue and its processor thread: commands run one at a time, in the order they
    // were added. A command taken while the client is not connected is not run: it is cancelled
    // (a synchronous caller is let go at once) and deleted.
    class CommandsProcessor : public AutoProcessedCircularProcessing<Command> {
    public:
        CommandsProcessor() : _sharedMemoryClient(nullptr) {}
        ~CommandsProcessor() override { stopAutoProcessing(); }
        // Keeps the client and starts the processor thread; -1 without a client or when it
        // cannot start.
        Status initialize(SharedMemoryClient* client);
        void processItem(Command* command) override;
        SharedMemoryClient* _sharedMemoryClient;
    };

    SharedMemoryClient(DeferredDelegates& delegates, int protocolVersion);
    ~SharedMemoryClient();
    SharedMemoryClient(SharedMemoryClient const&) = delete;
    SharedMemoryClient& operator=(SharedMemoryClient const&) = delete;

    // Reaches the manager of the process whose HTTP object server listens on port and connects.
    Status connect(int port);
    // Opens the two queues a "connect" handed out and starts the processor.
    Status connectQueues(Guid const& requestQueue, Guid const& replyQueue);
    void disconnect();
    bool isConnected() const { return mConnected; }
    // True while both queues can still be used.
    bool isAlive() { return mConnected && mStreamTx.canRead() && mStreamRx.canRead(); }
    SharedMemoryStream& getStreamTx() { return mStreamTx; }
    unsigned int getConnectionId() const { return mConnectionId; }

    static ObjectPtr getRemoteMananager(int port);
    static Status getSupportedProtocol(int port, int& minimum, int& maximum);

    // Sends the command without awaiting a reply: 0 once written.
    Status callCommand(List<String> const& command);
    // Sends the command and waits for its reply: the reply's status, its text in output.
    Status callCommand(List<String> const& command, String& output);
    // The two above for one call: its reply awaited within its own bound, and its push channel
    // named (the frame's push key) when it has one.
    Status callCommand(List<String> const& command, RemoteCall const& call);
    Status callCommand(List<String> const& command, String& output, RemoteCall const& call);
    // Queues the command; the callback runs on the processor thread once it is done.
    Status callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback);
    Status callCommandAsync(List<String> const& command, CommandCompletedCallback const& callback, String& output);

    // Switches the request queue to push mode; afterwards only push frames go through it.
    // Asks the server for the channel's key and waits for it at most kPushKeyWaitMs.
    Status openPushMode();
    void closePushMode();
    // The key of the push channel (empty when the server gave none).
    String const& getPushKey() const { return mPushKey; }
    static constexpr int kPushKeyWaitMs = 5000;

    // The wait for the reply of a call that has no bound of its own (RemoteCall).
    static constexpr int kDefaultReplyTimeOutMs = 60000;
    void setReplyTimeOut(int ms) { mReplyTimeOutMs.store(ms > 0 ? ms : kDefaultReplyTimeOutMs); }
    int getReplyTimeOut() const { return mReplyTimeOutMs.load(); }

private:
    class SyncCommand;
    class AsyncCommand;
    friend class SyncCommand;
    friend class AsyncCommand;

    Status sendSyncCommand(List<String> const& command, PacketFlags::Type flags, String& output);
    Status sendSyncCommand(List<String> const& command, PacketFlags::Type flags, String& output,
                           RemoteCall const& call);
    // One command written and its reply read, by the thread that holds the turn.
    Status exchange(List<String> const& command, PacketFlags::Type flags, String& output, RemoteCall const& call);
    // Writes one frame and flushes; -1 when it could not be written whole.
    Status sendCommand(List<String> const& command, PacketFlags::Type flags);
    // Waits for the reply and reads it; -1 when the reply queue dies first, the reply time-out
    // (or the call's bound, callTimeOutMs > 0, when shorter) passes or the client is being
    // disconnected. A reply not read whole leaves the reply queue unframed: it is closed.
    Status readReply(String& output, int callTimeOutMs);
    // Queues the command; -1 (the command deleted) when the queue does not take it.
    Status addItem(Command* command);

    int mProtocolVersion;
    bool mConnected;
    unsigned int mConnectionId;
    bool mPushMode;
    String mPushKey;
    SharedMemoryStream mStreamTx;
    SharedMemoryStream mStreamRx;
    Writer mRequestWriter;
    Reader mResponseReader;
    DeferredDelegates& mDelegates;
    // Held by whoever writes a frame and reads its reply: the processor for a queued command, or
    // a synchronous caller that found nothing queued.
    std::mutex mTurnMutex;
    // Commands queued or running.
    std::atomic<int> mPending{0};
    std::atomic<int> mReplyTimeOutMs{kDefaultReplyTimeOutMs};
    // Set by disconnect() before it waits for the turn: a caller waiting for a reply gives up.
    std::atomic<bool> mClosing{false};
    CommandsProcessor _processor;
};
