// Path: the join rule, parents, extensions and basenames, makeAbsolute (undo on failure, reaching
// "/"), environment expansion, the process folders and the Posix/Linux executable helpers.
#include "system/Path.h"
#include "system/Posix.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Most tests walk a table of inputs and expected results, the others drive a helper directly, and
// strings are compared as C strings through get(). In the table loops SCOPED_TRACE names the row,
// so a failed EXPECT points at its input while the remaining rows still run. The environment tests
// change the variables of the test process and unset them at the end. The process folder test sets
// process-wide paths and leaves them set, so its first check holds only if nothing in the same
// process has set the module path before.
struct JoinCase {
    char const* left;
    char const* name;
    char const* joined;
};

TEST(Path, JoinRule)
{
    // Slashes on both sides of the seam collapse into one: "/opt/tavo//" and "/x" give
    // "/opt/tavo/x". An empty left side adds no separator, so "settings.json" stays relative
    // instead of landing under "/".
    const JoinCase cases[] = {
        {"", "settings.json", "settings.json"},
        {"/opt/tavo", "settings.json", "/opt/tavo/settings.json"},
        {"/opt/tavo/", "settings.json", "/opt/tavo/settings.json"},
        {"/opt/tavo/", "/settings.json", "/opt/tavo/settings.json"},
        {"/opt/tavo//", "/x", "/opt/tavo/x"},
        {"/opt/tavo", "/x", "/opt/tavo/x"},
        {"/", "x", "/x"},
        {"/", "/x", "/x"},
        {"", "/x", "/x"},
        {"modules", "Services", "modules/Services"},
        {"a", "b/c", "a/b/c"},
    };
    for (JoinCase const& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " + " + c.name);
        // Each row goes through operator+ with a C string, operator+ with a String, and append(),
        // so the three cannot drift apart in how they treat slashes.
        EXPECT_STREQ((Path(c.left) + c.name).get(), c.joined);
        EXPECT_STREQ((Path(c.left) + String(c.name)).get(), c.joined);
        Path p(c.left);
        p.append(String(c.name));
        EXPECT_STREQ(p.get(), c.joined);
    }
    Path p("a");
    p += "b";  // the String operator stays a plain append
    EXPECT_STREQ(p.get(), "ab");
}

TEST(Path, ParentAndAbsolute)
{
    // A trailing slash is not a component of its own: "/home/model/" has the parent "/home", not
    // "/home/model". "/" is its own parent while a single relative name ends at the empty path, so
    // a loop that climbs with getParent() has to stop on both.
    const std::pair<char const*, char const*> cases[] = {
        {"/home/model", "/home"}, {"/home", "/"},   {"/", "/"}, {"x", ""},
        {"/home/model/", "/home"}, {"/home/", "/"}, {"a/b", "a"}, {"", ""},
    };
    for (auto const& [path, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_STREQ(Path(path).getParent().get(), parent);
    }
    EXPECT_TRUE(Path("/x").isAbsolute());
    EXPECT_FALSE(Path("x/y").isAbsolute());
    EXPECT_FALSE(Path("").isAbsolute());
}

// A path and the three names taken from it. In each row withoutExtension followed by extension
// gives basename.
struct NameCase {
    char const* path;
    char const* extension;
    char const* withoutExtension;
    char const* basename;
};

TEST(Path, ExtensionsAndBasenames)
{
    // The extension starts at the last dot of the last component and includes it, so
    // "archive.tar.gz" gives ".gz" and the dot in "/a.b/c" does not count. A leading dot, as in
    // ".profile", belongs to the name.
    const NameCase cases[] = {
        {"/data/grid.xlsx", ".xlsx", "grid", "grid.xlsx"},
        {"libX.so", ".so", "libX", "libX.so"},
        {"Gridlet.log", ".log", "Gridlet", "Gridlet.log"},
        {"/a.b/c", "", "c", "c"},
        {"/home/.profile", "", ".profile", ".profile"},
        {"archive.tar.gz", ".gz", "archive.tar", "archive.tar.gz"},
        {"/data/folder/", "", "folder", "folder"},
        {"", "", "", ""},
        {"/", "", "", ""},
    };
    for (NameCase const& c : cases) {
        SCOPED_TRACE(c.path);
        Path p(c.path);
        EXPECT_STREQ(p.getExtension().get(), c.extension);
        EXPECT_STREQ(p.getFilenameWithoutExtension().get(), c.withoutExtension);
        EXPECT_STREQ(p.getBasename().get(), c.basename);
    }
}

TEST(Path, SetExtension)
{
    Path log("/var/Gridlet.log");
    // Only ".log" is replaced, and the new text is taken whole, so the argument has to bring its
    // own dot.
    log.setExtension(String(".old.log"));
    EXPECT_STREQ(log.get(), "/var/Gridlet.old.log");
    Path bare("/a.b/c");
    bare.setExtension(String(".txt"));
    EXPECT_STREQ(bare.get(), "/a.b/c.txt");
    Path drop("x.so");
    // An empty extension removes the old one together with its dot.
    drop.setExtension(String());
    EXPECT_STREQ(drop.get(), "x");
}

// The expected return value and the text left in the path; where result is false, after equals
// path.
struct AbsoluteCase {
    char const* path;
    char const* base;
    bool result;
    char const* after;
};

TEST(Path, MakeAbsolute)
{
    // Each ".." takes one folder off the base: "../../x" against "/a/b/c" drops c, then b, and
    // gives "/a/x". An empty path yields the base with a closing slash.
    const AbsoluteCase cases[] = {
        {"x", "/base", true, "/base/x"},
        {"x", "/base/", true, "/base/x"},
        {"./././x", "/base", true, "/base/x"},
        {".//x", "/base//", true, "/base/x"},
        {"/abs", "/base", true, "/abs"},
        {"x", "rel", false, "x"},
        {"../x", "/a/b", true, "/a/x"},
        {"../../x", "/a/b/c", true, "/a/x"},
        {"./../x", "/a/b", true, "/a/x"},
        {"", "/base", true, "/base/"},
        // Reaching "/" is fine...
        {"../x", "/a", true, "/x"},
        {"../../x", "/a/b", true, "/x"},
        // ...going above it fails and leaves the path exactly as it was.
        {"../../x", "/a", false, "../../x"},
        {"./../../x", "/a", false, "./../../x"},
        {"../x", "/", false, "../x"},
    };
    for (AbsoluteCase const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.base);
        Path p(c.path);
        EXPECT_EQ(p.makeAbsolute(Path(c.base)), c.result);
        EXPECT_STREQ(p.get(), c.after);
    }
}

TEST(Path, ExpandEnvVars)
{
    // Both names are put into a known state first, so the results do not depend on the environment
    // the test was started with.
    setenv("TAVO_PATH_TEST_A", "/opt/a", 1);
    unsetenv("TAVO_PATH_TEST_UNSET");
    // Without braces the name runs up to the "/", so text that follows directly, as in "lib",
    // needs them. An unset variable expands to nothing and both slashes around it stay. A "$" with
    // no usable name and an unclosed or empty brace are left as written.
    const std::pair<char const*, char const*> cases[] = {
        {"$TAVO_PATH_TEST_A/lib", "/opt/a/lib"},
        {"${TAVO_PATH_TEST_A}lib", "/opt/alib"},
        {"x/$TAVO_PATH_TEST_UNSET/y", "x//y"},
        {"cost$$", "cost$"},
        {"a$", "a$"},
        {"a$/b", "a$/b"},
        {"${TAVO_PATH_TEST_A", "${TAVO_PATH_TEST_A"},
        {"x${}y", "x${}y"},
        {"plain", "plain"},
    };
    for (auto const& [text, expanded] : cases) {
        SCOPED_TRACE(text);
        Path p(text);
        p.expandEnvVars();
        EXPECT_STREQ(p.get(), expanded);
    }
    unsetenv("TAVO_PATH_TEST_A");
}

TEST(Path, ProcessFolders)
{
    // Before anything sets them the folders are empty; the data path then follows the root.
    EXPECT_TRUE(Path::getModulePath().isEmpty());
    Path::setRootPath(Path("/opt/tavo"));
    Path::setModulePath(Path("/opt/tavo"));
    Path::setKernelModulePath(Path("/usr/tavort/modules"));
    Path::initializeCommonPaths();
    EXPECT_STREQ(Path::getRootPath().get(), "/opt/tavo");
    EXPECT_STREQ(Path::getModulePath().get(), "/opt/tavo");
    EXPECT_STREQ(Path::getKernelModulePath().get(), "/usr/tavort/modules");
    EXPECT_STREQ(Path::getDataPath().get(), "/opt/tavo");
    // A data path set explicitly survives another initializeCommonPaths(): the root is a fallback,
    // not an overwrite.
    Path::setDataPath(Path("/data"));
    Path::initializeCommonPaths();
    EXPECT_STREQ(Path::getDataPath().get(), "/data");
}

TEST(Posix, ExecutableFolderAndFiles)
{
    Path exe = Linux::getProcessFilename();
    ASSERT_FALSE(exe.isEmpty());
    // This ties the test to the name of its own executable, so renaming the build target means
    // changing this string.
    EXPECT_STREQ(exe.getBasename().get(), "path_test");
    Path folder;
    EXPECT_EQ(Posix::getProcessModulePath(folder), STATUS_SUCCESS);
    EXPECT_STREQ(folder.get(), exe.getParent().get());
    EXPECT_STREQ(Linux::getProcessFolder().get(), folder.get());
    EXPECT_TRUE(Posix::isFolder(folder));
    EXPECT_TRUE(folder.isFolder());
    EXPECT_FALSE(Posix::isFolder(exe));
    EXPECT_FALSE(Posix::isFolder(Path("/nonexistent/tavo/folder")));
    EXPECT_FALSE(Posix::isFolder(Path()));
}

TEST(Posix, EnvironmentAndProcess)
{
    setenv("TAVO_POSIX_TEST", "value", 1);
    EXPECT_STREQ(Posix::getEnv(String("TAVO_POSIX_TEST")).get(), "value");
    unsetenv("TAVO_POSIX_TEST");
    // An unset name and an empty name both come back as an empty String, not as an error.
    EXPECT_TRUE(Posix::getEnv(String("TAVO_POSIX_TEST")).isEmpty());
    EXPECT_TRUE(Posix::getEnv(String()).isEmpty());
    EXPECT_EQ(Posix::getProcessId(), getpid());
    EXPECT_STREQ(Posix::getLibExtension().get(), ".so");

    Posix::initApplicationTime();
    U64 origin = Posix::getApplicationTimeOrigin();
    EXPECT_NE(origin, 0u);
    // Lets the clock move on, so that a second recording would show up as a different origin.
    usleep(1000);
    Posix::initApplicationTime();  // only the first call records
    EXPECT_EQ(Posix::getApplicationTimeOrigin(), origin);
}

}  // namespace
