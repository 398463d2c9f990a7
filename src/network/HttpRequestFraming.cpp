#include "system/Stringizer.h"
#include "network/HttpRequestFraming.h"

#include <cstring>

#include "network/HttpProtocol.h"
#include "network/HttpServer.h"
#include "network/NetworkStream.h"
#include "network/PushIdClaims.h"
#include "system/List.h"
#include "system/Conversions.h"

namespace {

bool endsToken(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\0'; }
bool endsUrl(char c) { return endsToken(c) || c == '?'; }
bool endsName(char c) { return endsToken(c) || c == '='; }
bool endsValue(char c) { return endsToken(c) || c == '&' || c == '+' || c == '%'; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive equality of text[0..count) and the word.
bool equalsNoCase(char const* text, int count, char const* word)
{
    int i = 0;
    for (; i < count; ++i)
        if (word[i] == '\0' || lowered(text[i]) != lowered(word[i])) return false;
    return word[i] == '\0';
}

bool equalsNoCase(String const& text, char const* word) { return equalsNoCase(text.getBegin(), text.getCount(), word); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The text without blanks at either end.
String trimmed(String const& text)
{
    int begin = 0, end = text.getCount();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Whether a comma-separated header value holds the token (case-insensitive).
bool hasToken(String const& value, char const* token)
{
    List<String> parts;
    value.splitString(',', parts);
    for (String const& part : parts)
        if (equalsNoCase(trimmed(part), token)) return true;
    return false;
}

// A decimal count with optional blanks around it; -1 for anything else or beyond max.
long long parseLength(char const* text, int n, long long max)
{
    int i = 0;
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

void HttpRequestHead::reset()
{
    // A body of exceptional size is not kept for the next request.
    constexpr int kKeptBodyBytes = 16384;
    method.setEmpty();
    url.setEmpty();
    folder.setEmpty();
    path.setEmpty();
    params.setEmpty();
    version.setEmpty();
    contentSize = 0;
    requestedFormat.set("html");
    mode = Serializer::LinkedObjects::DONT_EXPORT;
    requestedProtocol.setEmpty();
    tryConnecting = false;
    enableAcceptedReply = false;
    expectContinue = false;
    chunked = false;
    charged = 0;
    close = false;
    keepAlive = false;
    pushChannel.setEmpty();
    if (body.getCapacity() > kKeptBodyBytes) body.clear();
    else body.setEmpty();
}

HttpRequestFramer::HttpRequestFramer(HttpServerLimits const& limits, TextReader* reader, Writer* writer)
    : mLimits(limits),
      mReader(reader),
      mWriter(writer),
      mLineBudget(0),
      mBadEscape(false),
      mClose(false),
      mRefusal(nullptr),
      mTerminator('\0')
{
}

bool HttpRequestFramer::fill()
{
    if (mEnded) return false;
    commit();
    if (!mReader->peek(mSpan, mEnd)) {
        mSpan = mEnd = nullptr;
        mEnded = true;
    }
    mAt = mSpan;
    return !mEnded;
}

void HttpRequestFramer::commit()
{
    if (mAt != mSpan) mReader->skip(static_cast<U64>(mAt - mSpan));
    mSpan = mAt = mEnd = nullptr;
    if (mHasPushed) {
        mReader->push(mPushed);
        mHasPushed = false;
    }
}

bool HttpRequestFramer::next(char& c)
{
    mFromSpan = false;
    if (mLineBudget <= 0) {
        c = '\0';
        mRefusal = HttpProtocol::kBadRequest;
        return false;
    }
    --mLineBudget;
    if (mHasPushed) {
        mHasPushed = false;
        c = mPushed;
        return true;
    }
    if (mAt == mEnd && !fill()) {
        c = '\0';
        return false;
    }
    c = *mAt++;
    mFromSpan = true;
    return true;
}

void HttpRequestFramer::unread(char c)
{
    if (mFromSpan) {
        --mAt;
    } else {
        mPushed = c;
        mHasPushed = true;
    }
    mFromSpan = false;
}

template <typename Stop>
void HttpRequestFramer::takeRun(String& text, Stop stop)
{
    // As next() a character at a time, each costing the line budget, but a run at once.
    while (!mHasPushed && mLineBudget > 0) {
        if (mAt == mEnd && !fill()) return;
        char const* from = mAt;
        char const* limit = mEnd - mAt > mLineBudget ? mAt + mLineBudget : mEnd;
        while (mAt < limit && !stop(*mAt)) ++mAt;
        int n = static_cast<int>(mAt - from);
        if (n > 0) text.append(from, n);
        mLineBudget -= n;
        if (mAt != mEnd) return;
    }
}

bool HttpRequestFramer::timedOut() const
{
    NetworkStream const* stream = dynamic_cast<NetworkStream const*>(mReader->getStreamSource());
    return stream != nullptr && stream->hasTimedOut();
}

void HttpRequestFramer::setDeadline(int ms)
{
    if (NetworkStream* stream = dynamic_cast<NetworkStream*>(mReader->getStreamSource())) {
        if (ms < 0) stream->clearDeadline();
        else stream->setDeadline(ms);
    }
}

Status HttpRequestFramer::refuse(char const* answer, bool close)
{
    // A request that stopped coming is told so, whatever the cut made of it.
    if (timedOut()) answer = HttpProtocol::kRequestTimeout;
    if (mRefusal == nullptr) mRefusal = answer;
    if (close) mClose = true;
    return STATUS_FAILURE;
}

void HttpRequestFramer::folderAndPathFromUrl(String const& url, String& folder, String& path)
{
    folder.setEmpty();
    path.setEmpty();
    if (url == "/") {
        folder.set("files");
        path.set("default.htm");
        return;
    }
    char const* text = url.getBegin();
    int n = url.getCount();
    int second = url.findIndexOfFirst('/', 1);
    if (second > 1) {
        folder.set(text + 1, second - 1);
        path.set(text + second + 1, n - second - 1);
        return;
    }
    String rest = n > 1 ? String::view(text + 1, n - 1) : String();
    if (second < 0 && (rest == "resources" || rest == "protocol")) {
        folder.set(rest);
        return;
    }
    folder.set("files");
    path.set(rest);
}

Status HttpRequestFramer::decodeUrlParams(HttpParams& params)
{
    Status decoded = decodeParams(params);
    commit();
    return decoded;
}

Status HttpRequestFramer::decodeParams(HttpParams& params)
{
    char c = '\0';
    // Kept by the thread: a request's parameters are decoded without a buffer of their own.
    thread_local String name, value;
    for (;;) {
        name.setEmpty();
        for (;;) {
            takeRun(name, endsName);
            next(c);
            if (c == '=') break;
            if (endsToken(c)) {
                // A partial name without '=' is dropped.
                unread(c);
                return STATUS_SUCCESS;
            }
            name += c;
        }
        value.setEmpty();
        bool ended = false;
        for (;;) {
            takeRun(value, endsValue);
            next(c);
            if (c == '&') break;
            if (endsToken(c)) {
                unread(c);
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
                    unread(d1);
                    ended = true;
                    break;
                }
                next(d2);
                if (endsToken(d2)) {
                    mBadEscape = true;
                    unread(d2);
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

Status HttpRequestFramer::readUrl(String& url, HttpParams& params)
{
    Status read = takeUrl(url, params);
    commit();
    return read;
}

Status HttpRequestFramer::takeUrl(String& url, HttpParams& params)
{
    url.setEmpty();
    char c = '\0';
    for (;;) {
        takeRun(url, endsUrl);
        next(c);
        if (endsToken(c)) break;
        if (c == '?') {
            decodeParams(params);
            next(c);
            break;
        }
        url += c;
    }
    mTerminator = c;
    return url.isEmpty() ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status HttpRequestFramer::analyseRequest(String& method, String& folder, String& url, HttpParams& params,
                                         String& path)
{
    String version;
    return analyseRequest(method, folder, url, params, path, version);
}

Status HttpRequestFramer::analyseRequest(String& method, String& folder, String& url, HttpParams& params,
                                         String& path, String& version)
{
    Status read = takeRequestLine(method, folder, url, params, path, version);
    commit();
    return read;
}

Status HttpRequestFramer::takeRequestLine(String& method, String& folder, String& url, HttpParams& params,
                                          String& path, String& version)
{
    mLineBudget = mLimits.maxRequestLine;
    char c = '\0';
    next(c);
    // Empty lines before a request line are skipped (within the line budget).
    while (c == '\r' || c == '\n') next(c);
    method.setEmpty();
    while (!endsToken(c)) {
        method += c;
        takeRun(method, endsToken);
        next(c);
    }
    if (method.isEmpty() || c != ' ') return refuse(HttpProtocol::kBadRequest, true);
    if (takeUrl(url, params) != STATUS_SUCCESS || mTerminator != ' ') return refuse(HttpProtocol::kBadRequest, true);
    version.setEmpty();
    for (;;) {
        takeRun(version, endsToken);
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
    // "HTTP/<major>.<minor>": 1.0 and 1.1 are spoken; another well-formed version is refused as
    // such, anything else is malformed.
    if (!version.beginsWith("HTTP/") || version.getCount() != 8 || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return refuse(HttpProtocol::kBadRequest, true);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(HttpProtocol::kVersionNotSupported, true);
    folderAndPathFromUrl(url, folder, path);
    return STATUS_SUCCESS;
}

bool HttpRequestFramer::readHeaderLine(String& line, int& budget, bool& tooLong, bool view)
{
    line.setEmpty();
    int const limit = mLimits.maxHeaderLine;
    if (view && mAt != mEnd) {
        // The usual line lies whole in the span: it is looked at there, as a view.
        char const* lf = static_cast<char const*>(std::memchr(mAt, '\n', static_cast<size_t>(mEnd - mAt)));
        int step = lf != nullptr ? static_cast<int>(lf - mAt) + 1 : 0;
        if (lf != nullptr && step <= budget && step <= limit + 1) {
            budget -= step;
            int length = step - 1;
            if (length > 0 && mAt[length - 1] == '\r') --length;
            line.setView(mAt, length);
            mAt = lf + 1;
            return true;
        }
    }
    for (;;) {
        // A line the data ends in is no line: the request it belongs to never ended.
        if (mAt == mEnd && !fill()) return false;
        int ahead = static_cast<int>(mEnd - mAt);
        char const* lf = static_cast<char const*>(std::memchr(mAt, '\n', static_cast<size_t>(ahead)));
        // The characters of this step, the LF with them.
        int step = lf != nullptr ? static_cast<int>(lf - mAt) + 1 : ahead;
        // Each character spends one of the block's budget, and one that comes when the line
        // already holds more than the limit is refused: the first such is at this index.
        int refused = limit - line.getCount() + 1;
        if (budget < refused) refused = budget;
        if (refused < 0) refused = 0;
        if (refused < step) {
            mAt += refused + 1;
            budget -= refused + 1;
            tooLong = true;
            return true;
        }
        budget -= step;
        if (lf != nullptr) {
            if (step > 1) line.append(mAt, step - 1);
            mAt = lf + 1;
            break;
        }
        line.append(mAt, step);
        mAt = mEnd;
    }
    if (line.endsWith('\r')) line.set(line.getCount() - 1);
    return true;
}

Status HttpRequestFramer::readHeader(HttpRequestHead& head)
{
    Status read = takeHeader(head);
    commit();
    return read;
}

Status HttpRequestFramer::takeHeader(HttpRequestHead& head)
{
    HttpServerLimits const& limits = mLimits;
    head.contentSize = 0;
    long long length = -1;
    bool chunked = false;
    int budget = limits.maxHeaderBytes;
    String line;
    for (int lines = 0;; ++lines) {
        bool tooLong = false;
        if (!readHeaderLine(line, budget, tooLong, true)) {
            // Without its empty line the request is not whole: it is never run. A peer that went
            // silent is told so; one that closed is not answered.
            mClose = true;
            return refuse(timedOut() ? HttpProtocol::kRequestTimeout : "", true);
        }
        if (tooLong) return refuse(HttpProtocol::kHeaderFieldsTooLarge, true);
        // The empty line ends the head; it is not one of the header lines counted.
        if (line.isEmpty()) break;
        if (lines >= limits.maxHeaderLines) return refuse(HttpProtocol::kHeaderFieldsTooLarge, true);
        char const* text = line.getBegin();
        int count = line.getCount();
        if (std::memchr(text, '\0', static_cast<size_t>(count)) != nullptr) return refuse(HttpProtocol::kBadRequest, true);
        // A folded line (a blank first), a line without a colon and a blank before the colon are
        // malformed: read another way, each could frame the request differently.
        char const* colonAt = static_cast<char const*>(std::memchr(text, ':', static_cast<size_t>(count)));
        int colon = colonAt != nullptr ? static_cast<int>(colonAt - text) : -1;
        if (isBlank(text[0]) || colon <= 0 || isBlank(text[colon - 1])) return refuse(HttpProtocol::kBadRequest, true);
        // The value without the blanks around it, as a view into the line.
        int from = colon + 1, to = count;
        while (from < to && isBlank(text[from])) ++from;
        while (to > from && isBlank(text[to - 1])) --to;
        String value = String::view(text + from, to - from);
        if (takeHeaderField(head, text, count, colon, value, length, chunked) != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    // Both framings at once: which one the sender meant is unknown.
    if (chunked && length >= 0) return refuse(HttpProtocol::kBadRequest, true);
    head.chunked = chunked;
    if (length > 0) head.contentSize = static_cast<int>(length);
    // HTTP/1.0 closes after each answer unless asked to keep the connection.
    if (head.close || (head.version == "HTTP/1.0" && !head.keepAlive)) mClose = true;
    return STATUS_SUCCESS;
}

Status HttpRequestFramer::takeHeaderField(HttpRequestHead& head, char const* line, int count, int colon,
                                          String const& value, long long& length, bool& chunked)
{
    HttpServerLimits const& limits = mLimits;
    if (equalsNoCase(line, colon, "content-length")) {
        long long n = parseLength(line + colon + 1, count - colon - 1, limits.maxContentLength);
        if (n < 0 || (length >= 0 && n != length)) return refuse(HttpProtocol::kBadRequest, true);
        if (n > limits.maxContentLength) return refuse(HttpProtocol::kPayloadTooLarge, true);
        length = n;
    } else if (equalsNoCase(line, colon, "transfer-encoding")) {
        // Only a body framed as chunks (the last coding) is read; another framing would
        // desynchronise the connection.
        if (chunked || !equalsNoCase(value, "chunked")) return refuse(HttpProtocol::kNotImplemented, true);
        chunked = true;
    } else if (equalsNoCase(line, colon, "requested-format")) {
        head.requestedFormat = value;
    } else if (equalsNoCase(line, colon, "requested-linkedobjectsmode")) {
        // One of the three modes, whole, or the request is refused: a mode read from part of the
        // text would serve links other than those asked for.
        int mode = -1;
        if (!stringToValueExact(value, mode) || mode < 0 || mode > 2) return refuse(HttpProtocol::kBadRequest, true);
        head.mode = static_cast<Serializer::LinkedObjects::Type>(mode);
    } else if (equalsNoCase(line, colon, "tavort-protocol")) {
        head.requestedProtocol = value;
    } else if (equalsNoCase(line, colon, "tavort-tryconnecting")) {
        head.tryConnecting = true;
    } else if (equalsNoCase(line, colon, "tavort-enableacceptedreply")) {
        head.enableAcceptedReply = equalsNoCase(value, "true");
    } else if (equalsNoCase(line, colon, PushIdClaims::kKeyHeader)) {
        head.pushChannel = value;
    } else if (equalsNoCase(line, colon, "expect")) {
        head.expectContinue = equalsNoCase(value, "100-continue");
    } else if (equalsNoCase(line, colon, "connection")) {
        if (hasToken(value, "close")) head.close = true;
        if (hasToken(value, "keep-alive")) head.keepAlive = true;
    }
    return STATUS_SUCCESS;
}

bool HttpRequestFramer::readBodyBytes(HttpRequestHead& head, int count)
{
    // The body grows as its bytes come, each piece charged to the process's pending bound
    // before it is taken in: an announced length is never allocated ahead.
    char piece[16384];
    while (count > 0) {
        int n = count < static_cast<int>(sizeof piece) ? count : static_cast<int>(sizeof piece);
        if (!HttpServer::chargePending(n, mLimits.maxPendingBodyBytes)) {
            refuse(mServiceUnavailable, true);
            return false;
        }
        head.charged += n;
        if (mReader->readItems(piece, n) != STATUS_SUCCESS) return false;
        head.body.append(piece, n);
        count -= n;
    }
    return true;
}

bool HttpRequestFramer::readChunkedBody(HttpRequestHead& head)
{
    int budget = mLimits.maxHeaderBytes;
    String line;
    for (;;) {
        bool tooLong = false;
        bool whole = readHeaderLine(line, budget, tooLong);
        // The chunk's bytes are read straight from the reader.
        commit();
        if (!whole || tooLong) return false;
        // "<hex size>[;extensions]"
        int end = line.findIndexOfFirst(';');
        String digits = trimmed(end < 0 ? line : line.left(end));
        if (digits.isEmpty()) return false;
        long long size = 0;
        for (char c : digits) {
            int h = hexDigit(c);
            if (h < 0) return false;
            size = size * 16 + h;
            if (size > mLimits.maxContentLength) {
                refuse(HttpProtocol::kPayloadTooLarge, true);
                return false;
            }
        }
        if (size == 0) break;
        if (head.body.getCount() + size > mLimits.maxContentLength) {
            refuse(HttpProtocol::kPayloadTooLarge, true);
            return false;
        }
        if (!readBodyBytes(head, static_cast<int>(size))) return false;
        char cr = '\0', lf = '\0';
        if (mReader->readItem(cr) != STATUS_SUCCESS) return false;
        if (cr == '\r' && mReader->readItem(lf) != STATUS_SUCCESS) return false;
        if (cr != '\n' && !(cr == '\r' && lf == '\n')) return false;
    }
    // Trailer lines, up to the empty line: read and dropped.
    for (;;) {
        bool tooLong = false;
        bool whole = readHeaderLine(line, budget, tooLong);
        commit();
        if (!whole || tooLong) return false;
        if (line.isEmpty()) break;
    }
    head.contentSize = head.body.getCount();
    return true;
}

Status HttpRequestFramer::readBody(HttpRequestHead& head)
{
    commit();
    head.body.setEmpty();
    if (head.contentSize <= 0 && !head.chunked) return STATUS_SUCCESS;
    // Past the process's bound no byte of the body is taken: refused before the client sends it.
    if (HttpServer::getPendingBytes() + (head.chunked ? 1 : head.contentSize) > mLimits.maxPendingBodyBytes)
        return refuse(mServiceUnavailable, true);
    // The client that waits for leave to send its body gets it whatever the connection does next.
    if (head.expectContinue) {
        mWriter->writeItem(HttpProtocol::kContinue);
        mWriter->flushBuffer();
    }
    setDeadline(mLimits.bodyTimeoutMs);
    bool whole = head.chunked ? readChunkedBody(head) : readBodyBytes(head, head.contentSize);
    setDeadline(-1);
    // A body that never came whole: nothing more on this connection can be framed.
    if (!whole) return refuse(HttpProtocol::kBadRequest, true);
    return STATUS_SUCCESS;
}

Status HttpRequestFramer::readHead(HttpRequestHead& head)
{
    // The head has a deadline of its own from its first byte, whatever pace its bytes come at.
    setDeadline(mLimits.headTimeoutMs);
    bool read = takeRequestLine(head.method, head.folder, head.url, head.params, head.path, head.version) ==
                    STATUS_SUCCESS &&
                takeHeader(head) == STATUS_SUCCESS;
    // What the head did not take is the body's, or the next request's.
    commit();
    setDeadline(-1);
    return read ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status HttpRequestFramer::readRequest(HttpRequestHead& head)
{
    if (readHead(head) != STATUS_SUCCESS) return STATUS_FAILURE;
    return readBody(head);
}

char const* const HttpRequestFramer::mServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/plain\r\nContent-Length: "
    "45\r\nRetry-After: 1\r\nConnection: close\r\n\r\nthe request bodies pending here are too many\n";
