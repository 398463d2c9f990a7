// tavo_session_client: a test process that attaches to the machine root as a node session, as a
// model process does, and reports what it got. Never shipped.
//
//   tavo_session_client --master <port> [--serve] [--call <object name>]
//
// Prints "SESSION <port> <root full name>" once attached (root.info written beside the
// executable), or "ATTACH FAILED" and exits 2. --serve publishes the object "echo" (method
// "twice": int in, int out) and accepts clients on the session's port; --call resolves the name
// over HTTP, calls "twice" with 21 and prints "CALLED <status> <result>". Then it waits for a line
// "quit" (or the end) on stdin, releases its root and exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "network/HttpServer.h"

class Echo : public Object {
public:
    typedef Echo SelfType;
    typedef Empty OuterType;
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Echo>("SessionClientEcho", &Object::getClassDescriptor, [](GenericDescriptor<Echo>& d) {
            d.addMethod("twice", MethodBuilder::create(&Echo::twice));
        });
    }
    Status twice(int value, int* result)
    {
        if (result) *result = 2 * value;
        return STATUS_SUCCESS;
    }
};

int main(int argc, char** argv)
{
    System::initialize();
    Echo::getClassDescriptor();
    int master = 0;
    bool serve = false;
    char const* call = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--master") == 0 && i + 1 < argc) master = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--serve") == 0) serve = true;
        else if (std::strcmp(argv[i], "--call") == 0 && i + 1 < argc) call = argv[++i];
        else return 64;
    }
    if (master > 0) settings().get()->masterNodeHttpPort = master;

    Tavo::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
    if (!holder) {
        std::printf("ATTACH FAILED\n");
        std::fflush(stdout);
        return 2;
    }
    SessionRoot* root = static_cast<SessionRoot*>(holder->getAsRoot());
    root->saveInfosToFile();
    std::printf("SESSION %d %s\n", root->getHttpPort(), root->getName().getFullName().get());
    std::fflush(stdout);

    if (serve) {
        Echo* echo = new Echo();
        echo->parent = root;
        echo->setName(Name("echo"));
        Tavo::SharedPtr<HttpServer> server = root->getHttpServer();
        if (!server || server->acceptClients(root, &root->getDelegates(), root->getPushConnectionsManager()) != STATUS_SUCCESS)
            return 3;
        std::printf("SERVING\n");
        std::fflush(stdout);
    }
    if (call != nullptr) {
        ObjectRef target = ObjectPtrsManager::getPointer(Name(call), ObjectPtrsManager::Protocol::REMOTE);
        int result = 0;
        Status s = target.call(String("twice"), 21, &result);
        std::printf("CALLED %d %d\n", static_cast<int>(s), result);
        std::fflush(stdout);
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    holder.clear();
    std::printf("CLOSED\n");
    std::fflush(stdout);
    return 0;
}
