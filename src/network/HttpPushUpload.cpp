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
#include "network/HttpConnection.h"
#include "network/HttpServer.h"
#include "network/NetworkStream.h"
#include "network/PushIdClaims.h"
#include "system/Log.h"

namespace {
constexpr U32 kNoConnection = 0xFFFFFFFFu;
// How long the bytes already sent are read for once the server ends an upload.
constexpr int kClosingReadMs = 200;

// One message: false when it did not come whole in time, is larger than the limit or would pass
// the process's pending bound. The payload grows as its bytes come (charged while it is read);
// cut is the size of a message whose header came whole and whose payload did not.
bool readMessage(NetworkStream& stream, TextReader& reader, HttpServerLimits const& limits, int deadlineMs,
                 PushHeader& header, std::vector<char>& payload, long long& cut)
{
    cut = 0;
    stream.setDeadline(deadlineMs);
    bool headed = reader.readItems(reinterpret_cast<char*>(&header), static_cast<int>(sizeof header)) == STATUS_SUCCESS;
    bool whole = headed && header.size <= static_cast<U32>(limits.maxContentLength);
    payload.clear();
    long long charged = 0;
    char piece[16384];
    for (U32 left = whole ? header.size : 0; whole && left > 0;) {
        int n = left < sizeof piece ? static_cast<int>(left) : static_cast<int>(sizeof piece);
        whole = HttpServer::chargePending(n, limits.maxPendingBodyBytes);
        if (whole) {
            charged += n;
            whole = reader.readItems(piece, n) == STATUS_SUCCESS;
        }
        if (whole) {
            payload.insert(payload.end(), piece, piece + n);
            left -= static_cast<U32>(n);
        }
    }
    HttpServer::releasePending(charged);
    stream.clearDeadline();
    if (!whole && headed && header.size <= static_cast<U32>(limits.maxContentLength)) cut = header.size;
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
    bool delivered = false;
    std::vector<char> payload;
    Mutex& mutex = HttpServer::getPushMutex();
    S64 acceptedMs = NetworkStream::nowMs();
    // Until its first message an upload holds its thread as an idle connection does.
    if (request.client != nullptr) request.client->markIdle();
    while (stream->isOpen()) {
        // Once the server stops, what the sender has already sent is still delivered.
        bool closing = !server.isServing();
        if (stream->getSize() == 0) {
            // Before the first message the sender has a deadline from the acceptance, then the push
            // idle limit between messages.
            int wait = closing ? 0 : limits.pushIdleTimeoutMs;
            if (!delivered && !closing) {
                S64 left = acceptedMs + limits.pushFirstMessageTimeoutMs - NetworkStream::nowMs();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            bool ready = false;
            if (stream->getSocket().waitForData(ready, wait) != STATUS_SUCCESS || !ready) {
                if (!delivered && !closing && stream->isOpen())
                    Log::refused(request.client != nullptr ? request.client->getPeer() : String(),
                                 "push upload silent after its acceptance");
                break;
            }
        }
        if (request.client != nullptr && !request.client->markBusy()) break;
        PushHeader header;
        long long cut = 0;
        if (!readMessage(*stream, *reader, limits, closing ? kClosingReadMs : limits.bodyTimeoutMs, header, payload, cut)) {
            String peer = request.client != nullptr ? request.client->getPeer() : String("a peer");
            if (closing || !server.isServing()) {
                // Cut by the server's end: a loss, told as it is.
                Log::PeerScope told{String()};
                Log::warning("HTTP push upload from %0 ended by the server inside a message of %1 bytes: its values "
                             "are lost",
                             peer, cut);
            } else if (cut > 0 || stream->getSize() > 0) {
                // Cut by the sender's stall or close: its loss, counted like a refusal.
                Log::refused(peer, "push message cut short: its values are lost");
            }
            break;
        }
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
        if (manager == nullptr) {
            Log::PeerScope told{String()};
            Log::warning("HTTP push upload from %0: a value came as the server closed and is lost",
                         request.client != nullptr ? request.client->getPeer() : String("a peer"));
        }
        if (stop) break;
        delivered = true;
    }
    stream->close();
    PushIdClaims::closeChannel(stream);
    mutex.acquire();
    if (PushConnectionsManager* manager = server.getPushConnectionsManager())
        PushIdClaims::forgetClosed(manager, [manager](U32 id) { return manager->isOpen(id); });
    mutex.release();
    return STATUS_SUCCESS;
}
