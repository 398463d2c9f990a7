// One solver step (inputs in the fields, refactorisation, solve, outputs) of each generated network,
// the work a phasor block's solve does on the real-time thread every 10 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "platform/solver_service/GridletNetwork.h"

namespace {

void step(benchmark::State& state, char const* prefix, std::initializer_list<double> inputs)
{
    settings()->libraryPath = Path(TAVO_BENCH_KLU_DIR);
    System::initialize();
    Objects slot(String("bench"));
    Context context(&slot);
    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    std::string file = std::string(TAVO_BENCH_NETWORK_DIR) + "/" + prefix + "_solver.tavo";
    auto* network = decoder.parse(Path(file.c_str())) == STATUS_SUCCESS ? dynamic_cast<GridletNetwork*>(translator.created) : nullptr;
    if (network == nullptr || network->prepare(0.01) == STATUS_FAILURE || network->start() == STATUS_FAILURE) {
        state.SkipWithError("network not loaded");
        return;
    }
    int k = 0;
    for (double v : inputs) network->inputs()[k++] = v;
    for (auto _ : state) {
        if (network->startTimeStep() == STATUS_FAILURE || network->solve() == STATUS_FAILURE) {
            state.SkipWithError("step failed");
            break;
        }
        benchmark::DoNotOptimize(network->outputs()[0]);
    }
    network->getDescriptor()->deleteInstance(network);
}

double const E = 6374.144710164235, A = 0.2645245657802096;

void BM_MasterStep(benchmark::State& state) { step(state, "dOVU14Pins_ELV", {3.5, 1.8}); }
void BM_LowVoltageStep(benchmark::State& state)
{
    step(state, "LV_CP_pf", {E, E, E, A, A - 120, A + 120, 3.86, 3.86, 3.86, 11.34, 11.34, 11.34});
}
void BM_LowVoltageWithUnitsStep(benchmark::State& state)
{
    step(state, "LV_CP_pf_DG", {E, E, E, A, A - 120, A + 120, 3.86, 3.86, 3.86, 11.34, 11.34, 11.34,
                                40, 35, 30, 25, 20, -10, -5, 0, 5, 10});
}

}  // namespace

BENCHMARK(BM_MasterStep);
BENCHMARK(BM_LowVoltageStep);
BENCHMARK(BM_LowVoltageWithUnitsStep);
