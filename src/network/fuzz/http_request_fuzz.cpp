// Feeds raw bytes to the HTTP object server's request parser as one connection's stream: every
// request in it is parsed, settled and routed (commands fail: the server has no tree), until the
// bytes end or a request closes the connection. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "system/MemoryStream.h"
#include "system/SharedPtr.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static HttpServer* server = [] {
        HttpServer* made = new HttpServer(1, 3);
        HttpServerLimits limits;
        limits.maxContentLength = 4096;
        limits.maxRequestLine = 1024;
        limits.maxHeaderLine = 1024;
        limits.maxHeaderBytes = 4096;
        made->setLimits(limits);
        return made;
    }();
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
        HttpRequestParser parser(*server, &reader, &writer, version);
        parser.doRequest();
        writer.flushBuffer();
        if (parser.mustClose()) break;
    }
    return 0;
}
