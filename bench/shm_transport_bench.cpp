// Field reads per second and push throughput over the shared-memory object transport beside the
// same over HTTP on loopback, against one served tree of this process, in the same run.
#include <benchmark/benchmark.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "network/SharedMemoryServer.h"

namespace {

class Probe : public Object {
public:
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Probe>("ShmBench::Probe", &Object::getClassDescriptor,
                                [](GenericDescriptor<Probe>& d) { d.addField("value", &Probe::value); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int value = 42;
};

struct Served {
    Served()
    {
        Probe::getClassDescriptor();
        queue.startAutoProcessing();
        server = new HttpServer(1, 3);
        server->initialize(0);
        root = new RootObjects(server->getName() + "/resources/root");
        Probe* probe = new Probe();
        probe->parent = root;
        probe->setName(Name("probe"));
        manager = PushConnectionsManager::create(root);
        server->acceptClients(root, &queue, manager);
        shm = new SharedMemoryServer();
        shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
        RemoteObjectsManager::registerSearch();
        name = Name(server->getName() + "/resources/root/probe");
    }
    DeferredDelegates queue;
    Tavo::SharedPtr<HttpServer> server;
    Tavo::SharedPtr<SharedMemoryServer> shm;
    RootObjects* root;
    PushConnectionsManager* manager;
    Name name;
};

Served& served()
{
    static Served* s = new Served();
    return *s;
}

ObjectRef pointer(ObjectPtrsManager::Protocol::Type protocol)
{
    return ObjectPtrsManager::getPointer(served().name, protocol);
}

void fieldReads(benchmark::State& state, ObjectPtrsManager::Protocol::Type protocol)
{
    ObjectRef probe = pointer(protocol);
    if (!probe) {
        state.SkipWithError("object not reachable");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        if (probe.get(String("value"), value) != STATUS_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void pushes(benchmark::State& state, ObjectPtrsManager::Protocol::Type protocol)
{
    ObjectRef probe = pointer(protocol);
    Tavo::SharedPtr<PushConnection> push;
    if (probe) push = probe.openPushConnection<int>(String("value"));
    if (!push) {
        state.SkipWithError("push connection not opened");
        return;
    }
    int values[64] = {};
    InstanceList list(values, int(sizeof(int)), 64, DescriptorHelper<int>::getDescriptor());
    for (auto _ : state) {
        if (push->pushData(list) != STATUS_SUCCESS) {
            state.SkipWithError("push failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
    state.SetBytesProcessed(state.iterations() * int64_t(sizeof values));
}

void BM_FieldRead_SharedMemory(benchmark::State& s) { fieldReads(s, ObjectPtrsManager::Protocol::MEMORY); }
void BM_FieldRead_Http(benchmark::State& s) { fieldReads(s, ObjectPtrsManager::Protocol::REMOTE); }
void BM_Push64_SharedMemory(benchmark::State& s) { pushes(s, ObjectPtrsManager::Protocol::MEMORY); }
void BM_Push64_Http(benchmark::State& s) { pushes(s, ObjectPtrsManager::Protocol::REMOTE); }
BENCHMARK(BM_FieldRead_SharedMemory);
BENCHMARK(BM_FieldRead_Http);
BENCHMARK(BM_Push64_SharedMemory);
BENCHMARK(BM_Push64_Http);

}  // namespace
