// The minimal test partition driven by the real exchange manager: the executive's process entry,
// the partition of startup_doubles_fixture.cpp (its address tables published) and a loop-back
// exchanger type "LoopIO". Each step LoopIO offers 1000 + n on its point "out" and takes the
// model's output on "in"; after the model's outputs it checks that its value reached the model's
// parameter and that the model's output reached it in the same step. At the end (the manager
// deletes it) it writes "steps=N inputs_ok=A outputs_ok=B" to TAVO_EXCHANGE_OUT.
// For the process-level test only; never shipped.
#include <cstdio>
#include <cstdlib>

// Both declarations of the manager's plain functions in one unit: they must agree.
#include "dil/manager/TavoExchangeManagerC.h"
#include "executive/TavoExternal.h"

#include "dil/manager/SyncExchangerManager.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "executive/TavoMain.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "dil/manager/tests/local_root.h"
#include "startup_doubles_fixture.h"

namespace {

class LoopIO : public Tavo::SyncExchanger {
public:
    explicit LoopIO(Tavo::ExchangerId const& id) : SyncExchanger(id), group(this, -1) {}
    ~LoopIO() override {
        if (char const* path = std::getenv("TAVO_EXCHANGE_OUT")) {
            if (FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "steps=%ld inputs_ok=%ld outputs_ok=%ld\n", steps, inputsOk, outputsOk);
                std::fclose(f);
            }
        }
    }
    Tavo::DataPoint::QueryResult getDataPoint(String const& pointId, Tavo::InOrOut::Type direction) override {
        Descriptor const* d = DescriptorHelper<double>::getDescriptor();
        Tavo::SharedPtr<Tavo::DataPoint::ExtraData> none;
        if (pointId == "out" && direction == Tavo::InOrOut::OUTPUT)
            return Tavo::DataPoint::QueryResult(Instance(&offered, d), &group, none, 1);
        if (pointId == "in" && direction == Tavo::InOrOut::INPUT)
            return Tavo::DataPoint::QueryResult(Instance(&received, d), &group, none, 1);
        return Tavo::DataPoint::QueryResult();
    }
    void beginNextStep() override {
        ++steps;
        offered = 1000.0 + static_cast<double>(steps);
    }
    void readyToSend(Tavo::ConnectionGroup*) override {
        double const* parameter = static_cast<double const*>(TavoGetParameterAdress(0, 2));
        double const* output = static_cast<double const*>(TavoGetSignalAdress(0, 0));
        if (parameter != nullptr && *parameter == offered) ++inputsOk;
        // The model's output is its counter: the number of earlier steps.
        if (output != nullptr && received == *output && received == static_cast<double>(steps - 1)) ++outputsOk;
    }

    Tavo::ConnectionGroup group;
    double offered = 0.0;
    double received = -1.0;
    long steps = 0, inputsOk = 0, outputsOk = 0;
};

class LoopFactory : public Tavo::SyncExchangerAbstractFactory {
public:
    Tavo::SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override { return new LoopIO(id); }
};

}  // namespace

int main(int argc, char** argv) {
    static LoopFactory factory;
    SyncExchangerManager::registerFactory(String("LoopIO"), &factory);
    TavoSyncExchangerManager::setRootAttach(&localRoot);
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    return TavoProcessMain(argc, argv, &partition);
}
