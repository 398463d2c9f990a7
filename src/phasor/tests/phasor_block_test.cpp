// The block's life cycle, parameters, errors, slots, threading and the thread optimiser.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "phasor/ConfigurationFiles.h"
#include "phasor/OperationMode.h"
#include "phasor/SolverService.h"
#include "phasor/ThreadSetup.h"
#include "phasor_support.h"
#include "system/Posix.h"
#include "system/tests/full_disk.h"

using namespace PhasorTest;
using namespace Orvo::SFun;
namespace fs = std::filesystem;

namespace {

class BlockTest : public PhasorFixture {};

TEST_F(BlockTest, InitialisationFailuresBecomeTheModelsErrorStatus) {
    struct Case {
        const char* name;
        double mode;
        bool root;
        const char* status;
    } const cases[] = {
        {"mode 0", 0, true, "Gridlet : Failed to initalize, unknown mode of operation"},
        {"mode 4", 4, true, "Gridlet : Failed to initalize, unknown mode of operation"},
        {"mode 2.5", 2.5, true, "Gridlet : Failed to initalize, cannot read parameters from the mask"},
        {"no root", 1, false, "Gridlet : Failed to initalize, cannot find TvTargetD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        installRoot(mService, c.root);
        Mask m;
        m.mode = c.mode;
        place(m);
        ASSERT_NE(mModel->errorStatus(), nullptr);
        EXPECT_STREQ(mModel->errorStatus(), c.status);
        EXPECT_EQ(block()->getMode(), nullptr);
        EXPECT_EQ(sfGetOptions(mChild->S()) & 0x200000u, 0x200000u);
        mModel->terminate();
        EXPECT_EQ(rootReferences(), 0) << "terminate releases the root";
        EXPECT_EQ(mChild->S()->userData, nullptr);
        finish();
    }
}

TEST_F(BlockTest, ALifeCycleCallsTheServiceInOrderAndReturnsEverything) {
    writeFiles({{"i1"}}, {{"v1"}});
    Mask m;
    m.optimize = 1;
    place(m, 1, 1);
    EXPECT_EQ(rootReferences(), 1);
    EXPECT_DOUBLE_EQ(mChild->S()->samplePeriods[0], 0.01);
    mModel->start();
    mModel->step();
    LogCapture log;
    finish();
    EXPECT_EQ(mService->calls,
              (std::vector<std::string>{"unload 0", "cores", "threads 1", "openmp", "reserve grid", "return grid",
                                        "reserve grid", "logging 0", "unload 0", "return grid", "unload 0"}));
    EXPECT_TRUE(mService->slots.empty());
    EXPECT_EQ(rootReferences(), 0);
    EXPECT_TRUE(log.has("[ORVO]Gridlet thread usage optimization was deactivated because it is not available on "
                        "linux.\n  -> Number of threads used during simulation: 1"));
    EXPECT_TRUE(log.has(std::string("[ORVO]") + std::string(80, '-')));
}

TEST_F(BlockTest, APreStartFailureIsReportedOnceAndStopsTheModel) {
    struct Case {
        const char* name;
        void (*arrange)(TestGridlet&);
        const char* status;
    } const cases[] = {
        {"name taken", [](TestGridlet& s) { s.taken.insert("grid"); }, "Solver's name is not unique: grid"},
        {"check refused", [](TestGridlet& s) { s.refuseReserve = -1; }, "Unable to check if the Solver's name is valid"},
        {"logging refused", [](TestGridlet& s) { s.refuseLogging = -1; }, "Failed to set up logging"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeFiles({}, {});
        TestGridlet fresh;
        installRoot(&fresh);
        c.arrange(fresh);
        place(Mask());
        LogCapture log;
        mModel->start();
        ASSERT_NE(mModel->errorStatus(), nullptr);
        EXPECT_STREQ(mModel->errorStatus(), c.status);
        EXPECT_EQ(log.count(std::string("[ORVO]") + c.status), 1);
        mModel->clearErrorStatus();
        mModel->outputs();
        EXPECT_EQ(mModel->errorStatus(), nullptr) << "a reported error is not reported again";
        finish();
        installRoot(mService);
    }
}

TEST_F(BlockTest, SolverSlotsTakeTheFirstFreeVariantAndAreReturnedOnce) {
    mService->taken = {"grid", "grid1"};
    {
        OrvoServiceSimSlot slot;
        ASSERT_NE(slot.take_first_available("grid").get(), nullptr);
        EXPECT_EQ(slot.slotname(), "grid2");
        mService->calls.clear();
        EXPECT_EQ(slot.take_first_available("other").get(), slot.get().get()) << "a held slot stays";
        EXPECT_TRUE(mService->calls.empty());
        slot.release();
    }
    EXPECT_EQ(mService->calls, (std::vector<std::string>{"return grid2"})) << "the destructor finds no slot";

    for (int i = 2; i <= 9; ++i) mService->taken.insert("grid" + std::to_string(i));
    mService->calls.clear();
    OrvoServiceSimSlot none;
    EXPECT_EQ(none.take_first_available("grid").get(), nullptr);
    EXPECT_EQ(mService->calls.size(), 10u);

    mService->calls.clear();
    EXPECT_EQ(int(validateNameIsUnique("free").getStatus()), 0);
    EXPECT_EQ(mService->calls, (std::vector<std::string>{"reserve free", "return free"}));
    removeRoot();
    EXPECT_EQ(validateNameIsUnique("free").getMessagesString('\n'), "Unable to find ORVO Solver service");
    // Without the service the components stay listed, and the report names the check and the unit.
    ECompTracker tracker;
    tracker.append("fmu_a");
    LogCapture log;
    EXPECT_EQ(tracker.unload_all(), -1);
    EXPECT_EQ(tracker.getNames().getCount(), 1);
    EXPECT_TRUE(log.has("ECompTracker("));
    EXPECT_TRUE(log.has("Status Orvo::SFun::ECompTracker::unload_all(): check failed: service - Unable to find ORVO "
                        "Solver service: 1 external component(s) not unloaded"));
}

TEST_F(BlockTest, ParameterReadersConvertAndCheck) {
    place(Mask());
    Orvo::SFun::TvOrvo& b = *block();
    struct Case {
        double value;
        int stored;
        bool ok;
    } const ints[] = {{2.0, 2, true},   {2.5, 3, false},   {-2.5, -2, false},
                      {NAN, 99, false}, {1e12, 99, false}, {-INFINITY, 99, false}};
    for (auto const& c : ints) {
        clearError(b);
        mChild->S()->params[3][2] = c.value;
        int out = 99;
        EXPECT_EQ(Parameters::readInt(3, out, b) == 0, c.ok) << c.value;
        EXPECT_EQ(out, c.stored);
    }
    EXPECT_NE(std::string(b.getError().getText().get()).find("doesn't represent an integral value"), std::string::npos);
    clearError(b);
    for (double v : {0.0, -1.0, 1.0}) {
        mChild->S()->params[14][2] = v;
        bool out = false;
        Parameters::readBoolean(14, out, b);
        EXPECT_EQ(out, v != 0.0);
    }
    EXPECT_EQ(Parameters::getSfunctionParamName(13, b.simulink), "#13");

    Parameters p;
    struct Rule {
        const char* name;
        void (*set)(Parameters&);
        int option;
        const char* text;
    } const rules[] = {
        {"no partition", [](Parameters& q) { q.partitionCount = 0; }, Parameters::PARTITION_COUNT,
         "Number of partitions must be strictly greater than 0"},
        {"zero step", [](Parameters& q) { q.timeStep = 0.0; }, Parameters::TIME_STEP,
         "Time-step must be strictly greater than zero."},
        {"csv network", [](Parameters& q) { q.networkFile = Path("grid.csv"); }, Parameters::NETWORK_FILE,
         "grid.csv xls file is not valid"},
        {"empty network", [](Parameters& q) { q.networkFile = Path(); }, Parameters::NETWORK_FILE,
         " xls file is not valid"},
        {"empty fmu", [](Parameters& q) { q.fmuPath = Path(); }, Parameters::FMU_PATH, "FMU path is empty"},
        {"empty c-api", [](Parameters& q) { q.capiPath = Path(); }, Parameters::CAPI_PATH, "CAPI path is empty"},
    };
    for (auto const& r : rules) {
        r.set(p);
        clearError(b);
        SfunStatus s;
        if (r.option == Parameters::PARTITION_COUNT) {
            int v;
            s = get<int>(r.option, p, v, b);
        } else if (r.option == Parameters::TIME_STEP) {
            double v;
            s = get<double>(r.option, p, v, b);
        } else {
            Path v;
            s = get<Path>(r.option, p, v, b);
        }
        EXPECT_EQ(s, -1) << r.name;
        EXPECT_EQ(b.getError().getText(), r.text) << r.name;
    }
    p.networkFile = Path("grid.xls");
    clearError(b);
    Path v;
    EXPECT_EQ(get<Path>(Parameters::NETWORK_FILE, p, v, b), 0);
    bool flag = true;
    EXPECT_EQ(get<bool>(9, p, flag, b), 0);
    EXPECT_FALSE(flag);
}

TEST_F(BlockTest, SfunErrorsReplaceAndSuccessTurnsIntoFailureOnceSignaled) {
    place(Mask());
    Orvo::SFun::TvOrvo& b = *block();
    LogCapture log;
    EXPECT_EQ(sfun_success(b), 0);
    EXPECT_EQ(sfun_error("first", b), -1);
    Error dismissed = b.getError();
    dismissed.dismiss();
    b.setError(dismissed);
    sfun_error("second", b);
    EXPECT_TRUE(log.has("[ORVO]sfun error already signaled (first)"));
    EXPECT_EQ(b.getError().getText(), "second");
    EXPECT_EQ(b.getError().getState(), 1);
    EXPECT_EQ(sfun_success(b), -1);
    EXPECT_TRUE(log.has("[ORVO]sfun error already signaled : converting success to error"));
    Error e(String("x"));
    e.dismiss();
    e.signal();
    EXPECT_EQ(e.getState(), 3);
    e.reset();
    EXPECT_EQ(e.getState(), 0);
    EXPECT_EQ(e.getText(), "An unspecified error occured");
}

TEST(PhasorLogTest, BannersAndActionsHaveTheirShape) {
    EXPECT_EQ(std::string(SectionLogging::banner("Power-flow only").get()), std::string(31, '-') + " Power-flow only " + std::string(32, '-'));
    std::string t75(75, 'x');
    EXPECT_EQ(std::string(SectionLogging::banner(t75.c_str()).get()), std::string(4, '-') + " " + t75 + " " + std::string(4, '-'));
    LogCapture log;
    ActionLogging a;
    a.startAction("one");
    a.startAction("two");
    a.startAction("three");
    a.actionSkipped("s", "r");
    EXPECT_TRUE(log.has("[ORVO]--> one"));
    EXPECT_TRUE(log.has("[ORVO]    --> three"));
    EXPECT_TRUE(log.has("[ORVO]      --> [Skipped] s\n       reason: r"));
    EXPECT_EQ(a.getDepth(), 3);
}

TEST(PhasorLogTest, AScopedLogOnlyCountsAsOnWhenItsFileOpened) {
    LogCapture log;
    ScopedLog refused;
    refused.initialize(nullptr, "/nonexistent-dir/Gridlet.log", "ORVO");
    EXPECT_FALSE(refused.isInitialized());
    EXPECT_TRUE(log.has("[ORVO]Could not open the log file /nonexistent-dir/Gridlet.log"));
    std::string file = (fs::temp_directory_path() / ("orvo_scoped_" + std::to_string(getpid()) + ".log")).string();
    ScopedLog opened;
    opened.initialize(nullptr, file.c_str(), "ORVO");
    EXPECT_TRUE(opened.isInitialized());
    EXPECT_TRUE(fs::exists(file));
    opened.disable();
    fs::remove(file);
}

TEST(PhasorPathTest, MakeAbsoluteClimbsAndRefusesTheRoot) {
    std::string old = fs::current_path();
    fs::create_directories("/tmp/tavo_phasor_abs_" + std::to_string(getpid()) + "/b");
    std::string base = "/tmp/tavo_phasor_abs_" + std::to_string(getpid());
    fs::current_path(base + "/b");
    struct Case {
        const char* in;
        std::string out;
        bool ok;
    } const cases[] = {{"CAPI", base + "/b/CAPI", true},   {"./CAPI", base + "/b/CAPI", true},
                       {"../CAPI", base + "/CAPI", true},  {"./../x", base + "/x", true},
                       {"/opt/x", "/opt/x", true},          {"", base + "/b/", true},
                       {"../../../../../../../../x", "", false}};
    for (auto const& c : cases) {
        Path p{String(c.in)};
        EXPECT_EQ(makeAbsolute(p), c.ok) << c.in;
        if (c.ok) {
            EXPECT_STREQ(p.get(), c.out.c_str()) << c.in;
        }
    }
    fs::current_path(old);
    fs::remove_all(base);
    EXPECT_TRUE(isExcelFile(Path("net.xls")));
    EXPECT_TRUE(isExcelFile(Path("net.xlsx")));
    EXPECT_FALSE(isExcelFile(Path("net.xlsm")));
}

TEST_F(BlockTest, TheFileSetFollowsThePrefixAndBacksUpAFailedInitialisation) {
    ConfigurationFiles f;
    f.setPrefix(" grid ");
    EXPECT_STREQ(f.prefix().get(), "grid");
    EXPECT_STREQ(f.block().path.get(), " grid _block.tavo");
    f.setPrefix("grid");
    List<Path> all = getAsList(f);
    std::vector<std::string> names;
    for (int i = 0; i < all.getCount(); ++i) names.push_back(all[i].get());
    EXPECT_EQ(names, (std::vector<std::string>{"grid_block.tavo", "grid_solver.tavo", "grid_solver_powerflow.tavo",
                                               "grid_pinout.tavo", "grid_ExtPinout.tavo", "grid_powerflow.state",
                                               "grid.portswidths"}));
    fs::create_directories("grid.InitError.bak");
    std::ofstream("grid.InitError.bak/old") << "x";
    moveFilesToDir(f, Path("grid.InitError.bak"));
    EXPECT_TRUE(fs::exists("grid.InitError.bak/old")) << "nothing to move: the folder stays";
    std::ofstream("grid_block.tavo") << "b";
    std::ofstream("grid_pinout.tavo") << "p";
    moveFilesToDir(f, Path("grid.InitError.bak"));
    EXPECT_FALSE(fs::exists("grid.InitError.bak/old"));
    EXPECT_TRUE(fs::exists("grid.InitError.bak/grid_block.tavo"));
    EXPECT_TRUE(fs::exists("grid.InitError.bak/grid_pinout.tavo"));
    EXPECT_FALSE(fs::exists("grid_block.tavo"));
    EXPECT_EQ(getPowerflowDir("grid"), "grid.PowerFlow/");
    EXPECT_EQ(PostLoadFilename("run", -1), "run_{-1}.postload");
    EXPECT_EQ(PostLoadFilenameId("a/b/c"), "{a}_{b}_{c}");
    EXPECT_EQ(PostLoadFilenameId(""), "");
}

// A post-load file holds the command line as one line of plain words and lands inside its folder;
// a text that would read back otherwise, or a name that leaves the folder, writes nothing.
TEST_F(BlockTest, PostLoadFileIsWrittenOnlyInItsFolderFromPlainWords) {
    std::string dir = "/tmp/tavo_phasor_postload_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir + "/sub");
    auto read = [](std::string const& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto args = [](const char* exe, std::vector<const char*> const& list) {
        List<String> a;
        for (const char* t : list) a.pushBackItem(String(t));
        return ProcessStartArgs(Path(exe), a, false);
    };
    ASSERT_EQ(STATUS_SUCCESS, createPostload(Path((dir + "/").c_str()), "run", args("solver", {"-a", "b"}), 2));
    EXPECT_EQ(read(dir + "/run_{2}.postload"), "solver -a b");
    ASSERT_EQ(STATUS_SUCCESS, createPostload(Path(dir.c_str()), "run", args("/opt/s", {}), 2));  // no '/' given
    EXPECT_EQ(read(dir + "/run_{2}.postload"), "/opt/s");
    struct Case {
        const char* what;
        const char* name;
        const char* exe;
        std::vector<const char*> arguments;
    } const refused[] = {
        {"name with a folder", "../run", "solver", {}},
        {"name of a folder part", "..", "solver", {}},
        {"empty name", "", "solver", {}},
        {"argument with a blank", "run", "solver", {"a b"}},
        {"empty argument", "run", "solver", {""}},
        {"argument chaining a command", "run", "solver", {"x;rm"}},
        {"argument with a line end", "run", "solver", {"x\ny"}},
        {"substitution", "run", "solver", {"$(id)"}},
        {"executable with a blank", "run", "my solver", {}},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/run_{7}.postload");
        EXPECT_EQ(STATUS_FAILURE, createPostload(Path((dir + "/sub").c_str()), c.name, args(c.exe, c.arguments), 7));
        EXPECT_TRUE(fs::is_empty(dir + "/sub"));
        EXPECT_FALSE(fs::exists(dir + "/run_{7}.postload"));
    }
    // A link planted under the file's name is not followed; a missing folder is not made.
    fs::create_symlink(dir + "/target", dir + "/sub/run_{1}.postload");
    EXPECT_EQ(STATUS_FAILURE, createPostload(Path((dir + "/sub").c_str()), "run", args("solver", {}), 1));
    EXPECT_FALSE(fs::exists(dir + "/target"));
    EXPECT_EQ(STATUS_FAILURE, createPostload(Path((dir + "/none").c_str()), "run", args("solver", {}), 1));
    EXPECT_FALSE(fs::exists(dir + "/none"));
    fs::remove_all(dir);
}

// A post-load save onto a full disk fails and leaves the earlier file whole, with no temporary
// beside it.
TEST_F(BlockTest, PostLoadSaveOntoAFullDiskKeepsTheEarlierFile) {
    std::string dir = "/tmp/tavo_phasor_postload_full_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string const file = dir + "/run_{3}.postload";
    int r = onFullDisk(dir, [&] { std::ofstream(file) << "earlier -x"; }, [&] {
        List<String> a;
        for (int i = 0; i < 64; ++i) a.pushBackItem(String("argument-long-enough-to-need-a-page"));
        if (createPostload(Path(dir.c_str()), "run", ProcessStartArgs(Path("solver"), a, false), 3) != STATUS_FAILURE)
            return 1;
        std::ifstream in(file);
        if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) != "earlier -x") return 2;
        int entries = 0;
        for (auto const& e : fs::directory_iterator(dir)) entries += e.path().filename() != "filler";
        return entries == 1 ? 0 : 3;
    });
    fs::remove_all(dir);
    if (r == 77) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(0, r) << "1 save reported, 2 earlier file lost, 3 temporary left";
}

TEST_F(BlockTest, ThreadSettingsPickCountAndCores) {
    place(Mask());
    Orvo::SFun::TvOrvo& b = *block();
    struct Case {
        const char* value;  // null: unset
        int limit;
        int threads;
        const char* affinity;
    } const cases[] = {
        {nullptr, 6, 1, "explicit,proclist=[2-2],verbose"},
        {nullptr, 0, 1, "explicit,proclist=[2-2],verbose"},
        {"2-5,8", 6, 5, "explicit,proclist=[2-5,8],verbose"},
        // More cores than an int counts: as many as asked beyond the limit, not a wrapped count.
        {"0-999999999,0-999999999,0-999999999,0-999999999,0-999999999", 3, 3, "explicit,proclist=[2-4],verbose"},
        {"0-999999999,0-999999999,0-999999999", 4, 4, "explicit,proclist=[2-5],verbose"},
        {"2-9", 4, 4, "explicit,proclist=[2-5],verbose"},
    };
    for (auto const& c : cases) {
        clearError(b);
        if (c.value) setenv("GRIDLET_THREADS", c.value, 1); else unsetenv("GRIDLET_THREADS");
        int threads = -1;
        EXPECT_EQ(doSetupThreading(c.limit, threads, b), 0) << (c.value ? c.value : "unset");
        EXPECT_EQ(threads, c.threads);
        EXPECT_EQ(Posix::getEnv("KMP_AFFINITY"), c.affinity);
    }
    // A refused value names why, in the setting's words, after the check that refused it (where
    // the range's checks are the ones named).
    struct Bad {
        const char* value;
        const char* reason;
        const char* check;
    } const bads[] = {
        {"5-2", "GRIDLET_THREADS: the range ends before it starts: \"5-2\"", "check failed: th1 >= th0 - "},
        {"a-3", "GRIDLET_THREADS: the first core of the range is not a whole number: \"a-3\"",
         "check failed: stringToValue(range[0], th0) > 0 - "},
        {"2-b", "GRIDLET_THREADS: the last core of the range is not a whole number: \"2-b\"",
         "check failed: stringToValue(range[1], th1) > 0 - "},
        {"1-2-3", "GRIDLET_THREADS: a range is two cores joined by one '-': \"1-2-3\"", nullptr},
        {"2,x\x01", "GRIDLET_THREADS: the core is not a whole number: \"x\\x01\"", nullptr},
        {",", "GRIDLET_THREADS: the core is not a whole number: \"\"", nullptr},
    };
    for (const Bad& bad : bads) {
        clearError(b);
        setenv("GRIDLET_THREADS", bad.value, 1);
        int threads = -1;
        LogCapture refusal;
        EXPECT_EQ(doSetupThreading(6, threads, b), -1) << bad.value;
        EXPECT_EQ(threads, 0);
        EXPECT_EQ(b.getError().getText(), String("Bad GRIDLET_THREADS value: ") + String(bad.value));
        EXPECT_TRUE(refusal.has(bad.reason)) << bad.value;
        if (bad.check != nullptr) {
            EXPECT_TRUE(refusal.has(std::string("HelperFuns(")) &&
                        refusal.has("Status Orvo::SFun::count_cores_from_epthreads(const List<String> &, int &): " +
                                    std::string(bad.check) + bad.reason))
                << bad.value;
        }
        EXPECT_EQ(Posix::getEnv("KMP_AFFINITY"), "explicit,proclist=[2-5],verbose") << "kept";
    }
    {
        // No item at all: its own check.
        LogCapture refusal;
        int count = -1;
        EXPECT_EQ(count_cores_from_epthreads(List<String>(), count), -1);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(refusal.has("check failed: threads_list.getCount() > 0 - GRIDLET_THREADS names no core"));
    }
    unsetenv("GRIDLET_THREADS");
    clearError(b);
    LogCapture log;
    int threads = 0;
    mService->cores = 16;
    EXPECT_EQ(setupThreading(mService, 20, threads, b), 0);
    EXPECT_TRUE(log.has("reduced from 20 to 14 due to hardware limitations"));
    mService->refuseCores = -1;
    EXPECT_EQ(setupThreading(mService, 20, threads, b), -1);
    EXPECT_EQ(b.getError().getText(), "[ORVO]error calling getMachineCoreCount");
}

TEST_F(BlockTest, TheOptimiserMeasuresEachCountAndKeepsTheFastest) {
    Orvo::OmpThreadsAdjuster a;
    a.setService(mService);
    a.setMaxThreads(2);
    for (int k = 1; k <= 65; ++k) a.feed(k <= 32 ? 5.0 : 4.0);
    EXPECT_EQ(a.getStatistics()[0].samples.getCount(), 30);
    EXPECT_EQ(a.getStatistics()[1].samples.getCount(), 30);
    EXPECT_FALSE(a.hasFinished());
    a.feed(1.0);
    EXPECT_TRUE(a.hasFinished());
    EXPECT_EQ(a.best_number_of_threads(), 2);
    EXPECT_EQ(mService->threads, 2);
    a.feed(1.0);
    EXPECT_EQ(a.getStatistics()[1].samples.getCount(), 30);
    std::string csv = a.CsvInfos().get();
    EXPECT_EQ(csv.rfind("n. threads , mean (ms), stddev (ms), t. 0 (ms),t. 1 (ms),", 0), 0u);
    EXPECT_TRUE(a.GlobalInfos().contains(String("found an optimal number of threads of 2")));

    Orvo::Statistic s;
    for (double x : {1.0, 2.0, 3.0}) s.samples.pushBackItem(x);
    EXPECT_DOUBLE_EQ(s.mean(), 2.0);
    EXPECT_DOUBLE_EQ(s.variance(), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.standardDeviation(), std::sqrt(2.0 / 3.0));
    EXPECT_TRUE(std::isnan(Orvo::Statistic().mean()));
}

}  // namespace

namespace {

TEST(PhasorThreadTest, DefaultCoresAvoidTheRealTimeCores) {
    EXPECT_EQ(Orvo::SFun::defaultCoreList(1, 0), "2-2");
    EXPECT_EQ(Orvo::SFun::defaultCoreList(4, 0), "2-5");
    EXPECT_EQ(Orvo::SFun::defaultCoreList(2, (1u << 2) | (1u << 3)), "4-5");
    EXPECT_EQ(Orvo::SFun::defaultCoreList(3, 1u << 3), "2-2,4-5");
}

}  // namespace

namespace {

TEST_F(BlockTest, ExternalComponentsAreTrackedAndUnloadedTogether) {
    writeFiles({{"i1"}}, {{"v1"}});
    // A pinout file whose root is a component type no unit registers: the service loads it.
    std::ofstream("net_pinout.tavo") << "TAVO-1.0 Object\n\nA::B::Pump {\n}\n";
    mService->fmuName = "PhasorTestNetworkSolver";
    place(Mask(), 1, 1);
    mModel->start();
    EXPECT_NE(std::string(block()->getError().getText().get()).find("Cannot load pinout"), std::string::npos)
        << "the component is no Pinout";
    auto& calls = mService->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "fmu Pump"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "capi Pump"), calls.end()) << "the FMU load succeeded";
    mService->unloaded.clear();
    finish();
    ASSERT_FALSE(mService->unloaded.empty());
    EXPECT_EQ(mService->unloaded[0], (std::vector<std::string>{"PhasorTestNetworkSolver"}));
}

// The measurements file is pointed to only when it was written whole.
TEST_F(BlockTest, ThreadMeasurementsAreOnlyPointedToWhenWritten) {
    place(Mask());
    Orvo::OmpThreadsAdjuster& a = block()->getThreadsAdjuster();
    a.setService(mService);
    a.setMaxThreads(2);
    for (int k = 1; k <= 66 && !a.hasFinished(); ++k) a.feed(4.0);
    ASSERT_TRUE(a.hasFinished());
    int refused = withFileSizeLimit(0, [&]() {
        LogCapture log;
        block()->logThreadAdjuster();
        return log.has("_ThreadOptimization.csv with the measurements") && !log.has("(cf. ") ? 0 : 1;
    });
    EXPECT_EQ(refused, 0);
    LogCapture log;
    block()->logThreadAdjuster();
    EXPECT_TRUE(log.has("_ThreadOptimization.csv for measurements)"));
    EXPECT_FALSE(log.has("could not write"));
}

TEST_F(BlockTest, ABlockDeletedWithoutTerminateStillReturnsItsSlot) {
    writeFiles({{"i1"}}, {{"v1"}});
    place(Mask(), 1, 1);
    mModel->start();
    ASSERT_EQ(mService->slots.size(), 1u);
    delete block();
    mChild->S()->userData = nullptr;
    EXPECT_TRUE(mService->slots.empty());
    EXPECT_EQ(mService->calls.back(), "return grid") << "components first, then the slot";
    EXPECT_EQ(mService->calls[mService->calls.size() - 2], "unload 0");
    EXPECT_EQ(rootReferences(), 0);
}

}  // namespace
