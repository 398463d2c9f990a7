// Model and host utilities: partition names, the block-diagram and subsystem-table readers, field
// comparison, text helpers, the list, the environment helpers and the file utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "executive/TavoConvert.h"
#include "executive/TavoEnvUtils.h"
#include "executive/TavoFileUtils.h"
#include "executive/TavoListUtils.h"
#include "executive/TavoModelHostUtils.h"
#include "executive/TavoModelUtils.h"
#include "executive/TavoPyTestUtils.h"
#include "system/File.h"

namespace {

// Calls the model, text, list, environment and file helpers directly and checks their return
// codes, the buffers they fill and what they leave on disk. Tests that need files run in a fixture
// that makes a temporary folder: they write an input with writeFile, pass its path to a helper,
// then look at the result through readFile and entries. Many cases sit in small tables whose loop
// prints the input on a failure. Some state belongs to the whole process, namely environment
// variables and the injected sync fault, so a test that changes it has to put it back before the
// next one runs.
void writeFile(const std::string& path, const std::string& content)
{
    // The stream is closed when the function returns, so a helper that opens the path next sees
    // the whole content. Opening also truncates, so writing a path twice replaces the first text.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Splits strings laid end to end and closed by an empty one: the bytes sm_m, NUL, ss_a, NUL, NUL
// give {"sm_m", "ss_a"}. A null list gives an empty vector.
std::vector<std::string> names(const char* list)
{
    std::vector<std::string> out;
    // Stepping by strlen + 1 lands on the first byte after the terminator. The closing empty
    // string is what stops the loop; without it the walk would run past the block.
    for (const char* p = list; p != nullptr && *p != '\0'; p += strlen(p) + 1) out.push_back(p);
    return out;
}

}  // namespace

// A temporary model folder, removed with everything in it.
class ModelFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/tavo_model_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // The path keeps a trailing slash because the tests append file names to it directly and
        // hand it as it is to the table lookups.
        mDir = std::string(dir) + "/";
        // The lookups are given the folder and the model name "grid" and find their table at
        // Tvcommon/grid.subsys below it.
        mkdir((mDir + "Tvcommon").c_str(), 0700);
    }
    // rmdir removes empty folders only, so the files go first, then Tvcommon, then the folder
    // itself. A test that writes a file under a new name must add it to this list, or the folder
    // stays behind. Names a test did not create make unlink fail, which is ignored.
    void TearDown() override
    {
        for (const char* f : {"Tvcommon/grid.subsys", "grid.mdl", "text.txt", "kept.txt"}) unlink((mDir + f).c_str());
        rmdir((mDir + "Tvcommon").c_str());
        rmdir(mDir.c_str());
    }
    // Replaces the whole table, so a test can call it several times and each lookup sees just the
    // latest rows.
    void table(const std::string& content) { writeFile(mDir + "Tvcommon/grid.subsys", content); }
    // The names in the folder, sorted, dot files left out.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(mDir.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        // readdir returns names in no fixed order, so they are sorted for comparison with a
        // literal vector. The order is by byte value: "Tvcommon" comes before "text.txt" because
        // capitals sort first.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string mDir;
};

// The name is what stands before an underscore, a number and an sm, sc or ss part, in lower case.
// When several places could match, the last one counts: "a_b2_sm_x_4_ss_y" is cut before
// "_4_ss_y". "3_sm_x" has no underscore before its number and does not match, while "_3_sm_x"
// matches with nothing in front and gives an empty name.
TEST(ModelNamesTest, OriginalModelName)
{
    struct Case {
        const char* source;
        const char* expected;  // "<unchanged>" when the destination is left alone
    } cases[] = {
        {"Grid_12_SM_Plant", "grid"},   {"grid_1_ss_load", "grid"},    {"my_grid_3_sc_console", "my_grid"},
        {"grid_sm_x", "<unchanged>"},   {"3_sm_x", "<unchanged>"},     {"_3_sm_x", ""},
        {"a_b2_sm_x_4_ss_y", "a_b2_sm_x"}, {"plain", "<unchanged>"},
    };
    for (const Case& c : cases) {
        // The marker is put back for each row, which tells a call that wrote nothing from one that
        // wrote an empty string.
        char dest[64] = "<unchanged>";
        FindOriginalModelName(c.source, dest, sizeof dest);
        EXPECT_STREQ(dest, c.expected) << c.source;
    }
    // Three bytes hold two characters and the terminator, so "grid" is cut to "gr".
    char small[3] = "";
    FindOriginalModelName("Grid_1_sm_x", small, sizeof small);
    EXPECT_STREQ(small, "gr");
}

// With 1 as the second argument the sm_ part is found and an ss_ name is refused; with 0 the ss_
// name is found. Capital SM does not count, unlike in FindOriginalModelName, which accepts it.
TEST(ModelNamesTest, SubsystemNameIsCaseSensitive)
{
    char out[64];
    EXPECT_EQ(FindSubSysName("Grid_1_SM_Plant", 1, out, sizeof out), nullptr);
    // A fatal check, because the buffer starts uninitialised and must not be read if the call
    // found nothing.
    ASSERT_NE(FindSubSysName("grid_2_ss_load", 0, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "ss_load");
    ASSERT_NE(FindSubSysName("grid_1_sm_plant", 1, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "sm_plant");
    EXPECT_EQ(FindSubSysName("grid_2_ss_load", 1, out, sizeof out), nullptr);
}

// The file lists ss_a before sm_m, yet sm_m comes out first and the others keep their file order.
// The Gain block shows that the block type counts and not just the name, the sc_c block that tabs
// may separate key and value, and the blocks named "x" and "ab" do not reach the list.
TEST_F(ModelFolderTest, OrderedSubsystemListPutsTheMasterFirst)
{
    writeFile(mDir + "grid.mdl",
              "Model {\n"
              "  Block {\n    BlockType SubSystem\n    Name \"ss_a\"\n  }\n"
              "  Block {\n    BlockType SubSystem\n    Name \"sm_m\"\n  }\n"
              "  Block {\n    BlockType Gain\n    Name \"ss_notasubsystem\"\n  }\n"
              "  Block {\n    BlockType SubSystem\n\tName\t\"sc_c\"\n  }\n"
              "  Block {\n    BlockType SubSystem\n    Name \"x\"\n  }\n"
              "  Block {\n    BlockType SubSystem\n    Name \"ab\"\n  }\n"
              "}\n");
    char* list = nullptr;
    std::string path = mDir + "grid.mdl";
    ASSERT_EQ(GetOrderedSubsysListFromMdl(path.data(), &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"sm_m", "ss_a", "sc_c"}));
    // The list is heap memory that the caller releases with free.
    free(list);

    // A line of 1100 characters is refused with -2. The pointer still holds the freed address at
    // this point, so the null check after the call proves that the function resets it on failure
    // too.
    writeFile(mDir + "grid.mdl", "Model {\n" + std::string(1100, 'z') + "\n}\n");
    EXPECT_EQ(GetOrderedSubsysListFromMdl(path.data(), &list), -2);
    EXPECT_EQ(list, nullptr);
    // A model without subsystems is a success with a null list, so callers must test the pointer
    // as well as the result.
    writeFile(mDir + "grid.mdl", "Model {\n}\n");
    EXPECT_EQ(GetOrderedSubsysListFromMdl(path.data(), &list), 0);
    EXPECT_EQ(list, nullptr);
    std::string missing = mDir + "none.mdl";
    EXPECT_EQ(GetOrderedSubsysListFromMdl(missing.data(), &list), -1);
}

// A row holds a path ending in the subsystem name, an external name and a node number, separated
// by commas. A backslash keeps a comma inside its field: the row for ss_a\,b is found by asking
// for "ss_a,b" and gives 7.
TEST_F(ModelFolderTest, SubsystemTableLookups)
{
    table("top/sm_master,ext_m,1\n"
          "top/ss_a\\,b,ext\\,a,7\n"
          "top/ss_zero,ext_z,0\n"
          "top/ss_noext,,5\n"
          "top/SC_console,console\\,ext,3\n");
    const char* dir = mDir.c_str();
    EXPECT_EQ(SubSysNameToNodeID("grid", dir, "ss_a,b"), 7);
    EXPECT_EQ(SubSysNameToNodeID("grid", dir, "ss_zero"), -1);   // node 0
    EXPECT_EQ(SubSysNameToNodeID("grid", dir, "ss_noext"), -1);  // empty field 2
    EXPECT_EQ(SubSysNameToNodeID("grid", dir, "ss_none"), -1);
    EXPECT_EQ(ExtSubSysNameToNodeID("grid", dir, "ext,a"), 7);
    EXPECT_EQ(ExtSubSysNameToNodeID("grid", dir, "ext_m"), 1);
    // The master is the sm_master row, whose last field is 1.
    EXPECT_EQ(GetSysMasterNodeID("grid", dir), 1);
    char console[64];
    // The name lookups above compare unescaped text, but this getter copies the field with its
    // backslash still in it.
    EXPECT_EQ(GetConsoleExtName("grid", dir, console, sizeof console), 0);
    EXPECT_STREQ(console, "console\\,ext");  // as written
    // Truncation is not reported: four bytes take "con" and the terminator, and the result is
    // still 0.
    char small[4];
    EXPECT_EQ(GetConsoleExtName("grid", dir, small, sizeof small), 0);
    EXPECT_STREQ(small, "con");
    // Without a table file the console getter returns 13, while the node lookup below returns -1
    // as it does for an unknown name.
    EXPECT_EQ(GetConsoleExtName("nomodel", dir, console, sizeof console), 13);
    EXPECT_EQ(SubSysNameToNodeID("nomodel", dir, "ss_a,b"), -1);
}

// Rows before a bad line are still found; rows after it are not reached. A lookup can therefore
// fail for a well-formed row because of an earlier line.
TEST_F(ModelFolderTest, MalformedLinesEndTheSearch)
{
    table("top/ss_first,e,2\n"
          "no separator here\n"
          "top/ss_later,e,9\n");
    EXPECT_EQ(SubSysNameToNodeID("grid", mDir.c_str(), "ss_first"), 2);
    EXPECT_EQ(SubSysNameToNodeID("grid", mDir.c_str(), "ss_later"), -1);
    table("top/ss_first,e,2\n\ntop/SC_c,e,3\n");  // an empty line ends it too
    // No console row is reached here, so a null buffer of size 0 can be passed.
    EXPECT_EQ(GetConsoleExtName("grid", mDir.c_str(), nullptr, 0), TAVO_NO_CONSOLE);
    // The external name needs a comma after it; this row has none and is not taken as a console.
    table("top/SC_c,noterminator\n");
    char console[16];
    EXPECT_EQ(GetConsoleExtName("grid", mDir.c_str(), console, sizeof console), TAVO_NO_CONSOLE);
}

// The result is 0 for a match, 1 for a difference and -1 for a null argument. In the expected text
// '.' accepts the 2 of "12" and '!' accepts the x. Extra blanks after the colon do not matter, a
// field missing from the obtained text is a difference, and an expected text without a colon has
// no field to compare.
TEST(FieldsTest, CompareFields)
{
    struct Case {
        const char* obtained;
        const char* expected;
        int result;
    } cases[] = {
        {"a: 12 b: x", "a: 1. b: !", 0}, {"a: 123", "a: 12", 1}, {"a: 1", "a: 1 b: 2", 1},
        {"anything", "no colon", 0},     {"a:   xy", "a: xy", 0}, {"a: xz", "a: xy", 1},
    };
    for (const Case& c : cases) {
        // The function takes non-const pointers, so each row is copied into strings of its own.
        std::string obtained = c.obtained, expected = c.expected;
        EXPECT_EQ(TvCompareFields(obtained.data(), expected.data()), c.result) << c.obtained << " / " << c.expected;
    }
    char text[] = "a: 1";
    EXPECT_EQ(TvCompareFields(nullptr, text), -1);
}

// Fields count from 0, and a value ends where the next field's name begins, so field 0 is "mode"
// with "run". The same line serves three calls, which holds only as long as a call leaves it
// unchanged.
TEST(FieldsTest, ExtractField)
{
    char line[] = "mode: run step: 5";
    // The function is given no sizes. It writes up to 99 characters and a terminator, so both
    // buffers need 100 bytes.
    char name[100] = "untouched", content[100] = "untouched";
    ASSERT_EQ(TvExtractField(line, name, content, 1), 0);
    EXPECT_STREQ(name, "step");
    EXPECT_STREQ(content, "5");
    ASSERT_EQ(TvExtractField(line, name, content, 0), 0);
    EXPECT_STREQ(name, "mode");
    EXPECT_STREQ(content, "run");
    // The marker is set again so that the check after the failing call shows the name was not
    // written.
    strcpy(name, "untouched");
    EXPECT_EQ(TvExtractField(line, name, content, 2), -1);
    EXPECT_STREQ(name, "untouched");
    // Both parts are 150 characters long, well past the 99 that fit.
    std::string longLine = std::string(150, 'n') + ": " + std::string(150, 'v');
    ASSERT_EQ(TvExtractField(longLine.data(), name, content, 0), 0);
    EXPECT_EQ(strlen(name), 99u);
    EXPECT_EQ(strlen(content), 99u);
}

// Hex reading takes an optional 0x or 0X and stops at the first character that is not a hex digit:
// "0x1fZ" gives 1 * 16 + 15 = 31. An empty text gives 0, which cannot be told from a real zero.
TEST(TextHelpersTest, HexAndIntegers)
{
    EXPECT_EQ(ascii_to_hexa("0x1fZ"), 31u);
    EXPECT_EQ(ascii_to_hexa("ff"), 255u);
    EXPECT_EQ(ascii_to_hexa("0X10"), 16u);
    EXPECT_EQ(ascii_to_hexa(""), 0u);
    EXPECT_EQ(ascii_to_hexa("0x123456789"), 0x23456789u);  // high digits are lost
    char buffer[16];
    EXPECT_STREQ(itoa(255, buffer, 16), "ff");
    EXPECT_STREQ(itoa(-12, buffer, 10), "-12");
    EXPECT_STREQ(itoa(255, buffer, 8), "???");
}

// A valid name starts with a letter and goes on with letters, digits or underscores; empty and
// null names are invalid.
TEST(TextHelpersTest, NamesSeparatorsAndCase)
{
    struct Case {
        const char* name;
        int valid;
    } cases[] = {{"abc_1", 1}, {"A", 1}, {"1abc", 0}, {"_abc", 0}, {"ab-c", 0}, {"", 0}};
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(IsValidTvName(name.data()), c.valid) << c.name;
    }
    EXPECT_EQ(IsValidTvName(nullptr), 0);
    // In memory the text is a, backslash, comma, b, comma, c. The comma at index 2 is escaped, so
    // the first separator is at index 4.
    const char* text = "a\\,b,c";
    EXPECT_EQ(FindSeparator(text), text + 4);
    EXPECT_EQ(FindSeparator("a\\,b"), nullptr);
    char out[16];
    // The 7 is the length of the escaped source: a, backslash, comma, b, two backslashes, c. Five
    // characters remain once the escapes are resolved.
    UnEscape(out, "a\\,b\\\\c", 7);
    EXPECT_STREQ(out, "a,b\\c");
    // Both case functions change the text in place and return it, so it must be an array; the
    // second call works on the result of the first.
    char mixed[] = "MiXeD";
    EXPECT_STREQ(strlwr(mixed), "mixed");
    EXPECT_STREQ(strupr(mixed), "MIXED");
}

// The first number is a count and the ones after it are group indexes: "2/3/5" marks entries 3 and
// 5 of the eight and sets the rest to 0.
TEST(TextHelpersTest, ActiveGroups)
{
    int groups[8];
    char good[] = "2/3/5";
    EXPECT_EQ(GetActiveGroups(good, 8, groups), 0);
    EXPECT_EQ(std::vector<int>(groups, groups + 8), (std::vector<int>{0, 0, 0, 1, 0, 1, 0, 0}));
    // Index 9 lies outside 0 to 7 and gives error 7, with group 3 still marked afterwards. An
    // error therefore does not mean a cleared array.
    char outOfRange[] = "2/3/9";
    EXPECT_EQ(GetActiveGroups(outOfRange, 8, groups), 7);
    EXPECT_EQ(groups[3], 1);
    char negative[] = "1/-1";
    EXPECT_EQ(GetActiveGroups(negative, 8, groups), 7);
    // An empty text has an error code of its own, 11, and does leave all entries at 0.
    char empty[] = "";
    EXPECT_EQ(GetActiveGroups(empty, 8, groups), 11);
    EXPECT_EQ(std::vector<int>(groups, groups + 8), std::vector<int>(8, 0));
    char fewer[] = "3/1";  // the count asks for more than the text holds
    EXPECT_EQ(GetActiveGroups(fewer, 8, groups), 0);
    EXPECT_EQ(groups[1], 1);
}

// The number selects the platform. Functions that return a pointer give null where a platform has
// no section, while those that fill a buffer give an empty string. Spelling is compared letter by
// letter: platform 3 yields QNXNTO in one key and QNXTO in another.
TEST(SectionNamesTest, PerTargetPlatform)
{
    EXPECT_EQ(GetDriveMappingSection(3), nullptr);
    EXPECT_STREQ(GetDriveMappingSection(1), "DriveMapping_QNXNTO");
    EXPECT_STREQ(GetUserEnvVarsSectionOLD(3), "UserEnvVars_QNXNTO");
    EXPECT_STREQ(GetDevEnvNodeKey(3), "DevEnvNode_QNXTO");
    EXPECT_STREQ(GetUseGlobalSettingsSection(5), "Use_Global_Settings_REDHAWK");
    EXPECT_EQ(GetCompilationSection(3), nullptr);
    EXPECT_STREQ(GetCommonBinPath(2), "common\\bin\\");
    EXPECT_STREQ(GetDefaultPathTAVORT_ROOT(6), "/usr/tavort/");
    char buffer[64];
    GetExtraFilesSectionEx(TRANSFER_TARGET, TV_EXTRA_LOAD_FILE, 6, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "ExtraPutFilesLoad");
    GetExtraFilesSectionEx(RETRIEVE_TARGET, TV_EXTRA_NONE, 5, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "ExtraGetFiles_Save_REDHAWK64");
    // A transfer value other than the two used above produces an empty string instead of leaving
    // the previous name in the buffer.
    GetExtraFilesSectionEx(static_cast<TV_FTP_TRANSFER>(7), TV_EXTRA_NONE, 5, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    // Eight bytes hold seven characters of the name and the terminator.
    GetOldExtraFilesSection(7, buffer, 8);
    EXPECT_STREQ(buffer, "ExtraFi");
    GetExtraTargetFilesSection(3, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

// The list is a ring in which the head is also the end marker: a new list points to itself, and a
// walk is over when it comes back to the head. New elements go in just before the head, so a then
// b is walked as a, b, head.
TEST(ListTest, RingThroughTheHead)
{
    TvListElement* head = TvCreateList();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Next, head);
    EXPECT_EQ(head->Target, head);
    // The list stores the addresses of these locals and does not own them; TvListRemove hands the
    // same pointers back.
    int a = 1, b = 2;
    TvListElement* ea = TvListInsert(head, &a);
    TvListElement* eb = TvListInsert(head, &b);
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(head->ElementCount, 2);
    EXPECT_EQ(TvListGetNext(head), ea);
    EXPECT_EQ(TvListGetNext(ea), eb);
    EXPECT_EQ(TvListGetNext(eb), head);
    EXPECT_EQ(TvListGetPrevious(head), eb);
    EXPECT_EQ(TvListRemove(head), nullptr);  // the head itself: nothing done
    EXPECT_EQ(head->ElementCount, 2);
    EXPECT_EQ(TvListRemove(ea), &a);
    EXPECT_EQ(TvListGetNext(head), eb);
    EXPECT_EQ(TvListRemove(eb), &b);
    EXPECT_EQ(head->ElementCount, 0);
    EXPECT_EQ(head->Next, head);
    EXPECT_EQ(TvListInsert(nullptr, &a), nullptr);
    EXPECT_EQ(TvListGetNext(nullptr), nullptr);
    // Both elements have been removed, so the head is all that is left to free.
    free(head);
}

// dupenv returns a heap copy that the caller frees, or null for an unset variable. envcmp gives
// -1, 0 or 1 by byte order: "ON" is below "on" because 'O' sorts before 'o', and above "OA"
// because 'N' sorts after 'A'. An unset variable also gives -1, so that value alone does not prove
// the variable exists.
TEST(EnvTest, CopiesAndComparisons)
{
    setenv("TAVO_UTIL_TEST", "ON", 1);
    char* copy = dupenv("TAVO_UTIL_TEST");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "ON");
    free(copy);
    EXPECT_EQ(envcmp("TAVO_UTIL_TEST", "ON"), 0);
    EXPECT_EQ(envcmp("TAVO_UTIL_TEST", "on"), -1);
    EXPECT_EQ(envcmp("TAVO_UTIL_TEST", "OA"), 1);
    unsetenv("TAVO_UTIL_TEST");
    EXPECT_EQ(dupenv("TAVO_UTIL_TEST"), nullptr);
    EXPECT_EQ(envcmp("TAVO_UTIL_TEST", "ON"), -1);
}

TEST(EnvTest, InstallationRoots)
{
    const char* saved = getenv("QUARN_ROOT");
    // The value is copied because later setenv calls may invalidate the pointer from getenv. After
    // that the pointer serves only to tell an unset variable from an empty one.
    std::string keep = saved != nullptr ? saved : "";
    char root[64];
    unsetenv("QUARN_ROOT");
    GetHostQuarnRoot(root, sizeof root);
    EXPECT_STREQ(root, "/usr/tavort/");
    setenv("QUARN_ROOT", "/opt/sim", 1);
    GetHostQuarnRoot(root, sizeof root);
    EXPECT_STREQ(root, "/opt/sim/");
    GetHostQuarnRoot(root, 9);  // "/opt/sim" does not leave room for the '/'
    EXPECT_STREQ(root, "/opt/sim");

    // RTSB is built from the QUARN_ROOT value set above, so this call has to come before
    // SetHostQuarnRoot replaces that value.
    ASSERT_EQ(SetHostRtsb(), 0);
    EXPECT_STREQ(getenv("RTSB"), "/opt/sim/Systembuild");
    unsetenv("RTSB");

    // This call takes the root from the location of the running program, not from the old value of
    // the variable.
    ASSERT_EQ(SetHostQuarnRoot(), 0);
    char exe[4096];
    // readlink does not terminate its result; one byte is held back for the NUL written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string expected = exe;
    // Three path parts are dropped, the program name and two folders: /a/b/c/prog becomes /a, and
    // the expected root is /a/.
    for (int i = 0; i < 3; ++i) expected = expected.substr(0, expected.rfind('/'));
    EXPECT_EQ(std::string(getenv("QUARN_ROOT")), expected + "/");
    if (saved != nullptr) setenv("QUARN_ROOT", keep.c_str(), 1); else unsetenv("QUARN_ROOT");
}

// Carriage returns before line feeds and the closing 0x1a byte are removed, while the modification
// time and permissions stay those of the original.
TEST_F(ModelFolderTest, Dos2UnixKeepsTimesAndMode)
{
    std::string path = mDir + "text.txt";
    writeFile(path, "line1\r\nline2\r\n\x1a");
    chmod(path.c_str(), 0640);
    // Access and modification time are set far in the past, so a file that merely got the current
    // time cannot pass the check.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    ASSERT_EQ(TavoDos2Unix(path.data()), 0);
    EXPECT_EQ(readFile(path), "line1\nline2\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string missing = mDir + "missing.txt";
    EXPECT_EQ(TavoDos2Unix(missing.data()), 1);
    EXPECT_EQ(TavoDos2Unix(nullptr), 1);
    // No temporary file is left beside the converted one.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Tvcommon", "text.txt"}));
}

// A converted file the disk does not take (its push to the disk fails): the original stays as it
// was and nothing is left beside it.
TEST_F(ModelFolderTest, Dos2UnixThatCannotReachTheDiskKeepsTheOriginal)
{
    std::string path = mDir + "kept.txt";
    writeFile(path, "a\r\nb\r\n");
    // The fault stays active until it is set to 0. The result is kept in a variable so that the
    // fault is cleared before any check runs.
    FileSystem::setSyncFault(EIO);
    int result = TavoDos2Unix(path.data());
    FileSystem::setSyncFault(0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readFile(path), "a\r\nb\r\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"Tvcommon", "kept.txt"}));
}

// The extension starts at the first dot, so "archive.tar.gz" splits into "archive" and ".tar.gz".
// A leading dot is dropped and starts no extension: ".profile" gives the name "profile". A path
// without a folder gets "./".
TEST(FileUtilsTest, SplitPathAndFreeSpace)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/var/log/run.log", "/var/log/", "run", ".log"},
        {"archive.tar.gz", "./", "archive", ".tar.gz"},
        {"/home/u/.profile", "/home/u/", "profile", ""},
        {"/a/noext", "/a/", "noext", ""},
    };
    for (const Case& c : cases) {
        // tv_splitpath is not told the buffer sizes, so the buffers are made large enough for a
        // long path.
        char dir[4097], name[255], ext[255];
        tv_splitpath(c.path, dir, name, ext);
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    EXPECT_GE(TavoUtils_Int_GetCurrentFreeDiskSpace("/tmp"), 0);
    // Failures come back as negative errno values; 22 is EINVAL on Linux.
    EXPECT_EQ(TavoUtils_Int_GetCurrentFreeDiskSpace(nullptr), -22);
    EXPECT_EQ(TavoUtils_Int_GetCurrentFreeDiskSpace("/no/such/folder"), -2);  // -ENOENT
}

// A separator is added only when the folder is not empty and does not already end in a slash or a
// backslash.
TEST(FileUtilsTest, FilePathNameExt)
{
    char out[64];
    FilePathNameExt("grid", "/m", ".io", out, sizeof out);
    EXPECT_STREQ(out, "/m/grid.io");
    FilePathNameExt("grid", "/m/", ".io", out, sizeof out);
    EXPECT_STREQ(out, "/m/grid.io");
    FilePathNameExt("grid", "C:\\m\\", ".io", out, sizeof out);
    EXPECT_STREQ(out, "C:\\m\\grid.io");
    FilePathNameExt("grid", "", ".io", out, sizeof out);
    EXPECT_STREQ(out, "grid.io");
    // Six bytes take "/m/gr" and the terminator; the rest of the path is dropped without an error.
    FilePathNameExt("grid", "/m", ".io", out, 6);
    EXPECT_STREQ(out, "/m/gr");
}

TEST(HostTest, UserInfoRespectsBufferSizes)
{
    char user[512] = "", host[512] = "";
    TvGetUserInfo(user, sizeof user, host, sizeof host);
    EXPECT_GT(strlen(user), 0u);
    EXPECT_GT(strlen(host), 0u);
    // The preset "u" and "h" are still there after the call: buffers this short are left as they
    // were and do not receive a shortened name.
    char shortUser[2] = "u", shortHost[10] = "h";
    TvGetUserInfo(shortUser, sizeof shortUser, shortHost, sizeof shortHost);
    EXPECT_STREQ(shortUser, "u");
    EXPECT_STREQ(shortHost, "h");
}
