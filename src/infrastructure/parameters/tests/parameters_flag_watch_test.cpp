// A change of a real-time parameter and the step that takes it: the step that comes in the
// instant the change raises its flag applies the new value. That instant is made to come at
// every change by a hardware watch on the flag (the processor's debug registers), so the order
// of the flag and the value is judged at every change, not by chance as a hammer does.
#include <gtest/gtest.h>

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "infrastructure/parameters/RealTimeParameters.h"
#include "infrastructure/services/tests/services_fixture.h"

using namespace Tavo;

namespace {

// The step run on the setter's own thread right after the instruction that wrote the watched
// flag, while the flag is up: exactly where a step that takes the flag before the value is there
// would lose the change.
void* gWatchCallback = nullptr;
volatile unsigned char* gWatchedFlag = nullptr;
volatile int gWatchSteps = 0;
void stepOnFlagWrite(int)
{
    if (gWatchedFlag == nullptr || *gWatchedFlag == 0) return;  // the step's own write of the flag
    uint64_t t = 0;
    updateRealTimeParameters(gWatchCallback, &t);
    gWatchSteps = gWatchSteps + 1;
}

// The flag of a parameter, found from outside in the plug-in's memory: its slot holds the
// variable's address, and near it exactly one byte goes from 0 to 1 at a change and back at the
// step that applies it. Null when no such byte is found (the slot's layout changed: the test then
// fails, saying so).
volatile unsigned char* findFlag(ObjectRef& parameters, void* service, char const* name, double* variable)
{
    unsigned char* base = static_cast<unsigned char*>(service);
    unsigned char* slot = nullptr;
    for (size_t at = 0; at + sizeof(void*) <= 65536 && slot == nullptr; at += alignof(void*)) {
        void* word;
        memcpy(&word, base + at, sizeof word);
        if (word == variable) slot = base + at;
    }
    if (slot == nullptr) return nullptr;
    // The slot's other fields lie within 64 bytes of the address (the slots fill the service).
    unsigned char* const from = slot - base >= 64 ? slot - 64 : base;
    unsigned char* const to = slot + 64;
    std::vector<unsigned char> before(from, to);
    parameters.call(String("setParameter"), String(name), 12345.0);
    std::vector<unsigned char> raised(from, to);
    uint64_t t = 0;
    updateRealTimeParameters(getParameterUpdateCallback(), &t);
    std::vector<unsigned char> after(from, to);
    if (*variable != 12345.0) return nullptr;
    volatile unsigned char* flag = nullptr;
    for (size_t k = 0; k < before.size(); ++k) {
        if (before[k] == 0 && raised[k] == 1 && after[k] == 0) {
            if (flag != nullptr) return nullptr;  // two candidates: not sure which
            flag = from + k;
        }
    }
    return flag;
}

// A change is lost when a step takes its flag before its value is there (it applies the old
// value, and the flag is gone). The hammer of parameters_service_test meets that instant a few times in a million
// changes; here the processor's debug registers stop the setter right after its write of the
// flag and the step runs there, at every change.
TEST(RealTimeParameters, AStepRightAfterTheFlagIsRaisedAppliesTheNewValue)
{
#if defined(__SANITIZE_THREAD__)
    // Its atomics hold a lock of its own across the watched store: the step, run inside that store,
    // would wait for the lock for ever. The hammer of parameters_service_test runs under it.
    GTEST_SKIP() << "under the thread sanitizer the watched store holds the sanitizer's lock";
#endif
    ASSERT_TRUE(fs::exists(stagedServicesFolder() / "libParameters.so"));
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    TestRoot root;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    root.initialize();
    AcquisitionRoot::install(&root, &root);
    void* service = getParameterService();
    ASSERT_NE(service, nullptr);
    gWatchCallback = getParameterUpdateCallback();
    ASSERT_NE(gWatchCallback, nullptr);
    double gain = 0;
    ASSERT_EQ(createRealTimeParameter({String("watched"), Instance(&gain, DescriptorHelper<double>::getDescriptor())}),
              STATUS_SUCCESS);
    ObjectRef parameters(*static_cast<Service*>(service));
    volatile unsigned char* flag = findFlag(parameters, service, "watched", &gain);
    ASSERT_NE(flag, nullptr) << "the parameter's flag was not found beside its variable's address in the service";

    perf_event_attr watch{};
    watch.type = PERF_TYPE_BREAKPOINT;
    watch.size = sizeof watch;
    watch.bp_type = HW_BREAKPOINT_W;
    watch.bp_addr = reinterpret_cast<uintptr_t>(flag);
    watch.bp_len = HW_BREAKPOINT_LEN_1;
    watch.sample_period = 1;
    watch.wakeup_events = 1;
    watch.exclude_kernel = 1;
    watch.exclude_hv = 1;
    watch.disabled = 1;
    // A synchronous SIGTRAP to the writing thread, taken before its next instruction (the thread
    // sanitizer defers other signals, not this one).
    watch.sigtrap = 1;
    watch.remove_on_exec = 1;
    const int fd = static_cast<int>(syscall(SYS_perf_event_open, &watch, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd < 0) {
        AcquisitionRoot::install(nullptr, nullptr);
        GTEST_SKIP() << "no hardware watch for this process (perf_event_open: " << strerror(errno) << ")";
    }
    struct sigaction step {}, previous{};
    step.sa_handler = stepOnFlagWrite;
    sigemptyset(&step.sa_mask);
    ASSERT_EQ(sigaction(SIGTRAP, &step, &previous), 0);
    gWatchedFlag = flag;
    gWatchSteps = 0;
    ASSERT_EQ(ioctl(fd, PERF_EVENT_IOC_ENABLE, 0), 0);

    constexpr int kChanges = 1000;
    int lost = 0;
    uint64_t t = 0;
    for (int k = 1; k <= kChanges; ++k) {
        parameters.call(String("setParameter"), String("watched"), static_cast<double>(k));
        updateRealTimeParameters(gWatchCallback, &t);  // whatever the watched step took, applied now
        if (gain != k) ++lost;
    }
    ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
    close(fd);
    gWatchedFlag = nullptr;
    sigaction(SIGTRAP, &previous, nullptr);
    EXPECT_EQ(lost, 0) << "changes that never reached the model, of " << kChanges;
    EXPECT_EQ(gWatchSteps, kChanges) << "the step did not come at every raised flag";
    AcquisitionRoot::install(nullptr, nullptr);
}

}  // namespace
