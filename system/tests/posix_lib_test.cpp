// Posix::Lib: loading a module with every symbol bound at once and made global, the folders a
// library may come from, and the reasons (dlerror) given for each refusal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/String.h"

namespace {

// Loads small probe modules through Posix::Lib and checks the status, the text of getError() and
// the captured log. The folder of the executable is accepted without registration, while others
// count once addAllowedFolder() or the module path names them. No test takes a registration back,
// so each works in its own mkdtemp folder, which keeps one test's permission from covering
// another's files. The log capture is a single shared instance, cleared in SetUp so that logged()
// does not find lines from an earlier test.
std::string toStd(String const& text) { return std::string(text.get(), size_t(text.getCount())); }

bool logged(int level, std::string const& part)
{
    for (LogTest::Line const& line : LogTest::Capture::instance().lines()) {
        if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
}

class PosixLibTest : public testing::Test {
protected:
    void SetUp() override
    {
        LogTest::Capture::instance().clear();
        char pattern[] = "/tmp/tavo_lib_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // A copy of the probe module in the test's own folder, outside every allowed folder.
    std::string copyProbe(char const* name)
    {
        std::string target = mFolder + "/" + name;
        // The copy is a loadable library, so a refusal comes from where it lies and not from what
        // it contains.
        std::filesystem::copy_file(TAVO_LIB_PROBE_PATH, target);
        return target;
    }

    std::string mFolder;
};

TEST_F(PosixLibTest, LoadsAModuleBesideTheExecutableAndMakesItsSymbolsGlobal)
{
    Posix::Lib lib;
    EXPECT_FALSE(lib.isLoaded());
    // With glibc a null handle passed to dlsym means RTLD_DEFAULT and searches the whole process,
    // so an unloaded Lib has to answer null by itself.
    EXPECT_EQ(nullptr, lib.getProc(String("tavoLibProbeValue")));

    ASSERT_EQ(0, lib.load(Path(TAVO_LIB_PROBE_PATH))) << toStd(lib.getError());
    EXPECT_TRUE(lib.isLoaded());
    EXPECT_NE(nullptr, lib.handle);
    EXPECT_TRUE(lib.getError().isEmpty());
    // The lookup yields an untyped address; the cast has to match the probe's own signature, a C
    // function without parameters that returns int.
    auto entry = reinterpret_cast<int (*)()>(lib.getProc(String("tavoLibProbeValue")));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(4711, entry());
    EXPECT_EQ(nullptr, lib.getProc(String("tavoLibProbeMissing")));
    EXPECT_EQ(nullptr, lib.getProc(String()));
    // RTLD_GLOBAL: later libraries (and the process) can bind to its symbols.
    EXPECT_EQ(reinterpret_cast<void*>(entry), dlsym(RTLD_DEFAULT, "tavoLibProbeValue"));
}

TEST_F(PosixLibTest, UnresolvedSymbolsFailAtLoadWithTheReason)
{
    Posix::Lib lib;
    EXPECT_EQ(-1, lib.load(Path(TAVO_LIB_UNRESOLVED_PATH)));
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(nullptr, lib.handle);
    std::string error = toStd(lib.getError());
    EXPECT_NE(std::string::npos, error.find(TAVO_LIB_UNRESOLVED_PATH)) << error;
    EXPECT_NE(std::string::npos, error.find("tavoLibProbeNowhere")) << error;  // from dlerror()
    // A failure of the loader is logged at level 1, whereas a path refused by the folder rule is
    // logged at level 4.
    EXPECT_TRUE(logged(1, "tavoLibProbeNowhere"));
}

TEST_F(PosixLibTest, NonLibraryFileFailsWithTheLoadersReason)
{
    std::string file = mFolder + "/notalib.so";
    std::ofstream(file) << "not an ELF file, long enough to have a header of sorts........\n";
    // Registering the folder first gets the file past the path rule, so the refusal comes from the
    // loader.
    ASSERT_EQ(0, Posix::Lib::addAllowedFolder(Path(mFolder.c_str())));
    Posix::Lib lib;
    EXPECT_EQ(-1, lib.load(Path(file.c_str())));
    std::string error = toStd(lib.getError());
    std::string prefix = "Library " + file + " cannot be loaded: ";
    // Position 0 means that the message starts with the prefix, not merely that it contains it.
    ASSERT_EQ(0u, error.find(prefix)) << error;
    EXPECT_GT(error.size(), prefix.size());  // dlerror's own text follows
    EXPECT_TRUE(logged(1, prefix));
}

TEST_F(PosixLibTest, RefusesRelativeDottedAndOutsidePaths)
{
    std::string outside = copyProbe("libOutside.so");
    std::string exeFolder = toStd(Linux::getProcessFolder());
    struct Case {
        std::string path;
        char const* reason;
    };
    // The reasons show the order of the checks: "./lib..." is reported as not absolute, and a "."
    // component under an absolute path shares the reason for "..". The long climb stops at "/" and
    // would reach the existing outside copy, so a matching folder prefix alone must not let it
    // through. The last row needs the prefix to end at a slash.
    Case const cases[] = {
        {"", "not an absolute path"},
        {"libtavo_lib_probe.so", "not an absolute path"},
        {"./libtavo_lib_probe.so", "not an absolute path"},
        {"Services/libX.so", "not an absolute path"},
        {outside, "not inside the module folders"},
        {exeFolder + "/../tests/libtavo_lib_probe.so", "\"..\" in the path"},
        {exeFolder + "/./libtavo_lib_probe.so", "\"..\" in the path"},
        {exeFolder + "/../../../../../../../../.." + outside, "\"..\" in the path"},
        {exeFolder + "x/lib.so", "not inside the module folders"},  // a sibling sharing a prefix
    };
    for (Case const& c : cases) {
        // Cleared for each row, because several rows share a reason and an earlier line would
        // satisfy the check.
        LogTest::Capture::instance().clear();
        Posix::Lib lib;
        EXPECT_EQ(-1, lib.load(Path(c.path.c_str()))) << c.path;
        EXPECT_FALSE(lib.isLoaded()) << c.path;
        // isAllowed() has to reach the same verdict as load(), without loading anything.
        EXPECT_FALSE(Posix::Lib::isAllowed(Path(c.path.c_str()))) << c.path;
        std::string error = toStd(lib.getError());
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.path << ": " << error;
        EXPECT_TRUE(logged(4, c.reason)) << c.path;
    }
}

TEST_F(PosixLibTest, RegisteredAndModuleFoldersAllowEverythingBelowThem)
{
    std::string outside = copyProbe("libRegistered.so");
    Posix::Lib lib;
    EXPECT_EQ(-1, lib.load(Path(outside.c_str())));

    EXPECT_EQ(-1, Posix::Lib::addAllowedFolder(Path("relative/folder")));
    // This resolves to /tmp, which would cover the copied probe; the next check shows that a
    // refused registration adds nothing.
    EXPECT_EQ(-1, Posix::Lib::addAllowedFolder(Path((mFolder + "/../").c_str())));
    EXPECT_FALSE(Posix::Lib::isAllowed(Path(outside.c_str())));

    ASSERT_EQ(0, Posix::Lib::addAllowedFolder(Path((mFolder + "//").c_str())));
    EXPECT_TRUE(Posix::Lib::isAllowed(Path(outside.c_str())));
    // No such file exists: the decision rests on the path's text, with repeated slashes treated as
    // one.
    EXPECT_TRUE(Posix::Lib::isAllowed(Path((mFolder + "//Services/deep/libX.so").c_str())));
    // The same object was refused above; a failed load leaves it usable for another try.
    ASSERT_EQ(0, lib.load(Path(outside.c_str()))) << toStd(lib.getError());
    EXPECT_NE(nullptr, lib.getProc(String("tavoLibProbeValue")));

    // The module path counts with everything below it.
    char pattern[] = "/tmp/tavo_lib_module_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string moduleFolder = pattern;
    std::filesystem::create_directories(moduleFolder + "/Drivers");
    std::filesystem::copy_file(TAVO_LIB_PROBE_PATH, moduleFolder + "/Drivers/libDriver.so");
    // The module path belongs to the whole process, so it is kept here and put back after the
    // load.
    Path saved = Path::getModulePath();
    // Refused until the module path changes, which shows that the path is consulted at each call.
    EXPECT_FALSE(Posix::Lib::isAllowed(Path((moduleFolder + "/Drivers/libDriver.so").c_str())));
    Path::setModulePath(Path(moduleFolder.c_str()));
    Posix::Lib driver;
    EXPECT_EQ(0, driver.load(Path((moduleFolder + "/Drivers/libDriver.so").c_str())))
        << toStd(driver.getError());
    Path::setModulePath(saved);
    std::error_code ignored;
    std::filesystem::remove_all(moduleFolder, ignored);
}

}  // namespace
