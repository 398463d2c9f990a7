/*
 * Turns the text of an enumerator list into onItem calls. parse loops over continueParsing, which
 * fills one Item by running a small state machine over the tokens of readNextToken. A delimiter
 * that ends a word goes back to the reader and comes out as the next token, so the reader carries
 * the position between calls. A value that does not convert is remembered in the item and in the
 * result, but does not stop the loop.
 */
#include "framework/reflection/EnumCodeParser.h"

#include "system/Log.h"

namespace {

char const kItemArgs[] = "ENUM_ITEM_ARGS";

// The state only moves forward within an item: Name, AfterName, then Value after "=". The marker
// word switches to Text from any state, and nothing leads back.
enum class State { Name, AfterName, Value, Text };

}  // namespace

// The magnitude is gathered in 64 bits and the sign applied last, so "-2147483648" converts while
// "2147483648" is refused. An empty word or a lone sign is refused too, and value is written only
// on success.
bool EnumCodeParser::parseValue(String const& word, I32& value) {
    int count = word.getCount();
    int i = 0;
    bool negative = false;
    if (i < count && (word[i] == '-' || word[i] == '+')) {
        negative = word[i] == '-';
        ++i;
    }
    if (i >= count) return false;
    long long magnitude = 0;
    for (; i < count; ++i) {
        char c = word[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the next multiplication far from 64-bit overflow,
        // however long the word is.
        if (magnitude > 2147483648LL) return false;
    }
    long long result = negative ? -magnitude : magnitude;
    if (result > 2147483647LL) return false;
    value = static_cast<I32>(result);
    return true;
}

// For "A," the comma arrives while "A" is in progress: it is pushed back, "A" is returned as Text,
// and the next call reads the comma again as its own token.
void EnumCodeParser::setToken(TextReader& reader, Tokens::Type type, char c, Token& token) {
    if (token.type == Tokens::Undefined)
        token.type = type;
    else
        reader.push(c);
}

void EnumCodeParser::setToken(TextReader& reader, Tokens::Type type, String const&, Token& token, char c) {
    setToken(reader, type, c, token);
}

void EnumCodeParser::addTextChar(char c, Token& token) {
    if (token.type == Tokens::Undefined) token.type = Tokens::Text;
    token.value += c;
}

bool EnumCodeParser::readNextToken(TextReader& reader, Token& token) {
    token.type = Tokens::Undefined;
    token.value.setEmpty();
    for (;;) {
        char c = 0;
        // A word cut off by the end of the text still counts as a token; the call after it returns
        // false.
        if (reader.readItem(c) == STATUS_FAILURE) return token.type != Tokens::Undefined;
        Tokens::Type delimiter = Tokens::Undefined;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r': delimiter = Tokens::Space; break;
            case '=': delimiter = Tokens::Equal; break;
            case ',': delimiter = Tokens::Comma; break;
            case '(': delimiter = Tokens::BeginBraket; break;
            case ')': delimiter = Tokens::EndBraket; break;
            default: break;
        }
        if (delimiter == Tokens::Undefined) {
            addTextChar(c, token);
            continue;
        }
        setToken(reader, delimiter, c, token);
        return true;
    }
}

Status EnumCodeParser::continueParsing(TextReader& reader, Item& item, bool& finished) {
    if (reader.isEnd()) {
        finished = true;
        return STATUS_SUCCESS;
    }
    State state = State::Name;
    Token token;
    bool ended = false;
    for (;;) {
        if (!readNextToken(reader, token)) {
            ended = true;
            break;
        }
        if (token.type == Tokens::Text) {
            // Tested before the state, so the marker is never taken as a name, value or text.
            // Blanks and parentheses match no branch below and merely separate words.
            if (token.value == kItemArgs) {
                state = State::Text;
            } else if (state == State::Name) {
                item.name = token.value;
                state = State::AfterName;
            } else if (state == State::Value) {
                item.haveValue = true;
                I32 value = 0;
                // With "A = 3 x" the second word fails, so the value stays 3 while badValue makes
                // the whole item fail.
                if (parseValue(token.value, value))
                    item.value = value;
                else
                    item.badValue = true;
            } else if (state == State::Text) {
                item.haveText = true;
                item.text = token.value;
            }
        } else if (token.type == Tokens::Equal) {
            if (state == State::AfterName) state = State::Value;
        } else if (token.type == Tokens::Comma) {
            break;
        }
        if (reader.isEnd()) break;
    }
    finished = ended || reader.isEnd();
    return item.badValue ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status EnumCodeParser::parse(StreamProvider* provider) {
    TextReader reader(provider);
    if (provider == nullptr) return STATUS_SUCCESS;
    bool finished = false;
    Status result = STATUS_SUCCESS;
    while (!finished) {
        // A fresh Item each round keeps the flags and value of one enumerator from leaking into
        // the next.
        Item item;
        if (continueParsing(reader, item, finished) == STATUS_FAILURE) {
            Log::error("enum declaration: the value of %0 is not a 32-bit integer", item.name);
            result = STATUS_FAILURE;
        }
        // Comes from an empty place such as ",," or blanks after the last comma; continue still
        // tests finished, so the loop ends.
        if (item.name.isEmpty()) continue;
        if (item.haveValue && item.haveText)
            onItem(item.name, item.value, item.text);
        else if (item.haveValue)
            onItem(item.name, item.value);
        else if (item.haveText)
            onItem(item.name, item.text);
        else
            onItem(item.name);
    }
    return result;
}
