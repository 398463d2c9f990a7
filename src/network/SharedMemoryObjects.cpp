/*
 * Reaches objects of another process on this machine by turning reads, writes and method calls
 * into console command words sent through a command client, and by streaming pushed values over a
 * second client switched to push mode. A search finds or makes the communication for an owner and
 * hands out an object pointer that shares it. Opening a push connection connects the push channel
 * first, then asks the remote manager for an id through a pointer that carries the channel's key.
 * Pushes go out under the channel's mutex and are checked against its generation, while closes
 * travel by the command client.
 */
#include "network/SharedMemoryObjects.h"

#include <vector>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Argument.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "network/ObjectPtrRemote.h"
#include "network/RemotePointerCalls.h"
#include "system/Global.h"
#include "system/Log.h"
#include "system/MemoryStream.h"

namespace {

// The longest a push connection's close waits for the server to read the values sent before it.
constexpr int kPushTakenWaitMs = 5000;

// Builds the three words that start each command here; callers append what the verb needs. A write
// adds the value's text as a fourth word, and a method call with two arguments ends up with five
// words.
List<String> commandOf(char const* verb, String const& address, String const& item)
{
    List<String> words;
    words.pushBackItem(String(verb));
    words.pushBackItem(address);
    words.pushBackItem(item);
    return words;
}
}  // namespace

// ---- push channel ----

SharedMemoryPushCommunication::SharedMemoryPushCommunication(DeferredDelegates& delegates)
    : mDelegates(delegates), connected(false), mGeneration(0),
      mComm(new SharedMemoryClient(delegates, SharedMemoryClient::CURRENT_PROTOCOL))
{
}

SharedMemoryPushCommunication::~SharedMemoryPushCommunication() { disconnect(); }

// Safe to repeat: a live channel returns at once and keeps its generation. The first success moves
// the generation from 0 to 1, a replacement channel to 2, so a push connection that remembered 1
// is refused by send() from then on.
Status SharedMemoryPushCommunication::connect(int port)
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    if (connected && mComm->isAlive()) return STATUS_SUCCESS;
    if (connected) {
        // The server ended this channel: its queues cannot be opened again, a new client takes its
        // place (or every later open would name the dead channel's key and be refused).
        mDataWriter.setStreamSource(nullptr);
        // The writer was detached first because it points at this client's stream, which goes away
        // when the client is replaced below.
        mComm->disconnect();
        connected = false;
        SharedMemoryClient* fresh = new (std::nothrow) SharedMemoryClient(mDelegates, SharedMemoryClient::CURRENT_PROTOCOL);
        if (fresh == nullptr) return STATUS_FAILURE;
        mComm.reset(fresh);
    }
    if (!mComm->isConnected() && mComm->connect(port) != 0) return STATUS_FAILURE;
    if (mComm->openPushMode() != 0) {
        mComm->disconnect();
        // A client once disconnected cannot connect again: the next attempt gets a new one.
        SharedMemoryClient* fresh = new (std::nothrow) SharedMemoryClient(mDelegates, SharedMemoryClient::CURRENT_PROTOCOL);
        if (fresh != nullptr) mComm.reset(fresh);
        return STATUS_FAILURE;
    }
    // The writer is attached after push mode is open, so no push header can reach the queue while
    // the server still reads command frames from it.
    mDataWriter.setStreamSource(&mComm->getStreamTx());
    connected = true;
    ++mGeneration;
    return STATUS_SUCCESS;
}

// Takes the write mutex, which is not recursive. Methods that already hold it must ask
// mComm->isAlive() directly, as send() and waitTaken() do; calling this one there would block the
// thread on itself.
bool SharedMemoryPushCommunication::isAlive()
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    return connected && mComm->isAlive();
}

// The key belongs to the client held at this moment and changes when connect() replaces it, so it
// is read after a successful connect.
String SharedMemoryPushCommunication::getKey()
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    return mComm->getPushKey();
}

// The connected flag makes a second call do nothing. That matters because the owning communication
// disconnects in its destructor and this object's own destructor does so again.
void SharedMemoryPushCommunication::disconnect()
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    if (!connected) return;
    mDataWriter.setStreamSource(nullptr);
    // disconnect() ends push mode with the close header (never a command frame on this queue).
    mComm->disconnect();
    connected = false;
}

// Checks and writes happen under one lock, so the channel cannot be replaced between the
// generation check and the last byte.
Status SharedMemoryPushCommunication::send(unsigned int pushId, void const* payload, U32 size, U64 generation)
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    if (!connected || generation != mGeneration.load() || !mComm->isAlive()) return STATUS_FAILURE;
    PushHeader header{PushHeader::Message::RAW_DATA, pushId, size};
    mDataWriter.writeBytes(&header, sizeof header);
    // With size 0 the header would go out alone, and the server's executePush ends the channel on
    // such a frame.
    if (size > 0) mDataWriter.writeBytes(payload, size);
    // The flush hands the message over now instead of leaving it in the writer's buffer; the
    // status is read afterwards so that a failure in the header, payload or flush is reported.
    mDataWriter.flushBuffer();
    return mDataWriter.getStatus() == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

// The lock is held during the wait, so no new message can extend it; in turn, other pushes on this
// channel may block for up to ms. The server holds packets back until their values are pushed, so
// taken means more than read.
bool SharedMemoryPushCommunication::waitTaken(int ms)
{
    std::lock_guard<std::mutex> guard(mWriteMutex);
    if (!connected || !mComm->isAlive()) return false;
    return mComm->getStreamTx().getQueue().waitTaken(ms);
}

// ---- communication ----

SharedMemoryCommunication::SharedMemoryCommunication(DeferredDelegates& delegates)
    : mPort(-1), mSharedMemoryClient(delegates, SharedMemoryClient::CURRENT_PROTOCOL), mPushClient(delegates)
{
}

SharedMemoryCommunication::~SharedMemoryCommunication()
{
    mPushClient.disconnect();
    mSharedMemoryClient.disconnect();
}

Status SharedMemoryCommunication::connect(int port)
{
    // Kept for connectPushCommunication(), which opens the push channel later on the same port.
    // Until this call the port is -1.
    mPort = port;
    return mSharedMemoryClient.connect(port);
}

Status SharedMemoryCommunication::connectPushCommunication()
{
    return mPushClient.connect(mPort);
}

// ---- object pointer ----

ObjectPtrSharedMemory::ObjectPtrSharedMemory(Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm,
                                             Name const& fullName)
    : mFullName(fullName), mRemoteComm(remoteComm)
{
}

ObjectPtrSharedMemory::ObjectPtrSharedMemory(Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm,
                                             Name const& fullName, String const& pushKey)
    : mFullName(fullName), mRemoteComm(remoteComm), mPushKey(pushKey)
{
}

// A read is a "get" whose reply text is decoded into the type of the given instance. A failed
// command returns before decoding, so the value is left as it was.
Status ObjectPtrSharedMemory::getRemoteValue(String const& name, Instance const& value)
{
    String output;
    if (mRemoteComm->getSharedMemoryClient().callCommand(commandOf("get", mFullName.getFullName(), name), output) != 0)
        return STATUS_FAILURE;
    return ObjectPtrRemote::decodeInto(output, value);
}

Status ObjectPtrSharedMemory::getValue(String const& name, Instance const& value)
{
    return RemotePointerCalls::reportFailure(getRemoteValue(name, value), "read", mFullName, name);
}

Status ObjectPtrSharedMemory::setRemoteValue(String const& name, Instance const& value)
{
    if (value.getType() == nullptr) return STATUS_FAILURE;
    String text;
    // The value's own descriptor converts it to a String, the form in which it travels. For an
    // item "volume" whose text is "7", the words are set, the object's address, volume, 7.
    if (value.getType()->get(value, Instance(&text, DescriptorHelper<String>::getDescriptor())) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    List<String> words = commandOf("set", mFullName.getFullName(), name);
    words.pushBackItem(text);
    String output;
    return mRemoteComm->getSharedMemoryClient().callCommand(words, output) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status ObjectPtrSharedMemory::setValue(String const& name, Instance const& value)
{
    return RemotePointerCalls::reportFailure(setRemoteValue(name, value), "write", mFullName, name);
}

// The method's arguments follow the object and method name as plain texts. The push key travels in
// the RemoteCall, not among these words; the server binds the push ids opened by the call to that
// key's channel.
Status ObjectPtrSharedMemory::doRemoteCall(String const& name, List<String> const& arguments, String& output,
                                           bool useAsync)
{
    List<String> words = commandOf("run", mFullName.getFullName(), name);
    for (int i = 0; i < arguments.getCount(); ++i) words.pushBackItem(arguments[i]);
    SharedMemoryClient& client = mRemoteComm->getSharedMemoryClient();
    RemoteCall call;
    call.pushKey = mPushKey;
    // The asynchronous form has no output to fill: its status covers the sending alone, and output
    // stays empty.
    Status s = useAsync ? client.callCommand(words, call) : client.callCommand(words, output, call);
    return s == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status ObjectPtrSharedMemory::callMethod(String const& name, List<Argument const*> const& arguments)
{
    String output;
    // A failed method still answers its status line: the reply decides.
    doRemoteCall(name, RemotePointerCalls::requestTexts(arguments), output, false);
    return RemotePointerCalls::readReply(output, arguments);
}

// No reply is read, so output arguments are not copied back to the caller.
Status ObjectPtrSharedMemory::callMethodAsync(String const& name, List<Argument const*> const& arguments)
{
    String output;
    return doRemoteCall(name, RemotePointerCalls::requestTexts(arguments), output, true);
}

void ObjectPtrSharedMemory::selectInterface(ObjectPtr::SelectorInterface* selector)
{
    if (selector) selector->onSharedMemory();
}

PushConnection* ObjectPtrSharedMemory::openPushConnection(String const& name, Descriptor const* descriptor)
{
    // The channel comes first: the open then names it, and the server binds the id to it.
    if (mRemoteComm->connectPushCommunication() != STATUS_SUCCESS) return nullptr;
    ObjectPtr connection;
    unsigned int id = 0;
    // A separate pointer to the remote manager is made because it carries the push key. This
    // object's own pointer may have none, and its other calls need not name a channel.
    ObjectPtrSharedMemory* manager = new (std::nothrow) ObjectPtrSharedMemory(
        mRemoteComm, RemotePointerCalls::managerName(mFullName), mRemoteComm->getPushClient().getKey());
    if (manager == nullptr) return nullptr;
    if (!RemotePointerCalls::openThroughManager(ObjectPtr(manager), mFullName, name, descriptor, connection, id))
        return nullptr;
    // The overload connects the push channel again, which returns at once while the channel is
    // alive.
    return openPushConnection(connection, id, descriptor);
}

PushConnection* ObjectPtrSharedMemory::openPushConnection(ObjectPtr remoteConnection, unsigned int pushId,
                                                          Descriptor const* descriptor)
{
    if (!remoteConnection.ptrInterface || !remoteConnection) return nullptr;
    if (mRemoteComm->connectPushCommunication() != STATUS_SUCCESS) return nullptr;
    return new (std::nothrow) PushConnectionSharedMemory(remoteConnection, pushId, mRemoteComm, descriptor);
}

// ---- push connection ----

PushConnectionSharedMemory::PushConnectionSharedMemory(ObjectPtr const& pushConnection, unsigned int pushId,
                                                       Tavo::SharedPtr<SharedMemoryCommunication> const& remoteComm,
                                                       Descriptor const* descriptor)
    : connected(true), mConnection(*pushConnection), mPushId(pushId), mDescriptor(descriptor), mRemoteComm(remoteComm),
      mGeneration(remoteComm ? remoteComm->getPushClient().getGeneration() : 0)
{
}

// Calls the non-virtual ownClose() rather than close(), since virtual dispatch during destruction
// would not reach a derived override anyway.
PushConnectionSharedMemory::~PushConnectionSharedMemory() { ownClose(); }

void PushConnectionSharedMemory::close() { ownClose(); }

// Runs its work once: after an explicit close(), the destructor finds connected false and sends no
// second remote close.
void PushConnectionSharedMemory::ownClose()
{
    if (!connected) return;
    // The close goes by the command queue, the values by the push channel: the server must have
    // read the values first, or the close overtakes them and they are dropped with the channel.
    SharedMemoryPushCommunication& channel = mRemoteComm->getPushClient();
    // The wait covers the whole shared channel, including messages of other push connections. A
    // timeout is logged only if the channel is still alive, and the remote close is sent in either
    // case.
    if (channel.getIsConnected() && !channel.waitTaken(kPushTakenWaitMs) && channel.isAlive())
        Log::warning("Shared memory push connection %0: values sent before its close were not read by the server in time",
                     mPushId);
    List<Argument const*> none;
    mConnection.callMethod(String("close"), none);
    connected = false;
}

Status PushConnectionSharedMemory::pushData(InstanceList const& values)
{
    // An empty list succeeds even after close. Returning here also avoids a zero-size frame, which
    // would end the channel for the other push connections sharing it.
    if (values.getCount() == 0) return STATUS_SUCCESS;
    // Closed: the server no longer has the id, and a frame naming it would end the shared channel.
    if (!connected || mDescriptor == nullptr || !values.isWellFormed()) return STATUS_FAILURE;
    // All values are encoded into local memory before the channel is touched, so a failure at the
    // third value sends none of the first two. Three values of 4 bytes each leave as one message
    // with size 12 in its header.
    MemoryStream buffer;
    Writer writerData(&buffer);
    StoredEnumerator<Instance> items;
    values.getEnumerable(items);
    Instance item;
    while (enumerateNext(items, item)) {
        Status s = mDescriptor->binarize(item, &writerData);
        if (s != STATUS_SUCCESS)
            return Log::report(s, "mDescriptor->binarize(i, &writerData)",
                               "Status PushConnectionSharedMemory::pushData(const InstanceList &)", __FILE__, __LINE__,
                               String::format("shared memory push connection %0: a value of type %1 cannot be "
                                              "encoded; nothing was sent",
                                              mPushId, mDescriptor->getClassName()));
        if (writerData.getStatus() != STATUS_SUCCESS)
            return Log::report(writerData.getStatus(), "writerData.getStatus()",
                               "Status PushConnectionSharedMemory::pushData(const InstanceList &)", __FILE__, __LINE__,
                               String::format("shared memory push connection %0: the values cannot be written into "
                                              "its send buffer; nothing was sent",
                                              mPushId));
    }
    // The writer may still buffer bytes; without this flush the size taken below could miss the
    // end of the last value.
    writerData.flushBuffer();
    writerData.setStreamSource(nullptr);
    // One header and its bytes go out under the channel's lock.
    std::vector<char> payload(static_cast<size_t>(buffer.getSize()));
    Reader reader(&buffer);
    if (!payload.empty() && reader.readItems(payload.data(), int(payload.size())) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The generation remembered at opening goes along, so if the channel has been replaced
    // meanwhile the push fails instead of sending an id the new channel does not own.
    return mRemoteComm->getPushClient().send(mPushId, payload.data(), static_cast<U32>(payload.size()), mGeneration);
}

// ---- search ----

SharedMemoryObjectsManager* SharedMemoryObjectsManager::instance()
{
    static Global<SharedMemoryObjectsManager> global("SharedMemoryObjectsManager");
    return global.get();
}

// The first registration wins: later calls return early, even with another server name or other
// delegates. The manager is initialized before the callback is registered, so a search that
// arrives at once finds both set.
void SharedMemoryObjectsManager::registerSearch(String const& serverName, DeferredDelegates* delegates)
{
    if (ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY)) return;
    SharedMemoryObjectsManager* manager = instance();
    if (manager == nullptr) return;
    manager->initialize(serverName, delegates);
    ObjectPtrsManager::registerSearchCallback(
        ObjectPtrsManager::SearchCallback(&SharedMemoryObjectsManager::sharedMemoryPointerSearch),
        ObjectPtrsManager::Protocol::MEMORY);
}

bool SharedMemoryObjectsManager::sharedMemoryPointerSearch(Name const& name, ObjectPtr& pointer)
{
    SharedMemoryObjectsManager* manager = instance();
    return manager != nullptr && manager->getSharedMemoryPtr(name, pointer);
}

void SharedMemoryObjectsManager::initialize(String const& serverName, DeferredDelegates* delegates)
{
    mServerName = serverName;
    mDelegates = delegates;
}

// Once the lock is held, each failure leaves through done, where it is released. Variables used
// across the jumps are declared before the first goto, and later ones sit in their own blocks,
// because C++ forbids jumping over an initialization into its scope. The pointer is assigned on
// success alone.
bool SharedMemoryObjectsManager::getSharedMemoryPtr(Name const& name, ObjectPtr& pointer)
{
    if (!mLock.acquire()) return false;
    bool found = false;
    String const& host = name.getOwnerHost();
    int port = name.getOwnerHostPort();
    String key = name.getOwnerName();
    Tavo::SharedPtr<SharedMemoryCommunication> comm;
    String output;
    if (mDelegates == nullptr || (host != mServerName && host != String("127.0.0.1")) || port <= 0) goto done;
    {
        auto at = clients.findItem(key);
        // The map holds weak references, so lock() gives an empty pointer once the last user of a
        // communication is gone, and a new one is made below.
        if (at != clients.end()) comm = at->value.lock();
        // A communication whose queues ended (its server stopped or restarted) stays cached while old
        // pointers hold it: a new one takes its place, or the owner would never be found again.
        if (comm && !comm->getSharedMemoryClient().isAlive()) comm.clear();
    }
    if (!comm) {
        // An owner that could not be reached is tried again on a later search: it may start late.
        Tavo::SharedPtr<SharedMemoryCommunication> made(new (std::nothrow) SharedMemoryCommunication(*mDelegates));
        if (!made || made->connect(port) != 0) goto done;
        // Reading the root's name proves that the owner answers before the communication is
        // cached. If it fails, made goes out of scope and its destructor disconnects both clients.
        if (made->getSharedMemoryClient().callCommand(
                commandOf("get", String::format("%0:%1/resources/root", mServerName, port), String("name")), output) != 0)
            goto done;
        comm = made;
        clients[key] = Tavo::WeakPtr<SharedMemoryCommunication>(comm);
    }
    // The probe's reply may still be in output and must not be mistaken for the object's.
    output.setEmpty();
    if (comm->getSharedMemoryClient().callCommand(
            commandOf("get", String::format("%0:%1%2", mServerName, port, name.getObjectPath()), String("name")), output) != 0)
        goto done;
    // A command that succeeded can still carry this text as its output, so the status alone does
    // not show that the object exists.
    if (output.contains(String("object not found: "))) goto done;
    {
        String decoded;
        if (ObjectPtrRemote::decodeInto(output, Instance(&decoded, DescriptorHelper<String>::getDescriptor())) !=
            STATUS_SUCCESS)
            goto done;
        // The pointer takes the name the owner replied with, not the one searched for, and shares
        // the communication, which keeps it alive beyond the weak entry in the map.
        ObjectPtrSharedMemory* made = new (std::nothrow) ObjectPtrSharedMemory(comm, Name(decoded));
        if (made == nullptr) goto done;
        pointer = ObjectPtr(made);
        found = true;
    }
done:
    mLock.release();
    return found;
}
