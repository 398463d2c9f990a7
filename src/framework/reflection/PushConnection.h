// PushConnection: the sending end of a push connection, through which a sender streams batches
// of values (InstanceList) into one field of one object, local or remote. PushHeader: the 12-byte
// record written before every message of a push stream.
// Ownership: reference counted; senders hold it through Tavo::SharedPtr<PushConnection>.
// Thread-safety: the counts are thread-safe; pushes into one connection must not overlap.
#pragma once

#include <cstddef>

#include "framework/reflection/InstanceList.h"
#include "system/RefCounted.h"
#include "system/Types.h"

struct PushHeader {
    struct Message {
        enum Type : U32 { RAW_DATA = 1, DELTAT_UPDATE = 2, CLOSE_PUSH_MODE = 3 };
    };
    U32 messageType;
    U32 pushId;
    // Payload bytes that follow the header.
    U32 size;
};
static_assert(sizeof(PushHeader) == 12, "push header is three 32-bit words");
static_assert(offsetof(PushHeader, messageType) == 0 && offsetof(PushHeader, pushId) == 4 &&
                  offsetof(PushHeader, size) == 8,
              "push header field offsets");

class PushConnection : public Tavo::RefCounted {
public:
    ~PushConnection() override {}
    // Ends the connection; the base does nothing.
    virtual void close() {}
    // Sends a control message; the base sends nothing and gives -1.
    virtual Status pushMessage(PushHeader::Message::Type) { return STATUS_FAILURE; }
    // Sends the values of the list, in order.
    virtual Status pushData(InstanceList const& values) = 0;
};
