// The enum code parser, from a table of declaration texts and the items they give.
#include <gtest/gtest.h>

#include <string>

#include "framework/reflection/BaseEnumDescriptor.h"
#include "log_capture.h"
#include "system/StringStream.h"

namespace {

// Turns a parse result into one line, such as "first=3 B=4", so a table row can state its expected
// items as plain text. The status goes out through the optional pointer.
std::string itemsOf(char const* declaration, Status* status = nullptr) {
    List<BaseEnumDescriptor::EnumItem> items;
    Status result = BaseEnumDescriptor::serializeEnum(String("Test"), String(declaration), items);
    if (status) *status = result;
    std::string text;
    for (BaseEnumDescriptor::EnumItem const& item : items) {
        if (!text.empty()) text += " ";
        text += std::string(item.text.getBegin(), item.text.getCount()) + "=" + std::to_string(item.value);
    }
    return text;
}

TEST(EnumCodeParser, DeclarationTextsGiveTheirItems) {
    // An item without a value takes the previous value plus one, starting at 0, and 2147483647 is
    // followed by -2147483648. The text inside ENUM_ITEM_ARGS replaces the item's name: "A = 3
    // ENUM_ITEM_ARGS(first), B" gives first=3 B=4. Of two names in a row the first is kept, but of
    // two values the last.
    struct Case {
        char const* declaration;
        char const* items;
    } const cases[] = {
        // valid codes
        {"UNKNOWN, NON_BOLT, BOLT,", "UNKNOWN=0 NON_BOLT=1 BOLT=2"},
        {"Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, SimWNoDataLoss, SimWLowPrio, Count",
         "Not_Set=-1 HardwareSync=0 Sim=1 SoftwareSync=2 SimWNoDataLoss=3 SimWLowPrio=4 Count=5"},
        {"_50_Hz = 50, _60_Hz = 60", "_50_Hz=50 _60_Hz=60"},
        {"PRELOAD, POSTRESET", "PRELOAD=0 POSTRESET=1"},
        {"A = 3 ENUM_ITEM_ARGS(first), B", "first=3 B=4"},
        {"A ENUM_ITEM_ARGS(x) (y), B", "y=0 B=1"},
        {"A=+7,B", "A=7 B=8"},
        {"A = 2147483647, B", "A=2147483647 B=-2147483648"},
        {"A = -2147483648", "A=-2147483648"},
        // whitespace anywhere between words
        {"", ""},
        {" \t\r\n ", ""},
        {"\tA\n=\r\n5 ,\n\n B\t", "A=5 B=6"},
        {"A=1,B=2", "A=1 B=2"},
        {"weird.name$1, x:y", "weird.name$1=0 x:y=1"},
        // trailing, doubled and leading commas add nothing
        {"A,,B,", "A=0 B=1"},
        {",,,", ""},
        {", A", "A=0"},
        // duplicates stay, in order
        {"EndIdx = 8, StartIdxLight = 8", "EndIdx=8 StartIdxLight=8"},
        {"A, A, B = 0, C", "A=0 A=1 B=0 C=1"},
        // words out of place
        {"A B, C", "A=0 C=1"},
        {"A = 1 2, B", "A=2 B=3"},
        {"= 4, A", "4=0 A=1"},
        {"ENUM_ITEM_ARGS(t), A", "A=0"},
        {"A = , B", "A=0 B=1"},
        {"A ( = ) 3, B", "A=3 B=4"},
    };
    for (Case const& c : cases) {
        // Starts as a failure, so the 0 checked below must come from the parser. Words out of
        // place are tolerated and do not fail the parse.
        Status status = -1;
        EXPECT_EQ(itemsOf(c.declaration, &status), c.items) << '"' << c.declaration << '"';
        EXPECT_EQ(int(status), 0) << '"' << c.declaration << '"';
    }
}

// A value that is not a decimal 32-bit integer keeps the item, is logged and fails the parse.
TEST(EnumCodeParser, ValuesThatAreNotIntegersAreReported) {
    // A value that cannot be read is treated as if none were given, so A falls back to 0 and B
    // continues with 1. In "A = 5 x, B" the 5 was already accepted when x is refused, so A keeps
    // it and B becomes 6.
    struct Case {
        char const* declaration;
        char const* items;
    } const cases[] = {
        {"A = x, B", "A=0 B=1"},
        {"A = 0x10, B", "A=0 B=1"},
        {"A = 12abc", "A=0"},
        {"A = 2147483648", "A=0"},
        {"A = -2147483649", "A=0"},
        {"A = 99999999999999999999999", "A=0"},
        {"A = -, B", "A=0 B=1"},
        {"A = 5 x, B", "A=5 B=6"},
    };
    for (Case const& c : cases) {
        // A capture of its own for each row, so that the count of exactly one message belongs to
        // that declaration.
        LogCapture log;
        Status status = 0;
        EXPECT_EQ(itemsOf(c.declaration, &status), c.items) << c.declaration;
        EXPECT_EQ(int(status), -1) << c.declaration;
        EXPECT_EQ(log.count("is not a 32-bit integer"), 1) << c.declaration;
    }
}

TEST(EnumCodeParser, TheTokenizerSplitsDelimitersAndWords) {
    // The callbacks do nothing because the test calls readNextToken itself and looks only at the
    // tokens, not at the items made from them.
    class Collect : public EnumCodeParser {
    public:
        void onItem(String const&) override {}
        void onItem(String const&, int) override {}
        void onItem(String const&, String const&) override {}
        void onItem(String const&, int, String const&) override {}
    } parser;
    String text("ab  =c,(");
    // The stream is given the address of the text and the reader the address of the stream, so
    // both must outlive the reading loop.
    StringStream stream(&text);
    TextReader reader(&stream);
    std::string seen;
    EnumCodeParser::Token token;
    while (parser.readNextToken(reader, token))
        seen += std::to_string(int(token.type)) + ":" + std::string(token.value.getBegin(), token.value.getCount()) + " ";
    // Each token is printed as its type and text. Type 2 is a word, 1 a blank, 3 the equals sign,
    // 4 a comma and 5 an opening parenthesis. Two blanks give two tokens, and delimiters carry no
    // text.
    EXPECT_EQ(seen, "2:ab 1: 1: 3: 2:c 4: 5: ");
}

}  // namespace
