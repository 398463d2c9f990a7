// The driver catalogue over the staged test drivers (libTestDriver.so, libSilentDriver.so) and
// over module folders of the test's own: loading by name and by folder, listing, the drivers
// with a UI, configuration classes, property trees as JSON, refused names.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dil/drivers/DriverIdentification.h"
#include "dil/drivers/PropertyTree.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/formats/InstanceText.h"
#include "framework/formats/JsonFileFormat.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/Objects.h"
#include "level_log.h"

namespace fs = std::filesystem;
using Driver::DriverIdentification;

namespace {

bool const gFormats = (TavoRegisterObjectFormats(), true);

std::string str(String const& s) { return std::string(s.getBegin(), static_cast<size_t>(s.getCount())); }

// Sets the module path for the test's lifetime; a private folder is removed afterwards.
struct ModuleFolder {
    explicit ModuleFolder(std::string const& folder, bool own = false) : mFolder(folder), mOwn(own) {
        mPrevious = Path::getModulePath();
        if (mOwn) fs::create_directories(mFolder + "/Drivers");
        Path::setModulePath(Path(mFolder.c_str()));
    }
    static ModuleFolder staged() { return ModuleFolder(TAVO_TEST_DRIVERS_MODULE_DIR); }
    static ModuleFolder temporary(char const* tag) {
        return ModuleFolder("/tmp/tavo_drivers_" + std::string(tag) + "_" + std::to_string(getpid()), true);
    }
    ~ModuleFolder() {
        Path::setModulePath(mPrevious);
        if (mOwn) fs::remove_all(mFolder);
    }
    void copyDriver(char const* staged, char const* as) const {
        fs::copy_file(std::string(TAVO_TEST_DRIVERS_MODULE_DIR) + "/Drivers/" + staged, mFolder + "/Drivers/" + as,
                      fs::copy_options::overwrite_existing);
    }
    void write(char const* name, char const* content) const { std::ofstream(mFolder + "/Drivers/" + name) << content; }

    std::string mFolder;
    bool mOwn;
    Path mPrevious;
};

bool listed(char const* name) {
    DriverIdentification catalogue;
    List<String> names;
    EXPECT_EQ(catalogue.getLoadedDrivers(names), STATUS_SUCCESS);
    for (auto const& n : names)
        if (n == name) return true;
    return false;
}

TEST(DriverCatalogueTest, LoadingByNameFindsTheLibraryAndItsRegistration) {
    ModuleFolder module = ModuleFolder::staged();
    DriverIdentification catalogue;
    {
        LevelLog log;
        EXPECT_EQ(catalogue.loadDriver(String("Nope")), STATUS_FAILURE);
        std::string expected = "No library found at " + std::string(TAVO_TEST_DRIVERS_MODULE_DIR) + "/Drivers/libNope.so";
        EXPECT_EQ(log.count(expected.c_str(), Log::ERROR), 1);
    }
    for (char const* bad : {"", "../test_drivers/Drivers/TestDriver", "Drivers/x", "/abs"}) {
        LevelLog log;
        EXPECT_EQ(catalogue.loadDriver(String(bad)), STATUS_FAILURE) << bad;
        EXPECT_EQ(log.count("Invalid driver name", Log::ERROR), 1) << bad;
        EXPECT_EQ(log.count("library loaded"), 0) << bad;
    }
    {
        LevelLog log;
        ASSERT_EQ(catalogue.loadDriver(String("TestDriver")), STATUS_SUCCESS);
        EXPECT_EQ(log.count("TestDriver library loaded", Log::DETAIL), 1);
    }
    EXPECT_TRUE(listed("TestDriver"));
    {
        LevelLog log;
        EXPECT_EQ(catalogue.loadDriver(String("SilentDriver")), STATUS_SUCCESS) << "loads although it registers nothing";
        EXPECT_EQ(log.count("SilentDriver library loaded"), 1);
    }
    EXPECT_FALSE(listed("SilentDriver"));

    ListMap<String, String, LessThan<String>> withUI;
    withUI.insertItem(String("stale"), String("x"));
    ASSERT_EQ(catalogue.getDriversWithUI(withUI), STATUS_SUCCESS);
    ASSERT_EQ(withUI.getCount(), 1);
    ASSERT_NE(withUI.findValue(String("TestDriver")), nullptr);
    EXPECT_TRUE(*withUI.findValue(String("TestDriver")) == Tavo::SyncExchangerConfig::getClassDescriptor()->getClassName());

    ObjectPtr config;
    ASSERT_EQ(catalogue.getDriverConfigClassDescriptor(String("TestDriver"), &config), STATUS_SUCCESS);
    EXPECT_EQ(config.getLocalReference(), static_cast<Object const*>(Tavo::SyncExchangerConfig::getClassDescriptor()));
}

TEST(DriverCatalogueTest, OnDemandLookUpLoadsOnceAndStopsForALibraryThatNeverRegisters) {
    ModuleFolder module = ModuleFolder::staged();
    DriverIdentification catalogue;
    ObjectPtr config;
    LevelLog log;
    EXPECT_EQ(catalogue.getDriverConfigClassDescriptor(String("SilentDriver"), &config), STATUS_FAILURE);
    EXPECT_LE(log.count("SilentDriver library loaded"), 2);
    EXPECT_EQ(log.count("registered no driver of that name", Log::ERROR), 1);
    EXPECT_FALSE(config);
}

TEST(DriverCatalogueTest, PropertyTreesComeBackAsJson) {
    ModuleFolder module = ModuleFolder::staged();
    Objects root(String("catalogue_root"));
    DriverIdentification* catalogue = new DriverIdentification();
    catalogue->addToRoot(&root, Name(String("drivers")));
    Tavo::SyncExchangerConfig config;
    config.syncExchangerMonitoring = true;

    String json;
    ASSERT_EQ(catalogue->getLocalDriverProperties(String("TestDriver"), String(), config, &json), STATUS_SUCCESS);
    std::string text = str(json);
    for (char const* piece : {"TestDriver_PropertyTree", "\"monitoring\"", "\"yes\"", "board/ai0", "Board/Out",
                              "\"numPoints\"", "\"dynamicPoint\""})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
    EXPECT_EQ(root.getObject(Name(String("catalogue_root/drivers/TestDriver_PropertyTree"))), nullptr)
        << "the memento is deleted after use";

    String named;
    ASSERT_EQ(catalogue->getLocalDriverProperties(String("TestDriver"), String("tree"), config, &named), STATUS_SUCCESS);
    EXPECT_NE(str(named).find("tree"), std::string::npos);
    EXPECT_EQ(str(named).find("TestDriver_PropertyTree"), std::string::npos);

    // A tree the encoder refuses (an unversioned JSON document cannot hold the memento's repeated
    // top-level blocks) is a failure that names the driver and the tree; the caller keeps its text.
    {
        JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
        LevelLog log;
        String kept("kept");
        EXPECT_EQ(catalogue->getLocalDriverProperties(String("TestDriver"), String(), config, &kept), STATUS_FAILURE);
        JsonFileFormat::clearThreadEncoderVersion();
        EXPECT_TRUE(kept == "kept") << str(kept);
        EXPECT_EQ(log.count("Driver TestDriver: its property tree TestDriver_PropertyTree could not be written as JSON",
                            Log::ERROR),
                  1);
    }

    // The same from a configuration given as text; a text of another class is refused.
    String configText;
    ASSERT_EQ(instanceToString(Instance(&config, config.getDescriptor()), configText), STATUS_SUCCESS);
    String remote;
    ASSERT_EQ(catalogue->getRemoteDriverProperties(String("TestDriver"), String(), configText, &remote), STATUS_SUCCESS);
    EXPECT_NE(str(remote).find("board/ai0"), std::string::npos);
    Objects other(String("not_a_config"));
    String otherText;
    ASSERT_EQ(instanceToString(Instance(&other, other.getDescriptor()), otherText), STATUS_SUCCESS);
    String untouched("kept");
    EXPECT_EQ(catalogue->getRemoteDriverProperties(String("TestDriver"), String(), otherText, &untouched), STATUS_FAILURE);
    EXPECT_TRUE(untouched == "kept");
    EXPECT_EQ(catalogue->getRemoteDriverProperties(String("TestDriver"), String(), String("{not json"), &untouched),
              STATUS_FAILURE);
    {
        LevelLog log;
        EXPECT_EQ(catalogue->getRemoteDriverProperties(String("Absent"), String(), configText, &untouched), STATUS_FAILURE);
        EXPECT_EQ(log.count("Impossible to load the library Absent", Log::ERROR), 1);
    }

    String copyName("untouched"), message;
    EXPECT_EQ(catalogue->C37118Master_retrievePMUConfiguration(String("remote/cfg"), String("a"), String("b"),
                                                               String("c"), &copyName, &message),
              STATUS_FAILURE);
    EXPECT_TRUE(message == "Failed to load C37.118 Master library on the target.");
    EXPECT_TRUE(copyName == "untouched");
    safeDelete(catalogue);
}

TEST(DriverCatalogueTest, LoadingTheFolderTakesOnlyDriverLibrariesOnce) {
    ModuleFolder module = ModuleFolder::temporary("folder");
    module.copyDriver("libTestDriver.so", "libTestDriver.so");
    module.copyDriver("libSilentDriver.so", "abcdef.so");  // no "lib" prefix: not a driver
    module.copyDriver("libSilentDriver.so", "libQuiet.so");
    module.write("libBroken.so", "not a library");
    module.write("notes.txt", "not a library either");
    DriverIdentification catalogue;
    {
        LevelLog log;
        ASSERT_TRUE(listed("TestDriver") || catalogue.loadDriver(String("TestDriver")) == STATUS_SUCCESS);
        EXPECT_EQ(catalogue.loadAllDrivers(), STATUS_FAILURE) << "libBroken.so fails";
        EXPECT_TRUE(catalogue.allDriversLoaded());
        EXPECT_EQ(log.count("TestDriver library already loaded", Log::DETAIL), 1);
        // The error says which file and why the loader refused it.
        ASSERT_EQ(log.count("Failed to load driver Broken: ", Log::ERROR), 1);
        std::string file = module.mFolder + "/Drivers/libBroken.so: ";
        for (std::string const& line : log.texts()) {
            if (line.find("Failed to load driver Broken: ") != std::string::npos) {
                EXPECT_NE(line.find(file), std::string::npos) << "the loader's reason follows the file: " << line;
            }
        }
        EXPECT_EQ(log.count("Quiet library loaded"), 1);
        EXPECT_EQ(log.count("libdef.so"), 0);
        EXPECT_EQ(log.count("def library loaded"), 0);
        EXPECT_EQ(log.count("notes"), 0);
    }
    LevelLog log;
    EXPECT_EQ(catalogue.loadAllDrivers(), STATUS_SUCCESS);
    ObjectPtr config;
    EXPECT_EQ(catalogue.getDriverConfigClassDescriptor(String("Unknown"), &config), STATUS_FAILURE);
    EXPECT_EQ(log.count("library"), 0) << "nothing more is loaded once the folder was";
}

namespace {

// The folder unreadable (when `unreadable`), then missing, then there: what went wrong, "" when
// nothing did. Checks without gtest's macros: it may run in a forked child.
std::string unreadableThenMissing(ModuleFolder const& module, bool unreadable) {
    const std::string drivers = module.mFolder + "/Drivers";
    std::string bad;
    auto want = [&bad](bool ok, char const* what) {
        if (!ok) bad += std::string(what) + "; ";
    };
    DriverIdentification catalogue;
    if (unreadable) {
        LevelLog log;
        want(catalogue.loadAllDrivers() == STATUS_FAILURE, "an unreadable folder loaded");
        want(log.count(("Cannot read the Drivers folder " + drivers).c_str(), Log::ERROR) == 1, "its error not said once");
        want(!catalogue.allDriversLoaded(), "an unreadable folder taken for scanned");
        want(catalogue.loadAllDrivers() == STATUS_FAILURE, "asked again, not refused again");
    }
    fs::permissions(drivers, fs::perms::owner_all);
    fs::remove_all(drivers);
    want(catalogue.loadAllDrivers() == STATUS_SUCCESS, "a missing folder failed the load");
    want(!catalogue.allDriversLoaded(), "a missing folder is done with");
    fs::create_directories(drivers);
    module.copyDriver("libSilentDriver.so", "libLateQuiet.so");
    LevelLog log;
    catalogue.loadAllDrivers();
    want(log.count("LateQuiet library loaded") == 1, "the folder that appeared was not scanned");
    want(catalogue.allDriversLoaded(), "the folder that appeared is not done with");
    return bad;
}

// Runs `body` in a forked child that enters a new user namespace, where root's powers over the
// files of the outer root do not apply: "SKIP: why" where none can be made.
std::string inUserNamespace(std::string (*body)(ModuleFolder const&, bool), ModuleFolder const& module) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "SKIP: no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "SKIP: no fork";
    if (pid == 0) {
        close(pipeFds[0]);
        std::string out;
        if (unshare(CLONE_NEWUSER) != 0 && geteuid() == 0) out = std::string("SKIP: no user namespace (") + strerror(errno) + ")";
        else if (access((module.mFolder + "/Drivers").c_str(), R_OK) == 0) out = "SKIP: a mode-000 folder stays readable";
        else out = body(module, true);
        (void)!write(pipeFds[1], out.data(), out.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string out;
    char buf[512];
    pollfd p{pipeFds[0], POLLIN, 0};
    // The child's checks take milliseconds: one that hangs is killed, and said.
    while (poll(&p, 1, 20000) == 1) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    if (p.revents == 0) {
        kill(pid, SIGKILL);
        out += "the child did not end within 20 s";
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "the child ended with status " + std::to_string(status);
    return out;
}

}  // namespace

// A Drivers folder that cannot be read is an error, asked again each time; one that is missing
// is scanned once it appears. Root reads any folder: its unreadable half runs in a user namespace.
TEST(DriverCatalogueTest, UnreadableOrMissingFolderIsNotTakenForScanned) {
    ModuleFolder module = ModuleFolder::temporary("unreadable");
    fs::permissions(module.mFolder + "/Drivers", fs::perms::none);
    const std::string child = inUserNamespace(unreadableThenMissing, module);
    if (child.rfind("SKIP: ", 0) != 0) {
        EXPECT_EQ(child, "");
        return;
    }
    EXPECT_EQ(unreadableThenMissing(module, false), "");
    GTEST_SKIP() << "the unreadable folder's half: " << child.substr(6);
}

TEST(DriverCatalogueTest, RecordsAndCatalogueDescriptors) {
    Descriptor const* base = Driver::DriverIdentifierBase::getClassDescriptor();
    Descriptor const* catalogue = DriverIdentification::getClassDescriptor();
    EXPECT_TRUE(Descriptors::get(String("::Driver::DriverIdentifierBase")) == base);
    EXPECT_TRUE(Descriptors::get(String("::Driver::DriverIdentification")) == catalogue);
    EXPECT_EQ(catalogue->getSuperclass(), Object::getClassDescriptor());

    auto* record = static_cast<Driver::DriverIdentifierBase*>(base->createInstance());
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->isConfigurableWithUI());
    EXPECT_FALSE(record->mConfigClassDescriptorGetter.isValid());
    List<String> ids;
    record->getAvailableExchangerIds(&ids);
    EXPECT_EQ(ids.getCount(), 0);
    String empty;
    EXPECT_EQ(base->set(Instance(record, base), Instance(&empty, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    base->deleteInstance(record);
    base->deleteInstance(nullptr);
    catalogue->deleteInstance(nullptr);

    auto* made = static_cast<DriverIdentification*>(catalogue->createInstance());
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->allDriversLoaded());
    catalogue->deleteInstance(made);
    EXPECT_EQ(exportDriver(), 0);
}

// The test driver takes the property tree maker from this executable, which links it through this.
TEST(DriverCatalogueTest, PropertyTreeUnitIsPresentForDrivers) {
    EXPECT_EQ(Driver::parseEthAdapterFromString(String("lo")), Driver::ETHERNET_ADAPTER::lo);
}

}  // namespace
