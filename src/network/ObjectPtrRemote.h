// ObjectPtrRemote: the ObjectPtr implementation for an object of another process reached over
// HTTP. Every operation is one synchronous request on the owner's command connection (GET, PUT,
// POST, DELETE, PATCH of the object's path); push connections go over the owner's push channel.
// Made by the remote-object search (RemoteObjectsManager).
//
// Thread-safety: operations run on the caller's thread and block until the answer; they must not
// run while the thread holds a Lock (the client refuses). Ownership: shares the owner's
// communication, which lives as long as one pointer or push connection uses it.
#pragma once

#include "framework/reflection/ObjectPtr.h"
#include "network/RemoteCommunication.h"
#include "system/SharedPtr.h"

class ObjectPtrRemote : public ObjectPtr::Interface {
public:
    ObjectPtrRemote(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& objectPath, Name const& fullName);
    // A pointer whose method calls name the push channel of that key: the push connections they
    // open are bound to it (the manager's pointer of one open).
    ObjectPtrRemote(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& objectPath, Name const& fullName,
                    String const& pushKey);
    ~ObjectPtrRemote() override {}

    Name const& getName() const override { return mFullName; }
    // The object decoded from its JSON; -1 when the request fails or the answer does not decode.
    Status getCopyFromRemote(ObjectPtr* copy) override;
    Status getValue(String const& name, Instance const& value) override;
    Status setValue(String const& name, Instance const& value) override;
    Status insertItem(String const& name, Instance const& value) override;
    Status removeItem(String const& name) override;
    PushConnection* openPushConnection(String const& field, Descriptor const* type) override;
    PushConnection* openPushConnection(ObjectPtr connection, unsigned int id, Descriptor const* type) override;
    void selectInterface(ObjectPtr::SelectorInterface* selector) override;
    // The status the remote method returned, its output arguments copied back; -1 when the
    // request fails or the answer is malformed.
    Status callMethod(String const& name, List<Argument const*> const& arguments) override;
    // The same, each answer awaited at most timeOutMs (> 0) and no new attempt after it.
    Status callMethod(String const& name, List<Argument const*> const& arguments, int timeOutMs);
    // The same request; its status (the transport is synchronous either way).
    Status callMethodAsync(String const& name, List<Argument const*> const& arguments) override;

    Status getRemoteValue(String const& name, Instance const& value);
    Status setRemoteValue(String const& name, Instance const& value);
    Status insertRemoteItem(String const& name, Instance const& value);
    Status removeRemoteItem(String const& name);
    Status doRemoteCall(String const& name, List<String> const& arguments, String& output);
    Status doRemoteCall(String const& name, List<String> const& arguments, String& output, int timeOutMs);

    // Decodes JSON text into an existing value; the decoder's status.
    static Status decodeInto(String const& text, Instance const& value);

private:
    // The value's text at the encoder version the server's protocol reads.
    Status valueText(Instance const& value, String& text);
    bool isConnected();

    String mObjectPath;
    Name mFullName;
    Tavo::SharedPtr<RemoteCommunication> mRemoteComm;
    // Named by every method call of this pointer; empty: none.
    String mPushKey;
};
