// One solver step (inputs in the fields, stamping, refactorisation with its condition check,
// solve, outputs) of each generated network, the work a phasor block's solve does on the
// real-time thread every 10 ms. Reference: raw KLU refactor + solve on the same network's matrix
// and right-hand side, interleaved in the same run; prints the ratio of the medians per network.
#include <benchmark/benchmark.h>
#include <klu.h>

#include <cstring>
#include <string>

#include "bench/numeric_ratio_reporter.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "platform/solver_service/GridletNetwork.h"

namespace {

double const E = 6374.144710164235, A = 0.2645245657802096;

struct Network {
    char const* prefix;
    std::initializer_list<double> inputs;
};
Network const kNetworks[] = {
    {"dOVU14Pins_ELV", {0.5, 0.25}},
    {"LV_CP_pf", {E, E, E, A, A - 120, A + 120, 3.86, 3.86, 3.86, 11.34, 11.34, 11.34}},
    {"LV_CP_pf_DG", {E, E, E, A, A - 120, A + 120, 3.86, 3.86, 3.86, 11.34, 11.34, 11.34, 40, 35, 30, 25, 20, -10, -5, 0, 5,
                     10}},
};

// The network of kNetworks[index], started and stepped once with its inputs; null when it fails.
GridletNetwork* load(int index, Context& context)
{
    settings()->libraryPath = Path(TAVO_BENCH_KLU_DIR);
    System::initialize();
    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    std::string file = std::string(TAVO_BENCH_NETWORK_DIR) + "/" + kNetworks[index].prefix + "_solver.tavo";
    auto* network = decoder.parse(Path(file.c_str())) == STATUS_SUCCESS ? dynamic_cast<GridletNetwork*>(translator.created) : nullptr;
    if (network == nullptr) return nullptr;
    int k = 0;
    for (double v : kNetworks[index].inputs) network->inputs()[k++] = v;
    if (network->prepare(0.01) == STATUS_FAILURE || network->start() == STATUS_FAILURE || network->solve() == STATUS_FAILURE) {
        network->getDescriptor()->deleteInstance(network);
        return nullptr;
    }
    return network;
}

void BM_GridletStep(benchmark::State& state)
{
    Objects slot(String("bench"));
    Context context(&slot);
    GridletNetwork* network = load(static_cast<int>(state.range(0)), context);
    if (network == nullptr) {
        state.SkipWithError("network not loaded");
        return;
    }
    // The inputs move by a part in 1e9 every other step, so that the matrix changes and the step
    // refactorises as the reference does (held inputs keep the factorisation).
    int const count = static_cast<int>(kNetworks[state.range(0)].inputs.size());
    double held[32];
    for (int k = 0; k < count && k < 32; ++k) held[k] = network->inputs()[k];
    bool moved = false;
    for (auto _ : state) {
        moved = !moved;
        for (int k = 0; k < count && k < 32; ++k) network->inputs()[k] = moved ? held[k] * (1 + 1e-9) : held[k];
        if (network->startTimeStep() == STATUS_FAILURE || network->solve() == STATUS_FAILURE) {
            state.SkipWithError("step failed");
            break;
        }
        benchmark::DoNotOptimize(network->outputs()[0]);
    }
    network->getDescriptor()->deleteInstance(network);
}

void BM_RawKluStep(benchmark::State& state)
{
    Objects slot(String("bench"));
    Context context(&slot);
    GridletNetwork* network = load(static_cast<int>(state.range(0)), context);
    if (network == nullptr) {
        state.SkipWithError("network not loaded");
        return;
    }
    SparseMatrix<Complex<double>> const& y = network->getMatrix();
    int n = y.getSize();
    int* Ap = const_cast<int*>(y.getRows());
    int* Ai = const_cast<int*>(y.getColumns());
    double* Ax = reinterpret_cast<double*>(const_cast<Complex<double>*>(y.getValues()));
    klu_common common;
    klu_defaults(&common);
    klu_symbolic* symbolic = klu_analyze(n, Ap, Ai, &common);
    klu_numeric* numeric = symbolic ? klu_z_factor(Ap, Ai, Ax, symbolic, &common) : nullptr;
    if (numeric == nullptr) {
        state.SkipWithError("raw KLU factorisation failed");
        klu_free_symbolic(&symbolic, &common);
        network->getDescriptor()->deleteInstance(network);
        return;
    }
    Matrix<Complex<double>> x(n, 1);
    for (auto _ : state) {
        klu_z_refactor(Ap, Ai, Ax, symbolic, numeric, &common);
        std::memcpy(static_cast<void*>(x.getBuffer()), network->getRightHandSide().getBuffer(), sizeof(Complex<double>) * n);
        klu_z_tsolve(symbolic, numeric, n, 1, reinterpret_cast<double*>(x.getBuffer()), 0, &common);
        benchmark::DoNotOptimize(x.getBuffer());
    }
    klu_z_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
    network->getDescriptor()->deleteInstance(network);
}

// 0: the master's feeder, 1: a low-voltage network, 2: the one with units.
BENCHMARK(BM_GridletStep)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RawKluStep)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv)
{
    NumericBench::MedianRatioReporter reporter({{"BM_GridletStep", "BM_RawKluStep", "network step / raw KLU refactor+solve"}});
    return NumericBench::runInterleaved(argc, argv, reporter);
}
