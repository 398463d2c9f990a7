// Decoder framework: a Decoder parses one source (a stream, or a file opened as a stream) of one
// format and reports what it reads, as properly nested structure and value events, to a
// DecoderTranslator, which gives them meaning (building reflected values). Nesting is driven by
// the translator: at a structure's begin it calls the decoder's continueParse with a
// DecoderContext for the new level, and that call returns at the structure's end.
//
// Safety: nesting is limited to maxNestingDepth levels and fails beyond it with a message
// (connection threads have small stacks, bodies come from the network): the translator calls
// beginNested/endNested around each nested continueParse; a parser that recurses on its own
// (outside translator events) uses the same pair.
//
// Format units register their decoder makers under a format name (registerDecoderMaker); the
// formats of this library are registered by TavoRegisterObjectFormats (FormatRegistry.h).
//
// Thread-safety: a decoder and its translator serve one thread for one parse; the maker table is
// safe from any thread. Ownership: the translator is not owned and outlives the decoder; what it
// builds is its own. Makers return heap decoders the caller deletes.
#pragma once

#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

class Decoder;
class StreamProvider;
class StringStream;

class DecoderContext {
public:
    DecoderContext(Decoder* owner, void* data) : decoder(owner), dataContext(data) {}
    // The decoder of the other context, with new user data.
    DecoderContext(DecoderContext& other, void* data) : decoder(other.decoder), dataContext(data) {}
    Decoder* getDecoder() { return decoder; }

    Decoder* decoder;
    void* dataContext;
};

class DecoderTranslator {
public:
    virtual ~DecoderTranslator() {}
    // Asked once per parse before the first event: the user data of the parse's context.
    virtual void* getBeginContextUserData() = 0;
    // A named structure begins (an object, a list, a class marker of the text format).
    virtual Status onStructureBegin(DecoderContext& context, String const& name) = 0;
    virtual Status onStructureEnd(DecoderContext& context) = 0;
    // A named simple value, as text / as a number.
    virtual Status onValue(DecoderContext& context, String const& name, String const& value) = 0;
    virtual Status onValue(DecoderContext& context, String const& name, double value) = 0;
    // An unnamed value (an item of the enclosing list), as text / as a number.
    virtual Status onValue(DecoderContext& context, String const& value) = 0;
    virtual Status onValue(DecoderContext& context, double value) = 0;
    // The whole source was parsed without failure.
    virtual void onCompleted() = 0;

    // Where the unnamed values of the context's level may go without onValue: a list of doubles
    // whose new items are complete once set (nothing to announce, nothing else to do per item).
    // append gives a fresh zero item of it, or null when it cannot grow. A decoder then stores
    // the short plain numbers it reads there itself and hands every other value (and any append
    // that fails) to onValue(context, value) as before. Asked at most once per level, at its first
    // unnamed value; false (here) keeps every value on onValue. A translator whose
    // onValue(context, value) does more than store such items answers false.
    // appendRow, when set, appends n items at once (their first, or null when the list cannot
    // grow by n) whose bytes the decoder sets, every one, before it reads on.
    struct DirectDoubles {
        void* collection = nullptr;
        void* (*append)(void* collection) = nullptr;
        void* (*appendRow)(void* collection, int n) = nullptr;
    };
    virtual bool getDirectDoubles(DecoderContext& context, DirectDoubles& out);
};

class Decoder {
public:
    // Deepest nesting of structures a decoder accepts. A level costs up to ~0.9 KiB of stack, so
    // the deepest accepted document leaves about half of a 64 KiB connection stack to its caller.
    static constexpr int maxNestingDepth = 40;

    typedef Decoder* (*DecoderMaker)(DecoderTranslator* translator);

    explicit Decoder(DecoderTranslator* translator);
    virtual ~Decoder();
    Decoder(Decoder const&) = delete;
    Decoder& operator=(Decoder const&) = delete;

    virtual Status parsePath(Path const& path) = 0;
    virtual Status parseStream(StreamProvider* stream) = 0;
    // Parses on until the context's structure ends (finished false) or the source ends (finished
    // true). A nested call that reports finished therefore means the source ended inside the
    // structure: the translators treat that as truncated input and fail.
    virtual Status continueParse(DecoderContext& context, bool& finished) = 0;

    // -1 without translator; "File not found: %0" and -1 for a missing file; else parsePath.
    Status parse(Path const& path);
    // -1 without translator or stream; else currentLine 1 and parseStream.
    Status parse(StreamProvider* stream);
    // One step on the context; -1 when the context belongs to another decoder.
    Status parse(DecoderContext& context);
    // Runs continueParse until finished, then onCompleted; -1 (reported) on failure.
    Status parseAll();

    // Picks the decoder by format name ("text", "json", "mat", "tiny_bin") for one parse of the
    // source; -1 for an unknown or unavailable name (nothing logged).
    static Status parse(Path const& path, DecoderTranslator* translator, String const& format);
    static Status parse(StreamProvider* stream, DecoderTranslator* translator, String const& format);
    static Status parse(StringStream* stream, DecoderTranslator* translator, String const& format);

    // A new decoder of the named format on the translator (the caller deletes it), or null.
    static Decoder* makeDecoder(String const& format, DecoderTranslator* translator);
    // Enters (or replaces; null removes) the maker of a format name.
    static void registerDecoderMaker(String const& format, DecoderMaker maker);

    // Nesting guard for decoders: beginNested before a nested continueParse (-1, logged, when the
    // limit is reached), endNested after it.
    Status beginNested();
    void endNested() { if (mDepth > 0) --mDepth; }
    int getDepth() const { return mDepth; }

    DecoderTranslator* getTranslator() const { return translator; }

    // The line where the value of the value event under way starts, for messages about it: a
    // list item is delivered at the token after it, which may lie on a later line. currentLine
    // outside value events; after a failed value event, that value's line.
    U64 lineOfValue() const { return valueLine != 0 ? valueLine : currentLine; }
    // The file being parsed, for messages that must name it; null for a stream.
    virtual Path const* getSourcePath() const { return nullptr; }
    // The number of items of the list whose structure begins now, when the decoder counted them
    // ahead, or a number it holds at least (the list goes on past what was read so far); -1: not
    // known. Read at the start of onStructureBegin.
    int getListSizeHint() const { return listSizeHint; }

    DecoderTranslator* translator;
    U64 currentLine;
    // The start line of the value being delivered (0: currentLine); see lineOfValue.
    U64 valueLine;
    int listSizeHint = -1;

protected:
    // Runs a value event with the line its value starts at; the line is kept when it fails, so
    // that the file's message names it too.
    template <class Deliver>
    Status deliverAtLine(U64 line, Deliver const& deliver) {
        valueLine = line;
        Status status = deliver();
        if (status == STATUS_SUCCESS) valueLine = 0;
        return status;
    }

    int mDepth;
};

// Reads from a stream; a path is opened as a file stream.
class StreamBasedDecoder : public Decoder {
public:
    explicit StreamBasedDecoder(DecoderTranslator* translator) : Decoder(translator) {}
    Status parsePath(Path const& path) override;
    Path const* getSourcePath() const override { return sourcePath; }

protected:
    // The file being parsed while parsePath runs, else null: for messages that must name it.
    Path const* sourcePath = nullptr;
};

// Reads only from a path; a stream source always fails.
class FileBasedDecoder : public Decoder {
public:
    explicit FileBasedDecoder(DecoderTranslator* translator) : Decoder(translator) {}
    Status parseStream(StreamProvider* stream) override;
};
