// Two processes over shared memory: a forked child serves a small object tree (HTTP object
// server and shared-memory server); the parent finds an object through the MEMORY search, reads
// and writes fields, calls a method and pushes values, then kills the child: the parent's
// requests end with a failure within a bounded time and no segment or event is left behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/tests/console_fixture.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "network/SharedMemoryObjects.h"
#include "network/SharedMemoryServer.h"

namespace {

bool isQueueName(std::string const& n)
{
    return n.find("tavo_") == 0 || n.find("__avail") != std::string::npos || n.find("__ready") != std::string::npos;
}

std::set<std::string> tavoNames()
{
    std::set<std::string> names;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            if (isQueueName(n)) names.insert(n);
        }
        closedir(dir);
    }
    return names;
}

// The queue segments and events this process has mapped: the names of this run's queues, told
// apart from those other processes of the machine create meanwhile.
std::set<std::string> mappedQueueNames()
{
    std::set<std::string> names;
    std::ifstream maps("/proc/self/maps");
    std::string const prefix = "/dev/shm/";
    for (std::string line; std::getline(maps, line);) {
        size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        std::string n = line.substr(at + prefix.size());
        n = n.substr(0, n.find(' '));
        if (isQueueName(n)) names.insert(n);
    }
    return names;
}

// The child: serves until killed; writes its HTTP port to the pipe.
[[noreturn]] void serve(int out)
{
    ConsoleTest::Gadget::getClassDescriptor();
    DeferredDelegates queue;
    queue.startAutoProcessing();
    Tavo::SharedPtr<HttpServer> http(new HttpServer(1, 3));
    if (http->initialize(0) != STATUS_SUCCESS) _exit(2);
    RootObjects* root = new RootObjects(http->getName() + "/resources/root");
    ConsoleTest::Gadget* g = ConsoleTest::makeChild<ConsoleTest::Gadget>(root, "g");
    g->count = 3;
    PushConnectionsManager* manager = PushConnectionsManager::create(root);
    if (manager == nullptr || http->acceptClients(root, &queue, manager) != STATUS_SUCCESS) _exit(3);
    Tavo::SharedPtr<SharedMemoryServer> shm(new SharedMemoryServer());
    shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
    int port = http->getPort();
    if (write(out, &port, sizeof port) != sizeof port) _exit(4);
    for (;;) pause();
}

TEST(SharedMemoryTwoProcessTest, fieldsMethodsAndPushesSurviveThePeersDeath)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing outlives the test, even when the parent fails half-way.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(pipeFds[0]);
        serve(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    int port = 0;
    ASSERT_EQ(ssize_t(sizeof port), read(pipeFds[0], &port, sizeof port));
    ::close(pipeFds[0]);
    std::set<std::string> ours;
    {
        DeferredDelegates queue;
        ASSERT_EQ(STATUS_SUCCESS, queue.startAutoProcessing());
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::MEMORY);
        // The client reaches the peer's manager over HTTP first, as a process root does.
        RemoteObjectsManager::registerSearch();
        SharedMemoryObjectsManager::registerSearch(String("127.0.0.1"), &queue);
        std::string address = "127.0.0.1:" + std::to_string(port) + "/resources/root/g";
        ObjectRef gadget = ObjectPtrsManager::getPointer(Name(String(address.c_str())), ObjectPtrsManager::Protocol::MEMORY);
        ASSERT_TRUE(static_cast<bool>(gadget));
        int count = 0;
        EXPECT_EQ(0, int(gadget.get(String("count"), count)));
        EXPECT_EQ(3, count);
        int sum = 0;
        EXPECT_EQ(0, int(gadget.call(String("add"), 20, 22, &sum)));
        EXPECT_EQ(42, sum);
        String label("over shared memory");
        Instance labelValue(&label, DescriptorHelper<String>::getDescriptor());
        EXPECT_EQ(0, int(gadget.ptrInterface->setValue(String("label"), labelValue)));
        String back;
        EXPECT_EQ(0, int(gadget.get(String("label"), back)));
        EXPECT_EQ(std::string("over shared memory"), std::string(back.getBegin(), back.getCount()));

        Tavo::SharedPtr<PushConnection> push = gadget.openPushConnection<int>(String("count"));
        ASSERT_TRUE(static_cast<bool>(push));
        int values[3] = {5, 6, 7};
        EXPECT_EQ(0, int(push->pushData(InstanceList(values, int(sizeof(int)), 3, DescriptorHelper<int>::getDescriptor()))));
        bool pushed = false;
        for (int i = 0; i < 300 && !pushed; ++i) {
            int now = 0;
            pushed = gadget.get(String("count"), now) == 0 && now == 7;
            if (!pushed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(pushed);
        ours = mappedQueueNames();

        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The command and the push channel are separate connections, each told of the death by
        // its own monitor thread, in no set order: each must fail on its own within the bound (a
        // failure that only came from a write time-out is too late).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto failsInTime = [&deadline](auto attempt) {
            for (;;) {
                bool failed = attempt() != 0;
                if (failed || std::chrono::steady_clock::now() >= deadline)
                    return failed && std::chrono::steady_clock::now() < deadline;
                std::this_thread::yield();
            }
        };
        EXPECT_TRUE(failsInTime([&gadget] {
            int now = 0;
            return int(gadget.get(String("count"), now));
        }));
        EXPECT_TRUE(failsInTime([&push, &values] {
            return int(push->pushData(InstanceList(values, int(sizeof(int)), 1, DescriptorHelper<int>::getDescriptor())));
        }));
        push.clear();
        gadget = ObjectRef();
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::MEMORY);
        queue.stopAutoProcessing();
    }
    // Every name this run made is gone, the dead creator's included.
    EXPECT_FALSE(ours.empty());
    std::set<std::string> after = tavoNames();
    for (std::string const& n : ours) EXPECT_EQ(0u, after.count(n)) << n;
}

}  // namespace
