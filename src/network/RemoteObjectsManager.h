// RemoteObjectsManager: the object search of protocol REMOTE (2): it turns the name of an object
// of another process into an ObjectPtr over an ObjectPtrRemote, with one communication per
// remote owner kept in a cache of weak references (a communication lives while a pointer or a
// push connection uses it). One instance per process, in Globals under "RemoteObjectsManager".
// PushConnectionRemote: the push connection that writes pushed values as push-stream messages on
// the owner's push channel: a StreamPushConnection over the channel's writer, so a failed or
// timed-out send is reported to the sender (-1), and no header-only control message is written
// (the HTTP reader would take it for the end of the upload and drop every connection of it).
//
// Thread-safety: every search runs under the manager's CommLock (one at a time per process, not on
// real-time threads); a search that cannot take the lock finds nothing. Pushes into connections
// of one communication must come one at a time.
#pragma once

#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnection.h"
#include "framework/reflection/PushFormat.h"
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
    // The longest a search waits for one answer of an owner it has not reached before.
    static constexpr int kSearchTimeOutMs = 3000;
    // The cached communications that are still alive (tests).
    int getLiveCount();

private:
    bool requestName(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& path, String& text);

    ListMap<String, Tavo::WeakPtr<RemoteCommunication>, LessThan<String>> clients;
    CommLock mLock;
};

class PushConnectionRemote : public Tavo::DataAcquisition::StreamPushConnection {
public:
    PushConnectionRemote(ObjectPtr const& connection, U32 id, Tavo::SharedPtr<RemoteCommunication> const& comm,
                         Descriptor const* type);
    // Closes the connection on the server (close), so that senders that open and drop push
    // connections do not grow the server's table.
    ~PushConnectionRemote() override;
    // Ends the connection: the server's connection is closed by a call bounded by
    // kCloseTimeOutMs (a server that does not answer costs no more); pushData then refuses (-1).
    void close() override;
    static constexpr int kCloseTimeOutMs = 1000;
    // One RAW_DATA message holding every value binarized by the connection's descriptor, written
    // whole under the channel's send lock: 0; nothing is sent for no values (0). -1 when a value
    // does not binarize (nothing written), when the channel is gone or was connected anew since
    // this connection was opened, or when the send fails or times out (the channel is then closed).
    Status pushData(InstanceList const& values) override;

    bool connected;
    ObjectRef mConnection;
    U32 mPushId;
    Descriptor const* mDescriptor;
    Tavo::SharedPtr<RemoteCommunication> mRemoteComm;
    // The channel's generation when this connection was opened.
    U64 mGeneration;
};
