// Field reads per second and push throughput over the shared-memory object transport beside the
// same over HTTP on loopback, against one served tree of this process, in the same run. Rates are
// wall-clock (the server's threads do most of the work), and a push batch counts only once its
// last value has reached the field.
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
#include "served_probe.h"

namespace {

struct Served : ServedProbe {
    Served() : ServedProbe(true)
    {
        shm = new SharedMemoryServer();
        shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
        RemoteObjectsManager::registerSearch();
        name = Name(server->getName() + "/resources/root/probe");
    }
    Tavo::SharedPtr<SharedMemoryServer> shm;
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
    int marker = served().value();
    for (auto _ : state) {
        values[63] = ++marker;
        if (push->pushData(list) != STATUS_SUCCESS) {
            state.SkipWithError("push failed");
            break;
        }
        // Delivered: the batch's last value is in the field.
        int spins = 0;
        while (served().value() != marker && ++spins < 5000000) {
        }
        if (spins >= 5000000) {
            state.SkipWithError("push not delivered");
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
BENCHMARK(BM_FieldRead_SharedMemory)->UseRealTime();
BENCHMARK(BM_FieldRead_Http)->UseRealTime();
BENCHMARK(BM_Push64_SharedMemory)->UseRealTime();
BENCHMARK(BM_Push64_Http)->UseRealTime();

}  // namespace
