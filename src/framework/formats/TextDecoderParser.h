// TextDecoderParser: the tokenizer and token dispatcher of the text object format. It cuts the
// source into tokens (text, "{", "}", "=", end of line, comment start) and calls one token event
// per token; TextDecoder gives the events their meaning.
//
// Tokens: outside double quotes blanks around a text are dropped and blanks inside it kept;
// "\xHH" gives the byte HH, "\"" a double quote; "//" (or the byte 5) starts a comment that runs
// to the end of the line; inside double quotes every character is kept as it is.
// Thread-safety: one parse on one thread. Ownership: the reader exists only inside parseStream.
#pragma once

#include "framework/formats/Decoder.h"
#include "framework/formats/TextSource.h"
#include "framework/formats/TokenLevels.h"
#include "system/List.h"
#include "system/Stream.h"
#include "system/String.h"

class TextDecoderParser : public StreamBasedDecoder {
public:
    struct Tokens {
        enum Type { Undefined = 0, Text = 1, BracketOpen = 2, BracketOpenExtra = 3, BracketClose = 4, Equal = 5,
                    EndOfLine = 6, CommentStart = 7 };
    };
    struct Token {
        Token() : type(Tokens::Undefined) {}
        Token(Tokens::Type t, String const& v) : type(t), value(v) {}
        Tokens::Type type;
        String value;
        // The name of the structure an event of this level opens: valid while the structure's
        // nested levels parse (they have tokens of their own); its buffer is reused.
        String structureName;
    };

    explicit TextDecoderParser(DecoderTranslator* translator);
    ~TextDecoderParser() override;

    // Skips the header line, then runs the parse loop; -1 (reported) on failure.
    Status parseStream(StreamProvider* stream) override;
    // Dispatches tokens until an event clears its continue flag (a structure ended) or the source
    // ends (finished).
    Status continueParse(DecoderContext& context, bool& finished) override;

    virtual Status onText(DecoderContext& context, String const& text, bool& continueParse) = 0;
    virtual Status onBracketOpen(DecoderContext& context, bool& continueParse, bool extra) = 0;
    virtual Status onBracketClose(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onEqual(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onEndOfLine(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onCommentStart(DecoderContext& context, bool& continueParse) = 0;
    // The source ended: what the last line left waiting is delivered (default: nothing waits).
    virtual Status onEndOfText(DecoderContext& context) {
        (void)context;
        return STATUS_SUCCESS;
    }

    // Queues {Text, name} and {BracketOpenExtra}: the "name=Class {" form.
    void pushBackNamedStructure(String const& name);
    // Queues {BracketClose}.
    void pushBackEndStructure();

    // The type of the last token dispatched (its text is not kept).
    Token previousToken;
    TextSource* textReader;
    // Queued tokens are tokensBuffer[mQueueHead..mQueueEnd); the slots and their buffers are kept
    // for the next tokens once the queue has emptied.
    List<Token> tokensBuffer;

protected:
    // The next token of the source; false at the end. A malformed escape sets mTokenError.
    // The buffer for the name of a structure that the current level's event opens (see Token).
    String& levelStructureName() {
        Token* token = mTokenLevels.current();
        return token != nullptr ? token->structureName : mLooseName;
    }
    bool readNextToken(Token& token);
    // readNextToken for the tokens that lie whole in the held page, their end included (a
    // structural character, a comment start, a bare or quoted text without escapes), scanned with
    // plain pointers; false when the token needs readNextToken (only leading blanks are consumed
    // then).
    bool scanToken(Token& token);
    // Reads whole lines in place ahead of the token loop, with the effects their tokens would have;
    // false (reported) when an event failed. Called with no token queued and no comment open.
    virtual bool runLines(DecoderContext& context) {
        (void)context;
        return true;
    }
    // What the token loop reports when the event of a token of this type failed; STATUS_FAILURE.
    // Out of line: continueParse's frame is on the stack once per nesting level.
    [[gnu::noinline, gnu::cold]] static Status reportFailedEvent(Tokens::Type type);
    // "file:<name>" or "a stream", for messages.
    String describeSource() const;
    bool mTokenError;
    // Set with mTokenError when a text grew past FormatLimits::textBytes().
    bool mTokenTooLong = false;

private:
    bool hasQueuedToken() const { return mQueueHead < mQueueEnd; }
    void queueToken(Tokens::Type type, String const& value);

    int mQueueHead = 0;
    int mQueueEnd = 0;
    // One token per parse level for the whole parse: a nested structure parses in the level below
    // while the outer level's token is still in use.
    TokenLevels<Token> mTokenLevels;
    // levelStructureName() of an event called outside a parse.
    String mLooseName;
    // Blanks read after a text, kept only if more text follows on the token.
    String mBlanks;
};
