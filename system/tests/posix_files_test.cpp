// Posix file and environment helpers and FileSystem::getModificationTime, in a temporary folder
// removed afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/DateTime.h"
#include "system/File.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/String.h"

namespace {

namespace fs = std::filesystem;

// Runs the Posix file helpers on real files in a fresh folder for each fixture test. A test builds
// its input with put() or std::filesystem, calls the helper, and then mostly looks at the disk
// itself, so the returned status is not the only evidence. Moves between file systems use a second
// folder, mOther, and skip when none can be made. Failing disk writes are simulated by a sync
// fault, which is static state and has to be cleared right after the move.
std::string toStd(String const& text) { return std::string(text.get(), size_t(text.getCount())); }

class PosixFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tavo_posix_files_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw for a file system error, so a failed
        // clean-up does not turn into a test failure.
        std::error_code ignored;
        fs::remove_all(mFolder, ignored);
        if (!mOther.empty()) fs::remove_all(mOther, ignored);
    }

    std::string at(std::string const& name) const { return mFolder + "/" + name; }
    static Path path(std::string const& text) { return Path(text.c_str()); }

    static void put(std::string const& file, std::string const& text)
    {
        // Creates the missing parents, so a test can name a deep file directly.
        fs::create_directories(fs::path(file).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the helper under test runs.
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string contents(std::string const& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Makes mOther, a folder on another file system than mFolder; false when there is none.
    bool makeOtherFileSystemFolder()
    {
        struct stat here;
        struct stat there;
        // Equal st_dev values mean one file system, where a plain rename would do and the copying
        // path would not be reached.
        if (stat(mFolder.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || there.st_dev == here.st_dev)
            return false;
        char pattern[] = "/dev/shm/tavo_posix_files_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        // Set only once the folder exists, so TearDown removes nothing this test did not create.
        mOther = pattern;
        return true;
    }

    std::string mFolder;
    std::string mOther;
};

TEST(PosixEnvironment, SetEnvAndCurrentFolder)
{
    ASSERT_EQ(0, Posix::setEnv(String("TAVO_POSIX_TEST"), String("a b=c")));
    EXPECT_EQ(String("a b=c"), Posix::getEnv(String("TAVO_POSIX_TEST")));
    ASSERT_EQ(0, Posix::setEnv(String("TAVO_POSIX_TEST"), String("")));
    EXPECT_EQ(String(""), Posix::getEnv(String("TAVO_POSIX_TEST")));
    EXPECT_EQ(-1, Posix::setEnv(String(""), String("x")));
    EXPECT_EQ(-1, Posix::setEnv(String("A=B"), String("x")));
    // Joining name and value into "A=B=x" would define A as "B=x"; the refused call must not leave
    // that behind.
    EXPECT_EQ(nullptr, getenv("A"));
    unsetenv("TAVO_POSIX_TEST");

    // The starting text shows that the result replaces the path and is not appended to it.
    Path folder("unchanged");
    ASSERT_EQ(0, Posix::getCurrentFolder(folder));
    EXPECT_EQ(fs::current_path().string(), toStd(folder));
}

// Writes to stderr because that is the stream a death test matches its pattern against.
void announceExit() { fputs("atexit handler ran", stderr); }

TEST(PosixQuitDeathTest, QuitApplicationExitsWithTheCodeAndRunsAtExitHandlers)
{
    // The statement runs in a child process, so neither the exit nor the registered handler
    // touches the test program.
    EXPECT_EXIT(
        {
            atexit(announceExit);
            Posix::quitApplication(7);
        },
        testing::ExitedWithCode(7), "atexit handler ran");
}

TEST_F(PosixFilesTest, ExistsAndDeleteFile)
{
    put(at("file"), "x");
    fs::create_directory(at("folder"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    EXPECT_TRUE(Posix::fileExists(path(at("file"))));
    EXPECT_TRUE(Posix::fileExists(path(at("folder"))));
    EXPECT_TRUE(Posix::fileExists(path(at("dangling"))));  // the entry exists
    EXPECT_FALSE(Posix::fileExists(path(at("missing"))));
    EXPECT_FALSE(Posix::fileExists(Path()));

    EXPECT_EQ(0, Posix::deleteFile(path(at("file"))));
    EXPECT_FALSE(fs::exists(at("file")));
    // A missing file is an error here, whereas deleteFolder() counts a missing folder as success.
    EXPECT_EQ(-1, Posix::deleteFile(path(at("file"))));
    EXPECT_EQ(-1, Posix::deleteFile(path(at("folder"))));
    EXPECT_TRUE(fs::is_directory(at("folder")));
    // The link itself is removed, although its target does not exist.
    EXPECT_EQ(0, Posix::deleteFile(path(at("dangling"))));
}

TEST_F(PosixFilesTest, DeleteFolderRemovesTheTreeAndNothingOutsideIt)
{
    put(at("tree/a.txt"), "a");
    put(at("tree/sub/deeper/b.txt"), "b");
    fs::create_directories(at("tree/empty"));
    put(at("outside/keep.txt"), "keep");
    // Links inside the tree lead outside: they go, what they point to stays.
    fs::create_directory_symlink(at("outside"), at("tree/sub/linkToFolder"));
    fs::create_symlink(at("outside/keep.txt"), at("tree/linkToFile"));
    chmod(at("tree/sub/deeper/b.txt").c_str(), 0);  // a read-only file inside is still removed

    EXPECT_EQ(0, Posix::deleteFolder(path(at("tree/"))));
    // symlink_status does not follow links, so even a dangling link left at this name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
    EXPECT_EQ("keep", contents(at("outside/keep.txt")));

    // Missing is success; a file is not a folder and stays.
    EXPECT_EQ(0, Posix::deleteFolder(path(at("tree"))));
    EXPECT_EQ(-1, Posix::deleteFolder(path(at("outside/keep.txt"))));
    EXPECT_TRUE(fs::exists(at("outside/keep.txt")));
    EXPECT_EQ(-1, Posix::deleteFolder(Path()));

    // A link to a folder, given as the folder to delete: the link goes, the target stays.
    fs::create_directory_symlink(at("outside"), at("link"));
    // With the slash at the end, path resolution would follow the link to its target, so the
    // helper has to deal with the slash to remove the link itself.
    EXPECT_EQ(0, Posix::deleteFolder(path(at("link") + "/")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
    EXPECT_EQ("keep", contents(at("outside/keep.txt")));
}

TEST_F(PosixFilesTest, DeleteFolderReportsWhatCannotBeRemoved)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    put(at("tree/locked/file"), "x");
    put(at("tree/free"), "y");
    chmod(at("tree/locked").c_str(), 0500);  // its entries cannot be removed
    EXPECT_EQ(-1, Posix::deleteFolder(path(at("tree"))));
    // One entry that cannot be removed does not end the work: the locked file stays, its removable
    // neighbour "free" goes, and the result is still -1.
    EXPECT_TRUE(fs::exists(at("tree/locked/file")));
    EXPECT_FALSE(fs::exists(at("tree/free")));
    // Gives the write permission back, without which TearDown could not empty the folder.
    chmod(at("tree/locked").c_str(), 0700);
}

TEST_F(PosixFilesTest, CreateDirectoryIsRecursive)
{
    EXPECT_EQ(0, Posix::createDirectory(path(at("a/b/c"))));
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    // A folder that already exists is success, also with a slash at the end.
    EXPECT_EQ(0, Posix::createDirectory(path(at("a/b/c/"))));
    put(at("file"), "x");
    // A file is refused both as the final name and as a folder on the way to it.
    EXPECT_EQ(-1, Posix::createDirectory(path(at("file"))));
    EXPECT_EQ(-1, Posix::createDirectory(path(at("file/below"))));
}

TEST_F(PosixFilesTest, MoveFileRenamesAndReplaces)
{
    put(at("from.log"), "new");
    put(at("to.log"), "old");
    EXPECT_EQ(0, Posix::moveFile(path(at("from.log")), path(at("to.log"))));
    EXPECT_FALSE(fs::exists(at("from.log")));
    EXPECT_EQ("new", contents(at("to.log")));
    EXPECT_EQ(-1, Posix::moveFile(path(at("from.log")), path(at("again.log"))));
    // Missing destination folders are not created, and the failed move leaves the source with its
    // contents.
    EXPECT_EQ(-1, Posix::moveFile(path(at("to.log")), path(at("no/such/folder/x"))));
    EXPECT_EQ("new", contents(at("to.log")));

    put(at("dir/inner"), "i");
    EXPECT_EQ(0, Posix::moveFile(path(at("dir")), path(at("moved"))));
    EXPECT_EQ("i", contents(at("moved/inner")));
}

// The moved file's data cannot be pushed to the disk: it is not renamed over the file it replaces.
TEST_F(PosixFilesTest, MoveWhoseDataCannotReachTheDiskKeepsBothFiles)
{
    put(at("from.log"), "new");
    put(at("to.log"), "old");
    FileSystem::setSyncFault(EIO);
    Status moved = Posix::moveFile(path(at("from.log")), path(at("to.log")));
    // Cleared before the checks, so a failing one cannot carry the fault into later tests.
    FileSystem::setSyncFault(0);
    EXPECT_EQ(-1, int(moved));
    EXPECT_EQ("new", contents(at("from.log")));
    EXPECT_EQ("old", contents(at("to.log")));
}

TEST_F(PosixFilesTest, MoveFileAcrossFileSystemsCopiesThenRemoves)
{
    if (!makeOtherFileSystemFolder()) GTEST_SKIP() << "no second file system at /dev/shm";

    // 300003 bytes with a distinct ending, so a copy that stops early or loses its last piece does
    // not compare equal.
    std::string big(300000, 'q');
    big += "end";
    put(at("big.bin"), big);
    // A mode set on purpose, to show below that the copy takes over the permissions and not just
    // the data.
    chmod(at("big.bin").c_str(), 0640);
    put(mOther + "/big.bin", "to be replaced");
    ASSERT_EQ(0, Posix::moveFile(path(at("big.bin")), path(mOther + "/big.bin")));
    EXPECT_FALSE(fs::exists(at("big.bin")));
    EXPECT_EQ(big, contents(mOther + "/big.bin"));
    struct stat moved;
    ASSERT_EQ(0, stat((mOther + "/big.bin").c_str(), &moved));
    EXPECT_EQ(0640u, moved.st_mode & 0777);
    // Nothing but the moved file is left: the temporary copy was renamed.
    int entries = 0;
    for (auto const& entry : fs::directory_iterator(mOther)) entries += entry.is_regular_file();
    EXPECT_EQ(1, entries);

    // A folder cannot cross: it stays where it was.
    put(at("dir/inner"), "i");
    EXPECT_EQ(-1, Posix::moveFile(path(at("dir")), path(mOther + "/dir")));
    EXPECT_EQ("i", contents(at("dir/inner")));
    EXPECT_FALSE(fs::exists(mOther + "/dir"));
}

// The copy's folder entry cannot be pushed to the disk (the original's and the copy's data could):
// the original stays, the copy goes.
TEST_F(PosixFilesTest, MoveAcrossFileSystemsWhoseCopyCannotReachTheDiskKeepsTheOriginal)
{
    if (!makeOtherFileSystemFolder()) GTEST_SKIP() << "no second file system at /dev/shm";
    put(at("kept.bin"), "the original");
    // The 2 lets two syncs succeed, the original's data and the copy's, so the error strikes at
    // the folder entry.
    FileSystem::setSyncFault(EIO, 2);
    Status moved = Posix::moveFile(path(at("kept.bin")), path(mOther + "/kept.bin"));
    FileSystem::setSyncFault(0);
    EXPECT_EQ(-1, int(moved));
    EXPECT_EQ("the original", contents(at("kept.bin")));
    // An empty folder rules out a leftover temporary file as well as the finished copy.
    EXPECT_TRUE(fs::is_empty(mOther));
}

TEST_F(PosixFilesTest, ModificationTimeOfFilesAndFolders)
{
    put(at("file"), "x");
    // The first entry is the access time, the second the modification time. They differ so that
    // reading the wrong one fails, and the half second is dropped: 1234567890.5 becomes
    // 1234567890.
    timespec times[2] = {{1000000000, 0}, {1234567890, 500000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, at("file").c_str(), times, 0));
    DateTime time;
    ASSERT_EQ(0, FileSystem::getModificationTime(path(at("file")), time));
    EXPECT_EQ(1234567890u, time.getTime());

    DateTime now = DateTime::getCurrent();
    ASSERT_EQ(0, FileSystem::getModificationTime(path(mFolder), time));
    // The folder was made moments ago; the minute of tolerance absorbs a slow run.
    EXPECT_LE(std::abs(time.getDeltaSeconds(now)), 60);

    // A failed call must leave the caller's value alone, so it starts with a recognisable 42.
    DateTime unchanged(42);
    EXPECT_EQ(-1, FileSystem::getModificationTime(path(at("missing")), unchanged));
    EXPECT_EQ(-1, FileSystem::getModificationTime(Path(), unchanged));
    EXPECT_EQ(DateTime(42), unchanged);
}

}  // namespace
