// EnumCodeParser: reads the text of an enum declaration's enumerator list ("A, B = 3, C,") and
// reports one item per enumerator to its subclass: the name, the value when "= <value>" is given,
// and the text when "ENUM_ITEM_ARGS <text>" is given. Tokens are single blanks/tabs/line ends,
// "=", ",", "(", ")", and runs of any other characters.
//
// The grammar accepts every text: words that do not fit their place are ignored and an item
// without a name is dropped. A value word that is not a decimal 32-bit integer is an error: the item
// still counts as having a value (the last word that converted, else 0), the error is logged, and
// parse returns -1 once the whole text is read.
// Thread-safety: a parser object serves one parse on one thread; it keeps no state of its own.
#pragma once

#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class EnumCodeParser {
public:
    struct Tokens {
        enum Type { Undefined = 0, Space = 1, Text = 2, Equal = 3, Comma = 4, BeginBraket = 5, EndBraket = 6 };
    };
    struct Token {
        Token() : type(Tokens::Undefined) {}
        Tokens::Type type;
        String value;
    };
    struct Item {
        Item() : haveValue(false), value(0), haveText(false), badValue(false) {}
        String name;
        bool haveValue;
        I32 value;
        bool haveText;
        String text;
        // A value word did not convert.
        bool badValue;
    };

    virtual ~EnumCodeParser() {}
    virtual void onItem(String const& name) = 0;
    virtual void onItem(String const& name, int value) = 0;
    virtual void onItem(String const& name, String const& text) = 0;
    virtual void onItem(String const& name, int value, String const& text) = 0;

    // Parses the whole stream, one onItem per named item; -1 (logged) when a value did not convert.
    Status parse(StreamProvider* provider);
    // Reads one item (up to and including the next comma, or to the end); finished is set at the
    // end of the text. -1 when its value did not convert.
    Status continueParsing(TextReader& reader, Item& item, bool& finished);
    // One token; false when the text ended before any.
    bool readNextToken(TextReader& reader, Token& token);
    // A delimiter was read: it becomes the token, or is pushed back when a word is in progress.
    void setToken(TextReader& reader, Tokens::Type type, char c, Token& token);
    void setToken(TextReader& reader, Tokens::Type type, String const& text, Token& token, char c);
    void addTextChar(char c, Token& token);

    // A whole word as a decimal 32-bit integer with an optional sign; false otherwise.
    static bool parseValue(String const& word, I32& value);
};
