// HttpRequestParser: serves one request of the HTTP object protocol on a connection: its frame
// is read by HttpRequestFramer (the limits and refusals are described there); this class settles
// the connection's protocol version and routes the request to its resource handler, which
// writes the answer.
// Thread-safety: one parser per request, on its connection's thread; it reads only constant
// fields of the server. Ownership: borrows the server, reader, writer and version.
#pragma once

#include "framework/formats/Serializer.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpProtocol.h"
#include "network/HttpRequestFraming.h"
#include "system/ListMap.h"
#include "system/Stream.h"
#include "system/String.h"

class HttpConnection;
class HttpServer;
namespace Tavo {
class StaticallyManagedInstance;
}

// What a resource handler receives about its request.
struct HttpResourceRequest {
    HttpServer& server;
    TextReader* reader;
    Writer* writer;
    // After the version mapping of "json".
    String const& format;
    Serializer::LinkedObjects::Type mode;
    // Without the parameters.
    String const& url;
    HttpParams const& params;
    String const& body;
    // After the folder (or after the command, in the folder "commands").
    String path;
    bool enableAcceptedReply;
    // "Connection: close" or "Connection: keep-alive" when the answer must say it, else empty.
    char const* connection = "";
    // The push channel key header: "new" on a push upload that asks for a key, else the key of
    // the channel the push connections opened by this call are bound to.
    String pushChannel = String();
    // The connection the request came on (null outside a server connection).
    HttpConnection* client = nullptr;
    // A HEAD request: answered as its GET, without the body.
    bool headOnly = false;
};

class HttpRequestParser {
public:
    // The connection, when given, is marked busy once the head has come whole; when it was
    // evicted before that, doRequest answers nothing.
    HttpRequestParser(HttpServer& server, TextReader* reader, Writer* writer, HttpProtocol::Version& version,
                      HttpConnection* client = nullptr);

    // Reads, settles and routes one request and writes its answer. -1 when no handler takes it:
    // the caller then writes the 501 answer. HEAD is answered as GET without the body.
    Status doRequest();
    // The connection must close after this request's answer.
    bool mustClose() const { return mFramer.mustClose(); }

    // The request line alone (HttpRequestFramer::analyseRequest).
    Status analyseRequest(String& method, String& folder, String& url, HttpParams& params, String& path)
    {
        return mFramer.analyseRequest(method, folder, url, params, path);
    }
    static void folderAndPathFromUrl(String const& url, String& folder, String& path)
    {
        HttpRequestFramer::folderAndPathFromUrl(url, folder, path);
    }
    // false when it wrote the 426 answer.
    bool determineProtocol(String const& requestedProtocol);
    void sendProtocolInfo();
    Status executeParser(String const& method, String const& folder, String const& url, HttpParams const& params,
                         String const& body, String const& path, String const& format,
                         Serializer::LinkedObjects::Type mode, bool enableAcceptedReply);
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

private:
    // Routes a whole frame.
    // The url without the server's name, and its path; false outside the folder "resources".
    bool resourceOf(String const& url, String& local, String& path) const;
    Status dispatch(HttpRequestHead const& head);

    HttpServer& mServer;
    TextReader* mReader;
    Writer* mWriter;
    HttpProtocol::Version& mVersion;
    HttpRequestFramer mFramer;
    char const* mConnection = "";
    String mPushChannel;
    HttpConnection* mClient;
    bool mHeadOnly = false;
};
