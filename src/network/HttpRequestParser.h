// HttpRequestParser: reads one request of the HTTP object protocol from a connection (request
// line, url parameters, headers, body), settles the connection's protocol version, and routes
// the request to its resource handler, which writes the answer.
//
// Wire format: "METHOD SP url[?params] SP version CR LF", header lines, an empty line, then
// Content-Length bytes of body. Parsing is one pass, character by character, with one character
// of push-back. Every read is bounded (HttpServerLimits): a malformed request line or header, a
// bad percent escape in a parameter value, an oversized line, header block or body, or a body
// that never arrives is refused (400, 413 or 431) instead of being guessed at; refusals that
// leave the request's end unknown close the connection (mustClose), so a connection never
// reads part of one request as the start of the next.
// Thread-safety: one parser per request, on its connection's thread; it reads only constant
// fields of the server. Ownership: borrows the server, reader, writer and version.
#pragma once

#include "framework/formats/Serializer.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpProtocol.h"
#include "system/ListMap.h"
#include "system/Stream.h"
#include "system/String.h"

class HttpServer;
namespace Tavo {
class StaticallyManagedInstance;
}

typedef ListMap<String, String, LessThan<String>> HttpParams;

// What a resource handler receives about its request.
struct HttpResourceRequest {
    HttpServer& server;
    TextReader* reader;
    Writer* writer;
    // After the version mapping of "json".
    String format;
    Serializer::LinkedObjects::Type mode;
    // Without the parameters.
    String url;
    HttpParams const& params;
    String body;
    // After the folder (or after the command, in the folder "commands").
    String path;
    bool enableAcceptedReply;
};

class HttpRequestParser {
public:
    HttpRequestParser(HttpServer& server, TextReader* reader, Writer* writer, HttpProtocol::Version& version);

    // Reads, settles and routes one request and writes its answer. -1 when no handler takes it:
    // the caller then writes the 501 answer.
    Status doRequest();
    // The connection must close after this request's answer.
    bool mustClose() const { return mClose; }

    // The request line: 0, or -1 with the refusal set.
    Status analyseRequest(String& method, String& folder, String& url, HttpParams& params, String& path);
    // Header lines up to the empty line; contentSize 0 unless a header sets it, the other outputs
    // keep the caller's defaults. -1 with the refusal set for a malformed or oversized header.
    Status readHeader(int& contentSize, String& requestedFormat, Serializer::LinkedObjects::Type& mode,
                      String& requestedProtocol, bool& tryConnecting, bool& enableAcceptedReply);
    // The parameters after '?'; the terminator is pushed back.
    Status decodeUrlParams(HttpParams& params);
    // A url and its parameters; the url ends at SP, CR, LF or NUL, '?' starts the parameters.
    Status readUrl(String& url, HttpParams& params);
    static void folderAndPathFromUrl(String const& url, String& folder, String& path);
    // false when it wrote the 426 answer.
    bool determineProtocol(String const& requestedProtocol);
    void sendProtocolInfo();
    Status executeParser(String const& method, String const& folder, String const& url, HttpParams const& params,
                         String const& body, String const& path, String format, Serializer::LinkedObjects::Type mode,
                         bool enableAcceptedReply);
    // The url without a leading "http://" and the server's name.
    String removeServerName(String const& url) const;
    // The prepared read (into the instance) or write (of the value text) of a resource url, with
    // or without "http://<server name>" in front: the functor runs the operation when executed,
    // under the caller's hold of the root's lock. -1 with an empty error for a url outside the
    // folder "resources"; -1 with the error text when the url does not resolve.
    Status makeFunctorForGetRequest(String const& url, Tavo::StaticallyManagedInstance& instance,
                                    RootObjects::FunctorPtr& functor, String& error);
    Status makeFunctorForPutRequest(String const& url, String const& value, RootObjects::FunctorPtr& functor,
                                    String& error);

    // Set when a parameter value held a malformed escape: the request is read to its end and
    // answered 400.
    bool hasBadEscape() const { return mBadEscape; }

private:
    // One character; false (c = 0) at the end of the data or when the line budget is spent.
    bool next(char& c);
    Status refuse(char const* answer, bool close);
    // One header line without its line end; false at the end of data with nothing read.
    bool readHeaderLine(String& line, int& budget, bool& tooLong);

    HttpServer& mServer;
    TextReader* mReader;
    Writer* mWriter;
    HttpProtocol::Version& mVersion;
    int mLineBudget;
    bool mBadEscape;
    bool mClose;
    char const* mRefusal;
    char mTerminator;
};
