#include "network/HttpClientCommunication.h"

#include <cstring>

#include "network/HttpClient.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace {
constexpr int kPageBytes = 32768;
constexpr int kMaxLine = HttpClientCommunication::kMaxLine;

// One line without its line end (at most kMaxLine bytes); -1 at the end of data or beyond.
Status readBoundedLine(TextReader& reader, String& line)
{
    line.setEmpty();
    char c = '\0';
    for (;;) {
        if (reader.readItem(c) != STATUS_SUCCESS) return STATUS_FAILURE;
        if (c == '\n') break;
        // One byte more than the limit may still be the line's CR.
        if (line.getCount() > kMaxLine) return STATUS_FAILURE;
        line += c;
    }
    if (line.endsWith('\r')) line = line.left(line.getCount() - 1);
    return line.getCount() > kMaxLine ? Status(STATUS_FAILURE) : Status(STATUS_SUCCESS);
}

// A Content-Length value: decimal digits with blanks around them, at most max; -1 otherwise.
long long parseContentLength(String const& text, long long max)
{
    int i = 0, n = text.getCount();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    long long value = 0;
    int digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > max) return -1;
    }
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    return digits == 0 || i != n ? -1 : value;
}

bool isContentLength(String const& line)
{
    static char const kName[] = "content-length:";
    if (line.getCount() < 15) return false;
    for (int i = 0; i < 15; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}
}  // namespace

HttpClientCommunication::HttpClientCommunication(HttpProtocol::Version version)
    : client(nullptr), mProtocolVersion(version), connected(false), networkStream(kPageBytes, kPageBytes)
{
}

HttpClientCommunication::~HttpClientCommunication()
{
    disconnect();
}

int HttpClientCommunication::timeoutMs() const
{
    return client != nullptr ? RemoteCall::bounded(client->getCommandTimeOut(), mCallTimeOutMs) : -1;
}

Status HttpClientCommunication::connect(String const& host, int port)
{
    if (connected) return STATUS_FAILURE;
    if (networkStream.getSocket().open(host, port) != STATUS_SUCCESS) return STATUS_FAILURE;
    msgWriter.setStreamSource(&networkStream);
    msgReader.setStreamSource(&networkStream);
    mHost = host;
    mPort = port;
    mAsked = false;
    mSendLimitMs = 0;
    connected = true;
    return STATUS_SUCCESS;
}

void HttpClientCommunication::disconnect()
{
    if (!connected) return;
    msgWriter.flushBuffer();
    msgWriter.setStreamSource(nullptr);
    msgReader.setStreamSource(nullptr);
    networkStream.close();
    connected = false;
}

bool HttpClientCommunication::peerHasClosed()
{
    if (!connected || !networkStream.isOpen()) return true;
    if (networkStream.getSize() != 0) return false;
    bool ready = false;
    return networkStream.getSocket().waitForData(ready, 0) != STATUS_SUCCESS;
}

void HttpClientCommunication::waitData(int ms, bool& ready)
{
    networkStream.waitData(ms, ready);
}

bool HttpClientCommunication::holdsUnreadBytes()
{
    // Line ends are what servers of older versions leave after an answer (readWord skips them);
    // any other byte is one nobody asked for. First what is left of the reader's page: with the
    // deadline passed a read ends at the page's end instead of waiting.
    bool stray = false;
    char c = '\0';
    networkStream.setDeadline(0);
    while (!stray && msgReader.readItem(c) == STATUS_SUCCESS) stray = c != '\r' && c != '\n';
    networkStream.clearDeadline();
    if (stray) return true;
    // Then what came since, as one read; a server that closed the connection meanwhile closes
    // the socket here.
    bool ready = false;
    networkStream.waitData(0, ready);
    for (S64 left = ready ? networkStream.getSize() : 0; !stray && left > 0; --left) {
        if (msgReader.readItem(c) != STATUS_SUCCESS) break;
        stray = c != '\r' && c != '\n';
    }
    return stray;
}

Status HttpClientCommunication::sendCommand(String const& command, String const& url, int contentSize,
                                            HttpHeaders const& extraHeaders, Serializer::LinkedObjects::Type mode)
{
    if (!connected) return STATUS_FAILURE;
    // Only a connection that has carried a request can hold bytes nobody asked for; what a fresh
    // one holds (a refusal) is the answer to read.
    if (mAsked) {
        bool unread = holdsUnreadBytes();
        // Those bytes would be taken for this request's answer: the server's framing is lost.
        if (unread)
            Log::warning("HTTP server %0:%1 sent more than its answer: the connection is opened anew", mHost, mPort);
        if (unread || !networkStream.isOpen()) {
            String host = mHost;
            int port = mPort;
            disconnect();
            if (connect(host, port) != STATUS_SUCCESS) return STATUS_FAILURE;
        }
    }
    mAsked = true;
    // A server that stops reading fails the request's write within the time-out, as it would
    // fail its answer.
    int sendLimit = timeoutMs() > 0 ? timeoutMs() : 0;
    if (sendLimit != mSendLimitMs && networkStream.getSocket().setSendTimeout(sendLimit) == STATUS_SUCCESS)
        mSendLimitMs = sendLimit;
    String ip;
    int port = 0;
    Status peer = networkStream.getSocket().getClientAddr(ip, port);
    if (peer != STATUS_SUCCESS)
        return Log::report(peer, "networkStream.getSocket().getClientAddr(ip, port)", __PRETTY_FUNCTION__, __FILE__,
                           __LINE__);
    String escaped = url;
    escaped.replace(String(" "), String("%20"));
    String head = String::format("%0 %1 HTTP/1.1\r\n", command, escaped);
    if (contentSize != 0) head += String::format("Content-Length: %0\r\n", contentSize);
    head += "Requested-Format: json\r\n";
    if (mode != Serializer::LinkedObjects::DONT_EXPORT) head += String::format("Requested-LinkedObjectsMode: %0\r\n", int(mode));
    if (mProtocolVersion != HttpProtocol::UNKNOWN) head += String::format("TavoRT-Protocol: %0\r\n", int(mProtocolVersion));
    head += "TavoRT-EnableAcceptedReply: true\r\n";
    for (auto const& header : extraHeaders) head += String::format("%0: %1\r\n", header.index, header.value);
    head += "\r\n";
    msgWriter.writeItem(head);
    msgWriter.flushBuffer();
    return msgWriter.getStatus();
}

Status HttpClientCommunication::readWord(TextReader& reader, String& word)
{
    char c = '\0';
    do {
        if (reader.readItem(c) != STATUS_SUCCESS) return STATUS_FAILURE;
    } while (c == '\n' || c == '\r' || c == ' ');
    if (c == '\0') return STATUS_FAILURE;
    int start = word.getCount();
    while (c != '\0' && c != '\n' && c != '\r' && c != ' ') {
        if (word.getCount() - start >= kMaxLine) return STATUS_FAILURE;
        word += c;
        if (reader.readItem(c) != STATUS_SUCCESS) break;
    }
    return word.getCount() > start ? Status(STATUS_SUCCESS) : Status(STATUS_FAILURE);
}

Status HttpClientCommunication::getResponse(int& resultCode, int& contentSize)
{
    if (!connected) return STATUS_FAILURE;
    msgWriter.flushBuffer();
    resultCode = -1;
    int timeout = timeoutMs();
    networkStream.setReadWait(timeout);
    // The whole answer within the time-out, not each read: a server dripping a byte now and then
    // cannot hold the call. Set again for every answer.
    if (timeout >= 0) networkStream.setDeadline(timeout);
    else networkStream.clearDeadline();
    if (!networkStream.isOpen()) return STATUS_FAILURE;
    if (networkStream.getSize() == 0) {
        bool ready = false;
        if (networkStream.getSocket().waitForData(ready, timeout) != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    String word;
    if (!connected || readWord(msgReader, word) != STATUS_SUCCESS || !word.beginsWith("HTTP/")) return STATUS_FAILURE;
    word.setEmpty();
    if (!connected || readWord(msgReader, word) != STATUS_SUCCESS) return STATUS_FAILURE;
    // Three digits, nothing else: "200x" is no success of ours.
    if (word.getCount() != 3) return STATUS_FAILURE;
    for (int i = 0; i < 3; ++i)
        if (word[i] < '0' || word[i] > '9') return STATUS_FAILURE;
    stringToValue(word, resultCode);
    String line;
    if (readBoundedLine(msgReader, line) != STATUS_SUCCESS || line.isEmpty()) return STATUS_FAILURE;
    contentSize = 0;
    bool sized = false;
    for (int total = 0;;) {
        if (readBoundedLine(msgReader, line) != STATUS_SUCCESS) return STATUS_FAILURE;
        total += line.getCount();
        if (total > kMaxHeaderBlock) return STATUS_FAILURE;
        if (line.isEmpty()) break;
        if (isContentLength(line)) {
            // A length that cannot be read would leave the body to be taken for the next answer.
            long long size = parseContentLength(line.mid(15), kMaxBody);
            if (size < 0 || (sized && size != contentSize)) return STATUS_FAILURE;
            contentSize = static_cast<int>(size);
            sized = true;
        }
    }
    return STATUS_SUCCESS;
}

Status HttpClientCommunication::getContentString(int count, String& content)
{
    content.setEmpty();
    if (count <= 0) return STATUS_SUCCESS;
    if (count > kMaxBody || !content.set(count) || msgReader.readItems(content.getBegin(), count) != STATUS_SUCCESS ||
        std::memchr(content.getBegin(), 0, static_cast<size_t>(count)) != nullptr) {
        Log::dev("getContentString: next == 0");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status HttpClientCommunication::getContent(int& resultCode, String& content)
{
    int size = 0;
    if (getResponse(resultCode, size) != STATUS_SUCCESS) {
        Log::dev("getContent: getResponse failed");
        return STATUS_FAILURE;
    }
    return getContentString(size, content);
}

Status HttpClientCommunication::getContent(int& resultCode, MemoryStream* stream)
{
    int size = 0;
    Status s = getResponse(resultCode, size);
    if (s != STATUS_SUCCESS)
        return Log::report(s, "getResponse(resultCode, contentSize)", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    if (size <= 0) return STATUS_SUCCESS;
    String body;
    if (getContentString(size, body) != STATUS_SUCCESS) return STATUS_FAILURE;
    Writer writer(stream);
    writer.writeItem(body);
    return writer.flushBuffer();
}
