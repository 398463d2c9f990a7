// Test helper: an HttpServer on a system-chosen loopback port serving a small reflected tree
// (the console tests' Gadget and Widget under a root named "<server name>/resources/root"), with its deferred
// delegates and push connections manager, and a raw TCP client that sends bytes and reads them.
//
//   <address>:<port>/resources/root/g      Gadget  count 3, label "lamp"
//   <address>:<port>/resources/root/w      Widget
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/tests/console_fixture.h"
#include "network/HttpProtocol.h"
#include "network/HttpRequestParserHelper.h"
#include "network/HttpServer.h"
#include "system/Commands.h"
#include "system/SharedPtr.h"
#include "system/Socket.h"

namespace NetTest {

using ConsoleTest::Gadget;
using ConsoleTest::Widget;

// A plain TCP client for byte-exact exchanges.
class RawClient {
public:
    explicit RawClient(int port) { mSocket.open("127.0.0.1", port); }
    bool isOpen() const { return mSocket.getHandle() != -1; }
    void send(std::string const& bytes) { mSocket.write(bytes.data(), static_cast<int>(bytes.size())); }
    // Reads until `count` bytes came, the peer closed or timeoutMs of silence passed.
    std::string read(size_t count, int timeoutMs = 3000)
    {
        std::string out;
        char buffer[4096];
        while (out.size() < count) {
            bool ready = false;
            if (mSocket.waitForData(ready, timeoutMs) != STATUS_SUCCESS || !ready) break;
            int received = 0;
            int want = static_cast<int>(std::min(sizeof buffer, count - out.size()));
            if (mSocket.read(buffer, want, received) != STATUS_SUCCESS) break;
            out.append(buffer, received);
        }
        return out;
    }
    // One answer: the head up to the empty line, then Content-Length bytes.
    std::string readAnswer(int timeoutMs = 3000)
    {
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            std::string c = read(1, timeoutMs);
            if (c.empty()) return out;
            out += c;
        }
        size_t at = out.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
        return out + read(length, timeoutMs);
    }
    // True when the server closed the connection (within the time).
    bool closedByPeer(int timeoutMs = 3000)
    {
        bool ready = false;
        Status s = mSocket.waitForData(ready, timeoutMs);
        return s != STATUS_SUCCESS;
    }
    Socket& socket() { return mSocket; }

private:
    Socket mSocket;
};

class ServerFixture : public ::testing::Test {
protected:
    virtual HttpServerLimits limits() const { return HttpServerLimits(); }

    void SetUp() override
    {
        Gadget::getClassDescriptor();
        Widget::getClassDescriptor();
        ASSERT_EQ(STATUS_SUCCESS, queue.startAutoProcessing());
        server = new HttpServer(1, 3);
        server->setLimits(limits());
        ASSERT_EQ(STATUS_SUCCESS, server->initialize(0));
        port = server->getPort();
        // The tree is named where the server listens, as a process root is.
        root = new RootObjects(server->getName() + "/resources/root");
        g = ConsoleTest::makeChild<Gadget>(root, "g");
        g->count = 3;
        g->label = "lamp";
        w = ConsoleTest::makeChild<Widget>(root, "w");
        manager = PushConnectionsManager::create(root);
        ASSERT_NE(nullptr, manager);
        ASSERT_EQ(STATUS_SUCCESS, server->acceptClients(root, &queue, manager));
    }
    void TearDown() override
    {
        if (server) server->shutdown();
        server.clear();
        queue.stopAutoProcessing();
        if (root) {
            root->deleteAllObjects();
            delete root;
        }
    }

    // The full name the server gives an object of the tree.
    std::string objectName(char const* path) const { return std::string(server->getName().get()) + path; }
    // What the console answers for the words, as a handler answer with the header template: a
    // success in the content type given, a failure as text.
    static std::string consoleAnswer(std::initializer_list<std::string> words, char const* header,
                                     Status* status = nullptr, char const* type = HttpProtocol::kTextType)
    {
        List<String> list;
        for (std::string const& w : words) list.pushBackItem(String(w.c_str()));
        String output;
        Status s = Commands::run(list, output);
        if (status) *status = s;
        std::string body(output.getBegin(), output.getCount());
        // A failure carries the status its text names, as the server's handlers answer it.
        String head = String::format(header, s == STATUS_SUCCESS ? "200 OK" : HttpRequestParserHelper::failureStatusLine(output),
                                     output.getCount(),
                                     s == STATUS_SUCCESS ? type : HttpProtocol::kTextType);
        return std::string(head.get()) + body;
    }

    RootObjects* root = nullptr;
    Gadget* g = nullptr;
    Widget* w = nullptr;
    DeferredDelegates queue;
    Tavo::SharedPtr<HttpServer> server;
    PushConnectionsManager* manager = nullptr;
    int port = 0;
};

}  // namespace NetTest
