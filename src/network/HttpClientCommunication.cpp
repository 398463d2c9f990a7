#include "network/HttpClientCommunication.h"

#include <cstring>

#include "network/HttpClient.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace {
constexpr int kPageBytes = 32768;
constexpr int kMaxLine = 65536;

// One line without its line end; -1 at the end of data or beyond kMaxLine.
Status readBoundedLine(TextReader& reader, String& line)
{
    line.setEmpty();
    char c = '\0';
    for (;;) {
        if (reader.readItem(c) != STATUS_SUCCESS) return STATUS_FAILURE;
        if (c == '\n') break;
        if (line.getCount() >= kMaxLine) return STATUS_FAILURE;
        line += c;
    }
    if (line.endsWith('\r')) line = line.left(line.getCount() - 1);
    return STATUS_SUCCESS;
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
    return client != nullptr ? client->getCommandTimeOut() : -1;
}

Status HttpClientCommunication::connect(String const& host, int port)
{
    if (connected) return STATUS_FAILURE;
    if (networkStream.getSocket().open(host, port) != STATUS_SUCCESS) return STATUS_FAILURE;
    msgWriter.setStreamSource(&networkStream);
    msgReader.setStreamSource(&networkStream);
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

void HttpClientCommunication::waitData(int ms, bool& ready)
{
    networkStream.waitData(ms, ready);
}

Status HttpClientCommunication::sendCommand(String const& command, String const& url, int contentSize,
                                            HttpHeaders const& extraHeaders, Serializer::LinkedObjects::Type mode)
{
    if (!connected) return STATUS_FAILURE;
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
    if (!networkStream.isOpen()) return STATUS_FAILURE;
    if (networkStream.getSize() == 0) {
        bool ready = false;
        if (networkStream.getSocket().waitForData(ready, timeout) != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    String word;
    if (!connected || readWord(msgReader, word) != STATUS_SUCCESS) return STATUS_FAILURE;
    word.setEmpty();
    if (!connected || readWord(msgReader, word) != STATUS_SUCCESS) return STATUS_FAILURE;
    stringToValue(word, resultCode);
    String line;
    if (readBoundedLine(msgReader, line) != STATUS_SUCCESS || line.isEmpty()) return STATUS_FAILURE;
    contentSize = 0;
    for (int total = 0;; total += line.getCount()) {
        if (total > 16 * kMaxLine || readBoundedLine(msgReader, line) != STATUS_SUCCESS) return STATUS_FAILURE;
        if (line.isEmpty()) break;
        if (line.beginsWith("Content-Length:")) {
            int size = 0;
            stringToValue(line.mid(15), size);
            contentSize = size;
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
