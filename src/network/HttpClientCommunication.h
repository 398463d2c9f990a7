// HttpClientCommunication: one client-side TCP conversation with an HTTP object server: opens
// and closes the socket, writes one request head of the HTTP object protocol and reads the
// answers. Retries, negotiation and threads are HttpClient's.
//
// Reading is bounded: the first byte of an answer is awaited at most the owning client's
// command time-out (without limit when there is no owner or it is -1), every later read at most
// that long again, a status or header line at most 64 KiB and a body at most kMaxBody bytes, so
// a server that stalls or floods fails the read instead of hanging or exhausting the client.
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
    // Writes one request head and flushes it; -1 when not connected or the write fails.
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

    HttpClient* client;

private:
    int timeoutMs() const;

    HttpProtocol::Version mProtocolVersion;
    // Read by any thread that sends; written by the thread whose command owns the connection.
    std::atomic<bool> connected;
    NetworkStream networkStream;
    Writer msgWriter;
    TextReader msgReader;
};
