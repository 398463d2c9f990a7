// The test partition with the real exchange manager and a shared-memory exchanger whose peer is
// another process. "ShmPeerIO" is the initiator of a non-Bolt pair: it starts the peer program
// (TAVO_TEST_SHM_PEER) with the pair's link data, offers the model a value on its point "out" and
// takes one on "in"; the peer steps the other side (tavo_shm_exchanger_peer.cpp). The model steps
// through the pair's waits, so a peer that dies or stalls is a lost link of a real run.
// For the process-level test only; never shipped.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dil/manager/SyncExchangerManager.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "dil/subsystem/SharedMemoryExchangers.h"
#include "executive/TavoMain.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "dil/manager/tests/local_root.h"
#include "startup_doubles_fixture.h"

extern char** environ;

namespace {

class ShmPeerIO : public Tavo::SharedMemoryExchangerNonBoltToNonBolt {
public:
    explicit ShmPeerIO(Tavo::ExchangerId const& id) : SharedMemoryExchangerNonBoltToNonBolt(id) {}
    // The points are this process's own: the pair carries the steps, not these values.
    Tavo::DataPoint::QueryResult getDataPoint(String const& pointId, Tavo::InOrOut::Type direction) override {
        Descriptor const* d = DescriptorHelper<double>::getDescriptor();
        Tavo::SharedPtr<Tavo::DataPoint::ExtraData> none;
        if (pointId == "out" && direction == Tavo::InOrOut::OUTPUT)
            return Tavo::DataPoint::QueryResult(Instance(&offered, d), &mInputGroup, none, 1);
        if (pointId == "in" && direction == Tavo::InOrOut::INPUT)
            return Tavo::DataPoint::QueryResult(Instance(&received, d), &mOutputGroup, none, 1);
        return Tavo::DataPoint::QueryResult();
    }
    Tavo::Connection* executeCreateConnection(Tavo::ConnectionPoint const& point, DataPointInfo const& info,
                                              Tavo::DataPoint::QueryResult const& result, Tavo::InOrOut::Type direction,
                                              Tavo::Modifiers::Modifier const& modifier) override {
        return SyncExchanger::executeCreateConnection(point, info, result, direction, modifier);
    }
    double offered = 7.0;
    double received = 0.0;
};

class ShmPeerFactory : public Tavo::SyncExchangerAbstractFactory {
public:
    Tavo::SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override {
        char const* peer = std::getenv("TAVO_TEST_SHM_PEER");
        ShmPeerIO* e = new ShmPeerIO(id);
        if (peer == nullptr || e->prepareInitiator() != STATUS_SUCCESS) {
            delete e;
            return nullptr;
        }
        List<Guid> link;
        e->getLinkData(link);
        std::string texts[3];
        for (int i = 0; i < 3 && i < link.getCount(); ++i) {
            String t = link[i].toString();
            texts[i].assign(t.getBegin(), static_cast<size_t>(t.getCount()));
        }
        char* argv[] = {const_cast<char*>(peer), texts[0].data(), texts[1].data(), texts[2].data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, peer, nullptr, nullptr, argv, environ) != 0) {
            delete e;
            return nullptr;
        }
        return e;
    }
};

}  // namespace

int main(int argc, char** argv) {
    static ShmPeerFactory factory;
    SyncExchangerManager::registerFactory(String("ShmPeerIO"), &factory);
    TavoSyncExchangerManager::setRootAttach(&localRoot);
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    return TavoProcessMain(argc, argv, &partition);
}
