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

    static Decoder* make(DecoderTranslator* translator);

    String currentText;
    String currentValue;
    STATE::Type state;

private:
    // The name and value taken out of currentText/currentValue for one value event; kept so that
    // taking them allocates nothing. Structure events copy theirs, so nesting never sees these.
    String mTakenName;
    String mTakenValue;

    Status onUnamedValue(DecoderContext& context);
    Status onNamedValue(String const& text);
};
