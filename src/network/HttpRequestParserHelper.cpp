#include "system/Stringizer.h"
#include "network/HttpRequestParserHelper.h"

#include "system/CallerProcess.h"
#include "framework/reflection/DeferredCommands.h"
#include "network/HttpServer.h"
#include "system/Commands.h"
#include "system/Log.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void stripTrailingSlashes(String& text)
{
    int n = text.getCount();
    while (n > 0 && text[n - 1] == '/') --n;
    if (n != text.getCount()) text = text.left(n);
}

}  // namespace

void HttpRequestParserHelper::decodeField(String const& text, String& decoded)
{
    decoded.setEmpty();
    int n = text.getCount();
    for (int i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < n) {
            int h1 = hexValue(text[i + 1]), h2 = hexValue(text[i + 2]);
            if (h1 >= 0 && h2 >= 0) {
                decoded += static_cast<char>(16 * h1 + h2);
                i += 2;
                continue;
            }
        }
        decoded += c;
    }
}

Status HttpRequestParserHelper::getObjectAndElement(String const& text, String& object, String& element,
                                                    char separator)
{
    object.setEmpty();
    element.setEmpty();
    if (text.isEmpty()) return STATUS_SUCCESS;
    int at = text.findIndexOfFirst(separator);
    String objectPart = at < 0 ? text : text.left(at);
    String elementPart = at < 0 ? String() : text.mid(at + 1);
    stripTrailingSlashes(objectPart);
    stripTrailingSlashes(elementPart);
    decodeField(objectPart, object);
    decodeField(elementPart, element);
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
        {"not found", false, "404 Not Found"},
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
    String text = ok || contentType != nullptr ? body : HttpProtocol::excerpt(body, kErrorExcerptBytes);
    if (statusLine == nullptr) statusLine = ok ? "200 OK" : failureStatusLine(body);
    String head = String::format(header, statusLine, text.getCount(),
                                 contentType != nullptr ? contentType : HttpProtocol::kTextType);
    if (request.connection[0] != '\0' && head.endsWith(String("\r\n\r\n")))
        head = head.left(head.getCount() - 2) + request.connection + "\r\n";
    request.writer->writeItem(head);
    if (!request.headOnly) request.writer->writeItem(text);
    return STATUS_SUCCESS;
}

Status HttpRequestParserHelper::writeRefusal(HttpResourceRequest const& request, char const* header,
                                             char const* statusLine, String const& body)
{
    String text = HttpProtocol::excerpt(body, kErrorExcerptBytes);
    String head = String::format(header, statusLine, text.getCount(), HttpProtocol::kTextType);
    if (request.connection[0] != '\0' && head.endsWith(String("\r\n\r\n")))
        head = head.left(head.getCount() - 2) + request.connection + "\r\n";
    request.writer->writeItem(head);
    request.writer->writeItem(text);
    return STATUS_SUCCESS;
}

String HttpRequestParserHelper::objectName(HttpResourceRequest const& request, String const& objectPart)
{
    return request.server.getName() + objectPart;
}

RootObjects* HttpRequestParserHelper::servedRoot(HttpServer& server)
{
    Objects* objects = server.getObjects();
    Object* root = objects ? objects->editAsObject(RootObjects::getClassDescriptor()) : nullptr;
    if (root == nullptr) Log::report(STATUS_FAILURE, "root", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return static_cast<RootObjects*>(root);
}
