#include "system/Stringizer.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/TreeReadWait.h"
#include "network/HttpRequestParserHelper.h"
#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "system/ListSet.h"

typedef HttpRequestParserHelper Helper;

namespace {

// The lines of a command's text up to the first empty line, sorted, each once.
ListSet<String, LessThan<String>> collectLines(String const& text)
{
    ListSet<String, LessThan<String>> names;
    int pos = 0;
    String line;
    while (pos < text.getCount()) {
        line.setEmpty();
        text.parseUntil('\n', line, pos);
        if (line.isEmpty()) break;
        names.insertItem(line);
    }
    return names;
}

// The first part of the path before '/', percent-decoded.
String typeNameOf(String const& path)
{
    int slash = path.findIndexOfFirst('/');
    String decoded;
    Helper::decodeField(slash < 0 ? path : path.left(slash), decoded);
    return decoded;
}

}  // namespace

String htmlEscape(String const& text)
{
    String out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

Status HttpGetResourceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    String object, element;
    Helper::getObjectAndElement(request.url, object, element, '&');
    String name = Helper::objectName(request, object);
    List<String> words;
    // Every read passes here: the words are views of texts that outlive the command.
    words.reserve(5);
    auto word = [&words](char const* text, int count) {
        if (String* added = words.pushBackItem(String())) added->setView(text, count);
    };
    if (request.path.isEmpty()) {
        word("root", 4);
    } else {
        word("get", 3);
        word(name.getBegin(), name.getCount());
        if (element.isEmpty()) word("/", 1);
        else word(element.getBegin(), element.getCount());
    }
    word(request.format.getBegin(), request.format.getCount());
    if (request.mode != Serializer::LinkedObjects::DONT_EXPORT) words.pushBackItem(String::format("%0", int(request.mode)));
    String output;
    Status status;
    if (!Serializer::isFormatName(request.format) ||
        Serializer::getEncoderMaker(Serializer::getFormat(request.format)) == nullptr) {
        // The format's encoder is not part of this process (the HTML page, for one).
        status = STATUS_FAILURE;
        output = String::format("format not available: %0\n", request.format);
    } else {
        // A read of one object runs on this connection's thread: the root's "get" holds the tree's
        // lock while it walks and writes, on any thread, and the request is spared two thread
        // hand-overs through the deferred worker.
        bool immediate = !request.path.isEmpty();
        // The read keeps the server's command time-out: it waits for the tree at most that long.
        TreeReadWait bounded(request.server.getLimits().commandTimeoutMs);
        status = Helper::runCommand(request, words, output, immediate);
    }
    // A failure is told as text, quoting a bounded excerpt of what the command said.
    char const* type = HttpProtocol::contentTypeOf(request.format);
    if (status != STATUS_SUCCESS) {
        output = HttpProtocol::excerpt(output, Helper::kErrorExcerptBytes);
        type = HttpProtocol::kTextType;
    }
    char const* line = status == STATUS_SUCCESS ? nullptr : Helper::failureStatusLine(output);
    if (status != STATUS_SUCCESS && output.isEmpty())
        output = String::format("%0 could not be read in the format %1\n", HttpProtocol::excerpt(name, 256), request.format);
    if (request.params.contains(String::view("edit"))) {
        String title = element.isEmpty() ? name : name + " " + element;
        writeAsEdit(title, request.format, output);
        type = HttpProtocol::contentTypeOf(String("html"));
    }
    return Helper::writeAnswer(request, HttpProtocol::kNoCacheHeader, line, status, output, type);
}

Status HttpGetTypesRequestParser::executeRequest(HttpResourceRequest const& request)
{
    if (request.path.isEmpty()) return STATUS_FAILURE;
    String type;
    Helper::decodeField(request.path, type);
    // A descriptor is a document of several objects, which only a versioned JSON can hold: a
    // client that names no version gets the oldest versioned one.
    String format = request.format == "json_noversion" ? String("json_v1") : request.format;
    if (!Serializer::isFormatName(format) || Serializer::getEncoderMaker(Serializer::getFormat(format)) == nullptr) {
        String reason = String::format("format not available: %0\n", HttpProtocol::excerpt(format, 64));
        return Helper::writeAnswer(request, HttpProtocol::kPlainHeader, "400 Bad Request", STATUS_FAILURE, reason, nullptr);
    }
    List<String> words;
    words.pushBackItem(String("type"));
    words.pushBackItem(type);
    words.pushBackItem(format);
    String output;
    // The registry of types has a lock of its own: the read runs on this connection's thread.
    Status status = Helper::runCommand(request, words, output, true);
    char const* line = status == STATUS_SUCCESS ? nullptr : Helper::failureStatusLine(output);
    if (status != STATUS_SUCCESS && output.isEmpty())
        output = String::format("type %0 could not be written in the format %1\n", HttpProtocol::excerpt(type, 256), format);
    // A refusal quotes the url: it goes out as bounded, escaped text, never in the page's type.
    return Helper::writeAnswer(request, HttpProtocol::kPlainHeader, line, status, output,
                               status == STATUS_SUCCESS ? HttpProtocol::contentTypeOf(format) : nullptr);
}

Status HttpGetFileRequestParser::executeRequest(HttpResourceRequest const& request)
{
    request.writer->writeItem(HttpProtocol::kFileNotFound);
    return STATUS_SUCCESS;
}

Status HttpGetSaveAllRequestParser::executeRequest(HttpResourceRequest const& request)
{
    List<String> words;
    words.pushBackItem(String("saveAll"));
    String output;
    Status status = Helper::runCommand(request, words, output);
    return Helper::writeAnswer(request, HttpProtocol::kNoCacheHeader, status, output);
}

Status HttpGetLinkCandidatesRequestParser::executeRequest(HttpResourceRequest const& request)
{
    List<String> words;
    words.pushBackItem(String("search"));
    words.pushBackItem(String("type"));
    words.pushBackItem(typeNameOf(request.path));
    String output;
    if (Helper::runCommand(request, words, output) != STATUS_SUCCESS) {
        if (output.isEmpty()) output = String::format("no search of the type %0\n", HttpProtocol::excerpt(words[2], 256));
        return Helper::writeAnswer(request, HttpProtocol::kNoCacheHeader, STATUS_FAILURE, output);
    }
    String body("<SELECT name=\"link_id\" id=\"link_id\">");
    for (String const& name : collectLines(output)) body += String::format("<OPTION>%0</OPTION>", htmlEscape(name));
    body += "</SELECT>";
    return Helper::writeAnswer(request, HttpProtocol::kNoCacheHeader, STATUS_SUCCESS, body,
                               HttpProtocol::contentTypeOf(String("html")));
}

Status HttpGetNewInstanceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    String requested = typeNameOf(request.path);
    Descriptor const* type = Descriptors::get(requested);
    bool objectForm = false;
    if (type != nullptr) {
        if (type->isLink()) {
            type = type->getChildType("link");
            objectForm = true;
        } else if (type->isArray()) {
            type = type->getChildType("item");
            if (type != nullptr && type->isLink()) {
                type = type->getChildType("link");
                objectForm = true;
            }
        } else if (type->isADescriptor(Object::getClassDescriptor())) {
            objectForm = true;
        } else {
            type = nullptr;
        }
    }
    if (type == nullptr) {
        // A type that is there but makes no new item here is the request's fault, not a 404.
        bool known = Descriptors::get(requested) != nullptr;
        String reason = String::format(known ? "type not creatable here: %0\n" : "type not found: %0\n",
                                       HttpProtocol::excerpt(requested, 256));
        return Helper::writeAnswer(request, HttpProtocol::kCachedHeader, known ? "400 Bad Request" : nullptr,
                                   STATUS_FAILURE, reason, nullptr);
    }
    String typeName = type->getClassName();
    String form;
    if (!objectForm && type->isNative()) {
        bool wide = type->isADescriptor(getUniqueDescriptor<StringDescriptor>("String")) ||
                    type->isADescriptor(getUniqueDescriptor<NameDescriptor>("Name"));
        form += "<INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"native:??0?\" />";
        form += String::format(
            "<TD width=\"50%%\" align=\"right\">Value to add</TD><TD width=\"5\">&nbsp;</TD><TD width=\"50%%\"><INPUT "
            "type=\"text\" name=\"new_data_0\" id=\"new_data_0\" value=\"\" size=\"%0\" "
            "onchange=\"set_text_modified('new_data_0','')\" /></TD>",
            wide ? 64 : 8);
    } else if (!objectForm) {
        form += String::format("<INPUT type=\"hidden\" id=\"new_data_format\" value=\"%0\" />",
                               htmlEscape(String("json:{ \"??0?\": {}}")));
        form += String::format("<INPUT type=\"hidden\" id=\"new_data_0\" value=\"%0\" />", htmlEscape(typeName));
        form += String::format("<TD width=\"50%%\" align=\"right\">Add in list default item of type \"%0\"</TD><TD "
                               "width=\"5\">&nbsp;</TD><TD width=\"50%%\">",
                               htmlEscape(typeName));
    } else {
        List<String> words;
        words.pushBackItem(String("type_search"));
        words.pushBackItem(typeName);
        String output;
        if (Helper::runCommand(request, words, output) == STATUS_SUCCESS) {
            form += String::format("<INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"%0\" />",
                                   htmlEscape(String("json:{ \"??1?\": { \"name\":\"??0?\" }}")));
            form += String::format("<INPUT type=\"hidden\" name=\"new_data_1\" id=\"new_data_1\" value=\"%0\" />",
                                   htmlEscape(typeName));
            form += String::format("<TD width=\"50%%\" align=\"right\">Object type</TD><TD width=\"5\">&nbsp;</TD><TD "
                                   "width=\"50%%\">");
            form += "<SELECT name=\"type_id\" id=\"type_id\" "
                    "onchange=\"document.getElementById('new_data_1').value=document.getElementById('type_id')[document."
                    "getElementById('type_id').selectedIndex].text\">";
            for (String const& candidate : collectLines(output))
                form += String::format("<OPTION%1>%0</OPTION>", htmlEscape(candidate),
                                       candidate == typeName ? " selected=\"selected\"" : "");
            form += "</SELECT>";
            form += "</TD>";
            form += "</TR><TR>";
            form += String::format(
                "<TD width=\"50%%\" align=\"right\">Object name</TD><TD width=\"5\">&nbsp;</TD><TD width=\"50%%\"><INPUT "
                "type=\"text\" name=\"new_data_0\" id=\"new_data_0\" value=\"\" size=\"64\" "
                "onchange=\"set_text_modified('new_data_0','')\" /></TD>");
        }
    }
    return Helper::writeAnswer(request, HttpProtocol::kCachedHeader, STATUS_SUCCESS,
                               String("<TABLE><TR>") + form + "</TR></TABLE>", HttpProtocol::contentTypeOf(String("html")));
}

Status HttpGetResourceRequestParser::makeFunctor(HttpServer& server, String const& url, String const& path,
                                                 Tavo::StaticallyManagedInstance& instance,
                                                 RootObjects::FunctorPtr& functor, String& error)
{
    String object, element;
    Helper::getObjectAndElement(url, object, element, '&');
    List<String> words;
    if (path.isEmpty()) {
        words.pushBackItem(String("root"));
    } else {
        words.pushBackItem(String("get"));
        words.pushBackItem(server.getName() + object);
        words.pushBackItem(element.isEmpty() ? String("/") : element);
    }
    RootObjects* root = Helper::servedRoot(server);
    if (root == nullptr) return STATUS_FAILURE;
    return root->makeFunctorForGetCommand(words, functor, instance, error);
}
