// Start-up of a model process: the command line, the simulation-mode table, the environment
// settings (open-file limit, overruns, loop settings), and the whole sequence, whose failures must
// remove every segment, the registry slot and the host channel they created.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "executive/TavoClose.h"
#include "executive/TavoCpu.h"
#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoSysReply.h"
#include "startup_doubles_fixture.h"

namespace fs = std::filesystem;

namespace {

// The prints of start-up go to the log and, once the system memory exists, to the host; the tests
// read them from the log's file, which the System library opens at the first print.
std::string logFilePath() { return "/tmp/tavo_startup_log_" + std::to_string(getpid()) + ".txt"; }
// The initialiser runs before main, so the variable is set before a test can print. TAVO_LOG_FILE
// then holds for the whole process, and the atexit handler removes the file at the end. The pid in
// the name keeps test programs running side by side apart.
const bool kLogFileSet = [] {
    setenv("TAVO_LOG_FILE", logFilePath().c_str(), 1);
    atexit([] { unlink(logFilePath().c_str()); });
    return true;
}();

// Reads the log from a remembered offset. The file is opened afresh for each query, so text
// appended since the last query is seen without any shared stream position.
class LogReader {
public:
    void mark() { mStart = size(); }
    std::string text() const {
        std::ifstream f(logFilePath());
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // substr throws when the offset lies past the end, so a log shorter than the mark yields
        // an empty string instead.
        return mStart < all.size() ? all.substr(mStart) : std::string();
    }

private:
    static size_t size() {
        struct stat st;
        // A log that does not exist yet counts as size 0, so a mark taken before the first print
        // covers everything printed later.
        return stat(logFilePath().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    size_t mStart = 0;
};
LogReader gOutput;

// Searches everything since the last mark(), which SetUp places. A test that expects the same
// message from several starts must mark again before each, or an earlier print would satisfy the
// later check.
bool printed(const std::string& part) { return gOutput.text().find(part) != std::string::npos; }

// Every /dev/shm entry whose name contains `part`.
std::vector<std::string> shmEntries(const std::string& part) {
    std::vector<std::string> out;
    // Compares and returns bare file names, without the directory, because TearDown hands them
    // directly to shm_unlink.
    for (const auto& e : fs::directory_iterator("/dev/shm"))
        if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().filename().string());
    return out;
}

// Clears the named environment variables for its lifetime and puts the former values back at the
// end, so settings of the calling shell cannot change a result and settings of one test do not
// reach the next.
class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) : mNames(std::move(names)) {
        for (const auto& n : mNames) {
            const char* v = getenv(n.c_str());
            // Unset and empty are different states, so a flag is stored beside the text. The text
            // is copied before unsetenv, which may invalidate the pointer getenv returned.
            mSaved.emplace_back(v != nullptr, v ? v : "");
            unsetenv(n.c_str());
        }
    }
    ~EnvGuard() {
        // mSaved was filled in the order of mNames, so the same index pairs a name with its former
        // state.
        for (size_t i = 0; i < mNames.size(); ++i) {
            if (mSaved[i].first)
                setenv(mNames[i].c_str(), mSaved[i].second.c_str(), 1);
            else
                unsetenv(mNames[i].c_str());
        }
    }

private:
    std::vector<std::string> mNames;
    std::vector<std::pair<bool, std::string>> mSaved;
};

// A variable that a test sets must be listed here, otherwise its value stays for the following
// tests. TAVO_LOG_FILE is left out because it has to hold for the whole process.
const std::vector<std::string> kStartupVars = {
    "MAX_OVERRUNS", "DETECT_OVERRUNS", "DELAY_STOP_PAUSE_OVERRUNS", "ACTION_AFTER_N_OVERRUNS", "ACTION_ON_OVERRUNS",
    "NB_STEP_WITHOUT_OVERRUNS", "TAVO_FILE_DESC_MAX", "TaVoAuToRuN", "ENABLE_WATCHDOG", "REDHAWK_TAVORT_ROOT",
    "MODEL_STOP_TIME", "MODEL_PAUSE_TIME", "DISPLAY_PRINTF", "NO_ACQ", "MODEL_PAUSE_SLEEP", "TAVO_HOST_RECV_PORT",
    "TAVO_HOST_SEND_PORT", "TAVO_TEST_MODEL_NAME", "SIMULATION_HIGH_PRIO", "PRINT_LOG_LEVEL"};

// Gives each test a private working directory and registry and model names that carry the pid, so
// concurrent runs do not share segments. Tests call runInit() for a start; one that starts more
// than once must call TavoClose() in between.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        global_print_level = DEB_ALL_LEVEL;
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/tavo_startup_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        gOutput.mark();
        // Saved before the chdir below, since TearDown needs it to leave the temporary directory.
        ASSERT_NE(getcwd(mOldCwd, sizeof mOldCwd), nullptr);
        ASSERT_EQ(chdir(mDir.c_str()), 0);
        mRegistryName = "TAVORT_test_" + std::to_string(getpid());
        TavoSharedMem_SetName(mRegistryName.c_str());
        mModelName = "startup" + std::to_string(getpid()) + "_1_sm_test";
        setenv("TAVO_TEST_MODEL_NAME", mModelName.c_str(), 1);
        setenv("TaVoAuToRuN", "RECONNECT", 1);
        setenv("ENABLE_WATCHDOG", "OFF", 1);
        setenv("DISPLAY_PRINTF", "ON", 1);
        TavoTestDoubles_Reset();
        resetErrorStatus();
    }
    // Closing and undoing come first, while the names are still in force; the unlinks by name then
    // catch segments left by a test that failed midway.
    void TearDown() override {
        TavoClose();
        TavoInitUndo();
        global_print_level = ALWAYS_LEVEL;
        for (const auto& e : shmEntries(mModelName)) shm_unlink(e.c_str());
        shm_unlink(mRegistryName.c_str());
        TavoSharedMem_SetName(nullptr);
        // Records a failure without returning, so the clean-up below still runs. The change of
        // directory comes before remove_all: a process left in a deleted directory would make
        // getcwd fail in the next SetUp.
        if (chdir(mOldCwd) != 0) ADD_FAILURE() << "chdir back";
        fs::remove_all(mDir);
        resetErrorStatus();
    }
    // The error status is global to the process. It is cleared before and after each test, so an
    // error one test provokes does not count against the next start.
    static void resetErrorStatus() {
        TavoErrorStatus = 0;
        TavoSourceError = nullptr;
        TavoErrorMsg[0] = '\0';
    }
    // Runs one complete start as main would: builds argv, registers the model and calls TavoInit.
    // Knobs of the doubles must be set before this call, because the registration already reads
    // errorAtRegister.
    int runInit(std::vector<std::string> args) {
        mArgStore = std::move(args);
        mArgv.clear();
        // Pointers are taken only once mArgStore is complete, as growth of the vector could move
        // the strings. Both containers are members, so argv stays valid after this method returns,
        // until the next runInit.
        for (auto& a : mArgStore) mArgv.push_back(a.data());
        // C's argv ends with a null pointer that argc does not count; the count passed below is
        // therefore taken from mArgStore.
        mArgv.push_back(nullptr);
        mModel = tavo_test_model();
        return TavoInit(static_cast<int>(mArgStore.size()), mArgv.data(), &mModel, 1, -1, 0, 0);
    }

    // As a member it clears the variables before SetUp sets its own, and restores them only after
    // TearDown, so TavoClose there still sees the test's environment.
    EnvGuard mEnv{kStartupVars};
    std::string mDir, mRegistryName, mModelName;
    char mOldCwd[4096] = "";
    std::vector<std::string> mArgStore;
    std::vector<char*> mArgv;
    void* mModel = nullptr;
};

// A valid command line: program name, calculation step, logical node, instance ID, TavoLoadId,
// TavoMaster, simulation mode and controller address. Tests copy it and change one entry by index,
// so a refusal can only come from that entry.
const std::vector<std::string> kGoodArgs = {"model", "0.001", "1", "3", "0", "1", "2", "127.0.0.1:0"};

// ---- Command line ----

struct ArgCase {
    // Position in kGoodArgs of the entry to replace; 0 would be the program name.
    int index;
    const char* value;
    int result;
    // Part of the text expected in the log; null means the log is not checked.
    const char* message;
};

class ParseArgsTest : public StartupTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ParseArgsTest, ValidatesEachArgument) {
    auto args = kGoodArgs;
    args[static_cast<size_t>(GetParam().index)] = GetParam().value;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(_parse_args(static_cast<int>(argv.size()), argv.data()), GetParam().result);
    if (GetParam().message) {
        EXPECT_TRUE(printed(GetParam().message)) << GetParam().message;
    }
}

// The large values are picked to look valid after truncation: 65537 is 65536 + 1 and would become
// node 1 in 16 bits, 4294967297 would become TavoMaster 1 in 32 bits, and 4294967298 simulation
// mode 2. For TavoLoadId, 4294967295 is accepted and one more is refused. "-0" is refused there
// although plain 0 is accepted.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseArgsTest,
    ::testing::Values(ArgCase{1, "0.001", 0, nullptr}, ArgCase{1, "1e-4", 0, nullptr},
                      ArgCase{1, "0", 1, "Invalid argument: calc step = 0 "},
                      // Numbers that would run unpaced, wrap around or fall outside the tables.
                      ArgCase{1, "inf", 1, "Invalid argument: calc step = inf"}, ArgCase{1, "1e-300", 1, "Invalid argument: calc step"},
                      ArgCase{1, "5", 1, "Invalid argument: calc step"}, ArgCase{1, "1e308", 1, "Invalid argument: calc step"},
                      ArgCase{2, "64", 0, nullptr}, ArgCase{2, "65", 1, "Invalid argument: Logical node = 65 (from 1 to 64)"},
                      ArgCase{2, "65537", 1, "Invalid argument: Logical node = 65537"},
                      ArgCase{2, "70000", 1, "Invalid argument: Logical node"},
                      ArgCase{2, "99999999999999999999999", 1, "Invalid argument: Logical node"},
                      ArgCase{3, "65537", 1, "Invalid argument: instance ID = 65537"},
                      ArgCase{4, "4294967295", 0, nullptr}, ArgCase{4, "4294967296", 1, "Invalid argument: TavoLoadId"},
                      ArgCase{5, "2", 1, "Invalid argument: TavoMaster = 2"}, ArgCase{5, "-1", 1, "Invalid argument: TavoMaster"},
                      ArgCase{5, "4294967297", 1, "Invalid argument: TavoMaster"},
                      ArgCase{6, "5", 1, "Invalid argument: simulation mode= 5"},
                      ArgCase{6, "4294967298", 1, "Invalid argument: simulation mode= "},
                      ArgCase{1, "-0.5", 1, "Invalid argument: calc step"}, ArgCase{1, "0.001s", 1, "Invalid argument: calc step"},
                      ArgCase{1, "abc", 1, "Invalid argument: calc step"}, ArgCase{1, "nan", 1, "Invalid argument: calc step"},
                      ArgCase{2, "0", 1, "Invalid argument: Logical node = 0"}, ArgCase{2, "7x", 1, "Invalid argument: Logical node"},
                      ArgCase{2, "-1", 1, "Invalid argument: Logical node"}, ArgCase{3, "0", 1, "Invalid argument: instance ID = 0"},
                      ArgCase{4, "0", 0, nullptr}, ArgCase{4, "12a", 1, "Invalid argument: TavoLoadId"},
                      ArgCase{4, "-0", 1, "Invalid argument: TavoLoadId"}, ArgCase{4, "-1", 1, "Invalid argument: TavoLoadId"},
                      ArgCase{5, "yes", 1, "Invalid argument: TavoMaster"}, ArgCase{6, "2.5", 1, "Invalid argument: simulation mode= "},
                      ArgCase{6, "4", 0, nullptr}, ArgCase{7, "", 0, nullptr}));

TEST_F(StartupTest, WrongArgumentCountListsEveryArgument) {
    // Seven strings, one short of the eight expected, so the last one listed is Arg #6.
    std::vector<std::string> args = {"prog", "0.001", "1", "1", "0", "1", "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(_parse_args(static_cast<int>(argv.size()), argv.data()), 1);
    EXPECT_TRUE(printed("Invalid number of arguments received"));
    EXPECT_TRUE(printed("Arg #0 = prog"));
    EXPECT_TRUE(printed("Arg #6 = 2"));
    args = kGoodArgs;
    args.push_back("extra");
    // The assignment and push_back may have moved the strings, so the old pointers are dropped and
    // collected again.
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(_parse_args(static_cast<int>(argv.size()), argv.data()), 1) << "one argument too many";
}

// The parsers every numeric setting and argument goes through: the whole text, inside the range,
// and nothing that only fits after the conversion saturated or underflowed.
TEST(SettingParsers, WholeNumbersInsideTheirRange) {
    // With a 64-bit long, 9223372036854775808 is LONG_MAX + 1. strtol would saturate it to
    // LONG_MAX, which lies inside the range given here, so a range check alone would accept it.
    // The case one lower is LONG_MAX itself and must pass. " 12" is listed because strtol skips
    // leading blanks.
    struct LongCase {
        const char* text;
        long min, max;
        bool ok;
    } longs[] = {{"12", 0, 100, true},  {" 12", 0, 100, false}, {"", 0, 100, false}, {"12a", 0, 100, false},
                 {"101", 0, 100, false}, {"-1", 0, 100, false},
                 {"9223372036854775808", 0, LONG_MAX, false}, {"-9223372036854775809", LONG_MIN, 0, false},
                 {"9223372036854775807", 0, LONG_MAX, true}};
    for (const auto& c : longs) {
        // None of the texts yields -42, so finding it afterwards proves that a refused text wrote
        // nothing.
        long v = -42;
        EXPECT_EQ(TavoParseLong(c.text, c.min, c.max, &v), c.ok ? 1 : 0) << c.text;
        if (!c.ok) {
            EXPECT_EQ(v, -42) << c.text << ": the output is left alone";
        }
    }
    // 1e-400 underflows to 0 or nearly so, inside the range 0 to 1, and has to be refused for the
    // underflow itself. "-0X8" would be -8 as hexadecimal, inside -100 to 100, so only the decimal
    // rule rejects it.
    struct DoubleCase {
        const char* text;
        double min, max;
        bool ok;
    } doubles[] = {{"0.5", 0, 1, true},   {"1e-400", 0, 1, false}, {"1e400", 0, 1e308, false},
                   {"inf", 0, 1e308, false}, {"nan", 0, 1, false},  {" 0.5", 0, 1, false},
                   {"0.5s", 0, 1, false}, {"2", 0, 1, false},
                   // Decimal only: strtod would read a hex float ("0x10" = 16) and the words.
                   {"0x10", 0, 100, false}, {"0x1p4", 0, 100, false}, {"-0X8", -100, 100, false},
                   {"infinity", 0, 1e308, false}, {"2.5e1", 0, 100, true}, {"+7", 0, 100, true}};
    for (const auto& c : doubles) {
        double v = -42.0;
        EXPECT_EQ(TavoParseDouble(c.text, c.min, c.max, &v), c.ok ? 1 : 0) << c.text;
        if (!c.ok) {
            EXPECT_EQ(v, -42.0) << c.text << ": the output is left alone";
        }
    }
}

TEST_F(StartupTest, OverlongControllerAddressIsRefused) {
    auto args = kGoodArgs;
    args[7] = std::string(300, 'a');
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(_parse_args(static_cast<int>(argv.size()), argv.data()), 1);
}

// ---- Simulation modes ----

struct ModeCase {
    // The first field is the input; the others are the values expected after the mapping.
    int mode, simulationMode, syncOS, realTime, hardware;
};

TEST_F(StartupTest, ModeTableGivesOneMapping) {
    const ModeCase cases[] = {{0, 0, 0, 1, 1}, {1, 1, 0, 0, 0}, {2, 0, 1, 1, 0}, {3, 1, 0, 0, 0}, {4, 1, 0, 0, 0}, {7, 7, 0, 0, 0}};
    for (const auto& c : cases) {
        // The same global is input and output: _set_simulation_mode keeps the requested mode in
        // argTavoSimMode and overwrites TavoSimulationMode. Requested mode 2, for example, ends as
        // simulation mode 0 with TavoSyncOS 1, real time but not hardware synchronized. Mode 7
        // comes out unchanged with the other values at 0.
        TavoSimulationMode = c.mode;
        _set_simulation_mode();
        EXPECT_EQ(argTavoSimMode, c.mode);
        EXPECT_EQ(TavoSimulationMode, c.simulationMode) << "mode " << c.mode;
        EXPECT_EQ(TavoSyncOS, c.syncOS) << "mode " << c.mode;
        EXPECT_EQ(TavoIsRealTime(), c.realTime) << "mode " << c.mode;
        EXPECT_EQ(TavoIsHardwareSynchronized(), c.hardware) << "mode " << c.mode;
    }
    EXPECT_TRUE(printed("Simulation without data loss is no longer supported."));
}

TEST_F(StartupTest, RtaModeOnlyForModesOneAndFour) {
    // Expected rtaMode, indexed by the simulation mode.
    const int rta[] = {0, 1, 0, 0, 1};
    for (int mode = 0; mode <= 4; ++mode) {
        // Clears the rtaMode recorded by the preceding start, so a value left from mode 1 cannot
        // pass for the result of mode 2.
        TavoTestDoubles_Reset();
        auto args = kGoodArgs;
        args[6] = std::to_string(mode);
        ASSERT_EQ(runInit(args), 0) << mode;
        EXPECT_EQ(gTavoTestDoubles.rtaMode, rta[mode]) << mode;
        EXPECT_EQ(gTavoTestDoubles.simulationMode, mode);
        // The next pass performs a full start again, which needs this one's resources released.
        TavoClose();
    }
}

// ---- Environment settings ----

TEST_F(StartupTest, FileDescriptorLimitNeverLowersTheHardLimit) {
    // Kept for the comparisons and for restoring at the end, since the limit belongs to the
    // process and would affect later tests.
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct Case {
        const char* value;
        int result;
    } cases[] = {{"abc", 22}, {"12x", 22}, {"-5", 22}, {"3", 22}, {"63", 22}, {"-1", 0},
                 {"0", 0}, {"", 0}, {"2048", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("TAVO_FILE_DESC_MAX", c.value, 1);
        else
            unsetenv("TAVO_FILE_DESC_MAX");
        EXPECT_EQ(TavoSetFileDescMax(), c.result) << (c.value ? c.value : "(unset)");
        struct rlimit now;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
        // An unprivileged process cannot raise its hard limit again once it is lowered, so both
        // accepted and refused values must leave it as it was.
        EXPECT_EQ(now.rlim_max, before.rlim_max) << (c.value ? c.value : "(unset)");
        EXPECT_GT(now.rlim_cur, 0u);
    }
    // The last case above unset the variable, so the setting is applied once more before the soft
    // limit is checked.
    setenv("TAVO_FILE_DESC_MAX", "2048", 1);
    TavoSetFileDescMax();
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    // The soft limit cannot exceed the hard one: a hard limit of 1024 gives 1024, one of 4096
    // gives 2048.
    EXPECT_EQ(now.rlim_cur, before.rlim_max < 2048 ? before.rlim_max : 2048u);
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(StartupTest, OverrunSettings) {
    // Each row gives four variables, null meaning unset, and the settings they must produce.
    // MAX_OVERRUNS 5 with ACTION_AFTER_N_OVERRUNS 2 and action 2 yields a limit of 2, while an
    // after-count of 100001 exceeds the cap and leaves the 5 in force.
    struct Case {
        const char *maxOverruns, *detect, *afterN, *action;
        int stopOnOverrun, action8;
        // Whether the array Overrun must exist afterwards. Rows without records follow rows with
        // them, so a new read also has to drop the array of the previous one.
        bool records;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, 1, false},
        {"3", nullptr, nullptr, nullptr, 3, 1, true},
        {"5", nullptr, nullptr, "0", 0, 0, false},   // no action: no limit, no records
        {"5", "off", nullptr, nullptr, 5, 1, true},  // only exact "OFF" disables detection
        {"5", "OFF", nullptr, nullptr, -1, 1, false},
        {"5", nullptr, "2", "2", 2, 2, true},
        {"-4", nullptr, nullptr, "-3", 0, 1, false},
        // The count sizes the record array: capped, a larger one refused.
        {"100000", nullptr, nullptr, nullptr, 100000, 1, true},
        {"100001", nullptr, nullptr, nullptr, 0, 1, false},
        {"5", nullptr, "100001", nullptr, 5, 1, true},
        {"99999999999", nullptr, nullptr, nullptr, 0, 1, false},
    };
    for (const auto& c : cases) {
        // A null value removes the variable, so nothing from the preceding row stays in effect.
        auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
        set("MAX_OVERRUNS", c.maxOverruns);
        set("DETECT_OVERRUNS", c.detect);
        set("ACTION_AFTER_N_OVERRUNS", c.afterN);
        set("ACTION_ON_OVERRUNS", c.action);
        TavoReadOverrunSettings();
        EXPECT_EQ(TavoStopOnOverrun, c.stopOnOverrun);
        EXPECT_EQ(TavoOnOverrunAction, c.action8);
        EXPECT_EQ(Overrun != nullptr, c.records);
    }
    // Clearing the pointer after the free keeps later code from finding a released array.
    free(Overrun);
    Overrun = nullptr;
}

// In auto-run mode the registry this start created may be removed before it registers (another
// process released the last slot): creation and registration start again.
TEST_F(StartupTest, AutoRunRegistryRemovedAfterItsCreationIsCreatedAgain) {
    // Static variables can be used by the hook without a capture, so the lambda still converts to
    // a plain function pointer.
    static int sRemoved = 0;
    static const char* sName = nullptr;
    // Statics keep their value when the test is repeated in one process, so the count is reset
    // here.
    sRemoved = 0;
    std::string posix = "/" + mRegistryName;
    // sName points into posix, which therefore has to live until the hook is removed below.
    sName = posix.c_str();
    TavoSharedMem_SetTestHook([](int point) {
        // The count rises at each creation. The first two see 0 and 1 and remove the registry; the
        // third sees 2 and leaves it, so the count ends at 3.
        if (point == TAVORT_HOOK_CREATED && sRemoved++ < 2) shm_unlink(sName);
    });
    int r = runInit(kGoodArgs);
    TavoSharedMem_SetTestHook(nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sRemoved, 3) << "created three times";
    EXPECT_NE(pTvShMemSS, nullptr);
}

// A process that holds the registry's lock and never lets go (stopped or hung inside it): the
// start fails once its waits for the lock are over, naming the lock, not a missing registry.
TEST_F(StartupTest, RegistryLockHeldByAnotherProcessFailsTheStartNamingTheLock) {
    // The registry is created and closed first, so that it exists for the child to open and lock.
    TAVORT_ShMem* shm = nullptr;
    int hd = 0;
    TAVORT_ShM_SEMS sems{};
    ASSERT_EQ(CreateTavoSharedMem(&shm, &hd, &sems, TAVORT_VERSION), 0);
    TavoSharedMem_Close(shm, hd);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string posix = "/" + mRegistryName;
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // flock belongs to the open file description, so the child opens the registry itself and
        // holds the lock independently of the parent.
        int fd = shm_open(posix.c_str(), O_RDWR, 0);
        char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
        // The result is sent whether or not the lock was obtained, so the parent's read returns in
        // either case. _exit is used because exit would run the handlers inherited from the test
        // program.
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 if the child dies before writing, instead
    // of blocking forever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);
    const int r = runInit(kGoodArgs);
    // Killing the child releases its lock, which the clean-up in TearDown may need; waitpid then
    // collects it. Both happen before the checks on the result.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(printed("the node registry " + mRegistryName + " stays locked by another process")) << gOutput.text();
    EXPECT_FALSE(printed("shared memory not found"));
    EXPECT_EQ(pTvShMemSS, nullptr);
}

TEST_F(StartupTest, LoopSettingsFromTheEnvironment) {
    setenv("MODEL_PAUSE_SLEEP", "101", 1);
    setenv("NO_ACQ", "on", 1);
    setenv("MODEL_STOP_TIME", "0.25", 1);
    ASSERT_EQ(runInit(kGoodArgs), 0);
    // 101 is refused and the pause sleep is 10 ms; the second start below shows that 100 is still
    // accepted.
    EXPECT_EQ(gPauseSleepMs, 10);
    EXPECT_TRUE(printed("Invalid value (101 ms)"));
    EXPECT_EQ(callAcq, 0);
    EXPECT_DOUBLE_EQ(modelStopTime, 0.25);
    EXPECT_TRUE(printed("Model stop time has been set to 0.250000 s"));
    EXPECT_TRUE(printed("Model pause time has been set to Inf"));
    TavoClose();
    setenv("MODEL_PAUSE_SLEEP", "100", 1);
    // "on" turned acquisition calls off in the first start; "2" does not, so callAcq is 1 after
    // this one.
    setenv("NO_ACQ", "2", 1);
    ASSERT_EQ(runInit(kGoodArgs), 0);
    EXPECT_EQ(gPauseSleepMs, 100);
    EXPECT_EQ(callAcq, 1);
    TavoClose();
    // A stop or pause time that is no decimal number of seconds refuses the start: run without
    // its stop time, the run would not end.
    for (char const* name : {"MODEL_STOP_TIME", "MODEL_PAUSE_TIME"}) {
        for (char const* bad : {"0x10", "1e999", "3abc", "-1"}) {
            // A valid stop time is set first and overwritten only when it is the variable under
            // test. In the MODEL_PAUSE_TIME passes the pause time is thus the only bad setting.
            setenv("MODEL_STOP_TIME", "0.25", 1);
            setenv(name, bad, 1);
            // Without a new mark, the refusal printed by an earlier pass would satisfy the check.
            gOutput.mark();
            EXPECT_EQ(runInit(kGoodArgs), 1) << name << "=" << bad;
            EXPECT_TRUE(printed(std::string("TavoInit: ") + name + " refused")) << name << "=" << bad << gOutput.text();
            unsetenv("MODEL_PAUSE_TIME");
            // A refused start is cleaned up as in TearDown, including the error status, so the
            // next pass fails for its own bad value only.
            TavoClose();
            TavoInitUndo();
            resetErrorStatus();
        }
    }
}

// ---- The whole sequence ----

TEST_F(StartupTest, SuccessLeavesAPausedProcessWithItsResources) {
    ASSERT_EQ(runInit(kGoodArgs), 0);
    EXPECT_EQ(TavoExecState, TAVO_STATE_PAUSE);
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 2u);
    EXPECT_EQ(TavoAutoStart, 1);
    ASSERT_NE(memRT, nullptr);
    // The step counter now lives in the run-time memory, so the pointer is valid only while that
    // segment is mapped.
    EXPECT_EQ(TavoActualStep, &memRT->nbCycle);
    EXPECT_DOUBLE_EQ(memRT->calcStep, 0.001);
    ASSERT_NE(pTvShMemSS, nullptr);
    EXPECT_EQ(pTvShMemSS->nodeId, 1);
    EXPECT_EQ(pTvShMemSS->syncMode, 2);
    // The command line asked for instance 3, yet the slot holds 0 in this mode.
    EXPECT_EQ(pTvShMemSS->modelInstId, 0u);  // auto-run
    // The test does not prescribe a port number; it requires a real one and the same one in the
    // registry slot, where others can look it up.
    EXPECT_GT(initProc.recvPort, 0);
    EXPECT_EQ(pTvShMemSS->recvProcPort, initProc.recvPort);
    EXPECT_NE(TavoSysMem(), nullptr);
    EXPECT_EQ(shmEntries("RT_" + mModelName).size(), 1u);
    EXPECT_EQ(shmEntries("TV_TR_SYS_" + mModelName).size(), 1u);
    EXPECT_NE(gTavoTestDoubles.rtParamCallback, nullptr);

    EXPECT_EQ(TavoClose(), 0);
    EXPECT_EQ(memRT, nullptr);
    EXPECT_EQ(TavoSysMem(), nullptr);
    // Searching for the bare model name covers both segment kinds checked above, whatever their
    // prefix.
    EXPECT_TRUE(shmEntries(mModelName).empty());
    EXPECT_EQ(TavoExecState, TAVO_STATE_RESET);
}

TEST_F(StartupTest, BlockErrorAtRegistrationIsReportedAndStartupGoesOn) {
    // Must be set before runInit, which registers the model as its first use of the doubles. The
    // start still returns 0; the error shows only in the log and in the error status.
    gTavoTestDoubles.errorAtRegister = "bad block";
    ASSERT_EQ(runInit(kGoodArgs), 0);
    EXPECT_TRUE(printed("Block error detected : 'bad block'"));
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_BLOCK_SET);
}

// Each failure ends with 1 and removes what the start-up had created: only the system memory is
// left for the dump file, and TavoInitUndo removes it.
struct FailureCase {
    // Becomes the suffix of the generated test name, so it has to be unique and made of letters,
    // digits and underscores.
    const char* name;
    // Provokes the failure just before the start, by changing an argument, setting a knob or
    // recording an error. Lambdas without captures convert to this pointer type.
    void (*inject)(std::vector<std::string>& args);
    // Error status expected after the failed start; 0 for bad arguments, which are reported in the
    // log only.
    int errorCode;
    const char* message;
};

// The last entry records its error before TavoInit runs, and start-up must notice it and stop with
// that same code, 11.
const FailureCase kFailures[] = {
    {"bad_arguments", [](std::vector<std::string>& a) { a[1] = "0"; }, 0, "Invalid argument: calc step"},
    {"exchange_manager", [](std::vector<std::string>&) { gTavoTestDoubles.exchangeInitResult = 1; }, 24, nullptr},
    {"no_acquisition", [](std::vector<std::string>&) { gTavoTestDoubles.noAcquisitionService = 1; }, 24, nullptr},
    {"acquisition_sources", [](std::vector<std::string>&) { gTavoTestDoubles.acqSourcesResult = 1; }, 24,
     "Error creating acquisition sources"},
    {"parameters", [](std::vector<std::string>&) { gTavoTestDoubles.parametersResult = 1; }, 24, "Error creating parameters"},
    {"no_parameter_created", [](std::vector<std::string>&) { gTavoTestDoubles.loadParametersResult = 1; }, 24,
     "none of the model's parameters could be created"},
    {"no_parameter_service", [](std::vector<std::string>&) { gTavoTestDoubles.noParameterService = 1; }, 24, nullptr},
    {"error_after_connecting", [](std::vector<std::string>&) { TavoSetErrorStatus(TAVO_ERR_VME_CARD, "test"); }, 11, "Stopping simulation."},
};

class StartupFailureTest : public StartupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, RemovesWhatItCreated) {
    auto args = kGoodArgs;
    GetParam().inject(args);
    EXPECT_EQ(runInit(args), 1);
    EXPECT_EQ(TavoGetErrorStatus(), GetParam().errorCode);
    if (GetParam().message) {
        EXPECT_TRUE(printed(GetParam().message));
    }
    // These checks precede TavoInitUndo on purpose: the failed start itself must have released the
    // run-time memory and the registry slot.
    EXPECT_EQ(memRT, nullptr);
    EXPECT_EQ(pTvShMemSS, nullptr);
    EXPECT_TRUE(shmEntries("RT_" + mModelName).empty());
    TavoInitUndo();
    EXPECT_EQ(TavoSysMem(), nullptr);
    EXPECT_TRUE(shmEntries(mModelName).empty());
    // The registry holds no slot of this process.
    TAVORT_ShMem* shm = nullptr;
    int hd = 0;
    TAVORT_ShM_SEMS sems{};
    // The registry may be gone altogether once its last slot is released, so failing to open it is
    // acceptable and leaves nothing to check.
    if (TavoSharedMem_Open(&shm, &hd, &sems) == 0) {
        for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i)
            EXPECT_FALSE(shm->ss[i].active == 1 && shm->ss[i].Main_pid == getpid());
        TavoSharedMem_Close(shm, hd);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, StartupFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(StartupTest, RunTimeMemoryFailureIsNeverDereferenced) {
    // A directory in place of the run-time memory's name makes its creation fail.
    std::string name = "/dev/shm/RT_" + mModelName + "_" + std::to_string(getpid());
    // Linux keeps shared memory objects as files in /dev/shm, so a directory of that name blocks
    // the creation. The name has to match the one start-up composes, or the start would succeed.
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    EXPECT_EQ(runInit(kGoodArgs), 1);
    // Removed before the checks, because the shm_unlink in TearDown does not remove directories.
    rmdir(name.c_str());
    EXPECT_EQ(memRT, nullptr);
    // Without the run-time memory the step pointer stays on the local tmpStep, so code that goes
    // through it still has a valid target.
    EXPECT_EQ(TavoActualStep, &tmpStep);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_SHARED_MEMORY);
    EXPECT_EQ(pTvShMemSS, nullptr);
}

}  // namespace
