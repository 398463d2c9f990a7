// Driver property trees and the property tree maker: printing, ownership of children across
// copies, saving and loading, the link and list descriptors of "children", the maker's keys and
// the data point lists; the driver enumerations and the adapter parser; the asynchronous process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <cerrno>
#include <unistd.h>

#include "dil/drivers/AsyncProcess.h"
#include "dil/drivers/PropertyTree.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Memento.h"
#include "framework/reflection/Objects.h"
#include "level_log.h"
#include "system/File.h"
#include "system/tests/full_disk.h"

namespace fs = std::filesystem;
using Driver::PropertyTree;
using Driver::PropertyTreeMaker;

namespace {

// The comma expression runs the registration for its effect and yields true, so the formats are
// registered during static initialisation, before the first test saves or loads a tree.
bool const gFormats = (TavoRegisterObjectFormats(), true);

std::string str(String const& s) { return std::string(s.getBegin(), static_cast<size_t>(s.getCount())); }

// The process id keeps test programs running at the same time apart; the tag does the same for the
// tests within one program.
std::string tempPath(char const* tag) { return "/tmp/tavo_ptree_" + std::string(tag) + "_" + std::to_string(getpid()); }

TEST(PropertyTreeTest, PrintsTheSubtreeWithBarsPerLevel) {
    Objects root(String("print_root"));
    PropertyTree* tree = new PropertyTree();
    tree->addToRoot(&root, Name(String("root")));
    // Inserted as b, then a, while the expected print shows a before b: properties come out in key
    // order, not in insertion order.
    tree->properties.insertItem(String("b"), String("2"));
    tree->properties.insertItem(String("a"), String("1"));
    tree->addChild(String("c"))->properties.insertItem(String("x"), String("9"));
    LevelLog log;
    tree->print(0);
    // Each element is one log call. The separator bar and the child's name arrive together, hence
    // the line feed inside "|\n|-- c". The last property of a node gets "`-", the ones before it
    // "|-", and the child's own property is indented one level further.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"root", "| |- a = 1", "| `- b = 2", "|\n|-- c", "|   | `- x = 9"}));
    safeDelete(tree);

    PropertyTree lone;
    // Creating this second log clears the shared lines, so the count below covers the print of the
    // lone tree alone. A tree with no root, properties or children still prints one line.
    LevelLog only;
    lone.print(0);
    EXPECT_EQ(only.texts().size(), 1u);
    EXPECT_EQ(lone.type, String("unknown"));
}

TEST(PropertyTreeTest, CopiesLinkTheChildrenWithoutOwningThem) {
    Objects root(String("own_root"));
    auto* original = new PropertyTree();
    original->addToRoot(&root, Name(String("orig")));
    PropertyTree* child = original->addChild(String("kid"));
    // Taken while the child is alive: the lookups below need the name after the child may have
    // been deleted.
    Name childName = child->getName();
    ASSERT_EQ(root.getObject(childName), child);

    auto* copy = new PropertyTree(*original);
    ASSERT_EQ(copy->children.getCount(), 1);
    EXPECT_EQ(copy->children[0].get(), child);
    safeDelete(copy);
    EXPECT_EQ(root.getObject(childName), child) << "a copy does not delete the original's children";

    // Through the descriptor: the target links the same children; destroying the original
    // deletes them once and the target's links empty themselves.
    Descriptor const* d = PropertyTree::getClassDescriptor();
    // Declared on the stack so that it outlives the original; its link can then be inspected after
    // the child is gone.
    PropertyTree target;
    ASSERT_EQ(d->set(Instance(&target, d), Instance(original, d)), STATUS_SUCCESS);
    EXPECT_EQ(target.children[0].get(), child);
    safeDelete(original);
    EXPECT_EQ(root.getObject(childName), nullptr);
    // The list keeps its entry, and only the link in it becomes empty. Code that walks the
    // children of a copy therefore has to test each link before using it.
    EXPECT_FALSE(target.children[0]);
}

TEST(PropertyTreeTest, SavesAndLoadsItsSubtree) {
    std::string file = tempPath("save") + ".tavo";
    {
        // This scope ends the saved tree and its root before the load, so what is checked
        // afterwards can only come from the file.
        Objects root(String("save_root"));
        auto* tree = new PropertyTree();
        tree->addToRoot(&root, Name(String("board")));
        tree->type = "Board";
        tree->properties.insertItem(String("serial"), String("42"));
        tree->addChild(String("ai"))->type = "AnalogIn";
        EXPECT_EQ(tree->saveToFile(Path(file.c_str()), Serializer::Format::TEXT), STATUS_SUCCESS);
        safeDelete(tree);
    }
    // The file was written as TEXT but JSON is passed here. The load must succeed all the same, so
    // the format argument need not match the file.
    PropertyTree* loaded = PropertyTree::loadFromFile(Path(file.c_str()), Serializer::Format::JSON);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->type == "Board");
    ASSERT_NE(loaded->properties.findValue(String("serial")), nullptr);
    ASSERT_EQ(loaded->children.getCount(), 1);
    ASSERT_TRUE(loaded->children[0]);
    EXPECT_TRUE(loaded->children[0]->type == "AnalogIn");
    safeDelete(loaded);

    // The temporary stream closes at the end of the statement, so the text is on file before the
    // load. The header names the right class but the body is malformed; the result must be null,
    // not a half-filled tree.
    std::ofstream(file) << "TAVO-1.0 Object\nDriver::PropertyTree {\n  type=x\n  {{\n";
    EXPECT_EQ(PropertyTree::loadFromFile(Path(file.c_str()), Serializer::Format::TEXT), nullptr);
    fs::remove(file);
}

// A file that cannot be opened gives an empty string, which a comparison with the expected text
// then rejects.
std::string contentOf(std::string const& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A save that cannot be written whole fails, says which tree and file, and leaves the earlier file
// as it was (and no temporary beside it).
TEST(PropertyTreeTest, AFailedSaveIsReportedAndKeepsTheEarlierFile) {
    std::string folder = tempPath("failed_save");
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string file = folder + "/tree.tavo";
    // A regular file used as if it were a folder makes the path impossible to open even for the
    // superuser, whom permission bits would not stop.
    std::string plain = folder + "/plain";
    std::ofstream(plain) << "a file, not a folder";
    Objects root(String("failed_save_root"));
    auto* tree = new PropertyTree();
    tree->addToRoot(&root, Name(String("board")));
    tree->properties.insertItem(String("serial"), String("42"));
    tree->addChild(String("ai"))->type = "AnalogIn";
    // 0 when the save failed and said so once, naming the tree and the file.
    auto failsNamingTheFile = [&](std::string const& target) {
        // A fresh log for each call, so the count of one covers this save and not the message of
        // the case before.
        LevelLog log;
        if (tree->saveToFile(Path(target.c_str()), Serializer::Format::TEXT) != STATUS_FAILURE) return 1;
        return log.count(("Property tree board not saved to " + target + ":").c_str(), Log::ERROR) == 1 ? 0 : 2;
    };
    struct Case {
        char const* fault;
        std::function<int()> save;
    } const cases[] = {
        {"a full disk", [&] { return withFileSizeLimit(16, [&] { return failsNamingTheFile(file); }); }},
        {"a disk that fails its write-back",
         [&] {
             // The fault is process-wide state: it is set just before the save and reset to 0
             // before returning, or the following cases and tests would fail as well.
             FileSystem::setSyncFault(EIO);
             int result = failsNamingTheFile(file);
             FileSystem::setSyncFault(0);
             return result;
         }},
        {"a folder that cannot be written", [&] { return failsNamingTheFile(plain + "/tree.tavo"); }},
    };
    for (Case const& c : cases) {
        // Each case starts from a known earlier file. The third one saves to another path, so for
        // it the check below shows that this file was not touched.
        std::ofstream(file, std::ios::trunc) << "earlier";
        EXPECT_EQ(c.save(), 0) << c.fault;
        EXPECT_EQ(contentOf(file), "earlier") << c.fault;
        // Compares the whole listing, so a leftover temporary is noticed whatever its name is.
        std::set<std::string> entries;
        for (auto const& entry : fs::directory_iterator(folder)) entries.insert(entry.path().filename().string());
        EXPECT_EQ(entries, (std::set<std::string>{"plain", "tree.tavo"})) << c.fault;
    }
    safeDelete(tree);
    fs::remove_all(folder);
}

TEST(PropertyTreeTest, ChildrenDescriptorsAndText) {
    Descriptor const* d = PropertyTree::getClassDescriptor();
    for (char const* f : {"name", "properties", "type", "children"}) EXPECT_NE(d->getField(String(f)), nullptr) << f;
    Descriptor const* list = d->getField(String("children"))->getType();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->getClassName() == "List<Link<Driver::PropertyTree>>") << str(list->getClassName());
    EXPECT_NE(Descriptors::get(String("Link<Driver::PropertyTree>")), nullptr);

    PropertyTree tree;
    String text;
    ASSERT_EQ(list->get(Instance(&tree.children, list), Instance(&text, DescriptorHelper<String>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_TRUE(text == "[]");
    // Text without the surrounding brackets is not a list: the set fails and must not leave
    // elements behind.
    String unbracketed("a b");
    EXPECT_EQ(list->set(Instance(&tree.children, list), Instance(&unbracketed, DescriptorHelper<String>::getDescriptor())),
              STATUS_FAILURE);
    EXPECT_EQ(tree.children.getCount(), 0);
}

// Collects the memento's own pairs, not those of its children. The sorted map makes comparisons
// independent of the order in which keys were put; reading a missing key with [] gives an empty
// string, so absence has to be checked with count.
std::map<std::string, std::string> valuesOf(Tavo::Memento const& m) {
    std::map<std::string, std::string> out;
    for (auto const& p : m.getData()) out[str(p.index)] = str(p.value);
    return out;
}

TEST(PropertyTreeMakerTest, WritesTheKeysOfDriversModulesAndDataPoints) {
    Tavo::Memento driver;
    PropertyTreeMaker maker(driver, String("Drv"), String("Board"));
    // Compares the complete map, so an additional key written by the constructor would fail here
    // too.
    EXPECT_EQ(valuesOf(driver), (std::map<std::string, std::string>{{"name", "Drv"}, {"type", "driver"}, {"driverType", "Board"}}));

    PropertyTreeMaker module = maker.createChildModule(String("m"), String("M"), String("icon"));
    // A reference to the module's own memento, so the data points added through the module later
    // show up in it.
    Tavo::Memento const& m = module.getMemento();
    EXPECT_EQ(valuesOf(m)["path"], "m");
    EXPECT_EQ(valuesOf(m)["uiName"], "M");
    EXPECT_EQ(valuesOf(m)["driverType"], "Module");

    // The chained call adds q beside p, not below it: with r added afterwards, the module's
    // memento has three direct children.
    module.addDataPoint(String("p"), Driver::PropertyTreeParameters::DataPointType::INPUT, 3, String("P"), false, String("i"))
        .addDataPoint(String("q"), Driver::PropertyTreeParameters::DataPointType::OUTPUT, 1, String(), true, String("i"));
    // A raw value of 7 goes in through the numeric form of the direction and is written as "out",
    // as checked on the third child below.
    U8 other = 7;
    module.addDataPoint(String("r"), other, 1, String(), true, String("i"));
    ASSERT_EQ(m.getChildren().getCount(), 3);
    auto p = valuesOf(*m.getChildren()[0].get());
    // Paths and display names are joined to the module's with a slash: "m" and "p" give "m/p", "M"
    // and "P" give "M/P". With an empty display name the point's own name takes its place, so q
    // becomes "M/q".
    EXPECT_EQ(p["path"], "m/p");
    EXPECT_EQ(p["uiName"], "M/P");
    EXPECT_EQ(p["direction"], "in");
    EXPECT_EQ(p["numPoints"], "3");
    EXPECT_EQ(p["dynamicPoint"], "no");
    EXPECT_EQ(p.count("driverType"), 0u);
    EXPECT_EQ(valuesOf(*m.getChildren()[1].get())["direction"], "out");
    EXPECT_EQ(valuesOf(*m.getChildren()[1].get())["uiName"], "M/q");
    EXPECT_EQ(valuesOf(*m.getChildren()[2].get())["direction"], "out");

    {
        LevelLog log;
        // A bad name is reported but does not stop the call: the data point with the empty name is
        // still added and is counted among the "out" points further down.
        maker.createChildModule(String("bad/name"), String(), String());
        maker.addDataPoint(String(""), other, 1, String(), false, String());
        EXPECT_EQ(log.count("Error in PropertyTree child module name (bad/name)", Log::ERROR), 1);
        EXPECT_EQ(log.count("Error in PropertyTree datapoint name ()", Log::ERROR), 1);
    }
    // Adding a key that exists replaces its value, here the "Drv" written by the constructor.
    maker.addInfo(String("name"), String("Renamed"));
    EXPECT_EQ(valuesOf(driver)["name"], "Renamed");

    // Data points by direction, depth first; a bare {direction, path} memento counts too.
    Tavo::Memento* bare = driver.createChild(Name(String("bare")));
    bare->put(String("direction"), String("in"))->put(String("path"), String("bare/x"));
    ListMap<String, List<String>, LessThan<String>> points;
    PropertyTreeMaker::getDataPointsList(driver, points, String(), 0);
    // Two entries because the map is keyed by direction, not by point. "in" collects m/p and then
    // bare/x, following the order of the children.
    ASSERT_EQ(points.getCount(), 2);
    List<String> const* in = points.findValue(String("in"));
    List<String> const* out = points.findValue(String("out"));
    ASSERT_TRUE(in && out);
    ASSERT_EQ(in->getCount(), 2);
    EXPECT_TRUE((*in)[0] == "m/p");
    EXPECT_TRUE((*in)[1] == "bare/x");
    EXPECT_EQ(out->getCount(), 3) << "q, r and the badly named point";
}

TEST(DriverEnumTest, NamesValuesAndTheAdapterParser) {
    auto nameOf = [](auto item) {
        // The starting text shows whether get wrote anything: a value without an item leaves
        // "kept" in place although the status is success.
        String out("kept");
        Descriptor const* d = item.getDescriptor();
        EXPECT_EQ(d->get(Instance(&item, d), Instance(&out, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
        return str(out);
    };
    // The set has to report success even for an unknown name, so the resulting number is what
    // tells a match from the fallback.
    auto set = [](auto& item, char const* text) {
        String in(text);
        Descriptor const* d = item.getDescriptor();
        EXPECT_EQ(d->set(Instance(&item, d), Instance(&in, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
        return static_cast<int>(item.data);
    };
    EXPECT_EQ(nameOf(Driver::ETHERNET_ADAPTER(Driver::ETHERNET_ADAPTER::eth31)), "eth31");
    EXPECT_EQ(nameOf(Driver::ETHERNET_ADAPTER(Driver::ETHERNET_ADAPTER::wlan0)), "wlan0");
    EXPECT_EQ(nameOf(Driver::EventType(Driver::EventType::ASYNC_INIT_DONE)), "ASYNC_INIT_DONE");
    Driver::NOMINAL_FREQUENCY odd;
    odd.data = static_cast<Driver::NOMINAL_FREQUENCY::Type>(55);
    EXPECT_EQ(nameOf(odd), "kept");
    Driver::ETHERNET_ADAPTER adapter(Driver::ETHERNET_ADAPTER::lo);
    // eth0 to eth31 take 0 to 31, so lo is 32 and wlan0 is 33. The name "eth32" does not exist and
    // falls back to the first item, 0, not to the number in its text.
    EXPECT_EQ(set(adapter, "lo"), 32);
    EXPECT_EQ(set(adapter, "eth32"), 0);
    EXPECT_EQ(set(adapter, ""), 0);
    Driver::NOMINAL_FREQUENCY frequency;
    EXPECT_EQ(set(frequency, "_60_Hz"), 60);
    // Text is matched against item names and not read as a number: "60" is no name, so the first
    // item's 50 results, while "_60_Hz" gives 60.
    EXPECT_EQ(set(frequency, "60"), 50);
    Driver::EventType event;
    EXPECT_EQ(set(event, "ASYNC_CONFIG_DONE"), 2);

    // The parser is case-sensitive and answers 0 for an unknown name. That is also the value of
    // eth0, so the result alone does not tell the two apart.
    struct Case {
        char const* name;
        int value;
    } const adapters[] = {{"eth10", 10}, {"eth0", 0}, {"eth31", 31}, {"lo", 32}, {"wlan0", 33}, {"eth32", 0}, {"ETH1", 0}, {"", 0}};
    for (auto const& c : adapters) EXPECT_EQ(Driver::parseEthAdapterFromString(String(c.name)), c.value) << c.name;
}

// A root folder of the test's own, with an optional "bin" folder beside it.
struct RootFolder {
    RootFolder() : base(tempPath("async")) {
        fs::create_directories(base + "/root");
        fs::create_directories(base + "/bin");
        // The root path is process-wide, so it is saved before being replaced and put back by the
        // destructor; otherwise later tests would look for files in a removed folder.
        previous = Path::getRootPath();
        Path::setRootPath(Path((base + "/root").c_str()));
    }
    ~RootFolder() {
        Path::setRootPath(previous);
        fs::remove_all(base);
    }
    void script(std::string const& where, char const* body) const {
        std::string path = base + "/" + where + "/echoer.sh";
        // The program must still run when startProcess checks it right after the start.
        std::ofstream(path) << "#!/bin/sh\nsleep 0.5\n" << body;
        // The stream above is already closed, so the script is complete; this adds the execute
        // permission that starting it needs.
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string base;
    Path previous;
};

TEST(AsyncProcessTest, StartsFromTheRootFolderOrTheBinFolderBesideIt) {
    RootFolder folders;
    Driver::AsyncProcess process;
    Tavo::SyncExchangerConfig config;
    Objects root(String("async_root"));
    config.addToRoot(&root, Name(String("ClockConfig")));
    List<String> arguments;
    process.init(String("Clock"), config, arguments);
    // The init that takes a configuration appends the configuration's full path to the arguments;
    // the script receives it as $1.
    ASSERT_EQ(arguments.getCount(), 1);
    EXPECT_TRUE(arguments[0] == "async_root/ClockConfig") << str(arguments[0]);
    {
        LevelLog log;
        // Neither folder holds the script yet. The start fails, and the message names both places
        // in the order in which they are tried.
        EXPECT_EQ(process.startProcess(arguments, String("echoer.sh")), STATUS_FAILURE);
        std::string message = "Clock: Executable not found neither at " + folders.base + "/root/echoer.sh or " +
                              folders.base + "/root/../bin/echoer.sh";
        EXPECT_EQ(log.count(message.c_str(), Log::ERROR), 1) << message;
    }
    folders.script("bin", "echo from bin $1\n");
    ASSERT_EQ(process.startProcess(arguments, String("echoer.sh")), STATUS_SUCCESS);
    {
        LevelLog log;
        // The script sleeps half a second before its first line, yet the line is counted right
        // after this call, so the call has to wait for the output.
        process.printProcessStdOut();
        EXPECT_EQ(log.count("[Clock] from bin async_root/ClockConfig", Log::DETAIL), 1);
    }
    // The script now exists in both folders with different texts; reading "from root" shows that
    // the root folder goes first and bin is only the fallback.
    folders.script("root", "echo from root\n");
    Driver::AsyncProcess second;
    second.init(String("Clock"));
    ASSERT_EQ(second.startProcess(arguments, String("echoer.sh")), STATUS_SUCCESS);
    LevelLog log;
    second.printProcessStdOut();
    EXPECT_EQ(log.count("[Clock] from root", Log::DETAIL), 1);
    (void)second.waitForExit(5000);
    (void)process.waitForExit(5000);
}

TEST(AsyncProcessTest, OutputLinesReportingErrorsAreRaisedToErrorLevel) {
    RootFolder folders;
    // The spellings matter: "error", "FAILURE" and "failure" raise a line to error level, while
    // "Error" and "Failure" leave it at detail level.
    folders.script("root", "echo all good\necho\necho Error with a capital\necho disk error here\n"
                           "echo FAILURE\necho failure too\necho Failure only capital\n");
    Driver::AsyncProcess process;
    process.init(String("Drv"));
    ASSERT_EQ(process.startProcess(List<String>(), String("echoer.sh")), STATUS_SUCCESS);
    LevelLog log;
    process.printProcessStdOut();
    EXPECT_EQ(log.count("[Drv] all good", Log::DETAIL), 1);
    EXPECT_EQ(log.count("[Drv] Error with a capital", Log::DETAIL), 1);
    EXPECT_EQ(log.count("[Drv] Failure only capital", Log::DETAIL), 1);
    EXPECT_EQ(log.count("[Drv] disk error here", Log::ERROR), 1);
    EXPECT_EQ(log.count("[Drv] FAILURE", Log::ERROR), 1);
    EXPECT_EQ(log.count("[Drv] failure too", Log::ERROR), 1);
    // Seven echo commands, one of them empty, give six lines. No level is passed, so lines of all
    // levels are counted.
    EXPECT_EQ(log.count("[Drv] "), 6) << "the empty line is not logged";
    (void)process.waitForExit(5000);
}

}  // namespace
