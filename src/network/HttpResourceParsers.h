// The resource handlers of the HTTP object server, one class per request family, each with one
// static executeRequest. A handler turns its request into one console command of the root
// object tree or the type registry, runs it (HttpRequestParserHelper::runCommand), writes the
// whole answer ("200 OK" when the command succeeded; otherwise its text with the status that
// fits it, reads and writes alike (HttpRequestParserHelper::failureStatusLine)) and returns 0;
// -1 without writing anything means the request is not handled (501).
//
//   GET    /resources[/object[&field]]       get / root          HttpResourceReads.cpp
//   GET    /types/<name>                     type
//   GET    /commands/newinstance/<type>      type_search (form)
//   GET    /commands/linkcandidates/<type>   search type
//   GET    /commands/saveall                 saveAll
//   PUT    /resources/object[&field]         set                 HttpResourceWrites.cpp
//   POST   /resources/object[&field]         create
//   DELETE /resources/object[&field]         delete
//   PATCH  /resources/object!method          run
//   POST   /commands/edit/...                create
//   PUT    /push/...                         the push stream     HttpPushUpload.cpp
//
// Values are passed on as the bytes that came (UTF-8 in, UTF-8 out).
// Thread-safety: stateless, on the connection threads; the edit page is built once.
#pragma once

#include "network/HttpRequestParser.h"

class HttpGetResourceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
    // The prepared read of "get <object> <field or />" (or "root" for an empty path).
    static Status makeFunctor(HttpServer& server, String const& url, String const& path,
                              Tavo::StaticallyManagedInstance& instance, RootObjects::FunctorPtr& functor,
                              String& error);
    // The page template: 81 lines, each followed by LF; "%0" title, "%1" text, "%2" format.
    static void getEditPage(String& page);
    // Replaces text by the page filled with the escaped title, text and format.
    static void writeAsEdit(String const& title, String const& format, String& text);
    // Appends each line and a LF, up to the end-marker line (the single character 1).
    static void prepareText(char const* const* lines, String& out);
};

class HttpGetTypesRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpGetFileRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpGetNewInstanceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpGetLinkCandidatesRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpGetSaveAllRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpPutResourceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
    // The prepared write of "set <object> [<field>] <value>".
    static Status makeFunctor(HttpServer& server, String const& url, String const& value, String const& path,
                              RootObjects::FunctorPtr& functor, String& error);
};

class HttpPostResourceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpDeleteResourceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpPatchResourceRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpPostEditRequestParser {
public:
    static Status executeRequest(HttpResourceRequest const& request);
};

class HttpPutPushRequestParser {
public:
    // Answers 200 at once, then reads push-stream messages until the socket closes or the server
    // stops. Always 0; -1 when the request did not come over a network stream.
    static Status executeRequest(HttpResourceRequest const& request);
};

// "&", "<", ">" and '"' as character references.
String htmlEscape(String const& text);
