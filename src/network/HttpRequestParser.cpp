#include "system/Stringizer.h"
#include "network/HttpRequestParser.h"

#include <optional>

#include "network/HttpConnection.h"
#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "system/Conversions.h"

HttpRequestParser::HttpRequestParser(HttpServer& server, TextReader* reader, Writer* writer,
                                     HttpProtocol::Version& version, HttpConnection* client)
    : mServer(server),
      mReader(reader),
      mWriter(writer),
      mVersion(version),
      mFramer(server.getLimits(), reader, writer),
      mClient(client)
{
}

namespace {
// Gives the body's charge back to the process's pending bound when the request is done.
struct PendingCharge {
    explicit PendingCharge(HttpRequestHead& head) : held(head) {}
    ~PendingCharge() { HttpServer::releasePending(held.charged); }
    PendingCharge(PendingCharge const&) = delete;
    PendingCharge& operator=(PendingCharge const&) = delete;
    HttpRequestHead& held;
};
}  // namespace

bool HttpRequestParser::determineProtocol(String const& requestedProtocol)
{
    if (mVersion != HttpProtocol::UNKNOWN) return true;
    if (requestedProtocol.isEmpty()) {
        mVersion = HttpProtocol::V1;
        return true;
    }
    // A peer's version is its whole text: "3abc" is no version 3.
    int v = -1;
    if (!stringToValueExact(requestedProtocol, v) || v < mServer.getMinimumVersion() || v > mServer.getMaximumVersion()) {
        mWriter->writeItem(HttpProtocol::kUpgradeRequired);
        return false;
    }
    mVersion = static_cast<HttpProtocol::Version>(v);
    return true;
}

void HttpRequestParser::sendProtocolInfo()
{
    String text = String::format(HttpProtocol::kProtocolInfoText, mServer.getMinimumVersion(),
                                 mServer.getMaximumVersion());
    mWriter->writeItem(String::format(HttpProtocol::kProtocolInfo, text.getCount(), mHeadOnly ? String() : text));
}

String HttpRequestParser::removeServerName(String const& url) const
{
    String prefix = String("http://") + mServer.getName();
    if (url.beginsWith(prefix)) return url.mid(prefix.getCount());
    return url;
}

Status HttpRequestParser::doRequest()
{
    // A connection's requests are read into its one head, whose texts keep their buffers.
    std::optional<HttpRequestHead> own;
    HttpRequestHead& head = mClient != nullptr ? mClient->requestHead() : own.emplace();
    head.reset();
    PendingCharge charge(head);
    Status framed = mFramer.readHead(head);
    // A connection evicted while its head was coming says nothing more.
    if (mClient != nullptr && !mClient->markBusy()) {
        mFramer.setMustClose();
        return STATUS_SUCCESS;
    }
    if (framed == STATUS_SUCCESS) framed = mFramer.readBody(head);
    if (framed != STATUS_SUCCESS) {
        mWriter->writeItem(mFramer.getRefusal());
        return STATUS_SUCCESS;
    }
    if (head.method == "HEAD") {
        head.method = "GET";
        mHeadOnly = true;
    }
    return dispatch(head);
}

Status HttpRequestParser::dispatch(HttpRequestHead const& head)
{
    if (mFramer.hasBadEscape()) {
        mWriter->writeItem(HttpProtocol::kBadRequest);
        return STATUS_SUCCESS;
    }
    if (head.method == "GET" && head.folder == "protocol") {
        sendProtocolInfo();
        return STATUS_SUCCESS;
    }
    if (!determineProtocol(head.requestedProtocol)) return STATUS_SUCCESS;
    if (head.method == "GET" && head.tryConnecting) {
        sendProtocolInfo();
        return STATUS_SUCCESS;
    }
    if (mFramer.mustClose()) mConnection = "Connection: close\r\n";
    else if (head.version == "HTTP/1.0") mConnection = "Connection: keep-alive\r\n";
    mPushChannel = head.pushChannel;
    String const* chosen = head.params.findValue(String::view("format"));
    String const& asked = chosen != nullptr ? *chosen : head.requestedFormat;
    Status result = executeParser(head.method, head.folder, head.url, head.params, head.body, head.path,
                                  asked == "json" ? HttpProtocol::mapJsonFormat(asked, mVersion) : asked, head.mode,
                                  head.enableAcceptedReply);
    if (head.folder == "push" && result == STATUS_SUCCESS) mFramer.setMustClose();
    return result;
}

Status HttpRequestParser::executeParser(String const& method, String const& folder, String const& url,
                                        HttpParams const& params, String const& body, String const& path,
                                        String const& format, Serializer::LinkedObjects::Type mode,
                                        bool enableAcceptedReply)
{
    HttpResourceRequest request{mServer, mReader, mWriter, format, mode, url, params, body, path, enableAcceptedReply,
                                mConnection, mPushChannel, mClient, mHeadOnly};
    if (folder == "resources") {
        if (method == "GET") return HttpGetResourceRequestParser::executeRequest(request);
        if (method == "POST") return HttpPostResourceRequestParser::executeRequest(request);
        if (method == "PUT") return HttpPutResourceRequestParser::executeRequest(request);
        if (method == "DELETE") return HttpDeleteResourceRequestParser::executeRequest(request);
        if (method == "PATCH") return HttpPatchResourceRequestParser::executeRequest(request);
        return STATUS_FAILURE;
    }
    if (folder == "types") return method == "GET" ? HttpGetTypesRequestParser::executeRequest(request) : Status(STATUS_FAILURE);
    if (folder == "files") {
        if (method != "GET") return STATUS_FAILURE;
        mWriter->writeItem(HttpProtocol::kFileNotFound);
        return STATUS_SUCCESS;
    }
    if (folder == "commands") {
        int slash = path.findIndexOfFirst('/', 1);
        String command = slash < 0 ? path : path.left(slash);
        request.path = slash < 0 ? String() : path.mid(slash + 1);
        if (method == "GET" && command == "newinstance") return HttpGetNewInstanceRequestParser::executeRequest(request);
        if (method == "GET" && command == "linkcandidates")
            return HttpGetLinkCandidatesRequestParser::executeRequest(request);
        if (method == "GET" && command == "saveall") return HttpGetSaveAllRequestParser::executeRequest(request);
        if (method == "POST" && command == "edit") return HttpPostEditRequestParser::executeRequest(request);
        return STATUS_FAILURE;
    }
    if (folder == "push" && method == "PUT") return HttpPutPushRequestParser::executeRequest(request);
    return STATUS_FAILURE;
}

bool HttpRequestParser::resourceOf(String const& url, String& local, String& path) const
{
    local = removeServerName(url);
    String folder;
    HttpRequestFramer::folderAndPathFromUrl(local, folder, path);
    return folder == "resources";
}

Status HttpRequestParser::makeFunctorForGetRequest(String const& url, Tavo::StaticallyManagedInstance& instance,
                                                   RootObjects::FunctorPtr& functor, String& error)
{
    functor.reset();
    error.setEmpty();
    String local, path;
    if (!resourceOf(url, local, path)) return STATUS_FAILURE;
    return HttpGetResourceRequestParser::makeFunctor(mServer, local, path, instance, functor, error);
}

Status HttpRequestParser::makeFunctorForPutRequest(String const& url, String const& value,
                                                   RootObjects::FunctorPtr& functor, String& error)
{
    functor.reset();
    error.setEmpty();
    String local, path;
    if (!resourceOf(url, local, path)) return STATUS_FAILURE;
    return HttpPutResourceRequestParser::makeFunctor(mServer, local, value, path, functor, error);
}
