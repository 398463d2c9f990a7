// HttpRequestParserHelper: the text routines the resource handlers share: splitting a resource
// url into object and member, percent-decoding, splitting a format-prefixed body, reading one
// word, running a console command for a request and writing a handler's answer.
// Thread-safety: stateless; runCommand waits on the server's deferred-delegates thread.
#pragma once

#include "network/HttpRequestParser.h"
#include "system/List.h"
#include "system/String.h"

class HttpRequestParserHelper {
public:
    // Splits at the first separator ('&' before a field, '!' before a method); both parts lose
    // their trailing '/' and are percent-decoded. Always 0.
    static Status getObjectAndElement(String const& text, String& object, String& element, char separator);
    static Status getObjectRequested(String const& text, String& object, String& element)
    {
        return getObjectAndElement(text, object, element, '&');
    }
    // "%" and two hexadecimal digits become that byte; any other '%' stays as it is.
    static void decodeField(String const& text, String& decoded);
    // "<format>:<data>" with the colon at index 0..16; both empty otherwise.
    static void getContentAsSerializedData(String const& body, String& format, String& data);
    // Appends characters up to a blank, CR, LF or the end (consumed, not appended). Always 0.
    static Status readWord(TextReader* reader, String& word);

    // Runs the words on the server's deferred delegates (with the request's writer for the
    // accepted reply when the request enabled it), or at once on this thread when immediate.
    static Status runCommand(HttpResourceRequest const& request, List<String> const& words, String& output,
                             bool immediate = false);
    // The header template (kPlainHeader, kNoCacheHeader, kCachedHeader) with "200 OK", or for a
    // failure the status line that fits what the body says (failureStatusLine), then the body. Without a content type the body is text, and a
    // failure's body quotes at most kErrorExcerptBytes of what the command said, escaped
    // (HttpProtocol::excerpt); with one, the caller has bounded the body. Always 0.
    static Status writeAnswer(HttpResourceRequest const& request, char const* header, Status status,
                              String const& body, char const* contentType = nullptr);
    static constexpr int kErrorExcerptBytes = 1024;
    // As writeAnswer for a failure, under the given status line ("403 Forbidden").
    static Status writeRefusal(HttpResourceRequest const& request, char const* header, char const* statusLine,
                               String const& body);
    // The same with the status line given ("400 Bad Request"; null: by the status as above).
    static Status writeAnswer(HttpResourceRequest const& request, char const* header, char const* statusLine,
                              Status status, String const& body, char const* contentType);
    // The status line that fits a failed command by what it said: 400 for a request the command
    // cannot take (usage, an unknown format, a value not accepted), 403 for one it refuses, 404
    // for a name that names nothing, 409 for a state that forbids it, 503 for a tree or queue that
    // did not answer in time, 500 for the rest (among them a failure that said nothing).
    static char const* failureStatusLine(String const& output);
    // The head of an answer: the header template (kPlainHeader, kNoCacheHeader, kCachedHeader)
    // with %0 the status line, %1 the length and %2 the content type, and the connection's line
    // ("Connection: close\r\n", or empty) before the empty line.
    static void writeHead(Writer& writer, char const* header, char const* statusLine, int length,
                          char const* contentType, char const* connection);
    // The object named by the url's object part: the server's name followed by it.
    static String objectName(HttpResourceRequest const& request, String const& objectPart);
    // The served tree as a root object tree; null (reported as "root") when it is not one.
    static RootObjects* servedRoot(HttpServer& server);
};
