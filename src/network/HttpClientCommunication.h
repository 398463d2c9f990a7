// HttpClientCommunication: one client-side TCP conversation with an HTTP object server: opens
// and closes the socket, writes one request head of the HTTP object protocol and reads the
// answers. Retries, negotiation and threads are HttpClient's.
//
// Reading is bounded: a whole answer (status line, headers and body) must come within the owning
// client's command time-out, or the bound of the call that holds the connection when shorter
// (without limit when there is no owner or both are none), a status or
// header line is at most 64 KiB and a body at most kMaxBody bytes, so a server that stalls,
// drips or floods fails the read instead of hanging or exhausting the client. A request's write
// that makes no progress for the time-out fails too (a server that stopped reading). A request
// is never written on a connection that holds bytes nobody asked for (an answer longer than its
// Content-Length, or one that came unasked): they would be read as its answer, so the
// connection is opened anew first.
// Thread-safety: none; one thread at a time (HttpClient guarantees it for its own).
// Ownership: owns its stream, reader and writer; the client pointer is not owned.
#pragma once

#include <atomic>

#include "framework/formats/Serializer.h"
#include "network/HttpProtocol.h"
#include "network/NetworkStream.h"
#include "system/ListMap.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/String.h"

class HttpClient;

typedef ListMap<String, String, LessThan<String>> HttpHeaders;

class HttpClientCommunication {
public:
    static constexpr int kMaxBody = 64 * 1024 * 1024;
    // The longest status or header line (without its line end) and header block (the sum of its
    // lines) an answer may have.
    static constexpr int kMaxLine = 65536;
    static constexpr int kMaxHeaderBlock = 1024 * 1024;

    explicit HttpClientCommunication(HttpProtocol::Version version);
    ~HttpClientCommunication();
    HttpClientCommunication(HttpClientCommunication const&) = delete;
    HttpClientCommunication& operator=(HttpClientCommunication const&) = delete;

    void setProtocolVersion(HttpProtocol::Version version) { mProtocolVersion = version; }
    // The server closed this connection (or it failed) and nothing is left to read on it.
    bool peerHasClosed();
    HttpProtocol::Version getProtocolVersion() const { return mProtocolVersion; }
    // -1 when already connected or the socket cannot be opened.
    Status connect(String const& host, int port);
    // Flushes, detaches and closes; nothing when not connected.
    void disconnect();
    void waitData(int ms, bool& ready);
    // Writes one request head and flushes it; -1 when not connected, the write fails, or the
    // connection held unread bytes and could not be opened anew.
    Status sendCommand(String const& command, String const& url, int contentSize, HttpHeaders const& extraHeaders,
                       Serializer::LinkedObjects::Type mode);
    // The status line and headers; the reader stays at the first body byte.
    Status getResponse(int& resultCode, int& contentSize);
    Status getContent(int& resultCode, MemoryStream* stream);
    Status getContent(int& resultCode, String& content);
    // count body bytes; -1 when the data ends first or a byte is 0.
    Status getContentString(int count, String& content);
    // Skips blanks, CR and LF, then appends up to the next blank, CR, LF or NUL; -1 when empty.
    static Status readWord(TextReader& reader, String& word);

    TextReader& getReader() { return msgReader; }
    Writer& getWriter() { return msgWriter; }
    NetworkStream* getStream() { return &networkStream; }
    bool isConnected() const { return connected.load(); }
    // The own bound in ms of the call that holds this connection (0: none); its holder sets it
    // for the call and puts the previous one back after.
    void setCallTimeOut(int ms) { mCallTimeOutMs = ms; }
    int getCallTimeOut() const { return mCallTimeOutMs; }

    HttpClient* client;

private:
    int timeoutMs() const;
    // Whether bytes beyond the last answer wait on the connection; closes the socket when the
    // server has closed the connection.
    bool holdsUnreadBytes();

    HttpProtocol::Version mProtocolVersion;
    // Read by any thread that sends; written by the thread whose command owns the connection.
    std::atomic<bool> connected;
    // The server connect opened, for opening the connection anew.
    String mHost;
    int mPort = 0;
    // A request has been written on this connection.
    bool mAsked = false;
    // The socket's send time-out (0: none).
    int mSendLimitMs = 0;
    int mCallTimeOutMs = 0;
    NetworkStream networkStream;
    Writer msgWriter;
    TextReader msgReader;
};
