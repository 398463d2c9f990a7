// LogFile and FileDelegate: a registered file is a Log sink named by its path text; category
// filtering leaves only "[ORVO]" lines in it; lines carry the date prefix; a second registration
// keeps the first; relative paths are resolved once; size rotation to "X.old.log"; concurrent
// writers never interleave within a line.
#include "system/LogFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/Log.h"
#include "system/Posix.h"
#include "system/tests/full_disk.h"

namespace {

// A temporary folder removed with everything in it after the test. The console sink does not
// echo the test's categories meanwhile.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavo_logfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (char const* c : {"ORVO", "ABCD"}) Log::disable(String("console"), String(c), 15);
    }
    void TearDown() override {
        // A registered sink lives as long as the process: stop it writing to the removed files.
        for (std::string const& name : registered) Log::disable(String(name.c_str()), String("*"), 15);
        Posix::deleteFolder(Path(folder.c_str()));
        for (char const* c : {"ORVO", "ABCD"}) Log::enable(String("console"), String(c), 15);
    }
    std::string file(char const* name) const { return folder + "/" + name; }
    Status registerFile(std::string const& name, File::Mode::Type mode) {
        registered.push_back(name);
        return LogFile::registerFile(Path(name.c_str()), mode);
    }
    static std::string read(std::string const& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> lines(std::string const& path) {
        std::vector<std::string> out;
        std::istringstream in(read(path));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::string folder;
    std::vector<std::string> registered;
};

// True when text is a date prefix "YYYY-MM-DD hh:mm:ss:" followed by the rest; rest gets it.
bool dated(std::string const& text, std::string& rest) {
    static char const shape[] = "dddd-dd-dd dd:dd:dd:";
    size_t n = sizeof(shape) - 1;
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    rest = text.substr(n);
    return true;
}

TEST_F(LogFileTest, CategoryFilterLeavesOnlyOrvoLinesInTheFile)
{
    // Relative to the current folder, and resolved at registration: the file stays the same
    // after the current folder changes.
    // The block's own name; a repeated run needs a fresh one, the registry being per process.
    static int run = 0;
    std::string name = run++ == 0 ? "Gridlet.log" : "Gridlet" + std::to_string(run) + ".log";
    String sink(name.c_str());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    Status registeredStatus = registerFile(name, File::Mode::APPEND);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(int(registeredStatus), 0);
    FileDelegate* d = LogFile::getDelegate(Path(name.c_str()));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->path.get(), file(name.c_str()).c_str());
    EXPECT_EQ(d->maxSize, 10485760u);

    ASSERT_EQ(int(Log::disable(sink, String("*"), 15)), 0);
    ASSERT_EQ(int(Log::enable(sink, String("ORVO"), 15)), 0);

    Log::info("[ORVO]first %0", 1);
    Log::info("not of the block");
    Log::warning("[ABCD]another category");
    Log::error("[ORVO]an error %0", String("text"));
    Log::debug("[ORVO]detail");
    Log::logText(Log::WARNING, String("[ORVO]ready line\n"));

    std::vector<std::string> got = lines(file(name.c_str()));
    std::vector<std::string> expected = {"[ORVO]first 1", "[ORVO]an error text", "[ORVO]detail",
                                         "[ORVO]ready line"};
    ASSERT_EQ(got.size(), expected.size()) << read(file(name.c_str()));
    for (size_t i = 0; i < got.size(); ++i) {
        std::string rest;
        ASSERT_TRUE(dated(got[i], rest)) << got[i];
        EXPECT_EQ(rest, expected[i]);
    }

    // Disabling the block's category stops the file altogether.
    ASSERT_EQ(int(Log::disable(sink, String("ORVO"), 15)), 0);
    Log::info("[ORVO]after the end");
    EXPECT_EQ(lines(file(name.c_str())).size(), expected.size());
}

TEST_F(LogFileTest, SecondRegistrationKeepsTheFirst)
{
    std::string path = file("twice.log");
    {
        std::ofstream out(path);
        out << "kept\n";  // APPEND keeps what was there
    }
    ASSERT_EQ(int(registerFile(path, File::Mode::APPEND)), 0);
    FileDelegate* first = LogFile::getDelegate(Path(path.c_str()));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(int(registerFile(path, File::Mode::OVERWRITE)), 0);
    EXPECT_EQ(LogFile::getDelegate(Path(path.c_str())), first);

    Log::disable(String(path.c_str()), String("*"), 15);
    Log::enable(String(path.c_str()), String("ABCD"), 2);
    Log::info("[ABCD]once");
    Log::warning("[ABCD]not at this level");
    std::vector<std::string> got = lines(path);
    ASSERT_EQ(got.size(), 2u) << read(path);  // one sink: the line is there once
    EXPECT_EQ(got[0], "kept");
    std::string rest;
    ASSERT_TRUE(dated(got[1], rest));
    EXPECT_EQ(rest, "[ABCD]once");
}

// A run log may quote what a process read or was sent: nobody but its owner and group reads it,
// also when an earlier run left it readable by anyone.
TEST_F(LogFileTest, RunLogsAreNotWorldReadable)
{
    std::string fresh = file("fresh.log");
    std::string old = file("old.log");
    {
        std::ofstream out(old);
        out << "earlier run\n";
    }
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    for (std::string const& path : {fresh, old}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(int(registerFile(path, File::Mode::APPEND)), 0);
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IRWXO, 0u);
    }
    // A rotation makes a new file: private too.
    FileDelegate d;
    d.file = new File();
    d.path = Path(file("rotated.log").c_str());
    d.maxSize = 10;
    ASSERT_EQ(int(d.file->openPrivate(d.path, File::Mode::APPEND)), 0);
    EXPECT_EQ(int(d.write(2, 0, String("more than ten bytes\n"))), 0);
    EXPECT_EQ(int(d.write(2, 0, String("and again\n"))), 0);
    struct stat info;
    ASSERT_EQ(::stat(file("rotated.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IRWXO, 0u);
}

TEST_F(LogFileTest, UnopenableFileRegistersNothing)
{
    std::string path = file("missing/folder/x.log");
    EXPECT_EQ(int(registerFile(path, File::Mode::APPEND)), -1);
    EXPECT_EQ(LogFile::getDelegate(Path(path.c_str())), nullptr);
    EXPECT_EQ(int(Log::enable(String(path.c_str()), String("ORVO"), 15)), -1);
    EXPECT_EQ(int(LogFile::registerFile(Path(""), File::Mode::APPEND)), -1);
}

// A FileDelegate on its own, with a small limit.
class RotationTest : public LogFileTest {
protected:
    void open(char const* name, U32 maxSize) {
        path = file(name);
        d.file = new File();
        d.path = Path(path.c_str());
        d.maxSize = maxSize;
        ASSERT_EQ(int(d.file->open(d.path, File::Mode::APPEND)), 0);
    }
    void line(char c) {
        std::string text(29, c);  // 30 bytes with the newline
        text += '\n';
        EXPECT_EQ(int(d.write(2, 0, String(text.c_str()))), 0);
    }
    // What body wrote to standard error.
    std::string saidOnStandardError(std::function<void()> const& body) {
        std::string said = file("stderr.txt");
        int saved = ::dup(STDERR_FILENO);
        int to = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(saved, 0);
        EXPECT_GE(to, 0);
        ::dup2(to, STDERR_FILENO);
        body();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(to);
        return read(said);
    }
    std::string path;
    FileDelegate d;
};

TEST_F(RotationTest, RotatesToOldNameOnTheFirstWriteBeyondTheLimit)
{
    open("X.log", 100);
    for (char c : {'a', 'b', 'c', 'd'}) line(c);  // 120 bytes: d went in before the size passed 100
    EXPECT_EQ(read(path).size(), 120u);
    EXPECT_FALSE(Posix::fileExists(Path(file("X.old.log").c_str())));
    line('e');  // 120 > 100: rotate first
    EXPECT_EQ(read(file("X.old.log")), std::string(29, 'a') + "\n" + std::string(29, 'b') + "\n" +
                                           std::string(29, 'c') + "\n" + std::string(29, 'd') + "\n");
    EXPECT_EQ(read(path), std::string(29, 'e') + "\n");

    // The next rotation replaces the previous old file.
    for (char c : {'f', 'g', 'h', 'i'}) line(c);
    EXPECT_EQ(read(file("X.old.log")).substr(0, 30), std::string(29, 'e') + "\n");
    EXPECT_EQ(read(path), std::string(29, 'i') + "\n");
}

// The old name taken by a folder that cannot be replaced: the lines written so far stay, and
// the file goes on growing instead of starting empty.
TEST_F(RotationTest, ARotationThatCannotMoveTheFileLosesNoLine)
{
    open("Z.log", 100);
    ASSERT_EQ(::mkdir(file("Z.old.log").c_str(), 0755), 0);
    { std::ofstream(file("Z.old.log/inside")) << "x"; }
    for (char c : {'a', 'b', 'c', 'd', 'e'}) line(c);
    std::string all = read(path);
    EXPECT_EQ(all.size(), 150u);
    EXPECT_EQ(all.substr(0, 30), std::string(29, 'a') + "\n");
    EXPECT_EQ(all.substr(120), std::string(29, 'e') + "\n");
}

// A file the disk refuses (the full device): each lost line fails its write, the loss is said
// once on standard error, and once more when lines are written again.
TEST_F(RotationTest, LinesADiskRefusesAreSaidLostOnceUntilWrittenAgain)
{
    d.file = new File();
    d.path = Path("/dev/full");
    ASSERT_EQ(int(d.file->open(d.path, File::Mode::APPEND)), 0);
    std::vector<int> results;
    std::string good = file("good.log");
    bool reopened = false;
    std::string said = saidOnStandardError([&] {
        for (int i = 0; i < 3; ++i) results.push_back(int(d.write(2, 0, String("lost\n"))));
        d.path = Path(good.c_str());
        reopened = d.file->open(d.path, File::Mode::APPEND) == STATUS_SUCCESS;
        for (int i = 0; i < 2; ++i) results.push_back(int(d.write(2, 0, String("kept\n"))));
    });
    ASSERT_TRUE(reopened);
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, 0, 0}));
    EXPECT_EQ(said, "log file /dev/full: a line could not be written (No space left on device); its lines "
                          "are lost until it can be written again\nlog file " + good + ": written again\n");
    EXPECT_EQ(read(good), "kept\nkept\n");
}

// A rotation whose folder is gone cannot open a new file: the lines are lost while the folder is
// missing and said so, and the log takes lines again once the folder is back.
TEST_F(RotationTest, AFileThatCouldNotBeOpenedAgainAtARotationTakesLinesOnceItCan)
{
    std::string sub = file("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    open("sub/W.log", 100);
    for (char c : {'a', 'b', 'c', 'd'}) line(c);
    ASSERT_EQ(int(Posix::deleteFolder(Path(sub.c_str()))), 0);
    int lost = 0, kept = 0;
    bool remade = false;
    std::string said = saidOnStandardError([&] {
        lost = int(d.write(2, 0, String("lost\n")));
        remade = ::mkdir(sub.c_str(), 0755) == 0;
        kept = int(d.write(2, 0, String("kept\n")));
    });
    ASSERT_TRUE(remade);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(read(path), "kept\n");
    EXPECT_EQ(said, "log file " + path + ": a line could not be written (No such file or directory); its lines "
                          "are lost until it can be written again\nlog file " + path + ": written again\n");
}

// A disk that fills in the middle of a line: the part written stays, on a line of its own, and
// the line after the disk has room again is whole; a file started anew by a rotation starts with a
// line of its own, not with the end of the cut one.
TEST_F(RotationTest, ALineTheDiskCutDoesNotRunIntoTheNext)
{
    auto of = [](char c) { return std::string(29, c) + "\n"; };
    std::string cutD = std::string(10, 'd') + "\n";
    struct Case {
        U32 maxSize;
        int refused;  // bit i: line i failed
        std::string file;
        std::string old;  // the rotated file; "" when none
    } cases[] = {
        {0, 8 | 16, of('a') + of('b') + of('c') + cutD + of('f'), ""},
        {90, 8, of('e') + of('f'), of('a') + of('b') + of('c') + std::string(10, 'd')},
    };
    for (Case const& c : cases) {
        open("cut.log", c.maxSize);
        int results = withFileSizeLimit(100, [this] {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            int code = 0;
            int bit = 1;
            for (char l : {'a', 'b', 'c', 'd', 'e', 'f'}) {
                if (l == 'f' && !liftFileSizeLimit()) return 64;
                std::string text(29, l);
                if (d.write(2, 0, String((text + "\n").c_str())) != STATUS_SUCCESS) code |= bit;
                bit <<= 1;
            }
            return code;
        });
        EXPECT_EQ(results, c.refused) << c.maxSize;
        EXPECT_EQ(read(path), c.file) << c.maxSize;
        if (!c.old.empty()) {
            EXPECT_EQ(read(file("cut.old.log")), c.old);
        }
        delete d.file;
        d.file = nullptr;
        ::unlink(path.c_str());
    }
}

TEST_F(RotationTest, AFileExactlyAtTheLimitIsNotRotated)
{
    open("Y.log", 90);
    for (char c : {'a', 'b', 'c', 'd'}) line(c);  // d is written at 90 bytes: not beyond the limit
    EXPECT_FALSE(Posix::fileExists(Path(file("Y.old.log").c_str())));
    EXPECT_EQ(read(path).size(), 120u);
    line('e');
    EXPECT_TRUE(Posix::fileExists(Path(file("Y.old.log").c_str())));
    EXPECT_EQ(read(path), std::string(29, 'e') + "\n");
}

TEST_F(RotationTest, NoLimitNeverRotatesAndNamesWithoutExtensionGetOld)
{
    open("plain", 0);
    for (int i = 0; i < 20; ++i) line('z');
    EXPECT_EQ(read(path).size(), 600u);
    d.maxSize = 50;
    line('y');
    EXPECT_EQ(read(file("plain.old")).size(), 600u);
    EXPECT_EQ(read(path), std::string(29, 'y') + "\n");
}

TEST_F(RotationTest, DatePrefixPrecedesEachLine)
{
    open("dated.log", 0);
    EXPECT_EQ(int(d.date(2, 0)), 0);
    std::string prefix = d.datePrefix.get();
    std::string rest;
    EXPECT_TRUE(dated(prefix, rest) && rest.empty()) << prefix;
    d.write(2, 0, String("[ORVO]x\n"));
    EXPECT_EQ(read(path), prefix + "[ORVO]x\n");
    d.datePrefix.setEmpty();
    d.write(2, 0, String("bare\n"));
    EXPECT_EQ(read(path), prefix + "[ORVO]x\nbare\n");
    EXPECT_EQ(int(d.flush()), 0);
}

TEST_F(LogFileTest, RegisteredFileRotatesThroughTheLog)
{
    std::string path = file("Grid.log");
    ASSERT_EQ(int(registerFile(path, File::Mode::APPEND)), 0);
    FileDelegate* d = LogFile::getDelegate(Path(path.c_str()));
    ASSERT_NE(d, nullptr);
    {
        LockScope scope(d->lock);
        d->maxSize = 200;
    }
    Log::disable(String(path.c_str()), String("*"), 15);
    Log::enable(String(path.c_str()), String("ORVO"), 15);
    for (int i = 0; i < 20; ++i) Log::info("[ORVO]line %0 of the rotation test", i);
    std::vector<std::string> current = lines(path), old = lines(file("Grid.old.log"));
    EXPECT_FALSE(old.empty());
    EXPECT_FALSE(current.empty());
    EXPECT_LT(current.size() + old.size(), 20u);  // the first lines are gone with earlier rotations
    std::string rest;
    ASSERT_TRUE(dated(current.back(), rest));
    EXPECT_EQ(rest, "[ORVO]line 19 of the rotation test");
}

TEST_F(LogFileTest, ConcurrentWritersNeverSplitALine)
{
    constexpr int THREADS = 4, EACH = 200;
    std::string path = file("busy.log");
    ASSERT_EQ(int(registerFile(path, File::Mode::OVERWRITE)), 0);
    Log::disable(String(path.c_str()), String("*"), 15);
    Log::enable(String(path.c_str()), String("ABCD"), 15);
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) Log::info("[ABCD]writer %0 line %1 end", t, i);
        });
    for (std::thread& w : writers) w.join();
    std::vector<std::string> got = lines(path);
    ASSERT_EQ(got.size(), size_t(THREADS * EACH));
    // Every line whole: its own prefix, one writer's text, and each writer's lines all present.
    std::vector<int> seen(THREADS * EACH, 0);
    int broken = 0;
    for (std::string const& l : got) {
        std::string rest;
        int t = -1, i = -1;
        char tail[8] = {0};
        if (!dated(l, rest) || std::sscanf(rest.c_str(), "[ABCD]writer %d line %d %7s", &t, &i, tail) != 3 ||
            std::string(tail) != "end" || t < 0 || t >= THREADS || i < 0 || i >= EACH) {
            ++broken;
            continue;
        }
        ++seen[t * EACH + i];
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), THREADS * EACH);
}

}  // namespace
