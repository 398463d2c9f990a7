#include "network/SharedMemoryServer.h"

#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/PushConnectionsManager.h"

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
    if (!server) return STATUS_FAILURE;
    if (version < MINIMUM_PROTOCOL_VERSION || version > MAXIMUM_PROTOCOL_VERSION) {
        if (message) *message = "InvalidProtocol";
        return STATUS_FAILURE;
    }
    if (connectionId == nullptr || requestQueue == nullptr || replyQueue == nullptr) return STATUS_FAILURE;
    return server->createNewConnection(*connectionId, *requestQueue, *replyQueue);
}

Status SharedMemoryServer::Manager::getSupportedProtocol(int* minimum, int* maximum)
{
    if (minimum) *minimum = MINIMUM_PROTOCOL_VERSION;
    if (maximum) *maximum = MAXIMUM_PROTOCOL_VERSION;
    return STATUS_SUCCESS;
}

SharedMemoryServer::SharedMemoryServer() : mDelegates(nullptr), mRunning(1) {}

SharedMemoryServer::~SharedMemoryServer() { shutdown(); }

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
}

Status SharedMemoryServer::createNewConnection(unsigned int& connectionId, Guid&, Guid&)
{
    connectionId = nextConnectionId().fetch_add(1);
    mConnectionsLock.acquire();
    bool running = mRunning.load() != 0;
    mConnectionsLock.release();
    // Connections need the shared-memory queues, which this process does not build yet.
    (void)running;
    return STATUS_FAILURE;
}

void SharedMemoryServer::shutdown()
{
    mConnectionsLock.acquire();
    mRunning.store(0);
    mConnectionsLock.release();
}
