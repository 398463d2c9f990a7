// A test plug-in: its services exercise loading, description, creation, start and stop.
//   "Echo": a plain service;            "Auto": started by autorun;
//   "Main": a main execution whose update stops it after "stopAfter" passes, or fails at pass
//           "failAt" (0: never);
//   "Empty": the creation entry answers success without an object;
//   "StuckStop": its stop (uninitialize) fails;
//   "WritesThenFails": the creation entry writes a pointer to an object it keeps, then answers
//           failure (the caller must take nothing from it).
// The same library can be copied under other file names: its plug-in name follows the file.
#include "infrastructure/execution/MainExecution.h"
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"
#include "infrastructure/services/Service.h"
#include "platform/test_services/TestServicesProbe.h"

namespace {

class TestService : public Service {
public:
    explicit TestService(bool failStop = false) : mFailStop(failStop) { TestServicesProbe::get().creates++; }
    Status initialize() override
    {
        TestServicesProbe::get().initializes++;
        return STATUS_SUCCESS;
    }
    Status uninitialize() override
    {
        TestServicesProbe::get().uninitializes++;
        return mFailStop ? STATUS_FAILURE : STATUS_SUCCESS;
    }

private:
    bool mFailStop;
};

// Never counted: the creation that hands it out fails.
class KeptService : public Service {};

class TestMain : public Tavo::MainExecution {
public:
    TestMain() { TestServicesProbe::get().creates++; }
    Status initialize() override
    {
        TestServicesProbe::get().initializes++;
        return STATUS_SUCCESS;
    }
    Status uninitialize() override
    {
        TestServicesProbe::get().uninitializes++;
        return STATUS_SUCCESS;
    }
    Status update() override
    {
        int pass = ++TestServicesProbe::get().updates;
        if (failAt > 0 && pass >= failAt) return STATUS_FAILURE;
        if (stopAfter > 0 && pass >= stopAfter) stop();
        return STATUS_SUCCESS;
    }

    static int stopAfter;
    static int failAt;
};

int TestMain::stopAfter = 3;
int TestMain::failAt = 0;

ServiceInfo describe(char const* name, bool autorun)
{
    ServiceInfo info{String(name)};
    info.category = "test";
    info.description = String::format("test service %0", name);
    info.autorun = autorun;
    return info;
}

}  // namespace

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*)
{
    TestServicesProbe::get().pluginInits++;
    return ApiStatus{0};
}

TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin* plugin)
{
    if (plugin == nullptr) return ApiStatus{-1};
    plugin->setVersion(String("1.0"));
    plugin->registerService(describe("Echo", false));
    plugin->registerService(describe("Auto", true));
    plugin->registerService(describe("Main", false));
    plugin->registerService(describe("Empty", false));
    plugin->registerService(describe("StuckStop", false));
    plugin->registerService(describe("WritesThenFails", false));
    return ApiStatus{0};
}

TAVOPLUGIN_EXPORT ApiStatus createInstance(String const& name, Service** service)
{
    if (service == nullptr) return ApiStatus{-1};
    if (name == "Echo" || name == "Auto") *service = new (std::nothrow) TestService();
    else if (name == "StuckStop") *service = new (std::nothrow) TestService(true);
    else if (name == "Main") *service = new (std::nothrow) TestMain();
    else if (name == "Empty") return ApiStatus{0};
    else if (name == "WritesThenFails") {
        // Kept by the library for its whole life: a caller that took it and deleted it would crash.
        static KeptService kept;
        *service = &kept;
        return ApiStatus{-1};
    }
    else return ApiStatus{-1};
    return ApiStatus{*service ? 0 : -1};
}

// Test knobs for the "Main" service: stop after n passes, fail at pass m (0: never).
TAVOPLUGIN_EXPORT void testServicesSetMain(int stopAfter, int failAt)
{
    TestMain::stopAfter = stopAfter;
    TestMain::failAt = failAt;
}
