// A number in an object file is the whole of its text, in every decoder: a named value or a list
// item that only begins with a number ("952.38abc", "0x10"), or that no type holds ("1e999"), fails
// the load with its line and a short quotation, instead of being read as its leading digits or left
// at its old value. And a file that is not a regular file is refused before it is read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "formats_fixture.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/FormatLimits.h"
#include "framework/reflection/tests/log_capture.h"
#include "json_test_classes.h"

namespace {

class WholeNumbers : public ::testing::Test {
protected:
    void SetUp() override { registerJsonTestClasses(); }

    // The tree's text in the format, with one piece of it replaced.
    String treeText(Serializer::Format::Type format) {
        JfTree tree;
        tree.setName(Name("t"));
        tree.count = 37;
        tree.ratio = 0.125;
        tree.values.pushBackItem(11.25);
        tree.values.pushBackItem(22.75);
        return encodeWith(Instance(&tree, JfTree::getClassDescriptor()), format);
    }
};

// The line (from 1) of the first occurrence of what in the text.
int lineOf(std::string const& text, std::string const& what) {
    size_t at = text.find(what);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

std::string replaced(String const& text, std::string const& from, std::string const& to) {
    std::string s = toStd(text);
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << s;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST_F(WholeNumbers, AValueOrItemThatIsNotWhollyANumberFailsTheLoad) {
    struct Format {
        char const* word;
        Serializer::Format::Type type;
    } formats[] = {{"json", Serializer::Format::JSON}, {"text", Serializer::Format::TEXT}};
    struct Case {
        char const* from;
        char const* to;
        char const* message;
        bool jsonOnly = false;
    } cases[] = {
        {"0.125", "0.125abc", "invalid value '0.125abc' of ratio"},
        {"0.125", "1e999", "invalid value '1e999' of ratio"},
        {"37", "0x10", "invalid value '0x10' of count"},
        {"37", "4294967346", "invalid value '4294967346' of count"},
        {"37", "37.5", "invalid value '37.5' of count"},
        {"22.75", "952.38abc", "invalid item '952.38abc' of values"},
        {"22.75", "1e999", "invalid item '1e999' of values"},
        // What ends the value (the next line's text, a comma, a bracket) lies lines further on.
        {"22.75", "952.38abc\n\n", "invalid item '952.38abc' of values"},
        // (In text a blank line before the item is an empty item of its own, refused at its line.)
        {"11.25", "\n11.25x\n\n", "invalid item '11.25x' of values", true},
        {"37", "0x10\n\n", "invalid value '0x10' of count"},
    };
    for (Format const& f : formats) {
        String good = treeText(f.type);
        {
            Objects root(String("root"));
            JfTree* back = decodeWith<JfTree>(good, f.word, root);
            ASSERT_NE(back, nullptr) << f.word << ": " << toStd(good);
            EXPECT_EQ(back->count, 37);
            EXPECT_EQ(back->ratio, 0.125);
            ASSERT_EQ(back->values.getCount(), 2);
            EXPECT_EQ(back->values[1], 22.75);
            delete back;
        }
        for (Case const& c : cases) {
            if (c.jsonOnly && f.type != Serializer::Format::JSON) continue;
            SCOPED_TRACE(std::string(f.word) + ": " + c.to);
            String bad(replaced(good, c.from, c.to).c_str());
            Objects root(String("root"));
            LogCapture log;
            Status status = STATUS_SUCCESS;
            JfTree* back = decodeWith<JfTree>(bad, f.word, root, &status);
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(status, STATUS_FAILURE);
            EXPECT_EQ(log.count(c.message), 1);
            // The line named is the value's own, though a list item is delivered at the token after
            // it (a comma, a bracket, the next line) and a JSON word at its comma.
            std::string to = c.to;
            std::string line = " at line " + std::to_string(lineOf(toStd(bad), to.substr(to.find_first_not_of('\n'))));
            EXPECT_EQ(log.count((std::string(c.message) + " (a").c_str()), 1);
            EXPECT_GE(log.count(line.c_str()), 1) << line << " in " << toStd(bad);
            EXPECT_EQ(log.count(line.c_str()), log.count(" at line ")) << "every message names that line";
            delete back;
        }
    }
}

// An emptied number (a blank line in a list, "count=", "" in JSON), a spelling of a non-finite number
// that no writer of ours writes, an empty JSON list element and a repeated JSON key are each refused
// with the line they stand on; the writers' own "NaN" and "Infinity" still read back.
TEST_F(WholeNumbers, AnEmptiedOrNonFiniteNumberFailsTheLoadWithItsLine) {
    struct Case {
        char const* format;
        char const* from;
        char const* to;
        char const* message;
        char const* marker;  // the text on the line named, or on the line offset lines above it
        int offset = 0;
    } cases[] = {
        {"text", "22.75", "", "invalid item '' of values", "11.25", 1},
        {"text", "11.25", "", "invalid item '' of values", "values", 1},
        {"text", "count=37", "count=", "invalid value '' of count", "count="},
        {"text", "ratio=0.125", "ratio=", "invalid value '' of ratio", "ratio="},
        {"text", "0.125", "nan", "invalid value 'nan' of ratio", "nan"},
        {"text", "0.125", "-nan", "invalid value '-nan' of ratio", "-nan"},
        {"text", "0.125", "inf", "invalid value 'inf' of ratio", "inf"},
        {"text", "22.75", "infinity", "invalid item 'infinity' of values", "infinity"},
        {"json", "22.75", "\"\"", "invalid item '' of values", "11.25", 1},
        {"json", "37", "\"\"", "invalid value '' of count", "\"count\""},
        {"json", "0.125", "\"\"", "invalid value '' of ratio", "\"ratio\""},
        {"json", "0.125", "\"nan\"", "invalid value 'nan' of ratio", "nan"},
        {"json", "22.75", "\"-nan\"", "invalid item '-nan' of values", "-nan"},
        {"json", "22.75", "\"inf\"", "invalid item 'inf' of values", "inf"},
        {"json", "\"count\"", "\"count\": 1,\n\"count\"", "duplicate key \"count\"", "\"count\":37"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.from + " -> " + c.to);
        String good = treeText(std::string(c.format) == "json" ? Serializer::Format::JSON : Serializer::Format::TEXT);
        std::string bad = replaced(good, c.from, c.to);
        String badText(bad.c_str());
        Objects root(String("root"));
        LogCapture log;
        Status status = STATUS_SUCCESS;
        JfTree* back = decodeWith<JfTree>(badText, c.format, root, &status);
        EXPECT_EQ(back, nullptr) << bad;
        EXPECT_EQ(status, STATUS_FAILURE);
        EXPECT_GE(log.count(c.message), 1) << bad;
        std::string line = " at line " + std::to_string(lineOf(bad, c.marker) + c.offset);
        EXPECT_GE(log.count(line.c_str()), 1) << line << " in " << bad;
        EXPECT_EQ(log.count(line.c_str()), log.count(" at line ")) << "every message names that line";
        delete back;
    }
}

// An object of many members, and an item type whose member is named as one of them: where a repeated
// key is found must not depend on how many members came before it, nor on the levels nested in it.
struct WideItem {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<WideItem>("WideItem", nullptr,
                                   [](GenericDescriptor<WideItem>& d) { d.addField("m3", &WideItem::m3); });
    }
    int m3 = 0;
};

#define WIDE_MEMBERS(X) \
    X(m0) X(m1) X(m2) X(m3) X(m4) X(m5) X(m6) X(m7) X(m8) X(m9) X(m10) X(m11) X(m12) X(m13) X(m14) X(m15) X(m16) \
        X(m17) X(m18) X(m19)
class WideRecord : public Object {
public:
    typedef WideRecord SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<WideRecord>("WideRecord", &Object::getClassDescriptor, [](GenericDescriptor<WideRecord>& d) {
#define WIDE_FIELD(m) d.addField(#m, &WideRecord::m);
            WIDE_MEMBERS(WIDE_FIELD)
#undef WIDE_FIELD
            d.addField("items", &WideRecord::items);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
#define WIDE_INT(m) int m = 0;
    WIDE_MEMBERS(WIDE_INT)
#undef WIDE_INT
    List<WideItem> items;
};

// A repeated key is refused with its line wherever it stands: after the first member, after as
// many members as an object of this size takes, after more; members named as an item's member
// inside the object's list are not repeats, before the list or after it.
TEST_F(WholeNumbers, ARepeatedKeyIsRefusedAfterAnyNumberOfMembers) {
    WideRecord::getClassDescriptor();
    WideRecord wide;
    wide.setName(Name("w"));
#define WIDE_SET(m) wide.m = std::atoi(#m + 1) + 100;
    WIDE_MEMBERS(WIDE_SET)
#undef WIDE_SET
    wide.items.pushBackItem(WideItem{});
    wide.items.pushBackItem(WideItem{});
    String text = encodeWith(Instance(&wide, WideRecord::getClassDescriptor()), Serializer::Format::JSON);
    std::string good = toStd(text);
    // The text with `"<key>":7` put on a line of its own after the line of `"<after>":`.
    auto withAfter = [&](std::string const& after, std::string const& key) {
        size_t at = good.find("\"" + after + "\":");
        EXPECT_NE(at, std::string::npos) << after << " in " << good;
        size_t eol = good.find('\n', at);
        if (good[eol - 1] == ',') --eol;
        return good.substr(0, eol) + ",\n\"" + key + "\":7" + good.substr(eol);
    };
    // Members are written by name (m0, m1, m10 ... m19, m2 ... m9), then name, items, parent: m5 is
    // the 16th value, m6 the 17th.
    struct Case {
        char const* after;
        char const* key;
    } const cases[] = {{"m0", "m0"},   {"m9", "m0"},     {"m9", "m3"},     {"m9", "m5"},
                       {"m9", "m6"},   {"m9", "m9"},     {"name", "name"}, {"parent", "m6"},
                       {"parent", "m3"}, {"parent", "parent"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " after " + c.after);
        std::string bad = withAfter(c.after, c.key);
        String badText(bad.c_str());
        Objects root(String("root"));
        LogCapture log;
        Status status = STATUS_SUCCESS;
        WideRecord* back = decodeWith<WideRecord>(badText, "json", root, &status);
        EXPECT_EQ(back, nullptr) << bad;
        EXPECT_EQ(status, STATUS_FAILURE);
        std::string message = std::string("duplicate key \"") + c.key + "\" at line " +
                              std::to_string(lineOf(bad, std::string("\"") + c.key + "\":7"));
        EXPECT_EQ(log.count(message.c_str()), 1) << message << " in " << bad;
        if (back != nullptr) root.deleteObject(back);
    }
    // An item's member of the same name as the record's, the record's own after the list: no repeat.
    std::string moved = withAfter("parent", "m3");
    moved.erase(moved.find("\"m3\":103,\n"), std::strlen("\"m3\":103,\n"));
    struct Fine {
        std::string text;
        int m3;
    } const fines[] = {{good, 103}, {moved, 7}};
    for (Fine const& fine : fines) {
        String again(fine.text.c_str());
        Objects root(String("root"));
        WideRecord* back = decodeWith<WideRecord>(again, "json", root);
        ASSERT_NE(back, nullptr) << fine.text;
        EXPECT_EQ(back->m3, fine.m3);
        EXPECT_EQ(back->m19, 119);
        EXPECT_EQ(back->items.getCount(), 2);
        root.deleteObject(back);
    }
}
#undef WIDE_MEMBERS

// A text document begins with the format's header line: without it the first object's line would
// be dropped unseen. A file is named; a stream is "a stream".
TEST_F(WholeNumbers, ATextDocumentWithoutItsHeaderIsRefused) {
    std::string good = toStd(treeText(Serializer::Format::TEXT));
    std::string body = good.substr(good.find('\n') + 1);
    std::string crOnly = good;
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    std::string const cases[] = {body, "TAVO-9.9 Bogus\n" + body, "just some plain text\nand more\n", crOnly, "",
                                 "TAVO-1.0 Object " + std::string(100, 'x') + "\n" + body, "TAVO-1.0 Objectx\n" + body};
    for (std::string const& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        String bad(text.c_str());
        Objects root(String("root"));
        LogCapture log;
        Status status = STATUS_SUCCESS;
        EXPECT_EQ(decodeWith<JfTree>(bad, "text", root, &status), nullptr);
        EXPECT_EQ(status, STATUS_FAILURE);
        EXPECT_EQ(log.count("a stream: line 1 is not a text object document header"), 1);
    }
    // CR LF line ends are the writer's own on request and read as ever.
    std::string crlf;
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    String text(crlf.c_str());
    Objects root(String("root"));
    JfTree* back = decodeWith<JfTree>(text, "text", root);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 37);
    delete back;

    char pattern[] = "/tmp/tavo_text_header_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/network.tavo";
    std::ofstream(file, std::ios::binary) << body;
    Context context;
    context.set(&root, String());
    InstanceTranslator<JfTree> translator(&context);
    LogCapture log;
    EXPECT_EQ(Decoder::parse(Path(file.c_str()), &translator, String("text")), STATUS_FAILURE);
    translator.discardCreated();
    EXPECT_EQ(log.count((file + ": line 1 is not a text object document header").c_str()), 1);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

// An unknown class or field is skipped, as the format has it, but said: once per document, with
// the line of the first one, so that a misspelt name does not pass unseen.
TEST_F(WholeNumbers, AnUnknownClassOrFieldIsSkippedAndSaidOncePerDocument) {
    std::string good = toStd(treeText(Serializer::Format::TEXT));
    std::string text = replaced(String(good.c_str()), "count=37", "count=37\n  cuont=38\n  ratoi=1");
    text += "\nJfNoSuchClass {\n  a=1\n}\nJfNoSuchClass {\n  a=2\n}\n";
    for (int round = 0; round < 2; ++round) {
        String doc(text.c_str());
        Objects root(String("root"));
        LogCapture log;
        List<Object*> all;
        JfTree* back = decodeWith<JfTree>(doc, "text", root, nullptr, &all);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->count, 37);
        EXPECT_EQ(log.count(("unknown field 'cuont' at line " + std::to_string(lineOf(text, "cuont"))).c_str()), 1);
        EXPECT_EQ(log.count("unknown field"), 1) << "once per document";
        EXPECT_EQ(log.count(("unknown class 'JfNoSuchClass' at line " + std::to_string(lineOf(text, "JfNoSuchClass"))).c_str()), 1);
        EXPECT_EQ(log.count("unknown class"), 1) << "once per document";
        for (Object* o : all)
            if (o != back) delete o;
        delete back;
    }
    // From a file, the message names it: a partition reads many documents.
    char pattern[] = "/tmp/tavo_unknown_names_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/network.tavo";
    std::ofstream(file, std::ios::binary) << text;
    {
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        InstanceTranslator<JfTree> translator(&context);
        LogCapture log;
        EXPECT_EQ(Decoder::parse(Path(file.c_str()), &translator, String("text")), STATUS_SUCCESS);
        translator.discardCreated();
        std::string field = "unknown field 'cuont' at line " + std::to_string(lineOf(text, "cuont")) + " of " + file;
        std::string type = "unknown class 'JfNoSuchClass' at line " + std::to_string(lineOf(text, "JfNoSuchClass")) +
                           " of " + file;
        EXPECT_EQ(log.count(field.c_str()), 1);
        EXPECT_EQ(log.count(type.c_str()), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

// One text (a value, a name, an item, a quoted string, one spelt by escapes) is bounded below the
// file cap: past the bound the load fails by line, without holding the rest of the line.
TEST_F(WholeNumbers, ATextLongerThanTheBoundFailsTheLoadWithItsLine) {
    FormatLimits::setTextBytes(4096);
    std::string good = toStd(treeText(Serializer::Format::TEXT));
    std::string const long_(20000, 'w');
    std::string escaped;
    for (int i = 0; i < 5000; ++i) escaped += "\\x41";
    std::string const cases[] = {"title=" + long_, "title=\"" + long_ + "\"", long_ + "=1", "title=" + escaped,
                                 "title=a" + std::string(20000, ' ') + "b"};
    for (std::string const& line : cases) {
        SCOPED_TRACE(line.substr(0, 12));
        std::string text = replaced(String(good.c_str()), "title=", line);
        String doc(text.c_str());
        Objects root(String("root"));
        LogCapture log;
        Status status = STATUS_SUCCESS;
        EXPECT_EQ(decodeWith<JfTree>(doc, "text", root, &status), nullptr);
        EXPECT_EQ(status, STATUS_FAILURE);
        EXPECT_EQ(log.count(("a text at line " + std::to_string(lineOf(text, line.substr(0, 8))) +
                             " is longer than 4096 bytes").c_str()),
                  1);
    }
    // A file, read in pages far larger than the bound: the line is refused all the same.
    {
        char pattern[] = "/tmp/tavo_text_bound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::string file = std::string(pattern) + "/long.tavo";
        std::string text = replaced(String(good.c_str()), "title=", "title=" + long_);
        std::ofstream(file, std::ios::binary) << text;
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        InstanceTranslator<JfTree> translator(&context);
        LogCapture log;
        EXPECT_EQ(Decoder::parse(Path(file.c_str()), &translator, String("text")), STATUS_FAILURE);
        translator.discardCreated();
        EXPECT_EQ(log.count(("a text at line " + std::to_string(lineOf(text, "title=")) + " is longer").c_str()), 1);
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    // JSON: a string that goes on past the file's pages of 512 KB is bounded too.
    {
        FormatLimits::setTextBytes(U64(1) << 20);
        char pattern[] = "/tmp/tavo_json_bound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::string file = std::string(pattern) + "/long.json";
        std::string json = toStd(treeText(Serializer::Format::JSON));
        std::string text = replaced(String(json.c_str()), "\"title\":\"\"", "\"title\":\"" + std::string(3 << 20, 'w') + "\"");
        std::ofstream(file, std::ios::binary) << text;
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        InstanceTranslator<JfTree> translator(&context);
        LogCapture log;
        EXPECT_EQ(Decoder::parse(Path(file.c_str()), &translator, String("json")), STATUS_FAILURE);
        translator.discardCreated();
        EXPECT_EQ(log.count("Invalid token read during file parsing form "), 1);
        EXPECT_EQ(log.count(": a text longer than 1048576 bytes (the bound of one text) at line"), 1);
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        FormatLimits::setTextBytes(4096);
    }
    // Within the bound it reads.
    std::string text = replaced(String(good.c_str()), "title=", "title=" + std::string(4000, 'w'));
    String doc(text.c_str());
    Objects root(String("root"));
    JfTree* back = decodeWith<JfTree>(doc, "text", root);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->title.getCount(), 4000);
    delete back;
    FormatLimits::setTextBytes(FormatLimits::kDefaultTextBytes);
}

TEST_F(WholeNumbers, TheWritersNonFiniteNumbersReadBack) {
    for (auto format : {Serializer::Format::JSON, Serializer::Format::TEXT}) {
        JfTree tree;
        tree.setName(Name("t"));
        tree.ratio = std::numeric_limits<double>::quiet_NaN();
        tree.values.pushBackItem(std::numeric_limits<double>::infinity());
        tree.values.pushBackItem(-std::numeric_limits<double>::infinity());
        String text = encodeWith(Instance(&tree, JfTree::getClassDescriptor()), format);
        Objects root(String("root"));
        JfTree* back = decodeWith<JfTree>(text, format == Serializer::Format::JSON ? "json" : "text", root);
        ASSERT_NE(back, nullptr) << toStd(text);
        EXPECT_TRUE(std::isnan(back->ratio));
        ASSERT_EQ(back->values.getCount(), 2);
        EXPECT_EQ(back->values[0], std::numeric_limits<double>::infinity());
        EXPECT_EQ(back->values[1], -std::numeric_limits<double>::infinity());
        delete back;
    }
}

// A field that holds finite numbers only (a network's table, a level) refuses the writers' words
// for NaN and the infinities by line, as a value and as a list item, in JSON and in text.
class JfFinite : public Object {
public:
    typedef JfFinite SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<JfFinite>("JfFinite", &Object::getClassDescriptor, [](GenericDescriptor<JfFinite>& d) {
            d.addField("level", &JfFinite::level).finiteOnly = true;
            d.addField("table", &JfFinite::table).finiteOnly = true;
            d.addField("free", &JfFinite::free);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    double level = 0;
    List<double> table;
    double free = 0;
};

TEST_F(WholeNumbers, AFiniteOnlyFieldRefusesNonFiniteNumbersWithTheirLine) {
    JfFinite::getClassDescriptor();
    struct Case {
        char const* from;
        char const* to;
        char const* message;
    } const cases[] = {
        {"2.5", "NaN", "invalid value 'NaN' of level (a F64) at line"},
        {"2.5", "-Infinity", "invalid value '-Infinity' of level (a F64) at line"},
        {"1.25", "Infinity", "invalid item 'Infinity' of table (a list of F64) at line"},
        {"1.25", "NaN", "invalid item 'NaN' of table (a list of F64) at line"},
    };
    for (auto format : {Serializer::Format::JSON, Serializer::Format::TEXT}) {
        char const* word = format == Serializer::Format::JSON ? "json" : "text";
        JfFinite value;
        value.setName(Name("f"));
        value.level = 2.5;
        value.table.pushBackItem(1.25);
        value.table.pushBackItem(3.75);
        // The writers' non-finite words read back where the field may hold them.
        value.free = std::numeric_limits<double>::infinity();
        String good = encodeWith(Instance(&value, JfFinite::getClassDescriptor()), format);
        {
            Objects root(String("root"));
            JfFinite* back = decodeWith<JfFinite>(good, word, root);
            ASSERT_NE(back, nullptr) << toStd(good);
            EXPECT_EQ(back->free, std::numeric_limits<double>::infinity());
            EXPECT_EQ(back->level, 2.5);
            delete back;
        }
        for (Case const& c : cases) {
            std::string bad = replaced(good, c.from, c.to);
            SCOPED_TRACE(bad);
            String text(bad.c_str());
            Objects root(String("root"));
            LogCapture log;
            Status status = STATUS_SUCCESS;
            EXPECT_EQ(decodeWith<JfFinite>(text, word, root, &status), nullptr);
            EXPECT_EQ(status, STATUS_FAILURE);
            std::string line = std::to_string(lineOf(toStd(good), c.from));
            EXPECT_EQ(log.count((std::string(c.message) + " " + line + ": the field holds finite numbers only").c_str()), 1);
        }
    }
}

TEST_F(WholeNumbers, AFileEntryPointNamesTheFileAndRefusesWhatIsNoRegularFile) {
    char pattern[] = "/tmp/tavo_whole_numbers_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string file = folder + "/tree.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << replaced(treeText(Serializer::Format::JSON), "0.125", "0.125abc");
    }
    // A bad list item whose closing bracket is two lines further: the file's line is the item's.
    std::string items = folder + "/items.json";
    std::string itemsText = replaced(treeText(Serializer::Format::JSON), "22.75", "2x\n\n");
    std::string itemsLine = "error at line " + std::to_string(lineOf(itemsText, "2x"));
    {
        std::ofstream out(items, std::ios::binary);
        out << itemsText;
    }
    std::string fifo = folder + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string path;
        char const* message;
    } cases[] = {{file, "Cannot load "},
                 {items, itemsLine.c_str()},
                 {fifo, "not a regular file"},
                 {folder, "it is a folder"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        Objects root(String("root"));
        Context context;
        context.set(&root, String());
        InstanceTranslator<JfTree> translator(&context);
        LogCapture log;
        EXPECT_EQ(Decoder::parse(Path(c.path.c_str()), &translator, String("json")), STATUS_FAILURE);
        translator.discardCreated();
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(log.count(c.path.c_str()), 1) << "the file is named once";
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// A line after the document's object that is no object (a text, a '}' that closes nothing) is
// refused with its line, also as the file's last line, whose item waits for a next line that never
// comes.
TEST_F(WholeNumbers, ALineAfterTheObjectThatIsNoObjectIsRefused) {
    std::string good = toStd(treeText(Serializer::Format::TEXT));
    int const last = 1 + static_cast<int>(std::count(good.begin(), good.end(), '\n'));
    struct Case {
        std::string tail;
        char const* text;
        int line;
    } const cases[] = {{"\njunk line here\n", "junk line here", last + 1},
                       {"\njunk line here", "junk line here", last + 1},
                       {"\r\njunk\r\n", "junk", last + 1},
                       {"\n\njunk\n\nmore\n", "junk", last + 2},
                       {"junk\n", "junk", last},
                       {"\n}\n", nullptr, last + 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tail);
        String doc((good + c.tail).c_str());
        Objects root(String("root"));
        LogCapture log;
        Status status = STATUS_SUCCESS;
        EXPECT_EQ(decodeWith<JfTree>(doc, "text", root, &status), nullptr);
        EXPECT_EQ(status, STATUS_FAILURE);
        std::string said = c.text != nullptr ? std::string("InstanceDecoderTranslator: invalid value: '") + c.text +
                                                   "': at line " + std::to_string(c.line) + " it is no object"
                                             : "the '}' at line " + std::to_string(c.line) + " closes no object";
        EXPECT_EQ(log.count(said.c_str()), 1);
    }
    // Blank lines and a last named value are no stray text: the document reads as before.
    for (std::string tail : {"\n", "\n\n\n", ""}) {
        String doc((good + tail).c_str());
        Objects root(String("root"));
        JfTree* back = decodeWith<JfTree>(doc, "text", root);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->count, 37);
        delete back;
    }
}
