// Feeds raw bytes to the HTTP object server's request parser as one connection's stream: every
// request in it is parsed, settled and routed to the handlers of a served tree (a small object
// with fields, a list, a link and methods, run on the server's deferred thread), until the bytes
// end or a request closes the connection. Nothing may crash, hang, leak or read out of bounds.
// The seed corpus (corpus/http_request_fuzz/) holds valid requests of every resource family.
#include <cstddef>
#include <cstdint>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "system/MemoryStream.h"
#include "system/SharedPtr.h"

namespace {

class FuzzGadget : public Object {
public:
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<FuzzGadget>("FuzzGadget", &Object::getClassDescriptor, [](GenericDescriptor<FuzzGadget>& d) {
            d.addField("count", &FuzzGadget::count);
            d.addField("label", &FuzzGadget::label);
            d.addField("numbers", &FuzzGadget::numbers);
            d.addField("buddy", &FuzzGadget::buddy);
            d.addMethod("add", MethodBuilder::create(&FuzzGadget::add));
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    Status add(int a, int b, int* sum)
    {
        if (sum) *sum = a + b;
        return STATUS_SUCCESS;
    }
    int count = 3;
    String label;
    List<int> numbers;
    Link<Object> buddy;
};

struct Served {
    Served()
    {
        FuzzGadget::getClassDescriptor();
        queue.startAutoProcessing();
        server = new HttpServer(1, 3);
        HttpServerLimits limits;
        limits.maxContentLength = 4096;
        limits.maxRequestLine = 1024;
        limits.maxHeaderLine = 1024;
        limits.maxHeaderBytes = 4096;
        limits.commandTimeoutMs = 5000;
        server->setLimits(limits);
        server->initialize(0);
        root = new RootObjects(server->getName() + "/resources/root");
        FuzzGadget* g = new FuzzGadget();
        g->parent = root;
        g->setName(Name("g"));
        server->acceptClients(root, &queue, PushConnectionsManager::create(root));
    }
    DeferredDelegates queue;
    Tavo::SharedPtr<HttpServer> server;
    RootObjects* root = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Made once and kept for the whole run: the tree the requests read and change.
    static Served* served = new Served();
    MemoryStream input;
    {
        Writer fill(&input);
        fill.writeBytes(data, size);
    }
    MemoryStream output;
    TextReader reader(&input);
    Writer writer(&output);
    HttpProtocol::Version version = HttpProtocol::UNKNOWN;
    for (int i = 0; i < 64; ++i) {
        HttpRequestParser parser(*served->server, &reader, &writer, version);
        parser.doRequest();
        writer.flushBuffer();
        if (parser.mustClose() || reader.isEnd()) break;
    }
    return 0;
}
