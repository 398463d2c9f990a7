// The frames of the shared-memory object transport, shared by the client and the server.
//   command frame (client -> server): flags (1 byte), count (1 byte), count times a u16 length
//     and that many bytes;
//   call reply (server -> client): status (1 byte, 0x00 or 0xFF), a signed 32-bit length, bytes;
//   push mode: after SWITCH_PUSH the request queue carries 12-byte push headers
//     {messageType, pushId, size} (u32 each), each followed by its payload.
#pragma once

#include "system/List.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

struct PacketFlags {
    enum Type : unsigned char {
        NONE = 0,
        CALL_COMMAND = 0,
        NO_RESULT = 1,
        // With SWITCH_PUSH: the channel asks for its key (sent back as one reply). With a call:
        // the frame's first string is the key of the push channel the call's opens are bound to.
        PUSH_KEY = 0x20,
        DISCONNECT_REQUEST = 0x40,
        SWITCH_PUSH = 0x80,
    };
};

namespace SharedMemoryProtocol {
// The largest call-reply text either end accepts; a longer length is a broken peer.
constexpr I32 MAX_REPLY_LENGTH = 64 * 1024 * 1024;
constexpr unsigned int CLOSE_PUSH_MODE = 3;
constexpr unsigned int CLOSE_PUSH_ID = 0xFFFFFFFFu;

// Writes one command frame; -1 when the list has more than 255 strings or a string is longer
// than 65535 bytes (nothing written), or a write fails.
Status writeCommand(Writer& writer, PacketFlags::Type flags, List<String> const& items);
// Reads the strings of a command frame after its flags byte; -1 when the stream ends first.
Status readCommand(Reader& reader, List<String>& items);
// Writes one call reply.
Status writeReply(Writer& writer, Status status, String const& output);
// Reads one call reply: the status widened from its signed byte; -1 (output empty) when the
// stream ends or the length is negative or beyond MAX_REPLY_LENGTH.
Status readReply(Reader& reader, Status& status, String& output);
}  // namespace SharedMemoryProtocol
