// Snapshots through the real target request layer (the file is written by its send thread): a
// snapshot taken and restored gives the same state; foreign, short and damaged files are refused
// and leave the model as it was; host paths stay inside the model folder; the status word
// carries a take and a restore to their end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/snapshot/TavoSnapshot.h"
#include "executive/tests/host_target_fixture.h"
#include "startup_doubles_fixture.h"

namespace {

// Bytes the model's copies of the model data and the work data say they read (0: the sizes
// they really copy, as the test partition's copies do).
int gModelDataRead = 0;
int gDWorkRead = 0;

int copyModelData(const void* image, void* m)
{
    memcpy(static_cast<char*>(Tavo_GetModelDataPtr(m)) + 48, static_cast<const char*>(image) + 48, 3);
    return gModelDataRead ? gModelDataRead : 3;
}

int copyDWork(const void* s, void* d)
{
    memcpy(d, s, 2 * sizeof(double));
    return gDWorkRead ? gDWorkRead : static_cast<int>(2 * sizeof(double));
}

// The model's copies report what the test says they read, in place of the doubles' own.
const bool gCopiesHooked = (gTavoTestHooks.copyModelData = copyModelData, gTavoTestHooks.copyDWork = copyDWork, true);

struct Snap : ::testing::Test {
    std::string dir;
    char initDone = 0;
    void* m = nullptr;
    double user[3] = {7, 8, 9};
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(hosttarget::start("snap", "127.0.0.1:17000", &initDone, 1000, &dir));
        TavoTestDoubles_Reset();
        m = tavo_test_model();
        MdlStart();
        snapshotEnabled = 1;
        nbSubSys = 1;
        TavoMaster = 1;
        statusSnapshot = 0;
        snapshotCommand = 0;
        memset(&StatusLocal, 0, sizeof StatusLocal);
        ASSERT_EQ(1, TavoSnapshotRegister(user, sizeof user, "blk/user"));
        ASSERT_EQ(1, TavoSnapshot_Init(m));
        setState(1.0);
    }
    void TearDown() override
    {
        TavoSnapshot_Free();
        hosttarget::stop(dir);
    }
    void setState(double base)
    {
        double* p = static_cast<double*>(Tavo_rtmGetDefaultParam(m));
        for (int i = 0; i < 4; ++i) p[i] = base + i;
        static_cast<double*>(Tavo_rtmGetBlockIO(m))[0] = base * 10;
        static_cast<double*>(Tavo_rtmGetDWork(m))[1] = base * 100;
        user[2] = base * 1000;
    }
    std::vector<double> state()
    {
        const double* p = static_cast<const double*>(Tavo_rtmGetDefaultParam(m));
        return {p[0], p[1], p[2], p[3], static_cast<double*>(Tavo_rtmGetBlockIO(m))[0],
                static_cast<double*>(Tavo_rtmGetDWork(m))[1], user[2]};
    }
    std::vector<char> request(uint16_t command, const char* path, const char* comment = "")
    {
        std::vector<char> r(TAVO_SNAP_REQUEST_MIN + TAVO_SNAP_COMMENT_MAX, 0);
        memcpy(&r[2], &command, 2);
        snprintf(&r[8], 260, "%s", path);
        snprintf(&r[TAVO_SNAP_REQUEST_MIN], TAVO_SNAP_COMMENT_MAX, "%s", comment);
        return r;
    }
    int recv(uint16_t command, const char* path)
    {
        std::vector<char> r = request(command, path);
        return TavoSnapshot_Recv(nullptr, r.data(), static_cast<int32_t>(r.size()));
    }
    void take(const char* path)
    {
        ASSERT_EQ(0, recv(51, path));
        snapshotCommand = 0;
        statusSnapshot = 5;
        ASSERT_EQ(32, TavoSnapshot_Take(m, 1, 0));
        ASSERT_EQ(0, TavoSnapshot_WaitIsDone());
    }
    int restore(const char* path)
    {
        if (recv(52, path) != 0) return -1;
        snapshotCommand = 0;
        statusSnapshot = 14;
        if (TavoSnapshot_RestorePrep(m) != 13) return statusSnapshot;
        statusSnapshot = 10;
        return TavoSnapshot_Restore(m);
    }
    long fileSize(const std::string& p)
    {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
};

TEST_F(Snap, TakenAndRestoredGivesTheSameState)
{
    std::vector<double> before = state();
    take("state");
    std::string file = dir + "/state_1.snap";
    EXPECT_EQ(fileSize(file), static_cast<long>(TavoSnapshot_ImageSize(m))) << "every file is S bytes";
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(st.st_mode & 007, 0u) << "not open to other users";
    setState(50.0);
    ASSERT_NE(before, state());
    EXPECT_EQ(11, restore("state_1.snap"));
    EXPECT_EQ(before, state());
}

TEST_F(Snap, ParameterOnlyRestoreLeavesTheRestAsItIs)
{
    TavoSnapshot_Free();
    setenv("SNAPSHOT_PARAMETER_ONLY", "on", 1);
    ASSERT_EQ(1, TavoSnapshotRegister(user, sizeof user, "blk/user"));
    ASSERT_EQ(1, TavoSnapshot_Init(m));
    unsetenv("SNAPSHOT_PARAMETER_ONLY");
    const std::vector<double> before = state();
    take("params");
    setState(20.0);
    std::vector<double> want = state();
    for (int i = 0; i < 4; ++i) want[i] = before[i];
    EXPECT_EQ(11, restore("params_1.snap"));
    EXPECT_EQ(want, state());
}

TEST_F(Snap, ForeignShortAndDamagedFilesAreRefusedAndChangeNothing)
{
    take("good");
    std::string good = dir + "/good_1.snap";
    FILE* f = fopen(good.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<char> image(static_cast<size_t>(fileSize(good)));
    ASSERT_EQ(image.size(), fread(image.data(), 1, image.size(), f));
    fclose(f);
    // Offsets in the image: comment "" (1), two steps (16), solver name, sizes record (84), three sizes.
    const size_t solver = 17, sizes = solver + strlen(Tavo_rtsiGetSolverName(m)) + 1, words = sizes + 84;
    struct Case {
        const char* name;
        size_t cut;       // keep this many bytes (0: all)
        long at;          // byte to change (-1: none; -2 the block's record size, -3 its name)
        const char* solverName;
    } cases[] = {
        {"short.snap", 200, -1, nullptr},
        {"one_short.snap", image.size() - 1, -1, nullptr},  // the filler's last byte gone
        {"one_long.snap", image.size() + 1, -1, nullptr},   // a byte past the image
        {"name.snap", 0, -3, nullptr},                      // the block's record names another block
        {"sizes.snap", 0, static_cast<long>(words + 8), nullptr},   // one parameter byte more
        {"record.snap", 0, static_cast<long>(sizes + 3), nullptr},  // a sizes-record byte
        {"user.snap", 0, -2, nullptr},                              // the block's record size
        {"solver.snap", 0, -1, "ode45"},                            // written by another solver
        {"empty.snap", 1, -1, nullptr},
    };
    setState(3.0);
    const std::vector<double> now = state();
    for (const Case& c : cases) {
        std::vector<char> bytes = image;
        if (c.cut) bytes.resize(c.cut);
        if (c.at >= 0) bytes[static_cast<size_t>(c.at)] ^= 1;
        if (c.at == -2 || c.at == -3) {
            // The user record follows the work data: name "blk/user", then its size.
            std::string key = "blk/user";
            auto it = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
            ASSERT_NE(it, bytes.end());
            const size_t at = static_cast<size_t>(it - bytes.begin());
            if (c.at == -2) bytes[at + key.size() + 1] ^= 8;
            else bytes[at + key.size() - 1] = 'x';  // "blk/usex"
        }
        std::string path = dir + "/" + c.name;
        FILE* w = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, w);
        fwrite(bytes.data(), 1, bytes.size(), w);
        fclose(w);
        if (c.solverName) Tavo_rtsiSetSolverName(m, c.solverName);
        EXPECT_EQ(12, restore(c.name)) << c.name;
        Tavo_rtsiSetSolverName(m, nullptr);
        EXPECT_EQ(now, state()) << c.name << " changed the model";
    }
    EXPECT_EQ(12, restore("missing.snap"));
}

// A model-data or work-data copy that reads past its section in the file is refused before the
// restore changes anything, and the restore fails.
// A restore of a name that leads to a pipe nobody writes is refused at once: the loop reads the
// file between two steps and must not wait in its open. The writer opened after a while only frees
// a loop that did block.
TEST_F(Snap, RestoreOfAPipeIsRefusedWithoutWaiting)
{
    const std::string path = dir + "/pipe";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    std::atomic<bool> done{false}, neededTheWriter{false};
    std::thread unblock([&] {
        for (int i = 0; i < 300 && !done; ++i) usleep(10000);
        if (done) return;
        neededTheWriter = true;
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        for (int i = 0; i < 300 && !done; ++i) usleep(10000);
        close(fd);
    });
    const std::vector<double> before = state();
    const int result = restore(path.c_str());
    done = true;
    unblock.join();
    EXPECT_FALSE(neededTheWriter) << "the restore waited in the pipe's open";
    EXPECT_EQ(TAVO_SNAP_FAILED, result);
    EXPECT_EQ(before, state());
}

TEST_F(Snap, CopyReadingPastItsSectionIsRefusedBeforeAnythingChanges)
{
    char* md = static_cast<char*>(Tavo_GetModelDataPtr(m));
    md[48] = 1;
    take("copies");
    struct Case {
        const char* what;
        int modelDataRead, dworkRead;
    } cases[] = {{"model data", 57, 0}, {"work data", 0, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setState(4.0);
        md[48] = 2;
        const std::vector<double> now = state();
        gModelDataRead = c.modelDataRead;
        gDWorkRead = c.dworkRead;
        EXPECT_EQ(12, restore("copies_1.snap"));
        gModelDataRead = gDWorkRead = 0;
        EXPECT_EQ(now, state()) << "parameters, outputs, work data or block records changed";
        EXPECT_EQ(2, md[48]) << "the model data changed";
    }
    EXPECT_EQ(11, restore("copies_1.snap")) << "copies that keep to their sections restore";
    EXPECT_EQ(1, md[48]);
}

TEST_F(Snap, HostPathsStayInsideTheModelFolder)
{
    for (const char* p : {"../outside", "a/../../outside", "/etc/tavo_snapshot", ""}) {
        snapshotCommand = 0;
        EXPECT_EQ(-1, recv(51, p)) << p;
        EXPECT_EQ(0, snapshotCommand) << p;
    }
    std::string inside = dir + "/abs";
    EXPECT_EQ(0, recv(51, inside.c_str()));
    EXPECT_EQ(inside + "_1.snap", std::string(TavoSnapshot_FileName()));
    std::vector<char> tooShort = request(51, "x");
    EXPECT_EQ(-1, TavoSnapshot_Recv(nullptr, tooShort.data(), 100));
}

// The names the partition makes itself (the step-0 file, a numbered take asked by the model) are
// refused when they do not fit the file record: cut, they would name another file.
TEST_F(Snap, OwnNamesTooLongForTheFileRecordAreNotCut)
{
    std::string deep = dir + "/" + std::string(150, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    deep.push_back('/');
    deep.append(252 - deep.size(), 'e');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    ASSERT_EQ(0, chdir(deep.c_str()));
    TavoSnapshot_Init_FileName(m);
    const std::string before = TavoSnapshot_FileName();

    TavoSnapshot_TakeInitial(m);
    EXPECT_EQ(before, TavoSnapshot_FileName());
    std::vector<std::string> written;
    if (DIR* d = opendir(deep.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') written.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_TRUE(written.empty()) << written.front();

    statusSnapshot = 0;
    TavoStatusSetField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xFu, TAVO_SNAP_FIELD_TAKE_NUMBERED);
    TavoSnapshot_Progress(&StatusLocal);
    EXPECT_EQ(TAVO_SNAP_FAILED, statusSnapshot);
    EXPECT_EQ(before, TavoSnapshot_FileName());
    ASSERT_EQ(0, chdir(dir.c_str()));
}

// "Snapshot taken" is said once the file is written: a take whose file the disk refuses (a
// name that leads to /dev/full) says it is not taken, and never that it was.
TEST_F(Snap, TakenIsSaidOnlyOnceTheFileIsWritten)
{
    static std::string printed;
    TavoSetPrintSink([](void*, const char*, const char* text, int length) { printed.append(text, static_cast<size_t>(length)); },
                     nullptr);
    struct Case {
        const char* what;
        std::string file;  // the name the take writes
        bool full;
        bool initial;
    } cases[] = {
        {"a take onto a full disk", "full_1.snap", true, false},
        {"a take", "good_2.snap", false, false},
        {"the step-0 snapshot onto a full disk", "tv__0.snap", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printed.clear();
        if (c.full) {
            ASSERT_EQ(0, symlink("/dev/full", (dir + "/" + c.file).c_str()));
        }
        if (c.initial) {
            TavoSnapshot_TakeInitial(m);
        } else {
            ASSERT_EQ(0, recv(51, c.file.substr(0, c.file.find('_')).c_str()));
            snapshotCommand = 0;
            statusSnapshot = 5;
            ASSERT_EQ(32, TavoSnapshot_Take(m, 1, 0));
            for (int i = 0; i < 5000 && statusSnapshot == TAVO_SNAP_WRITING; ++i) {
                TavoTargetRequest_Handle(-1, nullptr);
                TavoSnapshot_IsDone();
                usleep(1000);
            }
            EXPECT_EQ(c.full ? TAVO_SNAP_FAILED : TAVO_SNAP_TAKEN, statusSnapshot);
        }
        EXPECT_EQ(!c.full, printed.find("Snapshot taken (" + c.file + ")") != std::string::npos) << printed;
        EXPECT_EQ(c.full, printed.find("the snapshot is not taken") != std::string::npos) << printed;
    }
    TavoSysReply_EnablePrints(1);
}

TEST_F(Snap, StatusWordCarriesATakeAndARestoreToTheirEnd)
{
    auto merge = [] { UpdateStatusGlobal(&StatusLocal, nullptr); };
    auto field = [] { return TavoStatusField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xFu); };
    const std::vector<double> before = state();
    ASSERT_EQ(0, recv(51, "word"));
    merge();  // 1, then the master orders the take: 5
    EXPECT_EQ(5, statusSnapshot);
    TavoSnapshot_Take(m, 1, 0);
    for (int i = 0; i < 2000 && statusSnapshot == 32; ++i) {
        TavoTargetRequest_Handle(-1, nullptr);
        TavoSnapshot_IsDone();
        usleep(1000);
    }
    ASSERT_EQ(9, statusSnapshot);
    merge();  // 9 into the field
    merge();  // all taken: done
    EXPECT_EQ(0u, field());
    EXPECT_EQ(0, statusSnapshot);
    EXPECT_GT(fileSize(dir + "/word_1.snap"), 0);

    setState(9.0);
    TavoStatusSetCode(&StatusLocal, 2);  // paused: a restore runs only then
    ASSERT_EQ(0, recv(52, "word_1.snap"));
    merge();
    EXPECT_EQ(14, statusSnapshot);
    EXPECT_EQ(13, TavoSnapshot_RestorePrep(m));
    merge();  // 13 into the field
    merge();  // all ready: the master orders the restore (10)
    EXPECT_EQ(10, statusSnapshot);
    TavoSnapshot_Restore(m);
    merge();
    merge();
    EXPECT_EQ(0u, field());
    EXPECT_EQ(before, state());
}

}  // namespace

// The loop's start: the step-0 snapshot carries its comment and replaces an earlier run's file; an
// initial restore named in the environment is asked as a host restore of the partition's own
// "_0" file, and restores the state the step-0 snapshot held.
TEST_F(Snap, StepZeroSnapshotAndTheInitialRestoreOfTheEnvironment)
{
    static TAVORT_ShM_SS slot;
    snprintf(slot.subModelName, sizeof slot.subModelName, "%s", "sub1");
    TAVORT_ShM_SS* savedSlot = pTvShMemSS;
    pTvShMemSS = &slot;
    const std::vector<double> before = state();
    TavoSnapshot_TakeInitial(m);
    EXPECT_EQ(0, statusSnapshot);
    const std::string first = TavoSnapshot_FileName();
    ASSERT_EQ(fileSize(first), static_cast<long>(TavoSnapshot_ImageSize(m)));
    std::vector<char> image(static_cast<size_t>(fileSize(first)));
    FILE* f = fopen(first.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(image.size(), fread(image.data(), 1, image.size(), f));
    fclose(f);
    EXPECT_STREQ(image.data(), "Snapshot taken by Quarn at step 0");

    struct Case {
        const char* name;
        std::string stem;  // "-" leaves the variable unset
        int result;
        int command;
    } cases[] = {
        {"none named", "-", 0, 0},
        {"a one-character name names nothing", "x", 0, 0},
        {"a name too long is refused", std::string(600, 'a'), -1, 0},
        {"the partition's own step-0 file", dir + "/init", 1, TAVO_SNAP_FIELD_RESTORE_ASKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snapshotCommand = 0;
        if (c.stem == "-") unsetenv("SNAPSHOT_INIT_RESTORE_FILE");
        else setenv("SNAPSHOT_INIT_RESTORE_FILE", c.stem.c_str(), 1);
        EXPECT_EQ(c.result, TavoSnapshot_AskInitialRestore());
        EXPECT_EQ(c.command, snapshotCommand);
    }
    unsetenv("SNAPSHOT_INIT_RESTORE_FILE");
    EXPECT_EQ(dir + "/init_sub1_0.snap", TavoSnapshot_FileName());
    EXPECT_EQ(dir + "/init", TavoSnapshot_InitialRestoreName());
    ASSERT_EQ(0, rename(first.c_str(), TavoSnapshot_FileName()));

    setState(30.0);
    snapshotCommand = 0;
    statusSnapshot = 14;
    ASSERT_EQ(13, TavoSnapshot_RestorePrep(m));
    statusSnapshot = 10;
    EXPECT_EQ(11, TavoSnapshot_Restore(m));
    EXPECT_EQ(before, state());
    pTvShMemSS = savedSlot;
}

// The sections add up to the image: every file is the comment's room, the two step values and
// the sections, and a take writes each section where the next one starts.
TEST_F(Snap, SectionsAddUpToTheImage)
{
    const uint32_t dwork = static_cast<uint32_t>(tavoSizeDwork);
    EXPECT_EQ(TavoSnapshot_ImageSize(m), 2064u + TavoSnapshot_SizeOf_CheckSum(m, nullptr) + TavoSnapshot_SizeOf_ModelData(m, nullptr) +
                                             TavoSnapshot_SizeOf_TimingData(m, nullptr) + dwork +
                                             TavoSnapshot_SizeOf_UserData(m, nullptr));
    std::vector<char> out(TavoSnapshot_ImageSize(m), 0);
    EXPECT_EQ(TavoSnapshot_SizeOf_CheckSum(m, nullptr), TavoSnapshot_Take_CheckSum(m, out.data()));
    EXPECT_EQ(TavoSnapshot_SizeOf_ModelData(m, nullptr), TavoSnapshot_Take_ModelData(m, out.data()));
    EXPECT_EQ(TavoSnapshot_SizeOf_TimingData(m, nullptr), TavoSnapshot_Take_TimingData(m, out.data()));
    const uint32_t user = TavoSnapshot_Take_UserData(m, out.data());
    EXPECT_EQ(TavoSnapshot_SizeOf_UserData(m, nullptr), user);
    EXPECT_EQ(0, memcmp(out.data(), "blk/user", 9)) << "name, size, then the registered bytes";
    const double was = this->user[2];
    this->user[2] = -1;
    EXPECT_EQ(user, TavoSnapshot_Restore_UserData(m, out.data()));
    EXPECT_EQ(was, this->user[2]);
}

// The step-0 snapshot does not hold the first step: its start hands the image to the writer and
// returns. Whatever needs the file first finds it whole: the loop's check of a take in progress
// (which completes it without a word in the status field), a restore of it, the next take and a
// host request's new file name each wait for it.
TEST_F(Snap, TheStepZeroSnapshotIsWrittenBesideTheFirstStepsAndWholeWhenNeeded)
{
    auto field = [] { return TavoStatusField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xFu); };
    auto drain = [] {
        for (int i = 0; i < 5000 && statusSnapshot == TAVO_SNAP_WRITING; ++i) {
            TavoTargetRequest_Handle(-1, nullptr);
            TavoSnapshot_IsDone();
            usleep(1000);
        }
    };
    enum Need { LOOP_CHECK, RESTORE, NEXT_TAKE, NEW_NAME };
    struct Case {
        const char* what;
        Need need;
    } const cases[] = {{"the loop's check", LOOP_CHECK},
                       {"a restore of it", RESTORE},
                       {"the next take", NEXT_TAKE},
                       {"a host request's file name", NEW_NAME}};
    const long S = static_cast<long>(TavoSnapshot_ImageSize(m));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TavoSnapshot_Init_FileName(m);
        statusSnapshot = 0;
        TavoSnapshot_StartInitial(m);
        const std::string file = TavoSnapshot_FileName();
        ASSERT_NE(std::string::npos, file.find("_0.snap")) << file;
        EXPECT_EQ(TAVO_SNAP_WRITING, statusSnapshot) << "the first step does not wait";
        switch (c.need) {
        case LOOP_CHECK:
            drain();
            EXPECT_EQ(0, statusSnapshot);
            TavoSnapshot_Progress(&StatusLocal);
            EXPECT_EQ(0u, field()) << "no take of the host's to report";
            break;
        case RESTORE:
            statusSnapshot = TAVO_SNAP_RESTORE_CHECK;
            EXPECT_EQ(TAVO_SNAP_RESTORE_READY, TavoSnapshot_RestorePrep(m));
            statusSnapshot = 0;
            break;
        case NEXT_TAKE:
            statusSnapshot = TAVO_SNAP_TAKE;
            EXPECT_EQ(TAVO_SNAP_WRITING, TavoSnapshot_Take(m, 1, 0));
            EXPECT_EQ(S, fileSize(file)) << "whole before the next take's image went to the writer";
            drain();
            EXPECT_EQ(TAVO_SNAP_TAKEN, statusSnapshot);
            statusSnapshot = 0;
            break;
        case NEW_NAME:
            EXPECT_EQ(0, recv(51, "after"));
            EXPECT_EQ(S, fileSize(file)) << "whole before its name in the writer's record was replaced";
            snapshotCommand = 0;
            statusSnapshot = 0;
            break;
        }
        ASSERT_EQ(S, fileSize(file));
        std::vector<char> head(64);
        FILE* f = fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(head.size(), fread(head.data(), 1, head.size(), f));
        fclose(f);
        EXPECT_STREQ(head.data(), "Snapshot taken by Quarn at step 0");
        unlink(file.c_str());
    }
}
