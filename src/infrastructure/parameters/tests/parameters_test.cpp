// The real-time parameter client and creators: without a service, with a service that has none
// of the contract, and through the staged stand-in plug-in "libParameters.so", where a parameter
// changed from another thread is seen by a running step loop at its next step and reported to
// the executive's function.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "system/CallerProcess.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/ObjectRef.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "infrastructure/parameters/RealTimeParameters.h"
#include "infrastructure/services/tests/logged_errors.h"
#include "infrastructure/services/tests/services_fixture.h"
#include "system/Thread.h"

using namespace Tavo;

namespace {

std::mutex gSeenMutex;
std::string gSeenName;
double gSeenValue = 0;
int gSeenCount = 0;
void recordChange(char const* name, double value)
{
    std::lock_guard<std::mutex> g(gSeenMutex);
    gSeenName = name;
    gSeenValue = value;
    ++gSeenCount;
}

U64 gUpdateTime = 0;
Status failingUpdate(U64 const& time)
{
    gUpdateTime = time;
    return STATUS_FAILURE;
}

int gCallbackObjects = 0;
void countCallbackObject(Object* object)
{
    if (object != nullptr && object->getDescriptor() == RTParametersUpdateCallbackObject::getClassDescriptor())
        ++gCallbackObjects;
}

// A host whose parameter service is a bare Service: no field, no method of the contract.
class BareHost : public RootObjects, public ServiceHost {
public:
    ~BareHost() override { deleteAllObjects(); }
    Service* getServiceInstance(String const& name) override
    {
        return name == "Parameters/ParametersService" ? &bare : nullptr;
    }
    Services* getServices() override { return nullptr; }
    Service bare;
};

// First in this binary: the creator table is process-wide and filled by the first service found.
TEST(RealTimeParameters, WithoutAServiceNothingIsMade)
{
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    AcquisitionRoot::install(nullptr, nullptr);
    EXPECT_EQ(getParameterService(), nullptr);
    EXPECT_EQ(getParameterUpdateCallback(), nullptr);
    EXPECT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&recordChange)), -1);
    EXPECT_TRUE(gParametersCreators().isEmpty());
    double x = 0;
    EXPECT_EQ(createRealTimeParameter({String("x"), Instance(&x, DescriptorHelper<double>::getDescriptor())}), STATUS_FAILURE);
    EXPECT_EQ(updateRealTimeParameters(nullptr, nullptr), 0);

    // A delegate that fails is not reported; it receives the time unchanged.
    RealTimeUpdateCallback failing(&failingUpdate);
    uint64_t time = 0x123456789ull;
    EXPECT_EQ(updateRealTimeParameters(&failing, &time), 0);
    EXPECT_EQ(gUpdateTime, 0x123456789ull);
}

TEST(RealTimeParameters, AServiceWithoutTheContractGivesNoDelegate)
{
    BareHost host;
    AcquisitionRoot::install(&host, &host);
    EXPECT_EQ(getParameterUpdateCallback(), nullptr);
    EXPECT_EQ(setRTParametersUpdateCallback(nullptr), -1);
    // The service has no such method: -1, and the callback object stays in the tree.
    EXPECT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&recordChange)), -1);
    EXPECT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&recordChange)), -1);
    gCallbackObjects = 0;
    host.forEachObject(Objects::ObjectVisitor(&countCallbackObject));
    EXPECT_EQ(gCallbackObjects, 2);  // one per call, each with a name of its own
    AcquisitionRoot::install(nullptr, nullptr);
}

TEST(RealTimeParameters, CallbackObjectForwardsNameAndValue)
{
    RTParametersUpdateCallbackObject none;
    EXPECT_EQ(none.callCallback(String("a"), 1.0), STATUS_SUCCESS);
    RTParametersUpdateCallbackObject object(&recordChange);
    int before = gSeenCount;
    EXPECT_EQ(ObjectRef(object).call(String("callCallback"), String("gain"), 2.5), STATUS_SUCCESS);
    EXPECT_EQ(gSeenCount, before + 1);
    EXPECT_EQ(gSeenName, "gain");
    EXPECT_EQ(gSeenValue, 2.5);
    EXPECT_TRUE(RTParametersUpdateCallbackObject::getClassDescriptor()->structureType);

    // By the method's texts: a target of another class, or too few arguments, is refused.
    Method const* method = RTParametersUpdateCallbackObject::getClassDescriptor()->getMethod(String("callCallback"));
    ASSERT_NE(method, nullptr);
    String output;
    List<String> texts;
    texts.pushBackItem(String("gain"));
    EXPECT_EQ(method->callWithTexts(&object, texts, output), STATUS_FAILURE);
    texts.pushBackItem(String("3.5"));
    Object other;
    EXPECT_EQ(method->callWithTexts(&other, texts, output), STATUS_FAILURE);
    EXPECT_EQ(gSeenCount, before + 1);
    EXPECT_EQ(method->callWithTexts(&object, texts, output), STATUS_SUCCESS);
    EXPECT_EQ(gSeenValue, 3.5);
}

TEST(RealTimeParameters, TheStandInAppliesAChangeAtTheNextStep)
{
    ASSERT_TRUE(fs::exists(stagedServicesFolder() / "libParameters.so"));
    TestRoot root;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    root.initialize();
    AcquisitionRoot::install(&root, &root);

    void* service = getParameterService();
    ASSERT_NE(service, nullptr);
    ParametersCreators& table = gParametersCreators();
    ASSERT_EQ(table.getCount(), 12);
    for (int i = 1; i < table.getCount(); ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(table.getBegin()[i - 1].index), reinterpret_cast<uintptr_t>(table.getBegin()[i].index));
    ParameterCreatorBase* first = table.getBegin()[0].value;
    EXPECT_EQ(getParameterService(), service);
    EXPECT_EQ(table.getCount(), 12);
    EXPECT_EQ(table.getBegin()[0].value, first);
    // Inserting a present key keeps the entry.
    Descriptor const* key = table.getBegin()[0].index;
    EXPECT_EQ(table.insertItem(key, nullptr)->value, first);

    // The delegate's address is read pointer-wide (a heap address lies above 4 GiB here).
    void* callback = getParameterUpdateCallback();
    ASSERT_NE(callback, nullptr);
    EXPECT_GT(reinterpret_cast<uintptr_t>(callback), uintptr_t{0xFFFFFFFFu});
    {
        // A read on behalf of a request from outside gets no address.
        CallerProcess::Scope outside(CallerProcess::UNIDENTIFIED);
        EXPECT_EQ(getParameterUpdateCallback(), nullptr);
    }
    EXPECT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&recordChange)), 0);

    double gain = 1.0;
    long long count = 3;
    bool enabled = false;
    EXPECT_EQ(createRealTimeParameter({String("gain"), Instance(&gain, DescriptorHelper<double>::getDescriptor())}), STATUS_SUCCESS);
    EXPECT_EQ(createRealTimeParameter({String("count"), Instance(&count, DescriptorHelper<long long>::getDescriptor())}), STATUS_SUCCESS);
    EXPECT_EQ(createRealTimeParameter({String("enabled"), Instance(&enabled, DescriptorHelper<bool>::getDescriptor())}), STATUS_SUCCESS);
    // The service refuses a second "gain": the caller is told, and the error names the parameter
    // and the call that refused it. No creator for String.
    LogTest::Capture::instance().clear();
    EXPECT_EQ(createRealTimeParameter({String("gain"), Instance(&gain, DescriptorHelper<double>::getDescriptor())}),
              STATUS_FAILURE);
    EXPECT_EQ(loggedErrors("Real-time parameter gain not created: the parameter service refused it "
                         "(createParameterF64 answered -1)"),
              1);
    String text;
    EXPECT_EQ(createRealTimeParameter({String("t"), Instance(&text, DescriptorHelper<String>::getDescriptor())}), STATUS_FAILURE);

    ObjectRef parameters(*static_cast<Service*>(service));
    EXPECT_EQ(parameters.call(String("setParameter"), String("nothing"), 1.0), STATUS_FAILURE);
    // A value its variable cannot hold is refused, never written as an undefined conversion.
    signed char small = 0;
    unsigned short word = 0;
    float single = 0;
    EXPECT_EQ(createRealTimeParameter({String("small"), Instance(&small, DescriptorHelper<signed char>::getDescriptor())}), STATUS_SUCCESS);
    EXPECT_EQ(createRealTimeParameter({String("word"), Instance(&word, DescriptorHelper<unsigned short>::getDescriptor())}), STATUS_SUCCESS);
    EXPECT_EQ(createRealTimeParameter({String("single"), Instance(&single, DescriptorHelper<float>::getDescriptor())}), STATUS_SUCCESS);
    double const nan = std::nan("");
    struct ValueCase {
        char const* name;
        double value;
        Status status;
    } values[] = {
        {"count", nan, STATUS_FAILURE},       {"count", 1e300, STATUS_FAILURE},      {"count", -9.3e18, STATUS_FAILURE},
        {"count", 9.2e18, STATUS_SUCCESS},    {"small", 127.9, STATUS_SUCCESS},      {"small", 128.0, STATUS_FAILURE},
        {"small", -128.9, STATUS_SUCCESS},    {"small", -129.0, STATUS_FAILURE},     {"word", -0.5, STATUS_SUCCESS},
        {"word", -1.0, STATUS_FAILURE},       {"word", 65535.0, STATUS_SUCCESS},     {"word", 65536.0, STATUS_FAILURE},
        {"single", 1e39, STATUS_FAILURE},     {"single", -1e39, STATUS_FAILURE},     {"single", 1e38, STATUS_SUCCESS},
        {"gain", nan, STATUS_FAILURE},        {"gain", 1e308, STATUS_SUCCESS},       {"enabled", nan, STATUS_FAILURE},
    };
    for (ValueCase const& c : values)
        EXPECT_EQ(parameters.call(String("setParameter"), String(c.name), c.value), c.status) << c.name << " " << c.value;
    uint64_t settle = 500;
    updateRealTimeParameters(callback, &settle);
    EXPECT_EQ(small, -128);
    EXPECT_EQ(word, 65535);
    EXPECT_EQ(single, 1e38f);
    gain = 1.0;
    count = 3;

    // Deterministic: nothing changes before the step, everything at it.
    ASSERT_EQ(parameters.call(String("setParameter"), String("count"), -7.0), STATUS_SUCCESS);
    ASSERT_EQ(parameters.call(String("setParameter"), String("enabled"), 1.0), STATUS_SUCCESS);
    EXPECT_EQ(count, 3);
    uint64_t time = 1000;
    EXPECT_EQ(updateRealTimeParameters(callback, &time), 0);
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(enabled);
    {
        std::lock_guard<std::mutex> g(gSeenMutex);
        EXPECT_EQ(gSeenName, "enabled");
        EXPECT_EQ(gSeenValue, 1.0);
    }

    // A running step loop (the test partition) sees a change made from this thread.
    std::atomic<bool> stop{false};
    std::atomic<double> seen{0};
    std::atomic<U64> steps{0};
    std::thread loop([&] {
        for (U64 k = 1; !stop.load(); ++k) {
            uint64_t t = k * 1000;
            updateRealTimeParameters(callback, &t);
            seen.store(gain);
            steps.store(k);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    while (steps.load() < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(seen.load(), 1.0);
    ASSERT_EQ(parameters.call(String("setParameter"), String("gain"), 4.25), STATUS_SUCCESS);
    int waited = 0;
    while (seen.load() != 4.25 && waited++ < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    loop.join();
    EXPECT_EQ(seen.load(), 4.25);
    U64 applied = 0;
    EXPECT_EQ(parameters.get(String("appliedChanges"), applied), STATUS_SUCCESS);
    EXPECT_EQ(applied, 3u + 5u);  // with the five slots the value table changed
    AcquisitionRoot::install(nullptr, nullptr);
}

}  // namespace
