#include "system/Stringizer.h"
#include "network/HttpRequestParserHelper.h"

#include "system/CallerProcess.h"
#include "framework/reflection/DeferredCommands.h"
#include "network/HttpServer.h"
#include "system/Commands.h"
#include "system/Log.h"

#include <cstdio>
#include <cstring>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends text[0..n) with "%" and two hexadecimal digits as that byte; any other '%' stays.
void appendDecoded(String& decoded, char const* text, int n)
{
    if (n <= 0) return;
    // One buffer for the whole text (and its terminating NUL): decoding only shortens it.
    decoded.reserve(decoded.getCount() + n + 1);
    int run = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] != '%' || i + 2 >= n) continue;
        int h1 = hexValue(text[i + 1]), h2 = hexValue(text[i + 2]);
        if (h1 < 0 || h2 < 0) continue;
        decoded.append(text + run, i - run);
        decoded += static_cast<char>(16 * h1 + h2);
        i += 2;
        run = i + 1;
    }
    decoded.append(text + run, n - run);
}

// The length of text[0..n) without its trailing '/'.
int withoutTrailingSlashes(char const* text, int n)
{
    while (n > 0 && text[n - 1] == '/') --n;
    return n;
}

}  // namespace

void HttpRequestParserHelper::decodeField(String const& text, String& decoded)
{
    decoded.setEmpty();
    appendDecoded(decoded, text.getBegin(), text.getCount());
}

Status HttpRequestParserHelper::getObjectAndElement(String const& text, String& object, String& element,
                                                    char separator)
{
    object.setEmpty();
    element.setEmpty();
    if (text.isEmpty()) return STATUS_SUCCESS;
    char const* begin = text.getBegin();
    int n = text.getCount();
    int at = text.findIndexOfFirst(separator);
    int objectCount = at < 0 ? n : at;
    appendDecoded(object, begin, withoutTrailingSlashes(begin, objectCount));
    if (at >= 0) appendDecoded(element, begin + at + 1, withoutTrailingSlashes(begin + at + 1, n - at - 1));
    return STATUS_SUCCESS;
}

void HttpRequestParserHelper::getContentAsSerializedData(String const& body, String& format, String& data)
{
    int colon = body.findIndexOfFirst(':');
    if (colon < 0 || colon > 16) {
        format.setEmpty();
        data.setEmpty();
        return;
    }
    format = body.left(colon);
    data = body.mid(colon + 1);
}

Status HttpRequestParserHelper::readWord(TextReader* reader, String& word)
{
    char c = '\0';
    while (reader->readItem(c) == STATUS_SUCCESS && c != ' ' && c != '\r' && c != '\n' && c != '\0') word += c;
    return STATUS_SUCCESS;
}

Status HttpRequestParserHelper::runCommand(HttpResourceRequest const& request, List<String> const& words,
                                           String& output, bool immediate)
{
    output.setEmpty();
    // The command comes from outside: code that answers only this process's own calls sees it so.
    CallerProcess::Scope caller(CallerProcess::current() == CallerProcess::IN_PROCESS ? CallerProcess::UNIDENTIFIED
                                                                                    : CallerProcess::current());
    if (immediate) return Commands::run(words, output);
    return DeferredCommands::run(request.server.getDelegates(), words, output,
                                 request.enableAcceptedReply ? request.writer : nullptr,
                                 request.server.getLimits().commandTimeoutMs);
}

Status HttpRequestParserHelper::writeAnswer(HttpResourceRequest const& request, char const* header, Status status,
                                            String const& body, char const* contentType)
{
    return writeAnswer(request, header, nullptr, status, body, contentType);
}

char const* HttpRequestParserHelper::failureStatusLine(String const& output)
{
    struct Kind {
        char const* text;
        bool prefix;
        char const* line;
    };
    // First match wins: the more particular texts come first.
    static Kind const kinds[] = {
        {"tree busy", true, "503 Service Unavailable"},
        {"timed out", false, "503 Service Unavailable"},
        {"too many", false, "503 Service Unavailable"},
        {"time-out", false, "503 Service Unavailable"},
        {"not writable", false, "403 Forbidden"},
        {"not readable", false, "403 Forbidden"},
        {"refused", false, "403 Forbidden"},
        {"cannot be deleted", false, "403 Forbidden"},
        {"cannot delete", true, "409 Conflict"},
        {"push channel not known", true, "403 Forbidden"},
        // Only the refusals that say no such object, field, method or type is there: another
        // failure whose text quotes "not found" (a value, a validator) is no 404.
        {"object not found", false, "404 Not Found"},
        {"object field not found", false, "404 Not Found"},
        {"method not found", false, "404 Not Found"},
        {"type not found", false, "404 Not Found"},
        {"not an object path", true, "404 Not Found"},
        {"no object named", true, "400 Bad Request"},
        {"usage:", true, "400 Bad Request"},
        {"invalid", true, "400 Bad Request"},
        {"format not available", true, "400 Bad Request"},
        {"no value given", true, "400 Bad Request"},
        {"no item index", true, "400 Bad Request"},
        {"value not accepted", true, "400 Bad Request"},
        {"unsupported", true, "400 Bad Request"},
        {"no format named", true, "400 Bad Request"},
        {"arguments not decoded", true, "400 Bad Request"},
        {"method not same amount of arguments", true, "400 Bad Request"},
        {"does not convert", false, "400 Bad Request"},
        {"object not written", true, "400 Bad Request"},
    };
    for (Kind const& kind : kinds) {
        bool match = kind.prefix ? output.beginsWith(kind.text) : output.contains(String::view(kind.text));
        if (match) return kind.line;
    }
    return "500 Internal Server Error";
}

Status HttpRequestParserHelper::writeAnswer(HttpResourceRequest const& request, char const* header, char const* statusLine,
                                            Status status, String const& body, char const* contentType)
{
    bool ok = status == STATUS_SUCCESS;
    String excerpted;
    if (!ok && contentType == nullptr) excerpted = HttpProtocol::excerpt(body, kErrorExcerptBytes);
    String const& text = ok || contentType != nullptr ? body : excerpted;
    if (statusLine == nullptr) statusLine = ok ? "200 OK" : failureStatusLine(body);
    writeHead(*request.writer, header, statusLine, text.getCount(),
              contentType != nullptr ? contentType : HttpProtocol::kTextType, request.connection);
    if (!request.headOnly) request.writer->writeItem(text);
    return STATUS_SUCCESS;
}

Status HttpRequestParserHelper::writeRefusal(HttpResourceRequest const& request, char const* header,
                                             char const* statusLine, String const& body)
{
    String text = HttpProtocol::excerpt(body, kErrorExcerptBytes);
    writeHead(*request.writer, header, statusLine, text.getCount(), HttpProtocol::kTextType, request.connection);
    request.writer->writeItem(text);
    return STATUS_SUCCESS;
}

void HttpRequestParserHelper::writeHead(Writer& writer, char const* header, char const* statusLine, int length,
                                        char const* contentType, char const* connection)
{
    // Written piece by piece into the writer: the head of every answer is built without a text of
    // its own. The connection's line goes before the empty line that ends the head.
    size_t size = std::strlen(header);
    bool withConnection = connection != nullptr && connection[0] != '\0' && size >= 4 &&
                          std::memcmp(header + size - 4, "\r\n\r\n", 4) == 0;
    char const* end = header + (withConnection ? size - 2 : size);
    char digits[24];
    int digitCount = std::snprintf(digits, sizeof digits, "%d", length);
    for (char const* p = header; p < end;) {
        char const* percent = static_cast<char const*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
        if (percent == nullptr) percent = end;
        writer.writeItems(p, static_cast<int>(percent - p));
        if (percent == end) break;
        // "%0" the status line, "%1" the length, "%2" the content type, "%%" a '%'; another
        // index, or no digit, stays as it is (as String::format leaves it).
        char const* digitsEnd = percent + 1;
        int index = 0;
        while (digitsEnd < end && *digitsEnd >= '0' && *digitsEnd <= '9') {
            if (index < 1000) index = index * 10 + (*digitsEnd - '0');
            ++digitsEnd;
        }
        if (digitsEnd < end && *digitsEnd == '%' && digitsEnd == percent + 1) {
            writer.writeItem('%');
            p = digitsEnd + 1;
            continue;
        }
        p = digitsEnd;
        if (digitsEnd == percent + 1) writer.writeItem('%');
        else if (index == 0) writer.writeItem(statusLine);
        else if (index == 1) writer.writeItems(digits, digitCount);
        else if (index == 2) writer.writeItem(contentType);
        else writer.writeItems(percent, static_cast<int>(digitsEnd - percent));
    }
    if (withConnection) {
        writer.writeItem(connection);
        writer.writeItems("\r\n", 2);
    }
}

String HttpRequestParserHelper::objectName(HttpResourceRequest const& request, String const& objectPart)
{
    String const& server = request.server.getName();
    String name;
    name.reserve(server.getCount() + objectPart.getCount() + 1);
    name.append(server);
    name.append(objectPart);
    return name;
}

RootObjects* HttpRequestParserHelper::servedRoot(HttpServer& server)
{
    Objects* objects = server.getObjects();
    Object* root = objects ? objects->editAsObject(RootObjects::getClassDescriptor()) : nullptr;
    if (root == nullptr) Log::report(STATUS_FAILURE, "root", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return static_cast<RootObjects*>(root);
}
