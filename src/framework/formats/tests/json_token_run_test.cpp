// The JSON decoder's token runs (the common shapes taken whole from the page) against the token
// events alone: for every case and every page size, the same translator events at the same lines,
// the same log lines (messages and traces), the same result, with nesting and flat translators.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_run_record.h"
#include "formats_fixture.h"
#include "framework/formats/JsonDecoder.h"
#include "framework/formats/tests/token_events_decoder.h"
#include "system/Log.h"
#include "system/StringStream.h"

namespace {

using decoder_run_record::LineRecorder;
using decoder_run_record::LogLines;

// inPlace: the pages are the text's own bytes (exactly its size: a read past the text's end reads
// past its block), not copies.
std::string run(std::string const& text, U32 pageSize, bool tokenEvents, bool nest, bool inPlace = false) {
    LogLines log;
    String input(text.data(), static_cast<int>(text.size()));
    std::unique_ptr<StringStream> copying;
    std::unique_ptr<StringStream> lending;
    if (inPlace)
        lending.reset(new StringStream(static_cast<String const*>(&input), pageSize, StringStream::IN_PLACE));
    else
        copying.reset(new StringStream(&input, pageSize));
    StringStream& stream = inPlace ? *lending : *copying;
    LineRecorder translator(nest);
    Status s;
    U64 lastLine;
    if (tokenEvents) {
        TokenEventsDecoder decoder(&translator);
        s = decoder.parse(static_cast<StreamProvider*>(&stream));
        lastLine = decoder.currentLine;
    } else {
        JsonDecoder decoder(&translator);
        s = decoder.parse(static_cast<StreamProvider*>(&stream));
        lastLine = decoder.currentLine;
    }
    return decoder_run_record::describe(s, translator, lastLine, log);
}

// Serves the text in pages of the given size, each a buffer of its own that is overwritten as
// soon as it is given back: a value read after its page went back shows the scrubbed bytes.
class ScrubbedPages : public StreamProvider {
public:
    ScrubbedPages(std::string const& text, size_t pageSize) : mText(text), mPageSize(pageSize) {}
    bool canSeek() const override { return false; }
    S64 getSize() const override { return static_cast<S64>(mText.size()); }
    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool) override {
        if (mNext >= mText.size()) {
            page = current = end = nullptr;
            return true;
        }
        size_t n = std::min(mPageSize, mText.size() - mNext);
        mPages.push_back(Page{std::make_unique<unsigned char[]>(n), mNext, n});
        std::memcpy(mPages.back().bytes.get(), mText.data() + mNext, n);
        mNext += n;
        page = current = mPages.back().bytes.get();
        end = page + n;
        return false;
    }
    Status returnPage(unsigned char* page, bool) override {
        Page* held = find(page);
        if (held == nullptr) return STATUS_FAILURE;
        std::memset(held->bytes.get(), '~', held->size);
        return STATUS_SUCCESS;
    }
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool) override {
        Page* held = find(begin);
        if (held == nullptr) return STATUS_FAILURE;
        // The bytes after end were not read: served again.
        mNext = held->offset + static_cast<size_t>(end - held->bytes.get());
        std::memset(held->bytes.get(), '~', held->size);
        return STATUS_SUCCESS;
    }

private:
    struct Page {
        std::unique_ptr<unsigned char[]> bytes;
        size_t offset;
        size_t size;
    };
    Page* find(unsigned char* p) {
        for (Page& page : mPages)
            if (p >= page.bytes.get() && p <= page.bytes.get() + page.size) return &page;
        return nullptr;
    }
    std::string mText;
    size_t mPageSize;
    size_t mNext = 0;
    std::vector<Page> mPages;
};

std::string nested(int depth) {
    std::string s = "{\"A\":{";
    for (int i = 0; i < depth; ++i) s += "\"n\":{";
    for (int i = 0; i < depth; ++i) s += "}";
    return s + "}}";
}

// Lists of wrapped lists, two structures per step.
std::string nestedItems(int depth) {
    std::string s = "{\"A\":{\"L\":";
    for (int i = 0; i < depth; ++i) s += "[{\"item\":";
    s += "[]";
    for (int i = 0; i < depth; ++i) s += "}]";
    return s + "}}";
}

TEST(JsonTokenRunTest, RunsRaiseTheTokenEventsOnEveryPageSize) {
    std::string const cases[] = {
        // Pairs of every value kind, nested objects and lists, closing brackets right after words.
        "{\"A\":{\"s\":\"text\",\"e\":\"\",\"\":\"k\",\"i\":-12,\"d\":1.5e-3,\"t\":true,\"f\":false,\"z\":null}}",
        "{\"A\":{\"o\":{\"x\":1},\"L\":[1,2.5,\"s\",\"\",null,\"null\",true],\"M\":[],\"N\":{},\"w\":7}}",
        "{\"A\":{\"L\":[1],\"M\":[\"a\"],\"o\":{\"x\":\"y\"},\"p\":{\"q\":0}}}",
        "[{\"version\":2},{\"A\":{\"x\":1,\"L\":[3,4]}},{\"B\":{\"y\":\"2\"}}]",
        // Escapes, line ends and structural characters inside texts; bare words split by blanks.
        "{\"A\":{\"s\":\"a\\\"b\",\"t\":\"x\\u00e9y\",\"u\":\"l1\nl2\",\"v\":\"{[:,]}\",\"L\":[\"\\n\",\"a\\\\\"]}}",
        "{\"A\":{\"x\":12 34,\"y\":1\\u0032,\"z\":12\"s\":3,\"L\":[1 2,3\t,\"a\" ,\"b\"\n]}}",
        "{\"A\":{\"x\":1,\n\"s\":\n \"a\\tb\",\n\"t\":\"\\u0041\"\n,\"u\":\"\\\"\"}}",
        // Indented text: blanks and line ends everywhere between tokens.
        "[\n  {\"version\": 2},\n  {\n    \"A\": {\n      \"s\": \"v\",\n      \"n\": 5\n    ,\"L\": [\n 1,\n \"x\"\n ]\n"
        "    }\n  }\n]\n",
        "{\r\n\"A\"\r\n:\r\n{\"x\"\t:\t1\t,\t\"y\" :\"z\"\n}\n}",
        // Deep indents: runs of eight blanks and more, line ends among them.
        "{\n        \"A\":\n          {\n\n        \"x\": 1,\n                \n         \"L\": [\n                1,\n"
        "        \t        2.5\n                ,\n\n                -3]\n        }\n                }",
        // Unnamed items (undecided braces), wrapped items, lists in lists; the null rule in them.
        "{\"A\":{\"L\":[{\"a\":1,\"b\":\"x\"},{},{\"item\":{\"a\":2,\"c\":[1]}},[5,6],{\"a\":null},null]}}",
        "{\"A\":{\"L\":[{\"item\":{\"a\":1}},{\"Class\":{\"b\":\"2\"}},{\"name\":[7]}]}}",
        "{\"A\":{\"L\":[{,\"item\":{}} , { \"item\" :{\"a\":[]}\n}\n,{\"item\":[]}]}}",
        "{\"A\":{\"L\":[{\"item\":{}},\n{\"item\":{},\"x\":1}]}}",
        "{\"A\":{\"L\":[{\"item\":{}},\n{\"item\":{}]}}",
        "{\"A\":{\"L\":[{\"item\":{\"x\":1}},\n{\"item\":{\"x\":1}}}}",
        "{\"A\":{\"L\":[{\"a\":1,\"item\":{}}]}}",
        // Values delivered at a comma or a bracket lines after them, in lists, objects and items.
        "{\"A\":{\"L\":[\n1\n,\n\"x\"\n\n]\n,\"w\":\n7\n\n,\"v\":\"a\nb\"\n,\"M\":[{\"a\":\n2\n}\n,\n{}]}}",
        "{\"A\":{\"L\":[\n\"FAIL\"\n\n]}}",
        "{\"A\":{\"L\":[1 2\n3\n]}}",
        // Errors after tokens taken in runs, on later lines.
        "{\"A\":{\"x\":1,\n\"y\":\"b\",\n\"z\":2]}}",
        "{\"A\":{\"x\":1,\n\"L\":[1,\n\"a\":2]}}",
        "{\"A\":{\"x\":1,\n\"L\":[1,\n\"a\"}}}",
        "{\"A\":{\"x\":\"1\",\n\"L\":[{\"item\":{},\"x\":1}]}}",
        "{\"A\":{\"x\":1}\n}\n}",
        "{\"A\":{\"x\":1}}\n,\"y\":2",
        "{\"A\":{\"x\":1,\"y\":",
        "{\"A\":{\"x\":1,\"y\":\"open",
        "{\"A\":{\"x\":1,\"L\":[1,2",
        "{\"A\":{\"L\":[1.5,-22,333,4444.5,-55555,",
        "{\"A\":{\"L\":[1.5,-22],\"x\":12345678",
        "{\"A\":{\"x\":true,\"s\":\"0123456789abcdef0123",
        "{\"A\":{\"x\":\\1}}",
        "{\"A\":{\"L\":[1,\n\\u0031]}}",
        "{\"A\":{\"x\":1,\n\"y\"}}",
        "{\"A\":{\"x\":1,\n\"a\":\"b\":\"c\"}}",
        "{\"A\":{\"x\":1,\n{\"y\":2}}}",
        // A failing translator event inside a run, in an object and in a list.
        "{\"A\":{\"x\":1,\n\"y\":\"FAIL\",\"z\":2}}",
        "{\"A\":{\"x\":1,\n\"y\":FAIL}}",
        "{\"A\":{\"L\":[1,\nFAIL,2]}}",
        "{\"A\":{\"L\":[1,\n\"FAIL\"]}}",
        // Texts and words longer than a scan block, their ends at every place in and after it.
        "{\"A\":{\"a_long_member_name_x\":\"0123456789abcdef\",\"s\":\"0123456789abcde\\\"q\",\"t\":\"0123456789abcdefg\\u0041\","
        "\"u\":\"0123456789abcdefghijklmnopqrstu\nv\",\"w\":123456789012345678901,\"x\":1234567890123456,"
        "\"z\":123456789012345678\x01" "9,\"e\":1234567890123456}}",
        "{\"A\":{\"y\":12345678901234567890:3}}",
        "{\"A\":{\"L\":[12345678901234567,\"a, b] c { d } e [ f\",1234567890123456789]\n,\"M\":[\"0123456789abcdef\"\n,"
        "123456789012345678901234567890\"x\"]}}",
        "{\"A\":{\"L\":[0.1234567890123456,0.1234567890123456{,\"w\":1234567890abcdefgh[]}}",
        // Every one-character escape, escapes past a scan block, an escaped line end, a \u escape
        // after others, a backslash ending a text; in members and in list items.
        "{\"A\":{\"e\":\"\\b\\f\\n\\r\\t\\/\\\\\\\"\\q\",\"m\":\"0123456789abcdef\\\"0123456789abcdef\\n\\t!\","
        "\"l\":\"a\\\nb\",\"v\":\"x\\t\\u0041\\n\",\"w\":\"end\\\\\",\"L\":[\"\\t\",\"a\\\"b\" ,\"c\\n\"\n,\"\\\\\"],"
        "\"M\":[\"\\u0041\\t\",\"a\\\nb\",\"0123456789abcdef\\\\0123456789abcdef\\/\"]}}",
        "{\"A\":{\"L\":[\"a\\tb\"x,1]}}",
        // Escaped texts longer than the unescaping's buffer: runs and escapes across its end.
        "{\"A\":{\"s\":\"" + std::string(60, 'a') + "\\t" + std::string(30, 'b') + "\\n\\\"" + std::string(100, 'c') +
            "\\/\",\"L\":[\"" + std::string(63, 'd') + "\\r" + std::string(62, 'e') + "\\\\x\"]}}",
        "{\"A\":{\"s\":\"a\\tb\" \"t\":1}}",
        // Members, items and commas one after another on a page (each taken after the last without
        // a new look at the level), with blanks, line ends, nulls and a structure between them.
        "{\"A\":{\"a\":1,\"b\":\"x\",\n \"c\":null , \"d\":\"\",\"L\":[1,\"y\",null,\n2 ,\"z\"],\"e\":true,"
        "\"M\":[\"p\",\"q\"]\n,\"o\":{\"g\":3,\"h\":\"i\"},\"f\":2,\"N\":[{\"j\":1,\"k\":2},{\"item\":{\"l\":3}}]}}",
        // Values one after another taken in one go, up to what ends the run: an escaped name, a
        // blank before a colon or comma, a structure's member, a comma too many, the input's end.
        "{\"A\":{\"a\":1,\"b\":\"x\",\"c\\u0041\":2,\"d\":3,\"e\" :4,\"f\":5 ,\"g\":6,\n\"h\"\n:\n7,\"o\":{\"p\":8,\"q\":9},"
        "\"r\":null,\"s\":\"\",\"L\":[1],\"t\":\"a\\tb\",\"u\":true,}}",
        "{\"A\":{\"a\":1,\"b\":2,,\"c\":3}}",
        "{\"A\":{\"a\":1,\"b\"12,\"c\":3}}",
        "{\"A\":{\"a\":1,\"b\"{\"c\":3}}}",
        "{\"A\":{\"a\":1,\"b\":2,\"c\":",
        "{\"A\":{\"a\":1,\"b\":2,\"c\"",
        // Levels entered again at a depth a list of another kind had before.
        "{\"A\":{\"L\":[1,2],\"M\":[\"x\",3],\"o\":{\"N\":[4]},\"P\":[{\"item\":{}},5],\"Q\":[6]}}",
        // The document's own frame: top-level objects one after another, several members in one,
        // blanks and line ends between them, and its errors (a brace or comma too many, a name
        // directly in the outer list, a top-level value, a blank before a colon, text after the end).
        "[{\"version\":2},{\"A\":{\"x\":1}},{\"B\":{\"y\":2},\"C\":[1,2]},\n  {\n\"A\":{}\n  }\n ,\n{\"D\":{}}\n]\n",
        "[{\"version\":2},{\"A\":{}},,{\"B\":{}},{\"\":{}},\"C\":{\"x\":1}]",
        "[{\"version\":2},{\"A\":{}}},{\"B\":{}}]",
        "[{\"version\":2},{{\"A\":{}}}]",
        "[{\"version\":2},{\"A\":{}}]\n {\"B\":{}}",
        "[{\"version\":2},{\"A\" : {},\"B\":\n{}}]",
        "[{\"version\":2},{\"A\":{}},{\"B\":1}]",
        "[{\"version\":2},{\"A\":{}},{\"B\\u0042\":{}}]",
        "[{\"version\":2},{\"A\":{\"x\":1}},\n{\"B\":{\"y\":\"FAIL\"}},{\"C\":{}}]",
        "[{\"version\":2},{\"A\":{}},{\"B\":{}}",
        "{\"A\":{\"x\":1},\n\"B\":{},\"C\":[]}",
        "{\"A\":{}},{\"B\":{}}",
        // Nesting limits reached through runs.
        nested(Decoder::maxNestingDepth - 2),
        nested(Decoder::maxNestingDepth + 3),
        nestedItems(18),
        nestedItems(25),
    };
    U32 const pageSizes[] = {1, 2, 3, 4, 5, 7, 11, 16, 1024};
    for (std::string const& input : cases) {
        for (bool nest : {true, false}) {
            std::string const expected = run(input, 1024, true, nest);
            for (U32 pageSize : pageSizes) {
                SCOPED_TRACE(input + " / page " + std::to_string(pageSize) + (nest ? " nesting" : " flat"));
                EXPECT_EQ(expected, run(input, pageSize, false, nest));
                EXPECT_EQ(expected, run(input, pageSize, false, nest, true)) << "in place";
                if (pageSize < 8) {
                    EXPECT_EQ(expected, run(input, pageSize, true, nest));
                }
            }
        }
    }
}

// The comparison above holds only if the token events are right: the runs' results in full.
TEST(JsonTokenRunTest, RunEventsAndMessages) {
    struct Case {
        char const* input;
        char const* expected;
    } const cases[] = {
        {"{\"A\":{\"s\":\"a\\\"b\",\"n\":12,\"z\":null,\"L\":[1,null,\"\"],\"o\":{}}}",
         "ok completed at line 1\n@1|begin A|@1|value s a\"b|@1|value n 12|@1|begin L|@1|item 1|@1|item |@1|end|@1|"
         "begin o|@1|end|@1|end|\n"},
        {"{\"A\":{\n\"x\":1,\n\"y\":[2,\n3]\n,\"z\":\"q\"}\n}",
         "ok completed at line 6\n@1|begin A|@2|value x 1|@3|begin y|@3|item 2|@4|item 3|@4|end|@5|value z q|@5|end|\n"},
        {"{\"A\":{\"x\":1,\n\"y\":\"b\",\n\"z\":2]}}",
         "failed at line 3\n@1|begin A|@1|value x 1|@2|value y b|@3|value z 2|\n"},
        {"{\"A\":{\"L\":[\n1\n,\n\"x\"\n\n]\n,\"w\":\n7\n\n,\"v\":\"a\nb\"\n,\"M\":[{\"a\":\n2\n}]}}",
         "ok completed at line 14\n@1|begin A|@1|begin L|@3|<2|item 1|@6|<4|item x|@6|end|@10|<8|value w 7|@11|<10|"
         "value v a\nb|@12|begin M|@14|begin item|@14|<13|value a 2|@14|end|@14|end|@14|end|\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.input);
        std::string got = run(c.input, 1024, false, true);
        EXPECT_EQ(c.expected, got.substr(0, std::string(c.expected).size()));
    }
    EXPECT_NE(std::string::npos,
              run("{\"A\":{\"x\":1,\n\"y\":\"b\",\n\"z\":2]}}", 1024, false, true).find(
                  "JSON: \"]\" closes an object at line 3"));
}

// Names and values reach the translator while their page is held: a page given back at the
// byte after a value (its comma, bracket or quote the page's last byte) is scrubbed at once.
TEST(JsonTokenRunTest, ValuesAreHeardBeforeTheirPageGoesBack) {
    std::string const cases[] = {
        "{\"A\":{\"s\":\"text\",\"i\":-12,\"d\":1.5,\"t\":true,\"e\":\"\",\"z\":null,\"w\":\"last\"}}",
        "{\"A\":{\"L\":[1,22,\"abc\",\"\",4.25,null,\"x\"],\"M\":[\"q\"],\"N\":[7]}}",
        "{\"A\":{\"L\":[{\"a\":1,\"b\":\"x\"},{\"item\":{\"c\":\"yz\",\"d\":3}}],\"n\":\"0123456789abcdefgh\"}}",
        "[\n  {\"version\": 2},\n  {\n    \"A\": {\n      \"s\": \"v\",\n      \"n\": 5\n    ,\"L\": [\n 1,\n \"x\"\n ]\n"
        "    }\n  }\n]\n",
    };
    for (std::string const& input : cases) {
        for (bool nest : {true, false}) {
            std::string const expected = run(input, 4096, false, nest);
            for (size_t pageSize = 1; pageSize <= input.size(); ++pageSize) {
                SCOPED_TRACE(input + " / page " + std::to_string(pageSize) + (nest ? " nesting" : " flat"));
                ScrubbedPages pages(input, pageSize);
                LineRecorder translator(nest);
                JsonDecoder decoder(&translator);
                Status s = decoder.parse(static_cast<StreamProvider*>(&pages));
                std::string out = s == STATUS_SUCCESS ? "ok" : "failed";
                out += translator.completed ? " completed" : "";
                out += " at line " + std::to_string(decoder.currentLine) + "\n";
                for (String const& e : translator.events) out += std::string(e.getBegin(), e.getCount()) + "|";
                out += "\n";
                EXPECT_EQ(expected, out);
            }
        }
    }
}

// Takes the numbers of the lists named D... itself, as the object translator does for a list of
// doubles: each level its own collection, which gets the items heard through onValue too, so that
// what it holds does not depend on the way an item came. It takes them one by one, or also in
// rows (refused, with the list's items left to onValue, when rows say so).
class DirectListRecorder : public RecordingTranslator {
public:
    enum Rows { NO_ROWS, ROWS, REFUSED_ROWS };
    explicit DirectListRecorder(Rows rows = NO_ROWS) : mRows(rows) {}
    Status onStructureBegin(DecoderContext&, String const& name) override {
        levels.emplace_back();
        levels.back().name.assign(name.getBegin(), name.getCount());
        open.push_back(&levels.back());
        return STATUS_SUCCESS;
    }
    Status onStructureEnd(DecoderContext&) override {
        if (open.empty()) return STATUS_FAILURE;
        open.pop_back();
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext&, String const& value) override {
        if (open.empty()) return STATUS_FAILURE;
        std::string text(value.getBegin(), value.getCount());
        if (open.back()->name[0] == 'D') *static_cast<double*>(append(open.back())) = std::stod(text);
        else open.back()->items.push_back(text);
        return STATUS_SUCCESS;
    }
    using RecordingTranslator::onValue;
    bool getDirectDoubles(DecoderContext&, DirectDoubles& out) override {
        if (open.empty() || open.back()->name[0] != 'D') return false;
        out.collection = open.back();
        out.append = &DirectListRecorder::append;
        if (mRows == ROWS) out.appendRow = &DirectListRecorder::appendRow;
        if (mRows == REFUSED_ROWS) out.appendRow = [](void*, int) -> void* { return nullptr; };
        return true;
    }
    std::string describe() const {
        std::string out;
        for (Level const& l : levels) {
            out += l.name + ":";
            std::vector<double> numbers;
            for (std::vector<double> const& block : l.blocks) numbers.insert(numbers.end(), block.begin(), block.end());
            size_t number = 0;
            for (std::string const& item : l.items)
                out += " " + (item == "#" ? std::to_string(numbers[number++]) : item);
            out += "|";
        }
        return out;
    }

private:
    struct Level {
        std::string name;
        std::vector<std::string> items;  // "#" for each number, in blocks
        // The numbers, as they were appended (one, or a row): each stays where it was made.
        std::list<std::vector<double>> blocks;
    };
    static void* append(void* collection) {
        Level* l = static_cast<Level*>(collection);
        l->items.push_back("#");
        l->blocks.emplace_back(1, 0.0);
        return l->blocks.back().data();
    }
    static void* appendRow(void* collection, int n) {
        Level* l = static_cast<Level*>(collection);
        l->items.insert(l->items.end(), static_cast<size_t>(n), "#");
        l->blocks.emplace_back(static_cast<size_t>(n), std::nan(""));  // the decoder sets them all
        return l->blocks.back().data();
    }
    Rows mRows;
    std::list<Level> levels;
    std::vector<Level*> open;
};

TEST(JsonTokenRunTest, DirectNumbersReachTheirOwnList) {
    // D lists and others by turns at the same depths, so that every level takes a slot another
    // list had before it; lists longer than a row, and one with a number of another shape
    // among short ones.
    std::string text =
        "{\"A\":{\"D1\":[1,2.5],\"T\":[\"x\",3],\"D2\":[-4,\n 5],\"o\":{\"D3\":[6,7]},\"U\":[8,\"y\"],"
        "\"D4\":[{\"item\":{}},9],\"D5\":[";
    std::string expected =
        "A:|D1: 1.000000 2.500000|T: x 3|D2: -4.000000 5.000000|o:|D3: 6.000000 7.000000|U: 8 y|D4: 9.000000|"
        "item:|D5:";
    for (int i = 1; i <= 40; ++i) {
        text += (i > 1 ? (i % 7 ? "," : ",\n  ") : "") + std::to_string(i) + (i % 3 ? "" : ".5");
        expected += " " + std::to_string(i + (i % 3 ? 0.0 : 0.5));
    }
    text += "],\"D6\":[1,2,1.5e3,3,-4.25,0.125]}}";
    expected += "|D6: 1.000000 2.000000 1500.000000 3.000000 -4.250000 0.125000|";
    DirectListRecorder::Rows const modes[] = {DirectListRecorder::NO_ROWS, DirectListRecorder::ROWS,
                                              DirectListRecorder::REFUSED_ROWS};
    for (DirectListRecorder::Rows rows : modes) {
        for (size_t pageSize = 1; pageSize <= text.size(); ++pageSize) {
            SCOPED_TRACE("rows " + std::to_string(rows) + ", page " + std::to_string(pageSize));
            ScrubbedPages pages(text, pageSize);
            DirectListRecorder translator(rows);
            JsonDecoder decoder(&translator);
            ASSERT_EQ(decoder.parse(static_cast<StreamProvider*>(&pages)), STATUS_SUCCESS);
            EXPECT_EQ(expected, translator.describe());
        }
    }
}

// The item count a list's owner hears at its begin (to make room ahead) is never more than the
// list's items, whatever the page ends cut; a plain list read from one page is counted exactly.
class ListHintRecorder : public RecordingTranslator {
public:
    Status onStructureBegin(DecoderContext& context, String const&) override {
        if (!open.empty()) ++open.back().items;
        open.push_back(Counted{context.decoder->getListSizeHint(), 0});
        return STATUS_SUCCESS;
    }
    Status onStructureEnd(DecoderContext&) override {
        if (open.empty()) return STATUS_FAILURE;
        done.push_back(open.back());
        open.pop_back();
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext&, String const&) override {
        if (!open.empty()) ++open.back().items;
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext& context, String const& name, String const& value) override {
        return RecordingTranslator::onValue(context, name, value);
    }
    using RecordingTranslator::onValue;
    struct Counted {
        int hint;
        int items;
    };
    std::vector<Counted> open;
    std::vector<Counted> done;
};

TEST(JsonTokenRunTest, ListCountsHeardAheadNeverExceedTheItems) {
    struct Case {
        std::string text;
        std::vector<int> exact;  // the items of each plain list, in the order the lists end
    } const cases[] = {
        {"{\"A\":{\"L\":[1,2,3,4,5,6,7,8,9,10,11,12],\"N\":[],\"P\":[true, false ,1.5e3 ,\"x\"]}}", {12, 0, 4}},
        {"{\"A\":{\"M\":[\"a,b\",\"c\\\",d\",\",\",\"e,,\"],\"R\":[\"node1\",\"node2\",\"node3\"]}}", {4, 3}},
        {"[\n  {\"version\": 2},\n  {\"A\": {\"L\": [\n    1,\n    2,\n    3\n  ],\n  \"S\": [\"x, y\",\n \"z\"]}}\n]\n",
         {3, 2}},
    };
    for (Case const& c : cases) {
        for (size_t pageSize = 1; pageSize <= c.text.size(); ++pageSize) {
            SCOPED_TRACE(c.text + " / page " + std::to_string(pageSize));
            ScrubbedPages pages(c.text, pageSize);
            ListHintRecorder translator;
            JsonDecoder decoder(&translator);
            ASSERT_EQ(decoder.parse(static_cast<StreamProvider*>(&pages)), STATUS_SUCCESS);
            for (ListHintRecorder::Counted const& counted : translator.done) EXPECT_LE(counted.hint, counted.items);
            if (pageSize == c.text.size()) {
                std::vector<int> lists;
                for (ListHintRecorder::Counted const& counted : translator.done)
                    if (counted.hint >= 0) lists.push_back(counted.items);
                EXPECT_EQ(lists, c.exact);
                std::vector<int> hints;
                for (ListHintRecorder::Counted const& counted : translator.done)
                    if (counted.hint >= 0) hints.push_back(counted.hint);
                EXPECT_EQ(hints, c.exact);
            }
        }
    }
    // A list far longer than a scan block, its text in one page: counted exactly all the same.
    for (int items : {300, 3000}) {
        std::string text = "{\"A\":{\"L\":[7";
        for (int i = 1; i < items; ++i) text += ",7";
        text += "]}}";
        SCOPED_TRACE(items);
        ScrubbedPages pages(text, text.size());
        ListHintRecorder translator;
        JsonDecoder decoder(&translator);
        ASSERT_EQ(decoder.parse(static_cast<StreamProvider*>(&pages)), STATUS_SUCCESS);
        ASSERT_EQ(translator.done.size(), 2u);
        EXPECT_EQ(translator.done[0].hint, items);
        EXPECT_EQ(translator.done[0].items, items);
    }
}

}  // namespace
