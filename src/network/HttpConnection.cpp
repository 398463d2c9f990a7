#include "network/HttpConnection.h"

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "network/ServiceCores.h"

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
    int idleMs = mServer.getLimits().idleTimeoutMs;
    mStream.setReadWait(idleMs);
    mStream.getSocket().setSendTimeout(mServer.getLimits().sendTimeoutMs);
    mReader.setStreamSource(&mStream);
    mWriter.setStreamSource(&mStream);
    while (mServer.isServing() && mStream.isOpen()) {
        if (mStream.getSize() == 0) {
            // The request's first read then takes the bytes without a second poll.
            bool ready = false;
            mStream.waitData(idleMs, ready);
            if (!ready) break;
        }
        if (!mServer.isServing()) break;
        HttpRequestParser parser(mServer, &mReader, &mWriter, mVersion);
        Status result = parser.doRequest();
        if (!mServer.isServing()) break;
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
