// Framework start-up: System::initialize publishes the process folders from the executable's
// folder (no settings file beside the test executable), registers the base types, does nothing
// more when called again, and refuses, with a message, to publish an installation folder that
// does not exist, also on the calls that follow.
#include <gtest/gtest.h>

#include <string>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "log_capture.h"
#include "system/File.h"
#include "system/Posix.h"

namespace {

std::string str(String const& s) { return std::string(s.getBegin(), s.getCount()); }

class FrameworkStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Posix::getProcessModulePath(executableFolder), STATUS_SUCCESS);
        // Every test starts as a fresh process does.
        *settings().get() = Settings();
    }
    void TearDown() override { *settings().get() = Settings(); }

    Path executableFolder;
};

TEST_F(FrameworkStartup, PublishesTheProcessFoldersFromTheExecutablesFolder)
{
    if (FileSystem::fileExists(System::getSettingsFilePath(executableFolder)))
        GTEST_SKIP() << "a settings.json lies beside the test executable";
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);

    Settings const& s = *settings().get();
    EXPECT_TRUE(s.isInit);
    EXPECT_EQ(str(s.libraryPath), str(executableFolder));
    EXPECT_EQ(str(s.modulesPath), str(executableFolder));
    EXPECT_EQ(s.masterNodeHttpPort, 17510);
    EXPECT_EQ(s.sessionNodesHttpPortFirst, 17511);

    EXPECT_EQ(str(Path::getRootPath()), str(executableFolder));
    EXPECT_EQ(str(Path::getModulePath()), str(executableFolder));
    EXPECT_EQ(str(Path::getKernelModulePath()), str(executableFolder) + "/modules");
    EXPECT_NE(Descriptors::get(String("I32")), nullptr);
    EXPECT_NE(Descriptors::get(String("Path")), nullptr);
    EXPECT_NE(Descriptors::get(String("Settings")), nullptr);
    EXPECT_NE(Posix::getApplicationTimeOrigin(), 0u);
}

TEST_F(FrameworkStartup, SecondCallPublishesNothingAgain)
{
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    Path::setRootPath(Path("/elsewhere"));
    EXPECT_EQ(System::initialize(), STATUS_SUCCESS);
    EXPECT_EQ(str(Path::getRootPath()), "/elsewhere");

    // clearInit makes the next call determine and publish the folders again.
    settings().get()->clearInit();
    EXPECT_EQ(System::initialize(), STATUS_SUCCESS);
    EXPECT_EQ(str(Path::getRootPath()), str(executableFolder));
}

// A missing installation folder is reported and never published, not even by a later call.
TEST_F(FrameworkStartup, MissingInstallationFolderIsReportedAndNotPublished)
{
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    Path published = Path::getRootPath();
    Settings* s = settings().get();
    s->libraryPath = Path("/nonexistent/tavo/install");
    s->isInit = false;
    for (int call = 0; call < 2; ++call) {
        LogCapture log;
        EXPECT_EQ(System::initialize(), STATUS_FAILURE) << call;
        EXPECT_EQ(log.count("installation folder not found: /nonexistent/tavo/install"), 1) << call;
        EXPECT_FALSE(s->isInit);
        EXPECT_EQ(str(Path::getRootPath()), str(published));
    }
}

// The kernel-module folder follows modulesPath; an empty one gives the relative "modules".
TEST_F(FrameworkStartup, KernelModuleFolderFollowsModulesPath)
{
    struct Case {
        char const* modules;
        char const* kernel;
    } const cases[] = {{"/opt/tavo", "/opt/tavo/modules"}, {"/opt/tavo/", "/opt/tavo/modules"}, {"", "modules"}};
    for (Case const& c : cases) {
        Settings* s = settings().get();
        s->libraryPath = executableFolder;
        s->modulesPath = Path(c.modules);
        s->isInit = false;
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS) << c.modules;
        EXPECT_EQ(str(Path::getKernelModulePath()), c.kernel) << c.modules;
    }
}

}  // namespace
