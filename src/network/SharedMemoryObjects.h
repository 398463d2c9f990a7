// Objects of other processes of this machine over shared memory:
//   SharedMemoryCommunication: the link to one other process's root, a command client and a push
//     channel (a second client switched to push mode on first use); reference counted.
//   ObjectPtrSharedMemory: the ObjectPtr implementation whose reads, writes and calls are the
//     console commands "get", "set" and "run" sent through the command client.
//   PushConnectionSharedMemory: pushes values as push-stream messages on the push channel.
//   SharedMemoryObjectsManager: the object search of protocol MEMORY (4), one communication per
//     owner kept through a weak reference.
//
// Thread-safety: commands are serialised by the client; the push channel writes each header and
// payload under its own mutex, so pushes from several threads never interleave; searches run one
// at a time under the manager's lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnection.h"
#include "network/CommLock.h"
#include "network/SharedMemoryClient.h"
#include "system/ListMap.h"
#include "system/Lock.h"
#include "system/RefCounted.h"
#include "system/SharedPtr.h"

class SharedMemoryPushCommunication {
public:
    explicit SharedMemoryPushCommunication(DeferredDelegates& delegates);
    ~SharedMemoryPushCommunication();
    // 0 when connected (at once when already). A channel the server ended is replaced by a new
    // one (a new generation).
    Status connect(int port);
    // Ends push mode with the close header, then leaves.
    void disconnect();
    bool getIsConnected() const { return connected; }
    // Connected and both queues still usable (the server has not ended the channel).
    bool isAlive();
    // The key the server gave this channel (empty from a server that gives none).
    String getKey();
    // Counts the channels connected; a push connection opened on one refuses to write into a later
    // one (the server binds its id to the channel it was opened for).
    U64 getGeneration() const { return mGeneration.load(); }
    // One RAW_DATA header and its payload, written whole; -1 when the channel cannot take them or
    // is not of that generation.
    Status send(unsigned int pushId, void const* payload, U32 size, U64 generation);
    // Waits (at most ms) until the server has read every message sent so far; false when the
    // channel ended or the time passed first.
    bool waitTaken(int ms);

private:
    DeferredDelegates& mDelegates;
    bool connected;
    std::atomic<U64> mGeneration;
    std::unique_ptr<SharedMemoryClient> mComm;
    Writer mDataWriter;
    std::mutex mWriteMutex;
};

class SharedMemoryCommunication : public Tavo::RefCounted {
public:
    explicit SharedMemoryCommunication(DeferredDelegates& delegates);
    ~SharedMemoryCommunication() override;
    Status connect(int port);
    Status connectPushCommunication();
    virtual bool canCommunicate() const { return true; }
    SharedMemoryClient& getSharedMemoryClient() { return mSharedMemoryClient; }
    SharedMemoryPushCommunication& getPushClient() { return mPushClient; }
    int getPort() const { return mPort; }

private:
    int mPort;
    SharedMemoryClient mSharedMemoryClient;
    SharedMemoryPushCommunication mPushClient;
};

// A root found unreachable.
class InvalidSharedMemoryCommunication : public SharedMemoryCommunication {
public:
    explicit InvalidSharedMemoryCommunication(DeferredDelegates& delegates) : SharedMemoryCommunication(delegates) {}
    bool canCommunicate() const override { return false; }
};

class ObjectPtrSharedMemory : public ObjectPtr::Interface {
public:
    ObjectPtrSharedMemory(Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm, Name const& fullName);
    // A pointer whose method calls name the push channel of that key: the push connections they
    // open are bound to it (the manager's pointer of one open).
    ObjectPtrSharedMemory(Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm, Name const& fullName,
                          String const& pushKey);
    ~ObjectPtrSharedMemory() override {}

    Name const& getName() const override { return mFullName; }
    Status getValue(String const& name, Instance const& value) override;
    Status setValue(String const& name, Instance const& value) override;
    Status insertItem(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status removeItem(String const&) override { return STATUS_FAILURE; }
    PushConnection* openPushConnection(String const& name, Descriptor const* descriptor) override;
    PushConnection* openPushConnection(ObjectPtr remoteConnection, unsigned int pushId, Descriptor const* descriptor) override;
    void selectInterface(ObjectPtr::SelectorInterface* selector) override;
    // The remote method's status with its output arguments copied back; -1 when the request
    // fails or the reply is malformed.
    Status callMethod(String const& name, List<Argument const*> const& arguments) override;
    // Sent without waiting for the method; -1 when the frame could not be sent.
    Status callMethodAsync(String const& name, List<Argument const*> const& arguments) override;

    Status getRemoteValue(String const& name, Instance const& value);
    // Waits for the remote outcome: a refused value is a failure.
    Status setRemoteValue(String const& name, Instance const& value);
    Status doRemoteCall(String const& name, List<String> const& arguments, String& output, bool useAsync);

private:
    Name mFullName;
    Tavo::SharedPtr<SharedMemoryCommunication> mRemoteComm;
    // Named by every method call of this pointer; empty: none.
    String mPushKey;
};

class PushConnectionSharedMemory : public PushConnection {
public:
    PushConnectionSharedMemory(ObjectPtr const& pushConnection, unsigned int pushId,
                               Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm, Descriptor const* descriptor);
    ~PushConnectionSharedMemory() override;
    void close() override;
    Status pushData(InstanceList const& instances) override;
    void ownClose();

private:
    bool connected;
    ObjectRef mConnection;
    unsigned int mPushId;
    Descriptor const* mDescriptor;
    Tavo::SharedPtr<SharedMemoryCommunication> mRemoteComm;
    U64 mGeneration;  // the push channel's generation when this connection was opened
};

class SharedMemoryObjectsManager {
public:
    SharedMemoryObjectsManager() : mDelegates(nullptr) {}
    static SharedMemoryObjectsManager* instance();
    static void registerSearch(String const& serverName, DeferredDelegates* delegates);
    static bool sharedMemoryPointerSearch(Name const& name, ObjectPtr& pointer);
    void initialize(String const& serverName, DeferredDelegates* delegates);
    bool getSharedMemoryPtr(Name const& name, ObjectPtr& pointer);

private:
    ListMap<String, Tavo::WeakPtr<SharedMemoryCommunication>, LessThan<String>> clients;
    String mServerName;
    DeferredDelegates* mDelegates;
    CommLock mLock;  // the search talks HTTP while it holds it
};
