// RemoteObjectsManager: the object search of protocol REMOTE (2): it turns the name of an object
// of another process into an ObjectPtr over an ObjectPtrRemote, with one communication per
// remote owner kept in a cache of weak references (a communication lives while a pointer or a
// push connection uses it). One instance per process, in Globals under "RemoteObjectsManager".
// PushConnectionRemote: the push connection that writes pushed values as push-stream messages on
// the owner's push channel.
//
// Thread-safety: every search runs under the manager's CommLock (one at a time per process, not on
// real-time threads); a search that cannot take the lock finds nothing. Pushes into connections
// of one communication must come one at a time.
#pragma once

#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnection.h"
#include "network/CommLock.h"
#include "network/RemoteCommunication.h"
#include "system/ListMap.h"
#include "system/SharedPtr.h"

class RemoteObjectsManager {
public:
    RemoteObjectsManager() {}
    RemoteObjectsManager(RemoteObjectsManager const&) = delete;
    RemoteObjectsManager& operator=(RemoteObjectsManager const&) = delete;

    static RemoteObjectsManager* instance();
    // Registers the search for REMOTE unless one is registered; whether one is registered now.
    static bool registerSearch();
    // The registered callback.
    static bool remotePointerSearch(Name const& name, ObjectPtr& pointer);
    bool getRemotePtr(Name const& name, ObjectPtr& pointer);
    // The command time-out of communications made from now on (HttpClient's default until set);
    // start-up sets a short one while it registers, so a silent peer cannot hold it for long.
    static void setCommandTimeOut(int ms);
    static int getCommandTimeOut();
    // The cached communications that are still alive (tests).
    int getLiveCount();

private:
    bool requestName(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& path, String& text);

    ListMap<String, Tavo::WeakPtr<RemoteCommunication>, LessThan<String>> clients;
    CommLock mLock;
};

class PushConnectionRemote : public PushConnection {
public:
    PushConnectionRemote(ObjectPtr const& connection, U32 id, Tavo::SharedPtr<RemoteCommunication> const& comm,
                         Descriptor const* type);
    ~PushConnectionRemote() override {}
    // One RAW_DATA message holding every value binarized; nothing is sent for no values or when a
    // value does not binarize (reported, returned).
    Status pushData(InstanceList const& values) override;
    // The header {type, id, 0}; 0.
    Status pushMessage(PushHeader::Message::Type type) override;

    bool connected;
    ObjectRef mConnection;
    U32 mPushId;
    Descriptor const* mDescriptor;
    Tavo::SharedPtr<RemoteCommunication> mRemoteComm;
};
