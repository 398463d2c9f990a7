// JsonDecoderParser: the tokenizer of the JSON object format. It cuts the stream into tokens
// (texts, the six structural characters, opening and closing quotes) and calls one event per
// token; JsonDecoder gives the events their meaning.
//
// Texts: inside quotes every character is text; outside quotes blanks and line ends are skipped
// (they do not end an unquoted text). Escapes \" \\ \/ \b \f \n \r \t and \uXXXX are decoded; a
// \u escape gives the UTF-8 bytes of its code point, a surrogate pair one 4-byte sequence. A lone
// surrogate, a malformed \u escape and a backslash at the end of the input are invalid tokens
// and fail the parse with a message, as does a backslash that starts a token outside quotes.
//
// Thread-safety: one parser serves one thread for one parse. Ownership: the text reader exists
// only during parseStream and is the parser's.
#pragma once

#include "framework/formats/Decoder.h"
#include "framework/formats/TextSource.h"
#include "framework/formats/TokenLevels.h"
#include "system/List.h"
#include "system/Stream.h"
#include "system/String.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The byte classes of the JSON scanners (the tokenizer's and the decoder's whole-shape runs).
namespace JsonScan {
// Per byte: 1 ends a run inside quotes (quote, backslash, line end: each needs its own handling);
// 2 a blank skipped outside quotes (line ends counted); 4 ends a bare word outside quotes.
enum : unsigned char { QUOTED_END = 1, BLANK = 2, WORD_END = 4 };
struct Classes {
    unsigned char c[256] = {};
    constexpr Classes() {
        c[static_cast<unsigned char>('"')] = QUOTED_END | WORD_END;
        c[static_cast<unsigned char>('\\')] = QUOTED_END | WORD_END;
        c[static_cast<unsigned char>('\n')] = QUOTED_END | BLANK | WORD_END;
        for (char b : {' ', '\t', '\r'}) c[static_cast<unsigned char>(b)] = BLANK | WORD_END;
        for (char b : {'{', '}', '[', ']', ':', ','}) c[static_cast<unsigned char>(b)] = WORD_END;
    }
};
inline constexpr Classes kClasses;
inline bool is(char c, unsigned char classes) { return (kClasses.c[static_cast<unsigned char>(c)] & classes) != 0; }
#if defined(__SSE2__)
// The bits of the 16 bytes at s equal to c.
inline int bytesEqual(__m128i v, char c) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))); }
inline __m128i load16(char const* s) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(s)); }
#endif
// The end of the quoted run that starts at s: its quote, backslash or line end, or end. Sixteen
// bytes at a time while they lie in the page (texts and names are mostly longer than a few bytes).
inline char const* quotedRunEnd(char const* s, char const* end) {
#if defined(__SSE2__)
    for (; end - s >= 16; s += 16) {
        __m128i v = load16(s);
        int stops = bytesEqual(v, '"') | bytesEqual(v, '\\') | bytesEqual(v, '\n');
        if (stops != 0) return s + __builtin_ctz(static_cast<unsigned>(stops));
    }
#endif
    while (s < end && !is(*s, QUOTED_END)) ++s;
    return s;
}
// The first byte from s that is not a blank; the line ends passed are counted into lines.
inline char const* skipBlanks(char const* s, char const* end, U64& lines) {
    for (; s < end && is(*s, BLANK); ++s)
        if (*s == '\n') ++lines;
    return s;
}
// The end of the bare word that starts at s.
inline char const* wordEnd(char const* s, char const* end) {
    // Most bare words are a few bytes (numbers, true, false, null): those are looked at one by
    // one before a block is loaded.
    for (char const* first = end - s < 8 ? end : s + 8; s < first; ++s)
        if (is(*s, WORD_END)) return s;
#if defined(__SSE2__)
    // Candidates: every byte up to the blank (control bytes other than tab, CR and LF too: the
    // table decides those), the quote, comma, colon, backslash, and the brackets and braces
    // ('[' | 0x20 is '{', ']' | 0x20 is '}').
    __m128i const blank = _mm_set1_epi8(' ');
    __m128i const caseBit = _mm_set1_epi8(0x20);
    while (end - s >= 16) {
        __m128i v = load16(s);
        __m128i folded = _mm_or_si128(v, caseBit);
        int stops = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank)) | bytesEqual(v, '"') |
                    bytesEqual(v, ',') | bytesEqual(v, ':') | bytesEqual(v, '\\') | bytesEqual(folded, '{') |
                    bytesEqual(folded, '}');
        if (stops == 0) {
            s += 16;
            continue;
        }
        char const* c = s + __builtin_ctz(static_cast<unsigned>(stops));
        if (is(*c, WORD_END)) return c;
        s = c + 1;
    }
#endif
    while (s < end && !is(*s, WORD_END)) ++s;
    return s;
}
}  // namespace JsonScan

class JsonDecoderParser : public StreamBasedDecoder {
public:
    struct Tokens {
        enum Type {
            Undefined = 0,
            Text = 1,
            BracketOpen = 2,
            BracketClose = 3,
            Colon = 4,
            BeginQuote = 5,
            EndQuote = 6,
            Comma = 7,
            FixedBracketOpen = 8,
            FixedBracketClose = 9,
            Invalid = 10
        };
    };
    struct Token {
        Token() : type(Tokens::Undefined) {}
        Tokens::Type type;
        String value;
        // The name of the structure an event of this level opens: valid while the structure's
        // nested levels parse (they have tokens of their own); its buffer is reused.
        String structureName;
    };

    explicit JsonDecoderParser(DecoderTranslator* translator);
    ~JsonDecoderParser() override;

    Status parseStream(StreamProvider* stream) override;
    Status continueParse(DecoderContext& context, bool& finished) override;

    virtual Status onText(DecoderContext& context, String const& text, bool& continueParse) = 0;
    virtual Status onBracketOpen(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onBracketClose(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onFixedBracketOpen(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onFixedBracketClose(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onColon(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onBeginQuote(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onEndQuote(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onComma(DecoderContext& context, bool& continueParse) = 0;

    // Appends the UTF-8 bytes of a code point (at most 0x10FFFF, no surrogate); false otherwise.
    static bool appendUtf8(unsigned long codePoint, String& out);

protected:
    // Called once at the start of every continueParse, before any token is read: lets the decoder
    // deliver an event it had to hold back until the translator opened a new level.
    virtual Status onResume(DecoderContext& context, bool& continueParse);
    // Called when the stream ends inside a continueParse: -1 when the document is incomplete.
    virtual Status onEndOfStream(DecoderContext& context);
    // Called before each token outside quotes: may take whole tokens from the held page and give
    // them their meaning directly, leaving the reader and the decoder as the events would have
    // (go false when a structure ended). A failure is reported already (failedEvent included).
    virtual Status takeTokenRun(DecoderContext& context, bool& go);
    // Reports the failure of the event of a token type as continueParse does; returns -1.
    static Status failedEvent(Tokens::Type type);

    // The buffer for the name of a structure that the current level's event opens (see Token).
    String& levelStructureName() {
        Token* token = mTokenLevels.current();
        return token != nullptr ? token->structureName : mLooseName;
    }
    bool readNextToken(Token& token);
    // Where the parsed text comes from, for messages: "a stream" or "file:<name>".
    String describeSource() const;

    bool quotedMode;
    TextSource* textReader;
    // The line where the last bare word (a text outside quotes) began.
    U64 tokenLine;

private:
    // Logs the invalid token just read (its kind, line and source). Out of line: continueParse's
    // frame is on the stack once per nesting level.
    [[gnu::noinline, gnu::cold]] Status refuseInvalidToken();
    bool readChar(char& c);
    // readNextToken for the common tokens that lie whole in the held page (a structural
    // character, a quote, a bare word or a quoted run ended by the quote), scanned with plain
    // pointers; false when the token needs readNextToken (only blanks are consumed then).
    bool scanToken(Token& token);
    // Takes the run of ordinary characters at the reader's position into the token in one step
    // (text inside quotes up to a quote, backslash or line end; outside quotes blanks skipped, a
    // bare word's characters taken): 0 when it took none, 1 when it took some, 2 when the token
    // is also complete (the character after the run ends it and is left unread).
    int takeRun(Token& token);
    // Decodes the escape after a backslash into the token; false (with mTokenError) when invalid.
    bool readEscape(Token& token);
    bool readHex4(unsigned long& value);
    // Ends a token under way at a structural character (pushed back): true when it did.
    bool endTokenAt(char c, Token& token);

    String mTokenError;
    // One token per level of continueParse (a level's token may still be read by its event while
    // a nested level parses), kept for the whole parse so that their buffers are allocated once.
    TokenLevels<Token> mTokenLevels;
    // levelStructureName() of an event called outside a parse.
    String mLooseName;
};
