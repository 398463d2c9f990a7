// The HTTP object protocol on the wire: each case sends request bytes on a fresh connection and
// expects exact answer bytes, then whether the server keeps the connection (a follow-up request
// answered in sync) or closes it.
#include "network/HttpProtocol.h"
#include "network/HttpRequestParserHelper.h"
#include "system/StringStream.h"
#include "network/tests/server_fixture.h"

namespace {

using namespace NetTest;

// Content-Length counts the body after the empty line: 27 characters, a line feed, 9, a line feed
// and 9 more make 47. A change to the body text or to the version range has to keep that sum
// right, since the cases compare whole answers byte for byte.
std::string const kInfo13 = std::string("HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\n"
                                        "Content-Length: 47\r\n\r\nSupported protocol versions\nminimum:1\nmaximum:3");
// Held as std::string so that a case can join answers with +, as in k100 + k404, and take the
// number of bytes to read from size(). The interim answer is expected ahead of the final one even
// though the body is sent along with the headers.
std::string const k100 = HttpProtocol::kContinue;
std::string const k400 = HttpProtocol::kBadRequest;
std::string const k404 = HttpProtocol::kFileNotFound;
// Expected both for a declared length of 1001 and for a chunked body whose sizes add up past the
// limit.
std::string const k413 = HttpProtocol::kPayloadTooLarge;
// Covers versions outside 1 to 3 and also values that are not plain decimal numbers, such as 3abc
// and 0x3.
std::string const k426 = HttpProtocol::kUpgradeRequired;
// Shared by three limits: the length of one header line, the number of lines and the bytes of the
// whole block. A case for one of them must therefore stay within the other two, or it proves
// nothing about its own.
std::string const k431 = HttpProtocol::kHeaderFieldsTooLarge;
// Stands for an unknown method, for a known method that a folder does not take (PUT on types, POST
// on files), and for a transfer coding other than chunked.
std::string const k501 = HttpProtocol::kNotImplemented;

struct WireCase {
    char const* name;
    std::string request;
    std::string answer;
    // The status alone does not decide this. A bad escape in a parameter gives k400 and keeps the
    // connection, because the end of the request is still known; a missing version gives k400 and
    // closes it. Likewise k501 keeps the connection for an unknown method but closes it for gzip,
    // where the end of the body cannot be told.
    bool closes;
};

class HttpProtocolTest : public ServerFixture {
protected:
    // The limits are low enough for short strings to cross them. The sizes written into the case
    // table depend on these numbers, so change both together.
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        // The limit applies to the running sum of chunks too: two chunks of hexadecimal 200 are
        // 512 + 512 = 1024 bytes, so the second size line is refused before any of its data has
        // been sent.
        l.maxContentLength = 1000;
        // The edge cases count the CR as part of the line but not the LF, which is why CR LF
        // leaves room for one character less than a bare LF.
        l.maxHeaderLine = 200;
        l.maxRequestLine = 300;
        l.maxHeaderBytes = 1000;
        // Reached before the byte budget by the shortest lines: 101 times the 4 bytes of "X:" and
        // CR LF is 404 bytes, far below 1000, so the refusal can come from the count alone.
        l.maxHeaderLines = 100;
        l.idleTimeoutMs = 2000;
        return l;
    }
};

std::string repeated(std::string const& line, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) all += line;
    return all;
}

// A request line of exactly `bytes` bytes through its CR LF, with or without parameters.
std::string requestLineOf(size_t bytes, bool params)
{
    // The fixed parts are subtracted from an unsigned size, so `bytes` must be at least 16 without
    // parameters and 20 with them, or the fill length wraps around. For 300 without parameters the
    // fill is 300 - 5 - 11 = 284 letters.
    std::string const start = params ? "GET /x?a=" : "GET /";
    std::string const end = " HTTP/1.1\r\n";
    return start + std::string(bytes - start.size() - end.size(), 'a') + end;
}

// A header line whose text (without its line end) is `length` characters.
std::string headerLineOf(size_t length, char const* lineEnd) { return "X: " + std::string(length - 3, 'a') + lineEnd; }

TEST_F(HttpProtocolTest, RequestBytesGiveAnswerBytes)
{
    // 308 characters of text, well past the 200 of a header line, while the block as a whole stays
    // under 1000 bytes.
    std::string const longHeader = "X-Long: " + std::string(300, 'a') + "\r\n";
    // The bounds at their edges (request line 300, header line 200, header block 1000 bytes):
    // a parameter's end is read twice and costs the request line one more byte; a header line
    // ending in CR LF holds 199 characters, one ending in a bare LF 200; the block's budget
    // counts every byte through the empty line.
    std::string const fullBlock = repeated(headerLineOf(199, "\r\n"), 4) + headerLineOf(192, "\r\n");
    // fullBlock is 4 × 201 + 194 = 998 bytes, and the empty line brings it to exactly 1000. The
    // case one byte over cuts the last CR LF, adds a letter and puts the line end back, giving
    // 1001 while that line still has just 193 characters. The NUL case passes its length of 26
    // explicitly, because a string built from the bare literal would end at the NUL.
    std::vector<WireCase> cases = {
        {"protocol information", "GET /protocol HTTP/1.1\r\n\r\n", kInfo13, false},
        {"version above the range", "GET / HTTP/1.1\r\nTavoRT-Protocol: 4\r\nTavoRT-TryConnecting: \r\n\r\n", k426, false},
        {"version below the range", "GET / HTTP/1.1\r\nTavoRT-Protocol: 0\r\nTavoRT-TryConnecting: \r\n\r\n", k426, false},
        {"probe in range", "GET / HTTP/1.1\r\nTavoRT-Protocol: 3\r\nTavoRT-TryConnecting: \r\n\r\n", kInfo13, false},
        {"version with trailing text", "GET / HTTP/1.1\r\nTavoRT-Protocol: 3abc\r\nTavoRT-TryConnecting: \r\n\r\n", k426, false},
        {"version in hexadecimal", "GET / HTTP/1.1\r\nTavoRT-Protocol: 0x3\r\nTavoRT-TryConnecting: \r\n\r\n", k426, false},
        {"linked objects mode with trailing text", "GET / HTTP/1.1\r\nRequested-LinkedObjectsMode: 1x\r\n\r\n", k400, true},
        {"linked objects mode out of range", "GET / HTTP/1.1\r\nRequested-LinkedObjectsMode: 3\r\n\r\n", k400, true},
        {"root without probe is a file", "GET / HTTP/1.1\r\n\r\n", k404, false},
        {"single segment is a file", "GET /index.html HTTP/1.1\r\n\r\n", k404, false},
        {"lower-case method", "get /resources HTTP/1.1\r\n\r\n", k501, false},
        {"unknown method", "BREW /resources HTTP/1.1\r\n\r\n", k501, false},
        {"HEAD is GET without its body", "HEAD /protocol HTTP/1.1\r\n\r\n", kInfo13.substr(0, kInfo13.find("\r\n\r\n") + 4),
         false},
        {"unknown command", "GET /commands/other HTTP/1.1\r\n\r\n", k501, false},
        {"types by PUT", "PUT /types/int HTTP/1.1\r\n\r\n", k501, false},
        {"types without a name", "GET /types/ HTTP/1.1\r\n\r\n", k501, false},
        {"files by POST", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", k501, false},
        {"expect continue", "GET / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab", k100 + k404, false},
        {"CR LF before the request line is skipped", "\r\nGET / HTTP/1.1\r\n\r\n", k404, false},
        {"bare LF line ends keep the headers", "GET / HTTP/1.1\nContent-Length: 2\n\nab", k404, false},
        {"lower-case content-length frames the body", "GET / HTTP/1.1\r\ncontent-length: 3\r\n\r\nGET", k404, false},
        {"Content-length", "GET / HTTP/1.1\r\nContent-length: 3\r\n\r\nGET", k404, false},
        {"bad escape in a parameter", "GET /resources?a=%zz HTTP/1.1\r\n\r\n", k400, false},
        {"escape cut by the blank", "GET /resources?a=% HTTP/1.1\r\n\r\n", k400, false},
        {"escape cut after one digit", "GET /resources?a=%4 HTTP/1.1\r\n\r\n", k400, false},
        {"empty method", " / HTTP/1.1\r\n\r\n", k400, true},
        {"missing version", "GET /\r\n\r\n", k400, true},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", k400, true},
        {"junk after the version", "GET / HTTP/1.1 x\r\n\r\n", k400, true},
        {"a version of three digits", "GET / HTTP/1.10\r\n\r\n", k400, true},
        {"CR after the method", "GET\r/ HTTP/1.1\r\n\r\n", k400, true},
        {"CR after the target", "GET /\rHTTP/1.1\r\n\r\n", k400, true},
        {"request line too long", "GET /" + std::string(400, 'a') + " HTTP/1.1\r\n\r\n", k400, true},
        {"header line too long", "GET / HTTP/1.1\r\n" + longHeader + "\r\n", k431, true},
        {"as many header lines as allowed", "GET / HTTP/1.1\r\n" + repeated("X:\r\n", 100) + "\r\n", k404, false},
        {"one header line too many", "GET / HTTP/1.1\r\n" + repeated("X:\r\n", 101) + "\r\n", k431, true},
        {"too many header lines", "GET / HTTP/1.1\r\n" + repeated("X:\r\n", 200) + "\r\n", k431, true},
        {"header block past its budget", "GET / HTTP/1.1\r\n" + repeated("X-Part: " + std::string(150, 'a') + "\r\n", 8) + "\r\n", k431,
         true},
        {"body too large", "PUT /resources/root/g&count HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", k413, true},
        {"negative length", "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", k400, true},
        {"non-numeric length", "GET / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", k400, true},
        {"two different lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", k400, true},
        {"empty chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", k404, false},
        {"chunked body with extensions and trailers",
         "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", k404,
         false},
        {"chunked body past the limit",
         "PUT /resources/root/g&count HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, '1') +
             "\r\n200\r\n",
         k413, true},
        {"a chunk size that is no number", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", k400, true},
        {"another transfer coding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", k501, true},
        {"chunks and a length", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", k400,
         true},
        {"a folded header line", "GET / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 3\r\n\r\nGET", k400, true},
        {"a blank before the colon", "GET / HTTP/1.1\r\nContent-Length : 3\r\n\r\nGET", k400, true},
        {"a header line without a colon", "GET / HTTP/1.1\r\nContent-Length 3\r\n\r\n", k400, true},
        {"expect continue on a closing connection",
         "GET / HTTP/1.1\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab", k100 + k404, true},
        {"NUL in a header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), k400, true},
        {"a request line as long as allowed", requestLineOf(300, false) + "\r\n", k404, false},
        {"a request line one byte too long", requestLineOf(301, false) + "\r\n", k400, true},
        {"parameters in a request line as long as allowed", requestLineOf(299, true) + "\r\n", k404, false},
        {"parameters in a request line one byte too long", requestLineOf(300, true) + "\r\n", k400, true},
        {"a header line as long as allowed", "GET / HTTP/1.1\r\n" + headerLineOf(199, "\r\n") + "\r\n", k404, false},
        {"a header line one character too long", "GET / HTTP/1.1\r\n" + headerLineOf(200, "\r\n") + "\r\n", k431, true},
        {"a bare LF header line as long as allowed", "GET / HTTP/1.1\n" + headerLineOf(200, "\n") + "\n", k404, false},
        {"a bare LF header line one character too long", "GET / HTTP/1.1\n" + headerLineOf(201, "\n") + "\n", k431,
         true},
        {"a header block as large as allowed", "GET / HTTP/1.1\r\n" + fullBlock + "\r\n", k404, false},
        {"a header block one byte too large", "GET / HTTP/1.1\r\n" + fullBlock.substr(0, fullBlock.size() - 2) + "a\r\n\r\n",
         k431, true},
        {"pipelined requests are answered in order",
         "GET / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /protocol HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\nHEAD /protocol HTTP/1.1\r\n\r\n",
         k404 + kInfo13 + k404 + kInfo13.substr(0, kInfo13.find("\r\n\r\n") + 4), false},
    };
    for (WireCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per case keeps unread bytes and a settled protocol version from
        // reaching the next case.
        RawClient client(port);
        ASSERT_TRUE(client.isOpen());
        client.send(c.request);
        // Reads no more than the expected size, so surplus bytes go unnoticed here and instead
        // spoil the follow-up answer. That is how a body wrongly sent for HEAD would show,
        // although its headers still announce 47 bytes.
        EXPECT_EQ(c.answer, client.read(c.answer.size()));
        if (c.closes) {
            EXPECT_TRUE(client.closedByPeer());
        } else {
            // Shows that the server consumed exactly one request. Had it ignored "content-length:
            // 3", the leftover GET would run into this line and form the method GETGET, answered
            // by k501 instead of k404.
            client.send("GET / HTTP/1.1\r\n\r\n");
            EXPECT_EQ(k404, client.read(k404.size())) << "the connection lost its place";
        }
    }
}

TEST_F(HttpProtocolTest, VersionIsSettledOncePerConnection)
{
    // One connection serves the whole test because the version belongs to it, and the order of the
    // requests matters: the refused version has to come before the accepted one.
    RawClient client(port);
    // /protocol settles nothing; a refused version leaves it unset.
    client.send("GET /protocol HTTP/1.1\r\nTavoRT-Protocol: 9\r\n\r\n");
    EXPECT_EQ(kInfo13, client.read(kInfo13.size()));
    client.send("GET / HTTP/1.1\r\nTavoRT-Protocol: 9\r\nTavoRT-TryConnecting: \r\n\r\n");
    // Version 9 lies above the maximum of 3. The refusal must leave the connection open, as the
    // next request uses it again.
    EXPECT_EQ(k426, client.read(k426.size()));
    client.send("GET / HTTP/1.1\r\nTavoRT-Protocol: 2\r\nTavoRT-TryConnecting: \r\n\r\n");
    // The answer lists the supported range, not the version just chosen, so it is the same text
    // for 2 as for any accepted version.
    EXPECT_EQ(kInfo13, client.read(kInfo13.size()));
    // Later versions on the connection are ignored.
    client.send("GET / HTTP/1.1\r\nTavoRT-Protocol: 9\r\nTavoRT-TryConnecting: \r\n\r\n");
    // The same request got k426 above; the difference comes from version 2 having been settled in
    // between.
    EXPECT_EQ(kInfo13, client.read(kInfo13.size()));
}

// Asks for plain "json" under different versions and expects the same bytes as the concrete format
// that this version stands for. A connection that names no version is treated like version 1.
TEST_F(HttpProtocolTest, JsonMeansTheConnectionsVersion)
{
    struct VersionCase {
        // A complete header line with its CR LF, or empty. The request adds one more CR LF, which
        // then ends the header block in both cases.
        char const* header;
        char const* format;
    };
    std::vector<VersionCase> cases = {
        {"", "json_noversion"},
        {"TavoRT-Protocol: 1\r\n", "json_noversion"},
        {"TavoRT-Protocol: 2\r\n", "json_v1"},
        {"TavoRT-Protocol: 3\r\n", "json"},
    };
    for (VersionCase const& c : cases) {
        SCOPED_TRACE(c.format);
        // The version is settled once per connection, so a shared client would carry one case's
        // version into the next.
        RawClient client(port);
        client.send(std::string("GET /resources/root/g&count?format=json HTTP/1.1\r\n") + c.header + "\r\n");
        // The expected answer is made from the same "get" on the same element, but with the
        // concrete format name, which also selects the content type.
        std::string expected =
            consoleAnswer({"get", objectName("/resources/root/g"), "count", c.format}, HttpProtocol::kNoCacheHeader,
                          nullptr, HttpProtocol::contentTypeOf(String(c.format)));
        EXPECT_EQ(expected, client.readAnswer());
    }
}

TEST_F(HttpProtocolTest, ParametersAndPaths)
{
    HttpProtocol::Version version = HttpProtocol::UNKNOWN;
    TextReader reader;
    Writer writer;
    HttpRequestParser parser(*server, &reader, &writer, version);
    struct ParamCase {
        // The text after the question mark. Its trailing blank ends the target, so the protocol
        // version can be appended directly.
        char const* text;
        std::vector<std::pair<std::string, std::string>> params;
    };
    // A repeated name keeps its last value. A plus becomes a blank in a value but stays a plus in
    // a name. An entry without a name or without "=" is dropped without an error. A name runs up
    // to "=", so "flag&x=1" yields one parameter called "flag&x".
    std::vector<ParamCase> cases = {
        {"a=1&a=2 ", {{"a", "2"}}},
        {"x+y=a+b ", {{"x+y", "a b"}}},
        {"=v ", {}},
        {"flag ", {}},
        {"flag&x=1 ", {{"flag&x", "1"}}},
        {"v=%41%62 ", {{"v", "Ab"}}},
    };
    for (ParamCase const& c : cases) {
        SCOPED_TRACE(c.text);
        String text(c.text);
        StringStream stream(&text);
        reader.setStreamSource(&stream);
        HttpParams params;
        HttpRequestParser fresh(*server, &reader, &writer, version);
        // The line budget is set by analyseRequest; a whole request line reaches the parameters.
        String line = String("GET /x?") + c.text + "HTTP/1.1\r\n";
        StringStream lineStream(&line);
        reader.setStreamSource(&lineStream);
        String method, folder, url, path;
        ASSERT_EQ(STATUS_SUCCESS, fresh.analyseRequest(method, folder, url, params, path));
        // Comparing the count catches extra entries, which the lookups below would miss; for "=v"
        // and "flag" it is the whole check.
        ASSERT_EQ(static_cast<int>(c.params.size()), params.getCount());
        for (auto const& p : c.params) {
            String const* value = params.findValue(String(p.first.c_str()));
            ASSERT_NE(nullptr, value) << p.first;
            EXPECT_EQ(p.second, std::string(value->getBegin(), value->getCount()));
        }
        // The reader outlives this iteration but lineStream does not, so the reader must let go of
        // it before the scope ends.
        reader.setStreamSource(nullptr);
    }
    struct PathCase {
        char const* url;
        char const* folder;
        char const* path;
    };
    // A lone segment is a file unless it names a known folder, so "/resources" is a folder with an
    // empty path while "/index.html" belongs to "files". Just one leading slash is removed: "//x"
    // has an empty first segment and becomes the file "/x".
    std::vector<PathCase> paths = {
        {"/", "files", "default.htm"},
        {"/resources", "resources", ""},
        {"/protocol", "protocol", ""},
        {"/resources/", "resources", ""},
        {"/resources/root/g&count", "resources", "root/g&count"},
        {"/index.html", "files", "index.html"},
        {"//x", "files", "/x"},
    };
    for (PathCase const& c : paths) {
        String folder, path;
        HttpRequestParser::folderAndPathFromUrl(String(c.url), folder, path);
        EXPECT_EQ(std::string(c.folder), folder.get()) << c.url;
        EXPECT_EQ(std::string(c.path), std::string(path.getBegin(), path.getCount())) << c.url;
    }
}

TEST(HttpRequestParserHelperTest, ObjectElementAndBodySplits)
{
    struct SplitCase {
        char const* text;
        char separator;
        char const* object;
        char const* element;
    };
    // A slash before the separator or at the end of the element is trimmed. Escapes are decoded,
    // so %2F becomes a real slash, but a malformed one such as %zz or %4 stays as written, whereas
    // in a request parameter it is answered by k400. A character other than the given separator
    // does not split: "g&add" stays whole under '!'.
    std::vector<SplitCase> splits = {
        {"/resources/root/g&count", '&', "/resources/root/g", "count"},
        {"/resources/root/g/&count/", '&', "/resources/root/g", "count"},
        {"/resources/a%2Fb", '&', "/resources/a/b", ""},
        {"/resources/a%zz", '&', "/resources/a%zz", ""},
        {"/resources/a%4", '&', "/resources/a%4", ""},
        {"/resources/root/g!add", '!', "/resources/root/g", "add"},
        {"/resources/root/g&add", '!', "/resources/root/g&add", ""},
        {"", '&', "", ""},
    };
    for (SplitCase const& c : splits) {
        String object, element;
        // Success is expected for malformed escapes and for empty text as well, so the status does
        // not tell whether an element was found; an empty element does.
        EXPECT_EQ(STATUS_SUCCESS, HttpRequestParserHelper::getObjectAndElement(String(c.text), object, element, c.separator));
        EXPECT_EQ(std::string(c.object), std::string(object.getBegin(), object.getCount())) << c.text;
        EXPECT_EQ(std::string(c.element), std::string(element.getBegin(), element.getCount())) << c.text;
    }
    struct BodyCase {
        char const* body;
        char const* format;
        char const* data;
    };
    // The first colon splits, so later colons belong to the data. The format name may have up to
    // 16 characters: the one ending in p is accepted, the one ending in q has 17 and leaves both
    // results empty, just as a missing colon does.
    std::vector<BodyCase> bodies = {
        {"json:{\"a\":1}", "json", "{\"a\":1}"},
        {"json:a:b", "json", "a:b"},
        {":rest", "", "rest"},
        {"nocolon", "", ""},
        {"abcdefghijklmnopq:x", "", ""},
        {"abcdefghijklmnop:x", "abcdefghijklmnop", "x"},
    };
    for (BodyCase const& c : bodies) {
        String format, data;
        HttpRequestParserHelper::getContentAsSerializedData(String(c.body), format, data);
        EXPECT_EQ(std::string(c.format), std::string(format.getBegin(), format.getCount())) << c.body;
        EXPECT_EQ(std::string(c.data), std::string(data.getBegin(), data.getCount())) << c.body;
    }
    // The number must follow a single colon and be plain decimal to its end. Everything else gives
    // -1: no colon, a second colon, trailing text, hexadecimal or nothing after the colon.
    EXPECT_EQ(1, getVersionNumber(String("minimum:1")));
    EXPECT_EQ(-1, getVersionNumber(String("minimum1")));
    EXPECT_EQ(-1, getVersionNumber(String("a:b:1")));
    EXPECT_EQ(-1, getVersionNumber(String("minimum:1x")));
    EXPECT_EQ(-1, getVersionNumber(String("minimum:0x10")));
    EXPECT_EQ(-1, getVersionNumber(String("minimum:")));
}

}  // namespace
