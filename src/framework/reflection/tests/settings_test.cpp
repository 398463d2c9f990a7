// Settings and the settings file: the record's defaults and class, reading "settings.json" (the
// defaults, a file that overrides some fields, relative paths and environment variables, a missing
// file, malformed and invalid files with their messages), writing it in each JSON version, and
// setSettings refusing the plug-in folders once they are published.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/formats/InstanceLoader.h"
#include "framework/formats/JsonFileFormat.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "log_capture.h"
#include "system/Posix.h"
#include "system/StringStream.h"

namespace {

// Copies by count, so the result does not depend on a terminating zero.
std::string str(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// Gives each test a temporary folder with a "bin" folder in it, and a global settings record in a
// known state. The record belongs to the whole process, so it is saved before a test and put back
// afterwards.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal. The returned pointer refers to the same array, hence the copy into
        // root.
        char pattern[] = "/tmp/tavo_settings_XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root = made;
        exeFolder = root + "/bin";
        // The executable folder lies one level below root, so "../lib" in a settings file resolves
        // to root + "/lib", inside the folder that TearDown deletes.
        ASSERT_EQ(Posix::createDirectory(Path(exeFolder.c_str())), STATUS_SUCCESS);
        saved = *settings().get();
        // What System::initialize has determined when it reads the file.
        Settings fresh;
        // Both folders start as exeFolder, which differs from the default "/usr/tavort". A test
        // can therefore tell a value that was kept from one that was reset to the default. The
        // ports keep their defaults, 17510 and 17511.
        fresh.libraryPath = Path(exeFolder.c_str());
        fresh.modulesPath = Path(exeFolder.c_str());
        *settings().get() = fresh;
    }
    void TearDown() override
    {
        *settings().get() = saved;
        // Removes the folder with what the test wrote into it, so no files pile up under /tmp.
        Posix::deleteFolder(Path(root.c_str()));
        unsetenv("TAVO_SETTINGS_TEST_DIR");
    }
    // Each call replaces the former file, so a loop can write one case after another. The stream
    // closes when the function returns, which puts the whole text on disk before the next read().
    void writeFile(std::string const& text)
    {
        std::ofstream out(exeFolder + "/settings.json", std::ios::binary);
        out << text;
    }
    // Binary mode keeps the carriage returns that the write test looks for. A file that cannot be
    // opened gives an empty string.
    std::string readFile(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Status read() { return System::readSettings(Path(exeFolder.c_str()), Path(exeFolder.c_str())); }
    // A reference to the live global record, not a copy: it shows at once what read() or
    // setSettings changed.
    Settings const& record() { return *settings().get(); }

    std::string root;
    std::string exeFolder;
    Settings saved;
};

// Wraps the fields in a version 2 document. The text goes in as it stands, without escaping or
// checks, which lets the tests for bad files put broken JSON in the middle.
std::string document(std::string const& fields)
{
    return "[\n  {\"version\":2},\n  {\n    \"Settings\":\n    {\n" + fields + "\n    }\n  }\n]\n";
}

TEST(SettingsRecord, DefaultsAndClass)
{
    Settings s;
    EXPECT_TRUE(s.libraryPath.isEmpty());
    EXPECT_EQ(str(s.modulesPath), "/usr/tavort");
    EXPECT_EQ(s.masterNodeHttpPort, 17510);
    EXPECT_EQ(s.sessionNodesHttpPortFirst, 17511);
    EXPECT_FALSE(s.isInit);

    Descriptor const* d = Settings::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(str(d->getClassName()), "Settings");
    EXPECT_EQ(d->getSuperclass(), nullptr);
    // Four fields, although the record has isInit as well: that flag is process state and must
    // stay out of the descriptor, as the last lookup by name confirms.
    EXPECT_EQ(d->getFields().getCount(), 4);
    struct FieldCase {
        char const* name;
        char const* type;
        // Compared with the real offset of the member. The two paths share one type, as do the two
        // ports, so a mix-up within a pair would show only here.
        I32 offset;
    } const cases[] = {
        {"libraryPath", "Path", TavoMemberOffset(&Settings::libraryPath)},
        {"modulesPath", "Path", TavoMemberOffset(&Settings::modulesPath)},
        {"masterNodeHttpPort", "I32", TavoMemberOffset(&Settings::masterNodeHttpPort)},
        {"sessionNodesHttpPortFirst", "I32", TavoMemberOffset(&Settings::sessionNodesHttpPortFirst)},
    };
    for (FieldCase const& c : cases) {
        Field const* f = d->getField(String(c.name));
        // ASSERT and not EXPECT: the next lines dereference the pointer.
        ASSERT_NE(f, nullptr) << c.name;
        ASSERT_NE(f->getType(), nullptr) << c.name;
        EXPECT_EQ(str(f->getType()->getClassName()), c.type) << c.name;
        EXPECT_EQ(f->getOffset(), c.offset) << c.name;
    }
    EXPECT_EQ(d->getField(String("isInit")), nullptr);

    // The global record is one per process and starts from the defaults.
    EXPECT_EQ(settings().get(), settings().get());
    s.libraryPath = "/x";
    s.isInit = true;
    // clearInit is expected to do more than reset the flag: libraryPath must be empty again too.
    s.clearInit();
    EXPECT_TRUE(s.libraryPath.isEmpty());
    EXPECT_FALSE(s.isInit);
}

TEST(SettingsRecord, FilePathJoin)
{
    struct Case {
        char const* folder;
        char const* file;
    } const cases[] = {
        {"", "settings.json"},
        {"/opt/app", "/opt/app/settings.json"},
        {"/opt/app/", "/opt/app/settings.json"},
        {"rel", "rel/settings.json"},
    };
    // An empty folder must not produce a leading slash, which would turn the relative name into a
    // file in the root directory. A folder that already ends in a slash must not get a second one.
    for (Case const& c : cases) EXPECT_EQ(str(System::getSettingsFilePath(Path(c.folder))), c.file) << c.folder;
}

// The plug-in folders never come from outside text: a document cannot make a Settings record.
TEST(SettingsRecord, NotCreatableFromADocument)
{
    EXPECT_FALSE(Settings::getClassDescriptor()->isCreatableFromOutside());
    String text(document("      \"modulesPath\":\"/tmp/evil\"").c_str());
    // The stream is given the address of text, so text is declared first and outlives it.
    StringStream stream(&text, 1024);
    Settings* made = InstanceLoader<Settings>::loadFromStream(&stream);
    EXPECT_EQ(made, nullptr);
    // Does nothing when the test passes, since made is null; it frees the record if the
    // expectation above fails.
    delete made;
}

TEST_F(SettingsFile, MissingFileKeepsTheValuesWithAMessage)
{
    LogCapture log;
    // A missing file is a normal start and counts as success. The single message has to name the
    // file, and the four values must be those SetUp stored.
    EXPECT_EQ(read(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("No settings file"), 1);
    EXPECT_EQ(log.count("settings.json"), 1);
    EXPECT_EQ(str(record().libraryPath), exeFolder);
    EXPECT_EQ(str(record().modulesPath), exeFolder);
    EXPECT_EQ(record().masterNodeHttpPort, 17510);
    EXPECT_EQ(record().sessionNodesHttpPortFirst, 17511);
}

TEST_F(SettingsFile, FileWithTheDefaults)
{
    // Holds the same four values that a new Settings record has, so any difference in the result
    // comes from how the file is applied.
    writeFile(document("      \"libraryPath\":\"\",\n      \"masterNodeHttpPort\":17510,\n"
                       "      \"modulesPath\":\"/usr/tavort\",\n      \"sessionNodesHttpPortFirst\":17511"));
    LogCapture log;
    EXPECT_EQ(read(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("ERROR"), 0);
    // An empty libraryPath keeps the folder found so far.
    EXPECT_EQ(str(record().libraryPath), exeFolder);
    // Unlike libraryPath, the modules folder moves from exeFolder to "/usr/tavort", because the
    // file gives a value that is not empty.
    EXPECT_EQ(str(record().modulesPath), "/usr/tavort");
    EXPECT_EQ(record().masterNodeHttpPort, 17510);
    EXPECT_EQ(record().sessionNodesHttpPortFirst, 17511);
}

// Fields the file omits take the defaults of Settings, not the values the process had.
TEST_F(SettingsFile, FileOverridingSomeFields)
{
    writeFile(document("      \"masterNodeHttpPort\":18510"));
    EXPECT_EQ(read(), STATUS_SUCCESS);
    // Both folders are missing from the file and take their defaults. For libraryPath the default
    // is empty, which keeps exeFolder; for modulesPath it is "/usr/tavort", which replaces
    // exeFolder.
    EXPECT_EQ(str(record().libraryPath), exeFolder);
    EXPECT_EQ(str(record().modulesPath), "/usr/tavort");
    EXPECT_EQ(record().masterNodeHttpPort, 18510);
    EXPECT_EQ(record().sessionNodesHttpPortFirst, 17511);
}

// A newer file with fields this process does not know still loads; the names are told.
TEST_F(SettingsFile, UnknownFieldsAreNamedAndIgnored)
{
    // The first key is misspelt on purpose. Its 18000 must not reach masterNodeHttpPort, which
    // stays at 17510, while the correct second key is still applied as 18001.
    writeFile(document("      \"masterNodeHttpPrt\":18000,\n      \"sessionNodesHttpPortFirst\":18001"));
    LogCapture log;
    EXPECT_EQ(read(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("unknown field masterNodeHttpPrt ignored"), 1);
    EXPECT_EQ(record().masterNodeHttpPort, 17510);
    EXPECT_EQ(record().sessionNodesHttpPortFirst, 18001);
}

TEST_F(SettingsFile, VersionZeroDocument)
{
    // The version 0 form is a bare object, without the surrounding array and the version entry
    // that document() writes.
    writeFile("{\n  \"Settings\":\n  {\n    \"sessionNodesHttpPortFirst\":20000\n  }\n}\n");
    EXPECT_EQ(read(), STATUS_SUCCESS);
    EXPECT_EQ(record().sessionNodesHttpPortFirst, 20000);
    EXPECT_EQ(record().masterNodeHttpPort, 17510);
}

TEST_F(SettingsFile, RelativePathsAndEnvironmentVariables)
{
    struct Case {
        std::string library;
        std::string modules;
        std::string wantLibrary;
        std::string wantModules;
    };
    // Set before the first read, since the variable is looked up when the file is applied. The
    // final 1 overwrites a value inherited from the environment.
    setenv("TAVO_SETTINGS_TEST_DIR", (root + "/env").c_str(), 1);
    // A relative library folder starts at exeFolder: root/bin with "../lib" gives root/lib. A
    // relative modules folder starts at the resolved library folder, so "mods" gives
    // root/lib/mods. Absolute paths stay as they are, and variables are expanded both as $NAME and
    // as ${NAME}.
    Case const cases[] = {
        {"../lib", "mods", root + "/lib", root + "/lib/mods"},
        {"./here", "/abs/mods", exeFolder + "/here", "/abs/mods"},
        {"$TAVO_SETTINGS_TEST_DIR/lib", "${TAVO_SETTINGS_TEST_DIR}/m", root + "/env/lib", root + "/env/m"},
    };
    for (Case const& c : cases) {
        // The record is not reset between the cases. Each file sets both folders, so no result can
        // come from the case before.
        writeFile(document("      \"libraryPath\":\"" + c.library + "\",\n      \"modulesPath\":\"" + c.modules + "\""));
        EXPECT_EQ(read(), STATUS_SUCCESS) << c.library;
        EXPECT_EQ(str(record().libraryPath), c.wantLibrary) << c.library;
        EXPECT_EQ(str(record().modulesPath), c.wantModules) << c.library;
    }
}

// A settings file that is no regular file (a FIFO nobody writes, a device) would hang or feed the
// start-up for ever: refused at once, by name.
TEST_F(SettingsFile, ASettingsFileThatIsNoRegularFileIsRefusedAtOnce)
{
    std::string path = exeFolder + "/settings.json";
    struct Case {
        char const* what;
        // Creates the special file at the given path and returns 0 on success, as mkfifo and
        // symlink do. The lambdas capture nothing, which lets them convert to this plain function
        // pointer.
        int (*make)(char const* path);
    } cases[] = {{"fifo", [](char const* p) { return ::mkfifo(p, 0644); }},
                 {"device", [](char const* p) { return ::symlink("/dev/zero", p); }}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        // Both calls fail when the path already exists, so the unlink above has to come first.
        ASSERT_EQ(c.make(path.c_str()), 0);
        LogCapture log;
        EXPECT_EQ(read(), STATUS_FAILURE);
        EXPECT_EQ(log.count("not a regular file"), 1);
        EXPECT_EQ(log.count(("Unable to read settings from " + path).c_str()), 1);
        EXPECT_EQ(record().masterNodeHttpPort, 17510);
        ::unlink(path.c_str());
    }
}

// A bad file is reported with its path and changes nothing.
// A start whose settings file is refused ends there: it names the file and the value, publishes
// nothing, and a later initialize of the process fails too instead of starting on the defaults
// (which would register with whatever listens on the default port).
TEST_F(SettingsFile, AStartWithARefusedSettingsFileFailsAndStaysFailed)
{
    // Three ways to be refused: text that is no number, 70000, which is above the highest port
    // 65535, and a document that breaks off inside a value.
    std::string const bad[] = {document("      \"masterNodeHttpPort\":\"abc\""),
                               document("      \"masterNodeHttpPort\":70000"),
                               "[\n  {\"version\":2},\n  {\n    \"Settings\":\n    {\n      \"masterNodeHttpPort\":18"};
    std::string const file = exeFolder + "/settings.json";
    for (std::string const& text : bad) {
        *settings().get() = Settings();
        writeFile(text);
        // Taken before the start, to show afterwards that the refused start did not move the root
        // path.
        Path before = Path::getRootPath();
        LogCapture log;
        EXPECT_EQ(System::initializeFrom(Path(exeFolder.c_str())), STATUS_FAILURE) << text;
        // Both messages are counted before the further initialize calls below, so whatever those
        // calls log cannot change the numbers.
        EXPECT_EQ(log.count(("Unable to read settings from " + file).c_str()), 1) << text;
        EXPECT_EQ(log.count(("the settings file " + file + " was refused").c_str()), 1) << text;
        EXPECT_FALSE(record().isInit);
        EXPECT_EQ(str(Path::getRootPath()), str(before)) << "nothing published";
        EXPECT_EQ(System::initialize(), STATUS_FAILURE) << "a later call does not start on the defaults";
        EXPECT_EQ(System::initializeFrom(Path(exeFolder.c_str())), STATUS_FAILURE);
        EXPECT_FALSE(record().isInit);
    }
    *settings().get() = Settings();
    // A refusal does not bar initializeFrom for good: with the record reset and a valid file in
    // place, the same process starts. This comes last because it leaves isInit set, which the loop
    // above expects to be false.
    writeFile(document("      \"masterNodeHttpPort\":18000"));
    EXPECT_EQ(System::initializeFrom(Path(exeFolder.c_str())), STATUS_SUCCESS);
    EXPECT_EQ(record().masterNodeHttpPort, 18000);
    EXPECT_TRUE(record().isInit);
}

TEST_F(SettingsFile, MalformedAndInvalidFilesAreRefused)
{
    struct Case {
        char const* what;
        std::string text;
        char const* reason;  // an extra line naming the value, or null
    } const cases[] = {
        {"truncated", "[\n  {\"version\":2},\n  {\n    \"Settings\":\n    {\n      \"masterNodeHttpPort\":18", nullptr},
        {"not json", "this is not a settings file", nullptr},
        {"unbalanced", document("      \"masterNodeHttpPort\":18000}}"), nullptr},
        {"empty file", "", "no Settings object"},
        {"another class", "[\n  {\"version\":2},\n  {\"Other\":{\"masterNodeHttpPort\":18000}}\n]\n",
         "no Settings object"},
        {"port as text", document("      \"masterNodeHttpPort\":\"abc\""), "masterNodeHttpPort \"abc\" is not a valid I32"},
        {"port out of range", document("      \"masterNodeHttpPort\":70000"), "masterNodeHttpPort 70000"},
        {"negative port", document("      \"sessionNodesHttpPortFirst\":-1"), "sessionNodesHttpPortFirst -1"},
        {"port with trailing text", document("      \"masterNodeHttpPort\":18000abc"),
         "masterNodeHttpPort \"18000abc\" is not a valid I32"},
        {"port in hex", document("      \"masterNodeHttpPort\":\"0x4650\""), "masterNodeHttpPort \"0x4650\""},
        {"library above the root", document("      \"libraryPath\":\"../../../../../../../../../../../x\""),
         "libraryPath"},
        {"repeated key", document("      \"masterNodeHttpPort\":18000,\n      \"masterNodeHttpPort\":18002"),
         "the key masterNodeHttpPort is given twice"},
        {"empty port", document("      \"masterNodeHttpPort\":\"\""), "masterNodeHttpPort \"\" is not a valid I32"},
    };
    // The table also fixes how strict the reader is. An unquoted 18000abc is refused as a whole
    // and not cut to 18000, and a repeated key is refused although both of its values are valid
    // ports. The library path climbs more levels than exeFolder has, so it would leave the file
    // system root.
    for (Case const& c : cases) {
        writeFile(c.text);
        LogCapture log;
        EXPECT_EQ(read(), STATUS_FAILURE) << c.what;
        EXPECT_EQ(log.count(("Unable to read settings from " + exeFolder + "/settings.json").c_str()), 1) << c.what;
        // The cases without a reason are broken JSON, for which only the line with the file path
        // is checked.
        if (c.reason) {
            EXPECT_EQ(log.count(c.reason), 1) << c.what;
        }
        // All four values must still be those from SetUp. This is also what lets the next case
        // start without a reset.
        EXPECT_EQ(str(record().libraryPath), exeFolder) << c.what;
        EXPECT_EQ(str(record().modulesPath), exeFolder) << c.what;
        EXPECT_EQ(record().masterNodeHttpPort, 17510) << c.what;
        EXPECT_EQ(record().sessionNodesHttpPortFirst, 17511) << c.what;
    }
}

// Writes a record in each version and reads it back through the normal path, so the writer and the
// reader are checked against each other.
TEST_F(SettingsFile, WriteThenReadInEveryVersion)
{
    struct Case {
        int version;  // -1: none forced
        char const* head;
    } const cases[] = {{-1, "[\n  {\"version\":2}"}, {0, "{"}, {1, "[\n  {\"version\":1}"}, {2, "[\n  {\"version\":2}"}};
    for (Case const& c : cases) {
        // The case -1 skips this call and shows what the encoder does by default: its expected
        // head is the same as for version 2.
        if (c.version >= 0) JsonFileFormat::forceThreadEncoderVersion(static_cast<JsonFileFormat::Version>(c.version));
        Settings out;
        out.libraryPath = Path((root + "/lib").c_str());
        out.modulesPath = Path("/opt/mods");
        // Gives each round its own port: 18999, 19000, 19001 and 19002. A file or record left from
        // the round before would be noticed.
        out.masterNodeHttpPort = 19000 + c.version;
        out.sessionNodesHttpPortFirst = 19100;
        EXPECT_EQ(System::writeSettings(Path(exeFolder.c_str()), &out), STATUS_SUCCESS) << c.version;
        // The forced version belongs to the thread and would otherwise last into the next round
        // and into later tests.
        JsonFileFormat::clearThreadEncoderVersion();
        std::string text = readFile(exeFolder + "/settings.json");
        // Written with Windows line ends, as every settings file of the system.
        EXPECT_NE(text.find("\r\n"), std::string::npos) << c.version;
        // Only after the line ends were checked: the expected heads are written with plain line
        // feeds.
        std::erase(text, '\r');
        EXPECT_EQ(text.rfind(c.head, 0), 0u) << c.version << ": " << text;
        EXPECT_NE(text.find("\"Settings\""), std::string::npos);
        EXPECT_EQ(text.find("isInit"), std::string::npos);

        EXPECT_EQ(read(), STATUS_SUCCESS) << c.version;
        EXPECT_EQ(str(record().libraryPath), root + "/lib");
        EXPECT_EQ(str(record().modulesPath), "/opt/mods");
        EXPECT_EQ(record().masterNodeHttpPort, 19000 + c.version);
        EXPECT_EQ(record().sessionNodesHttpPortFirst, 19100);
    }
    EXPECT_EQ(System::writeSettings(Path(exeFolder.c_str()), nullptr), STATUS_FAILURE);
    // A folder that cannot be written leaves nothing behind and says so.
    EXPECT_EQ(System::writeSettings(Path((root + "/missing/deeper").c_str()), &record()), STATUS_FAILURE);
}

TEST_F(SettingsFile, SetSettingsRefusesThePluginFoldersAfterStartUp)
{
    Settings* global = settings().get();
    // Source and target are the same object here, and the values must survive that.
    EXPECT_EQ(System::setSettings(*global), STATUS_SUCCESS);
    EXPECT_EQ(str(global->libraryPath), exeFolder);

    Settings other;
    other.libraryPath = "/opt/one";
    other.modulesPath = "/opt/one/mods";
    other.masterNodeHttpPort = 18000;
    other.sessionNodesHttpPortFirst = 18001;
    // Set in the source to show that the flag is not copied: the global record must still be
    // uninitialised after the call.
    other.isInit = true;
    EXPECT_EQ(System::setSettings(other), STATUS_SUCCESS);
    EXPECT_EQ(str(global->libraryPath), "/opt/one");
    EXPECT_EQ(str(global->modulesPath), "/opt/one/mods");
    EXPECT_FALSE(global->isInit);

    // Stands in for a finished start. Up to here the folders could be changed freely; from here on
    // a different folder must be refused.
    global->isInit = true;
    other.libraryPath = "/tmp/elsewhere";
    other.masterNodeHttpPort = 18100;
    {
        LogCapture log;
        EXPECT_EQ(System::setSettings(other), STATUS_FAILURE);
        EXPECT_EQ(log.count("cannot change after start-up"), 1);
    }
    EXPECT_EQ(str(global->libraryPath), "/opt/one");
    EXPECT_EQ(str(global->modulesPath), "/opt/one/mods");
    // The call failed because of the folder, yet the new port was taken over. A failure from
    // setSettings therefore does not mean that the record is unchanged.
    EXPECT_EQ(global->masterNodeHttpPort, 18100);
    // The same folders with other ports are fine.
    other.libraryPath = "/opt/one";
    // The folders in other now equal the global ones again, so this call differs only in a port
    // and must succeed although isInit is set.
    other.sessionNodesHttpPortFirst = 18200;
    EXPECT_EQ(System::setSettings(other), STATUS_SUCCESS);
    EXPECT_EQ(global->sessionNodesHttpPortFirst, 18200);
}

}  // namespace
