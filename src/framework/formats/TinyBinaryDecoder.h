// TinyBinaryDecoder: reads the tiny binary object format (TinyBinaryEncoder.h) from a stream or
// a file and raises one translator event per record; every continueParse call handles the
// records up to and including the next '}', or up to the end of the data.
//
// Input from outside is checked: a record whose texts run past the end of the data, a '}'
// without its '{', data that ends inside a structure, and nesting deeper than
// Decoder::maxNestingDepth fail the parse with a message, as does any translator failure. Bytes
// between records that are not markers are skipped.
//
// Thread-safety: one decoder serves one thread for one parse. Ownership: the reader exists only
// during parseStream and is the decoder's.
#pragma once

#include "framework/formats/Decoder.h"
#include "system/Stream.h"

class TinyBinaryDecoder : public StreamBasedDecoder {
public:
    explicit TinyBinaryDecoder(DecoderTranslator* translator)
        : StreamBasedDecoder(translator), reader(nullptr), mOpen(0) {}
    ~TinyBinaryDecoder() override;

    Status parseStream(StreamProvider* stream) override;
    Status continueParse(DecoderContext& context, bool& finished) override;

    // One text field; -1 when the data ends inside it.
    Status readString(String& text);

    // A maker for the Decoder's table.
    static Decoder* make(DecoderTranslator* translator);

    Reader* reader;

private:
    int mOpen;  // structures begun and not ended
};
