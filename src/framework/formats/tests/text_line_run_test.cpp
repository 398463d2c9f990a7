// The text decoder's whole lines read in place against the same documents read token by token:
// for every case and every page size, the same translator events at the same lines, the same log
// lines, the same result.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_run_record.h"
#include "formats_fixture.h"
#include "framework/formats/TextDecoder.h"
#include "system/Log.h"
#include "system/StringStream.h"

namespace {

// Every line read token by token.
class TokensOnlyDecoder : public TextDecoder {
public:
    using TextDecoder::TextDecoder;

protected:
    bool runLines(DecoderContext&) override { return true; }
};

using decoder_run_record::LineRecorder;
using decoder_run_record::LogLines;

// inPlace: the pages are the text's own bytes, exactly its size.
std::string run(std::string const& text, U32 pageSize, bool tokensOnly, bool inPlace) {
    LogLines log;
    String input(text.data(), static_cast<int>(text.size()));
    StringStream copying(&input, pageSize);
    StringStream lending(static_cast<String const*>(&input), pageSize, StringStream::IN_PLACE);
    StreamProvider* stream = inPlace ? static_cast<StreamProvider*>(&lending) : static_cast<StreamProvider*>(&copying);
    LineRecorder translator;
    Status s;
    U64 lastLine;
    if (tokensOnly) {
        TokensOnlyDecoder decoder(&translator);
        s = decoder.parse(stream);
        lastLine = decoder.currentLine;
    } else {
        TextDecoder decoder(&translator);
        s = decoder.parse(stream);
        lastLine = decoder.currentLine;
    }
    return decoder_run_record::describe(s, translator, lastLine, log);
}

// Lines of every length about the in-place scan's block sizes: names, values and items ending at
// every place, with blanks before, inside and after them, and a mark at the block's last byte.
std::string linesOfEveryLength() {
    std::string s = "TAVO-1.0 Object\nA {\n";
    for (int i = 0; i < 48; ++i) {
        s += std::string(static_cast<size_t>(i % 9), ' ');
        s += std::string(static_cast<size_t>(1 + i % 23), 'n') + (i % 3 == 0 ? " m" : "");
        if (i % 5 == 4) {
            s += i % 2 == 0 ? " \t\n" : "\n";
            continue;
        }
        s += i % 4 == 0 ? " = " : "=";
        s += std::string(static_cast<size_t>(i % 29), 'v') + (i % 6 == 0 ? "\t w" : "");
        s += i % 7 == 0 ? "  \n" : "\n";
    }
    // The line end at every place of a line: after an item, an empty value and a value.
    for (int length = 2; length < 40; ++length) {
        for (int indent : {0, 1, 5}) {
            int const text = length - indent;
            if (text < 1) continue;
            s += std::string(static_cast<size_t>(indent), ' ') + std::string(static_cast<size_t>(text), 'i') + "\n";
            if (text < 2) continue;
            s += std::string(static_cast<size_t>(indent), ' ') + std::string(static_cast<size_t>(text - 1), 'e') + "=\n";
            if (text < 3) continue;
            s += std::string(static_cast<size_t>(indent), ' ') + "k=" + std::string(static_cast<size_t>(text - 2), 'w') +
                 "\n";
        }
    }
    return s + "}\n";
}

TEST(TextLineRunTest, LinesInPlaceRaiseTheTokenEventsOnEveryPageSize) {
    std::string const cases[] = {
        linesOfEveryLength(),
        // Named values, items, nesting; blanks and tabs around and inside texts; empty values.
        "TAVO-1.0 Object\nA {\n  count=3\n  two words = a  b \n\tt\t=\tx\ty\t\n  e=\n  f =  \n  l {\n    1\n    2.5\n    x y\n  }\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    a\n  }\n  m=1\n  n {\n    b\n    c\n  }\n}\nB {\n  z=0123456789abcdef0123456789\n}\n",
        // A waiting item followed by what gives it another meaning, or by other line shapes.
        "TAVO-1.0 Object\nA {\n  x\n  {\n    v=1\n  }\n  y\n  =5\n  z\n  w=2\n  i\n  j\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    a\n\n    b\n\n\n  }\n\n  m=1\n\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    a\n    b }\n  c=d }\n",
        "TAVO-1.0 Object\nA {\n  l {\n    a // note\n    b\n    // alone\n    c\n  }\n  n=v // note\n  // x=y\n}\n",
        // Quotes, escapes, slashes, CR, control bytes: the token loop's own texts.
        "TAVO-1.0 Object\nA {\n  q=\"  a=b \"\n  e=a\\x41b\\\"c\n  s=a/b\n  u=\\u0041\n  l {\n    \"\"\n    \"x\"y\n    a\\x20\n  }\n}\n",
        "TAVO-1.0 Object\nA {\n  a=\\x41\n  b= x \\x22y\\x22\\x09z\\x20 \n  c=\\\"\\x3D\\x0a\\\"\n  n\\x41me=1\n  l {\n    \\x41\n  }\n}\n",
        "TAVO-1.0 Object\nA {\n  a=\\x4g\n}\n", "TAVO-1.0 Object\nA {\n  a=x\\x4\n}\n", "TAVO-1.0 Object\nA {\n  a=x\\\\y\n  b=\\n\n}\n", "TAVO-1.0 Object\nA {\n  a=\\x00\\xfF\n}\n",
        "TAVO-1.0 Object\r\nA {\r\n  c=1\r\n  d = 2 \r\n  l {\r\n    a\r\n    b\r\n  }\r\n}\r\n",
        "TAVO-1.0 Object\nA {\n  c=\x01\x7f\x05x\n  d=1\n  f=\x05\n}\n",
        // The "name=Class {" form, a value with '=', a line beginning with '=' or a bracket.
        "TAVO-1.0 Object\nA {\n  s=T {\n    c=5\n  }\n  t=1\n}\n",
        "TAVO-1.0 Object\nA {\n  a=b=c\n}\n",
        "TAVO-1.0 Object\nA {\n  a=1\n  =x\n}\n",
        "TAVO-1.0 Object\nA {\n  a=1\n  {\n  }\n}\n",
        // Failing values: a named one, an item at the next line, an item at the closing bracket.
        "TAVO-1.0 Object\nA {\n  a=1\n  b=FAIL\n  c=2\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    1\n    FAIL\n    3\n  }\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    1\n    FAIL\n  }\n}\n",
        "TAVO-1.0 Object\nA {\n  l {\n    FAIL\n    x=1\n  }\n}\n",
        // Truncated documents, a last line without its line end.
        "TAVO-1.0 Object\nA {\n  a=1\n  b=2",
        "TAVO-1.0 Object\nA {\n  l {\n    1\n    2",
        "TAVO-1.0 Object\nA {\n  a=1\n}",
        "TAVO-1.0 Object\n",
        "",
    };
    U32 const pageSizes[] = {1, 2, 3, 5, 7, 16, 64, 65536};
    for (std::string const& text : cases) {
        std::string const expected = run(text, 65536, true, false);
        for (U32 page : pageSizes) {
            for (bool inPlace : {false, true}) {
                EXPECT_EQ(run(text, page, false, inPlace), expected)
                    << "page " << page << (inPlace ? " in place" : "") << ":\n"
                    << text;
                EXPECT_EQ(run(text, page, true, inPlace), expected) << "tokens, page " << page << ":\n" << text;
            }
        }
    }
}

// Documents of the format's meaningful bytes in random order (a fixed seed): whatever they mean,
// the lines read in place must mean the same.
TEST(TextLineRunTest, RandomDocumentsReadAsTokenByToken) {
    char const alphabet[] = {' ', ' ', ' ', '\t', '\n', '\n', '\n', '\r', '=', '=', '{', '}', '"', '\\', 'x', '4',
                             '1', 'a', 'b', '/', '\x05', '\x01', 'F'};
    U32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int doc = 0; doc < 3000; ++doc) {
        std::string text = "TAVO-1.0 Object\nA {\n";
        int const length = 8 + static_cast<int>(next() % 120);
        for (int i = 0; i < length; ++i) text += alphabet[next() % sizeof(alphabet)];
        std::string const expected = run(text, 65536, true, false);
        for (U32 page : {3u, 65536u}) {
            for (bool inPlace : {false, true}) {
                ASSERT_EQ(run(text, page, false, inPlace), expected)
                    << "page " << page << (inPlace ? " in place" : "") << ":\n"
                    << text;
            }
        }
    }
}

}  // namespace
