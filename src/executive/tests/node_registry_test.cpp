// Node registry: creation, registration, release and the dead-process check, within one process and
// with several processes at once. Every test uses a registry name of its own and removes it.
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoShMem.h"
#include "executive/tests/tiny_shm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kEnvVars[] = {"OriginalProjectPath", "OriginalModelName",     "OriginalModelPath",
                                "LastLoaderMachineName", "LastLoaderUserName"};

class NodeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        mName = "TAVORT_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        TavoSharedMem_SetName(mName.c_str());
        for (const char* var : kEnvVars) {
            const char* v = getenv(var);
            mSaved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("OriginalProjectPath", "C:\\work\\grid", 1);
        setenv("OriginalModelName", "grid", 1);
        setenv("OriginalModelPath", "C:\\work\\grid\\model", 1);
        unsetenv("LastLoaderMachineName");
        unsetenv("LastLoaderUserName");
    }
    void TearDown() override {
        for (pid_t pid : mChildren) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        shm_unlink(("/" + mName).c_str());
        TavoSharedMem_SetName(nullptr);
        for (auto& [var, value] : mSaved) {
            if (value) {
                setenv(var, value->c_str(), 1);
            } else {
                unsetenv(var);
            }
        }
    }

    bool exists() const { return access(("/dev/shm/" + mName).c_str(), F_OK) == 0; }

    // Creates the registry and keeps a mapping of it for inspection.
    TAVORT_ShMem* create() {
        TAVORT_ShMem* shm = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems = {nullptr};
        EXPECT_EQ(CreateTavoSharedMem(&shm, &hd, &sems, 4), 0);
        EXPECT_NE(shm, nullptr);
        if (shm != nullptr) {
            EXPECT_EQ(sems.pSemFree, &shm->semFree);
        }
        mMaps.push_back({shm, hd});
        return shm;
    }

    // Registers this process; the slot.
    TAVORT_ShM_SS* registerHere(int expected = 0) {
        TAVORT_ShMem* shm = nullptr;
        TAVORT_ShM_SS* slot = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems = {nullptr};
        EXPECT_EQ(InitTavoSharedMem(&shm, &slot, &hd, &sems), expected);
        if (expected == 0 || expected == 1) mMaps.push_back({shm, hd});
        return slot;
    }

    // Forks a child running `body`; the child exits with its result.
    template <typename F>
    pid_t spawn(F body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        mChildren.push_back(pid);
        return pid;
    }
    int join(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        mChildren.erase(std::remove(mChildren.begin(), mChildren.end(), pid), mChildren.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    // Forks `count` children running `body` that all start at once (each waits on a pipe until
    // every one exists), then expects each to exit with 0; 3 is a child that missed the start.
    template <typename F>
    void runTogether(int count, F body) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < count; ++i) {
            kids.push_back(spawn([&] {
                char c;
                if (read(gate[0], &c, 1) != 1) return 3;
                return body();
            }));
        }
        std::string go(count, 'g');
        ASSERT_EQ(write(gate[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
        for (pid_t pid : kids) EXPECT_EQ(join(pid), 0);
        close(gate[0]);
        close(gate[1]);
    }

    static int lockValue(TAVORT_ShMem* shm) {
        int v = -1;
        TvSemGetValue(&shm->semFree, &v);
        return v;
    }

    struct Map {
        TAVORT_ShMem* shm;
        int hd;
    };
    std::string mName;
    std::vector<Map> mMaps;
    std::vector<pid_t> mChildren;
    std::vector<std::pair<const char*, std::optional<std::string>>> mSaved;

public:
    ~NodeRegistryTest() override {
        for (Map& m : mMaps) TavoSharedMem_Close(m.shm, m.hd);
    }
};

TEST_F(NodeRegistryTest, CreatedEmptyWithFreeLockAndPrivateMode) {
    EXPECT_EQ(TavoSharedMem_DoExist(), 0);
    TAVORT_ShMem* shm = create();
    ASSERT_NE(shm, nullptr);
    EXPECT_EQ(TavoSharedMem_DoExist(), 1);
    EXPECT_EQ(shm->version, 4);
    EXPECT_EQ(shm->numSubsys, 0);
    EXPECT_EQ(shm->numCores, -1);
    EXPECT_EQ(lockValue(shm), 1);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + mName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << "never world-writable";
    int size = 0, slots = 0;
    EXPECT_EQ(GetTavoRtShMemSize(&size, &slots), TAVORT_MAX_SUBSYS);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(size, 28 + slots * 24688);

    // A second creation opens the same registry.
    TAVORT_ShMem* again = create();
    ASSERT_NE(again, nullptr);
    again->numCores = 7;
    EXPECT_EQ(shm->numCores, 7);
}

TEST_F(NodeRegistryTest, RegistrationFillsTheSlotAndReleaseOfTheLastRemovesTheRegistry) {
    EXPECT_EQ(registerHere(-1), nullptr) << "no registry";
    TAVORT_ShMem* shm = create();
    setenv("LastLoaderMachineName", "hostPC", 1);
    TAVORT_ShM_SS* slot = registerHere();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &mMaps.back().shm->ss[0]) << "the first slot";
    EXPECT_EQ(slot->active, 1);
    EXPECT_EQ(slot->Main_pid, getpid());
    EXPECT_EQ(shm->numSubsys, 1);
    EXPECT_EQ(lockValue(shm), 1) << "the lock is free again";
    EXPECT_STREQ(slot->origProjectPath, "C:\\work\\grid");
    EXPECT_STREQ(slot->origModelName, "grid");
    EXPECT_STREQ(slot->origModelPath, "C:\\work\\grid\\model\\");
    EXPECT_STREQ(slot->lastLoader, "hostPC");
    EXPECT_STREQ(slot->lastUserName, "Unknown User");

    TavoShMem_Stats stats = TavoSharedMem_GetStats(shm);
    EXPECT_EQ(stats.isValid, 1);
    EXPECT_EQ(stats.connectionCnt, 1);

    char name[TAVORT_TEXT_SIZE];
    TAVORT_ShM_SS* found = nullptr;
    TAVORT_ShMem* map = nullptr;
    int hd = 0;
    ASSERT_EQ(findSubsysTavoRT(getpid(), &found, name, &map, &hd), 0);
    EXPECT_STREQ(name, mName.c_str());
    EXPECT_EQ(found - map->ss, 0);
    TavoSharedMem_Close(map, hd);
    EXPECT_EQ(findSubsysTavoRT(getpid() + 100000, &found, name, &map, &hd), 1);

    slot->numCores = 2;
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2) << "the registry became empty";
    EXPECT_FALSE(exists());
    EXPECT_EQ(shm->version, -1) << "marked destroyed for processes that still map it";
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 1) << "no registry";
    EXPECT_EQ(findSubsysTavoRT(getpid(), &found, name, &map, &hd), -1);
    EXPECT_EQ(map, reinterpret_cast<TAVORT_ShMem*>(-1));
    EXPECT_EQ(hd, 0);
}

TEST_F(NodeRegistryTest, SlotTextsFromTheEnvironment) {
    struct Case {
        const char* modelPath;   // nullptr: unset
        const char* expected;
    };
    const Case cases[] = {
        {"\\server\\share\\model", "\\\\server\\share\\model\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"C:\\m\\", "C:\\m\\"},
        {"", "\\"},
        {"/home/u/model", "/home/u/model\\"},
    };
    create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelPath);
        setenv("OriginalModelPath", c.modelPath, 1);
        TAVORT_ShM_SS* slot = registerHere();
        ASSERT_NE(slot, nullptr);
        EXPECT_STREQ(slot->origModelPath, c.expected);
    }

    // One of the three original names unset: registered, result 1, later texts left empty.
    setenv("LastLoaderUserName", "someone", 1);
    unsetenv("OriginalModelName");
    TAVORT_ShM_SS* slot = registerHere(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->active, 1);
    EXPECT_STREQ(slot->origProjectPath, "C:\\work\\grid");
    EXPECT_STREQ(slot->origModelName, "");
    EXPECT_STREQ(slot->origModelPath, "");
    EXPECT_STREQ(slot->lastLoader, "");
    EXPECT_STREQ(slot->lastUserName, "");

    // Long values are cut to the field.
    setenv("OriginalModelName", std::string(5000, 'n').c_str(), 1);
    setenv("OriginalModelPath", std::string(5000, 'p').c_str(), 1);
    slot = registerHere();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(strlen(slot->origModelName), 4095u);
    EXPECT_EQ(strlen(slot->origModelPath), 4095u);
    EXPECT_STREQ(slot->lastLoader, "AUTORUN MODE");
    EXPECT_STREQ(slot->lastUserName, "someone");
}

TEST_F(NodeRegistryTest, FullRegistryRefusesAndRestoresTheCount) {
    TAVORT_ShMem* shm = create();
    for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i) {
        TAVORT_ShMem* map = nullptr;
        TAVORT_ShM_SS* slot = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems;
        ASSERT_EQ(InitTavoSharedMem(&map, &slot, &hd, &sems), 0) << "slot " << i;
        TavoSharedMem_Close(map, hd);
    }
    EXPECT_EQ(shm->numSubsys, TAVORT_MAX_SUBSYS);
    registerHere(3);
    EXPECT_EQ(shm->numSubsys, TAVORT_MAX_SUBSYS);
    EXPECT_EQ(lockValue(shm), 1);
}

// Writes a registry segment by hand: `size` bytes, the first word `version`, the rest of the
// header and the first slots random when `randomBytes`.
void writeRegistry(const std::string& name, size_t size, int32_t version, bool randomBytes) {
    shm_unlink(("/" + name).c_str());
    int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (randomBytes && size > 0) {
        std::vector<unsigned char> bytes(std::min<size_t>(size, 4096));
        unsigned seed = 7;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rand_r(&seed));
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    if (size >= 4) {
        ASSERT_EQ(pwrite(fd, &version, sizeof(version), 0), static_cast<ssize_t>(sizeof(version)));
    }
    close(fd);
}

// What the registry prints while `body` runs.
std::string captured(const std::function<void()>& body) {
    std::string said;
    TavoSetPrintSink(
        [](void* context, const char*, const char* text, int length) {
            static_cast<std::string*>(context)->append(text, static_cast<size_t>(length)).push_back('\n');
        },
        &said);
    body();
    TavoSetPrintSink(nullptr, nullptr);
    return said;
}

// A damaged registry or one of another version that nobody uses is replaced by the next start,
// which says so once and registers in the new one; the controller's creation replaces it too.
TEST_F(NodeRegistryTest, DamagedOrOtherVersionRegistryNobodyUsesIsRebuilt) {
    struct Case {
        const char* what;
        size_t size;
        int32_t version;
        bool randomBytes;
        unsigned versionWord;
    };
    const size_t full = sizeof(TAVORT_ShMem);
    const Case cases[] = {
        {"another version", full, 3, false, 3},
        {"random bytes over the header", full, static_cast<int32_t>(0x9e3779b9u), true, 0x9e3779b9u},
        {"never published (version 0)", full, 0, false, 0},
        {"another size", 28 + 80 * 24688, 4, false, 4},
        {"empty file", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        for (bool byCreate : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byCreate ? ", by the controller's creation" : ", by a registration"));
            writeRegistry(mName, c.size, c.version, c.randomBytes);
            TAVORT_ShMem* shm = nullptr;
            TAVORT_ShM_SS* slot = nullptr;
            int hd = 0;
            TAVORT_ShM_SEMS sems{};
            int r = -9;
            const auto began = std::chrono::steady_clock::now();
            std::string said = captured([&] {
                r = byCreate ? CreateTavoSharedMem(&shm, &hd, &sems, 4) : InitTavoSharedMem(&shm, &slot, &hd, &sems);
            });
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            ASSERT_EQ(r, 0) << said;
            // Nobody holds it open, so no creator will publish it: no wait of seconds for one.
            EXPECT_LT(took, 1.0);
            ASSERT_NE(shm, nullptr);
            char word[16];
            snprintf(word, sizeof word, "0x%08x", c.versionWord);
            EXPECT_NE(said.find("The node registry /dev/shm/" + mName + " was damaged or of another version (version word " +
                                word),
                      std::string::npos)
                << said;
            EXPECT_EQ(shm->version, TAVORT_VERSION);
            EXPECT_EQ(shm->numSubsys, byCreate ? 0 : 1);
            TavoSharedMem_Close(shm, hd);
            if (!byCreate) {
                EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2);
                EXPECT_FALSE(exists()) << "the last release removes the rebuilt registry";
            }
            shm_unlink(("/" + mName).c_str());
        }
    }
}

// While a process uses it, such a registry is left alone and the start fails naming the file, its
// version word and what to do; once that process is gone, the next start rebuilds it.
TEST_F(NodeRegistryTest, DamagedRegistryInUseIsRefusedByName) {
    writeRegistry(mName, sizeof(TAVORT_ShMem), 3, true);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string name = mName;
    pid_t user = spawn([&] {
        int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
        if (fd < 0) return 1;
        void* at = mmap(nullptr, sizeof(TAVORT_ShMem), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (at == MAP_FAILED) return 2;
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) return 3;
        pause();
        return 0;
    });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::string said = captured([&] { registerHere(4); });
    EXPECT_NE(said.find("Cannot register in the node registry /dev/shm/" + mName +
                        ": it is damaged or of another version (version word 0x00000003, this build's is 4) and "
                        "process " + std::to_string(user) + " still uses it; stop the processes that use it"),
              std::string::npos)
        << said;
    EXPECT_TRUE(exists()) << "a registry in use is left to its users";
    TAVORT_ShMem* map = reinterpret_cast<TAVORT_ShMem*>(1);
    int hd = 0;
    TAVORT_ShM_SEMS sems;
    EXPECT_EQ(CreateTavoSharedMem(&map, &hd, &sems, 4), 0);
    EXPECT_EQ(map, nullptr) << "the controller's creation leaves it too";
    EXPECT_EQ(TavoSharedMem_Open(&map, &hd, &sems), 2);
    kill(user, SIGKILL);
    join(user);
    captured([&] { registerHere(0); });
}

// A process killed inside the registry's critical section may have left the header's count
// wrong (an older build raised it before taking its slot), and one killed after registering
// leaves its slot: the next start counts the taken slots, and the last model's release removes
// the registry all the same.
TEST_F(NodeRegistryTest, CountLeftWrongByAKilledProcessIsRepairedAndTheLastReleaseRemovesTheRegistry) {
    TAVORT_ShMem* shm = create();
    shm->numSubsys = 1;  // the count of a process killed before it took its slot
    registerHere();
    EXPECT_EQ(shm->numSubsys, 1);
    pid_t killed = spawn([] {
        TAVORT_ShMem* map = nullptr;
        TAVORT_ShM_SS* slot = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems;
        if (InitTavoSharedMem(&map, &slot, &hd, &sems) != 0) return 1;
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(join(killed), 100 + SIGKILL);
    EXPECT_EQ(shm->numSubsys, 2);
    shm->numSubsys = 7;
    EXPECT_EQ(CheckTavoSharedMem(), 0);
    EXPECT_EQ(shm->numSubsys, 1) << "the dead process's slot is reclaimed and the count rebuilt";
    shm->numSubsys = 5;
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2);
    EXPECT_FALSE(exists()) << "the last live model's release removes the registry";
}

TEST_F(NodeRegistryTest, ReleaseOfAReleasedSlotWarnsAndKeepsTheOthers) {
    create();
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t child = spawn([&] {
        TAVORT_ShMem* shm;
        TAVORT_ShM_SS* slot;
        int hd;
        TAVORT_ShM_SEMS sems;
        char c = InitTavoSharedMem(&shm, &slot, &hd, &sems) == 0 ? 'r' : 'x';
        if (write(fromChild[1], &c, 1) != 1) return 3;
        if (read(toChild[0], &c, 1) != 1) return 4;
        return CloseTavoSharedMem(getpid(), 0, 0);
    });
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    TAVORT_ShM_SS* own = registerHere();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 0);
    EXPECT_EQ(own->active, 0);
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2) << "already deleted";
    EXPECT_EQ(CloseTavoSharedMem(0, 0, 0), 2) << "0 never matches";
    EXPECT_EQ(CloseTavoSharedMem(-1, 0, -1), 2) << "-1 never matches";
    EXPECT_TRUE(exists());
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    EXPECT_EQ(join(child), 2) << "the last release removes the registry";
    EXPECT_FALSE(exists());
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

TEST_F(NodeRegistryTest, ReleaseBySendingProcess) {
    TAVORT_ShMem* shm = create();
    TAVORT_ShM_SS* keeper = registerHere();
    TAVORT_ShM_SS* slot = registerHere();
    ASSERT_NE(slot, nullptr);
    slot->SendProc_pid = 424242;
    slot->numCores = 3;
    shm->numCores = 1;
    EXPECT_EQ(CloseTavoSharedMem(0, 0, 424242), 0);
    EXPECT_EQ(slot->active, 0);
    EXPECT_EQ(keeper->active, 1);
    EXPECT_EQ(shm->numCores, 4) << "its cores are given back";
    EXPECT_EQ(slot->numCores, 0) << "and only once";
    int remaining = 0;
    EXPECT_EQ(TavoSharedMem_AddFreeCores(2, &remaining), 0);
    EXPECT_EQ(remaining, 6);
}

// The close-down releases through the process's own mapping of the registry while the name still
// names it, and leaves that mapping mapped and open for its owner to close; once another registry
// has taken the name, the release goes to that one and the old mapping is left alone.
TEST_F(NodeRegistryTest, ReleaseThroughTheOwnMappingOnlyWhileTheNameNamesIt) {
    struct OwnMapping {
        OwnMapping(TAVORT_ShMem* shm, int hd) { pTvShMem = shm, tvMemHd = hd; }
        ~OwnMapping() { pTvShMem = nullptr, tvMemHd = 0; }
    };
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the name names a newer registry" : "the name names the own mapping");
        create();
        TAVORT_ShM_SS* slot = registerHere();
        ASSERT_NE(slot, nullptr);
        TAVORT_ShMem* own = mMaps.back().shm;
        const int ownHd = mMaps.back().hd;
        TAVORT_ShMem* current = own;
        TAVORT_ShM_SS* currentSlot = slot;
        if (replaced) {
            // Another process removed the registry and a new one was made and registered into.
            ASSERT_EQ(shm_unlink(("/" + mName).c_str()), 0);
            current = create();
            currentSlot = registerHere();
            ASSERT_NE(currentSlot, nullptr);
        }
        OwnMapping held(own, ownHd);
        current->numCores = 1;
        int remaining = 0;
        EXPECT_EQ(TavoSharedMem_AddFreeCores(2, &remaining), 0);
        EXPECT_EQ(remaining, 3);
        EXPECT_EQ(current->numCores, 3) << "the cores go to the registry the name gives";
        EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2) << "the registry became empty";
        EXPECT_FALSE(exists());
        EXPECT_EQ(currentSlot->active, 0);
        EXPECT_EQ(current->version, -1);
        EXPECT_NE(fcntl(ownHd, F_GETFD), -1) << "the own descriptor stays open";
        if (replaced) {
            EXPECT_EQ(slot->active, 1) << "the old registry is not the one released";
            EXPECT_EQ(own->version, TAVORT_VERSION) << "nor the one destroyed";
        }
    }
}

TEST_F(NodeRegistryTest, CreationByManyProcessesAtOnceMakesOneRegistry) {
    const int kProcs = 8;
    ASSERT_NO_FATAL_FAILURE(runTogether(kProcs, [] {
        TAVORT_ShMem* shm = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems;
        if (CreateTavoSharedMem(&shm, &hd, &sems, 4) != 0 || shm == nullptr) return 1;
        return shm->version == 4 ? 0 : 2;
    }));
    TAVORT_ShMem* map = nullptr;
    int hd = 0;
    TAVORT_ShM_SEMS sems;
    ASSERT_EQ(TavoSharedMem_Open(&map, &hd, &sems), 0);
    EXPECT_EQ(lockValue(map), 1) << "the lock was initialised exactly once";
    EXPECT_EQ(map->numSubsys, 0);
    TavoSharedMem_Close(map, hd);
}

TEST_F(NodeRegistryTest, ConcurrentRegistrationAndReleaseLoseNoUpdate) {
    TAVORT_ShMem* shm = create();
    TAVORT_ShM_SS* own = registerHere();  // keeps the registry alive while the children churn
    ASSERT_NE(own, nullptr);
    const int kProcs = 8;
    const int kRounds = 400;
    ASSERT_NO_FATAL_FAILURE(runTogether(kProcs, [&] {
        for (int r = 0; r < kRounds; ++r) {
            TAVORT_ShMem* map;
            TAVORT_ShM_SS* slot;
            int hd;
            TAVORT_ShM_SEMS sems;
            if (InitTavoSharedMem(&map, &slot, &hd, &sems) != 0) return 1;
            if (slot->Main_pid != getpid() || slot->active != 1) return 2;
            slot->numCores = 1;
            TavoSharedMem_Close(map, hd);
            if (r % 8 == 0 && CheckTavoSharedMem() != -2) return 4;
            if (CloseTavoSharedMem(getpid(), 0, 0) != 0) return 5;
        }
        return 0;
    }));
    EXPECT_EQ(shm->numSubsys, 1);
    int active = 0;
    for (const TAVORT_ShM_SS& s : shm->ss) active += s.active == 1;
    EXPECT_EQ(active, 1);
    EXPECT_EQ(shm->numCores, -1 + kProcs * kRounds) << "every core given back exactly once";
    EXPECT_EQ(lockValue(shm), 1);
    EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 2);
    EXPECT_FALSE(exists());
}

// A process that dies without releasing its slot (kill -9, an abort) must never block the next
// start: its slot, cores and per-process segments are reclaimed, and the registry stays.
TEST_F(NodeRegistryTest, DeadProcessSlotsAreReclaimedWithTheirSegments) {
    TAVORT_ShMem* shm = create();
    EXPECT_EQ(CheckTavoSharedMem(), -2) << "nobody registered: kept";
    TAVORT_ShM_SS* own = registerHere();
    ASSERT_NE(own, nullptr);
    std::vector<std::string> leftovers;
    for (int round = 0; round < 3; ++round) {
        pid_t child = spawn([&] {
            TAVORT_ShMem* map;
            TAVORT_ShM_SS* slot;
            int hd;
            TAVORT_ShM_SEMS sems;
            if (InitTavoSharedMem(&map, &slot, &hd, &sems) != 0) return 1;
            slot->numCores = 3;
            return 0;  // ends without releasing its slot
        });
        ASSERT_EQ(join(child), 0);
        // The segments a model process names after its pid.
        for (const char* prefix : {"RT_", "TV_TR_SYS_"}) {
            std::string name = std::string(prefix) + "regtest_" + std::to_string(child);
            int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            leftovers.push_back(name);
        }
        EXPECT_EQ(shm->numSubsys, 2);
        EXPECT_EQ(CheckTavoSharedMem(), 0) << "the dead slot is reclaimed";
        EXPECT_EQ(shm->numSubsys, 1) << "dead slots never pile up";
        EXPECT_EQ(shm->numCores, 2 + 3 * round) << "the dead slot's cores are given back";
        EXPECT_EQ(CheckTavoSharedMem(), -2) << "only once";
        EXPECT_EQ(shm->numCores, 2 + 3 * round);
        for (const std::string& name : leftovers)
            EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0) << name << " left behind";
    }
    EXPECT_EQ(lockValue(shm), 1) << "the check frees only a lock it took";

    // A sending process that died makes the slot dead even when the main process lives; the
    // registry is kept for the next registration.
    own->bSendProc = 1;
    own->SendProc_pid = 0;
    EXPECT_EQ(CheckTavoSharedMem(), 0);
    EXPECT_TRUE(exists()) << "the check never removes the registry";
    EXPECT_EQ(shm->numSubsys, 0);
    TAVORT_ShM_SS* next = registerHere();
    ASSERT_NE(next, nullptr) << "the next start after a crash registers";
    EXPECT_EQ(shm->numSubsys, 1);
}

// A process killed inside the registry lock (here: in its registration, slot taken, lock held)
// never blocks the next start, also while another registered model is alive.
TEST_F(NodeRegistryTest, LockLeftByADeadProcessIsRecoveredAndTheNextRegistrationSucceeds) {
    TAVORT_ShMem* shm = create();
    static int sReadyFd = -1;
    // Another model that stays registered and alive throughout.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    sReadyFd = ready[1];
    spawn([] {
        TAVORT_ShMem* map;
        TAVORT_ShM_SS* slot;
        int hd;
        TAVORT_ShM_SEMS sems;
        if (InitTavoSharedMem(&map, &slot, &hd, &sems) != 0) return 1;
        char c = 'a';
        if (write(sReadyFd, &c, 1) != 1) return 2;
        pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the live model registered";
    for (int round = 0; round < 2; ++round) {
        pid_t child = spawn([] {
            TavoSharedMem_SetTestHook([](int point) {
                if (point != TAVORT_HOOK_LOCK_HELD) return;
                char l = 'l';
                if (write(sReadyFd, &l, 1) != 1) _exit(4);
                pause();
            });
            TAVORT_ShMem* map;
            TAVORT_ShM_SS* slot;
            int hd;
            TAVORT_ShM_SEMS sems;
            InitTavoSharedMem(&map, &slot, &hd, &sems);
            return 5;
        });
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child reached the lock";
        kill(child, SIGKILL);
        ASSERT_EQ(join(child), 100 + SIGKILL);
        CheckTavoSharedMem();  // as every start does before it registers
        TAVORT_ShM_SS* own = registerHere(0);
        ASSERT_NE(own, nullptr) << "the start after a crash inside the lock registers";
        EXPECT_EQ(own->Main_pid, getpid());
        EXPECT_EQ(shm->numSubsys, 2) << "the dead holder's slot was reclaimed";
        EXPECT_EQ(CloseTavoSharedMem(getpid(), 0, 0), 0) << "release takes the lock too";
        EXPECT_EQ(shm->numSubsys, 1);
    }
    close(ready[0]);
    close(ready[1]);
}

// Any start sweeps what dead processes left, whatever their model: per-process segments of a pid
// that is gone, model-name locks nobody holds, rates memories nobody maps; what a live process
// holds stays.
TEST_F(NodeRegistryTest, LeftoversOfDeadProcessesAreSweptByAnyStart) {
    pid_t dead = spawn([] { return 0; });
    ASSERT_EQ(join(dead), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string tag = std::to_string(getpid());
    std::string heldName = "sweep_held_" + tag;
    std::string heldRates = "/dev/shm/MRATE_sweep_held_" + tag;
    auto makeFile = [](const std::string& path, bool old) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0) << path;
        if (old) {
            struct timespec t[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            futimens(fd, t);
        }
        close(fd);
    };
    makeFile(heldRates, true);
    pid_t live = spawn([&] {
        if (TavoClaimModelName(heldName.c_str()) != 0) return 1;
        int fd = open(heldRates.c_str(), O_RDWR);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) return 2;
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) return 3;
        pause();
        return 0;
    });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    struct Case {
        std::string path;
        bool old;
        bool removed;
    };
    const std::string d = std::to_string(dead), l = std::to_string(live);
    std::vector<Case> cases = {
        {"/dev/shm/RT_sweep_a_" + d, false, true},
        {"/dev/shm/TV_TR_SYS_sweep_a_" + d, false, true},
        {"/dev/shm/RT_sweep_a_" + l, false, false},
        {"/dev/shm/TV_TR_SYS_sweep_a_" + tag, false, false},
        {"/dev/shm/RT_sweep_not_a_pid_" + d + "x", false, false},
        {"/dev/shm/TAVO_RUN_sweep_dead_" + tag + ".lock", false, true},
        {"/dev/shm/TAVO_RUN_" + heldName + ".lock", false, false},
        {"/dev/shm/MRATE_sweep_dead_" + tag, true, true},
        {"/dev/shm/MRATE_sweep_young_" + tag, false, true},
        {"/dev/shm/" TAVO_SHMEM_NEW_PREFIX "1_" + d, false, true},
        {"/dev/shm/" TAVO_SHMEM_NEW_PREFIX "1_" + l, false, false},
        {heldRates, true, false},
    };
    for (const Case& k : cases)
        if (k.path != heldRates && k.path.find(heldName) == std::string::npos) makeFile(k.path, k.old);
    // A rates memory just published by a live boss is held from its first moment, young as it is.
    const std::string fresh = "MRATE_sweep_fresh_" + tag;
    int freshFd = -1;
    void* freshMem = TavoShMemCreateHeld(fresh.c_str(), 4096, &freshFd);
    ASSERT_NE(freshMem, TAVO_SHMEM_FAILED);
    cases.push_back({"/dev/shm/" + fresh, false, false});
    EXPECT_EQ(CheckTavoSharedMem(), 1) << "no registry: the sweep runs all the same";
    munmap(freshMem, 4096);
    close(freshFd);
    for (const Case& k : cases) EXPECT_EQ(access(k.path.c_str(), F_OK) != 0, k.removed) << k.path;
    EXPECT_EQ(TavoClaimModelName(heldName.c_str()), live) << "the live holder keeps its name";
    for (const Case& k : cases) unlink(k.path.c_str());
}

// A start that waits for the registry lock says whom it waits for: here a holder that was stopped.
TEST_F(NodeRegistryTest, WaitForTheRegistryLockNamesItsHolder) {
    create();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string name = mName;
    pid_t holder = spawn([&] {
        int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) return 2;
        raise(SIGSTOP);
        return 0;  // continued: the lock goes with the process
    });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    std::thread resume([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        kill(holder, SIGCONT);
    });
    std::string said = captured([&] { registerHere(0); });
    resume.join();
    EXPECT_NE(said.find("Waiting up to 5 s for the node registry /dev/shm/" + mName + ": its lock is held by process " +
                        std::to_string(holder) + " (stopped)"),
              std::string::npos)
        << said;
    EXPECT_EQ(join(holder), 0);
}

// One model name, one process: the name lock is refused while another process holds it and freed
// when that process dies.
TEST_F(NodeRegistryTest, ModelNameIsHeldByOneProcessOnly) {
    std::string name = "nametest_" + std::to_string(getpid());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(fds[0]);
        char ok = TavoClaimModelName(name.c_str()) == 0 ? 'y' : 'n';
        if (write(fds[1], &ok, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char ok = 0;
    ASSERT_EQ(read(fds[0], &ok, 1), 1);
    close(fds[0]);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(TavoClaimModelName(name.c_str()), holder) << "refused, naming the running process";
    EXPECT_EQ(TavoClaimModelName(("other_" + name).c_str()), 0) << "another name is free";
    TavoReleaseModelName();
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    EXPECT_EQ(TavoClaimModelName(name.c_str()), 0) << "a crashed holder frees the name";
    TavoReleaseModelName();
    EXPECT_NE(access(("/dev/shm/TAVO_RUN_" + name + ".lock").c_str(), F_OK), 0) << "the lock file is removed";
    EXPECT_EQ(TavoClaimModelName("a/b"), -2);
    // A name with a slash is refused even where the folder it would reach exists.
    const std::string folder = "/dev/shm/TAVO_RUN_dir" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(TavoClaimModelName(("dir" + std::to_string(getpid()) + "/x").c_str()), -2);
    TavoReleaseModelName();
    unlink((folder + "/x.lock").c_str());
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "nothing was created in it";
}

}  // namespace

namespace {

// On a full /dev/shm the registry's creation, or a registration whose slot finds no room, fails
// with a message, without a SIGBUS and without leaving a segment or a counted slot.
TEST_F(NodeRegistryTest, FullShmFailsTheRegistryCreation) {
    std::string name = mName;
    int r = TinyShm::run([&] {
        // Fills /dev/shm, leaving `room` bytes (page-rounded) free.
        auto fill = [](const char* file, off_t room) {
            int fd = open(file, O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) return false;
            struct statvfs vfs;
            if (statvfs("/dev/shm", &vfs) != 0) return false;
            off_t left = static_cast<off_t>(vfs.f_bavail) * static_cast<off_t>(vfs.f_frsize) - room;
            bool ok = left <= 0 || posix_fallocate(fd, 0, left) == 0;
            close(fd);
            return ok;
        };
        TAVORT_ShMem* shm = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems = {nullptr};
        if (!fill("/dev/shm/filler_a", 0)) return 10;
        if (CreateTavoSharedMem(&shm, &hd, &sems, 4) != -1 || shm != nullptr) return 1;
        if (access(("/dev/shm/" + name).c_str(), F_OK) == 0) return 2;
        unlink("/dev/shm/filler_a");
        if (CreateTavoSharedMem(&shm, &hd, &sems, 4) != 0 || shm == nullptr) return 3;
        TavoSharedMem_Close(shm, hd);
        // Room for the registration's first slot, not for a second one.
        if (!fill("/dev/shm/filler_b", 24688 + 8192)) return 11;
        TAVORT_ShM_SS* slot = nullptr;
        TAVORT_ShMem* mine = nullptr;
        if (InitTavoSharedMem(&mine, &slot, &hd, &sems) != 0 || slot == nullptr) return 4;
        slot->Main_pid = 1;  // looks like another live process
        TAVORT_ShMem* second = nullptr;
        if (InitTavoSharedMem(&second, &slot, &hd, &sems) != 3) return 5;
        if (mine->numSubsys != 1) return 6;
        return CheckTavoSharedMem() == -2 ? 0 : 7;
    });
    if (r == TinyShm::kNoPrivilege) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(r, 0) << "1 created, 2 left behind, 3 not created, 4 first refused, 5 second taken, 6 count, 7 check,"
                       " 10+ filler, 100+ signal";
}

}  // namespace

// The real-time memory lock faults in all of this process's memory but, of the machine's registry,
// only the header and this process's slot: the table stays sparse (locking it whole allocated all
// of its 16 MB at every start).
TEST_F(NodeRegistryTest, RealTimeLockLeavesTheOtherSlotsOfTheRegistryUntouched) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build does not lock memory (its shadow memory cannot be locked)";
#endif
    create();
    TAVORT_ShM_SS* slot = registerHere();
    ASSERT_NE(slot, nullptr);
    TAVORT_ShMem* shm = mMaps.back().shm;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t probeSize = 64 * static_cast<size_t>(page);
    void* probe = mmap(nullptr, probeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    pTvShMem = shm;
    pTvShMemSS = slot;
    setenv("TAVO_CPU_DMA_LATENCY", "OFF", 1);
    unsetenv("TAVO_LOCK_MEMORY");
    const int r = TavoPrepareRealTimeProcess();
    unsetenv("TAVO_CPU_DMA_LATENCY");
    auto resident = [page](const void* at, size_t len) {
        uintptr_t from = reinterpret_cast<uintptr_t>(at) & ~static_cast<uintptr_t>(page - 1);
        size_t n = (reinterpret_cast<uintptr_t>(at) + len - from + page - 1) / page;
        std::vector<unsigned char> v(n);
        if (mincore(reinterpret_cast<void*>(from), n * page, v.data()) != 0) return size_t{0};
        return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](unsigned char c) { return c & 1; })) * page;
    };
    size_t probeIn = resident(probe, probeSize), slotIn = resident(slot, sizeof *slot);
    const TAVORT_ShM_SS* far = slot == &shm->ss[TAVORT_MAX_SUBSYS - 1] ? &shm->ss[0] : &shm->ss[TAVORT_MAX_SUBSYS - 1];
    size_t farIn = resident(far, sizeof *far);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + mName).c_str(), &st), 0);
    // Once the loop is over, the close-down's own mappings of the registry are not faulted in.
    TavoEndRealTimeProcess();
    void* again = mmap(nullptr, sizeof(TAVORT_ShMem), PROT_READ | PROT_WRITE, MAP_SHARED, mMaps.back().hd, 0);
    ASSERT_NE(again, MAP_FAILED);
    size_t farAfterEnd = resident(&static_cast<TAVORT_ShMem*>(again)->ss[far - shm->ss], sizeof *far);
    munmap(again, sizeof(TAVORT_ShMem));
    munlockall();
    pTvShMem = nullptr;
    pTvShMemSS = nullptr;
    munmap(probe, probeSize);
    if (r & 1) GTEST_SKIP() << "no privilege to lock memory";
    EXPECT_EQ(probeIn, probeSize) << "memory present before the lock is faulted in";
    EXPECT_GE(slotIn, sizeof *slot) << "this process's slot is locked";
    EXPECT_EQ(farIn, 0u) << "another slot is left alone";
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1LL << 20) << "the registry stays sparse";
    EXPECT_EQ(farAfterEnd, 0u) << "a mapping made after the end of the real-time run";
}

// Start-up locks the memory present on a thread of its own while it goes on: what was present at
// the start is locked whole once the first step's await returns, memory mapped in between is locked
// as it is mapped, and the registry's other slots stay untouched.
TEST_F(NodeRegistryTest, RealTimeLockBesideTheStartIsWholeAtItsAwait) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build does not lock memory (its shadow memory cannot be locked)";
#endif
    create();
    TAVORT_ShM_SS* slot = registerHere();
    ASSERT_NE(slot, nullptr);
    TAVORT_ShMem* shm = mMaps.back().shm;
    const long page = sysconf(_SC_PAGESIZE);
    // Large enough that its lock is still under way when the start returns.
    const size_t probeSize = 4096 * static_cast<size_t>(page);
    void* before = mmap(nullptr, probeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(before, MAP_FAILED);
    pTvShMem = shm;
    pTvShMemSS = slot;
    setenv("TAVO_CPU_DMA_LATENCY", "OFF", 1);
    unsetenv("TAVO_LOCK_MEMORY");
    const int started = TavoStartRealTimeProcess();
    void* during = mmap(nullptr, probeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int awaited = TavoAwaitRealTimeProcess();
    unsetenv("TAVO_CPU_DMA_LATENCY");
    auto resident = [page](const void* at, size_t len) {
        std::vector<unsigned char> v(len / page);
        if (mincore(const_cast<void*>(at), len, v.data()) != 0) return size_t{0};
        return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](unsigned char c) { return c & 1; })) * page;
    };
    const size_t beforeIn = resident(before, probeSize);
    const size_t duringIn = during != MAP_FAILED ? resident(during, probeSize) : 0;
    const TAVORT_ShM_SS* far = slot == &shm->ss[TAVORT_MAX_SUBSYS - 1] ? &shm->ss[0] : &shm->ss[TAVORT_MAX_SUBSYS - 1];
    const uintptr_t farPage = reinterpret_cast<uintptr_t>(far) & ~static_cast<uintptr_t>(page - 1);
    const size_t farIn = resident(reinterpret_cast<void*>(farPage), static_cast<size_t>(page));
    EXPECT_EQ(TavoAwaitRealTimeProcess(), 0) << "a second await has nothing to wait for";
    TavoEndRealTimeProcess();
    munlockall();
    pTvShMem = nullptr;
    pTvShMemSS = nullptr;
    munmap(before, probeSize);
    if (during != MAP_FAILED) munmap(during, probeSize);
    if ((started | awaited) & 1) GTEST_SKIP() << "no privilege to lock memory";
    EXPECT_EQ(started | awaited, 0);
    EXPECT_EQ(beforeIn, probeSize) << "memory present at the start is locked by the await";
    EXPECT_EQ(duringIn, probeSize) << "memory mapped beside the lock is locked as it is mapped";
    EXPECT_EQ(farIn, 0u) << "another slot is left alone";
}
