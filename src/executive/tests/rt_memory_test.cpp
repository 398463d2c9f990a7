// Run-time memory and the watchdog: the watchdog settings, creation and removal of the memory, and
// the watchdog program started, watching and ending with its model. Nothing outlives a test.
#include "executive/TavoRtMemory.h"
#include "executive/TavoClose.h"
#include "executive/TavoPrint.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"

namespace fs = std::filesystem;

namespace {

const char* const kVars[] = {"WATCHDOG", "WATCHDOG_TIMEOUT", "ENABLE_WATCHDOG", "REDHAWK_TAVORT_ROOT"};

// The watchdog program built beside this test (or named by TAVO_WATCHDOG_PROGRAM).
std::string watchdogProgram() {
    if (const char* p = getenv("TAVO_WATCHDOG_PROGRAM")) return p;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return (fs::path(self).parent_path() / ".." / ".." / "platform" / "watchdog" / "watchdog").lexically_normal();
}

bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class RtMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = getenv(var);
            mSaved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
        static int counter = 0;
        // Ends with this process's pid, as the executive's names do: a start elsewhere sweeps the
        // per-process segments whose last number names a process that is gone.
        mName = "RT_rttest" + std::to_string(++counter) + "_" + std::to_string(getpid());
        mRoot = fs::temp_directory_path() / ("tavo_wd_" + std::to_string(getpid()) + "_" + std::to_string(counter));
        fs::create_directories(mRoot / "common" / "bin");
    }
    void TearDown() override {
        RT_Stop(&mMem, &mHd);
        shm_unlink(("/" + mName).c_str());
        fs::remove_all(mRoot);
        for (auto& [var, value] : mSaved) {
            if (value) {
                setenv(var, value->c_str(), 1);
            } else {
                unsetenv(var);
            }
        }
    }
    // Puts the built watchdog program where REDHAWK_TAVORT_ROOT finds it.
    void installWatchdog() {
        std::string program = watchdogProgram();
        ASSERT_TRUE(access(program.c_str(), X_OK) == 0) << "watchdog program not built: " << program;
        fs::create_symlink(program, mRoot / "common" / "bin" / "watchdog");
        setenv("REDHAWK_TAVORT_ROOT", mRoot.c_str(), 1);
    }
    bool segmentExists() const { return access(("/dev/shm/" + mName).c_str(), F_OK) == 0; }

    std::string mName;
    fs::path mRoot;
    RT_MemRT* mMem = nullptr;
    int mHd = 0;
    std::vector<std::pair<const char*, std::optional<std::string>>> mSaved;
};

TEST_F(RtMemoryTest, WatchdogSettingsTable) {
    struct Case {
        const char* watchdog;
        const char* timeout;
        const char* enable;
        const char* root;
        int on;
        int delay;
        const char* path;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "/opt/t", 1, 5000, "/opt/t/common/bin/watchdog"},
        {nullptr, nullptr, nullptr, "/opt/t/", 1, 5000, "/opt/t/common/bin/watchdog"},
        {nullptr, nullptr, nullptr, "automatic", 1, 5000, "/usr/tavort/common/bin/watchdog"},
        {nullptr, nullptr, nullptr, "AUTOMATIC", 1, 5000, "/usr/tavort/common/bin/watchdog"},
        {nullptr, nullptr, nullptr, "", 1, 5000, "watchdog"},
        {nullptr, nullptr, nullptr, nullptr, 0, 5000, ""},
        {"OFF", nullptr, nullptr, "/r", 0, 0, ""},
        {"off", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"1500", nullptr, nullptr, "/r", 1, 1500, "/r/common/bin/watchdog"},
        {"0", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"soon", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"-7", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        // Only delays the watchdog takes (no wrap-around, at most a day).
        {"86400000", nullptr, nullptr, "/r", 1, 86400000, "/r/common/bin/watchdog"},
        {"86400001", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", "86400001", nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"2147483647", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"4294968296", nullptr, nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", "2147483647", nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", "1500x", nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"OFF", "2000", nullptr, "/r", 0, 2000, ""},
        {"OFF", "2000", "yes", "/r", 1, 2000, "/r/common/bin/watchdog"},
        {"ON", "0", nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", "abc", nullptr, "/r", 1, 5000, "/r/common/bin/watchdog"},
        {"ON", "300", "OFF", "/r", 0, 0, ""},
        {nullptr, nullptr, "ON", nullptr, 0, 5000, ""},
    };
    for (const Case& c : cases) {
        auto show = [](const char* v) { return std::string(v ? v : "-"); };
        SCOPED_TRACE("WATCHDOG=" + show(c.watchdog) + " TIMEOUT=" + show(c.timeout) + " ENABLE=" +
                     show(c.enable) + " ROOT=" + show(c.root));
        const char* values[] = {c.watchdog, c.timeout, c.enable, c.root};
        for (int i = 0; i < 4; ++i) {
            if (values[i]) {
                setenv(kVars[i], values[i], 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
        int delay = -99;
        char path[256] = "";
        EXPECT_EQ(RT_GetWatchdogSettings(&delay, path, sizeof(path)), c.on);
        EXPECT_EQ(delay, c.delay);
        EXPECT_STREQ(path, c.path);
    }
}

// A refused delay is reported under the name of the variable the user set, with its value.
TEST_F(RtMemoryTest, RefusedWatchdogDelayNamesItsVariable) {
    struct Case {
        const char* watchdog;
        const char* timeout;
        const char* named;
        const char* other;
    };
    const Case cases[] = {
        {"soon", nullptr, "WATCHDOG delay (soon", "WATCHDOG_TIMEOUT"},
        {"ON", "1500x", "WATCHDOG_TIMEOUT delay (1500x", "WATCHDOG delay"},
    };
    static std::string sPrinted;
    TavoSetPrintSink([](void*, const char*, const char* text, int length) { sPrinted.append(text, length); }, nullptr);
    for (const Case& c : cases) {
        sPrinted.clear();
        setenv("REDHAWK_TAVORT_ROOT", "/r", 1);
        unsetenv("ENABLE_WATCHDOG");
        setenv("WATCHDOG", c.watchdog, 1);
        if (c.timeout) {
            setenv("WATCHDOG_TIMEOUT", c.timeout, 1);
        } else {
            unsetenv("WATCHDOG_TIMEOUT");
        }
        int delay = 0;
        char path[256] = "";
        RT_GetWatchdogSettings(&delay, path, sizeof(path));
        EXPECT_NE(sPrinted.find(c.named), std::string::npos) << sPrinted;
        EXPECT_EQ(sPrinted.find(c.other), std::string::npos) << sPrinted;
    }
    TavoSetPrintSink(nullptr, nullptr);
}

TEST_F(RtMemoryTest, CreatedInitialisedAndRemovedWithoutWatchdog) {
    setenv("WATCHDOG", "OFF", 1);
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    ASSERT_NE(mMem, nullptr);
    EXPECT_GT(mHd, 0);
    EXPECT_STREQ(memRT_name, mName.c_str());
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + mName).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, RT_MEM_SIZE);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(mMem->PremierQuiRecoit, 1);
    EXPECT_EQ(mMem->StatusSize, 24u);
    EXPECT_EQ(mMem->nbCycle, 0.0);
    EXPECT_EQ(mMem->watchdog.WatchDogON, 0);
    EXPECT_EQ(RT_GetWatchdogPid(), 0);
    char cwd[RT_PATH_SIZE];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(mMem->modelPath, cwd);

    RT_Stop(&mMem, &mHd);
    EXPECT_EQ(mMem, nullptr);
    EXPECT_EQ(mHd, 0);
    EXPECT_FALSE(segmentExists());
    RT_Stop(&mMem, &mHd);  // nothing left to do
}

TEST_F(RtMemoryTest, CreationFailureSetsErrorStatusAndLeavesNoMemory) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("WATCHDOG", "OFF", 1);
        RT_MemRT* mem = reinterpret_cast<RT_MemRT*>(1);
        int hd = 5;
        int rc = RT_Init("no/such/dir", &mem, &hd);
        bool ok = rc == 1 && mem == nullptr && hd == 0 && TavoGetErrorStatus() == TAVO_ERR_SHARED_MEMORY &&
                  strcmp(TavoGetSourceError(), "RT_Init") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RtMemoryTest, WatchdogMapsTheMemoryAndEndsWithItsModel) {
    installWatchdog();
    setenv("WATCHDOG", "50", 1);
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    ASSERT_NE(mMem, nullptr);
    pid_t pid = RT_GetWatchdogPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(mMem->watchdog.WatchDogON, 1);
    // The watchdog writes its own pid once it has mapped the memory.
    ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == pid; }, 5000));

    // While running, it takes the loop's flag each period.
    mMem->watchdog.WatchDogCanStart = 1;
    mMem->watchdog.WatchDogFlag = 1;
    EXPECT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogFlag == 0; }, 5000));
    EXPECT_EQ(RT_ReapWatchdog(), 0) << "still running";

    RT_Stop(&mMem, &mHd);
    EXPECT_EQ(mMem, nullptr);
    EXPECT_EQ(RT_GetWatchdogPid(), 0);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by RT_Stop";
    EXPECT_FALSE(segmentExists());
}

// The loop's beat says a watchdog that stopped taking the flag once, past the silence limit, and
// only while the watchdog should take it. The watchdog is stopped (SIGSTOP) so that only the cases
// take the flag; the beats carry their own clock.
TEST_F(RtMemoryTest, BeatSaysOnceAWatchdogThatStoppedTakingTheFlag) {
    installWatchdog();
    setenv("WATCHDOG", "1000", 1);
    struct Case {
        const char* name;
        bool takenEachPeriod;
        int canStart;
        int reset;
        int expectedWarnings;
    } cases[] = {
        {"silent watchdog", false, 1, 0, 1},
        {"flag taken each period", true, 1, 0, 0},
        {"model not ready", false, 0, 0, 0},
        {"run over", false, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
        const pid_t pid = RT_GetWatchdogPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == pid; }, 5000));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        const int limit = RT_WatchdogSilenceLimitMs();
        ASSERT_EQ(limit, RT_WATCHDOG_SILENT_PERIODS * 1000 + RT_WATCHDOG_SILENCE_SLACK_MS);
        mMem->watchdog.WatchDogCanStart = c.canStart;
        mMem->watchdog.ResetFlag = c.reset;
        int warnings = 0;
        int firstWarningAt = -1;
        // Beats every 10 ms over three limits.
        for (int t = 0; t <= 3 * limit; t += 10) {
            if (c.takenEachPeriod && t % 1000 == 0) mMem->watchdog.WatchDogFlag = 0;
            if (RT_WatchdogBeat(mMem, 1000000 + t) == 1) {
                if (warnings++ == 0) firstWarningAt = t;
            }
            EXPECT_EQ(mMem->watchdog.WatchDogFlag, 1);
        }
        EXPECT_EQ(warnings, c.expectedWarnings);
        if (c.expectedWarnings > 0) {
            EXPECT_EQ(firstWarningAt, limit + 10) << "the first beat past the limit";
        }
        kill(pid, SIGCONT);
        RT_Stop(&mMem, &mHd);
    }
}

// The stop sleeps until the watchdog ends or its bound passes, then kills it; it never looks on a
// clock in between (each look would be a voluntary switch of the stopping thread).
TEST_F(RtMemoryTest, StopSleepsUntilTheWatchdogEndsOrKillsItAtTheBound) {
    struct Case {
        const char* name;
        bool stopped;  // a stopped watchdog cannot take SIGINT and must be killed
    } cases[] = {{"a watchdog that ends on SIGINT", false}, {"a watchdog that cannot end", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (access((mRoot / "common" / "bin" / "watchdog").c_str(), F_OK) != 0) installWatchdog();
        setenv("WATCHDOG", "50", 1);
        ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
        pid_t pid = RT_GetWatchdogPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == pid; }, 5000));
        if (c.stopped) {
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
        }
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        RT_Stop(&mMem, &mHd);
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20);
        EXPECT_EQ(RT_GetWatchdogPid(), 0);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by RT_Stop";
        EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "gone";
    }
}

// With a watchdog running, SIGCHLD reaps the watchdog only: another child's status stays for the
// code that waits for it.
TEST_F(RtMemoryTest, ChildGoneWithAWatchdogRunningLeavesOtherChildren) {
    installWatchdog();
    setenv("WATCHDOG", "50", 1);
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    pid_t dog = RT_GetWatchdogPid();
    ASSERT_GT(dog, 0);
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = childGone;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, &old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(7);
    usleep(200000);  // SIGCHLD has been handled by now
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(RT_GetWatchdogPid(), dog) << "the watchdog still runs and is still known";
    RT_Stop(&mMem, &mHd);
    sigaction(SIGCHLD, &old, nullptr);
}

volatile sig_atomic_t gSigints = 0;
void countSigint(int) { gSigints = gSigints + 1; }

TEST_F(RtMemoryTest, StopNeverSignalsAPidReadFromTheMemory) {
    setenv("WATCHDOG", "OFF", 1);
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    // Anyone who can write the memory could claim a watchdog; 0 would signal our process group.
    mMem->watchdog.WatchDogON = 1;
    mMem->watchdog.WatchDogPID = 0;
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = countSigint;
    sigaction(SIGINT, &sa, &old);
    gSigints = 0;
    RT_Stop(&mMem, &mHd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sigaction(SIGINT, &old, nullptr);
    EXPECT_EQ(gSigints, 0);
    EXPECT_FALSE(segmentExists());
}

TEST_F(RtMemoryTest, WatchdogThatEndsEarlyIsReapedAloneByItsPid) {
    installWatchdog();
    auto openFds = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto fdsBefore = openFds();
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    pid_t wd = RT_GetWatchdogPid();
    ASSERT_GT(wd, 0);
    ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == wd; }, 5000));
    pid_t other = fork();
    if (other == 0) _exit(7);
    kill(wd, SIGTERM);
    ASSERT_TRUE(waitFor([&] { return RT_ReapWatchdog() == wd; }, 3000));
    EXPECT_EQ(RT_GetWatchdogPid(), 0);
    EXPECT_EQ(RT_ReapWatchdog(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other) << "another child's status is left to its owner";
    EXPECT_EQ(WEXITSTATUS(status), 7);
    RT_Stop(&mMem, &mHd);
    EXPECT_FALSE(segmentExists());
    EXPECT_EQ(openFds(), fdsBefore) << "nothing of the watchdog stays open";
}

// A watchdog asked for whose program cannot be run fails the run, as one that ends at once does:
// the run never goes on unwatched with a success at its end.
TEST_F(RtMemoryTest, WatchdogThatCannotStartIsReportedAndLeftOff) {
    setenv("REDHAWK_TAVORT_ROOT", mRoot.c_str(), 1);  // no program there
    TavoErrorStatus = 0;
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    ASSERT_NE(mMem, nullptr);
    EXPECT_EQ(mMem->watchdog.WatchDogON, 0);
    EXPECT_EQ(RT_GetWatchdogPid(), 0);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the failed child was reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PARAMETERS);
    const std::string why = TavoGetErrorMsg();
    EXPECT_NE(why.find((mRoot / "common" / "bin" / "watchdog").string()), std::string::npos) << why;
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    TavoErrorStatus = 0;
}

// The watchdog is started without waiting for its exec: a program that is there but cannot be run
// is known at the first wait for the start, which reports it as a missing one is reported, before
// the partitions meet.
TEST_F(RtMemoryTest, WatchdogWhoseExecFailsIsReportedWhenItsStartIsAwaited) {
    const fs::path program = mRoot / "common" / "bin" / "watchdog";
    std::ofstream(program) << "not a program\n";
    fs::permissions(program, fs::perms::owner_all);
    setenv("REDHAWK_TAVORT_ROOT", mRoot.c_str(), 1);
    TavoErrorStatus = 0;
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    RT_AwaitWatchdogStart();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PARAMETERS);
    const std::string why = TavoGetErrorMsg();
    EXPECT_NE(why.find(program.string() + " cannot be run (Exec format error)"), std::string::npos) << why;
    EXPECT_EQ(RT_GetWatchdogPid(), 0);
    EXPECT_EQ(mMem->watchdog.WatchDogON, 0);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the failed child was reaped";
    EXPECT_EQ(errno, ECHILD);
    TavoErrorStatus = 0;
}

// The thread that starts the watchdog is its parent, whose end would send it its parent-death
// signal: the watchdog runs on for as long as its model does.
TEST_F(RtMemoryTest, WatchdogOutlivesTheStartOfItsModel) {
    installWatchdog();
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    const pid_t wd = RT_GetWatchdogPid();
    ASSERT_GT(wd, 0);
    EXPECT_EQ(mMem->watchdog.WatchDogON, 1);
    ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == wd; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(processGone(wd)) << "the watchdog ended with the thread that started it";
    RT_Stop(&mMem, &mHd);
    EXPECT_TRUE(processGone(wd));
}

// The thread that started the watchdog stays while the watchdog runs and ends by itself once it
// has ended, before the close-down stops it: that join then waits for nothing.
TEST_F(RtMemoryTest, WatchdogStarterEndsOnceItsWatchdogHasEnded) {
    installWatchdog();
    auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}); };
    const auto before = threads();
    ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
    const pid_t wd = RT_GetWatchdogPid();
    ASSERT_GT(wd, 0);
    ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == wd; }, 5000));
    EXPECT_EQ(threads(), before + 1) << "the starter waits while its watchdog runs";
    ASSERT_EQ(kill(wd, SIGKILL), 0);
    EXPECT_TRUE(waitFor([&] { return threads() == before; }, 3000)) << "the starter outlived its watchdog";
    RT_Stop(&mMem, &mHd);
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(waitpid(wd, nullptr, WNOHANG), -1) << "reaped by RT_Stop";
}

// A real-time run starts its watchdog from a thread at a real-time priority; the watchdog itself
// runs time-shared, as a program started by a time-sharing model does.
TEST_F(RtMemoryTest, WatchdogOfARealTimeRunIsTimeShared) {
    installWatchdog();
    sched_param probe{};
    probe.sched_priority = sched_get_priority_min(SCHED_FIFO);
    std::thread check([&probe] { probe.sched_priority = pthread_setschedparam(pthread_self(), SCHED_FIFO, &probe) == 0; });
    check.join();
    if (probe.sched_priority == 0) GTEST_SKIP() << "no privilege for a real-time priority";
    desiredAlgo = SCHED_FIFO;
    desiredPrio = sched_get_priority_max(SCHED_FIFO);
    const int r = RT_Init(mName.c_str(), &mMem, &mHd);
    desiredPrio = 0;
    desiredAlgo = SCHED_OTHER;
    ASSERT_EQ(r, 0);
    const pid_t wd = RT_GetWatchdogPid();
    ASSERT_GT(wd, 0);
    ASSERT_TRUE(waitFor([&] { return mMem->watchdog.WatchDogPID == wd; }, 5000));
    EXPECT_EQ(sched_getscheduler(wd), SCHED_OTHER);
    RT_Stop(&mMem, &mHd);
}

TEST_F(RtMemoryTest, WatchdogEndsByItselfWhenItsModelDies) {
    installWatchdog();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t model = fork();
    if (model == 0) {
        RT_MemRT* mem = nullptr;
        int hd = 0;
        if (RT_Init(mName.c_str(), &mem, &hd) != 0) _exit(1);
        pid_t wd = RT_GetWatchdogPid();
        while (mem->watchdog.WatchDogPID != wd) usleep(1000);
        if (write(fds[1], &wd, sizeof(wd)) != sizeof(wd)) _exit(2);
        _exit(0);  // dies without stopping its watchdog
    }
    close(fds[1]);
    pid_t wd = 0;
    ASSERT_EQ(read(fds[0], &wd, sizeof(wd)), static_cast<ssize_t>(sizeof(wd)));
    close(fds[0]);
    int status = 0;
    waitpid(model, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(wd, 0);
    EXPECT_TRUE(waitFor([&] { return processGone(wd); }, 3000)) << "watchdog " << wd << " outlived its model";
    if (!processGone(wd)) kill(wd, SIGKILL);
}

TEST(WatchdogProgramTest, RefusesBadArguments) {
    std::string program = watchdogProgram();
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{}, 2},
        {{"RT_x"}, 2},
        {{"RT_x", "abc"}, 2},
        {{"RT_x", "0"}, 2},
        {{"", "100"}, 2},
        {{"RT_none_" + std::to_string(getpid()), "100"}, 1},
    };
    for (const Case& c : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args.size() << " arguments";
    }
}

}  // namespace

// Damage to the run-time memory is found by its check: the check record and the step count; each
// kind is said once, names the memory and sets error status 1.
TEST_F(RtMemoryTest, DamagedMemoryIsFoundAndNamed) {
    struct Case {
        const char* what;
        void (*damage)(RT_MemRT*);
        const char* said;
    };
    const Case cases[] = {
        {"check word", [](RT_MemRT* m) { m->dnd_dummy2[0] ^= 0x10; }, "its check record (byte 11162) reads"},
        {"pid word", [](RT_MemRT* m) { m->dnd_dummy2[9] ^= 0x01; }, "its check record (byte 11162) reads"},
        {"negative step", [](RT_MemRT* m) { m->nbCycle = -3.0; }, "its step count (byte 9776) is no step count"},
        {"step not whole", [](RT_MemRT* m) { m->nbCycle = 12.5; }, "its step count (byte 9776) is no step count"},
        {"step not a number", [](RT_MemRT* m) { m->nbCycle = NAN; }, "its step count (byte 9776) is no step count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(RT_Init(mName.c_str(), &mMem, &mHd), 0);
        TavoErrorStatus = 0;
        mMem->nbCycle = 41.0;
        EXPECT_EQ(RT_CheckMemories(mMem), 0);
        EXPECT_EQ(TavoGetErrorStatus(), 0);
        c.damage(mMem);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RT_CheckMemories(mMem), 1);
        EXPECT_EQ(RT_CheckMemories(mMem), 1);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the run-time memory /dev/shm/" + mName + " of node "), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("ERROR:", said.find("ERROR:") + 1), std::string::npos) << "said once: " << said;
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_SHARED_MEMORY);
        RT_Stop(&mMem, &mHd);
    }
    TavoErrorStatus = 0;
}
