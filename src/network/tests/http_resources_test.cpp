// The resource handlers over a real connection: each request's answer is the console command's
// status and text in the handler's header; curl reads and writes a field; the edit page; the
// push stream writes field values into the tree.
#include <cstdio>
#include <thread>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/PushConnection.h"
#include "network/HttpProtocol.h"
#include "framework/reflection/StaticallyManagedInstance.h"
#include "network/HttpResourceParsers.h"
#include "network/tests/server_fixture.h"

namespace {

using namespace NetTest;

std::string request(char const* method, std::string const& url, std::string const& body = "",
                    std::string const& headers = "Requested-Format: text\r\n")
{
    std::string r = std::string(method) + " " + url + " HTTP/1.1\r\n" + headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string run(int port, std::string const& bytes)
{
    RawClient client(port);
    client.send(bytes);
    return client.readAnswer();
}

std::string shell(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

class HttpResourcesTest : public ServerFixture {};

TEST_F(HttpResourcesTest, ReadsAnswerWhatTheConsoleAnswers)
{
    std::string const g = objectName("/resources/root/g");
    char const* noCache = HttpProtocol::kNoCacheHeader;
    char const* plain = HttpProtocol::kPlainHeader;
    struct ReadCase {
        std::string request;
        std::string expected;
    };
    std::vector<ReadCase> cases = {
        {request("GET", "/resources/root/g&label"), consoleAnswer({"get", g, "label", "text"}, noCache)},
        {request("GET", "/resources/root/g"), consoleAnswer({"get", g, "/", "text"}, noCache)},
        {request("GET", "/resources/root/g/&count/"), consoleAnswer({"get", g, "count", "text"}, noCache)},
        {request("GET", "/resources/root/g&name"), consoleAnswer({"get", g, "name", "text"}, noCache)},
        {request("GET", "/resources/root/g&count", "", "Requested-Format: text\r\nRequested-LinkedObjectsMode: 2\r\n"),
         consoleAnswer({"get", g, "count", "text", "2"}, noCache)},
        {request("GET", "/resources"), consoleAnswer({"root", "text"}, noCache)},
        {request("GET", "/resources/"), consoleAnswer({"root", "text"}, noCache)},
        {request("GET", "/resources/root/none&count"),
         consoleAnswer({"get", objectName("/resources/root/none"), "count", "text"}, noCache)},
        {request("GET", "/types/int"), consoleAnswer({"type", "int", "text"}, plain)},
        {request("GET", "/commands/saveall"), consoleAnswer({"saveAll"}, noCache)},
    };
    for (ReadCase const& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.expected, run(port, c.request));
    }
    // The answer for a present field is a success, for an absent object a failure with its text.
    EXPECT_NE(std::string::npos, cases[0].expected.find("200 OK"));
    EXPECT_NE(std::string::npos, cases[7].expected.find("404 Not Found"));
}

TEST_F(HttpResourcesTest, AnAbsentFormatIsAnsweredAsAFailure)
{
    // The default browser format is "html"; without its encoder the answer says so.
    if (Serializer::getEncoderMaker(Serializer::Format::HTML) != nullptr) GTEST_SKIP() << "html encoder present";
    std::string answer = run(port, "GET /resources/root/g&count HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404 Not Found\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("format not available: html"));
}

TEST_F(HttpResourcesTest, WritesChangeTheTree)
{
    std::string const name = objectName("/resources/root/g");
    EXPECT_EQ(0u, run(port, request("PUT", "/resources/root/g&count", "5")).find("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(5, g->count);
    EXPECT_EQ(0u, run(port, request("PUT", "/resources/root/g&nosuch", "500")).find("HTTP/1.1 404 Not Found\r\n"));
    // Text passes as it came: UTF-8 in, the same bytes stored.
    EXPECT_EQ(0u, run(port, request("PUT", "/resources/root/g&label", "gr\xC3\xBC\xC3\x9F")).find("HTTP/1.1 200 OK"));
    EXPECT_EQ(std::string("gr\xC3\xBC\xC3\x9F"), g->label.get());

    EXPECT_EQ(5, g->count);

    // A method call with its arguments decoded from a JSON list of texts.
    std::string args = "json:[{\"version\":2},{\"List<String>\":[\"0\"]}]";
    std::string expected = consoleAnswer({"run", name, "refuse", "0"}, HttpProtocol::kPlainHeader);
    EXPECT_EQ(expected, run(port, request("PATCH", "/resources/root/g!refuse", args)));
    args = "json:[{\"version\":2},{\"List<String>\":[\"7\"]}]";
    EXPECT_EQ(consoleAnswer({"run", name, "refuse", "7"}, HttpProtocol::kPlainHeader),
              run(port, request("PATCH", "/resources/root/g!refuse", args)));
    EXPECT_NE(std::string::npos, expected.find("200 OK"));

    // A reply text with line ends stays one reply line (escaped), so the caller can parse it.
    g->label = "one\ntwo";
    args = "json:[{\"version\":2},{\"List<String>\":[\"__output__\"]}]";
    std::string reply = run(port, request("PATCH", "/resources/root/g!describe", args));
    EXPECT_NE(std::string::npos, reply.find("\r\n\r\n0\n0>one\\ntwo\n")) << reply;

    // Create and delete an item of a list field.
    EXPECT_EQ(0u, run(port, request("POST", "/resources/root/g&numbers", "native:7")).find("HTTP/1.1 200 OK")) << g->numbers.getCount();
    ASSERT_EQ(1, g->numbers.getCount());
    EXPECT_EQ(7, g->numbers[0]);
    EXPECT_EQ(0u, run(port, request("DELETE", "/resources/root/g&numbers/0")).find("HTTP/1.1 200 OK"));
    EXPECT_EQ(0, g->numbers.getCount());
}

// A write that fails is answered with the status that fits why, and says why: never a 404 for
// a request that names something, never a success, and the tree unchanged.
TEST_F(HttpResourcesTest, WriteFailuresAnswerTheStatusThatFitsThem)
{
    std::string const listOf = "json:[{\"version\":2},{\"List<String>\":[\"1\"]}]";
    struct FailedWrite {
        std::string request;
        std::string status;
        std::string reason;
    };
    std::vector<FailedWrite> const cases = {
        {request("PUT", "/resources/root/g&nosuch", "500"), "404 Not Found", "not found"},
        {request("PUT", "/resources/root/nosuch&count", "5"), "404 Not Found", "not found"},
        {request("PUT", "/resources/", "5"), "400 Bad Request", "no object named"},
        {request("PUT", "/resources/root/g&count", "many"), "400 Bad Request", ""},
        {request("DELETE", "/resources/"), "400 Bad Request", "no object named"},
        {request("DELETE", "/resources/root/nosuch"), "404 Not Found", "not found"},
        {request("DELETE", "/resources/root"), "403 Forbidden", "cannot be deleted"},
        {request("POST", "/resources/root/g&numbers", "text:1"), "400 Bad Request", "format not available: text"},
        {request("POST", "/resources/root/g&numbers", "1"), "400 Bad Request", "no format named"},
        {request("POST", "/resources/root/nosuch&numbers", "native:1"), "404 Not Found", "not found"},
        {request("PATCH", "/resources/root/g!add", "native:[1,2]"), "400 Bad Request", "format not available: native"},
        {request("PATCH", "/resources/root/g!add", "json:not json"), "400 Bad Request", "arguments not decoded"},
        {request("PATCH", "/resources/root/nosuch!add", listOf), "404 Not Found", "not found"},
        {request("PATCH", "/resources/root/g!nosuchmethod", listOf), "404 Not Found", "not found"},
        {request("PATCH", "/resources/root/g!refuse", "json:[{\"version\":2},{\"List<String>\":[\"1\",\"2\"]}]"),
         "400 Bad Request", "arguments"},
        // An argument that does not convert, whose text says "not found": the method is there.
        {request("PATCH", "/resources/root/g!refuse", "json:[{\"version\":2},{\"List<String>\":[\"not found\"]}]"),
         "400 Bad Request", "does not convert: not found"},
        // A method that fails saying nothing a status names.
        {request("PATCH", "/resources/root/g!refuse", "json:[{\"version\":2},{\"List<String>\":[\"7\"]}]"),
         "500 Internal Server Error", "7"},
        {request("PATCH", "/resources/root/push_connections_manager!openConnection", "json:[]",
                 "TavoRT-PushChannel: 0123456789abcdef0123456789abcdef\r\n"),
         "403 Forbidden", "push channel not known"},
        {request("POST", "/commands/edit/x", "text:3"), "404 Not Found", "not an object path: x"},
        {request("POST", "/commands/edit/resources/root/g", "yaml:count: 3"), "400 Bad Request", "format not available: yaml"},
        {request("POST", "/commands/edit/x", "abcdefghijklmnopq:{}"), "400 Bad Request", "no format named"},
        {request("POST", "/commands/edit/resources/root/nosuch", "text:TAVO-1.0 Object\r\n"), "404 Not Found", "not found"},
    };
    int const count = g->count;
    for (FailedWrite const& c : cases) {
        SCOPED_TRACE(c.request);
        std::string answer = run(port, c.request);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 " + c.status + "\r\n")) << answer;
        size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, body) << answer;
        EXPECT_LT(body + 4, answer.size()) << "a failure without its reason";
        EXPECT_NE(std::string::npos, answer.find(c.reason, body)) << answer;
    }
    LockScope hold(root->lock);
    EXPECT_EQ(0, g->numbers.getCount());
    EXPECT_EQ(count, g->count);
    EXPECT_EQ(g, root->getObject(Name(objectName("/resources/root/g").c_str())));
}

TEST_F(HttpResourcesTest, CurlReadsAndWritesAField)
{
    if (shell("command -v curl").empty()) GTEST_SKIP() << "curl not installed";
    std::string url = "'http://127.0.0.1:" + std::to_string(port) + "/resources/root/g&count?format=text'";
    // The connection threads write the field under the tree's lock: the test reads it so too.
    auto count = [&] {
        LockScope hold(root->lock);
        return g->count;
    };
    {
        LockScope hold(root->lock);
        g->count = 3;
    }
    std::string before = shell("curl -s --max-time 5 " + url);
    List<String> words;
    for (char const* w : {"get", "", "count", "text"}) words.pushBackItem(String(w));
    words[1] = String(objectName("/resources/root/g").c_str());
    String direct;
    ASSERT_EQ(STATUS_SUCCESS, Commands::run(words, direct));
    EXPECT_EQ(std::string(direct.get()), before);
    std::string code = shell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -X PUT --data-binary 42 " + url);
    EXPECT_EQ("200", code);
    EXPECT_EQ(42, count());
    std::string after = shell("curl -s --max-time 5 " + url);
    EXPECT_NE(std::string::npos, after.find("42")) << after;
}

TEST_F(HttpResourcesTest, EditPage)
{
    String page;
    HttpGetResourceRequestParser::getEditPage(page);
    int lines = 0;
    for (char c : page) lines += c == '\n';
    EXPECT_EQ(84, lines);
    String text("a</textarea><b>&\"x\" 100%");
    HttpGetResourceRequestParser::writeAsEdit(String("t<1>"), String("js'n"), text);
    std::string filled(text.get());
    EXPECT_NE(std::string::npos, filled.find(">a&lt;/textarea&gt;&lt;b&gt;&amp;&quot;x&quot; 100%</textarea>"));
    EXPECT_NE(std::string::npos, filled.find("<TITLE>t&lt;1&gt;</TITLE>"));
    EXPECT_NE(std::string::npos, filled.find("'js\\'n:'+document"));
    EXPECT_NE(std::string::npos, filled.find(" width:100%;"));
    EXPECT_EQ(std::string::npos, filled.find("%%"));
    String empty;
    HttpGetResourceRequestParser::writeAsEdit(String("t"), String("json"), empty);
    EXPECT_NE(std::string::npos, std::string(empty.get()).find("id=\"data\"></textarea>"));
    EXPECT_NE(std::string::npos, std::string(empty.get()).find("id=\"fields\"></TD>"));
    // Below the text, what the page knows of the class's fields, in either format.
    for (char const* served : {"[{\"version\":2},{\"Object\":{\"name\":\"a\"}}]", "TAVO-1.0 Object\r\nObject {\r\n}"}) {
        String object(served);
        HttpGetResourceRequestParser::writeAsEdit(String("t"), String("json"), object);
        EXPECT_NE(std::string::npos, std::string(object.get()).find("Kept as they are by a save: name, parent</TD>"))
            << served;
    }

    // Over the wire: a missing object still gets the page, with its error text escaped inside.
    std::string answer = run(port, request("GET", "/resources/root/none&count?edit=1"));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_NE(std::string::npos, answer.find("Cache-Control:no-cache"));
    EXPECT_NE(std::string::npos, answer.find("<textarea class=\"text_edit\" name=\"data\" id=\"data\">object not found"));
}

class HttpPushTest : public ServerFixture {
protected:
    unsigned openOn(char const* field)
    {
        ObjectPtr connection;
        unsigned id = 0;
        EXPECT_EQ(STATUS_SUCCESS, manager->openConnection(g->name, String(field),
                                                          Link<Descriptor>(DescriptorHelper<int>::getDescriptor()),
                                                          &connection, &id));
        return id;
    }
    static std::string message(U32 type, U32 id, std::initializer_list<int> values)
    {
        PushHeader header{type, id, static_cast<U32>(values.size() * sizeof(int))};
        std::string out(reinterpret_cast<char const*>(&header), sizeof header);
        for (int v : values) out.append(reinterpret_cast<char const*>(&v), sizeof v);
        return out;
    }
    // The condition is tested under the tree's lock, which the push writes take.
    bool waitFor(std::function<bool()> const& condition)
    {
        auto holds = [&] {
            LockScope hold(root->lock);
            return condition();
        };
        for (int i = 0; i < 300 && !holds(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holds();
    }
};

TEST_F(HttpPushTest, ValuesReachTheFieldUntilTheStreamEnds)
{
    unsigned id = openOn("count");
    RawClient client(port);
    client.send("PUT /push/ HTTP/1.1\r\n\r\n");
    std::string accepted = HttpProtocol::kPushAccepted;
    EXPECT_EQ(accepted, client.read(accepted.size()));
    client.send(message(1, id, {11, 12}));
    EXPECT_TRUE(waitFor([&] { return g->count == 12; }));
    // A message of another type keeps the selected connection.
    client.send(message(2, 0, {13}));
    EXPECT_TRUE(waitFor([&] { return g->count == 13; }));
    // The closing message ends the upload: the server closes.
    client.send(message(3, 0, {}));
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(HttpPushTest, BadMessagesEndTheUpload)
{
    struct BadCase {
        char const* name;
        std::function<std::string(unsigned)> bytes;
    };
    std::vector<BadCase> cases = {
        {"unknown id", [](unsigned id) { return message(1, id + 100, {5}); }},
        {"no connection selected", [](unsigned) { return message(2, 0, {5}); }},
        {"empty data message", [](unsigned id) { return message(1, id, {}); }},
        {"payload not a whole value", [](unsigned id) {
             std::string m = message(1, id, {5});
             reinterpret_cast<PushHeader*>(&m[0])->size = 3;
             return m.substr(0, sizeof(PushHeader) + 3);
         }},
    };
    for (BadCase const& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned id = openOn("count");
        g->count = 1;
        RawClient client(port);
        client.send("PUT /push/ HTTP/1.1\r\n\r\n");
        client.read(std::string(HttpProtocol::kPushAccepted).size());
        client.send(c.bytes(id));
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_EQ(1, g->count);
    }
}

TEST_F(HttpPushTest, AClosedConnectionEndsTheStream)
{
    unsigned id = openOn("count");
    RawClient client(port);
    client.send("PUT /push/ HTTP/1.1\r\n\r\n");
    client.read(std::string(HttpProtocol::kPushAccepted).size());
    client.send(message(1, id, {4}));
    ASSERT_TRUE(waitFor([&] { return g->count == 4; }));
    List<String> words;
    for (char const* w : {"run", "", "close"}) words.pushBackItem(String(w));
    ObjectPtr unused;
    // Close it by its reflected method, as a sender would.
    String connectionName;
    manager->mLock.acquire();
    for (auto const& entry : manager->mConnections)
        if (entry.index == id) connectionName = entry.value->name.toString();
    manager->mLock.release();
    words[1] = connectionName;
    String output;
    ASSERT_EQ(STATUS_SUCCESS, Commands::run(words, output)) << output.get();
    client.send(message(1, id, {9}));
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(4, g->count);
}

TEST_F(HttpPushTest, ShutdownEndsAnUploadAndReleasesTheManager)
{
    unsigned id = openOn("count");
    RawClient client(port);
    client.send("PUT /push/ HTTP/1.1\r\n\r\n");
    client.read(std::string(HttpProtocol::kPushAccepted).size());
    client.send(message(1, id, {8}));
    ASSERT_TRUE(waitFor([&] { return g->count == 8; }));
    server->shutdown();
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(nullptr, server->getPushConnectionsManager());
    EXPECT_EQ(nullptr, root->getObject(Name(objectName("/resources/root/push_connections_manager").c_str())));
    server->shutdown();
}

}  // namespace

namespace {

using namespace NetTest;

class HttpFunctorTest : public ServerFixture {};

TEST_F(HttpFunctorTest, PreparedReadsAndWritesOfResourceUrls)
{
    HttpProtocol::Version version = HttpProtocol::UNKNOWN;
    HttpRequestParser parser(*server, nullptr, nullptr, version);
    RootObjects::FunctorPtr f;
    String error;
    int storage = -1;
    Tavo::StaticallyManagedInstance holder(&storage, sizeof storage);
    for (std::string prefix : {std::string(), "http://" + std::string(server->getName().get())}) {
        SCOPED_TRACE(prefix);
        ASSERT_EQ(STATUS_SUCCESS, parser.makeFunctorForGetRequest(String((prefix + "/resources/root/g&count").c_str()),
                                                                  holder, f, error));
        f->exec();
        EXPECT_EQ(holder.getInstance().getData(), &g->count);
        ASSERT_EQ(STATUS_SUCCESS,
                  parser.makeFunctorForPutRequest(String((prefix + "/resources/root/g&count").c_str()), String("8"), f, error));
        {
            LockScope held(root->lock);
            f->exec();
        }
        EXPECT_EQ(8, g->count);
        g->count = 3;
    }
    EXPECT_EQ(STATUS_FAILURE, parser.makeFunctorForGetRequest(String("/types/int"), holder, f, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(STATUS_FAILURE, parser.makeFunctorForPutRequest(String("/resources/root/none&count"), String("1"), f, error));
    EXPECT_NE(std::string::npos, std::string(error.get()).find("object not found"));
}

}  // namespace

namespace {

using namespace NetTest;

class HttpEditSaveTest : public ServerFixture {
protected:
    int count()
    {
        LockScope hold(root->lock);
        return g->count;
    }
    // The body of the answer to a request.
    std::string bodyOf(std::string const& answer)
    {
        size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
};

// Saving from the edit page posts the text it shows to the path the page posts to: the object
// (or field) is written, an unchanged save succeeds, in text and in JSON.
TEST_F(HttpEditSaveTest, TheEditPageSavesTheObjectItShows)
{
    String page;
    HttpGetResourceRequestParser::getEditPage(page);
    std::string script(page.get());
    EXPECT_NE(std::string::npos, script.find("'/commands/edit'+window.location.pathname")) << "the save path";
    // The page posts the format it shows under the name the protocol version gives it.
    for (char const* format : {"text", "json", "json_noversion", "json_v1"}) {
        SCOPED_TRACE(format);
        std::string shown = bodyOf(
            run(port, request("GET", std::string("/resources/root/g?format=") + format, "", "")));
        ASSERT_FALSE(shown.empty());
        // What window.location.pathname gives on the page of "/resources/root/g".
        std::string saved = run(port, request("POST", "/commands/edit/resources/root/g", std::string(format) + ":" + shown, ""));
        EXPECT_EQ(0u, saved.find("HTTP/1.1 200 OK")) << saved;
        EXPECT_EQ(3, count());
        size_t at = shown.find('3');
        ASSERT_NE(std::string::npos, at) << shown;
        std::string changed = shown;
        changed[at] = '9';
        saved = run(port, request("POST", "/commands/edit/resources/root/g", std::string(format) + ":" + changed, ""));
        EXPECT_EQ(0u, saved.find("HTTP/1.1 200 OK")) << saved;
        EXPECT_EQ(9, count());
        LockScope hold(root->lock);
        g->count = 3;
    }
    // A field's page saves the field.
    std::string saved = run(port, request("POST", "/commands/edit/resources/root/g&count", "text:12", ""));
    EXPECT_EQ(0u, saved.find("HTTP/1.1 200 OK")) << saved;
    EXPECT_EQ(12, count());
}

}  // namespace
