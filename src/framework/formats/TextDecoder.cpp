#include "framework/formats/TextDecoder.h"

#include <cstring>

#include "framework/formats/FormatLimits.h"
#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/reflection/Context.h"
#include "system/Conversions.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system/Excerpt.h"
#include "system/Log.h"

namespace {
constexpr char kCommentMarker = 5;

// Per byte: 1 ends a run of quoted text (the closing quote); 2 ends a run of a bare word (a
// character with a meaning of its own, a blank, or one that starts an escape or a comment).
struct CharClasses {
    unsigned char c[256] = {};
    constexpr CharClasses() {
        c[static_cast<unsigned char>('"')] = 1 | 2;
        for (char b : {' ', '\t', '\r', '\n', '{', '}', '=', '/', '\\', kCommentMarker})
            c[static_cast<unsigned char>(b)] = 2;
    }
};
constexpr CharClasses kClasses;

// The first byte from p that is not a blank of a line (space, tab, CR); indentation comes in
// runs, so sixteen bytes at a time while a block lies in the page.
inline char const* skipLineBlanks(char const* p, char const* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (others != 0) return p + __builtin_ctz(others);
    }
#endif
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    return p;
}

#if defined(__SSE2__)
// Per byte of v, the candidates for the end of a bare run: every byte up to the blank (the table
// decides the control bytes) and the printable stops. Written out so that the constants stay
// constants.
inline unsigned stopCandidates(__m128i v) {
    __m128i const blank = _mm_set1_epi8(' ');
    __m128i m = _mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank);
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('{')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The end of the bare run from p: the first byte of class 2.
inline char const* bareRunEnd(char const* p, char const* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        unsigned stops = stopCandidates(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p)));
        if (stops == 0) {
            p += 16;
            continue;
        }
        char const* c = p + __builtin_ctz(stops);
        if ((kClasses.c[static_cast<unsigned char>(*c)] & 2) != 0) return c;
        p = c + 1;
    }
#endif
    while (p < end && (kClasses.c[static_cast<unsigned char>(*p)] & 2) == 0) ++p;
    return p;
}
}  // namespace

// --- TextDecoderParser ---

TextDecoderParser::TextDecoderParser(DecoderTranslator* t)
    : StreamBasedDecoder(t), textReader(nullptr), mTokenError(false) {}

TextDecoderParser::~TextDecoderParser() {
    delete textReader;
}

void TextDecoderParser::queueToken(Tokens::Type type, String const& value) {
    if (mQueueEnd < tokensBuffer.getCount()) {
        Token& slot = tokensBuffer[mQueueEnd];
        slot.type = type;
        slot.value = value;
    } else if (tokensBuffer.pushBackItem(Token(type, value)) == nullptr) {
        return;
    }
    ++mQueueEnd;
}

void TextDecoderParser::pushBackNamedStructure(String const& name) {
    queueToken(Tokens::Text, name);
    queueToken(Tokens::BracketOpenExtra, String());
}

void TextDecoderParser::pushBackEndStructure() { queueToken(Tokens::BracketClose, String()); }

String TextDecoderParser::describeSource() const {
    InstanceDecoderTranslator const* t = dynamic_cast<InstanceDecoderTranslator const*>(translator);
    if (t != nullptr && t->objectContext != nullptr && !t->objectContext->getFileName().isEmpty())
        return String::format("file:%0", t->objectContext->getFileName());
    return String("a stream");
}

Status TextDecoderParser::parseStream(StreamProvider* stream) {
    delete textReader;
    textReader = new (std::nothrow) TextSource(stream);
    if (textReader == nullptr) return STATUS_FAILURE;
    mTokenError = mTokenTooLong = false;
    // The first line is the format's header, whole: a file without it (a plain text file, another
    // format, lines ended by CR alone) would otherwise lose its first line unseen. Read to a bound,
    // so that a file of one endless line is refused at once.
    static constexpr char kHeader[] = "TAVO-1.0 Object";
    static constexpr int kHeaderRoom = 64;
    String header;
    char c = 0;
    bool ended = false;
    while (header.getCount() < kHeaderRoom && textReader->readItem(c) == STATUS_SUCCESS) {
        if (c == '\n') {
            ended = true;
            break;
        }
        header.append(c);
    }
    if (header.endsWith('\r')) header.set(header.getCount() - 1);
    bool atEnd = !ended && textReader->isEnd();
    if ((!ended && !atEnd) || header != String(kHeader)) {
        InstanceDecoderTranslator const* t = dynamic_cast<InstanceDecoderTranslator const*>(translator);
        bool named = t != nullptr && t->objectContext != nullptr && !t->objectContext->getFileName().isEmpty();
        String source = sourcePath != nullptr ? String(*sourcePath)
                        : named               ? String(t->objectContext->getFileName())
                                              : String("a stream");
        Log::error("%0: line 1 is not a text object document header (\"%1\" expected, '%2' read)", source, kHeader,
                   excerptOf(header));
        delete textReader;
        textReader = nullptr;
        return STATUS_FAILURE;
    }
    ++currentLine;
    Status result = parseAll();
    delete textReader;
    textReader = nullptr;
    return result;
}

bool TextDecoderParser::readNextToken(Token& token) {
    // The token's buffer is kept from one token to the next.
    token.type = Tokens::Undefined;
    token.value.setEmpty();
    if (textReader == nullptr) return false;
    char c = 0;
    if (previousToken.type == Tokens::CommentStart) {
        while (textReader->readItem(c) == STATUS_SUCCESS && c != '\n') {}
        token.type = Tokens::EndOfLine;
        return true;
    }
    String& whitespaces = mBlanks;
    whitespaces.setEmpty();
    bool quoted = false;
    // One text is bounded below the file's cap: a line of hundreds of megabytes would be held
    // whole, and copied, before anything looked at it.
    U64 const limit = FormatLimits::textBytes();
    auto tooLong = [&] {
        if (static_cast<U64>(token.value.getCount()) + static_cast<U64>(whitespaces.getCount()) <= limit) return false;
        mTokenError = mTokenTooLong = true;
        return true;
    };
    auto addText = [&](char ch) {
        token.type = Tokens::Text;
        if (!whitespaces.isEmpty()) {
            token.value.append(whitespaces);
            whitespaces.setEmpty();
        }
        token.value.append(ch);
    };
    for (;;) {
        if (tooLong()) return false;
        // A run of ordinary characters goes into the token in one step.
        int n = 0;
        char const* run = textReader->peekRun(n);
        int i = 0;
        unsigned char const stop = quoted ? 1 : 2;
        while (i < n && (kClasses.c[static_cast<unsigned char>(run[i])] & stop) == 0) ++i;
        if (i > 0) {
            token.type = Tokens::Text;
            if (!quoted && !whitespaces.isEmpty()) {
                token.value.append(whitespaces);
                whitespaces.setEmpty();
            }
            token.value.append(run, i);
            textReader->skip(i);
            if (tooLong()) return false;
            continue;
        }
        if (textReader->readItem(c) != STATUS_SUCCESS) break;
        if (c == '"') {
            if (token.type == Tokens::Text && !whitespaces.isEmpty()) {
                token.value.append(whitespaces);
                whitespaces.setEmpty();
            }
            token.type = Tokens::Text;
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            token.value.append(c);
            if (tooLong()) return false;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (token.type == Tokens::Text) whitespaces.append(c);
            if (tooLong()) return false;
            continue;
        }
        if (c == '\r') continue;
        if (c == '\n' || c == '{' || c == '}' || c == '=' || c == kCommentMarker) {
            if (token.type == Tokens::Undefined) {
                token.type = c == '\n'   ? Tokens::EndOfLine
                             : c == '{' ? Tokens::BracketOpen
                             : c == '}' ? Tokens::BracketClose
                             : c == '=' ? Tokens::Equal
                                        : Tokens::CommentStart;
            } else {
                textReader->push(c);
            }
            return true;
        }
        if (c == '/') {
            char next = 0;
            if (textReader->readItem(next) != STATUS_SUCCESS) {
                addText('/');
                break;
            }
            if (next == '/') textReader->push(kCommentMarker);
            else {
                textReader->push(next);
                addText('/');
            }
            continue;
        }
        if (c == '\\') {
            char next = 0;
            if (textReader->readItem(next) != STATUS_SUCCESS) break;
            if (next == 'x') {
                char digits[3] = {};  // a view needs the byte after its text readable
                U32 value = 0;
                if (textReader->readItems(digits, 2) != STATUS_SUCCESS ||
                    hexToValue(String::view(digits, 2), value) == 0) {
                    mTokenError = true;
                    return false;
                }
                addText(static_cast<char>(value));
            } else if (next == '"') {
                addText('"');
            } else {
                addText('\\');
                textReader->push(next);
            }
            continue;
        }
        addText(c);
    }
    return token.type != Tokens::Undefined;
}

// Inlined into continueParse: the token type it finds then picks the event without a second jump.
[[gnu::always_inline]] inline bool TextDecoderParser::scanToken(Token& token) {
    if (textReader == nullptr) return false;
    int n = 0;
    char const* const begin = textReader->peekRun(n);
    if (n <= 0) return false;
    char const* const end = begin + n;
    char const* p = begin;
    if (previousToken.type == Tokens::CommentStart) {
        char const* lineEnd = static_cast<char const*>(std::memchr(p, '\n', static_cast<size_t>(n)));
        if (lineEnd == nullptr) return false;
        textReader->skip(static_cast<int>(lineEnd + 1 - begin));
        token.type = Tokens::EndOfLine;
        token.value.setEmpty();
        return true;
    }
    // Blanks before a token are dropped, whichever path reads it.
    p = skipLineBlanks(p, end);
    char const* const start = p;
    auto fallBack = [&]() {
        if (start > begin) textReader->skip(static_cast<int>(start - begin));
        return false;
    };
    if (p == end) return fallBack();
    auto single = [&](Tokens::Type type, int length) {
        textReader->skip(static_cast<int>(p + length - begin));
        token.type = type;
        token.value.setEmpty();
        return true;
    };
    switch (*p) {
        case '\n': return single(Tokens::EndOfLine, 1);
        case '{': return single(Tokens::BracketOpen, 1);
        case '}': return single(Tokens::BracketClose, 1);
        case '=': return single(Tokens::Equal, 1);
        case kCommentMarker: return single(Tokens::CommentStart, 1);
        case '\\': return fallBack();
        case '/':
            if (p + 1 == end) return fallBack();
            if (p[1] == '/') return single(Tokens::CommentStart, 2);
            break;
        default: break;
    }
    // A text: bare runs, quoted runs and the blanks between them, up to the character that ends it
    // (left unread, as the per-character path pushes it back).
    token.value.setEmpty();
    char const* blanks = nullptr;  // start of blanks after text, kept only if more text follows
    auto keepBlanks = [&]() {
        if (blanks != nullptr) {
            token.value.append(blanks, static_cast<int>(p - blanks));
            blanks = nullptr;
        }
    };
    while (p < end) {
        unsigned char const c = static_cast<unsigned char>(*p);
        if ((kClasses.c[c] & 2) == 0) {
            keepBlanks();
            char const* run = p;
            p = bareRunEnd(p, end);
            token.value.append(run, static_cast<int>(p - run));
            continue;
        }
        switch (c) {
            case '"': {
                char const* close = static_cast<char const*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
                if (close == nullptr) return fallBack();
                keepBlanks();
                token.value.append(p + 1, static_cast<int>(close - p - 1));
                p = close + 1;
                continue;
            }
            case ' ':
            case '\t':
                if (blanks == nullptr) blanks = p;
                ++p;
                continue;
            case '\r':
                // Dropped; blanks on both sides of it would need joining, left to the slow path.
                if (blanks != nullptr) return fallBack();
                ++p;
                continue;
            case '/':
                if (p + 1 == end) return fallBack();
                if (p[1] == '/') break;
                keepBlanks();
                token.value.append('/');
                ++p;
                continue;
            case '\\': return fallBack();
            default: break;  // '\n', '{', '}', '=', the comment marker: the end of the text
        }
        // A text past the bound: the token loop refuses it.
        if (static_cast<U64>(token.value.getCount()) > FormatLimits::textBytes()) return fallBack();
        textReader->skip(static_cast<int>(p - begin));
        token.type = Tokens::Text;
        return true;
    }
    return fallBack();
}

Status TextDecoderParser::reportFailedEvent(Tokens::Type type) {
    // The parse loop's check of each event, by token type, with its line in that loop.
    struct Check {
        char const* expression;
        int line;
    };
    static constexpr Check kChecks[] = {
        {nullptr, 0},
        {"onText(context, token.value, continueParse)", 66},     // Text
        {"onBracketOpen(context, continueParse, false)", 73},    // BracketOpen
        {"onBracketOpen(context, continueParse, true)", 70},     // BracketOpenExtra
        {"onBracketClose(context, continueParse)", 77},          // BracketClose
        {"onEqual(context, continueParse)", 81},                 // Equal
        {"onEndOfLine(context, continueParse)", 85},             // EndOfLine
        {"onCommentStart(context, continueParse)", 89},          // CommentStart
    };
    static_assert(sizeof kChecks / sizeof kChecks[0] == Tokens::CommentStart + 1, "one check per token type");
    if (type <= Tokens::Undefined || type > Tokens::CommentStart) return STATUS_FAILURE;
    return Log::report(STATUS_FAILURE, kChecks[type].expression,
                       "Status TextDecoderParser::continueParse(DecoderContext &, bool &)", "TextDecoderParser",
                       kChecks[type].line);
}

Status TextDecoderParser::continueParse(DecoderContext& context, bool& finished) {
    finished = false;
    if (textReader == nullptr) return STATUS_FAILURE;
    TokenLevels<Token>::Level level(mTokenLevels);
    if (level.token() == nullptr) return STATUS_FAILURE;
    Token& token = *level.token();
    while (hasQueuedToken() || !textReader->isEnd()) {
        if (!hasQueuedToken() && previousToken.type != Tokens::CommentStart && !runLines(context))
            return STATUS_FAILURE;
        if (hasQueuedToken()) {
            Token const& queued = tokensBuffer[mQueueHead++];
            token.type = queued.type;
            token.value = queued.value;
            if (mQueueHead == mQueueEnd) mQueueHead = mQueueEnd = 0;
        } else if (!scanToken(token) && !readNextToken(token)) {
            if (mTokenTooLong) {
                Log::error("TextDecoder: a text at line %0 is longer than %1 bytes (the bound of one text) during text "
                           "parsing from %2",
                           currentLine, FormatLimits::textBytes(), describeSource());
                return STATUS_FAILURE;
            }
            if (mTokenError) {
                Log::error("TextDecoder: invalid escape sequence at line %0 during text parsing from %1", currentLine,
                           describeSource());
                return STATUS_FAILURE;
            }
            break;
        }
        bool cont = true;
        Status event = STATUS_SUCCESS;
        switch (token.type) {
            case Tokens::Text: event = onText(context, token.value, cont); break;
            case Tokens::BracketOpenExtra: event = onBracketOpen(context, cont, true); break;
            case Tokens::BracketOpen: event = onBracketOpen(context, cont, false); break;
            case Tokens::BracketClose: event = onBracketClose(context, cont); break;
            case Tokens::Equal: event = onEqual(context, cont); break;
            case Tokens::EndOfLine: event = onEndOfLine(context, cont); break;
            case Tokens::CommentStart: event = onCommentStart(context, cont); break;
            default:
                Log::error("Invalid token read at line %0 during text parsing from %1", currentLine, describeSource());
                continue;
        }
        // The handler, or the translator under it, said what it refused and at which line; this
        // level adds its line to the chain.
        if (event != STATUS_SUCCESS) return reportFailedEvent(token.type);
        previousToken.type = token.type;
        // A structure ended: back to the level that opened it.
        if (!cont) return STATUS_SUCCESS;
    }
    // A last line's item waits for what follows it: nothing does, so it goes now. Left waiting, a
    // top-level line that is no object (text after the document's object) read as success.
    if (onEndOfText(context) != STATUS_SUCCESS) return STATUS_FAILURE;
    finished = true;
    return STATUS_SUCCESS;
}

// --- TextDecoder ---

TextDecoder::TextDecoder(DecoderTranslator* t) : TextDecoderParser(t), state(STATE::NONE) {}

TextDecoder::~TextDecoder() {}

Decoder* TextDecoder::make(DecoderTranslator* t) { return new (std::nothrow) TextDecoder(t); }

Status TextDecoder::deliverItem(DecoderContext& context, String const& text) {
    if (deliverAtLine(mTextLine, [&] { return translator->onValue(context, text); }) != STATUS_SUCCESS) {
        Log::error("TextDecoder: Invalid value: '%0' at line %1", excerptOf(text), mTextLine);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status TextDecoder::onUnamedValue(DecoderContext& context) {
    // An item is delivered at what follows it (the next line's text, the closing bracket).
    return deliverItem(context, take(mText, mTakenValue));
}


namespace {
// The check line of a text whose waiting list item was refused; STATUS_FAILURE.
[[gnu::noinline, gnu::cold]] Status reportUnnamedValueFailed() {
    return Log::report(STATUS_FAILURE, "onUnamedValue(context)",
                       "Status TextDecoder::onText(DecoderContext &, const String &, bool &)", "TextDecoder", 12);
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the escape at p that a line read in place takes ("\xHH", "\""), or 0 for one that
// the token loop must read (another escape, bad digits, cut by the page end).
inline int lineEscapeLength(char const* p, char const* end) {
    if (end - p >= 2 && p[1] == '"') return 2;
    if (end - p >= 4 && p[1] == 'x' && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0) return 4;
    return 0;
}

// Where the in-place text from p stops: the first byte after it and its blanks that is neither a
// blank nor part of a bare run or an escape; textEnd is the end of its last run (the blanks after
// a text are not part of it) and stays p when there is no text. escaped tells that it has escapes.
inline char const* lineTextStop(char const* p, char const* end, char const*& textEnd, bool& escaped) {
    while (p < end) {
        unsigned char const c = static_cast<unsigned char>(*p);
        if ((kClasses.c[c] & 2) == 0) {
            p = bareRunEnd(p, end);
            textEnd = p;
        } else if (c == ' ' || c == '\t') {
            ++p;
        } else if (int n = c == '\\' ? lineEscapeLength(p, end) : 0) {
            p += n;
            textEnd = p;
            escaped = true;
        } else {
            break;
        }
    }
    return p;
}

// The text of [p, end) with its escapes (lineEscapeLength's) replaced by their bytes.
void decodeLineEscapes(char const* p, char const* end, String& into) {
    into.setEmpty();
    while (p < end) {
        char const* escape = static_cast<char const*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
        if (escape == nullptr) escape = end;
        if (escape > p) into.append(p, static_cast<int>(escape - p));
        if (escape == end) break;
        if (escape[1] == '"') {
            into.append('"');
            p = escape + 2;
        } else {
            into.append(static_cast<char>(hexDigit(escape[2]) * 16 + hexDigit(escape[3])));
            p = escape + 4;
        }
    }
}

// The parts of a line read in place: its text, the value after its '=' (null without one), the
// line end.
struct LineParts {
    char const* text;
    char const* textEnd;
    char const* value;
    char const* valueEnd;
    char const* stop;
    bool escaped;
};

// The parts of the line at line (a byte that is not a blank), byte by byte; false when the line
// is not one that runLines reads.
inline bool scanLine(char const* line, char const* end, LineParts& l) {
    l.text = l.textEnd = line;
    l.value = l.valueEnd = nullptr;
    l.escaped = false;
    l.stop = lineTextStop(line, end, l.textEnd, l.escaped);
    // Names and items with escapes are left to the token loop.
    if (l.textEnd == line || l.escaped) return false;
    if (l.stop < end && *l.stop == '=') {
        l.value = l.valueEnd = skipLineBlanks(l.stop + 1, end);
        l.stop = lineTextStop(l.value, end, l.valueEnd, l.escaped);
    }
    return l.stop < end && *l.stop == '\n';
}

#if defined(__SSE2__)
constexpr int kLineWindow = 32;

// Per byte of v: the blanks of a text (space, tab).
inline unsigned blankBits(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
}

// The common lines at once: the parts of a line of plain runs and blanks ("name=value", "name=",
// an item) that ends within the kLineWindow bytes from p (blanks before it included); false for
// any other (scanLine decides those).
inline bool windowLine(char const* p, LineParts& l) {
    __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
    __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16));
    U64 const blanks = blankBits(a) | (U64{blankBits(b)} << 16);
    U64 const others = ~blanks & 0xFFFFFFFFu;
    // A mark is any byte that ends a bare run other than a blank: the control bytes among them
    // (the byte table's), CR, a comment or an escape make scanLine decide.
    U64 const marks = (stopCandidates(a) | (U64{stopCandidates(b)} << 16)) & others;
    if (marks == 0) return false;
    int const first = __builtin_ctzll(others);
    int stop = __builtin_ctzll(marks);
    if (stop == first) return false;
    l.text = p + first;
    l.textEnd = p + 64 - __builtin_clzll(others & ((U64{1} << stop) - 1));
    l.value = l.valueEnd = nullptr;
    l.escaped = false;
    if (p[stop] == '=') {
        U64 const after = ~((U64{2} << stop) - 1);
        U64 const next = marks & after;
        if (next == 0) return false;
        int const valueStop = __builtin_ctzll(next);
        U64 const value = others & after & ((U64{1} << valueStop) - 1);
        if (value == 0) {
            l.value = l.valueEnd = p + valueStop;
        } else {
            l.value = p + __builtin_ctzll(value);
            l.valueEnd = p + 64 - __builtin_clzll(value);
        }
        stop = valueStop;
    }
    l.stop = p + stop;
    return p[stop] == '\n';
}
#else
constexpr int kLineWindow = 0;
inline bool windowLine(char const*, LineParts&) { return false; }
#endif

// run views a page text of 1 to MAXIMUM_COUNT bytes and owns nothing.
inline void viewRun(String& run, char const* begin, char const* end) {
    if (static_cast<std::size_t>(end - begin) - 1 < String::MAXIMUM_COUNT)
        run.moveView(begin, static_cast<int>(end - begin));
    else
        run.setView(begin, static_cast<int>(end - begin));
}
}  // namespace

bool TextDecoder::runLines(DecoderContext& context) {
    if (state != STATE::NONE || textReader == nullptr) return true;
    int n = 0;
    char const* const begin = textReader->peekRun(n);
    if (n <= 0) return true;
    char const* const end = begin + n;
    char const* p = begin;  // read up to here
    bool ok = true;
    U64 const textLimit = FormatLimits::textBytes();
    // Lines of bare texts with blanks, whole in the page: "name=value", "name=" and an item; a value
    // may have escapes. Each has the effects of its tokens: the text (delivering a waiting item),
    // the '=' and the value, the line end. Any other line (quotes, other escapes, comments,
    // brackets, CR, an empty line) is left to the token loop from its first token.
    for (;;) {
        LineParts l;
        if (kLineWindow == 0 || end - p < kLineWindow || !windowLine(p, l)) {
            p = skipLineBlanks(p, end);
            if (p == end) break;
            if (*p == '\n') {
                if (previousToken.type == Tokens::EndOfLine) break;
                ++currentLine;
                previousToken.type = Tokens::EndOfLine;
                ++p;
                continue;
            }
            if (!scanLine(p, end, l)) break;
            // A line past the bound of one text is left to the token loop, which refuses it.
            if (static_cast<U64>(l.stop - l.text) > textLimit) break;
        }
        // The text: an item waiting is delivered.
        if (mItemHeld) {
            mItemHeld = false;
            ok = deliverItem(context, mRunText) == STATUS_SUCCESS;
        } else if (!mText->isEmpty()) {
            ok = onUnamedValue(context) == STATUS_SUCCESS;
        }
        if (!ok) {
            // As the token loop would report the text's event.
            reportUnnamedValueFailed();
            reportFailedEvent(Tokens::Text);
            break;
        }
        mTextLine = currentLine;
        viewRun(mRunText, l.text, l.textEnd);
        if (l.value == nullptr) {
            mItemHeld = true;
        } else {
            String const* text = &mNoText;
            if (l.escaped) {
                decodeLineEscapes(l.value, l.valueEnd, mRunDecoded);
                text = &mRunDecoded;
            } else if (l.valueEnd > l.value) {
                viewRun(mRunValue, l.value, l.valueEnd);
                text = &mRunValue;
            }
            if (translator->onValue(context, mRunText, *text) != STATUS_SUCCESS) {
                Log::error("TextDecoder: Invalid value (%0) for field '%1' at line %2", excerptOf(*text),
                           excerptOf(mRunText), currentLine);
                reportFailedEvent(Tokens::EndOfLine);
                ok = false;
                break;
            }
        }
        ++currentLine;
        previousToken.type = Tokens::EndOfLine;
        p = l.stop + 1;
    }
    // The token loop reads a waiting item from *mText.
    if (mItemHeld) {
        mItemHeld = false;
        *mText = mRunText;
    }
    if (p > begin) textReader->skip(static_cast<int>(p - begin));
    return ok;
}

Status TextDecoder::onNamedValue(String const& text) {
    if (state == STATE::VALUE) {
        *mValue = text;
        return STATUS_SUCCESS;
    }
    Log::error("TextDecoder: invalid text: '%0' at line %1", excerptOf(text), currentLine);
    return STATUS_FAILURE;
}

Status TextDecoder::onText(DecoderContext& context, String const& text, bool&) {
    if (mText->isEmpty()) {
        *mText = text;
        mTextLine = currentLine;
        return STATUS_SUCCESS;
    }
    if (state == STATE::VALUE) return onNamedValue(text);
    if (onUnamedValue(context) != STATUS_SUCCESS) return reportUnnamedValueFailed();  // it said why
    *mText = text;
    mTextLine = currentLine;
    return STATUS_SUCCESS;
}

Status TextDecoder::onEqual(DecoderContext&, bool&) {
    if (mText->isEmpty()) {
        Log::error("TextDecoder: Invalid format (line %0): a line cannot start with a '=' character", currentLine);
        return STATUS_FAILURE;
    }
    if (state == STATE::VALUE) {
        Log::error("TextDecoder: Invalid value for field '%0' at line %1: values must be quoted if they contain a '=' "
                   "character",
                   excerptOf(*mText), currentLine);
        return STATUS_FAILURE;
    }
    state = STATE::VALUE;
    return STATUS_SUCCESS;
}

Status TextDecoder::onBracketOpen(DecoderContext& context, bool&, bool extra) {
    if (mText->isEmpty()) {
        Log::error("TextDecoder: Invalid character '{' found at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (state == STATE::VALUE) {
        // The queue copies the class name into a kept slot.
        pushBackNamedStructure(*mValue);
        mValue->setEmpty();
        state = STATE::NONE;
    }
    // The name outlives the nested parse inside onStructureBegin, which uses other levels' buffers.
    String& name = levelStructureName();
    name = *mText;
    mText->setEmpty();
    // The translator says why it refused the structure, or a value inside it.
    if (translator->onStructureBegin(context, name) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "translator->onStructureBegin(context, name)",
                           "Status TextDecoder::onBracketOpen(DecoderContext &, bool &, bool)", "TextDecoder", 36);
    if (extra) pushBackEndStructure();
    return STATUS_SUCCESS;
}

Status TextDecoder::onBracketClose(DecoderContext& context, bool& continueParse) {
    static char const kCloseFunction[] = "Status TextDecoder::onBracketClose(DecoderContext &, bool &)";
    // Every structure is read in a nested level: a '}' outside all of them closes nothing.
    if (getDepth() == 0) {
        Log::error("TextDecoder: the '}' at line %0 closes no object", currentLine);
        return STATUS_FAILURE;
    }
    // A value on the closing line ("a=b }") is delivered, not taken for a list item. Either
    // delivery says why it failed.
    if (state == STATE::VALUE) {
        bool ignored = true;
        if (onEndOfLine(context, ignored) != STATUS_SUCCESS) return STATUS_FAILURE;
        --currentLine;
    }
    if (!mText->isEmpty() && onUnamedValue(context) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "onUnamedValue(context)", kCloseFunction, "TextDecoder", 55);
    if (translator->onStructureEnd(context) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "translator->onStructureEnd(context)", kCloseFunction, "TextDecoder", 58);
    continueParse = false;
    return STATUS_SUCCESS;
}

Status TextDecoder::onEndOfLine(DecoderContext& context, bool& continueParse) {
    static char const kEndOfLineFunction[] = "Status TextDecoder::onEndOfLine(DecoderContext &, bool &)";
    if (state == STATE::VALUE) {
        String const& name = take(mText, mTakenName);
        String const& value = take(mValue, mTakenValue);
        state = STATE::NONE;
        if (translator->onValue(context, name, value) != STATUS_SUCCESS) {
            Log::error("TextDecoder: Invalid value (%0) for field '%1' at line %2", excerptOf(value), excerptOf(name),
                       currentLine);
            return STATUS_FAILURE;
        }
    } else if (state == STATE::COMMENT) {
        state = STATE::NONE;
    } else if (previousToken.type == Tokens::EndOfLine) {
        if (onText(context, String(), continueParse) != STATUS_SUCCESS)
            return Log::report(STATUS_FAILURE, "onText(context, \"\", continueParse)", kEndOfLineFunction,
                               "TextDecoder", 99);
        if (translator->onValue(context, String()) != STATUS_SUCCESS) {
            Log::error("TextDecoder: Invalid value: '%0' at line %1", String(), currentLine);
            return Log::report(STATUS_FAILURE, "onUnamedValue(context)", kEndOfLineFunction, "TextDecoder", 100);
        }
    }
    ++currentLine;
    return STATUS_SUCCESS;
}

Status TextDecoder::onEndOfText(DecoderContext& context) {
    if (state == STATE::VALUE) {
        bool ignored = true;
        return onEndOfLine(context, ignored);
    }
    if (mText->isEmpty()) return STATUS_SUCCESS;
    return onUnamedValue(context);
}

Status TextDecoder::onCommentStart(DecoderContext& context, bool& continueParse) {
    if (state == STATE::VALUE) {
        if (onEndOfLine(context, continueParse) != STATUS_SUCCESS)
            return Log::report(STATUS_FAILURE, "onEndOfLine(context, continueParse)",
                               "Status TextDecoder::onCommentStart(DecoderContext &, bool &)", "TextDecoder", 110);
        --currentLine;
    }
    state = STATE::COMMENT;
    return STATUS_SUCCESS;
}
