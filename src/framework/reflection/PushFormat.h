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
// Header-only and below both the acquisition sources and the network layer, so the remote push
// connection writes the same bytes as the acquisition's senders without either depending on the
// other.
// Thread-safety: none; pushes into one connection must not overlap, and the writer is not shared
// with another sender while a message is written. Ownership: the writer stays the caller's and
// must outlive the connection (or be detached by close).
#pragma once

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/PushConnection.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/Types.h"

namespace Tavo::DataAcquisition {

namespace PushFormat {
// Writes one RAW_DATA message of the list (nothing for an empty list): 0; -1 when an item does
// not binarize, the payload exceeds 32 bits or the writer fails (nothing is written for the first
// two).
inline Status writeList(Writer& target, U32 pushId, InstanceList const& values)
{
    if (values.mCount <= 0) return STATUS_SUCCESS;
    if (values.mDescriptor == nullptr || values.mFirst == nullptr || !values.isWellFormed()) return STATUS_FAILURE;
    MemoryStream payload;
    {
        Writer items(&payload);
        char const* at = static_cast<char const*>(values.mFirst);
        for (int k = 0; k < values.mCount; ++k, at += values.mSize) {
            if (values.mDescriptor->binarize(Instance(at, values.mDescriptor), &items) != STATUS_SUCCESS)
                return STATUS_FAILURE;
        }
        if (items.flushBuffer() != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    S64 size = payload.getSize();
    if (size < 0 || size > static_cast<S64>(0xFFFFFFFFu)) return STATUS_FAILURE;
    PushHeader header{PushHeader::Message::RAW_DATA, pushId, static_cast<U32>(size)};
    if (target.writeBytes(&header, sizeof header) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (payload.copy(target) != STATUS_SUCCESS) return STATUS_FAILURE;
    return target.getStatus();
}
// Writes a header-only message of that type: the writer's status.
inline Status writeControl(Writer& target, U32 pushId, PushHeader::Message::Type type)
{
    PushHeader header{static_cast<U32>(type), pushId, 0};
    target.writeBytes(&header, sizeof header);
    return target.getStatus();
}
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
    Status pushMessage(PushHeader::Message::Type type) override
    {
        if (mTarget == nullptr || !mControlMessages) return STATUS_FAILURE;
        if (PushFormat::writeControl(*mTarget, mPushId, type) != STATUS_SUCCESS) return STATUS_FAILURE;
        return mTarget->flushBuffer();
    }
    // 0 for an empty list (nothing sent); -1 when closed; else writeList, flushed.
    Status pushData(InstanceList const& values) override
    {
        if (values.mCount <= 0) return STATUS_SUCCESS;
        if (mTarget == nullptr) return STATUS_FAILURE;
        if (PushFormat::writeList(*mTarget, mPushId, values) != STATUS_SUCCESS) return STATUS_FAILURE;
        return mTarget->flushBuffer();
    }

    U32 getPushId() const { return mPushId; }

private:
    Writer* mTarget;
    U32 mPushId;
    bool mControlMessages;
};

}  // namespace Tavo::DataAcquisition
