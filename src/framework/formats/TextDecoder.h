// TextDecoder: reads the text object format (TextEncoder) and raises the translator's events:
// "Name {" begins a structure, "}" ends it, "name=value" is a named value at the end of its
// line, a text alone on a line is a list item, "name=Class {" begins the field structure and the
// class structure inside it. A registered decoder maker under the format name "text".
// Thread-safety and ownership: those of Decoder.
#pragma once

#include "framework/formats/TextDecoderParser.h"

class TextDecoder : public TextDecoderParser {
public:
    struct STATE {
        enum Type { NONE = 0, VALUE = 1, COMMENT = 2 };
    };

    explicit TextDecoder(DecoderTranslator* translator);
    ~TextDecoder() override;

    Status onText(DecoderContext& context, String const& text, bool& continueParse) override;
    Status onBracketOpen(DecoderContext& context, bool& continueParse, bool extra) override;
    Status onBracketClose(DecoderContext& context, bool& continueParse) override;
    Status onEqual(DecoderContext& context, bool& continueParse) override;
    Status onEndOfLine(DecoderContext& context, bool& continueParse) override;
    Status onCommentStart(DecoderContext& context, bool& continueParse) override;
    Status onEndOfText(DecoderContext& context) override;

    static Decoder* make(DecoderTranslator* translator);

    STATE::Type state;

protected:
    // Lines of bare texts ("name=value", a list item) taken whole from the page; a decoder that
    // overrides it with a no-op reads every line token by token.
    bool runLines(DecoderContext& context) override;

private:
    // Empties *from and gives back its text, now in *into, without a copy: the buffers trade
    // places. Valid until the next take into the same buffer; structure events copy their names,
    // so nesting never sees a taken text.
    static String const& take(String*& from, String*& into) {
        String* taken = from;
        from = into;
        into = taken;
        from->setEmpty();
        return *taken;
    }

    // The text read on the line so far, the value after its '=', and the name and value last
    // taken out of them for a value event: kept buffers, so that no event allocates.
    String mBuffers[4];
    String* mText = &mBuffers[0];
    String* mValue = &mBuffers[1];
    String* mTakenName = &mBuffers[2];
    String* mTakenValue = &mBuffers[3];
    // The line where *mText began.
    U64 mTextLine = 0;

    // Views of the held page for runLines (they own nothing): a line's name, or a list item whose
    // delivery waits for what follows it (mItemHeld; copied into *mText before runLines gives the
    // page back), and a line's value.
    String mRunText;
    String mRunValue;
    bool mItemHeld = false;
    // A line's value with its escapes decoded (a kept buffer).
    String mRunDecoded;
    // The empty value of "name=".
    String const mNoText;

    Status deliverItem(DecoderContext& context, String const& text);
    Status onUnamedValue(DecoderContext& context);
    Status onNamedValue(String const& text);
};
