#include "network/RemoteObjectsManager.h"

#include <atomic>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "network/HttpClient.h"
#include "network/ObjectPtrRemote.h"
#include "system/Global.h"
#include "system/Log.h"
#include "system/MemoryStream.h"

RemoteObjectsManager* RemoteObjectsManager::instance()
{
    static Global<RemoteObjectsManager> global("RemoteObjectsManager");
    return global.get();
}

namespace {

std::atomic<int>& commandTimeOut()
{
    static std::atomic<int> value(HttpClient::kDefaultCommandTimeOutMs);
    return value;
}

}  // namespace

void RemoteObjectsManager::setCommandTimeOut(int ms) { commandTimeOut().store(ms); }

int RemoteObjectsManager::getCommandTimeOut() { return commandTimeOut().load(); }

bool RemoteObjectsManager::registerSearch()
{
    if (ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE)) return true;
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&RemoteObjectsManager::remotePointerSearch),
                                              ObjectPtrsManager::Protocol::REMOTE);
    return ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE);
}

bool RemoteObjectsManager::remotePointerSearch(Name const& name, ObjectPtr& pointer)
{
    RemoteObjectsManager* manager = instance();
    return manager != nullptr && manager->getRemotePtr(name, pointer);
}

bool RemoteObjectsManager::requestName(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& path,
                                       String& text)
{
    text.setEmpty();
    String url(path);
    url += "&name";
    RemoteCall call;
    call.timeOutMs = kSearchTimeOutMs;
    return comm->getHttpClient().sendCommand(String("GET"), url, Serializer::LinkedObjects::DONT_EXPORT, text, call) ==
           STATUS_SUCCESS;
}

int RemoteObjectsManager::getLiveCount()
{
    if (!mLock.acquire()) return 0;
    int live = 0;
    for (auto& entry : clients)
        if (entry.value.lock()) ++live;
    mLock.release();
    return live;
}

bool RemoteObjectsManager::getRemotePtr(Name const& name, ObjectPtr& pointer)
{
    // Without the lock (a real-time thread, or a refused hand-off) the search finds nothing: it
    // never gives back a lock it does not hold.
    if (!mLock.acquire()) return false;
    // A process that takes the connection but never answers fails the search within the
    // search's own time-out (kSearchTimeOutMs on its connect and its request), on a cached
    // communication as on a new one; the pointers found keep the usual command time-out.
    bool found = false;
    String owner = name.getOwnerName();
    String path = name.getObjectPath();
    String text;
    Tavo::SharedPtr<RemoteCommunication> comm;
    if (Tavo::WeakPtr<RemoteCommunication>* cached = clients.findValue(owner)) comm = cached->lock();
    if (comm && !requestName(comm, path, text)) {
        // An owner that answered "no" or kept silent would do the same on a new connection; only
        // a communication whose connection is gone is replaced.
        bool open = comm->getHttpClient().getCommunication().isConnected();
        comm.clear();
        if (open) goto done;
    }
    if (!comm) {
        String host = name.getOwnerHost();
        int port = name.getOwnerHostPort();
        if (host.isEmpty() || port <= 0) goto done;
        comm = new (std::nothrow) RemoteCommunication();
        if (!comm) goto done;
        comm->mServer = host;
        comm->mPort = port;
        comm->getHttpClient().setCommandTimeOut(getCommandTimeOut());
        // connectWithResult logs the failure ("Failed to connect to %0:%1 (status = %2)") once.
        if (comm->getHttpClient().connectWithResult(host, port, kSearchTimeOutMs) !=
            HttpClient::ConnectionResult::CONNECTED) {
            comm.clear();
            goto done;
        }
        clients[owner] = Tavo::WeakPtr<RemoteCommunication>(comm);
        bool named = requestName(comm, path, text);
        if (!named) {
            clients[owner] = Tavo::WeakPtr<RemoteCommunication>();
            comm.clear();
            goto done;
        }
    }
    {
        Name decoded;
        if (ObjectPtrRemote::decodeInto(text, Instance(&decoded, DescriptorHelper<Name>::getDescriptor())) !=
            STATUS_SUCCESS)
            goto done;
        ObjectPtrRemote* remote = new (std::nothrow) ObjectPtrRemote(comm, path, decoded);
        if (remote == nullptr) goto done;
        pointer = ObjectPtr(remote);
        found = static_cast<bool>(pointer);
    }
done:
    mLock.release();
    return found;
}

PushConnectionRemote::PushConnectionRemote(ObjectPtr const& connection, U32 id,
                                           Tavo::SharedPtr<RemoteCommunication> const& comm, Descriptor const* type)
    : StreamPushConnection(comm ? &comm->getPushClient().getDataWriter() : nullptr, id, false),
      connected(true),
      mConnection(*connection),
      mPushId(id),
      mDescriptor(type),
      mRemoteComm(comm),
      mGeneration(comm ? comm->getPushClient().getGeneration() : 0)
{
}

PushConnectionRemote::~PushConnectionRemote() { close(); }

void PushConnectionRemote::close()
{
    if (!connected) return;
    connected = false;
    if (mRemoteComm) {
        // A push being written goes out whole before the writer is detached.
        RemotePushCommunication& channel = mRemoteComm->getPushClient();
        channel.getSendLock().acquire();
        StreamPushConnection::close();
        channel.getSendLock().release();
    }
    if (!mConnection) return;
    List<Argument const*> none;
    // The connection's pointer reaches its server over HTTP: the close is bounded there.
    ObjectPtrRemote* remote = dynamic_cast<ObjectPtrRemote*>(mConnection.ptrInterface.get());
    Status closed = remote != nullptr ? remote->callMethod(String("close"), none, kCloseTimeOutMs)
                                      : mConnection.callMethod(String("close"), none);
    if (closed != STATUS_SUCCESS) Log::warning("Push connection %0 could not be closed on its server", mPushId);
}

Status PushConnectionRemote::pushData(InstanceList const& values)
{
    if (values.getCount() == 0) return STATUS_SUCCESS;
    if (!mRemoteComm || mDescriptor == nullptr) return STATUS_FAILURE;
    RemotePushCommunication& channel = mRemoteComm->getPushClient();
    InstanceList typed(values.getFirst(), values.getSize(), values.getCount(), mDescriptor);
    channel.getSendLock().acquire();
    Status result = STATUS_FAILURE;
    if (channel.getIsConnected() && channel.getGeneration() == mGeneration && !channel.ended())
        result = StreamPushConnection::pushData(typed);
    channel.getSendLock().release();
    return result;
}
