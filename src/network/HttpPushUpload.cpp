// The receiving side of a push stream over HTTP: after "PUT /push/..." is answered 200, the rest
// of the connection is a sequence of PushHeader messages, each followed by its payload, that
// this reader writes into the push connections of the server's manager.
#include "framework/reflection/PushConnection.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "network/NetworkStream.h"

namespace {
constexpr U32 kNoConnection = 0xFFFFFFFFu;
}

Status HttpPutPushRequestParser::executeRequest(HttpResourceRequest const& request)
{
    NetworkStream* stream = dynamic_cast<NetworkStream*>(request.writer->getStreamSource());
    if (stream == nullptr) return STATUS_FAILURE;
    request.writer->writeItem(HttpProtocol::kPushAccepted);
    request.writer->flushBuffer();
    HttpServer& server = request.server;
    TextReader* reader = request.reader;
    U32 current = kNoConnection;
    bool selected = false;
    Mutex& mutex = HttpServer::getPushMutex();
    while (server.isRunning() && stream->isOpen()) {
        if (stream->getSize() == 0) {
            // Between bursts the sender may stay silent as long as it likes.
            bool ready = false;
            if (stream->getSocket().waitForData(ready, -1) != STATUS_SUCCESS || !ready) break;
        }
        if (!server.isRunning()) break;
        mutex.acquire();
        PushConnectionsManager* manager = server.getPushConnectionsManager();
        bool stop = manager == nullptr;
        // The first header pulls the received bytes in; the burst goes on while bytes remain.
        for (bool first = true; !stop && (first || stream->getSize() != 0); first = false) {
            PushHeader header;
            if (reader->readItems(reinterpret_cast<char*>(&header), static_cast<int>(sizeof header)) != STATUS_SUCCESS) {
                stop = true;
                break;
            }
            if (header.messageType == PushHeader::Message::RAW_DATA && header.pushId != kNoConnection) {
                selected = manager->isOpen(header.pushId);
                current = header.pushId;
                if (!selected) {
                    stop = true;
                    break;
                }
            }
            if (!selected || header.size == 0) {
                stop = true;
                break;
            }
            // pushFrame consumes exactly the payload's bytes whatever happens; a connection ended
            // by a malformed payload ends the upload, a refused value does not.
            if (manager->pushFrame(current, reader, header.size) != STATUS_SUCCESS && !manager->isOpen(current)) {
                stop = true;
                break;
            }
        }
        mutex.release();
        if (stop) {
            stream->close();
            break;
        }
    }
    return STATUS_SUCCESS;
}
