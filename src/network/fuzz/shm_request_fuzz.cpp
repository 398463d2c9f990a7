// Feeds raw bytes to the shared-memory object transport's request framing as a client's request
// queue carries them: flags, then a command frame (a count and u16-length strings) read as the
// connection reads a call, the words judged as the connect call is judged; a push switch followed
// by 12-byte push headers and their payloads; a disconnect. The same bytes are also read as a call
// reply, as the client reads the server's answers. Nothing may crash, read out of bounds or take
// memory the bytes did not announce within their bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/SharedMemoryProtocol.h"
#include "network/SharedMemoryServer.h"
#include "system/List.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/String.h"

namespace {

// The largest push payload the connection takes; a larger header ends the push stream.
constexpr unsigned int kMaxPushBytes = 16 * 1024 * 1024;

// The input as a queue's stream holds it.
struct Input {
    Input(uint8_t const* data, size_t size)
    {
        Writer writer(&stream);
        writer.writeBytes(data, size);
        writer.flushBuffer();
        reader.setStreamSource(&stream);
    }
    MemoryStream stream;
    Reader reader;
};

void readFrames(uint8_t const* data, size_t size)
{
    Input in(data, size);
    Reader& reader = in.reader;
    for (int frames = 0; frames < 1024; ++frames) {
        unsigned char flags = 0, count = 0;
        if (reader.readItem(flags) != 0) return;
        if (flags & PacketFlags::SWITCH_PUSH) {
            if (reader.readItem(count) != 0) return;
            for (int pushes = 0; pushes < 1024; ++pushes) {
                unsigned int header[3];
                if (reader.readItem(header[0]) != 0 || reader.readItem(header[1]) != 0 || reader.readItem(header[2]) != 0 ||
                    header[2] > kMaxPushBytes)
                    return;
                // As the connection does: the payload is taken only once its header is within bounds.
                std::vector<char> payload(header[2]);
                if (header[2] > 0 && reader.readItems(payload.data(), static_cast<int>(header[2])) != 0) return;
            }
            return;
        }
        if (flags & PacketFlags::DISCONNECT_REQUEST) {
            if (reader.readItem(count) != 0) return;
            continue;
        }
        List<String> items;
        if (SharedMemoryProtocol::readCommand(reader, items) != 0) return;
        (void)SharedMemoryServer::isConnectCall(items);
    }
}

void readReplies(uint8_t const* data, size_t size)
{
    Input in(data, size);
    Reader& reader = in.reader;
    for (int replies = 0; replies < 1024; ++replies) {
        Status status = STATUS_SUCCESS;
        String output;
        if (SharedMemoryProtocol::readReply(reader, status, output) != 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    readFrames(data, size);
    readReplies(data, size);
    return 0;
}
