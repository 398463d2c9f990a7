/*
 * Hands out shared-memory connections and keeps count of them per peer. A connect arrives through
 * the reflected Manager or, as console words, through runConnectCall; both end in connectPeer,
 * which checks the arguments before createNewConnection applies the limits. A live connection sits
 * in mConnections until its thread calls unregisterConnection, which moves it to mEnded for a
 * later reapEnded to delete. One lock guards both lists, and the limits are checked and the new
 * connection added under a single hold of it.
 */
#include "system/Stringizer.h"
#include "network/SharedMemoryServer.h"

#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/TypedArgument.h"
#include "network/SharedMemoryConnection.h"
#include "network/SharedMemoryObjects.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Thread.h"

// Builds the class descriptor during static initialization, before any Manager exists.
bool SharedMemoryServer::Manager::registrator = SharedMemoryServer::Manager::getClassDescriptor() != nullptr;

namespace {

std::atomic<unsigned int>& nextConnectionId()
{
    // One counter for every server in the process, so two servers never give out the same id until
    // it wraps. It starts at 1, and runConnectCall reports 0 when no id was taken.
    static std::atomic<unsigned int> next(1);
    return next;
}

}  // namespace

SharedMemoryServer::Manager& SharedMemoryServer::Manager::operator=(Manager const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    mServer = other.mServer;
    return *this;
}

Descriptor const* SharedMemoryServer::Manager::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* SharedMemoryServer::Manager::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Manager>("SharedMemoryServer::Manager", &Object::getClassDescriptor,
                              [](GenericDescriptor<Manager>& d) {
                                  d.addMethod("connect", MethodBuilder::create(&Manager::connect));
                                  d.addMethod("getSupportedProtocol", MethodBuilder::create(&Manager::getSupportedProtocol));
                              });
}

Status SharedMemoryServer::Manager::connect(int version, unsigned int* connectionId, Guid* requestQueue, Guid* replyQueue,
                                            String* message)
{
    // The shared pointer keeps the server alive for the whole call; if it has already gone,
    // connectPeer gets null and answers with a failure text.
    Tavo::SharedPtr<SharedMemoryServer> server = mServer.lock();
    return connectPeer(server.get(), PEER_THIS_PROCESS, version, connectionId, requestQueue, replyQueue, message);
}

Status SharedMemoryServer::connectPeer(SharedMemoryServer* server, int peer, int version,
                                       unsigned int* connectionId, Guid* requestQueue, Guid* replyQueue,
                                       String* message)
{
    if (message) message->setEmpty();
    if (!server) {
        if (message) *message = "the shared memory server has stopped";
        return STATUS_FAILURE;
    }
    if (version < MINIMUM_PROTOCOL_VERSION || version > MAXIMUM_PROTOCOL_VERSION) {
        if (message) *message = "InvalidProtocol";
        return STATUS_FAILURE;
    }
    // The outputs are dereferenced below, so a null one is refused here, with the message left
    // empty.
    if (connectionId == nullptr || requestQueue == nullptr || replyQueue == nullptr) return STATUS_FAILURE;
    return server->createNewConnection(*connectionId, *requestQueue, *replyQueue, message, peer);
}

bool SharedMemoryServer::isConnectCall(List<String> const& words)
{
    // The count test comes first because words[0] to words[2] are read after it. The slash
    // matters: "root/shared_memory" matches, "my_shared_memory" does not. Three words are enough,
    // so a call with missing arguments is still claimed here and gets its error from
    // runConnectCall.
    return words.getCount() >= 3 && words[0] == "run" && words[2] == "connect" &&
           (words[1] == "shared_memory" || words[1].endsWith(String("/shared_memory")));
}

Status SharedMemoryServer::runConnectCall(SharedMemoryServer* server, List<String> const& words,
                                          int peer, String& reply)
{
    int version = -1;
    unsigned int connectionId = 0;
    Guid request(String("00000000-0000-0000-0000-000000000000"));
    Guid replyQueue(String("00000000-0000-0000-0000-000000000000"));
    String message;
    Status status = STATUS_FAILURE;
    // Eight words: "run", the object name, "connect", the version and four outputs.
    if (words.getCount() != 8) message = "connect: version and four outputs expected";
    // The whole word: a peer's "2abc" is no version 2.
    else if (!stringToValueExact(words[3], version))
        message = String::format("connect: the version '%0' is no whole number", excerptOf(words[3]));
    else status = connectPeer(server, peer, version, &connectionId, &request, &replyQueue, &message);
    TypedArgumentValue<int> a0(&version);
    TypedArgumentPointer<unsigned int> a1(&connectionId);
    TypedArgumentPointer<Guid> a2(&request);
    TypedArgumentPointer<Guid> a3(&replyQueue);
    TypedArgumentPointer<String> a4(&message);
    List<Argument const*> arguments;
    // All five arguments go into the reply in the order of connect's parameters, also after a
    // failure; the caller then finds the reason in the last one.
    for (Argument const* a : std::initializer_list<Argument const*>{&a0, &a1, &a2, &a3, &a4}) arguments.pushBackItem(a);
    reply.setEmpty();
    ArgumentTexts::writeReply(status, arguments, reply);
    return status;
}

Status SharedMemoryServer::Manager::getSupportedProtocol(int* minimum, int* maximum)
{
    if (minimum) *minimum = MINIMUM_PROTOCOL_VERSION;
    if (maximum) *maximum = MAXIMUM_PROTOCOL_VERSION;
    return STATUS_SUCCESS;
}

SharedMemoryServer::SharedMemoryServer() : mDelegates(nullptr), mRunning(1) {}


void SharedMemoryServer::initialize(Object const* root, DeferredDelegates* delegates,
                                    Link<PushConnectionsManager> const& manager)
{
    mDelegates = delegates;
    mPushConnectionManager = manager;
    Manager* published = new (std::nothrow) Manager();
    // Without memory for the manager the server still works through connectPeer, but no
    // "shared_memory" object is published.
    if (published == nullptr) return;
    published->parent = const_cast<Object*>(root);
    published->setName(Name("shared_memory"));
    published->initialize(this);
    if (root != nullptr) SharedMemoryObjectsManager::registerSearch(root->getName().getOwnerHost(), delegates);
}

Status SharedMemoryServer::createNewConnection(unsigned int& connectionId, Guid& requestQueue, Guid& replyQueue,
                                               String* reason, int peer)
{
    // Taken before any check, so a refused connect uses up an id too.
    connectionId = nextConnectionId().fetch_add(1);
    // Ended connections are deleted here rather than by their own threads. It takes
    // mConnectionsLock itself, so it runs before the lock is acquired below.
    reapEnded();
    mConnectionsLock.acquire();
    String refusal;
    int unopened = 0, ofPeer = 0, unopenedOfPeer = 0;
    for (int i = 0; i < mConnections.getCount(); ++i) {
        // A closing connection no longer counts as unopened or against its peer, but it stays in
        // the list, and so in the MAX_CONNECTIONS total, until its thread unregisters.
        if (mConnections[i]->isClosing()) continue;
        bool waiting = !mConnections[i]->isOpenedByClient();
        unopened += waiting ? 1 : 0;
        // For calls from this process both peer counts stay 0, so the per-peer limits never refuse
        // them; the two overall limits still do.
        if (peer != PEER_THIS_PROCESS && mConnections[i]->getPeer() == peer) {
            ++ofPeer;
            unopenedOfPeer += waiting ? 1 : 0;
        }
    }
    // All unopened slots taken: the busiest peer's oldest unopened connect gives way, unless the
    // caller holds as many as that peer (one peer's connects never block another's).
    if (unopened >= MAX_UNOPENED_CONNECTIONS && unopenedOfPeer < MAX_UNOPENED_PER_PEER &&
        evictOldestUnopenedOfBusiestPeer(peer, unopenedOfPeer))
        --unopened;
    String from = peer == PEER_UNIDENTIFIED ? String("from unidentified peers") : String::format("from process %0", peer);
    // Read under the lock that shutdown holds while clearing the flag: a connect is either refused
    // here or already listed when shutdown closes the connections.
    if (mRunning.load() == 0) refusal = "the shared memory server has stopped";
    else if (mConnections.getCount() >= MAX_CONNECTIONS) refusal = "too many shared memory connections";
    else if (unopened >= MAX_UNOPENED_CONNECTIONS) refusal = "too many shared memory connections not yet opened";
    else if (ofPeer >= MAX_CONNECTIONS_PER_PEER) refusal = String::format("too many shared memory connections %0", from);
    else if (unopenedOfPeer >= MAX_UNOPENED_PER_PEER)
        refusal = String::format("too many shared memory connections not yet opened %0", from);
    if (!refusal.isEmpty()) {
        mConnectionsLock.release();
        if (reason) *reason = refusal;
        return STATUS_FAILURE;
    }
    SharedMemoryConnection* connection = new (std::nothrow) SharedMemoryConnection(this);
    // The lock stays held while the queues are made; otherwise two connects could both pass the
    // limits and take the same last slot.
    if (connection == nullptr || !connection->create(connectionId)) {
        mConnectionsLock.release();
        delete connection;
        if (reason) *reason = "the shared memory queues could not be made";
        return STATUS_FAILURE;
    }
    // Set before the connection is listed, so that other connects count it for the right peer.
    connection->setPeer(peer);
    mConnections.pushBackItem(connection);
    // The ids are copied before the lock is released: after that the connection may end, and
    // another connect may delete it.
    requestQueue = connection->getQueueTxId();
    replyQueue = connection->getQueueRxId();
    mConnectionsLock.release();
    return STATUS_SUCCESS;
}

bool SharedMemoryServer::evictOldestUnopenedOfBusiestPeer(int caller, int callerUnopened)
{
    // The peers' unopened counts (the list holds at most MAX_CONNECTIONS).
    int peers[MAX_CONNECTIONS], counts[MAX_CONNECTIONS], known = 0;
    for (int i = 0; i < mConnections.getCount(); ++i) {
        SharedMemoryConnection* c = mConnections[i];
        // Connections of this process are left out, so they are never closed to make room.
        if (c->isClosing() || c->isOpenedByClient() || c->getPeer() == PEER_THIS_PROCESS) continue;
        int k = 0;
        while (k < known && peers[k] != c->getPeer()) ++k;
        if (k == known) {
            if (known == MAX_CONNECTIONS) continue;
            peers[known] = c->getPeer();
            counts[known++] = 0;
        }
        ++counts[k];
    }
    int busiest = -1;
    // On a tie the peer met first in the list is kept, since only a larger count replaces it.
    for (int k = 0; k < known; ++k)
        if (peers[k] != caller && (busiest < 0 || counts[k] > counts[busiest])) busiest = k;
    // Strictly more is required. With 16 unopened slots shared by four peers at 4 each, a caller
    // with 0 to 3 gets one, while a caller with 4 never gets this far.
    if (busiest < 0 || counts[busiest] <= callerUnopened) return false;
    // New connections are appended, so the first match is the peer's oldest.
    for (int i = 0; i < mConnections.getCount(); ++i) {
        SharedMemoryConnection* c = mConnections[i];
        if (c->isClosing() || c->isOpenedByClient() || c->getPeer() != peers[busiest]) continue;
        Log::warning("Shared memory connection of %0 not yet opened: closed to make room for another peer",
                     peers[busiest] == PEER_UNIDENTIFIED ? String("an unidentified peer")
                                                         : String::format("process %0", peers[busiest]));
        // Only closed here; its own thread takes it out of the list later. The caller lowers its
        // unopened count by one to match.
        c->close();
        return true;
    }
    return false;
}

void SharedMemoryServer::unregisterConnection(SharedMemoryConnection* connection)
{
    // Both list changes happen under one hold of the lock, so the connection is never missing from
    // both lists. It is not deleted here, because the calling thread belongs to it.
    mConnectionsLock.acquire();
    for (int i = 0; i < mConnections.getCount(); ++i) {
        if (mConnections[i] == connection) {
            mConnections.lessItems(&mConnections[i], 1);
            mEnded.pushBackItem(connection);
            break;
        }
    }
    mConnectionsLock.release();
}

int SharedMemoryServer::getConnectionCount() const
{
    mConnectionsLock.acquire();
    int n = mConnections.getCount();
    mConnectionsLock.release();
    return n;
}

int SharedMemoryServer::getUnopenedCount() const
{
    mConnectionsLock.acquire();
    int n = 0;
    // Closing connections still in the list count here, unlike in createNewConnection.
    for (int i = 0; i < mConnections.getCount(); ++i) n += mConnections[i]->isOpenedByClient() ? 0 : 1;
    mConnectionsLock.release();
    return n;
}

void SharedMemoryServer::reapEnded()
{
    mConnectionsLock.acquire();
    // The list is copied and emptied under the lock, so each ended connection is deleted by
    // exactly one caller even when two connects reap at once.
    List<SharedMemoryConnection*> ended = mEnded;
    mEnded.setEmpty();
    mConnectionsLock.release();
    // Joined outside the lock: an ended thread may still be leaving unregisterConnection.
    for (int i = 0; i < ended.getCount(); ++i) delete ended[i];
}

void SharedMemoryServer::shutdown()
{
    mConnectionsLock.acquire();
    // Cleared under the lock, so no connection can be added after the loop below has run.
    mRunning.store(0);
    for (int i = 0; i < mConnections.getCount(); ++i) mConnections[i]->close();
    mConnectionsLock.release();
}

SharedMemoryServer::~SharedMemoryServer()
{
    shutdown();
    // Every connection thread ends once its queues are closed; they need this object until then.
    for (;;) {
        mConnectionsLock.acquire();
        // Zero means each thread has passed its connection to mEnded, so the last reapEnded finds
        // them all.
        int live = mConnections.getCount();
        mConnectionsLock.release();
        if (live == 0) break;
        Thread::sleep(5);
    }
    reapEnded();
}
