// The sample push format and a push connection that writes it onto a byte stream.
// One pushed list is one message: a PushHeader {RAW_DATA, pushId, payload bytes} followed by
// every item of the list, in order, each in its descriptor's binary form (for the acquisition
// samples Pair<U64, T>: the U64 time item, then the T value item, little-endian, nothing between
// items or samples). The receiver finds the end of the list from `size` alone.
// StreamPushConnection: the sending end over any Writer (an HTTP push stream on "/push/", a
// shared-memory push channel, or a memory stream in tests). Unlike a sender that always answers
// success, it reports a failed write (so the update cycle can ask for disconnection), and it
// sends a header-only control message only when the peer's reader accepts them: the HTTP push
// reader ends the upload at any header without payload, so over HTTP a DeltaT notification is
// refused (-1) instead of silently ending every push connection of that stream.
// Thread-safety: none; pushes into one connection must not overlap, and the writer is not shared
// with another sender while a message is written. Ownership: the writer stays the caller's and
// must outlive the connection (or be detached by close).
#pragma once

#include "framework/reflection/PushConnection.h"
#include "system/Stream.h"
#include "system/Types.h"

namespace Tavo::DataAcquisition {

namespace PushFormat {
// Writes one RAW_DATA message of the list (nothing for an empty list): 0; -1 when an item does
// not binarize, the payload exceeds 32 bits or the writer fails (nothing is written for the first
// two).
Status writeList(Writer& target, U32 pushId, InstanceList const& values);
// Writes a header-only message of that type: the writer's status.
Status writeControl(Writer& target, U32 pushId, PushHeader::Message::Type type);
}  // namespace PushFormat

class StreamPushConnection : public PushConnection {
public:
    StreamPushConnection(Writer* target, U32 pushId, bool peerAcceptsControlMessages)
        : mTarget(target), mPushId(pushId), mControlMessages(peerAcceptsControlMessages)
    {
    }
    ~StreamPushConnection() override {}

    // Detaches the writer: later pushes are refused.
    void close() override { mTarget = nullptr; }
    // -1 when closed or when the peer does not accept control messages; else writeControl, flushed.
    Status pushMessage(PushHeader::Message::Type type) override;
    // 0 for an empty list (nothing sent); -1 when closed; else writeList, flushed.
    Status pushData(InstanceList const& values) override;

    U32 getPushId() const { return mPushId; }

private:
    Writer* mTarget;
    U32 mPushId;
    bool mControlMessages;
};

}  // namespace Tavo::DataAcquisition
