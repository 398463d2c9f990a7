// The file-writer block driven through the mini-model harness in a temporary model folder; files
// the block writes are read back with scipy (MAT version 4).
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "../../framework/formats/tests/outside_reader.h"
#include "block_test_support.h"
#include "simulink/HostBlocks.h"
#include "executive/TavoPrint.h"

using BlockDoubles::g;
using SFunTest::Child;
using SFunTest::MiniModel;

namespace fs = std::filesystem;

namespace {

struct Params {
    double group = 1;
    std::string file = "run.mat";
    std::string var = "v";
    double decimation = 1, samples = 10, bufferSize = 1000;
    double writeMode = 1, staticName = 1;
    double limit = 1e6;
    std::string directory = "";
};

class FileWriterBlockTest : public BlockTest {
protected:
    void SetUp() override {
        BlockTest::SetUp();
        mOld = fs::current_path();
        char tmpl[] = "/tmp/tavo_tvwf_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = fs::canonical(tmpl);
        fs::current_path(mDir);
        mMode = TavoSimulationMode;
        TavoSimulationMode = 1;
    }
    void TearDown() override {
        TavoSimulationMode = mMode;
        fs::current_path(mOld);
        fs::remove_all(mDir);
        BlockTest::TearDown();
    }
    Child& add(MiniModel& m, Params const& p, int width = 3, std::string const& name = "TvWriteFile1") {
        auto& c = m.add(name, "ss/" + name, tvwritefile);
        c.scalar(p.group).text(p.file).text(p.var).scalar(p.decimation).scalar(p.samples).scalar(p.bufferSize);
        c.scalar(p.writeMode).scalar(p.staticName).scalar(p.limit).scalar(0).text(p.directory).emptyParam();
        c.bindInputWidth(0, width);
        return c;
    }
    // The header words and the data of a version 4 file.
    static void readV4(fs::path const& file, int32_t header[5], std::string& name, std::vector<double>& data) {
        std::string bytes = readWholeFile(file.string());
        ASSERT_GE(bytes.size(), 20u);
        memcpy(header, bytes.data(), 20);
        name.assign(bytes.data() + 20, static_cast<size_t>(header[4]));
        size_t start = 20 + static_cast<size_t>(header[4]);
        data.resize((bytes.size() - start) / 8);
        if (!data.empty()) memcpy(data.data(), bytes.data() + start, data.size() * 8);
    }
    // What scipy reads: "rows cols v0 v1 ..." in storage order.
    std::string scipyRead(fs::path const& file, std::string const& var) {
        std::string out = (mDir / "scipy.out").string();
        std::string script = "import scipy.io,sys\nm=scipy.io.loadmat(sys.argv[1])\nv=m[sys.argv[2]]\n"
                             "print(v.shape[0],v.shape[1],' '.join(repr(float(x)) for x in v.flatten(order='F')))";
        int rc = runOutsideReader({"/usr/bin/python3", "-c", script, file.string(), var}, 60000, out);
        std::string text = readWholeFile(out);
        return rc == 0 ? text.substr(0, text.find_last_not_of('\n') + 1) : "failed: " + text;
    }

    fs::path mOld, mDir;
    int mMode = 1;
};

TEST_F(FileWriterBlockTest, StaticBlockWrittenFileHasOneColumnPerStepAndScipyReadsIt) {
    MiniModel m(kModel, 0.5);
    auto& c = add(m, Params{});
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(c.S()->numInputPorts, 1);
    EXPECT_EQ(c.S()->numOutputPorts, 2);
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 3; ++i) c.input(0)[i] = 10.0 * k + i;
        m.step();
    }
    int32_t h[5];
    std::string name;
    std::vector<double> data;
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ(h[2], 0) << "before the file is closed its header says 0 columns";
    EXPECT_EQ(h[1], 4);
    m.terminate();
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ((std::vector<int32_t>(h, h + 5)), (std::vector<int32_t>{0, 4, 5, 0, 2}));
    EXPECT_EQ(name, std::string("v\0", 2));
    ASSERT_EQ(data.size(), 20u);
    EXPECT_DOUBLE_EQ(data[4], 0.5);   // time of the second column
    EXPECT_DOUBLE_EQ(data[7], 12.0);  // its last input
    EXPECT_EQ(scipyRead(mDir / "run.mat", "v"),
              "4 5 0.0 0.0 1.0 2.0 0.5 10.0 11.0 12.0 1.0 20.0 21.0 22.0 1.5 30.0 31.0 32.0 2.0 40.0 41.0 42.0");
}

// A file whose writes fail part way (here a file size limit stands for a full disk) is left as
// what it holds: the header counts the whole columns on disk, a cut column is cut off, scipy
// reads them, and the loss is said.
TEST_F(FileWriterBlockTest, FailedWriteLeavesAFileThatCountsTheColumnsItHolds) {
    MiniModel m(kModel, 0.5);
    auto& c = add(m, Params{});
    m.registerAll();
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 3; ++i) c.input(0)[i] = 10.0 * k + i;
        m.step();
    }
    // The ten columns are still buffered: the header (22 bytes), three columns of 32 and ten
    // bytes of the fourth reach the file.
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 22 + 3 * 32 + 10;
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::string out;
    TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                     &out);
    m.terminate();
    TavoSetPrintSink(nullptr, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    EXPECT_NE(out.find("holds 3 of the 10 columns written, its samples up to t = 1 s"), std::string::npos) << out;
    // The lost samples fail the run: the partition's exit follows the error status.
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_UNSPECIFIED);
    EXPECT_NE(std::string(TavoGetErrorMsg()).find("lost in run.mat"), std::string::npos) << TavoGetErrorMsg();
    int32_t h[5];
    std::string name;
    std::vector<double> data;
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ((std::vector<int32_t>(h, h + 5)), (std::vector<int32_t>{0, 4, 3, 0, 2}));
    EXPECT_EQ(data.size(), 12u) << "the cut column is cut off";
    EXPECT_EQ(scipyRead(mDir / "run.mat", "v"), "4 3 0.0 0.0 1.0 2.0 0.5 10.0 11.0 12.0 1.0 20.0 21.0 22.0");
}

// A write that fails during the run (the buffer's flush refused, here by a file size limit that
// is lifted again afterwards) ends the file there: columns written after the loss never follow the
// cut one, so every column the header counts is whole and in place, and the run fails.
TEST_F(FileWriterBlockTest, AWriteRefusedDuringTheRunEndsTheFileAtWholeColumns) {
    MiniModel m(kModel, 0.5);
    auto& c = add(m, Params{});
    m.registerAll();
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 22 + 100 * 32 + 10;  // the header, 100 columns and 10 bytes of the next
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    auto step = [&](int k) {
        for (int i = 0; i < 3; ++i) c.input(0)[i] = 10.0 * k + i;
        m.step();
    };
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int k = 0;
    for (; k < 2100; ++k) step(k);  // the 64 KiB buffer is flushed (and refused) on the way
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    for (; k < 2200; ++k) step(k);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_UNSPECIFIED) << "the loss fails the run when it happens";
    m.terminate();
    int32_t h[5];
    std::string name;
    std::vector<double> data;
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ(h[2], 100);
    ASSERT_EQ(data.size(), static_cast<size_t>(h[2]) * 4);
    for (int col = 0; col < h[2]; ++col) {
        SCOPED_TRACE(col);
        EXPECT_DOUBLE_EQ(data[4 * col], 0.5 * col);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(data[4 * col + 1 + i], 10.0 * col + i);
    }
}

// A file the block cannot make (a missing folder) or whose header the disk refuses loses every
// sample written for it: the run fails naming the file, at the start's file as at a later change.
TEST_F(FileWriterBlockTest, AFileThatCannotBeMadeFailsTheRun) {
    struct Case {
        const char* what;
        std::string directory;
        bool dynamic;
        const char* fullDiskFile;  // made a link to /dev/full
        const char* lost;
    } cases[] = {
        {"missing folder", "nowhere", false, nullptr, "nowhere/run.mat"},
        {"full disk at the start", "", false, "run.mat", "run.mat"},
        {"full disk at a name change", "", true, "run_3.mat", "run_3.mat"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        TavoErrorStatus = 0;
        fs::remove(mDir / "run.mat");
        fs::remove(mDir / "run_3.mat");
        if (k.fullDiskFile != nullptr) fs::create_symlink("/dev/full", mDir / k.fullDiskFile);
        Params p;
        p.directory = k.directory;
        p.staticName = k.dynamic ? 0 : 1;
        MiniModel m(kModel, 1.0);
        auto& c = add(m, p, 1);
        m.registerAll();
        ASSERT_EQ(m.errorStatus(), nullptr);
        if (k.dynamic) c.input(1)[0] = 2;
        std::string out;
        TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                         &out);
        m.start();
        ASSERT_EQ(TavoGetErrorStatus(), 0);
        m.step();
        if (k.dynamic) {
            EXPECT_EQ(TavoGetErrorStatus(), 0) << "run_2.mat opens";
            c.input(1)[0] = 3;
            m.step();
        }
        m.step();
        TavoSetPrintSink(nullptr, nullptr);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_UNSPECIFIED) << out;
        EXPECT_NE(std::string(TavoGetErrorMsg()).find(k.lost), std::string::npos) << TavoGetErrorMsg();
        m.terminate();
    }
}

TEST_F(FileWriterBlockTest, DecimationRecordsTheOpeningStepThenEveryThird) {
    Params p;
    p.decimation = 3;
    MiniModel m(kModel, 1.0);
    auto& c = add(m, p, 1);
    m.registerAll();
    m.start();
    for (int k = 0; k < 7; ++k) {
        c.input(0)[0] = k;
        m.step();
    }
    m.terminate();
    EXPECT_EQ(scipyRead(mDir / "run.mat", "v"), "2 3 0.0 0.0 3.0 3.0 6.0 6.0");
}

TEST_F(FileWriterBlockTest, FirstStepAfterTimeZeroStillOpensTheStaticFile) {
    MiniModel m(kModel, 0.01);
    m.setTime(2.5);
    add(m, Params{}, 1);
    m.registerAll();
    m.start();
    m.step();
    m.terminate();
    EXPECT_EQ(scipyRead(mDir / "run.mat", "v"), "2 1 2.5 0.0");
}

TEST_F(FileWriterBlockTest, LimitZeroClosesAtTheFirstWriteAndRaisesTheClosedFlag) {
    Params p;
    p.limit = 0;
    MiniModel m(kModel);
    auto& c = add(m, p, 2);
    m.registerAll();
    m.start();
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 1.0);
    m.step();
    m.terminate();
    int32_t h[5];
    std::string name;
    std::vector<double> data;
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ(h[2], 0);
    EXPECT_TRUE(data.empty());
}

TEST_F(FileWriterBlockTest, SizeLimitCountsTheWholeColumn) {
    Params p;
    p.limit = 2 * 8 * 4 + 7;  // two columns of width 3 + 1 fit, a third does not (even by 8 x 3 + 1)
    MiniModel m(kModel);
    add(m, p, 3);
    m.registerAll();
    m.start();
    for (int k = 0; k < 4; ++k) m.step();
    m.terminate();
    EXPECT_LE(fs::file_size(mDir / "run.mat"), static_cast<uintmax_t>(20 + 2 + p.limit));
    int32_t h[5];
    std::string name;
    std::vector<double> data;
    readV4(mDir / "run.mat", h, name, data);
    EXPECT_EQ(h[2], 2);
}

TEST_F(FileWriterBlockTest, DynamicNamesFollowTheIdentifierAndANegativeOneClosesTheFile) {
    Params p;
    p.staticName = 0;
    p.directory = "data";
    fs::create_directory(mDir / "data");
    MiniModel m(kModel, 1.0);
    auto& c = add(m, p, 1);
    m.registerAll();
    ASSERT_EQ(c.S()->numInputPorts, 2);
    c.input(1)[0] = 2.7;
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    m.step();             // opens data/run_2.mat
    c.input(1)[0] = 3;    // closes it, opens data/run_3.mat
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 0.0) << "a change that opens the next file keeps the flag down";
    c.input(1)[0] = -1;   // closes data/run_3.mat, opens nothing
    m.step();
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 1.0);
    m.terminate();
    EXPECT_EQ(scipyRead(mDir / "data/run_2.mat", "v_2"), "2 1 0.0 0.0");
    EXPECT_EQ(scipyRead(mDir / "data/run_3.mat", "v_3"), "2 1 1.0 0.0");
    EXPECT_TRUE(g.changes.empty()) << "a block-written group is never handed to the acquisition";
}

TEST_F(FileWriterBlockTest, CsvListGivesThePathOfTheIdentifiersRow) {
    fs::create_directory(mDir / "out");
    std::ofstream(mDir / "out/list.csv") << "a.mat, first.mat\nb.mat, sub\\second.mat \nc.mat," << (mDir / "abs.mat").string()
                                        << "\n\n";
    Params p;
    p.staticName = 0;
    p.directory = "out";
    p.file = "list.csv,1";
    fs::create_directory(mDir / "out/sub");
    MiniModel m(kModel, 1.0);
    auto& c = add(m, p, 1);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    c.input(1)[0] = 1;
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    m.step();
    c.input(1)[0] = 2;  // an absolute entry inside the model folder
    m.step();
    c.input(1)[0] = 3;  // outside the list
    m.step();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_FILENAME);
    m.terminate();
    EXPECT_EQ(scipyRead(mDir / "out/sub/second.mat", "v"), "2 1 0.0 0.0");
    EXPECT_EQ(scipyRead(mDir / "abs.mat", "v"), "2 1 1.0 0.0");
}

// A CSV row whose path is longer than a file path may be is refused when it is chosen (error
// 21, named), never cut to a shorter path that names another file.
TEST_F(FileWriterBlockTest, ACsvRowLongerThanAFilePathIsRefusedNotCut) {
    std::string const folder = "sub/" + std::string(200, 'y');
    fs::create_directories(mDir / folder);
    std::ofstream(mDir / "list.csv") << folder << "/" << std::string(100, 'z') << ".mat\n";
    Params p;
    p.staticName = 0;
    p.file = "list.csv,0";
    MiniModel m(kModel, 1.0);
    auto& c = add(m, p, 1);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    c.input(1)[0] = 0;
    std::string out;
    TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                     &out);
    m.start();
    m.step();
    TavoSetPrintSink(nullptr, nullptr);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_FILENAME);
    EXPECT_NE(out.find("row 0 of the CSV list gives no file path"), std::string::npos) << out;
    m.terminate();
    EXPECT_TRUE(fs::is_empty(mDir / folder));
}

TEST_F(FileWriterBlockTest, CsvListFaultsAreRefusedWithErrorFortySix) {
    struct Case {
        const char* text;
        const char* column;
    } cases[] = {{"a,b\nc\n", "1"}, {"a,b\nc,d\n", "2"}, {nullptr, "1"}};
    // A line longer than the reader's line (7830 characters): refused, not read as two rows,
    // though each part would hold its one comma.
    std::string const longLine = "a,b\nx," + std::string(7828, 'c') + "y,d\n";
    cases[2].text = longLine.c_str();
    for (auto const& k : cases) {
        TavoErrorStatus = 0;
        std::ofstream(mDir / "list.csv") << k.text;
        Params p;
        p.staticName = 0;
        p.file = std::string("list.csv,") + k.column;
        MiniModel m(kModel);
        add(m, p, 1);
        m.registerAll();
        m.start();
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_BLOCK_SET) << k.text;
        m.terminate();
    }
}

// The group parameter names the file-writer groups 1 to 5; another is refused at start.
TEST_F(FileWriterBlockTest, GroupsOutsideOneToFiveAreRefusedWithErrorSixteen) {
    for (double group : {0.0, 6.0}) {
        TavoErrorStatus = 0;
        Params p;
        p.group = group;
        MiniModel m(kModel);
        add(m, p);
        m.registerAll();
        m.start();
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_ACQ_GROUP_NUMBER) << group;
        m.step();
        m.terminate();
        EXPECT_FALSE(fs::exists(mDir / "run.mat")) << group;
    }
}

TEST_F(FileWriterBlockTest, NamesAreCheckedAtSizes) {
    struct Case {
        std::string file, var, expect;
    } cases[] = {
        {"", "v", "TvWriteFile: variable name must be"},  // replaced below: the last failure counts
        {"list.csv", "v", "TvWriteFile: No column specified for CSV input (list)."},
        {"a.b.mat", "v", "TvWriteFile: Invalid filename (a.b)."},
        {"a//b.mat", "v", "TvWriteFile: Invalid filename (a//b)."},
        {"run.mat", std::string(32, 'x'), "TvWriteFile maximum variable name length = 31"},
        {"run.mat", "9v", "TvWriteFile: invalid variable name."},
    };
    cases[0] = {"", "v", "TvWriteFile: file name must be specified."};
    for (auto const& k : cases) {
        Params p;
        p.file = k.file;
        p.var = k.var;
        MiniModel m(kModel);
        add(m, p);
        m.registerAll();
        ASSERT_NE(m.errorStatus(), nullptr) << k.file;
        EXPECT_EQ(std::string(m.errorStatus()).substr(0, k.expect.size()), k.expect);
    }
    MiniModel m(kModel);
    m.add("W", "ss/W", tvwritefile).scalar(1);
    m.registerAll();
    EXPECT_STREQ(m.errorStatus(), "tvWriteFile icon needs 12 parameters.");
}

TEST_F(FileWriterBlockTest, PathsOutsideTheModelFolderAreRefused) {
    fs::create_directory(mDir / "a");
    std::ofstream(mDir / "list.csv") << "/etc/passwd\n";
    struct Case {
        std::string directory, file;
        double staticName;
    } cases[] = {{"/tmp", "run.mat", 1},
                 {"a/../..", "run.mat", 1},
                 {"", "list.csv,0", 0},
                 {mDir.string() + "X", "run.mat", 1},  // a sibling whose name starts with the folder's
                 {std::string(300, 'd'), "run.mat", 1}};  // a path longer than a file path may be
    fs::create_directory(mDir.string() + "X");
    for (auto const& k : cases) {
        TavoErrorStatus = 0;
        Params p;
        p.directory = k.directory;
        p.file = k.file;
        p.staticName = k.staticName;
        MiniModel m(kModel);
        add(m, p, 1);
        m.registerAll();
        m.start();
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_FILENAME) << k.directory << k.file;
        m.step();
        m.terminate();
    }
    EXPECT_FALSE(fs::exists("/tmp/run.mat") && fs::last_write_time("/tmp/run.mat") > fs::last_write_time(mDir));
    EXPECT_FALSE(fs::exists(mDir.string() + "X/run.mat"));
    fs::remove_all(mDir.string() + "X");
}

TEST_F(FileWriterBlockTest, AcquisitionModesRegisterTheGroupAndPassNameChanges) {
    Params p;
    p.writeMode = 0;
    p.staticName = 0;
    p.group = 3;
    MiniModel m(kModel, 0.01);
    auto& c = add(m, p, 2, "TvWriteFile2");
    m.registerAll();
    c.input(1)[0] = 1;
    m.start();
    ASSERT_EQ(g.writeFiles.size(), 1u);
    auto const& r = g.writeFiles[0];
    EXPECT_EQ(r.groupIndex, 27);
    EXPECT_EQ(r.numSignals, 2);
    EXPECT_EQ(r.blockName, "TvWriteFile2");
    EXPECT_EQ(r.path, "run_1.mat");
    EXPECT_EQ(r.varName, "v_1");
    EXPECT_DOUBLE_EQ(r.fixedStep, 0.01);
    g.writeFileStatus[27] = 2;
    g.writeFileHandle[27] = 2;
    m.step();
    EXPECT_DOUBLE_EQ(c.output(1)[0], 1.0);
    c.input(1)[0] = 4;
    m.step();
    ASSERT_EQ(g.changes.size(), 1u);
    EXPECT_EQ(g.changes[0].path, "run_4.mat");
    m.terminate();
    ASSERT_EQ(g.changes.size(), 2u);
    EXPECT_TRUE(g.changes[1].close);
}

TEST_F(FileWriterBlockTest, HardwareSynchronisedModeNeverWritesOnTheStepThread) {
    TavoSimulationMode = 0;
    for (double writeMode : {1.0, 2.0}) {
        BlockDoubles::reset();
        Params p;
        p.writeMode = writeMode;
        MiniModel m(kModel);
        add(m, p, 1);
        m.registerAll();
        m.start();
        EXPECT_EQ(g.writeFiles.size(), 1u) << "falls back to acquisition writing: " << writeMode;
        m.step();
        m.terminate();
        EXPECT_FALSE(fs::exists(mDir / "run.mat"));
    }
}

TEST_F(FileWriterBlockTest, ABlockWhoseStartFailedNeverReleasesTheEntriesOfOthers) {
    Params bad;
    bad.group = 9;  // group 34: refused before taking an entry
    MiniModel m(kModel, 1.0);
    add(m, bad, 1, "Bad");
    auto& good = add(m, Params{}, 1, "Good");
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_ACQ_GROUP_NUMBER);
    good.input(0)[0] = 5;
    m.step();
    m.step();
    m.terminate();  // "Bad" terminates first
    EXPECT_EQ(scipyRead(mDir / "run.mat", "v"), "2 2 0.0 5.0 1.0 5.0");
}

}  // namespace
