// File, FileStream, FileSystem and the folder iterator, in a temporary folder removed afterwards.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/File.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/tests/full_disk.h"
#include "system/tests/log_capture.h"

namespace {

// Runs the file classes against real files and checks the outcome from outside. SetUp gives a test
// its own folder, at() builds the paths handed to the code under test, and put() and contents()
// prepare and inspect files through the standard library, so that a fault in File or FileStream
// does not also distort the check. Failures come from real conditions such as missing folders, a
// full tmpfs in a child process and /proc files, or from a sync fault switched on in FileSystem.
// Tests that change process-wide state, such as the umask or that fault, put it back before they
// check results.
class FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal. If it fails, the ASSERT ends SetUp with mFolder still empty and
        // the test body is not run.
        char pattern[] = "/tmp/tavo_file_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failure here instead of throwing, so a folder
        // that cannot be removed does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // The name is appended as it stands, so it may hold subfolders, doubled slashes or a trailing
    // slash.
    Path at(char const* name) const { return Path((mFolder + "/" + name).c_str()); }

    // A file that cannot be opened reads as "", just like an empty one; an expected "" therefore
    // does not prove that the file exists.
    std::string contents(char const* name) const
    {
        std::ifstream in(mFolder + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Replaces the whole content of an existing file. The stream closes when put returns, so the
    // next statement sees the text; a failed write goes unreported, and a missing parent folder
    // means no file.
    void put(char const* name, std::string const& text) const
    {
        std::ofstream out(mFolder + "/" + name, std::ios::binary);
        out << text;
    }

    std::string mFolder;
};

std::string toStd(String const& text)
{
    // The length comes from getCount, so a zero byte inside the text is kept and shows up in a
    // comparison.
    return std::string(text.get(), static_cast<size_t>(text.getCount()));
}

// --- FileStream --------------------------------------------------------------------------------

TEST_F(FileTest, RoundTripAcrossSmallPages)
{
    {
        // A record is 10 bytes (a double and a short) and a page 16, so values straddle pages: the
        // second double takes bytes 10 to 17, across the boundary at 16.
        FileStream out(at("data.bin"), File::Mode::OVERWRITE, 16);
        ASSERT_TRUE(out.isOpen());
        EXPECT_EQ(16u, out.getPageSize());
        Writer writer(&out);
        for (int i = 0; i < 100; ++i) {
            writer.writeItem(i * 1.5);
            writer.writeItem(static_cast<short>(i));
        }
        writer.writeItem("tail\n");
        EXPECT_EQ(0, writer.flushBuffer());
        // The writer lives until the end of this block, beyond out.close(), so it has to let go of
        // the stream first.
        writer.setStreamSource(nullptr);
        // 100 records of 10 bytes and the 5 characters of "tail\n", written without a terminating
        // zero, make 1005.
        EXPECT_EQ(100 * 10 + 5, out.getSize());
        out.close();
        out.File::close();  // does nothing after the stream's own close
        EXPECT_FALSE(out.isOpen());
    }
    // With 7-byte pages not even one 8-byte double fits a page, so the reader has to put every
    // double together from at least two.
    FileStream in(at("data.bin"), File::Mode::READ, 7);
    ASSERT_TRUE(in.isOpen());
    TextReader reader(&in);
    for (int i = 0; i < 100; ++i) {
        double d = 0;
        short s = 0;
        ASSERT_EQ(0, reader.readItem(d));
        ASSERT_EQ(0, reader.readItem(s));
        ASSERT_EQ(i * 1.5, d);
        ASSERT_EQ(i, s);
    }
    String line;
    EXPECT_EQ(0, reader.readLine(line));
    // readLine drops the line feed. The next call finds no data and returns -1, and isEnd tells
    // that this is the end.
    EXPECT_EQ("tail", toStd(line));
    EXPECT_EQ(-1, reader.readLine(line));
    EXPECT_TRUE(reader.isEnd());
}

struct ModeCase {
    // Becomes the last part of the test's name, where googletest accepts letters, digits and
    // underscores, and must differ between cases.
    char const* name;
    File::Mode::Type mode;
    char const* expected;
};

class FileModes : public FileTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(FileModes, SecondWriterKeepsOrReplacesTheFirst)
{
    // Longer than the text written next, so an OVERWRITE that failed to truncate would show:
    // "second\n" over the first 7 bytes would leave "second\nine that is long\n".
    put("log.txt", "first line that is long\n");
    {
        FileStream stream(at("log.txt"), GetParam().mode, 1024);
        ASSERT_TRUE(stream.isOpen());
        // Declared after the stream and so destroyed before it: the 7 bytes wait in a 1024-byte
        // page until the writer hands it back to a stream that is still open. The contents are
        // checked after the block for that reason.
        Writer writer(&stream);
        writer.writeItem("second\n");
    }
    EXPECT_EQ(GetParam().expected, contents("log.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FileModes,
    testing::Values(ModeCase{"Overwrite", File::Mode::OVERWRITE, "second\n"},
                    ModeCase{"Append", File::Mode::APPEND, "first line that is long\nsecond\n"}),
    [](testing::TestParamInfo<ModeCase> const& info) { return info.param.name; });

TEST_F(FileTest, FileThatCannotBeOpenedGivesNoPage)
{
    struct Case {
        Path path;
        File::Mode::Type mode;
    };
    // Four reasons for a failed open: no parent folder, no file to read, a folder in place of a
    // file, and an empty path.
    std::vector<Case> cases = {
        {at("missing/x.txt"), File::Mode::OVERWRITE},
        {at("absent.txt"), File::Mode::READ},
        {Path(mFolder.c_str()), File::Mode::READ},  // a folder
        {Path(""), File::Mode::APPEND},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path.get());
        FileStream stream(c.path, c.mode, 64);
        EXPECT_FALSE(stream.isOpen());
        // Left uninitialised, so the nullptr found below was put there by requestPage itself.
        unsigned char* page;
        unsigned char* current;
        unsigned char* end;
        // The result is true when no page can be given. The last argument picks the direction:
        // true asks for a page to read, false for one to write.
        EXPECT_TRUE(stream.requestPage(0, page, current, end, true));
        EXPECT_TRUE(stream.requestPage(0, page, current, end, false));
        EXPECT_EQ(nullptr, page);
        Writer writer(&stream);
        // Without a page there is nowhere to buffer the value, so the write fails at once and not
        // first at a flush.
        EXPECT_EQ(-1, writer.writeItem(1));
        Reader reader(&stream);
        char ch = 'x';
        EXPECT_EQ(-1, reader.readItem(ch));
        EXPECT_TRUE(reader.isEnd());
        EXPECT_EQ(0, stream.getSize());
    }
    // OVERWRITE creates a missing file but not the folder it should go in.
    EXPECT_FALSE(FileSystem::fileExists(at("missing")));
}

TEST_F(FileTest, PagesOnlyInTheOpenedDirection)
{
    put("r.txt", "abc");
    unsigned char* page;
    unsigned char* current;
    unsigned char* end;
    FileStream readOnly(at("r.txt"), File::Mode::READ, 64);
    // An open file with data still refuses a page for the other direction, and again says so with
    // true.
    EXPECT_TRUE(readOnly.requestPage(0, page, current, end, false));
    FileStream writeOnly(at("w.txt"), File::Mode::OVERWRITE, 64);
    EXPECT_TRUE(writeOnly.requestPage(0, page, current, end, true));
}

TEST_F(FileTest, ReaderDetachedMidPageLeavesTheRestForTheNext)
{
    put("text.txt", "0123456789");
    FileStream stream(at("text.txt"), File::Mode::READ, 1024);
    {
        // The page of 1024 bytes takes in all ten at once, so the stream has already read past
        // what this reader uses. When the reader goes, the seven unread bytes must return to the
        // stream, or the second reader would find the file at its end.
        Reader first(&stream);
        char buffer[3];
        ASSERT_EQ(0, first.readItems(buffer, 3));
    }
    Reader second(&stream);
    String rest;
    EXPECT_EQ(0, second.readText(rest));
    EXPECT_EQ("3456789", toStd(rest));
}

TEST_F(FileTest, DefaultConstructedThenOpened)
{
    FileStream stream;
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(0, stream.open(at("later.txt"), File::Mode::OVERWRITE));
    {
        // The block ends the writer before stream.close(), so its buffered byte reaches the stream
        // while the file is open.
        Writer writer(&stream);
        writer.writeItem("x");
    }
    stream.close();
    EXPECT_EQ("x", contents("later.txt"));
}

// --- File --------------------------------------------------------------------------------------

TEST_F(FileTest, PlainFileOperations)
{
    File file;
    // On a file that was never opened, flush and writeText fail, while getSize, being unsigned,
    // answers 0; the size alone cannot tell a closed file from an empty one.
    EXPECT_EQ(-1, file.flush());
    EXPECT_EQ(-1, file.writeText(String("x")));
    EXPECT_EQ(0u, file.getSize());
    // APPEND creates the file when it is missing.
    ASSERT_EQ(0, file.open(at("plain.txt"), File::Mode::APPEND, File::Share::READ));
    EXPECT_EQ(0, file.writeText(String("hello ")));
    EXPECT_EQ(0, file.write("world", 5));
    EXPECT_EQ(0, file.flush());
    EXPECT_EQ(11u, file.getSize());
    file.close();
    // A second close has no effect, and the same object can be opened again afterwards.
    file.close();

    ASSERT_EQ(0, file.open(at("plain.txt"), File::Mode::READ));
    char buffer[32];
    U32 got = 0;
    // Asking for more than is left is no error: of 32 bytes wanted 11 arrive, and got holds that
    // number.
    EXPECT_EQ(0, file.read(buffer, sizeof buffer, got));
    EXPECT_EQ("hello world", std::string(buffer, got));
    // The end of the file is status 0 with got at 0, so a read loop has to test got as well as the
    // status.
    EXPECT_EQ(0, file.read(buffer, sizeof buffer, got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(-1, file.write("x", 1));  // opened for reading
}

TEST_F(FileTest, CreatedFilesAreNotWorldWritable)
{
    File file;
    // Whatever the creator's umask lets through.
    mode_t was = umask(0);
    // With a umask of 0 the mode requested at creation reaches the file unfiltered; a request for
    // 0666 would show here, whereas a umask of 022 would hide it.
    Status opened = file.open(at("perm.txt"), File::Mode::OVERWRITE);
    // Restored ahead of the ASSERT, which leaves the test on failure and would pass a umask of 0
    // on to later tests.
    umask(was);
    ASSERT_EQ(0, opened);
    auto perms = std::filesystem::status(mFolder + "/perm.txt").permissions();
    EXPECT_EQ(std::filesystem::perms::none, perms & std::filesystem::perms::others_write);
}

TEST_F(FileTest, WriteLinesOverwritesWithLf)
{
    put("root.info", "old content that is longer\n");
    List<String> lines;
    lines.pushBackItem(String("one"));
    // An empty item is kept as a line of its own: a bare line feed between "one\n" and "three\n".
    lines.pushBackItem(String(""));
    lines.pushBackItem(String("three"));
    EXPECT_EQ(0, File::writeLines(at("root.info"), lines));
    EXPECT_EQ("one\n\nthree\n", contents("root.info"));
    EXPECT_EQ(-1, File::writeLines(at("no/such/folder"), lines));
}

TEST_F(FileTest, RunTimeWriteLinesReplacesWholeAndKeepsTheMode)
{
    // The run-time form skips only the pushes to the disk: same content, same mode, no temporary left.
    put("root.info", "old content that is longer\n");
    // 0640 is neither the 0600 of a private temporary nor the 0644 usual under a umask of 022, so
    // finding it afterwards means it was carried over from the old file.
    ASSERT_EQ(0, chmod(at("root.info").get(), 0640));
    List<String> lines;
    lines.pushBackItem(String("127.0.0.1:17511"));
    EXPECT_EQ(0, File::writeLines(at("root.info"), lines, File::Durability::RUN_TIME));
    EXPECT_EQ("127.0.0.1:17511\n", contents("root.info"));
    struct stat info;
    ASSERT_EQ(0, stat(at("root.info").get(), &info));
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(0640u, info.st_mode & 07777);
    int entries = 0;
    // Adds 1 for a name other than root.info, so a forgotten temporary makes the sum non-zero.
    for (auto const& e : std::filesystem::directory_iterator(mFolder)) entries += e.path().filename() != "root.info";
    EXPECT_EQ(0, entries);
    EXPECT_EQ(-1, File::writeLines(at("no/such/folder"), lines, File::Durability::RUN_TIME));
}

TEST_F(FileTest, SavesKeepTheReplacedModeAndNeverShareATemporary)
{
    put("saved.txt", "old\n");
    ASSERT_EQ(0, chmod(at("saved.txt").get(), 0640));
    List<String> lines;
    lines.pushBackItem(String("new"));
    ASSERT_EQ(0, File::writeLines(at("saved.txt"), lines));
    EXPECT_EQ("new\n", contents("saved.txt"));
    struct stat info;
    ASSERT_EQ(0, stat(at("saved.txt").get(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);

    Path first, second;
    // makeTemporaryFor creates the file as well as choosing its name, so a second call for the
    // same target must find another.
    ASSERT_EQ(0, FileSystem::makeTemporaryFor(at("saved.txt"), first));
    ASSERT_EQ(0, FileSystem::makeTemporaryFor(at("saved.txt"), second));
    EXPECT_NE(std::string(first.get()), std::string(second.get()));
    // The temporary was never written to, so the target, "new\n" until now, becomes empty.
    EXPECT_EQ(0, FileSystem::replaceFile(first, at("saved.txt")));
    EXPECT_EQ("", contents("saved.txt"));
    // A replacement that fails must not remove the target first.
    EXPECT_EQ(-1, FileSystem::replaceFile(at("absent.tmp"), at("saved.txt")));
    EXPECT_TRUE(FileSystem::fileExists(at("saved.txt")));
    // An unused temporary is the caller's to delete; left here, it would spoil the count of
    // entries at the end of the test.
    EXPECT_EQ(0, FileSystem::deleteFile(second));

    // Two threads saving one file: every save succeeds, the file is always one whole version and
    // no temporary is left behind.
    std::atomic<int> failures{0};
    // Both threads use their own list and share just the target's path and the atomic counter, so
    // a failure points at the saving itself.
    auto saver = [&](char const* text) {
        List<String> content;
        content.pushBackItem(String(text));
        for (int i = 0; i < 100; ++i)
            if (File::writeLines(at("saved.txt"), content) != 0) ++failures;
    };
    std::thread a(saver, "aaaaaaaaaaaaaaaa");
    std::thread b(saver, "bb");
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    // Read after both joins. The two texts differ in length and letters, so a mixture or a
    // leftover tail would match neither.
    std::string last = contents("saved.txt");
    EXPECT_TRUE(last == "aaaaaaaaaaaaaaaa\n" || last == "bb\n") << last;
    int entries = 0;
    for (auto const& e : std::filesystem::directory_iterator(mFolder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(1, entries);
}

// --- FileSystem --------------------------------------------------------------------------------

TEST_F(FileTest, FileExistsForAnyEntry)
{
    put("f.txt", "x");
    EXPECT_TRUE(FileSystem::fileExists(at("f.txt")));
    // A folder counts as existing too; true does not mean that the path can be opened as a file.
    EXPECT_TRUE(FileSystem::fileExists(Path(mFolder.c_str())));
    EXPECT_FALSE(FileSystem::fileExists(at("nothing")));
    EXPECT_FALSE(FileSystem::fileExists(Path("")));
}

TEST_F(FileTest, DeleteFile)
{
    put("f.txt", "x");
    EXPECT_EQ(0, FileSystem::deleteFile(at("f.txt")));
    EXPECT_FALSE(FileSystem::fileExists(at("f.txt")));
    // Deleting what is already gone is an error, unlike creating a folder that is already there.
    EXPECT_EQ(-1, FileSystem::deleteFile(at("f.txt")));
    // The folder is empty by now, so the refusal is due to its being a folder and not to anything
    // inside it.
    EXPECT_EQ(-1, FileSystem::deleteFile(Path(mFolder.c_str())));
    EXPECT_TRUE(FileSystem::fileExists(Path(mFolder.c_str())));
}

TEST_F(FileTest, CreateFolderIsRecursiveAndIdempotent)
{
    EXPECT_EQ(0, FileSystem::createFolder(at("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(mFolder + "/a/b/c"));
    EXPECT_EQ(0, FileSystem::createFolder(at("a/b/c")));
    // Doubled and trailing slashes make no empty folder names; a and b exist already, so just d is
    // added.
    EXPECT_EQ(0, FileSystem::createFolder(at("a//b/d/")));
    EXPECT_TRUE(std::filesystem::is_directory(mFolder + "/a/b/d"));
    put("a/file", "x");
    // An existing folder is success, but a regular file of that name is an error, whether it is
    // the last part of the path or one on the way.
    EXPECT_EQ(-1, FileSystem::createFolder(at("a/file")));
    EXPECT_EQ(-1, FileSystem::createFolder(at("a/file/sub")));
    EXPECT_EQ(-1, FileSystem::createFolder(Path("")));
}

// --- Tavo::Folder::Iterator --------------------------------------------------------------------

TEST_F(FileTest, IteratorListsInByteOrderWithFlags)
{
    // Byte order puts 'B' (0x42) before 'a' (0x61) and 'b' (0x62); an order that ignores case
    // would start with a.txt.
    put("b.so", "x");
    put("B.so", "x");
    put("a.txt", "x");
    std::filesystem::create_directory(mFolder + "/sub");
    // Entries that are neither a regular file nor a folder are never listed: a plug-in scan that
    // opened the FIFO would block. A link to a regular file is a file.
    ASSERT_EQ(0, mkfifo((mFolder + "/libFifo.so").c_str(), 0600));
    std::filesystem::create_symlink(mFolder + "/absent.so", mFolder + "/libDangling.so");
    // Listed under its own name, not as a second b.so.
    std::filesystem::create_symlink(mFolder + "/b.so", mFolder + "/link.so");
    // Binding the socket creates its entry in the folder, and closing the descriptor leaves that
    // entry there for the iterator to meet.
    int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unixSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array; snprintf cuts a path that is too long instead of writing
    // past it.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/libSocket.so", mFolder.c_str());
    ASSERT_EQ(0, bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    close(unixSocket);

    struct Case {
        int flags;
        std::vector<std::string> names;
    };
    // The folder holds eight entries and ALL lists five: the FIFO, the dangling link and the
    // socket appear under no flag.
    std::vector<Case> cases = {
        {Tavo::Folder::FILES, {"B.so", "a.txt", "b.so", "link.so"}},
        {Tavo::Folder::FOLDERS, {"sub"}},
        {Tavo::Folder::ALL, {"B.so", "a.txt", "b.so", "link.so", "sub"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<std::string> names;
        Tavo::Folder::Iterator it(Path(mFolder.c_str()), c.flags);
        ASSERT_TRUE(it.isOk());
        for (; it.isOk() && !it.isEnd(); it.next()) {
            names.push_back(toStd(it.getName()));
            EXPECT_EQ(mFolder + "/" + names.back(), toStd(it.getPath()));
            // The link is classed by what it points to, so link.so answers as a file.
            EXPECT_EQ(names.back() == "sub", it.isFolder());
            EXPECT_EQ(names.back() != "sub", it.isFile());
        }
        EXPECT_EQ(c.names, names);
    }
}

TEST_F(FileTest, IteratorOverAMissingFolderIsNotOk)
{
    Tavo::Folder::Iterator it(at("absent"), Tavo::Folder::Iterator::FILES);
    EXPECT_FALSE(it.isOk());
    // A folder that cannot be read is also at its end; a loop that tests isEnd alone would take it
    // for an empty one, so isOk has to be asked too.
    EXPECT_TRUE(it.isEnd());
    EXPECT_EQ(0, it.getName().getCount());
}

} // namespace

namespace {

// Counts direct entries without descending: a subfolder adds one, whatever it holds, and "." and
// ".." are not counted. It throws if the folder cannot be opened.
int entriesIn(std::string const& folder)
{
    int entries = 0;
    for (auto const& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    return entries;
}

} // namespace

// A save the disk cannot hold, or whose target cannot be replaced, fails, leaves the target as it
// was and no temporary beside it; plain writes and page hand-backs on a full disk fail too.
TEST_F(FileTest, SavesThatCannotBeWrittenFailAndKeepTheTarget)
{
    List<String> lines;
    // 2000 lines of 24 characters and a line feed are 50000 bytes, which an empty 64 KiB disk
    // could hold; it is the filler file that leaves no room.
    for (int i = 0; i < 2000; ++i) lines.pushBackItem(String("a line of the saved file"));
    ASSERT_EQ(0, FileSystem::createFolder(at("folder.txt")));
    put("folder.txt/inside", "x");
    // A file cannot be renamed over a folder, so the save fails and has to remove its own
    // temporary; folder.txt stays the one entry.
    EXPECT_EQ(-1, File::writeLines(at("folder.txt"), lines));
    EXPECT_EQ("x", contents("folder.txt/inside"));
    EXPECT_EQ(1, entriesIn(mFolder)) << "a temporary is left";

    std::string disk = mFolder + "/disk";
    ASSERT_EQ(0, FileSystem::createFolder(Path(disk.c_str())));
    std::string old = disk + "/old.txt";
    std::string moved = mFolder + "/moved.txt";
    put("moved.txt", std::string(16384, 'm'));
    // The steps run in a forked child, whose failed expectations would not reach this process, so
    // each failing check returns its own number as the exit status. old.txt is written by the
    // first function, while there is still room.
    int r = onFullDisk(
        disk, [&] { std::ofstream(old) << "previous content\n"; },
        [&] {
            // Across file systems a move copies: a copy the disk cannot hold keeps the original.
            if (Posix::moveFile(Path(moved.c_str()), Path((disk + "/moved.txt").c_str())) != -1) return 7;
            if (std::filesystem::file_size(moved) != 16384) return 8;
            if (File::writeLines(Path(old.c_str()), lines) != -1) return 1;
            std::ifstream in(old);
            std::string first;
            std::getline(in, first);
            if (first != "previous content") return 2;
            // old.txt and the filler. A partial copy left by the failed move would be counted here
            // as well as a temporary.
            if (entriesIn(disk) != 2) return 3;
            File plain;
            // If not even an empty file can be created, the remaining steps have nothing to work
            // on and the run counts as passed.
            if (plain.open(Path((disk + "/plain").c_str()), File::Mode::OVERWRITE) != 0) return 0;
            char block[8192] = {};
            if (plain.write(block, sizeof block) != -1) return 4;
            FileStream stream(Path((disk + "/stream").c_str()), File::Mode::OVERWRITE, 8192);
            unsigned char* begin = nullptr;
            unsigned char* current = nullptr;
            unsigned char* end = nullptr;
            // A page to write is memory, so it is granted even on a full disk; the failure appears
            // when the page is handed back, which is why returnPage's status matters.
            if (stream.requestPage(0, begin, current, end, false)) return 5;
            if (stream.returnPage(begin, true) != -1) return 6;
            return 0;
        });
    if (r == 77) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(0, r) << "1 save reported, 2 target lost, 3 temporary left, 4 write reported, 5 no page, "
                       "6 page write reported, 7 move reported, 8 moved file lost";
}

// A disk that fails its write-back: a save whose data cannot be pushed to the disk fails and keeps
// the target; one whose folder entry cannot fails too, with the new content already in place.
TEST_F(FileTest, SavesTheDiskCannotPushFail)
{
    List<String> lines;
    lines.pushBackItem(String("new"));
    struct Case {
        int passing;  // pushes that go through before the fault
        char const* left;
    } cases[] = {{0, "old\n"}, {1, "new\n"}};
    // With 0 passing, the push of the new data fails and the target is not replaced. With 1, the
    // data goes through and the push of the folder entry fails after the replacement. So -1 from
    // writeLines does not prove that the old content is still there.
    for (Case const& c : cases) {
        put("saved.txt", "old\n");
        FileSystem::setSyncFault(EIO, c.passing);
        Status saved = File::writeLines(at("saved.txt"), lines);
        // The fault stays set until it is cleared, so this comes before the checks and the next
        // round.
        FileSystem::setSyncFault(0);
        EXPECT_EQ(-1, int(saved)) << c.passing;
        EXPECT_EQ(c.left, contents("saved.txt")) << c.passing;
        EXPECT_EQ(1, entriesIn(mFolder)) << "a temporary is left";
    }
}

// A read the file refuses (a failing disk's EIO; /proc/self/mem refuses a read at an address that is
// not mapped) is an error naming the file, not the end of its data, and no page follows it.
TEST_F(FileTest, AReadTheFileRefusesIsAnErrorNotItsEnd)
{
    // The capture is one shared instance; lines logged by earlier tests would otherwise be counted
    // below.
    LogTest::Capture::instance().clear();
    Log::enable(String("test.capture"), String("*"), 15);
    // Opening succeeds; the first read, at address 0, is what fails.
    FileStream stream(Path("/proc/self/mem"), File::Mode::READ, 4096);
    ASSERT_TRUE(stream.isOpen());
    EXPECT_EQ(0, int(stream.getReadStatus()));
    Reader reader(&stream);
    char c = 0;
    EXPECT_EQ(-1, int(reader.readItem(c)));
    EXPECT_EQ(-1, int(reader.readItem(c))) << "asked again, a failed file gives no page";
    // The reader outlives the stream's next opening, so it is detached here.
    reader.setStreamSource(nullptr);
    // readItem returns -1 for a failure and for the end alike. The stream's read status tells them
    // apart, and it outlasts the reader.
    EXPECT_EQ(-1, int(stream.getReadStatus()));
    std::vector<std::string> errors;
    for (LogTest::Line const& line : LogTest::Capture::instance().lines())
        if (line.level == Log::ERROR) errors.push_back(line.text);
    // Two reads were tried but one error is logged: the second is refused without another report.
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("Cannot read /proc/self/mem: Input/output error")) << errors[0];

    // Opened again, the file starts over.
    put("plain.txt", "x");
    ASSERT_EQ(0, int(stream.open(at("plain.txt"), File::Mode::READ)));
    EXPECT_EQ(0, int(stream.getReadStatus()));
}

// A name the temporary of a save would take is never taken over: a file already there (or a link
// planted to another file) is left as it is, and the save gets another name.
TEST_F(FileTest, TemporariesNeverTakeOverAnExistingName)
{
    Path probe;
    // Made just to learn the naming, then deleted; the counter moves on all the same.
    ASSERT_EQ(0, FileSystem::makeTemporaryFor(at("target.txt"), probe));
    std::string name(probe.get());
    ASSERT_EQ(0, FileSystem::deleteFile(probe));
    // The next names differ from this one only in the counter at their end.
    size_t dot = name.rfind(".tmp");
    // The search starts left of the dot in ".tmp". For a name ending in ".7.tmp" counterAt is the
    // position of the 7, the number is one digit long and next becomes 8, so 8 to 12 get planted.
    size_t counterAt = name.rfind('.', dot - 1) + 1;
    unsigned next = static_cast<unsigned>(std::stoul(name.substr(counterAt, dot - counterAt))) + 1;
    put("victim.txt", "not to be touched");
    std::vector<std::string> planted;
    for (unsigned i = 0; i < 5; ++i) {
        planted.push_back(name.substr(0, counterAt) + std::to_string(next + i) + ".tmp");
        ASSERT_EQ(0, symlink((mFolder + "/victim.txt").c_str(), planted.back().c_str()));
    }
    Path temporary;
    // Five names in a row are taken, and the call must still succeed with a further one. Opening a
    // link instead of refusing it could empty victim.txt.
    ASSERT_EQ(0, FileSystem::makeTemporaryFor(at("target.txt"), temporary));
    for (std::string const& p : planted) EXPECT_NE(p, std::string(temporary.get()));
    EXPECT_EQ("not to be touched", contents("victim.txt"));
}

// A start-up file is read to its bound even when its size said less (a file of /proc says 0, a
// file may grow while it is read): more is refused, not passed on.
TEST_F(FileTest, StartupFileThatHoldsMoreThanItsBoundIsRefused)
{
    String content;
    // The file is longer than 64 bytes, so the call fails and content stays empty instead of
    // holding the first 64.
    EXPECT_EQ(-1, File::readStartupFile(Path("/proc/self/status"), content, 64));
    EXPECT_EQ(0, content.getCount());
    EXPECT_EQ(0, File::readStartupFile(Path("/proc/self/status"), content, 1 << 20));
    // Confirms that the file really exceeds the first bound, so the refusal above was due to the
    // bound.
    EXPECT_GT(content.getCount(), 64);
}

// A written page handed back with an end beyond the page writes nothing from outside it.
TEST_F(FileTest, PageHandedBackBeyondItsEndIsRefused)
{
    FileStream stream(at("page.bin"), File::Mode::OVERWRITE, 64);
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    ASSERT_FALSE(stream.requestPage(0, page, current, end, false));
    ASSERT_EQ(64, end - page);
    // One byte past the 64-byte page. The hand-back is refused whole and not cut to 64, so the
    // file is still empty after the close.
    EXPECT_EQ(-1, stream.returnPartialPage(page, page + 65, true));
    stream.close();
    EXPECT_EQ("", contents("page.bin"));
}
