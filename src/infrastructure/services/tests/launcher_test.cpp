// The service launcher against the test plug-in's main execution service.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/reflection/Field.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/execution/MainExecution.h"
#include "infrastructure/services/ServiceLauncher.h"
#include "infrastructure/services/tests/services_fixture.h"
#include "system/Thread.h"

namespace {

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        module.add(genericPlugin(), "libAlpha.so");
        ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
        Plugin* alpha = dynamic_cast<Plugin*>(root.getObject(Name("services/Alpha")));
        ASSERT_NE(alpha, nullptr);
        setMain = reinterpret_cast<void (*)(int, int)>(alpha->getProc("testServicesSetMain"));
        ASSERT_NE(setMain, nullptr);
        probe().reset();
        dataFolder = Path((module.root() / "data").c_str());
    }
    Path settingsFile(char const* text)
    {
        fs::path file = module.root() / "launcher.tavo";
        std::ofstream(file) << text;
        return Path(file.c_str());
    }

    ModuleFolder module;
    TestRoot root;
    void (*setMain)(int, int) = nullptr;
    Path dataFolder;
    ServiceLauncher launcher;
};

TEST_F(LauncherTest, SettingsChecksRunInOrder)
{
    struct Case {
        char const* file;
        char const* message;
    } const cases[] = {
        {"TAVO-1.0 Object\nOrder {\n  name=o\n  state=1\n}\n", "Unable to read"},
        {"garbage {{{\n", "Unable to read"},
        {"TAVO-1.0 Object\nServiceLauncherSettings {\n  name=s\n}\n", "nothing to start"},
        {"TAVO-1.0 Object\nServiceLauncherSettings {\n  name=s\n  serviceToRun=Alpha/Main\n}\n", "no data path"},
    };
    for (Case const& c : cases) {
        LogCapture log;
        EXPECT_EQ(launcher.launch(&root, settingsFile(c.file)), STATUS_FAILURE) << c.file;
        EXPECT_EQ(log.count(c.message), 1) << c.file;
    }
    LogCapture log;
    EXPECT_EQ(launcher.launch(nullptr, dataFolder, "Alpha/Main"), STATUS_FAILURE);
    EXPECT_EQ(log.count("no root"), 1);
    EXPECT_EQ(probe().updates.load(), 0);
}

TEST_F(LauncherTest, ServiceThatIsNotAMainExecutionDoesNotStart)
{
    LogCapture log;
    EXPECT_EQ(launcher.launch(&root, dataFolder, "Alpha/Echo"), STATUS_FAILURE);
    EXPECT_EQ(launcher.launch(&root, dataFolder, "Alpha/Nope"), STATUS_FAILURE);
    EXPECT_EQ(log.count("unable to start"), 2);
    // The registry did create and start the service; the data folder is set before the lookup.
    EXPECT_EQ(probe().initializes.load(), 1);
    EXPECT_EQ(Path::getDataPath(), dataFolder);
}

TEST_F(LauncherTest, RunsUpdatesUntilTheServiceStopsThenStopsIt)
{
    setMain(3, 0);
    std::string text = "TAVO-1.0 Object\nServiceLauncherSettings {\n  name=s\n  serviceToRun=Alpha/Main\n  dataPath=" +
                       std::string(dataFolder.getBegin(), dataFolder.getCount()) + "\n}\n";
    EXPECT_EQ(launcher.launch(&root, settingsFile(text.c_str())), STATUS_SUCCESS);
    EXPECT_EQ(probe().updates.load(), 3);
    EXPECT_EQ(probe().uninitializes.load(), 1);
    EXPECT_EQ(root.services->mainService.get(), nullptr);
    EXPECT_EQ(Path::getDataPath(), dataFolder);
}

TEST_F(LauncherTest, FailingUpdateEndsTheLaunchAndLeavesTheServiceRunning)
{
    setMain(0, 3);
    LogCapture log;
    EXPECT_EQ(launcher.launch(&root, dataFolder, "Alpha/Main"), STATUS_FAILURE);
    EXPECT_EQ(probe().updates.load(), 3);
    EXPECT_EQ(log.count("ERROR: ComponentCommon/Infrastructure/ServiceLauncher(40): Status ServiceLauncher::launch(Root "
                        "*, const Path &, const String &): check failed: mainExec->update()\n"),
              1);
    EXPECT_EQ(log.count("The main service's update failed: the launcher stops"), 1);
    EXPECT_EQ(probe().uninitializes.load(), 0);
    ASSERT_NE(root.services->mainService.get(), nullptr);
    EXPECT_TRUE(root.services->mainService->getRunning());
}

TEST_F(LauncherTest, ServiceStoppedBeforeTheLaunchGetsNoUpdate)
{
    setMain(0, 0);
    Service* main = root.getServiceInstance("Alpha/Main");
    ASSERT_NE(main, nullptr);
    // Through reflection, as a remote client would write it.
    Field const* running = main->getDescriptor()->getField("running");
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(running->set(Instance(main, main->getDescriptor()), String("false")), STATUS_SUCCESS);
    EXPECT_EQ(launcher.launch(&root, dataFolder, "Alpha/Main"), STATUS_SUCCESS);
    EXPECT_EQ(probe().updates.load(), 0);
    EXPECT_EQ(probe().uninitializes.load(), 1);
}

TEST_F(LauncherTest, AnotherThreadEndsTheRunByClearingRunning)
{
    setMain(0, 0);
    Tavo::MainExecution* main = dynamic_cast<Tavo::MainExecution*>(root.getServiceInstance("Alpha/Main"));
    ASSERT_NE(main, nullptr);
    struct Stopper : Thread {
        explicit Stopper(Tavo::MainExecution* m) : main(m) {}
        Status body() override
        {
            Thread::sleep(250);
            main->stop();
            return STATUS_SUCCESS;
        }
        Tavo::MainExecution* main;
    } stopper(main);
    ASSERT_EQ(stopper.start(), STATUS_SUCCESS);
    EXPECT_EQ(launcher.launch(&root, dataFolder, "Alpha/Main"), STATUS_SUCCESS);
    stopper.join();
    EXPECT_GE(probe().updates.load(), 1);
    EXPECT_EQ(probe().uninitializes.load(), 1);
}

}  // namespace
