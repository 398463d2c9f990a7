// The connections file records: modifiers move on copy and are never shared, the reflected form,
// and a file round trip in the text and JSON formats (with the failures the loader reports).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dil/connections/ConnectionDefinitions.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo::Modifiers;
namespace fs = std::filesystem;

namespace {

// The folder name carries the process id, so two runs at the same time do not meet. Two objects
// alive in one process would share one path, and the first destructor would delete the other's
// files. Because the destructor cleans up, a test that leaves early through ASSERT still removes
// its files.
struct TempFolder {
    TempFolder() : path("/tmp/tavo_conndefs_" + std::to_string(getpid())) { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
    std::string file(char const* name) const { return path + "/" + name; }
    std::string path;
};

// Takes over the raw modifier: the definition's smart pointer owns it from here, so callers pass a
// fresh new and do not delete it. Passing nullptr gives a definition without a modifier.
ConnectionDefinition definition(char const* process, char const* exchanger, Modifier* modifier) {
    ConnectionDefinition d;
    d.dataInProcess = String(process);
    d.dataInExchanger = String(exchanger);
    d.modifier.reset(modifier);
    return d;
}

TEST(ConnectionDefinitionsTest, CopyingMovesTheModifier) {
    ConnectionDefinition original = definition("model/a", "io/b", new Scale(2.0));
    // The address is noted before the copy, so the checks can tell a move from a clone: a clone
    // would also leave the copy with a Scale, but at another address and with the original still
    // holding its own.
    Modifier* held = original.modifier.get();
    ConnectionDefinition copy(original);
    EXPECT_EQ(copy.modifier.get(), held);
    EXPECT_EQ(original.modifier.get(), nullptr);
    EXPECT_EQ(original.dataInProcess, String("model/a")) << "the identifiers stay";

    SyncExchangerConnections record;
    record.id.pushBackItem(String("TavoBoards"));
    record.configFile = Path("board.cfg");
    record.inputs.pushBackItem(definition("m/1", "x/1", new Threshold(1)));
    record.inputs.pushBackItem(definition("m/2", "x/2", new Saturation(0, 1)));
    record.outputs.pushBackItem(definition("m/3", "x/3", new None()));
    // Growing past the capacity keeps each modifier with its definition.
    for (int i = 0; i < 40; ++i) record.outputs.pushBackItem(definition("m/n", "x/n", new Scale(i)));
    // Index 40 is the last item: None sits at 0 and the loop put Scale(i) at i + 1, so i = 39
    // lands at 40. A modifier lost or exchanged while the list grew would show here.
    EXPECT_EQ(static_cast<Scale*>(record.outputs[40].modifier.get())->factor, 39.0);

    // Copying a record copies its lists item by item, so the move reaches the nested definitions:
    // the source keeps its items, id and configFile, but its modifier pointers are null
    // afterwards.
    SyncExchangerConnections moved(record);
    EXPECT_EQ(moved.inputs[1].modifier->getDescriptor(), Saturation::getClassDescriptor());
    EXPECT_EQ(record.inputs[1].modifier.get(), nullptr);
    EXPECT_EQ(record.id[0], String("TavoBoards"));
    EXPECT_EQ(record.configFile, Path("board.cfg"));

    SyncExchangerConnections assigned;
    // The target starts with an item of its own, so the count of 2 below shows that assignment
    // replaces the list. Appending would give 3 and leave the old Scale(5) at index 0.
    assigned.inputs.pushBackItem(definition("old", "old", new Scale(5)));
    assigned = moved;
    EXPECT_EQ(assigned.inputs.getCount(), 2);
    EXPECT_EQ(assigned.inputs[0].modifier->getDescriptor(), Threshold::getClassDescriptor());
    EXPECT_EQ(moved.inputs[0].modifier.get(), nullptr);
}

TEST(ConnectionDefinitionsTest, ReflectedForm) {
    Descriptor const* def = ConnectionDefinition::getClassDescriptor();
    Descriptor const* rec = SyncExchangerConnections::getClassDescriptor();
    EXPECT_EQ(Descriptors::get(String("ConnectionDefinition")), def);
    EXPECT_EQ(Descriptors::get(String("SyncExchangerConnections")), rec);
    ASSERT_NE(Descriptors::get(String("List<SyncExchangerConnections>")), nullptr);
    ASSERT_NE(Descriptors::get(String("List<ConnectionDefinition>")), nullptr);
    // The two field counts pin the reflected form of both classes. A field added to or taken out
    // of reflection changes what is written to files, and has to be changed here as well.
    EXPECT_EQ(def->fields.getCount(), 3);
    Field const* modifier = def->fields.findValue(String("modifier"));
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(rec->fields.getCount(), 4);

    ConnectionDefinition a = definition("p", "e", new Scale(3)), b;
    // Assigning one instance to another through the descriptor is refused. The refusal must also
    // leave a untouched, since its modifier is still needed when a is written to a string below.
    EXPECT_EQ(def->set(Instance(&b, def), Instance(&a, def)), STATUS_FAILURE) << "no assignment";
    String empty;
    EXPECT_EQ(def->set(Instance(&b, def), Instance(&empty, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_TRUE(b.dataInProcess.isEmpty());
    String json;
    // The string route is the one that works between two definitions: get writes a out as text and
    // set builds b from it. The Scale in b is therefore a new object made from its written form,
    // with factor 3 read back.
    ASSERT_EQ(def->get(Instance(&a, def), Instance(&json, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    ASSERT_EQ(def->set(Instance(&b, def), Instance(&json, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS)
        << std::string(json.getBegin(), json.getCount());
    EXPECT_EQ(b.dataInProcess, String("p"));
    ASSERT_NE(b.modifier.get(), nullptr);
    EXPECT_EQ(static_cast<Scale*>(b.modifier.get())->factor, 3.0);
}

// Two of the format names are turned into enum values here, and other names go to the serializer
// as strings. The loader takes the same four names as strings, so a test can use one name for both
// directions.
Status save(SyncExchangerConnectionsList const& list, std::string const& file, char const* format) {
    Serializer serializer;
    if (std::string(format) == "mat")
        serializer.setFormat(Serializer::Format::MATLAB);
    else if (std::string(format) == "tiny_bin")
        serializer.setFormat(Serializer::Format::TINY_BINARY);
    else
        serializer.setFormat(String(format));
    Context context;
    // Instance is built from a mutable pointer, hence the cast. The list must come out of a save
    // unchanged, because the tests save the same list again in the next format and compare against
    // it.
    return serializer.save(Instance(const_cast<SyncExchangerConnectionsList*>(&list),
                                    DescriptorHelper<SyncExchangerConnectionsList>::getDescriptor()),
                           Path(file.c_str()), &context);
}

TEST(ConnectionDefinitionsTest, FileRoundTripInTextAndJson) {
    TempFolder folder;
    SyncExchangerConnectionsList list;
    SyncExchangerConnections record;
    record.id.pushBackItem(String("TavoBoards"));
    record.id.pushBackItem(String("board0"));
    record.configFile = Path("boards/board0.cfg");
    record.inputs.pushBackItem(definition("model/in[0:3]", "AnalogIn/ch[0:3]", new Saturation(-10, 10)));
    record.inputs.pushBackItem(definition("model/flag", "DigitalIn/ch[2]", nullptr));
    record.outputs.pushBackItem(definition("model/out", "AnalogOut/ch[1]", new Scale(0.5)));
    record.outputs.pushBackItem(definition("model/trip", "DigitalOut/ch[0]", new Threshold(2.5)));
    // Copying a record moves its modifiers, so from here on they belong to the list and not to
    // record. The expectations below therefore use literal numbers or a fresh Saturation instead
    // of reading record.
    list.pushBackItem(record);
    SyncExchangerConnections bare;
    bare.id.pushBackItem(String("self"));
    list.pushBackItem(bare);

    struct Case {
        char const* format;
        char const* file;
    } const cases[] = {{"text", "connections.tavo"}, {"json", "connections.json"}};
    for (auto const& c : cases) {
        std::string file = folder.file(c.file);
        ASSERT_EQ(save(list, file, c.format), STATUS_SUCCESS) << c.format;
        // The loader returns a list on the heap that the caller must delete. The reference r below
        // points into it, so the delete has to stay at the end of the loop body.
        SyncExchangerConnectionsList* read = loadConnectionsFile(Path(file.c_str()), String(c.format));
        ASSERT_NE(read, nullptr) << c.format;
        ASSERT_EQ(read->getCount(), 2) << c.format;
        SyncExchangerConnections const& r = (*read)[0];
        ASSERT_EQ(r.id.getCount(), 2);
        EXPECT_EQ(r.id[1], String("board0"));
        EXPECT_EQ(r.configFile, Path("boards/board0.cfg"));
        ASSERT_EQ(r.inputs.getCount(), 2);
        ASSERT_EQ(r.outputs.getCount(), 2);
        EXPECT_EQ(r.inputs[0].dataInExchanger, String("AnalogIn/ch[0:3]"));
        ASSERT_NE(r.inputs[0].modifier.get(), nullptr) << c.format;
        // The class is compared before the casts and keys that follow: a static_cast to the wrong
        // modifier class would read a foreign object. The unique key is then compared with that of
        // a newly built Saturation with the same limits.
        ASSERT_EQ(r.inputs[0].modifier->getDescriptor(), Saturation::getClassDescriptor());
        EXPECT_EQ(r.inputs[0].modifier->getUniqueKey(), Saturation(-10, 10).getUniqueKey());
        EXPECT_EQ(r.inputs[1].modifier.get(), nullptr) << "no modifier is not an error";
        ASSERT_NE(r.outputs[1].modifier.get(), nullptr);
        EXPECT_EQ(static_cast<Threshold*>(r.outputs[1].modifier.get())->threshold, 2.5);
        EXPECT_EQ(static_cast<Scale*>(r.outputs[0].modifier.get())->factor, 0.5);
        EXPECT_TRUE((*read)[1].inputs.isEmpty() && (*read)[1].outputs.isEmpty());
        delete read;
    }

    SyncExchangerConnectionsList none;
    // Null is the loader's sign of failure, so a file with zero records has to come back as a list
    // with count 0. A caller that treated both alike would report a valid empty file as broken.
    ASSERT_EQ(save(none, folder.file("empty.json"), "json"), STATUS_SUCCESS);
    SyncExchangerConnectionsList* empty = loadConnectionsFile(Path(folder.file("empty.json").c_str()), String("json"));
    ASSERT_NE(empty, nullptr) << "an empty list is a list";
    EXPECT_EQ(empty->getCount(), 0);
    delete empty;
}

TEST(ConnectionDefinitionsTest, BadFilesGiveNull) {
    TempFolder folder;
    LogCapture log;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file. The JSON stops inside the first record, with neither its brace
    // nor the bracket closed.
    std::ofstream(folder.file("broken.json")) << "[ { \"id\": [\"x\"], ";
    EXPECT_EQ(loadConnectionsFile(Path(folder.file("broken.json").c_str()), String("json")), nullptr);
    SyncExchangerConnections single;
    Serializer serializer;
    serializer.setFormat(String("json"));
    Context context;
    // This file is well-formed JSON and holds a valid record, so only the type at its top level
    // can make the load fail. The same file then serves with the unknown format name xml, where
    // the content is not to blame either.
    ASSERT_EQ(serializer.save(Instance(&single, SyncExchangerConnections::getClassDescriptor()),
                              Path(folder.file("single.json").c_str()), &context),
              STATUS_SUCCESS);
    EXPECT_EQ(loadConnectionsFile(Path(folder.file("single.json").c_str()), String("json")), nullptr)
        << "a record is not a list of records";
    EXPECT_EQ(loadConnectionsFile(Path(folder.file("single.json").c_str()), String("xml")), nullptr);
    EXPECT_EQ(loadConnectionsFile(Path(folder.file("absent.json").c_str()), String("json")), nullptr);

    // A modifier class nobody knows fails the whole file, and the report names the file.
    std::ofstream(folder.file("bogus.tavo")) << "TAVO-1.0 Object\nList<SyncExchangerConnections> {\n  item {\n"
                                                "    inputs {\n      item {\n        dataInProcess=a\n"
                                                "        modifier=Tavo::Modifiers::Bogus {\n        }\n"
                                                "      }\n    }\n  }\n}\n";
    LogCapture bogus;
    EXPECT_EQ(loadConnectionsFile(Path(folder.file("bogus.tavo").c_str()), String("text")), nullptr);
    EXPECT_EQ(bogus.count("bogus.tavo (text) holds no list of exchanger connections"), 1);

    // An emptied or non-finite number of a modifier would run another scaling: refused by line.
    struct Damage {
        char const* value;
        char const* message;
    } damages[] = {{"factor=", "invalid value '' of factor"}, {"factor=nan", "invalid value 'nan' of factor"},
                   {"factor=inf", "invalid value 'inf' of factor"}, {"factor=0x10", "invalid value '0x10' of factor"},
                   // The writers' spellings read as numbers, but no factor holds them.
                   {"factor=NaN", "invalid value 'NaN' of factor (a F64) at line 8: the field holds finite numbers only"},
                   {"factor=Infinity", "invalid value 'Infinity' of factor (a F64) at line 8: the field holds finite numbers only"},
                   {"factor=-Infinity", "invalid value '-Infinity' of factor (a F64) at line 8: the field holds finite numbers only"}};
    for (Damage const& d : damages) {
        SCOPED_TRACE(d.value);
        std::ofstream(folder.file("scaled.tavo"), std::ios::trunc)
            << "TAVO-1.0 Object\nList<SyncExchangerConnections> {\n  item {\n    inputs {\n      item {\n"
               "        dataInProcess=a\n        modifier=Tavo::Modifiers::Scale {\n          "
            << d.value << "\n        }\n      }\n    }\n  }\n}\n";
        LogCapture damaged;
        EXPECT_EQ(loadConnectionsFile(Path(folder.file("scaled.tavo").c_str()), String("text")), nullptr);
        // The exact message may appear once only, so an outer level must not repeat it. The line
        // number and the file name may come up in several messages, and for them at least one is
        // enough.
        EXPECT_EQ(damaged.count(d.message), 1);
        EXPECT_GE(damaged.count(" at line 8"), 1);
        EXPECT_GE(damaged.count("scaled.tavo"), 1) << "the file is named";
    }
}

}  // namespace

namespace {

// Reads in binary mode, so the bytes come back as they lie on disk. A file that cannot be opened
// gives an empty string, which the damage test rules out with its check on bytes.
std::string readBytes(std::string const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters because the same name is rewritten with shorter and longer contents: without
// it, a cut file would keep the tail of the previous one. The temporary stream closes before the
// function returns.
void writeBytes(std::string const& file, std::string const& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The list in the text format: what a load gave, to compare with what was saved.
std::string asText(SyncExchangerConnectionsList const& list, TempFolder const& folder) {
    // The text goes to a file name of its own, so comparing a loaded list does not overwrite the
    // input file being tested.
    std::string file = folder.file("as_text.tavo");
    if (save(list, file, "text") != STATUS_SUCCESS) return "<not saved>";
    return readBytes(file);
}

// A damaged connections file in each format the loader reads gives null or the whole list it was
// saved from, never part of it, a crash or a wait: cut at every length, every byte flipped, empty,
// a folder or a pipe under its name, and a good file under a name of odd bytes still loads.
TEST(ConnectionDefinitionsTest, DamagedFilesGiveNullOrTheWholeList) {
    TempFolder folder;
    LogCapture quiet;
    SyncExchangerConnectionsList list;
    SyncExchangerConnections record;
    record.id.pushBackItem(String("TavoBoards"));
    record.configFile = Path("b.cfg");
    record.inputs.pushBackItem(definition("m/in[0:1]", "AI/ch[0:1]", new Saturation(-1, 1)));
    record.outputs.pushBackItem(definition("m/out", "AO/ch[1]", new Scale(0.5)));
    list.pushBackItem(record);
    // This is the reference for all four formats. Whatever format a list was loaded from, it is
    // written out as text and compared with this string, so no equality operator on the records is
    // needed.
    std::string const whole = asText(list, folder);
    for (char const* format : {"text", "json", "mat", "tiny_bin"}) {
        SCOPED_TRACE(format);
        std::string const good = folder.file("good.input");
        ASSERT_EQ(save(list, good, format), STATUS_SUCCESS);
        std::string const bytes = readBytes(good);
        ASSERT_FALSE(bytes.empty());
        std::string const damaged = folder.file("damaged.input");
        // Writes the content, loads it and returns the result as text, with a marker for null. The
        // loaded list is freed here, so the loops below can call this for each byte of the file
        // without piling up lists.
        auto load = [&](std::string const& content) -> std::string {
            writeBytes(damaged, content);
            SyncExchangerConnectionsList* read = loadConnectionsFile(Path(damaged.c_str()), String(format));
            std::string got = read != nullptr ? asText(*read, folder) : "<null>";
            delete read;
            return got;
        };
        // The undamaged bytes go first. Without this check, a loader that returned null for
        // everything would pass the whole cut loop.
        ASSERT_EQ(load(bytes), whole) << "the file as saved";
        // Cuts run from 0, the empty file, to one byte short of the full size. Getting the whole
        // list is accepted too, since a cut may remove only closing bytes that carry no data.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::string got = load(bytes.substr(0, cut));
            EXPECT_TRUE(got == "<null>" || got == whole) << "cut at " << cut << " of " << bytes.size() << ":\n" << got;
        }
        for (size_t at = 0; at < bytes.size(); ++at) {
            std::string flipped = bytes;
            // Flipping the top bit turns an ASCII byte into one above 0x7F, for example '{' 0x7B
            // into 0xFB. The result is not compared, as a changed byte inside a name can still be
            // a valid, different name.
            flipped[at] = static_cast<char>(flipped[at] ^ 0x80);
            load(flipped);  // any list or null: the run must survive it
        }
        fs::remove(damaged);
        fs::create_directory(damaged);
        EXPECT_EQ(loadConnectionsFile(Path(damaged.c_str()), String(format)), nullptr) << "a folder";
        fs::remove(damaged);
        // Opening a pipe for reading normally blocks until a writer comes. None comes here, so a
        // loader that simply opened the path would hang the test instead of failing it.
        ASSERT_EQ(mkfifo(damaged.c_str(), 0600), 0);
        EXPECT_EQ(loadConnectionsFile(Path(damaged.c_str()), String(format)), nullptr) << "a pipe nobody writes";
        fs::remove(damaged);
        // The name holds a newline, a control byte and two bytes that are not valid UTF-8, but no
        // slash or zero byte, so Linux accepts it as one file name. The space after \xfe also ends
        // the hex escape.
        std::string const odd = folder.file("odd \n\x01\xff\xfe name.input");
        writeBytes(odd, bytes);
        SyncExchangerConnectionsList* read = loadConnectionsFile(Path(odd.c_str()), String(format));
        ASSERT_NE(read, nullptr) << "a good file under a name of odd bytes";
        EXPECT_EQ(asText(*read, folder), whole);
        delete read;
        fs::remove(odd);
    }
}

}  // namespace
