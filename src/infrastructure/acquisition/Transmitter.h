// Tavo::DataAcquisition::Transmitter<T>: the sending end of one acquisition connection. It owns
// (one counted reference of) the push connection through which the connection's samples,
// Pair<U64, T> (time in microseconds, value), reach one field of the consumer object: a local
// push connection straight into the field when the consumer lives in this process, otherwise the
// push connection that the consumer's object pointer opens towards the receiving connection
// (pushId) of the consumer's process (HTTP push stream, or shared memory once it exists).
// One push message per transmitted list (see PushFormat.h for the bytes).
// Thread-safety: none of its own; connect, transmit and deletion of one transmitter must not
// overlap (the acquisition service's thread calls them). Ownership: owned by its connection.
#pragma once

#include "framework/descriptors/PairDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnection.h"
#include "system/List.h"
#include "system/Log.h"
#include "system/Name.h"
#include "system/String.h"

namespace Tavo::DataAcquisition {

template <class T>
class Transmitter {
public:
    typedef Pair<U64, T> Sample;

    Transmitter(Name const& remote, String const& aMember) : remoteObject(remote), member(aMember) {}

    // Opens the push connection to remoteObject's field `member`: a local one (remoteConnection
    // and pushId unused) or one towards remoteConnection/pushId. -1, previous connection kept and
    // nothing logged, when the name resolves to no usable object; -1 (logged, connection emptied)
    // when nothing could be opened; 0 when connected (a previous connection is released, not closed).
    Status connect(ObjectPtr remoteConnection, unsigned int pushId)
    {
        ObjectPtr target = ObjectPtrsManager::getPointer(remoteObject, ObjectPtrsManager::Protocol::ALL);
        if (!target) return STATUS_FAILURE;
        ObjectRef ref = *target;
        if (!ref.ptrInterface) return STATUS_FAILURE;
        Tavo::SharedPtr<PushConnection> opened;
        if (ref.getLocalReference() != nullptr)
            opened = Tavo::SharedPtr<PushConnection>(ref.ptrInterface->openPushConnection(member, sampleDescriptor()));
        else
            opened = ref.template openPushConnection<Sample>(remoteConnection, pushId);
        nativeConnection = opened;
        if (nativeConnection) {
            Log::debug("%0 : %1 -> %2", ref.getName().getFullName(), member, 1);
            return STATUS_SUCCESS;
        }
        Log::error("Unable to open connection to %0 : %1", ref.getName().getFullName(), member);
        return STATUS_FAILURE;
    }

    // The whole list as one push, described in place (no copy); -1 when not connected, else the
    // push connection's verdict (an empty list succeeds and sends nothing).
    Status transmit(List<Sample> const& samples)
    {
        if (!nativeConnection) return STATUS_FAILURE;
        InstanceList view(samples.begin(), static_cast<int>(sizeof(Sample)), samples.getCount(), sampleDescriptor());
        return nativeConnection->pushData(view);
    }
    // A header-only control message; -1 when not connected, else the push connection's verdict.
    Status transmit(PushHeader::Message::Type type)
    {
        if (!nativeConnection) return STATUS_FAILURE;
        return nativeConnection->pushMessage(type);
    }

    bool isConnected() const { return static_cast<bool>(nativeConnection); }
    static Descriptor const* sampleDescriptor() { return DescriptorHelper<Sample>::getDescriptor(); }

    Tavo::SharedPtr<PushConnection> nativeConnection;
    Name remoteObject;
    String member;
};

}  // namespace Tavo::DataAcquisition
