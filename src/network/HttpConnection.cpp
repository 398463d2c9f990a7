#include "network/HttpConnection.h"

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"

namespace {
constexpr int kPageBytes = 32768;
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

Status HttpConnection::body()
{
    setCore(0);
    int idleMs = mServer.getLimits().idleTimeoutMs;
    mStream.setReadWait(idleMs);
    mReader.setStreamSource(&mStream);
    mWriter.setStreamSource(&mStream);
    while (mServer.isRunning() && mStream.isOpen()) {
        if (mStream.getSize() == 0) {
            bool ready = false;
            if (mStream.getSocket().waitForData(ready, idleMs) != STATUS_SUCCESS || !ready) break;
        }
        if (!mServer.isRunning()) break;
        HttpRequestParser parser(mServer, &mReader, &mWriter, mVersion);
        Status result = parser.doRequest();
        if (!mServer.isRunning()) break;
        if (result != STATUS_SUCCESS) mWriter.writeItem(HttpProtocol::kNotImplemented);
        mWriter.flushBuffer();
        if (parser.mustClose() || mWriter.getStatus() != STATUS_SUCCESS) break;
    }
    mStream.close();
    return STATUS_SUCCESS;
}
