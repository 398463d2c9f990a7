// HttpRequestFraming: reads the frame of one request of the HTTP object protocol from a
// connection - request line, url parameters, header lines and the body (Content-Length bytes,
// or chunks) - into an HttpRequestHead, without acting on any of it (HttpRequestParser routes
// the result).
//
// Wire format: "METHOD SP url[?params] SP version CR LF", header lines, an empty line, then the
// body. Parsing is one pass over the bytes the reader holds (Reader::peek), in runs: a line
// end is found with memchr, a token taken whole; what the head took is consumed from the reader
// when it is done, so the body and the next request read on from there. Every
// read is bounded (HttpServerLimits): a malformed request line or header (a folded line, a line
// without a colon, a blank before the colon), a bad percent escape in a parameter value, an
// oversized line, header block or body, a body past the process's pending bound (503), a
// transfer coding other than chunked (501), both framings at once, or a body that never
// arrives is refused (400, 413, 431, 501, 503) instead of being guessed at; refusals that leave
// the request's end unknown close the connection (mustClose), so a connection never reads part
// of one request as the start of the next. A request whose header block is not ended by its
// empty line is never run: the connection closes (408 when the peer went silent, no answer when
// it closed). The head and the body each have a total deadline (HttpServerLimits) on a network
// stream; the body grows as its bytes come, charged to the process's pending bound. "Expect:
// 100-continue" is answered 100 before the body is read, whatever the connection does next.
// "Connection: close", and HTTP/1.0 without "Connection: keep-alive", close after the answer;
// header names match without regard to case, values without the blanks around them.
// Thread-safety: one framer per request, on its connection's thread. Ownership: borrows the
// limits, reader and writer.
#pragma once

#include "framework/formats/Serializer.h"
#include "system/ListMap.h"
#include "system/Stream.h"
#include "system/String.h"

struct HttpServerLimits;

typedef ListMap<String, String, LessThan<String>> HttpParams;

// What the frame of one request says.
struct HttpRequestHead {
    String method;
    // The url without the parameters, and the folder and path it names.
    String url;
    String folder;
    String path;
    HttpParams params;
    String version;
    int contentSize = 0;
    String requestedFormat = String("html");
    Serializer::LinkedObjects::Type mode = Serializer::LinkedObjects::DONT_EXPORT;
    String requestedProtocol;
    bool tryConnecting = false;
    bool enableAcceptedReply = false;
    // "Expect: 100-continue"; "Transfer-Encoding: chunked".
    bool expectContinue = false;
    bool chunked = false;
    // The body's bytes charged to the process's pending bound (HttpServer::chargePending): the
    // reader of the frame releases them when the request is done.
    long long charged = 0;
    // "Connection: close" / "Connection: keep-alive".
    bool close = false;
    bool keepAlive = false;
    // The push channel key header (PushIdClaims::kKeyHeader), as sent.
    String pushChannel;
    String body;

    // Back to the state of a fresh head, keeping the texts' buffers (a large body's aside): a
    // connection reads each of its requests into one head.
    void reset();
};

class HttpRequestFramer {
public:
    HttpRequestFramer(HttpServerLimits const& limits, TextReader* reader, Writer* writer);

    // The whole frame: 0, or -1 with the refusal (getRefusal) to answer.
    Status readRequest(HttpRequestHead& head);
    // The request line and the header lines (under the head deadline), then the body.
    Status readHead(HttpRequestHead& head);

    // The request line: 0, or -1 with the refusal set.
    Status analyseRequest(String& method, String& folder, String& url, HttpParams& params, String& path);
    // The same with the version text ("HTTP/1.1"); a version other than 1.0 and 1.1 is refused
    // 505, a malformed one 400.
    Status analyseRequest(String& method, String& folder, String& url, HttpParams& params, String& path,
                          String& version);
    // Header lines up to the empty line; -1 with the refusal set for a malformed or oversized
    // header (a folded line, a line without a colon or with a blank before it: 400).
    Status readHeader(HttpRequestHead& head);
    // The body of head.contentSize bytes or of chunks; -1 with the refusal set when it never
    // came whole, is too large (413) or would pass the process's pending bound (503). Answers 100
    // first for "Expect: 100-continue".
    Status readBody(HttpRequestHead& head);
    // The parameters after '?'; the terminator is pushed back.
    Status decodeUrlParams(HttpParams& params);
    // A url and its parameters; the url ends at SP, CR, LF or NUL, '?' starts the parameters.
    Status readUrl(String& url, HttpParams& params);
    static void folderAndPathFromUrl(String const& url, String& folder, String& path);

    // The connection must close after this request's answer.
    bool mustClose() const { return mClose; }
    void setMustClose() { mClose = true; }
    // The answer of a refused frame.
    char const* getRefusal() const { return mRefusal; }
    // Set when a parameter value held a malformed escape: the request is read to its end and
    // answered 400.
    bool hasBadEscape() const { return mBadEscape; }

private:
    // The request line, the header lines and the url over the span, without handing the span
    // back (the public forms above do).
    Status takeRequestLine(String& method, String& folder, String& url, HttpParams& params, String& path,
                           String& version);
    Status takeHeader(HttpRequestHead& head);
    Status takeHeaderField(HttpRequestHead& head, char const* line, int count, int colon, String const& value,
                           long long& length, bool& chunked);
    Status takeUrl(String& url, HttpParams& params);
    Status decodeParams(HttpParams& params);
    // The next bytes of the reader as the span (false at the end of data, which stays the end for
    // this framer), after consuming what was taken of the last one.
    bool fill();
    // Consumes from the reader what was taken of the span, and gives back a pushed character.
    void commit();
    // One character; false (c = 0) at the end of the data or when the line budget is spent.
    bool next(char& c);
    // The character next() gave is read again by the next next().
    void unread(char c);
    // Appends the characters up to the first that stop() is true for (not taken), within the
    // line budget: what next() would give one at a time.
    template <typename Stop>
    void takeRun(String& text, Stop stop);
    Status refuse(char const* answer, bool close);
    // Whether the last read ended by the connection's read wait or deadline.
    bool timedOut() const;
    // Bounds the reads of the connection's network stream (negative: lifts the bound).
    void setDeadline(int ms);
    // One header line without its line end; false at the end of data with nothing read. With
    // view set the line may be a view of the span, valid until the next read.
    bool readHeaderLine(String& line, int& budget, bool& tooLong, bool view = false);
    bool readBodyBytes(HttpRequestHead& head, int count);
    bool readChunkedBody(HttpRequestHead& head);
    static char const* const mServiceUnavailable;

    HttpServerLimits const& mLimits;
    TextReader* mReader;
    Writer* mWriter;
    int mLineBudget;
    bool mBadEscape;
    bool mClose;
    char const* mRefusal;
    char mTerminator;
    // The reader's bytes being parsed: [mSpan, mEnd), taken up to mAt.
    char const* mSpan = nullptr;
    char const* mAt = nullptr;
    char const* mEnd = nullptr;
    bool mEnded = false;
    // The last next() took its character from the span.
    bool mFromSpan = false;
    bool mHasPushed = false;
    char mPushed = '\0';
};
