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
#include <string>

#include "formats_fixture.h"
#include "framework/formats/Decoder.h"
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
        {"11.25", "\n11.25x\n\n", "invalid item '11.25x' of values"},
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
