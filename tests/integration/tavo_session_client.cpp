// tavo_session_client: a test process that attaches to the machine root as a node session, as a
// model process does, and reports what it got. Never shipped.
//
//   tavo_session_client --master <port> [--serve] [--call <object name>]
//                       [--read <http|memory> <object name> <field>]
//                       [--write <http|memory> <object name> <field> <int value>]
//
// Prints "SESSION <port> <root full name>" once attached (root.info written beside the
// executable), or "ATTACH FAILED" and exits 2. The root serves its tree from its initialisation
// on, as a partition's does. --serve publishes the object "echo" (int field "value", method
// "twice": int in, int out) and prints "SERVING"; --call resolves the name over HTTP, calls
// "twice" with 21 and prints "CALLED <status> <result>"; --read resolves the name over the
// transport and prints "READ <status> <value> <ms>", --write sets the field and prints
// "WROTE <status> <ms>" (ms: the time the search and the operation took). Then it waits for a
// line "quit" (or the end) on stdin, releases its root and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "framework/descriptors/DescriptorHelper.h"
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
            d.addField("value", &Echo::value);
        });
    }
    Status twice(int number, int* result)
    {
        if (result) *result = 2 * number;
        return STATUS_SUCCESS;
    }
    int value = 7;
};

namespace {

struct FieldAccess {
    bool write = false;
    char const* transport = nullptr;
    char const* object = nullptr;
    char const* field = nullptr;
    int value = 0;
};

long long elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void accessField(FieldAccess const& access)
{
    auto start = std::chrono::steady_clock::now();
    I32 protocol = std::strcmp(access.transport, "memory") == 0 ? ObjectPtrsManager::Protocol::MEMORY
                                                                  : ObjectPtrsManager::Protocol::REMOTE;
    ObjectRef target =
        ObjectPtrsManager::getPointer(Name(access.object), static_cast<ObjectPtrsManager::Protocol::Type>(protocol));
    Status s = STATUS_FAILURE;
    int value = access.value;
    if (target.ptrInterface) {
        Instance data(&value, DescriptorHelper<int>::getDescriptor());
        s = access.write ? target.ptrInterface->setValue(String(access.field), data)
                         : target.ptrInterface->getValue(String(access.field), data);
    }
    if (access.write) std::printf("WROTE %d %lld\n", static_cast<int>(s), elapsedMs(start));
    else std::printf("READ %d %d %lld\n", static_cast<int>(s), value, elapsedMs(start));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    System::initialize();
    Echo::getClassDescriptor();
    int master = 0;
    bool serve = false;
    char const* call = nullptr;
    List<FieldAccess> accesses;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--read") == 0 && i + 3 < argc) {
            FieldAccess a;
            a.transport = argv[++i];
            a.object = argv[++i];
            a.field = argv[++i];
            accesses.pushBackItem(a);
            continue;
        }
        if (std::strcmp(argv[i], "--write") == 0 && i + 4 < argc) {
            FieldAccess a;
            a.write = true;
            a.transport = argv[++i];
            a.object = argv[++i];
            a.field = argv[++i];
            a.value = std::atoi(argv[++i]);
            accesses.pushBackItem(a);
            continue;
        }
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
        // The root serves its tree once initialised.
        if (!server || !server->isRunning()) return 3;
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
    for (FieldAccess const& access : accesses) accessField(access);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    holder.clear();
    std::printf("CLOSED\n");
    std::fflush(stdout);
    return 0;
}
