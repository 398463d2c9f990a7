// A running partition sees a change made through the parameter service: this process is the
// machine root, the partition's process root attaches to it as a model process does
// (TavoPartition_AttachProcessRoot), the plug-in "Parameters/ParametersService" is loaded from the
// partitions' module folder, a real-time parameter is bound to the partition's parameter record
// through its address table, and the executive's own base step (Tavo_OneStep: outputs, the
// parameter service's update, update) runs on a thread while the change is made from another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/TavoAddressTables.h"
#include "common/TavoPartition.h"
#include "common/TavoPartitionData.h"
#include "common/TavoPartitionMain.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoMain.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "infrastructure/parameters/RealTimeParameters.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "infrastructure/services/Service.h"
#include "system/Server.h"

namespace {

#define E_P_FIELDS(F) F(Gain, 1, (2.0)) F(Bias, 1, (0.5))
#define E_B_FIELDS(F) F(Out, 1)
struct EP {
    E_P_FIELDS(TAVO_P_DECLARE)
};
struct EB {
    E_B_FIELDS(TAVO_B_DECLARE)
};
constexpr EP makeP() {
    EP p{};
    E_P_FIELDS(TAVO_P_FILL)
    return p;
}
#define TAVO_P_RECORD EP
#define TAVO_B_RECORD EB
const TavoField kP[] = {E_P_FIELDS(TAVO_P_ENTRY)};
const TavoField kB[] = {E_B_FIELDS(TAVO_B_ENTRY)};
EP gP = makeP();
EB gB;
double gDW;
TavoRoot gRoot;
const TavoAddressTableLayout kLayout = {&gP, kP, 2, &gB, kB, 1, nullptr, 0};
std::atomic<long> gSteps{0};
// The step thread publishes its output here: the test thread must not read the record while it runs.
std::atomic<double> gOut{0.0};

int freeBlock(int count) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Server s;
        if (s.initialize(0, true) != STATUS_SUCCESS) continue;
        int base = s.getPort();
        s.close();
        bool free = base + count < 65000;
        for (int i = 1; free && i <= count; ++i) {
            Server probe;
            free = probe.initialize(base + i, true) == STATUS_SUCCESS;
            probe.close();
        }
        if (free) return base;
    }
    return 0;
}

}  // namespace

extern "C" {
const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
void MdlOutputs(int) {
    gB.Out[0] = gP.Gain[0] + gP.Bias[0];
    gOut.store(gB.Out[0]);
}
void MdlUpdate(int) {
    TavoPartition_AdvanceClock(&gRoot);
    ++gSteps;
}
// The executive's start and close-down, which this test does not run, have nothing to start.
void MdlStart(void) {}
void MdlTerminate(void) {}
}

TEST(PartitionParametersProcess, RunningPartitionSeesAChangeMadeThroughTheParameterService) {
    settings()->libraryPath = Path(TAVO_TEST_PARTITION_MODULE_DIR);
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    int port = freeBlock(3);
    ASSERT_NE(port, 0);
    settings()->masterNodeHttpPort = port;
    settings()->sessionNodesHttpPortFirst = port + 1;
    auto* machine = new Tavo::SharedPtr<BaseGlobalRoot>(GlobalRoot::initialize(port));
    ASSERT_TRUE(static_cast<bool>(*machine));
    ASSERT_EQ(TavoPartition_AttachProcessRoot(), 0);

    TavoPartitionDesc d{};
    d.modelName = "eparam";
    d.numSampleTimes = 1;
    d.fixedStep = 0.001;
    d.samplePeriods[0] = 0.001;
    d.blockIO = &gB;
    d.blockIOSize = sizeof gB;
    d.params = &gP;
    d.paramsSize = sizeof gP;
    d.dwork = &gDW;
    d.dworkSize = sizeof gDW;
    d.numBlockIO = 1;
    d.numBlockParams = 2;
    void* model = TavoPartition_Register(&gRoot, &d);
    pRtModel = model;
    TavoInitAdress();
    ASSERT_EQ(Tavo_rtmInitTimingEngine(model), nullptr);

    // What start-up does: the service, its update delegate, and the parameter bound to the
    // record's entry 0 (the data-point definition file's "Gain", entry 0).
    ASSERT_NE(getParameterService(), nullptr);
    parameterServiceCallback = getParameterUpdateCallback();
    ASSERT_NE(parameterServiceCallback, nullptr);
    ASSERT_EQ(Tavo::createRealTimeParameter(
                  {String("Gain"), Instance(tavoParametersAdressMapping[0], DescriptorHelper<double>::getDescriptor())}),
              STATUS_SUCCESS);

    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) {
            Tavo_OneStep(model);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    while (gSteps.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gOut.load(), 2.5);
    ObjectRef service(*static_cast<Service*>(getParameterService()));
    ASSERT_EQ(service.call(String("setParameter"), String("Gain"), 4.0), STATUS_SUCCESS);
    int waited = 0;
    while (gOut.load() != 4.5 && waited++ < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    loop.join();
    EXPECT_EQ(gB.Out[0], 4.5);
    EXPECT_EQ(gP.Gain[0], 4.0);
    // The executive's step advanced the model time through the partition's clock only.
    EXPECT_EQ(Tavo_rtmGetT(model), static_cast<double>(gSteps.load()) * 0.001);

    TavoUnInitAdress();
    TavoPartition_ReleaseProcessRoot();
    delete machine;
}
