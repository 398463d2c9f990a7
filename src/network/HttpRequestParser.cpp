#include "system/Stringizer.h"
#include "network/HttpRequestParser.h"

#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "system/Conversions.h"

namespace {

bool endsToken(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\0'; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII case-insensitive prefix test.
bool startsWithNoCase(String const& line, char const* prefix)
{
    int i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= line.getCount()) return false;
        char a = line[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A decimal count with optional blanks around it; -1 for anything else or beyond max.
long long parseLength(String const& text, long long max)
{
    int i = 0, n = text.getCount();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == n) return -1;
    long long value = 0;
    int digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > max) return max + 1;
    }
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (digits == 0 || i != n) return -1;
    return value;
}

}  // namespace

HttpRequestParser::HttpRequestParser(HttpServer& server, TextReader* reader, Writer* writer,
                                     HttpProtocol::Version& version)
    : mServer(server),
      mReader(reader),
      mWriter(writer),
      mVersion(version),
      mLineBudget(0),
      mBadEscape(false),
      mClose(false),
      mRefusal(nullptr),
      mTerminator('\0')
{
}

bool HttpRequestParser::next(char& c)
{
    if (mLineBudget <= 0) {
        c = '\0';
        mRefusal = HttpProtocol::kBadRequest;
        return false;
    }
    --mLineBudget;
    if (mReader->readItem(c) != STATUS_SUCCESS) {
        c = '\0';
        return false;
    }
    return true;
}

Status HttpRequestParser::refuse(char const* answer, bool close)
{
    if (mRefusal == nullptr) mRefusal = answer;
    if (close) mClose = true;
    return STATUS_FAILURE;
}

void HttpRequestParser::folderAndPathFromUrl(String const& url, String& folder, String& path)
{
    folder.setEmpty();
    path.setEmpty();
    if (url == "/") {
        folder = "files";
        path = "default.htm";
        return;
    }
    int second = url.findIndexOfFirst('/', 1);
    if (second > 1) {
        folder = url.mid(1, second - 1);
        path = url.mid(second + 1);
        return;
    }
    String rest = url.mid(1);
    if (second < 0 && (rest == "resources" || rest == "protocol")) {
        folder = rest;
        return;
    }
    folder = "files";
    path = rest;
}

Status HttpRequestParser::decodeUrlParams(HttpParams& params)
{
    char c = '\0';
    for (;;) {
        String name;
        for (;;) {
            next(c);
            if (c == '=') break;
            if (endsToken(c)) {
                // A partial name without '=' is dropped.
                mReader->push(c);
                return STATUS_SUCCESS;
            }
            name += c;
        }
        String value;
        bool ended = false;
        for (;;) {
            next(c);
            if (c == '&') break;
            if (endsToken(c)) {
                mReader->push(c);
                ended = true;
                break;
            }
            if (c == '+') {
                value += ' ';
            } else if (c == '%') {
                // Exactly two hexadecimal digits; a terminator is never eaten.
                char d1 = '\0', d2 = '\0';
                next(d1);
                if (endsToken(d1)) {
                    mBadEscape = true;
                    mReader->push(d1);
                    ended = true;
                    break;
                }
                next(d2);
                if (endsToken(d2)) {
                    mBadEscape = true;
                    mReader->push(d2);
                    ended = true;
                    break;
                }
                int h1 = hexDigit(d1), h2 = hexDigit(d2);
                if (h1 < 0 || h2 < 0) mBadEscape = true;
                else value += static_cast<char>(16 * h1 + h2);
            } else {
                value += c;
            }
        }
        if (!name.isEmpty()) params[name] = value;
        if (ended) return STATUS_SUCCESS;
    }
}

Status HttpRequestParser::readUrl(String& url, HttpParams& params)
{
    url.setEmpty();
    char c = '\0';
    for (;;) {
        next(c);
        if (endsToken(c)) break;
        if (c == '?') {
            decodeUrlParams(params);
            next(c);
            break;
        }
        url += c;
    }
    mTerminator = c;
    return url.isEmpty() ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status HttpRequestParser::analyseRequest(String& method, String& folder, String& url, HttpParams& params,
                                         String& path)
{
    mLineBudget = mServer.getLimits().maxRequestLine;
    char c = '\0';
    next(c);
    // Empty lines before a request line are skipped (within the line budget).
    while (c == '\r' || c == '\n') next(c);
    method.setEmpty();
    while (!endsToken(c)) {
        method += c;
        next(c);
    }
    if (method.isEmpty() || c != ' ') return refuse(HttpProtocol::kBadRequest, true);
    if (readUrl(url, params) != STATUS_SUCCESS || mTerminator != ' ') return refuse(HttpProtocol::kBadRequest, true);
    String version;
    for (;;) {
        next(c);
        if (endsToken(c)) break;
        version += c;
    }
    if (version.isEmpty()) return refuse(HttpProtocol::kBadRequest, true);
    // The rest of the line through its LF; anything but blanks before it is malformed.
    if (c == ' ') {
        while (c == ' ') next(c);
    }
    if (c == '\r') next(c);
    if (c != '\n') return refuse(HttpProtocol::kBadRequest, true);
    folderAndPathFromUrl(url, folder, path);
    return STATUS_SUCCESS;
}

bool HttpRequestParser::readHeaderLine(String& line, int& budget, bool& tooLong)
{
    line.setEmpty();
    int limit = mServer.getLimits().maxHeaderLine;
    char c = '\0';
    bool any = false;
    for (;;) {
        if (mReader->readItem(c) != STATUS_SUCCESS) return any;
        any = true;
        if (--budget < 0 || line.getCount() > limit) {
            tooLong = true;
            return true;
        }
        if (c == '\n') break;
        line += c;
    }
    if (line.endsWith('\r')) line = line.left(line.getCount() - 1);
    return true;
}

Status HttpRequestParser::readHeader(int& contentSize, String& requestedFormat, Serializer::LinkedObjects::Type& mode,
                                     String& requestedProtocol, bool& tryConnecting, bool& enableAcceptedReply)
{
    HttpServerLimits const& limits = mServer.getLimits();
    contentSize = 0;
    long long length = -1;
    bool expectContinue = false;
    int budget = limits.maxHeaderBytes;
    String line;
    for (int lines = 0;; ++lines) {
        bool tooLong = false;
        if (!readHeaderLine(line, budget, tooLong)) {
            // The end of the data reads as the empty line; the request then ends here.
            mClose = true;
            break;
        }
        if (tooLong || lines >= limits.maxHeaderLines) return refuse(HttpProtocol::kHeaderFieldsTooLarge, true);
        if (line.isEmpty()) break;
        if (line.contains('\0')) return refuse(HttpProtocol::kBadRequest, true);
        if (startsWithNoCase(line, "content-length:")) {
            long long value = parseLength(line.mid(15), limits.maxContentLength);
            if (value < 0 || (length >= 0 && value != length)) return refuse(HttpProtocol::kBadRequest, true);
            if (value > limits.maxContentLength) return refuse(HttpProtocol::kPayloadTooLarge, true);
            length = value;
        } else if (startsWithNoCase(line, "transfer-encoding:")) {
            // Bodies are framed by Content-Length alone; another framing would desynchronise.
            return refuse(HttpProtocol::kNotImplemented, true);
        } else if (line.beginsWith("Requested-Format:")) {
            requestedFormat = line.mid(18);
        } else if (line.beginsWith("Requested-LinkedObjectsMode:")) {
            int value = -1;
            if (stringToValue(line.mid(29), value) && value >= 0 && value <= 2)
                mode = static_cast<Serializer::LinkedObjects::Type>(value);
        } else if (line.beginsWith("TavoRT-Protocol:")) {
            requestedProtocol = line.mid(17);
        } else if (line.beginsWith("TavoRT-TryConnecting:")) {
            tryConnecting = true;
        } else if (line.beginsWith("TavoRT-EnableAcceptedReply:")) {
            enableAcceptedReply = line.mid(28) == "true";
        } else if (line.beginsWith("Expect:") && line.contains(String("100-continue"))) {
            expectContinue = true;
        }
    }
    if (length > 0) contentSize = static_cast<int>(length);
    if (expectContinue && !mClose) {
        mWriter->writeItem(HttpProtocol::kContinue);
        mWriter->flushBuffer();
    }
    return STATUS_SUCCESS;
}

bool HttpRequestParser::determineProtocol(String const& requestedProtocol)
{
    if (mVersion != HttpProtocol::UNKNOWN) return true;
    if (requestedProtocol.isEmpty()) {
        mVersion = HttpProtocol::V1;
        return true;
    }
    int v = -1;
    if (!stringToValue(requestedProtocol, v) || v < mServer.getMinimumVersion() || v > mServer.getMaximumVersion()) {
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
    mWriter->writeItem(String::format(HttpProtocol::kProtocolInfo, text.getCount(), text));
}

String HttpRequestParser::removeServerName(String const& url) const
{
    String prefix = String("http://") + mServer.getName();
    if (url.beginsWith(prefix)) return url.mid(prefix.getCount());
    return url;
}

Status HttpRequestParser::doRequest()
{
    String method, folder, url, path;
    HttpParams params;
    if (analyseRequest(method, folder, url, params, path) != STATUS_SUCCESS) {
        mWriter->writeItem(mRefusal);
        return STATUS_SUCCESS;
    }
    int contentSize = 0;
    String requestedFormat("html"), requestedProtocol;
    Serializer::LinkedObjects::Type mode = Serializer::LinkedObjects::DONT_EXPORT;
    bool tryConnecting = false, enableAcceptedReply = false;
    if (readHeader(contentSize, requestedFormat, mode, requestedProtocol, tryConnecting, enableAcceptedReply) !=
        STATUS_SUCCESS) {
        mWriter->writeItem(mRefusal);
        return STATUS_SUCCESS;
    }
    String body;
    if (contentSize > 0) {
        if (!body.set(contentSize) || mReader->readItems(body.getBegin(), contentSize) != STATUS_SUCCESS) {
            // The body never came whole: nothing more on this connection can be framed.
            mClose = true;
            mWriter->writeItem(HttpProtocol::kBadRequest);
            return STATUS_SUCCESS;
        }
    }
    if (mBadEscape) {
        mWriter->writeItem(HttpProtocol::kBadRequest);
        return STATUS_SUCCESS;
    }
    if (method == "GET" && folder == "protocol") {
        sendProtocolInfo();
        return STATUS_SUCCESS;
    }
    if (!determineProtocol(requestedProtocol)) return STATUS_SUCCESS;
    if (method == "GET" && tryConnecting) {
        sendProtocolInfo();
        return STATUS_SUCCESS;
    }
    String format = requestedFormat;
    if (String const* chosen = params.findValue(String("format"))) format = *chosen;
    format = HttpProtocol::mapJsonFormat(format, mVersion);
    Status result = executeParser(method, folder, url, params, body, path, format, mode, enableAcceptedReply);
    if (folder == "push" && result == STATUS_SUCCESS) mClose = true;
    return result;
}

Status HttpRequestParser::executeParser(String const& method, String const& folder, String const& url,
                                        HttpParams const& params, String const& body, String const& path,
                                        String format, Serializer::LinkedObjects::Type mode, bool enableAcceptedReply)
{
    HttpResourceRequest request{mServer, mReader, mWriter, format, mode, url, params, body, path, enableAcceptedReply};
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

Status HttpRequestParser::makeFunctorForGetRequest(String const& url, Tavo::StaticallyManagedInstance& instance,
                                                   RootObjects::FunctorPtr& functor, String& error)
{
    functor.reset();
    error.setEmpty();
    String local = removeServerName(url), folder, path;
    folderAndPathFromUrl(local, folder, path);
    if (folder != "resources") return STATUS_FAILURE;
    return HttpGetResourceRequestParser::makeFunctor(mServer, local, path, instance, functor, error);
}

Status HttpRequestParser::makeFunctorForPutRequest(String const& url, String const& value,
                                                   RootObjects::FunctorPtr& functor, String& error)
{
    functor.reset();
    error.setEmpty();
    String local = removeServerName(url), folder, path;
    folderAndPathFromUrl(local, folder, path);
    if (folder != "resources") return STATUS_FAILURE;
    return HttpPutResourceRequestParser::makeFunctor(mServer, local, value, path, functor, error);
}
