/*
 * Turns a character stream into JSON tokens and hands each to a virtual event of the derived
 * class. parseStream owns the reader for one parse and calls parseAll; continueParse then loops,
 * trying takeTokenRun, then scanToken on the page already held, then readNextToken, which can
 * cross pages, decode escapes and report bad input. The loop and the events share quotedMode,
 * which decides whether a byte is text or structure and which the events are expected to switch.
 * An event that sets its flag to false ends the current continueParse with success but not
 * finished. The paths that consume characters keep currentLine in step, so messages can name a
 * line.
 */
#include "framework/formats/JsonDecoderParser.h"

#include "framework/formats/FormatLimits.h"

#include <new>

#include "system/Log.h"

#if __has_include("framework/formats/InstanceDecoderTranslator.h")
#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/reflection/Context.h"
// Without this macro describeSource has no translator to ask for a file name and answers "a
// stream".
#define TAVO_JSON_HAS_INSTANCE_TRANSLATOR 1
#endif

namespace {
using namespace JsonScan;
char const* const kSignature = "Status JsonDecoderParser::continueParse(DecoderContext &, bool &)";
}

// A parse starts outside quotes. The reader stays null until parseStream makes one, and
// continueParse refuses to run without it.
JsonDecoderParser::JsonDecoderParser(DecoderTranslator* t)
    : StreamBasedDecoder(t), quotedMode(false), textReader(nullptr), tokenLine(0) {}

JsonDecoderParser::~JsonDecoderParser() {
    delete textReader;
}

// These three defaults leave the flag as it was, so the loop goes on. They also accept an end of
// stream at any point and take no tokens themselves: a derived class that requires a complete
// document must override onEndOfStream.
Status JsonDecoderParser::onResume(DecoderContext&, bool&) { return STATUS_SUCCESS; }

Status JsonDecoderParser::onEndOfStream(DecoderContext&) { return STATUS_SUCCESS; }

Status JsonDecoderParser::takeTokenRun(DecoderContext&, bool&) { return STATUS_SUCCESS; }

// The loop's line of the chain: the event that failed, or what it called, has named the value or
// structure it could not read in plain words.
[[gnu::noinline, gnu::cold]] Status JsonDecoderParser::failedEvent(Tokens::Type type) {
    struct Site {
        char const* expression;
        int line;
    };
    // Indexed directly by Tokens::Type, so the rows must follow the order of the enum; the empty
    // first row fills the place of Undefined.
    static Site const sites[] = {
        {nullptr, 0},
        {"onText(context, token.value, continueParse)", 36},
        {"onBracketOpen(context, continueParse)", 40},
        {"onBracketClose(context, continueParse)", 44},
        {"onColon(context, continueParse)", 48},
        {"onBeginQuote(context, continueParse)", 52},
        {"onEndQuote(context, continueParse)", 56},
        {"onComma(context, continueParse)", 60},
        {"onFixedBracketOpen(context, continueParse)", 64},
        {"onFixedBracketClose(context, continueParse)", 68},
    };
    // Undefined has no event and Invalid (10) lies just past the last row, so both leave before
    // the table is read.
    if (type <= Tokens::Undefined || type >= Tokens::Invalid) return STATUS_FAILURE;
    return Log::report(STATUS_FAILURE, sites[type].expression, kSignature, "JsonDecoderParser", sites[type].line);
}

Status JsonDecoderParser::refuseInvalidToken() {
    // The line logged is the one the reader has reached, which for a text spanning several lines
    // can be later than the line where it began.
    Log::error("Invalid token read during file parsing form %0: %1 at line %2", describeSource(),
               mTokenError.isEmpty() ? String("an invalid token") : mTokenError, currentLine);
    return STATUS_FAILURE;
}

Status JsonDecoderParser::parseStream(StreamProvider* stream) {
    if (translator == nullptr || stream == nullptr) return STATUS_FAILURE;
    // Deleting null does nothing, so this matters only if a reader is still set from before.
    delete textReader;
    textReader = new (std::nothrow) TextSource(stream);
    if (textReader == nullptr) return STATUS_FAILURE;
    // The status is held so that the reader is freed and reset on success and failure alike; a
    // continueParse called afterwards then fails instead of using a dead pointer.
    Status result = parseAll();
    delete textReader;
    textReader = nullptr;
    return result;
}

String JsonDecoderParser::describeSource() const {
#ifdef TAVO_JSON_HAS_INSTANCE_TRANSLATOR
    // The cast gives null for any other kind of translator, and for a null one, which leads to the
    // general answer below.
    if (InstanceDecoderTranslator const* t = dynamic_cast<InstanceDecoderTranslator const*>(translator)) {
        if (t->objectContext != nullptr && !t->objectContext->fileName.isEmpty())
            return String::format("file:%0", t->objectContext->fileName);
    }
#endif
    return String("a stream");
}

// Inlined into continueParse: the token type it finds then picks the event without a second jump.
[[gnu::always_inline]] inline bool JsonDecoderParser::scanToken(Token& token) {
    int n = 0;
    char const* page = textReader->peekRun(n);
    if (n == 0) return false;
    char const* end = page + n;
    char const* s = page;
    if (quotedMode) {
        s = quotedRunEnd(s, end);
        // The run stopped at the page end, a backslash or a line end. Nothing has been skipped, so
        // readNextToken starts again from the same byte.
        if (s == end || *s != '"') return false;
        token.value.setEmpty();
        // An empty text yields no Text token: for "" the events are onBeginQuote and then
        // onEndQuote.
        if (s == page) {
            token.type = Tokens::EndQuote;
            textReader->skip(1);
        } else {
            // The closing quote is left for the next token.
            token.type = Tokens::Text;
            token.value.append(page, static_cast<int>(s - page));
            textReader->skip(static_cast<int>(s - page));
        }
        return true;
    }
    s = skipBlanks(s, end, currentLine);
    if (s == end) {
        // skipBlanks has already counted these line ends. The blanks must be consumed here, or
        // readNextToken would pass over them again and count them twice.
        textReader->skip(n);
        return false;
    }
    Tokens::Type type;
    switch (*s) {
        case '{': type = Tokens::BracketOpen; break;
        case '}': type = Tokens::BracketClose; break;
        case '[': type = Tokens::FixedBracketOpen; break;
        case ']': type = Tokens::FixedBracketClose; break;
        case ':': type = Tokens::Colon; break;
        case ',': type = Tokens::Comma; break;
        case '"': type = Tokens::BeginQuote; break;
        case '\\':
            // Only the blanks are consumed; the backslash stays for readNextToken, which refuses
            // it with a message.
            textReader->skip(static_cast<int>(s - page));
            return false;
        default: {
            // A bare word is whole when a structural character or a quote follows it at once
            // (after a blank it may go on; an escape is part of it).
            char const* w = wordEnd(s, end);
            // The word may be unfinished in these cases. For "12 3," the blank after 12 sends it
            // to readNextToken, which joins both parts into the one text "123".
            if (w == end || *w == '\\' || is(*w, BLANK)) {
                textReader->skip(static_cast<int>(s - page));
                return false;
            }
            token.type = Tokens::Text;
            token.value.setEmpty();
            token.value.append(s, static_cast<int>(w - s));
            tokenLine = currentLine;
            textReader->skip(static_cast<int>(w - page));
            return true;
        }
    }
    token.type = type;
    token.value.setEmpty();
    // Skips the blanks and the character itself: for two blanks and a brace, s - page is 2 and 3
    // bytes go.
    textReader->skip(static_cast<int>(s + 1 - page));
    return true;
}

Status JsonDecoderParser::continueParse(DecoderContext& context, bool& finished) {
    finished = false;
    if (textReader == nullptr) return STATUS_FAILURE;
    bool go = true;
    // A held-back event that fails names itself (deliverDeferred).
    if (onResume(context, go) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The level is left with finished still false, so success here does not mean that the document
    // has ended.
    if (!go) return STATUS_SUCCESS;
    TokenLevels<Token>::Level level(mTokenLevels);
    if (level.token() == nullptr) return STATUS_FAILURE;
    Token& token = *level.token();
    for (;;) {
        go = true;
        if (!quotedMode) {
            if (takeTokenRun(context, go) != STATUS_SUCCESS) return STATUS_FAILURE;
            if (!go) return STATUS_SUCCESS;
        }
        // The order matters: scanToken fails without consuming more than blanks, so readNextToken
        // can take over at the same token. Only when both return false has the stream ended with
        // nothing pending.
        if (!scanToken(token) && !readNextToken(token)) break;
        Status result;
        switch (token.type) {
            case Tokens::Text: result = onText(context, token.value, go); break;
            case Tokens::BracketOpen: result = onBracketOpen(context, go); break;
            case Tokens::BracketClose: result = onBracketClose(context, go); break;
            case Tokens::Colon: result = onColon(context, go); break;
            case Tokens::BeginQuote: result = onBeginQuote(context, go); break;
            case Tokens::EndQuote: result = onEndQuote(context, go); break;
            case Tokens::Comma: result = onComma(context, go); break;
            case Tokens::FixedBracketOpen: result = onFixedBracketOpen(context, go); break;
            case Tokens::FixedBracketClose: result = onFixedBracketClose(context, go); break;
            // Invalid lands here. No event was called, so the token's own message is logged
            // instead of going through failedEvent.
            default:
                return refuseInvalidToken();
        }
        if (result != STATUS_SUCCESS) return failedEvent(token.type);
        // A structure ended: not the end of the source, even when no byte follows.
        if (!go) return STATUS_SUCCESS;
        if (token.type != Tokens::BeginQuote || !quotedMode) continue;
        // Most of a document is quoted texts followed by a colon or a comma: when the text lies
        // whole in the held page, it, its end quote and that character are taken here at once.
        int n = 0;
        char const* page = textReader->peekRun(n);
        char const* end = page + n;
        char const* s = page;
        s = quotedRunEnd(s, end);
        // A text that is escaped, holds a line end or runs past the page goes back to the loop,
        // with nothing consumed since the opening quote.
        if (s == end || *s != '"') continue;
        if (s > page) {
            token.type = Tokens::Text;
            token.value.setEmpty();
            token.value.append(page, static_cast<int>(s - page));
            textReader->skip(static_cast<int>(s - page));
            if (onText(context, token.value, go) != STATUS_SUCCESS) return failedEvent(Tokens::Text);
            if (!go) return STATUS_SUCCESS;
            // The event may have read on (a nested level): the page is looked at again.
            page = textReader->peekRun(n);
            if (n == 0 || *page != '"' || !quotedMode) continue;
        }
        token.type = Tokens::EndQuote;
        token.value.setEmpty();
        textReader->skip(1);
        if (onEndQuote(context, go) != STATUS_SUCCESS) return failedEvent(Tokens::EndQuote);
        if (!go) return STATUS_SUCCESS;
        page = textReader->peekRun(n);
        // With a blank before the colon, as in "id" :, the loop takes over. For "id": the text,
        // the end quote and the colon are all delivered in this one round.
        if (n == 0 || quotedMode || (*page != ':' && *page != ',')) continue;
        bool colon = *page == ':';
        token.type = colon ? Tokens::Colon : Tokens::Comma;
        textReader->skip(1);
        if ((colon ? onColon(context, go) : onComma(context, go)) != STATUS_SUCCESS) return failedEvent(token.type);
        if (!go) return STATUS_SUCCESS;
    }
    // The stream ended: a document that is not complete is truncated input.
    if (onEndOfStream(context) != STATUS_SUCCESS) return STATUS_FAILURE;
    finished = true;
    return STATUS_SUCCESS;
}

inline bool JsonDecoderParser::readChar(char& c) {
    if (textReader->readItem(c) != STATUS_SUCCESS) return false;
    // Quoted runs stop before a line end, so a line end inside a text comes through here and is
    // counted once.
    if (c == '\n') ++currentLine;
    return true;
}

// Lets a character that belongs to the next token close the pending one. If a page ends after 12
// and the next begins with }, the text "12" is returned first and the pushed back } becomes the
// next token. With nothing pending it returns false and the caller makes a token of the character
// itself.
bool JsonDecoderParser::endTokenAt(char c, Token& token) {
    if (token.type == Tokens::Undefined) return false;
    if (c == '\n' && currentLine > 1) --currentLine;
    textReader->push(c);
    return true;
}

bool JsonDecoderParser::readHex4(unsigned long& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        char c;
        if (!readChar(c)) return false;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Most significant digit first: 20AC goes through 2, 32 and 522 to 8364.
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return true;
}

bool JsonDecoderParser::appendUtf8(unsigned long cp, String& out) {
    // Refused before anything is appended, so out is unchanged on false.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x80) {
        out.append(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.append(static_cast<char>(0xC0 | (cp >> 6)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The lead byte carries the top 4 bits and the two after it 6 bits each: 0x20AC becomes E2
        // 82 AC.
        out.append(static_cast<char>(0xE0 | (cp >> 12)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (cp >> 18)));
        out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
}

bool JsonDecoderParser::readEscape(Token& token) {
    char c;
    if (!readChar(c)) {
        mTokenError = "backslash at the end of the input";
        return false;
    }
    // Marks the token as under way even when the escape is its first character, so that a
    // following quote ends it instead of being taken as an empty text's end. The decoded character
    // joins whatever text came before.
    token.type = Tokens::Text;
    switch (c) {
        case 'b': token.value.append('\b'); return true;
        case 'f': token.value.append('\f'); return true;
        case 'n': token.value.append('\n'); return true;
        case 'r': token.value.append('\r'); return true;
        case 't': token.value.append('\t'); return true;
        case 'u': break;
        // The quote, the backslash and the slash stand for themselves, and so does any other
        // character without a case above: the backslash is dropped.
        default: token.value.append(c); return true;
    }
    unsigned long cp;
    if (!readHex4(cp)) {
        mTokenError = "malformed \\u escape";
        return false;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low surrogate.
        char a, b;
        unsigned long low;
        // The tests run left to right and stop at the first failure, so low is compared only after
        // readHex4 has filled it.
        if (!readChar(a) || !readChar(b) || a != '\\' || b != 'u' || !readHex4(low) || low < 0xDC00 ||
            low > 0xDFFF) {
            mTokenError = "unpaired surrogate in a \\u escape";
            return false;
        }
        // Each half gives 10 bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        mTokenError = "unpaired surrogate in a \\u escape";
        return false;
    }
    // The result can be ignored: lone surrogates have returned above, and the highest pair, DBFF
    // DFFF, gives exactly 0x10FFFF.
    appendUtf8(cp, token.value);
    return true;
}

int JsonDecoderParser::takeRun(Token& token) {
    int n = 0;
    char const* run = textReader->peekRun(n);
    if (n == 0) return 0;
    if (quotedMode) {
        int i = static_cast<int>(quotedRunEnd(run, run + n) - run);
        // The next byte needs handling of its own, so the caller reads it through readChar.
        if (i == 0) return 0;
        token.type = Tokens::Text;
        token.value.append(run, i);
        textReader->skip(i);
        // The closing quote ends the text: it is left for the next token.
        return i < n && run[i] == '"' ? 2 : 1;
    }
    // word is where the blanks end and i where the word ends, both counted from run. For two
    // blanks and then 12, they are 2 and 4: the text "12" is appended, 4 bytes are skipped and the
    // comma makes it complete. A run of blanks alone gives i equal to word and is consumed without
    // touching the token.
    int word = static_cast<int>(skipBlanks(run, run + n, currentLine) - run);
    int i = static_cast<int>(wordEnd(run + word, run + n) - run);
    if (i == 0) return 0;
    bool complete = false;
    if (i > word) {
        // Only the first piece sets the line; later pieces of the same word must not move it.
        if (token.type == Tokens::Undefined) tokenLine = currentLine;
        token.type = Tokens::Text;
        token.value.append(run + word, i - word);
        // A structural character or a quote right after the word ends the token (blanks do not:
        // the word may go on after them; nor does an escape, which is part of it); it is left for
        // the next token.
        complete = i < n && run[i] != '\\' && !is(run[i], BLANK);
    }
    textReader->skip(i);
    return complete ? 2 : 1;
}

// Builds a token across as many pages as it needs, mixing whole runs from takeRun with single
// characters. An unreadable token also returns true, with type Invalid and the reason in
// mTokenError; false means the stream ended with no token begun.
bool JsonDecoderParser::readNextToken(Token& token) {
    token.type = Tokens::Undefined;
    token.value.setEmpty();
    if (!mTokenError.isEmpty()) mTokenError.setEmpty();
    char c;
    // A text that goes on past the held page is bounded below the file's cap: it would be held
    // whole, and copied, before anything looked at it.
    U64 const limit = FormatLimits::textBytes();
    for (;;) {
        if (static_cast<U64>(token.value.getCount()) > limit) {
            mTokenError = String::format("a text longer than %0 bytes (the bound of one text)", limit);
            token.type = Tokens::Invalid;
            token.value.setEmpty();
            return true;
        }
        // 2 means the token is finished; 1 goes round again, which also repeats the length test
        // before more is added.
        if (int taken = takeRun(token)) {
            if (taken == 2) return true;
            continue;
        }
        if (!readChar(c)) break;
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                if (quotedMode) {
                    token.type = Tokens::Text;
                    token.value.append(c);
                }
                continue;
            case '{':
            case '}':
            case '[':
            case ']':
            case ':':
            case ',':
                if (quotedMode) {
                    token.type = Tokens::Text;
                    token.value.append(c);
                    continue;
                }
                if (endTokenAt(c, token)) return true;
                token.type = c == '{'   ? Tokens::BracketOpen
                             : c == '}' ? Tokens::BracketClose
                             : c == '[' ? Tokens::FixedBracketOpen
                             : c == ']' ? Tokens::FixedBracketClose
                             : c == ':' ? Tokens::Colon
                                        : Tokens::Comma;
                return true;
            case '"':
                // Text under way is returned first and the quote is pushed back, so the next call
                // sees it with no token pending and gives it its own type.
                if (endTokenAt(c, token)) return true;
                token.type = quotedMode ? Tokens::EndQuote : Tokens::BeginQuote;
                return true;
            case '\\':
                // Only a backslash that starts a bare token is refused. After the first character
                // of a bare word, or anywhere inside quotes, it introduces an escape.
                if (!quotedMode && token.type == Tokens::Undefined) {
                    mTokenError = "a backslash outside a string";
                    token.type = Tokens::Invalid;
                    return true;
                }
                if (!readEscape(token)) {
                    token.type = Tokens::Invalid;
                    // Text gathered before the bad escape is dropped, so no partial value goes out
                    // with the Invalid token.
                    token.value.setEmpty();
                    return true;
                }
                continue;
            default:
                if (token.type == Tokens::Undefined) tokenLine = currentLine;
                token.type = Tokens::Text;
                token.value.append(c);
                continue;
        }
    }
    // Text still pending when the stream ends is delivered as a last token; the following call
    // finds nothing and returns false, which leads continueParse to onEndOfStream.
    return token.type != Tokens::Undefined;
}
