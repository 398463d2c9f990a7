/*
 * Turns a list of items, or a bare message type, into bytes on a Writer, a header always going
 * first. The connection methods check their own state, delegate the encoding to the free
 * functions, then flush the target so the message does not linger in its buffer.
 */
#include "infrastructure/acquisition/PushFormat.h"

#include "framework/reflection/Descriptor.h"
#include "system/MemoryStream.h"

namespace Tavo::DataAcquisition {

namespace PushFormat {

Status writeList(Writer& target, U32 pushId, InstanceList const& values)
{
    if (values.mCount <= 0) return STATUS_SUCCESS;
    if (values.mDescriptor == nullptr || values.mFirst == nullptr) return STATUS_FAILURE;
    // The header carries the byte count and precedes the items, so they are encoded in memory
    // first; a failing item then leaves the target untouched.
    MemoryStream payload;
    {
        Writer items(&payload);
        char const* at = static_cast<char const*>(values.mFirst);
        // The stride is mSize: with 16-byte items, the third is read at offset 32.
        for (int k = 0; k < values.mCount; ++k, at += values.mSize) {
            if (values.mDescriptor->binarize(Instance(at, values.mDescriptor), &items) != STATUS_SUCCESS)
                return STATUS_FAILURE;
        }
        if (items.flushBuffer() != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    S64 size = payload.getSize();
    // Checked before the narrowing cast, which would turn 4294967296 bytes into a size of 0.
    if (size < 0 || size > static_cast<S64>(0xFFFFFFFFu)) return STATUS_FAILURE;
    PushHeader header{PushHeader::Message::RAW_DATA, pushId, static_cast<U32>(size)};
    if (target.writeBytes(&header, sizeof header) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (payload.copy(target) != STATUS_SUCCESS) return STATUS_FAILURE;
    return target.getStatus();
}

Status writeControl(Writer& target, U32 pushId, PushHeader::Message::Type type)
{
    PushHeader header{static_cast<U32>(type), pushId, 0};
    target.writeBytes(&header, sizeof header);
    return target.getStatus();
}

}  // namespace PushFormat

Status StreamPushConnection::pushMessage(PushHeader::Message::Type type)
{
    if (mTarget == nullptr || !mControlMessages) return STATUS_FAILURE;
    if (PushFormat::writeControl(*mTarget, mPushId, type) != STATUS_SUCCESS) return STATUS_FAILURE;
    return mTarget->flushBuffer();
}

Status StreamPushConnection::pushData(InstanceList const& values)
{
    // Tested before the writer, so an empty list succeeds even after close.
    if (values.mCount <= 0) return STATUS_SUCCESS;
    if (mTarget == nullptr) return STATUS_FAILURE;
    if (PushFormat::writeList(*mTarget, mPushId, values) != STATUS_SUCCESS) return STATUS_FAILURE;
    return mTarget->flushBuffer();
}

}  // namespace Tavo::DataAcquisition
