#include "system/Stringizer.h"
#include "network/SharedMemoryServer.h"

#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/SharedMemoryConnection.h"
#include "network/SharedMemoryObjects.h"
#include "system/Thread.h"

bool SharedMemoryServer::Manager::registrator = SharedMemoryServer::Manager::getClassDescriptor() != nullptr;

namespace {

std::atomic<unsigned int>& nextConnectionId()
{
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
    if (message) message->setEmpty();
    Tavo::SharedPtr<SharedMemoryServer> server = mServer.lock();
    if (!server) {
        if (message) *message = "the shared memory server has stopped";
        return STATUS_FAILURE;
    }
    if (version < MINIMUM_PROTOCOL_VERSION || version > MAXIMUM_PROTOCOL_VERSION) {
        if (message) *message = "InvalidProtocol";
        return STATUS_FAILURE;
    }
    if (connectionId == nullptr || requestQueue == nullptr || replyQueue == nullptr) return STATUS_FAILURE;
    return server->createNewConnection(*connectionId, *requestQueue, *replyQueue, message);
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
    if (published == nullptr) return;
    published->parent = const_cast<Object*>(root);
    published->setName(Name("shared_memory"));
    published->initialize(this);
    if (root != nullptr) SharedMemoryObjectsManager::registerSearch(root->getName().getOwnerHost(), delegates);
}

Status SharedMemoryServer::createNewConnection(unsigned int& connectionId, Guid& requestQueue, Guid& replyQueue,
                                               String* reason)
{
    connectionId = nextConnectionId().fetch_add(1);
    reapEnded();
    mConnectionsLock.acquire();
    char const* refusal = nullptr;
    int unopened = 0;
    for (int i = 0; i < mConnections.getCount(); ++i) unopened += mConnections[i]->isOpenedByClient() ? 0 : 1;
    if (mRunning.load() == 0) refusal = "the shared memory server has stopped";
    else if (mConnections.getCount() >= MAX_CONNECTIONS) refusal = "too many shared memory connections";
    else if (unopened >= MAX_UNOPENED_CONNECTIONS) refusal = "too many shared memory connections not yet opened";
    if (refusal != nullptr) {
        mConnectionsLock.release();
        if (reason) *reason = refusal;
        return STATUS_FAILURE;
    }
    SharedMemoryConnection* connection = new (std::nothrow) SharedMemoryConnection(this);
    if (connection == nullptr || !connection->create(connectionId)) {
        mConnectionsLock.release();
        delete connection;
        if (reason) *reason = "the shared memory queues could not be made";
        return STATUS_FAILURE;
    }
    mConnections.pushBackItem(connection);
    requestQueue = connection->getQueueTxId();
    replyQueue = connection->getQueueRxId();
    mConnectionsLock.release();
    return STATUS_SUCCESS;
}

void SharedMemoryServer::unregisterConnection(SharedMemoryConnection* connection)
{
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
    for (int i = 0; i < mConnections.getCount(); ++i) n += mConnections[i]->isOpenedByClient() ? 0 : 1;
    mConnectionsLock.release();
    return n;
}

void SharedMemoryServer::reapEnded()
{
    mConnectionsLock.acquire();
    List<SharedMemoryConnection*> ended = mEnded;
    mEnded.setEmpty();
    mConnectionsLock.release();
    // Joined outside the lock: an ended thread may still be leaving unregisterConnection.
    for (int i = 0; i < ended.getCount(); ++i) delete ended[i];
}

void SharedMemoryServer::shutdown()
{
    mConnectionsLock.acquire();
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
        int live = mConnections.getCount();
        mConnectionsLock.release();
        if (live == 0) break;
        Thread::sleep(5);
    }
    reapEnded();
}
