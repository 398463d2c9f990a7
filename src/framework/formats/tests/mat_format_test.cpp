// The MAT file wrapper and the MAT object format: the wrapper's file modes, classification and
// data access; the layout the encoder writes and the events the decoder reads from it; trees
// that round-trip through a file and read the same in scipy (the outside reader); failures that
// are reported instead of passing for a complete file.
#include <matio.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "json_test_classes.h"
#include "outside_reader.h"
#include "framework/formats/Encoder.h"
#include "framework/formats/MatFileDecoder.h"
#include "framework/formats/MatFileEncoder.h"
#include "framework/formats/MatioFile.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/File.h"
#include "system/tests/full_disk.h"

namespace {

// 64-bit integers and single precision, which a double does not carry exactly / at all.
class MtWide : public Object {
public:
    typedef MtWide SelfType;
    static Descriptor const* getClassDescriptor() {
        // The cache is a function-local static, so it is constructed on the first call and the
        // same one serves later calls. Each test class here has its own, which keeps their
        // descriptors apart.
        static ClassDescriptorCache cache;
        return cache.get<MtWide>("MtWide", &Object::getClassDescriptor, [](GenericDescriptor<MtWide>& d) {
            d.addField("big", &MtWide::big);
            d.addField("ubig", &MtWide::ubig);
            d.addField("small", &MtWide::small);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    long long big = 0;
    unsigned long long ubig = 0;
    // An int fits a double exactly, so this field is the control: if it too comes back wrong, the
    // fault is not one of 64-bit precision.
    int small = 0;
};

// Lists of 64-bit integers.
class MtWideList : public Object {
public:
    typedef MtWideList SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<MtWideList>("MtWideList", &Object::getClassDescriptor, [](GenericDescriptor<MtWideList>& d) {
            d.addField("signedItems", &MtWideList::signedItems);
            d.addField("unsignedItems", &MtWideList::unsignedItems);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    List<long long> signedItems;
    List<unsigned long long> unsignedItems;
};

// Lists whose items are lists.
class MtGrid : public Object {
public:
    typedef MtGrid SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<MtGrid>("MtGrid", &Object::getClassDescriptor, [](GenericDescriptor<MtGrid>& d) {
            d.addField("n", &MtGrid::n);
            d.addField("rows", &MtGrid::rows);
            d.addField("words", &MtGrid::words);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    // A plain field ahead of the two nested lists. The round-trip test checks it as well, so items
    // that spill out of a list into their owner would show.
    int n = 0;
    List<List<double>> rows;
    List<List<String>> words;
};

// Shared ground for the tests: a temporary folder, a root object and the list of objects to delete
// at the end. The helpers save through Serializer and read through Decoder, so the tests go
// through the same entry points as a caller of the format would, and drop to Matio::File where
// they need a file the encoder would not write.
class MatFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        // The returned descriptors are ignored; the calls are made so that the three classes local
        // to this file have their descriptors before a test saves or loads one.
        MtWide::getClassDescriptor();
        MtWideList::getClassDescriptor();
        MtGrid::getClassDescriptor();
        // A fatal failure in SetUp keeps the test body from running, so no test builds paths on an
        // empty folder name.
        ASSERT_FALSE(mDir.path.empty());
    }
    void TearDown() override {
        // Deletes the last added object first, each through its own descriptor, so the list can
        // hold objects of different classes behind Object pointers. TearDown runs before the
        // fixture's members are destroyed, so mRoot is still alive while its objects go.
        for (int i = mObjects.getCount() - 1; i >= 0; --i) mObjects[i]->getDescriptor()->deleteInstance(mObjects[i]);
    }
    Path file(char const* name) const { return Path(mDir.file(name).c_str()); }

    // The tree hangs under mRoot and its objects are entered in mObjects, so a test must not
    // delete the tree it gets; TearDown does that.
    JfTree* makeTree() { return makeInteropTree(mRoot, mObjects); }

    // Returns the serializer's status unchanged, since several tests expect the save to fail and
    // then look at what is left on disk.
    static Status saveMat(Object* object, Path const& path) {
        Serializer serializer;
        serializer.setFormat(Serializer::Format::MATLAB);
        return serializer.saveIntoFile(object, path, nullptr);
    }

    // The decoder's events for a file, one line each.
    static List<String> events(Path const& path, Status& status) {
        // The parse result goes out through status, and the events recorded up to that point are
        // returned even when the parse fails. Tests that expect a failure set status to success
        // beforehand, and the other way round, so that a status left untouched cannot pass.
        RecordingTranslator recorder;
        status = Decoder::parse(path, &recorder, String("mat"));
        return recorder.events;
    }

    template <class T>
    T* load(Path const& path, Objects& root, List<Object*>& loaded) {
        // Builds the object tree of a file under root. On success the caller owns what is listed
        // in loaded and must delete it through the descriptors while root still exists; the tests
        // do so in reverse order at their end. On failure the result is null and what was created
        // so far is discarded here.
        Context context;
        context.set(&root, String());
        KeepingTranslator<T> translator(&context, &loaded);
        if (Decoder::parse(path, &translator, String("mat")) != STATUS_SUCCESS) {
            translator.discardCreated();
            return nullptr;
        }
        // Placeholders are dropped before the created objects are kept, and both happen after the
        // parse has succeeded; the failure branch above has already returned.
        translator.discardPlaceholders();
        translator.keepCreated();
        return translator.created;
    }

    TempFolder mDir;
    Objects mRoot;
    List<Object*> mObjects;
};

template <class T>
List<T> listOf(std::initializer_list<T> items) {
    // Lets a test write a framework list in one expression. For lists of Matio::Variable pointers
    // it copies the pointers alone, so the wrappers still have to be deleted by whoever made them.
    List<T> list;
    for (T const& item : items) list.pushBackItem(item);
    return list;
}

// Deletes the field wrappers handed to a structure (their matio data went with it).
void deleteWrappers(List<List<Matio::Variable*>>& elements) {
    // Used both after a structure took the fields and after it refused them. The lists keep their
    // pointers, which dangle from here on, so the elements must not be used again.
    for (auto& element : elements)
        for (Matio::Variable* v : element) delete v;
}

// Ends every line with a newline, the last included. A search for "end\n" or "number x\n"
// therefore matches up to the end of an event and not just the start of a longer one.
std::string joined(List<String> const& lines) {
    std::string out;
    for (String const& l : lines) out += toStd(l) + "\n";
    return out;
}

TEST_F(MatFormatTest, WrapperFileModes) {
    Path path = file("sub/dir/modes.mat");
    Matio::File f;
    // Reading must not create the file. The same File object is then opened again, so a failed
    // open has to leave it usable.
    EXPECT_EQ(STATUS_FAILURE, f.open(path, Matio::FileModes::READ)) << "missing file";
    // Neither "sub" nor "sub/dir" exists yet, so this open has two folder levels to make before
    // the file.
    ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::APPEND)) << "missing folder and file are created";
    Matio::Variable* v = f.createVariable(String("x"), 2.5);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(STATUS_SUCCESS, v->save());
    delete v;
    // The file is closed before each further open, so the next mode starts from what is on disk
    // and not from what the wrapper still holds.
    f.close();

    ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::APPEND));
    // The variable comes back from a file opened for appending, which shows that the mode reads as
    // well as writes. The caller owns the returned wrapper and deletes it.
    Matio::Variable* read = f.getNextVar();
    ASSERT_NE(nullptr, read) << "append keeps what the file holds";
    double value = 0;
    EXPECT_EQ(STATUS_SUCCESS, read->getData(value));
    EXPECT_EQ(2.5, value);
    delete read;
    f.close();

    ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
    EXPECT_EQ(nullptr, f.getNextVar()) << "write replaces the file by an empty one";
    // The enumerator must agree with getNextVar on an empty file: the first getNext is already
    // false.
    Matio::FileVarsEnumerable e(&f);
    Matio::Variable* none = nullptr;
    EXPECT_FALSE(e.getNext(none));
}

TEST_F(MatFormatTest, WrapperClassificationAndData) {
    Path path = file("data.mat");
    {
        // The inner scope ends the writing File before the same path is opened for reading below.
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
        List<Matio::Variable*> toSave;
        toSave.pushBackItem(f.createVariable(String("empty_text"), String()));
        // The text holds a two-byte and a four-byte UTF-8 character. The second lies outside the
        // 16-bit range and needs two UTF-16 units, so a conversion that counts one unit per
        // character would damage it.
        toSave.pushBackItem(f.createVariable(String("text"), String("h\xc3\xa9llo \xf0\x9f\x98\x80")));
        // A 0 x 0 variable has no elements, so there is no data to point to. The reading half
        // still expects a double from it.
        toSave.pushBackItem(f.createVariable(String("empty_double"), nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 0, 0, 0));
        float single = 1.5f;
        toSave.pushBackItem(f.createVariable(String("single"), &single, MAT_C_SINGLE, MAT_T_SINGLE, 1, 1, 0));
        // This is 2^53 + 1, the smallest positive integer a double cannot hold; through a double
        // it would come back as 9007199254740992.
        long long wide = 9007199254740993LL;
        toSave.pushBackItem(f.createVariable(String("wide"), &wide, MAT_C_INT64, MAT_T_INT64, 1, 1, 0));
        toSave.pushBackItem(f.createVariable(String("row"), listOf<double>({1.0, 2.0, 3.0})));
        // The outer list holds the elements of the structure array and each inner list the fields
        // of one element, so this is one element with the single field "a".
        List<List<Matio::Variable*>> one;
        one.pushBackItem(listOf<Matio::Variable*>({f.createVariable(String("a"), 1.0)}));
        toSave.pushBackItem(f.createVariable(String("one_element"), one));
        // The field wrappers can go before the structure is saved, because the structure has taken
        // over the matio data behind them.
        deleteWrappers(one);
        // No elements at all is accepted and saved, unlike the array of two field-less elements
        // that the next test expects to be refused.
        toSave.pushBackItem(f.createVariable(String("no_items"), List<List<Matio::Variable*>>()));
        for (Matio::Variable* v : toSave) {
            ASSERT_NE(nullptr, v);
            EXPECT_EQ(STATUS_SUCCESS, v->save()) << toStd(v->getName());
            delete v;
        }
    }
    struct Expected {
        char const* name;
        Matio::VariableTypes::Type type;
    };
    // The rows stand in the order the variables were saved, since the loop below pairs each row
    // with the next variable of the file. A new variable needs its row at the same place.
    Expected const table[] = {
        {"empty_text", Matio::VariableTypes::String}, {"text", Matio::VariableTypes::String},
        {"empty_double", Matio::VariableTypes::Double}, {"single", Matio::VariableTypes::Double},
        {"wide", Matio::VariableTypes::Double},        {"row", Matio::VariableTypes::DoubleArray},
        {"one_element", Matio::VariableTypes::Structure}, {"no_items", Matio::VariableTypes::Structure},
    };
    Matio::File f;
    ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
    for (Expected const& row : table) {
        SCOPED_TRACE(row.name);
        Matio::Variable* v = f.getNextVar();
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(row.name, toStd(v->getName()));
        // The class tells the shape and kind, not the exact storage: a single and a 64-bit integer
        // also count as Double, and a 1 x 1 structure array as Structure.
        EXPECT_EQ(row.type, v->getDataType());
        String text;
        double value = 0;
        std::string name = row.name;
        if (name == "empty_text") {
            EXPECT_EQ(STATUS_SUCCESS, v->getData(text));
            EXPECT_TRUE(text.isEmpty());
        } else if (name == "text") {
            EXPECT_EQ(STATUS_SUCCESS, v->getData(text));
            EXPECT_EQ("h\xc3\xa9llo \xf0\x9f\x98\x80", toStd(text));
        } else if (name == "empty_double") {
            EXPECT_EQ(STATUS_SUCCESS, v->getData(value));
            std::uint64_t bits;
            // The value is compared by its bits, because an == between doubles cannot check for
            // one exact bit pattern. memcpy is the way to get at them without breaking the
            // aliasing rules.
            std::memcpy(&bits, &value, sizeof(bits));
            EXPECT_EQ(0x7FF0000080000001ULL, bits);
        } else if (name == "single" || name == "wide") {
            // Being classified as Double does not mean getData gives a double. The text form is
            // the way to these values, and it keeps the last digit of 2^53 + 1, which a double
            // would turn from 3 into 2.
            EXPECT_EQ(STATUS_FAILURE, v->getData(value)) << "only double variables give a double";
            EXPECT_EQ(STATUS_SUCCESS, v->getNumberText(text));
            EXPECT_EQ(name == "single" ? "1.5" : "9007199254740993", toStd(text));
        } else if (name == "row") {
            // Enumerating a row of numbers steps once for each number but hands out null, as a
            // number in a row is no variable of its own. Three items give three nulls, so callers
            // must check the pointer before they use it.
            Matio::VarVarsEnumerable e(v);
            int nulls = 0;
            Matio::Variable* item = nullptr;
            while (e.getNext(item)) nulls += item == nullptr;
            EXPECT_EQ(3, nulls);
        } else if (name == "one_element") {
            Matio::VarVarsEnumerable e(v);
            Matio::Variable* item = nullptr;
            ASSERT_TRUE(e.getNext(item));
            ASSERT_NE(nullptr, item);
            EXPECT_EQ("a", toStd(item->getName())) << "a one-element array lists its fields";
            // A field handed out by the enumerator belongs to the caller, who deletes it; the
            // parent v is deleted after it at the end of the loop.
            delete item;
            EXPECT_FALSE(e.getNext(item));
        } else {
            // Reached by "no_items" alone: a structure array without elements reports no fields.
            EXPECT_EQ(0, v->getStructFieldsCount());
        }
        delete v;
    }
    // The file must hold exactly the variables of the table and nothing after them.
    EXPECT_EQ(nullptr, f.getNextVar());
}

TEST_F(MatFormatTest, WrapperRefusesStructureArraysMatioCannotHold) {
    Matio::File f;
    ASSERT_EQ(STATUS_SUCCESS, f.open(file("refused.mat"), Matio::FileModes::WRITE));
    // The elements of one structure array share a single set of field names, so an element with
    // "a" beside one with "b" has no valid form. The wrapper answers with null and does not pick
    // one of the two.
    List<List<Matio::Variable*>> differing;
    differing.pushBackItem(listOf<Matio::Variable*>({f.createVariable(String("a"), 1.0)}));
    differing.pushBackItem(listOf<Matio::Variable*>({f.createVariable(String("b"), 2.0)}));
    EXPECT_EQ(nullptr, f.createVariable(String("x"), differing));
    // Refused fields stay their wrappers' own and are freed with them.
    for (auto& element : differing)
        for (Matio::Variable* v : element) EXPECT_TRUE(v->destroyable);
    // After the refusal these wrappers still own their data, so this delete frees both. Had the
    // fields been marked as handed over, the data would leak.
    deleteWrappers(differing);
    // Two elements without any fields: there is a count to keep but no field to carry it, and the
    // wrapper refuses this too.
    List<List<Matio::Variable*>> twoEmpty;
    twoEmpty.pushBackItem(List<Matio::Variable*>());
    twoEmpty.pushBackItem(List<Matio::Variable*>());
    EXPECT_EQ(nullptr, f.createVariable(String("y"), twoEmpty));
}

TEST_F(MatFormatTest, EncoderLayoutAndDecoderEvents) {
    JfTree* tree = makeTree();
    Path path = file("tree.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    Status status = STATUS_FAILURE;
    List<String> got = events(path, status);
    EXPECT_EQ(STATUS_SUCCESS, status);
    std::string text = joined(got);
    // The top-level structure begins its class; nested objects begin their field; the in-place
    // linked object its field and then its class; a one-link list its field and the bare text.
    EXPECT_EQ(0u, text.find("begin JfTree\n")) << text;
    // Each fragment is looked up on its own, so this checks the nesting inside a fragment but not
    // the order between them. 0.1 appears with 17 significant digits, enough to restore any double
    // exactly. The "\xc3\xbc" literal is split before "ber" because b and e are hex digits and
    // would otherwise be read as part of the escape.
    for (char const* expected :
         {"number count\n", "value title caf", "begin origin\nvalue label o\nnumber x\nend\n",
          "begin words\nitem alpha\nitem with \"quotes\" and \\\nitem \xc3\xbc" "ber\nend\n",
          "begin points\nbegin points\nvalue label first\nnumber x\nend\nbegin points\nvalue label \nnumber x\nend\nend\n",
          "begin leaf\nbegin JfLeaf\n", "value s leaf text\n", "begin leaves\nitem leaf1\nend\n", "begin values\nitem 0.10000000000000001\n"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\nin\n" << text;
    // The class name is stored in the file as a text, but the decoder must turn it into the begin
    // event and not report it as a field of the object.
    EXPECT_EQ(std::string::npos, text.find("type__class")) << "the class text is no value";
    EXPECT_EQ(got.getCount() > 0 ? "end" : "", toStd(got[got.getCount() - 1]));
}

TEST_F(MatFormatTest, ScipyReadsTheTreeTheSystemWrites) {
    JfTree* tree = makeTree();
    Path path = file("scipy.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    // The script's output goes to a log in the test folder, and the log is printed when the exit
    // code is not 0, so a mismatch found by scipy can be read in the test's own output.
    std::string log = mDir.file("scipy.log");
    EXPECT_EQ(0, runOutsideReader({"/usr/bin/python3", testSourceDir() + "mat_interop.py", toStd(path)}, 60000, log))
        << readWholeFile(log);
}

TEST_F(MatFormatTest, TreeRoundTripsThroughAFile) {
    JfTree* tree = makeTree();
    Path path = file("round.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    // A root of its own for the loaded tree, declared before the list of loaded objects. The
    // objects are deleted at the end of the test, while this root is still alive.
    Objects root;
    List<Object*> loaded;
    JfTree* back = load<JfTree>(path, root, loaded);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(toStd(tree->title), toStd(back->title));
    EXPECT_EQ(-42, back->count);
    // Exact equality is meant here and for 1.0 / 3.0 below: the value must come back as the same
    // double, with no rounding through a shorter text.
    EXPECT_EQ(0.1, back->ratio);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(7, back->origin.x);
    EXPECT_EQ("o", toStd(back->origin.label));
    // The counts are checked with ASSERT, so the test stops before it indexes into a list that
    // came back too short.
    ASSERT_EQ(3, back->words.getCount());
    EXPECT_EQ(toStd(tree->words[1]), toStd(back->words[1]));
    ASSERT_EQ(4, back->values.getCount());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tree->values[i], back->values[i]) << i;
    ASSERT_EQ(2, back->points.getCount());
    EXPECT_EQ(-2, back->points[1].x);
    EXPECT_EQ("first", toStd(back->points[0].label));
    ASSERT_NE(nullptr, back->leaf.get());
    EXPECT_EQ(3, back->leaf->n);
    EXPECT_EQ(1.0 / 3.0, back->leaf->x);
    ASSERT_EQ(1, back->leaves.getCount());
    // The leaf field and the first link in leaves must lead to the same object. Two equal copies
    // would satisfy the value checks above but not this one.
    EXPECT_EQ(back->leaf.get(), back->leaves[0].get());
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(MatFormatTest, OneItemListsOfNumbersAndTextsStayLists) {
    JfTree* tree = makeTree();
    // One text and one number have the same number of items as a plain text field and a plain
    // number field, so the count in the file cannot tell a list from a single value. The load must
    // still fill the lists.
    tree->words.setEmpty();
    tree->words.pushBackItem(String("only"));
    tree->values.setEmpty();
    tree->values.pushBackItem(2.5);
    Path path = file("one.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    Objects root;
    List<Object*> loaded;
    JfTree* back = load<JfTree>(path, root, loaded);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(1, back->words.getCount());
    EXPECT_EQ("only", toStd(back->words[0]));
    ASSERT_EQ(1, back->values.getCount());
    EXPECT_EQ(2.5, back->values[0]);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(MatFormatTest, OneItemListOfPlainValuesStaysAList) {
    JfTree* tree = makeTree();
    // Leaves points with its first item alone, so the array of structures shrinks to one element,
    // which has the shape of a single nested structure.
    tree->points.removeItemAt(1);
    // Replaces the -42 of the shared tree, so that the check after the load is against a value set
    // in this test.
    tree->count = 5;
    Path path = file("onepoint.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    Objects root;
    List<Object*> loaded;
    JfTree* back = load<JfTree>(path, root, loaded);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(1, back->points.getCount());
    EXPECT_EQ(1, back->points[0].x);
    EXPECT_EQ("first", toStd(back->points[0].label));
    EXPECT_EQ(5, back->count) << "the item's fields are not the owner's";
    EXPECT_EQ(toStd(tree->title), toStd(back->title));
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(MatFormatTest, TopLevelListIsAStructureArrayNamedByItsExportName) {
    List<JfPoint> points;
    JfPoint p;
    for (int x : {1, 2}) {
        p.x = x;
        points.pushBackItem(p);
    }
    Path path = file("list.mat");
    Serializer serializer;
    serializer.setFormat(Serializer::Format::MATLAB);
    // A list is saved through an Instance, which pairs its address with the descriptor of its
    // type. The same pair serves the refused save to a stream and the save to a file.
    Instance list(&points, DescriptorHelper<List<JfPoint>>::getDescriptor());
    String text;
    StringStream stream(&text);
    // The cast picks the overload that takes a stream provider. The refusal comes back as a
    // status, so the caller learns that nothing usable was written.
    EXPECT_EQ(STATUS_FAILURE, serializer.save(list, static_cast<StreamProvider*>(&stream), nullptr))
        << "MAT files are written to files only";
    ASSERT_EQ(STATUS_SUCCESS, serializer.save(list, path, nullptr));
    Status status = STATUS_FAILURE;
    // One begin for the list and one for each of its two items, all under the list's own name,
    // make three begins and three ends. Number events show the field name without its value, so
    // the two points look alike here.
    EXPECT_EQ("begin List<JfPoint>\nbegin List<JfPoint>\nvalue label \nnumber x\nend\nbegin List<JfPoint>\n"
              "value label \nnumber x\nend\nend\n",
              joined(events(path, status)));
    EXPECT_EQ(STATUS_SUCCESS, status);
}

// A list whose items are lists keeps the inner items: each element holds its list as the field
// "item", so one item, or several of which some are empty, make a file matio takes and that reads
// back the same.
TEST_F(MatFormatTest, ListsOfListsKeepTheirItemsWithOneItemOrMore) {
    using Rows = std::vector<std::vector<double>>;
    // Each case gives the contents of rows and words side by side. In {{}} the list has one item,
    // which is empty; in {} it has no items. The two must not come back as the same thing.
    struct Case {
        char const* what;
        Rows rows;
        std::vector<std::vector<char const*>> words;
    } const cases[] = {
        {"one item", {{1.5, -2}}, {{"a", "b c"}}},
        {"one item of one", {{7}}, {{"x"}}},
        {"one empty item", {{}}, {{}}},
        {"two items", {{1, 2}, {3}}, {{"p"}, {"q", "r"}}},
        {"an empty item among others", {{}, {4, 5}, {}}, {{"s"}, {}}},
        {"no items", {}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MtGrid grid;
        grid.setName(Name("grid"));
        grid.n = 3;
        for (auto const& row : c.rows) {
            List<double> items;
            for (double v : row) items.pushBackItem(v);
            grid.rows.pushBackItem(items);
        }
        for (auto const& row : c.words) {
            List<String> items;
            for (char const* w : row) items.pushBackItem(String(w));
            grid.words.pushBackItem(items);
        }
        // All cases write to the same path, so from the second case on a save also replaces the
        // file of the case before.
        Path path = file("grid.mat");
        ASSERT_EQ(STATUS_SUCCESS, saveMat(&grid, path));
        Objects root;
        List<Object*> loaded;
        MtGrid* back = load<MtGrid>(path, root, loaded);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(3, back->n);
        ASSERT_EQ(static_cast<int>(c.rows.size()), back->rows.getCount());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // The length of each inner list is checked before its items are read. For the case
            // {{}, {4, 5}, {}} the lengths must come back as 0, 2, 0, so an empty item is neither
            // dropped nor merged with its neighbour.
            ASSERT_EQ(static_cast<int>(c.rows[i].size()), back->rows[static_cast<int>(i)].getCount()) << i;
            for (size_t k = 0; k < c.rows[i].size(); ++k)
                EXPECT_EQ(c.rows[i][k], back->rows[static_cast<int>(i)][static_cast<int>(k)]);
        }
        ASSERT_EQ(static_cast<int>(c.words.size()), back->words.getCount());
        for (size_t i = 0; i < c.words.size(); ++i) {
            ASSERT_EQ(static_cast<int>(c.words[i].size()), back->words[static_cast<int>(i)].getCount()) << i;
            for (size_t k = 0; k < c.words[i].size(); ++k)
                EXPECT_EQ(c.words[i][k], toStd(back->words[static_cast<int>(i)][static_cast<int>(k)]));
        }
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    }
}

// A top-level list reads back whatever its number of items: one item is a 1x1 structure, which
// would otherwise read as a top-level structure without a class.
TEST_F(MatFormatTest, TopLevelListsOfOneItemOrMoreReadBack) {
    for (int count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        List<JfPoint> points;
        for (int i = 0; i < count; ++i) {
            JfPoint p;
            // The values 10, 11, 12 differ from the indexes and from the default, so a lost,
            // repeated or reordered item shows.
            p.x = 10 + i;
            p.label = String::format("p%0", i);
            points.pushBackItem(p);
        }
        Path path = file("points.mat");
        Serializer serializer;
        serializer.setFormat(Serializer::Format::MATLAB);
        ASSERT_EQ(STATUS_SUCCESS,
                  serializer.save(Instance(&points, DescriptorHelper<List<JfPoint>>::getDescriptor()), path, nullptr));
        Context context;
        context.set(&mRoot, String());
        InstanceTranslator<List<JfPoint>> translator(&context);
        ASSERT_EQ(STATUS_SUCCESS, Decoder::parse(path, &translator, String("mat")));
        // After keepCreated the list belongs to the test, which deletes it at the end of the
        // round. The translator is told so only once the parse has succeeded.
        translator.keepCreated();
        ASSERT_NE(nullptr, translator.created);
        List<JfPoint>* back = translator.created;
        ASSERT_EQ(count, back->getCount());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(10 + i, (*back)[i].x);
            EXPECT_EQ(toStd(points[i].label), toStd((*back)[i].label));
        }
        delete back;
    }
    // Other top-level structures without a class are still refused.
    Path path = file("plain.mat");
    {
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
        // A single structure whose one field is called "items" and holds a number. It is also 1 x
        // 1 and has no class, so accepting one-item lists must not let this one through.
        List<Matio::Variable*> fields = listOf<Matio::Variable*>({f.createVariable(String("items"), 1.0)});
        Matio::Variable* s = f.createVariable(String("s"), fields);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(STATUS_SUCCESS, s->save());
        delete s;
        for (Matio::Variable* v : fields) delete v;
    }
    Status status = STATUS_SUCCESS;
    events(path, status);
    EXPECT_EQ(STATUS_FAILURE, status);
}

// Two saves of the same file under way at once each write their own temporary file, and the file
// a save replaces keeps its mode.
TEST_F(MatFormatTest, SavesOfOneFileDoNotShareATemporaryAndKeepTheFileMode) {
    Path path = file("shared.mat");
    // Both encoders exist before either finishes. If they shared a temporary file, the first
    // finish would move it into place and the other encoder would have nothing left to move.
    Encoder* first = MatFileEncoder::make(path, Serializer::Indentation::NONE, Serializer::NewLine::LINUX);
    Encoder* second = MatFileEncoder::make(path, Serializer::Indentation::NONE, Serializer::NewLine::LINUX);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Finished in the opposite order to their making, so the encoder that finishes last is the one
    // made first.
    EXPECT_EQ(STATUS_SUCCESS, second->finish());
    EXPECT_EQ(STATUS_SUCCESS, first->finish()) << "the other save took this one's temporary";
    delete first;
    delete second;
    ASSERT_TRUE(FileSystem::fileExists(path));
    // The mode is set on a file that is already in place, and the next save replaces it. 0640 is
    // neither the usual 0644 nor 0600, so a new file with default rights would be noticed under
    // common settings.
    ASSERT_EQ(0, ::chmod(path.get(), 0640));
    JfTree* tree = makeTree();
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, path));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.get(), &st));
    // The mask 07777 keeps the permission bits and drops the file type, which st_mode carries in
    // its higher bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode";
}

// A save dropped before it finished (its document failed half way) leaves no file behind.
TEST_F(MatFormatTest, AnUnfinishedSaveLeavesNothing) {
    // A folder of its own, so that every entry counted below can come from this save alone.
    std::string folder = mDir.file("unfinished");
    ASSERT_EQ(STATUS_SUCCESS, FileSystem::createFolder(Path(folder.c_str())));
    Encoder* encoder = MatFileEncoder::make(Path((folder + "/never.mat").c_str()), Serializer::Indentation::NONE,
                                            Serializer::NewLine::LINUX);
    ASSERT_NE(nullptr, encoder);
    // Deleting the encoder without a call to finish is what a failed save amounts to; the
    // destructor has to remove whatever was begun.
    delete encoder;
    // Names that begin with a dot are not counted, which leaves out the "." and ".." entries that
    // readdir also gives.
    int entries = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(0, entries);
}

TEST_F(MatFormatTest, SixtyFourBitIntegersKeepEveryDigit) {
    MtWide* wide = new MtWide();
    // Entered in mObjects straight after it is made, so TearDown deletes it even if an ASSERT
    // below ends the test early.
    mObjects.pushBackItem(wide);
    wide->parent = &mRoot;
    wide->setName(Name("wide"));
    // -(2^53 + 1) and 2^64 - 1, the largest unsigned value. As doubles they would become
    // -9007199254740992 and 18446744073709551616, so equality after the load shows that neither
    // went through one.
    wide->big = -9007199254740993LL;
    wide->ubig = 18446744073709551615ULL;
    wide->small = 12;
    Path path = file("wide.mat");
    ASSERT_EQ(STATUS_SUCCESS, saveMat(wide, path));
    Objects root;
    List<Object*> loaded;
    MtWide* back = load<MtWide>(path, root, loaded);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(wide->big, back->big);
    EXPECT_EQ(wide->ubig, back->ubig);
    EXPECT_EQ(12, back->small);
    for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
}

TEST_F(MatFormatTest, AListOfIntegersADoubleWouldRoundFailsTheSaveAndKeepsTheFile) {
    // s goes into the signed list and u into the unsigned one; saved tells whether both survive a
    // trip through a double. What counts is exactness, not size: 10^17 is 2^17 times 5^17, and
    // 5^17 needs far fewer than 53 bits, so it is held exactly, while the smaller 2^53 + 1 is not.
    struct Case {
        long long s;
        unsigned long long u;
        bool saved;
    } const cases[] = {
        {9007199254740992LL, 12ULL, true},             // 2^53: exact as a double
        {-9007199254740992LL, 4503599627370497ULL, true},
        {100000000000000000LL, 9223372036854775808ULL, true},  // 10^17, 2^63: exact, in no short form
        {9007199254740993LL, 1ULL, false},             // 2^53 + 1
        {-9007199254740993LL, 1ULL, false},
        {1LL, 18446744073709551615ULL, false},         // 2^64 - 1
    };
    Path path = file("widelist.mat");
    JfTree* before = makeTree();
    int n = 0;
    for (Case const& c : cases) {
        MtWideList* wide = new MtWideList();
        mObjects.pushBackItem(wide);
        wide->parent = &mRoot;
        wide->setName(Name(String::format("widelist%0", ++n)));
        // The value under test comes second, after a harmless 3, so a check of the first item
        // alone would not be enough to refuse the list.
        wide->signedItems.pushBackItem(3);
        wide->signedItems.pushBackItem(c.s);
        wide->unsignedItems.pushBackItem(c.u);
        // Puts the tree file back before each case, so the result can be told apart: after a
        // refusal the path must still load as a JfTree, after a success it loads as the list
        // object.
        ASSERT_EQ(STATUS_SUCCESS, saveMat(before, path)) << "the file in place before";
        // One value that would be rounded is enough to fail the save. In the case with 2^53 + 1
        // the unsigned 1 is fine, and with 2^64 - 1 the signed 1 is.
        EXPECT_EQ(saveMat(wide, path), c.saved ? STATUS_SUCCESS : STATUS_FAILURE) << c.s << " " << c.u;
        Objects root;
        List<Object*> loaded;
        if (c.saved) {
            MtWideList* back = load<MtWideList>(path, root, loaded);
            ASSERT_NE(nullptr, back);
            ASSERT_EQ(2, back->signedItems.getCount());
            EXPECT_EQ(c.s, back->signedItems[1]);
            ASSERT_EQ(1, back->unsignedItems.getCount());
            EXPECT_EQ(c.u, back->unsignedItems[0]);
        } else {
            EXPECT_NE(nullptr, load<JfTree>(path, root, loaded)) << "the file it would have replaced stays";
        }
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    }
}

TEST_F(MatFormatTest, FailuresAreReportedNotPassedOff) {
    JfTree* tree = makeTree();
    // Under a regular file no MAT file can be made: the save says so and leaves nothing.
    Path plain = file("plain");
    // The parent of the target is a regular file, so the folder the save needs cannot be created.
    writeFile(plain, String("previous content"));
    EXPECT_EQ(STATUS_FAILURE, saveMat(tree, plain + "/tree.mat"));
    // A target that cannot be replaced stays as it was, and no temporary is left beside it.
    Path folder = file("folder.mat");
    ASSERT_EQ(STATUS_SUCCESS, FileSystem::createFolder(folder));
    // A folder with something in it stands where the file should go, and a file cannot be moved
    // over a folder. The entry inside lets the test see that the folder was not emptied on the
    // way.
    writeFile(folder + "/inside", String("x"));
    EXPECT_EQ(STATUS_FAILURE, saveMat(tree, folder));
    EXPECT_TRUE(folder.isFolder());
    EXPECT_EQ("x", toStd(readFile(folder + "/inside")));
    // Shows that the log is empty before the command runs.
    EXPECT_EQ("", readWholeFile(mDir.file("ls.txt")));
    // ls prints bare names, so a "tmp" in the path of the test folder does not count as a match.
    // The exit code is ignored on purpose: grep returns 1 when it finds nothing, which is the
    // outcome wanted here.
    runOutsideReader({"sh", "-c", "ls " + mDir.path + " | grep tmp"}, 10000, mDir.file("ls.txt"));
    EXPECT_EQ("", readWholeFile(mDir.file("ls.txt")));

    Status status = STATUS_SUCCESS;
    events(file("missing.mat"), status);
    EXPECT_EQ(STATUS_FAILURE, status);
    Path garbage = file("garbage.mat");
    writeFile(garbage, String("this is not a MAT file at all, not even its header......................"));
    events(garbage, status);
    EXPECT_EQ(STATUS_FAILURE, status);
    // A truncated file fails or reads what it holds; it never crashes.
    ASSERT_EQ(STATUS_SUCCESS, saveMat(tree, file("full.mat")));
    String full = readFile(file("full.mat"));
    // Cuts the file at every multiple of 8 below its full length, beginning with an empty file.
    // The status is not checked, since a cut may also fall where what remains still reads; the
    // test is that each parse returns.
    for (int cut = 0; cut < full.getCount(); cut += 8) {
        Path truncated = file("truncated.mat");
        writeFile(truncated, String(full.getBegin(), cut));
        events(truncated, status);
    }
}

TEST_F(MatFormatTest, DecoderRefusesTopLevelValuesAndStructuresWithoutClass) {
    Path path = file("foreign.mat");
    struct Case {
        char const* what;
        bool plainStructure;
    };
    // Both rounds use the same path, and opening for writing replaces the file of the round
    // before.
    for (Case c : {Case{"top-level double", false}, Case{"structure without class", true}}) {
        SCOPED_TRACE(c.what);
        {
            Matio::File f;
            ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
            List<Matio::Variable*> fields = listOf<Matio::Variable*>({f.createVariable(String("a"), 1.0)});
            Matio::Variable* v = c.plainStructure ? f.createVariable(String("s"), fields) : f.createVariable(String("d"), 1.0);
            ASSERT_NE(nullptr, v);
            EXPECT_EQ(STATUS_SUCCESS, v->save());
            delete v;
            // The field wrapper is deleted in both rounds. In the first it was never given to a
            // structure and still owns its data; in the second the structure took the data.
            delete fields[0];
        }
        Status status = STATUS_SUCCESS;
        events(path, status);
        EXPECT_EQ(STATUS_FAILURE, status);
    }
    // A file without variables is an empty document.
    {
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
    }
    // Uses its own recorder in place of events(), because it also has to see that the document was
    // completed and not merely that no event came.
    RecordingTranslator recorder;
    EXPECT_EQ(STATUS_SUCCESS, Decoder::parse(path, &recorder, String("mat")));
    EXPECT_TRUE(recorder.completed);
    EXPECT_EQ(0, recorder.events.getCount());
}

}  // namespace

namespace {

// Every log line written while a damaged file is read.
std::vector<std::string>* gMatLogLines = nullptr;
Status keepMatLine(int, unsigned, String const& text) {
    // While the pointer is null the lines are dropped, so the sink can stay registered through
    // tests that do not look at the log. The text is copied by pointer and length.
    if (gMatLogLines != nullptr) gMatLogLines->emplace_back(text.getBegin(), text.getCount());
    return STATUS_SUCCESS;
}

// The log sink that feeds gMatLogLines, registered once for the whole test program.
bool matLinesKept() {
    // The initialiser of the static runs once, so the sink is registered a single time and later
    // calls return that first result. Tests assert it, because without the sink a search of the
    // log lines would run over an empty list.
    static bool registered = [] {
        Log::logDelegate sink;
        sink.write.bindTo(&keepMatLine);
        return Log::delegateRegister(String("mat-format-test"), sink) == STATUS_SUCCESS;
    }();
    return registered;
}

// A version 4 file as the file writer leaves it: one 2 x columns double matrix named "P_11"
// (time and value per column), with `declared` columns in its header.
std::string v4File(U32 columns, U32 declared) {
    // The header is five 32-bit words: type, rows, columns, imaginary flag, name length. The
    // length 5 counts the zero that ends "P_11". With 1050 columns the whole is 20 + 5 + 1050 * 16
    // = 16825 bytes.
    std::string out;
    auto put32 = [&out](U32 v) { out.append(reinterpret_cast<char const*>(&v), 4); };
    put32(0);
    put32(2);
    // Taken from declared and not from columns, so the header can promise more data than the loop
    // below writes.
    put32(declared);
    put32(0);
    put32(5);
    out.append("P_11", 5);
    // The matrix is stored column by column, so time and value of one column lie side by side. The
    // element at index 2 is thus the time of the second column, 0.001.
    for (U32 c = 0; c < columns; ++c) {
        double tv[2] = {0.001 * c, 1.0 * c};
        out.append(reinterpret_cast<char const*>(tv), sizeof tv);
    }
    return out;
}

// A version 4 matrix header alone (name "x", no data): type, rows and columns as given, in the
// byte order asked for.
std::string v4Header(bool bigEndian, U32 type, U32 rows, U32 columns) {
    std::string out;
    auto put32 = [&](U32 v) {
        // The bytes are picked out by shifts, lowest first, so the result does not depend on the
        // byte order of the machine running the test. Swapping the outer and the inner pair then
        // reverses them for big-endian.
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        out.append(reinterpret_cast<char const*>(b), 4);
    };
    put32(type);
    put32(rows);
    put32(columns);
    put32(0);
    // The name length includes the zero after "x", hence 2 with the two bytes appended next.
    put32(2);
    out.append("x", 2);
    return out;
}

// A version 5 file as the MAT wrapper writes it: one 1 x 1050 double row named "P_11", with
// `declared` columns in its dimensions.
std::string v5Row(U32 declared) {
    TempFolder dir;
    Path path(dir.file("row.mat").c_str());
    {
        // The scope closes the file before it is read back as raw bytes. A failure in here returns
        // an empty string, which the test that uses the bytes asserts against.
        Matio::File f;
        if (f.open(path, Matio::FileModes::WRITE) != STATUS_SUCCESS) return std::string();
        List<double> values;
        // Index 2 gets 0.001, the value at the same index of the version 4 file, so one check
        // serves both formats.
        for (int i = 0; i < 1050; ++i) values.pushBackItem(i == 2 ? 0.001 : 1.0 * i);
        Matio::Variable* v = f.createVariable(String("P_11"), values);
        bool saved = v != nullptr && v->save() == STATUS_SUCCESS;
        delete v;
        if (!saved) return std::string();
    }
    String all = readFile(path);
    std::string bytes(all.getBegin(), static_cast<size_t>(all.getCount()));
    // The file header (128), the matrix tag (8), the flags (16), the dimensions' tag (8), rows.
    size_t const columns = 128 + 8 + 16 + 8 + 4;
    U32 was = 0;
    if (bytes.size() < columns + 4) return std::string();
    // The column count at byte 164 is read and must be 1050 before it is overwritten. If the
    // layout ever differed, the function would return an empty string and not a file damaged in
    // some other place.
    std::memcpy(&was, bytes.data() + columns, 4);
    if (was != 1050) return std::string();
    std::memcpy(&bytes[columns], &declared, 4);
    return bytes;
}

}  // namespace

// A damaged shape or damaged data ends its variable at once: the shape is checked against the
// file's size before anything is read, and a load that failed is not tried again per element.
TEST_F(MatFormatTest, DamagedVariableEndsAtItsFirstFailedRead) {
    ASSERT_TRUE(matLinesKept());
    // readable says whether the third number can be read, and the two flags after it where a bad
    // file is stopped. Some numbers: 0x0700041a is 1050 with its top byte set to 7, or 117441562
    // columns; 2 rows of 2^31 - 1 columns make 4294967294 elements, more than an int holds; a file
    // cut after 1000 columns lacks 800 bytes.
    struct Case {
        char const* what;
        std::string bytes;
        bool readable;
        bool shapeTooLarge;  // refused from its header alone, before any data is read
        bool fileRefused;    // a version 4 file whose headers do not fit is not opened at all
    } cases[] = {
        {"intact", v4File(1050, 1050), true, false, false},
        {"columns 0x0700041a in a 16 KB file", v4File(1050, 0x0700041a), false, true, true},
        {"columns 2^31 - 1: the element count overflows an int", v4File(1050, 0x7fffffff), false, true, true},
        {"twice the columns the file holds", v4File(1050, 2100), false, true, true},
        {"the file cut after 1000 of its 1050 columns", v4File(1000, 1050), false, true, true},
        {"rows 2^31 in a header", v4Header(false, 0, 0x80000000u, 0), false, true, true},
        {"columns 2^31 in a header", v4Header(false, 0, 0, 0x80000000u), false, true, true},
        {"a type word whose byte order contradicts its number format", v4Header(true, 10, 0, 0), false, true, true},
        {"version 5, intact", v5Row(1050), true, false, false},
        {"version 5, columns 0x0700041a", v5Row(0x0700041a), false, true, false},
        {"version 5, columns 2^31 - 1", v5Row(0x7fffffff), false, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Path path = file("damaged.mat");
        writeFile(path, String(c.bytes.data(), static_cast<int>(c.bytes.size())));
        ASSERT_FALSE(c.bytes.empty());
        // A refused file never yields a variable, so its checks end with the open. The log check
        // further down still runs for it, through the decoder.
        if (c.fileRefused) {
            Matio::File f;
            EXPECT_EQ(STATUS_FAILURE, f.open(path, Matio::FileModes::READ));
        } else {
            Matio::File f;
            ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
            Matio::Variable* v = f.getNextVar();
            ASSERT_NE(nullptr, v);
            // Read before getArrayNumber is called, so the flag can only come from the header and
            // not from a failed load of the data.
            EXPECT_EQ(c.shapeTooLarge, v->unreadable) << "before any data is read";
            // A start value that is not in the data, so the 0.001 expected below has to come from
            // the file.
            double x = -1;
            EXPECT_EQ(c.readable ? STATUS_SUCCESS : STATUS_FAILURE, v->getArrayNumber(2, x));  // 0.001 in both files
            if (c.readable) {
                EXPECT_EQ(0.001, x);
            }
            delete v;
        }
        std::vector<std::string> lines;
        // Lines are collected for this parse alone. The pointer is set back to null before the
        // vector goes out of scope, as the sink would otherwise write into a destroyed object.
        gMatLogLines = &lines;
        Status status = STATUS_SUCCESS;
        events(path, status);
        gMatLogLines = nullptr;
        long unknown = 0;
        // Counts the complaints about "P_11". If a failed load were repeated for each element, the
        // damaged files would give a thousand lines or more; one is allowed, and none for an
        // intact file.
        for (std::string const& l : lines) unknown += l.find("Unknown value type read for \"P_11\"") != std::string::npos;
        EXPECT_LE(unknown, c.readable ? 0 : 1) << "one message for the variable, not one an element";
    }
}

// A name that is not a regular MAT file of bounded size (a FIFO nobody writes, a link to
// /dev/zero, a folder) is refused by name at once, before the MAT library would block on it or
// read without end.
TEST_F(MatFormatTest, NamesThatAreNotRegularFilesAreRefusedByName) {
    ASSERT_EQ(0, mkfifo(mDir.file("fifo.mat").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", mDir.file("zero.mat").c_str()));
    ASSERT_EQ(STATUS_SUCCESS, FileSystem::createFolder(file("folder.mat")));
    struct Case {
        char const* name;
        char const* reason;
    } cases[] = {
        {"fifo.mat", "not a regular file"},
        {"zero.mat", "not a regular file"},
        {"folder.mat", "it is a folder"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each name, so the counts of exactly one refer to this parse and not to
        // earlier ones.
        LogCapture log;
        Status status = STATUS_SUCCESS;
        events(file(c.name), status);
        EXPECT_EQ(STATUS_FAILURE, status);
        EXPECT_EQ(1, log.count(c.reason));
        EXPECT_EQ(1, log.count(("Cannot read " + mDir.file(c.name)).c_str())) << "the message names the file";
        // The wrapper has to refuse the name as well when it is used without the decoder. This
        // comes after the log counts, so its own messages cannot change them.
        Matio::File wrapped;
        EXPECT_EQ(STATUS_FAILURE, wrapped.open(file(c.name), Matio::FileModes::READ));
    }
}

// A save that the full disk cut short fails, leaves the file it would replace as it was and no
// temporary beside it; a MAT file written straight through the wrapper fails on its close.
TEST_F(MatFormatTest, SavesOnAFullDiskFailAndKeepTheFileTheyReplace) {
    std::string disk = mDir.file("disk");
    ASSERT_EQ(STATUS_SUCCESS, FileSystem::createFolder(Path(disk.c_str())));
    Path old((disk + "/old.mat").c_str());
    // The first function sets up the old file and the second makes the checks. The second answers
    // with a number and not with EXPECT macros; the message at the end says what each number
    // means, and 0 is success.
    int r = onFullDisk(disk, [&] { writeFile(old, String("previous content")); }, [&] {
        if (saveMat(makeTree(), old) != STATUS_FAILURE) return 1;
        if (toStd(readFile(old)) != "previous content") return 2;
        int entries = 0;
        if (DIR* d = opendir(disk.c_str())) {
            while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
            closedir(d);
        }
        // Two entries are expected: old.mat and one that neither of the two functions makes. A
        // temporary left by the failed save would be a third.
        if (entries != 2) return 3;
        Matio::File f;
        // An open that already fails has reported the full disk, so it counts as a pass.
        if (f.open(Path((disk + "/row.mat").c_str()), Matio::FileModes::WRITE) != STATUS_SUCCESS) return 0;
        List<double> values;
        for (int i = 0; i < 1050; ++i) values.pushBackItem(0.5 * i);
        Matio::Variable* v = f.createVariable(String("P_11"), values);
        bool saved = v != nullptr && v->save() == STATUS_SUCCESS;
        delete v;
        // The write may look successful in save and fail only when the buffered bytes go out in
        // close. The fault is therefore both calls reporting success; a failure in either is
        // enough.
        if (saved && f.close() == STATUS_SUCCESS) return 4;
        return 0;
    });
    // 77 is the answer when the full disk could not be set up, and it skips the test instead of
    // failing it.
    if (r == 77) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(0, r) << "1 save reported, 2 old file lost, 3 temporary left, 4 row reported written";
}

// A name the file gives is outside input: a refusal that quotes it shows it escaped and short,
// never its control bytes.
TEST_F(MatFormatTest, ARefusalQuotesTheFilesNameEscaped) {
    ASSERT_TRUE(matLinesKept());
    Path path = file("named.mat");
    // An escape sequence that clears a terminal, followed by 200 letters: the first part tests the
    // escaping, the second the shortening. The variable is a top-level double, which the decoder
    // refuses, and that produces the message.
    std::string name = "d\x1b[2J" + std::string(200, 'n');
    {
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::WRITE));
        Matio::Variable* v = f.createVariable(String(name.c_str()), 1.0);
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(STATUS_SUCCESS, v->save());
        delete v;
    }
    std::vector<std::string> lines;
    gMatLogLines = &lines;
    Status status = STATUS_SUCCESS;
    events(path, status);
    gMatLogLines = nullptr;
    EXPECT_EQ(STATUS_FAILURE, status);
    bool quoted = false;
    // No line may hold the raw escape byte or a run of 100 letters n, while at least one must show
    // the start of the name with the byte spelled out as the four characters \x1b. The last check
    // keeps a log that never mentions the name from passing.
    for (std::string const& l : lines) {
        EXPECT_EQ(std::string::npos, l.find('\x1b')) << l;
        EXPECT_EQ(std::string::npos, l.find(std::string(100, 'n'))) << "the whole name quoted: " << l;
        quoted = quoted || l.find("d\\x1b[2J") != std::string::npos;
    }
    EXPECT_TRUE(quoted) << "no refusal names the variable";
}
