// HttpConnection: the thread that serves one accepted client of an HttpServer: it reads requests
// one after the other (HttpRequestParser::doRequest), answers each with one flush, and ends when
// the peer closes, the connection is idle longer than the server's idle time-out, a request
// asks to close (a refused or malformed request, a push upload), or the server stops.
//
// Thread-safety: the stream, reader, writer and version are the connection thread's; the accept
// thread sets it up before starting it, and shutdown may close its socket from any thread.
// Ownership: made, joined and deleted by the server's accept thread; the server outlives it.
#pragma once

#include "network/HttpProtocol.h"
#include "network/NetworkStream.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Thread.h"

class HttpServer;

class HttpConnection : public Thread {
public:
    explicit HttpConnection(HttpServer& server);
    ~HttpConnection() override;
    Status body() override;
    NetworkStream& getStream() { return mStream; }
    // Wakes the thread from any wait on its socket.
    void close() { mStream.close(); }
    // The client's address, set by the accept thread before the start.
    void setPeer(String const& peer) { mPeer = peer; }
    String const& getPeer() const { return mPeer; }

private:
    void drain();

    HttpServer& mServer;
    NetworkStream mStream;
    TextReader mReader;
    Writer mWriter;
    HttpProtocol::Version mVersion;
    String mPeer;
};
