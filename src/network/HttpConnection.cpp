#include "network/HttpConnection.h"

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "network/ServiceCores.h"
#include "system/Log.h"

namespace {
constexpr int kPageBytes = 32768;
constexpr int kDrainBytes = 65536;
}

HttpConnection::HttpConnection(HttpServer& server)
    : mServer(server), mStream(kPageBytes, kPageBytes), mVersion(HttpProtocol::UNKNOWN)
{
}

HttpConnection::~HttpConnection()
{
    mWriter.setStreamSource(nullptr);
    mReader.setStreamSource(nullptr);
    mStream.close();
}

void HttpConnection::markIdle()
{
    mIdleSinceMs.store(NetworkStream::nowMs());
    int busy = BUSY;
    mState.compare_exchange_strong(busy, IDLE);
}

bool HttpConnection::markBusy()
{
    int idle = IDLE;
    if (mState.compare_exchange_strong(idle, BUSY) || idle == BUSY) {
        mIdleSinceMs.store(-1);
        return true;
    }
    return false;
}

bool HttpConnection::evict()
{
    int idle = IDLE;
    if (!mState.compare_exchange_strong(idle, EVICTED)) return false;
    mStream.close();
    return true;
}

S64 HttpConnection::getIdleSince() const
{
    return mState.load() == IDLE ? mIdleSinceMs.load() : -1;
}

void HttpConnection::drain()
{
    // Closing over unread bytes would reset the connection and could lose the answer just sent:
    // read what is already there (bounded) first.
    char buffer[4096];
    for (int total = 0; total < kDrainBytes && mStream.isOpen();) {
        bool ready = false;
        if (mStream.getSocket().waitForData(ready, 0) != STATUS_SUCCESS || !ready) break;
        int received = 0;
        if (mStream.getSocket().read(buffer, sizeof buffer, received) != STATUS_SUCCESS) break;
        total += received;
    }
}

Status HttpConnection::body()
{
    ServiceCores::placeCurrentThread();
    HttpServerLimits const& limits = mServer.getLimits();
    int idleMs = limits.idleTimeoutMs;
    mStream.setReadWait(idleMs);
    mStream.setSendPace(limits.sendTimeoutMs, limits.minSendBytesPerSecond);
    // The first request's head came through the accept thread.
    mStream.preload(mPending.data(), static_cast<int>(mPending.size()));
    std::string().swap(mPending);
    mReader.setStreamSource(&mStream);
    mWriter.setStreamSource(&mStream);
    // The first head came whole through the accept thread: the connection is busy at once.
    bool first = true;
    Log::PeerScope scope(mPeer);
    while (mServer.isServing() && mStream.isOpen()) {
        // Until the next head has come whole the connection may be evicted for a newcomer.
        if (!first) markIdle();
        first = false;
        if (mStream.getSize() == 0) {
            // The request's first read then takes the bytes without a second poll.
            bool ready = false;
            mStream.waitData(idleMs, ready);
            if (!ready) break;
        }
        if (!mServer.isServing()) break;
        HttpRequestParser parser(mServer, &mReader, &mWriter, mVersion, this);
        Status result = parser.doRequest();
        if (!mServer.isServing() || wasEvicted()) break;
        if (result != STATUS_SUCCESS) mWriter.writeItem(HttpProtocol::kNotImplemented);
        mWriter.flushBuffer();
        if (parser.mustClose() || mWriter.getStatus() != STATUS_SUCCESS) {
            drain();
            break;
        }
    }
    mStream.close();
    return STATUS_SUCCESS;
}
