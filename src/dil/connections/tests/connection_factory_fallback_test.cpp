// The connection factory of a program that does not link the built-in matrix: the creator
// library is looked for once, in the module folder only; without it an empty factory serves and
// every creation fails with the two log lines. (This program must not call RegisterAllDataTypes,
// which would link the matrix.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dil/connections/ConnectionFactory.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/Globals.h"
#include "system/Path.h"
#include "system/Posix.h"

using namespace Tavo;
namespace fs = std::filesystem;

namespace {

// Points the module path at a private folder for the life of the object. The old path is read in
// the initializer list, before the body sets the new one, so that the destructor can put it back.
struct ModuleFolder {
    explicit ModuleFolder(char const* tag)
        : mFolder("/tmp/tavo_connlib_" + std::string(tag) + "_" + std::to_string(getpid())),
          mPrevious(Path::getModulePath()) {
        fs::create_directories(mFolder);
        Path::setModulePath(Path(mFolder.c_str()));
    }
    ~ModuleFolder() {
        // The old path comes back before the folder is deleted, so the module path does not name a
        // folder that is gone.
        Path::setModulePath(mPrevious);
        fs::remove_all(mFolder);
    }
    std::string mFolder;
    Path mPrevious;
};

F64 gA = 1, gB = 2;

// Builds a scalar point, one F64, around the caller's variable. The point holds the address, so
// the variable has to outlive it, and file-scope variables do.
ConnectionPoint f64Point(F64* value) {
    return ConnectionPoint(DataPointInfo(String("p"), String()),
                           DataPoint::QueryResult(Instance(value, DescriptorHelper<F64>::getDescriptor()), 1));
}

TEST(ConnectionFactoryFallback, ALibraryThatDoesNotLoadIsReportedOnceAndLeavesAnEmptyFactory) {
    // The factory is set up once per process, so this case runs in the child process of
    // EXPECT_EXIT. What the child registers does not reach the parent, and the last test can still
    // start without a factory. The child reports its checks through the exit code.
    EXPECT_EXIT(
        {
            ModuleFolder folder("junk");
            std::ofstream(folder.mFolder + "/libPreCompiledConnectionFactoryLib.so") << "not a library";
            LogCapture log;
            ConnectionFactory& factory = ConnectionFactory::getFactory();
            bool ok = log.count("ConnectionFactory::initCustomConnectionFactory - Unable to load library -> ") == 1 &&
                      factory.getSourceTypeCount() == 0 && &ConnectionFactory::getFactory() == &factory &&
                      log.count("Unable to load library") == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConnectionFactoryFallback, ALibraryThatRegistersNothingIsReportedOnceAndNotLoadedAgain) {
    // Any loadable library that registers no factory will do: the staged silent test driver.
    fs::path silent = fs::path(Linux::getProcessFolder().get()) / "../../platform/test_drivers/Drivers/libSilentDriver.so";
    if (!fs::exists(silent)) GTEST_SKIP() << "no staged test library at " << silent;
    // This is the third outcome besides absent and unloadable: the file is found and loads, but no
    // factory appears. The second getFactory call is there to show that the failed check is not
    // reported again, and the global must hold the same empty factory.
    EXPECT_EXIT(
        {
            ModuleFolder folder("silent");
            fs::copy_file(silent, folder.mFolder + "/libPreCompiledConnectionFactoryLib.so");
            LogCapture log;
            ConnectionFactory& factory = ConnectionFactory::getFactory();
            ConnectionFactory::getFactory();
            bool ok = log.count("check failed: initCustomConnectionFactory()") == 1 &&
                      log.count("not found") == 0 && log.count("Unable to load") == 0 &&
                      factory.getSourceTypeCount() == 0 && Globals::get("GlobalConnectionFactory") == &factory;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConnectionFactoryFallback, AbsentLibraryGivesAnEmptyFactoryAndCreationsFailWithTwoLines) {
    // The checks below need the first look-up of this process to happen in this test. A factory
    // already registered would be returned as it is, and the expected log lines would not appear.
    ASSERT_EQ(Globals::get("GlobalConnectionFactory"), nullptr) << "the built-in matrix was linked";
    ModuleFolder folder("absent");
    {
        // The capture has to be open before the first getFactory call, since that call alone
        // writes the look-up lines. It closes with this block, so the second capture counts only
        // what the creation logs.
        LogCapture log;
        ConnectionFactory& factory = ConnectionFactory::getFactory();
        EXPECT_EQ(factory.getSourceTypeCount(), 0);
        EXPECT_EQ(log.count("ConnectionFactory::initCustomConnectionFactory - library file not found -> "), 1);
        EXPECT_EQ(log.count("libPreCompiledConnectionFactoryLib.so"), 1);
        EXPECT_EQ(log.count("initCustomConnectionFactory"), 2) << "the not-found line and the check report";
        EXPECT_NE(Globals::get("GlobalConnectionFactory"), nullptr) << "the empty factory is registered";
    }
    LogCapture log;
    ConnectionGroup group;
    // The empty factory has no source types, so the search stops at the first level, F64. One line
    // names that missing key and a second names the whole request.
    EXPECT_EQ(ConnectionFactory::createConnection(f64Point(&gA), f64Point(&gB), Modifiers::None(), group), nullptr);
    EXPECT_EQ(log.count("initCustomConnectionFactory"), 0) << "the library is not looked for again";
    EXPECT_EQ(log.count("ConnectionFactory::getCreator - DataPoint with F64 type"), 1);
    EXPECT_EQ(log.count("Cannot create connection for F64 to F64 using Tavo::Modifiers::None"), 1);
}

}  // namespace
