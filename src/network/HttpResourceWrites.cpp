#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/SingleValueLoader.h"
#include "system/CallerProcess.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/OutsideWrites.h"
#include "network/HttpRequestParserHelper.h"
#include "network/HttpResourceParsers.h"
#include "network/HttpServer.h"
#include "network/NetworkStream.h"
#include "system/PeerProcess.h"
#include "network/PushIdClaims.h"
#include "network/SharedMemoryServer.h"
#include "system/Lock.h"
#include "system/StringStream.h"

typedef HttpRequestParserHelper Helper;

namespace {

// Starts "<command> <object name> [<element>]" from the url split at the separator; false (and
// nothing run) for an empty resource path.
bool startWords(HttpResourceRequest const& request, char const* command, char separator, List<String>& words,
                String* element = nullptr)
{
    if (request.path.isEmpty()) return false;
    String object, member;
    Helper::getObjectAndElement(request.url, object, member, separator);
    words.pushBackItem(String(command));
    words.pushBackItem(Helper::objectName(request, object));
    if (element != nullptr) *element = member;
    else if (!member.isEmpty()) words.pushBackItem(member);
    return true;
}

// A write the tree refused for the field it names (OutsideWrites.h) is forbidden, not missing.
Status writeResult(HttpResourceRequest const& request, char const* header, Status status, String const& output)
{
    if (status != STATUS_SUCCESS && output.findIndexOfFirst(String(OutsideWrites::kRefusal)) >= 0)
        return Helper::writeRefusal(request, header, "403 Forbidden", output);
    return Helper::writeAnswer(request, header, status, output);
}

// Why a write is not run when the request cannot make its command; the text picks the status.
String notRun(HttpResourceRequest const& request, String const& format, char const* formats)
{
    if (request.path.isEmpty()) return String("no object named: the url is /resources/<object>[&<field>]\n");
    if (format.isEmpty()) return String::format("no format named: the body is <format>:<data> (%0)\n", formats);
    return String::format("format not available: %0 (%1)\n", HttpProtocol::excerpt(format, 32), formats);
}

Status answer(HttpResourceRequest const& request, char const* header, bool run, List<String> const& words,
              String const& whyNot = String())
{
    String output;
    Status status = run ? Helper::runCommand(request, words, output) : Status(STATUS_FAILURE);
    if (!run) output = whyNot;
    return writeResult(request, header, status, output);
}

// Decodes a method call's arguments: one list of texts, nothing else is ever made from the body.
class ArgumentsTranslator : public InstanceTranslator<List<String>> {
public:
    explicit ArgumentsTranslator(Context* context) : InstanceTranslator<List<String>>(context) {}
    bool checkTopInstanceType(Descriptor const* descriptor) override
    {
        return descriptor == DescriptorHelper<List<String>>::getDescriptor();
    }
    void* getNewNestedInstance(Descriptor const*) override { return nullptr; }
};

// The methods whose object acts for the process that calls them.
bool actsForItsCaller(String const& method)
{
    return method == "registerNodeSession" || method == "registerNodeSessionWithErrorDetails" || method == "validate";
}

}  // namespace

Status HttpPutResourceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    List<String> words;
    bool run = startWords(request, "set", '&', words);
    words.pushBackItem(request.body);
    return answer(request, HttpProtocol::kPlainHeader, run, words, notRun(request, String("-"), ""));
}

Status HttpPostResourceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    String format, data;
    Helper::getContentAsSerializedData(request.body, format, data);
    List<String> words;
    bool run = (format == "native" || format == "json" || format == "xml") && startWords(request, "create", '&', words);
    if (format != "native") words.pushBackItem(format);
    words.pushBackItem(data);
    return answer(request, HttpProtocol::kPlainHeader, run, words, notRun(request, format, "native, json or xml"));
}

Status HttpDeleteResourceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    List<String> words;
    bool run = startWords(request, "delete", '&', words);
    return answer(request, HttpProtocol::kPlainHeader, run, words, notRun(request, String("-"), ""));
}

Status HttpPatchResourceRequestParser::executeRequest(HttpResourceRequest const& request)
{
    String format, data;
    Helper::getContentAsSerializedData(request.body, format, data);
    List<String> words;
    String method;
    bool run = (format == "json" || format == "xml") && startWords(request, "run", '!', words, &method);
    String whyNot = notRun(request, format, "json or xml");
    if (run) {
        words.pushBackItem(method);
        // The arguments are decoded apart from the tree, on this thread.
        Objects scratch;
        Context context(&scratch);
        // The list type must be known by name before its document is read.
        DescriptorHelper<List<String>>::getDescriptor();
        ArgumentsTranslator translator(&context);
        // The request's own copy of its content: read where it lies.
        StringStream stream(static_cast<String const*>(&data), 65536, StringStream::IN_PLACE);
        if (Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, format) != STATUS_SUCCESS ||
            translator.created == nullptr) {
            Log::report(STATUS_FAILURE, "The arguments of a method call over HTTP could not be decoded");
            whyNot = String::format("arguments not decoded: the body is %0:<a list of texts>\n", format);
            run = false;
        } else {
            // Each argument is its own word: passed as it came, without quoting.
            for (String const& argument : *translator.created) words.pushBackItem(argument);
        }
        // Whatever the decode made, the list included, is this call's alone.
        translator.discardCreated();
    }
    if (run && SharedMemoryServer::isConnectCall(words)) {
        // A shared-memory connect is counted against the process the kernel names as the peer.
        Tavo::SharedPtr<SharedMemoryServer> shm;
        RootObjects* root = Helper::servedRoot(request.server);
        if (root != nullptr) {
            LockScope hold(root->lock);
            auto* manager = dynamic_cast<SharedMemoryServer::Manager*>(root->getObject(Name(words[1])));
            if (manager != nullptr) shm = manager->getServer();
        }
        if (root == nullptr || shm || words[1].endsWith(String("/shared_memory"))) {
            NetworkStream* stream = dynamic_cast<NetworkStream*>(request.writer->getStreamSource());
            int peer = stream != nullptr ? PeerProcess::ofTcpSocket(stream->getSocket().getHandle())
                                         : SharedMemoryServer::PEER_UNIDENTIFIED;
            if (peer < 0) peer = SharedMemoryServer::PEER_UNIDENTIFIED;
            String reply;
            Status status = SharedMemoryServer::runConnectCall(shm.get(), words, peer, reply);
            // The reply is this server's own text: sent whole, so the caller reads the reason.
            return Helper::writeAnswer(request, HttpProtocol::kPlainHeader, status, reply, HttpProtocol::kTextType);
        }
    }
    // A call that acts for a process (a session's registration or validation) is believed only
    // from that process: the kernel names the one behind the connection.
    int caller = CallerProcess::IN_PROCESS;
    if (run && actsForItsCaller(method)) {
        NetworkStream* stream = dynamic_cast<NetworkStream*>(request.writer->getStreamSource());
        caller = stream != nullptr ? PeerProcess::ofTcpSocket(stream->getSocket().getHandle()) : -1;
        if (caller <= 0) caller = CallerProcess::UNIDENTIFIED;
    }
    CallerProcess::Scope scope(caller);
    if (!request.pushChannel.isEmpty()) {
        // An open bound to a push channel: the ids it returns belong to that channel alone,
        // bound before the answer tells them.
        if (!PushIdClaims::isLiveKey(request.pushChannel)) {
            String refusal = String::format("push channel not known: %0\n", HttpProtocol::excerpt(request.pushChannel, 64));
            return Helper::writeAnswer(request, HttpProtocol::kPlainHeader, STATUS_FAILURE, refusal);
        }
        String output;
        Status status = run ? Helper::runCommand(request, words, output) : Status(STATUS_FAILURE);
        if (!run) output = whyNot;
        PushIdClaims::bindOpened(request.server.getPushConnectionsManager(), words, output, request.pushChannel);
        return writeResult(request, HttpProtocol::kPlainHeader, status, output);
    }
    return answer(request, HttpProtocol::kPlainHeader, run, words, whyNot);
}

namespace {
// A whole object saved from its text page: the text format is read into the object in place,
// under the tree's lock (the console's "set" reads an object's value as JSON only).
Status saveObjectText(HttpResourceRequest const& request, String const& object, String const& text)
{
    RootObjects* root = Helper::servedRoot(request.server);
    String name = Helper::objectName(request, object);
    Status status = STATUS_FAILURE;
    String output;
    if (root != nullptr) {
        LockScope hold(root->lock);
        Object* target = root->getObject(Name(name));
        if (target == nullptr) {
            output = String::format("object not found: %0\n", name);
        } else if (OutsideWrites::checkObjectWrite(*target, text, String("text"), output) == STATUS_SUCCESS) {
            OutsideWrites::HideStructural hide(target->getDescriptor());
            status = SingleValueLoader::loadText(text, Instance(target, target->getDescriptor()), String("text"));
            if (status != STATUS_SUCCESS) output = String::format("object not written: %0\n", name);
        }
    }
    return writeResult(request, HttpProtocol::kNoCacheHeader, status, output);
}
}  // namespace

Status HttpPostEditRequestParser::executeRequest(HttpResourceRequest const& request)
{
    String format, data;
    Helper::getContentAsSerializedData(request.body, format, data);
    // The page posts the format it was served in: JSON under the name the caller's protocol
    // version gives it ("json_noversion" for a browser, which names no version).
    bool json = format == "json" || format == "json_noversion" || format == "json_v1";
    bool run = json || format == "text" || format == "xml";
    int n = data.getCount();
    while (n > 0 && data[n - 1] == '\0') --n;
    // The page posts to "/commands/edit" followed by the path it shows ("/resources/<object>[&field]"):
    // the save writes that object (or field) from the text.
    String path = request.path;
    while (path.beginsWith("/")) path = path.mid(1);
    List<String> words;
    if (!path.beginsWith("resources/")) run = false;
    String object, element;
    Helper::getObjectAndElement(String("/") + path, object, element, '&');
    // A refused save says why; the status stays the one the pages and clients read.
    if (!run) {
        String reason;
        if (format.isEmpty()) reason = String("no format named: the body is <format>:<data>\n");
        else if (!(json || format == "text" || format == "xml"))
            reason = String::format("format not available: %0\n", HttpProtocol::excerpt(format, 32));
        else reason = String::format("not an object path: %0\n", HttpProtocol::excerpt(path, 64));
        return Helper::writeAnswer(request, HttpProtocol::kNoCacheHeader, STATUS_FAILURE, reason);
    }
    if (element.isEmpty() && format == "text") return saveObjectText(request, object, data.left(n));
    words.pushBackItem(String("set"));
    words.pushBackItem(Helper::objectName(request, object));
    if (!element.isEmpty()) words.pushBackItem(element);
    words.pushBackItem(data.left(n));
    return answer(request, HttpProtocol::kNoCacheHeader, run, words);
}

Status HttpPutResourceRequestParser::makeFunctor(HttpServer& server, String const& url, String const& value,
                                                 String const& path, RootObjects::FunctorPtr& functor, String& error)
{
    functor.reset();
    if (path.isEmpty()) return STATUS_FAILURE;
    String object, element;
    Helper::getObjectAndElement(url, object, element, '&');
    List<String> words;
    words.pushBackItem(String("set"));
    words.pushBackItem(server.getName() + object);
    if (!element.isEmpty()) words.pushBackItem(element);
    words.pushBackItem(value);
    RootObjects* root = Helper::servedRoot(server);
    if (root == nullptr) return STATUS_FAILURE;
    return root->makeFunctorForSetCommand(words, functor, error);
}
