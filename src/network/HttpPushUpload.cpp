// The receiving side of a push stream over HTTP: after "PUT /push/..." is answered 200, the rest
// of the connection is a sequence of PushHeader messages, each followed by its payload, that
// this reader writes into the push connections of the server's manager.
//
// Each message is read whole, under a deadline, into a buffer of its own before any lock is
// taken: a sender that stalls inside a message holds only its own connection, never the push
// mutex or the tree's lock, so other requests go on.
#include <vector>

#include "framework/reflection/PushConnection.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "network/NetworkStream.h"
#include "network/PushIdClaims.h"

namespace {
constexpr U32 kNoConnection = 0xFFFFFFFFu;

// One message: false when it did not come whole in time or is larger than the limit.
bool readMessage(NetworkStream& stream, TextReader& reader, HttpServerLimits const& limits, PushHeader& header,
                 std::vector<char>& payload)
{
    stream.setDeadline(limits.bodyTimeoutMs);
    bool whole = reader.readItems(reinterpret_cast<char*>(&header), static_cast<int>(sizeof header)) == STATUS_SUCCESS &&
                 header.size <= static_cast<U32>(limits.maxContentLength);
    if (whole) {
        payload.resize(header.size);
        whole = header.size == 0 || reader.readItems(payload.data(), static_cast<int>(header.size)) == STATUS_SUCCESS;
    }
    stream.clearDeadline();
    return whole;
}
}  // namespace

Status HttpPutPushRequestParser::executeRequest(HttpResourceRequest const& request)
{
    NetworkStream* stream = dynamic_cast<NetworkStream*>(request.writer->getStreamSource());
    if (stream == nullptr) return STATUS_FAILURE;
    // A sender that asks for a key gets it as the answer's body: only this channel may then feed
    // the push connections opened with it.
    PushIdClaims::ChannelScope channel(stream);
    if (request.pushChannel == "new") {
        String key = PushIdClaims::openChannel(stream);
        request.writer->writeItem(String::format(
            "HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/plain\r\nContent-Length: %0\r\n\r\n%1",
            key.getCount(), key));
    } else {
        request.writer->writeItem(HttpProtocol::kPushAccepted);
    }
    request.writer->flushBuffer();
    HttpServer& server = request.server;
    HttpServerLimits const& limits = server.getLimits();
    TextReader* reader = request.reader;
    U32 current = kNoConnection;
    bool selected = false;
    std::vector<char> payload;
    Mutex& mutex = HttpServer::getPushMutex();
    while (server.isServing() && stream->isOpen()) {
        if (stream->getSize() == 0) {
            // Between messages the sender may stay silent up to the push idle limit.
            bool ready = false;
            if (stream->getSocket().waitForData(ready, limits.pushIdleTimeoutMs) != STATUS_SUCCESS || !ready) break;
        }
        if (!server.isServing()) break;
        PushHeader header;
        if (!readMessage(*stream, *reader, limits, header, payload)) break;
        if (header.messageType == PushHeader::Message::RAW_DATA && header.pushId != kNoConnection) {
            current = header.pushId;
            selected = true;
        }
        if (!selected || header.size == 0) break;
        mutex.acquire();
        PushConnectionsManager* manager = server.getPushConnectionsManager();
        // pushFrame reads exactly the payload's bytes; a connection ended by a malformed payload
        // ends the upload, a refused value does not.
        bool stop = manager == nullptr || !manager->isOpen(current) || !PushIdClaims::claim(manager, current, stream) ||
                    (manager->pushFrame(current, payload.data(), header.size) != STATUS_SUCCESS &&
                     !manager->isOpen(current));
        mutex.release();
        if (stop) break;
    }
    stream->close();
    PushIdClaims::closeChannel(stream);
    mutex.acquire();
    if (PushConnectionsManager* manager = server.getPushConnectionsManager())
        PushIdClaims::forgetClosed(manager, [manager](U32 id) { return manager->isOpen(id); });
    mutex.release();
    return STATUS_SUCCESS;
}
