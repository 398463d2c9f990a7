// JsonDecoder: reads the JSON object format (versions 0 to 2) and raises the DecoderTranslator
// events: onStructureBegin/onStructureEnd for every named object or list, the named onValue for
// every named value, the unnamed onValue for every value inside a list; all values as text.
//
// Documents: version 2 and 1 start with "[" and a {"version":N} header (refused when the
// process-wide decoder version is V0), version 0 with "{". Inside a list, our own item wrapper
// {"item":{...}} (or {"Class":{...}}, or {"name":[...]}) is transparent: the inner structure is
// the item. Any other object inside a list ({"a":1,...}, {}) is kept as one list item named
// "item", and a bare list inside a list likewise; a named value directly inside a list, or beside
// a wrapped item, fails instead of reaching the list's owner. Nesting deeper than
// Decoder::maxNestingDepth structures fails, as do a document that ends early (open structures,
// an open string, a missing closing bracket), unbalanced brackets and an empty element of a list
// or an object ([1,,2], [,1], [1,], {"a":1,}), each with its line.
//
// Thread-safety and ownership: those of JsonDecoderParser. A decoder parses one document.
#pragma once

#include "framework/formats/JsonDecoderParser.h"
#include "framework/formats/JsonFileFormat.h"
#include "system/List.h"

class JsonDecoder : public JsonDecoderParser {
public:
    struct State {
        enum Type { NONE = 0, HEADER = 1, BODY_BEGIN = 2, HEADER_BEGIN = 3, BODY = 4 };
    };
    // One open brace or bracket of the body.
    struct Level {
        enum Kind {
            STRUCTURE = 0,   // a structure reported to the translator
            WRAPPER = 1,     // the braces around a wrapped list item
            UNDECIDED = 2    // a brace inside a list: a wrapper or an unnamed item, told by what follows
        };
        enum Direct : signed char { DIRECT_UNKNOWN = 0, DIRECT_DOUBLES = 1, DIRECT_NONE = -1 };
        bool isList;
        // A list's unnamed values: not asked yet, stored directly (DecoderTranslator::
        // getDirectDoubles), or all through onValue.
        signed char direct = DIRECT_UNKNOWN;
        int kind;
        DecoderTranslator::DirectDoubles doubles;
    };

    // A power of two: the innermost level, looked up at every step, is found with a shift.
    static_assert(sizeof(Level) == 32, "a level fills 32 bytes");

    explicit JsonDecoder(DecoderTranslator* translator);
    ~JsonDecoder() override;

    Status onText(DecoderContext& context, String const& text, bool& continueParse) override;
    Status onBracketOpen(DecoderContext& context, bool& continueParse) override;
    Status onBracketClose(DecoderContext& context, bool& continueParse) override;
    Status onFixedBracketOpen(DecoderContext& context, bool& continueParse) override;
    Status onFixedBracketClose(DecoderContext& context, bool& continueParse) override;
    Status onColon(DecoderContext& context, bool& continueParse) override;
    Status onBeginQuote(DecoderContext& context, bool& continueParse) override;
    Status onEndQuote(DecoderContext& context, bool& continueParse) override;
    Status onComma(DecoderContext& context, bool& continueParse) override;

    Status onNamedValue(DecoderContext& context, String const& text);
    Status onUnamedValue(DecoderContext& context);
    void setFileVersion(String const&) {}

    // A maker for the Decoder's table.
    static Decoder* make(DecoderTranslator* translator);

    JsonFileFormat::Version usedVersion;
    State::Type state;
    // The open levels are the first mOpenLevels; the slots after them are kept from deeper levels
    // that ended, for reuse.
    List<Level> levels;

protected:
    Status onResume(DecoderContext& context, bool& continueParse) override;
    Status onEndOfStream(DecoderContext& context) override;
    // The common shapes of a body level, whole in the held page, with their events' effects:
    // "name":"text" and "name":word in an object, "text" and word items in a list, "name":{ and
    // "name":[ in an object or an undecided brace (then a wrapper), a brace in a list (undecided),
    // the level's closing bracket, commas and blanks between them; outside every level, the
    // document's frame (runDocumentStep). Anything else (escapes, line ends in a text, a page end
    // inside a token, a value in an undecided brace, the header, a pending text, errors) is left
    // to the token events.
    Status takeTokenRun(DecoderContext& context, bool& go) override;

private:
    // What an unnamed list item waits to deliver once the translator opened its level.
    enum Deferred { NOTHING = 0, NAMED_VALUE, UNNAMED_VALUE, END };

    // What came last at the innermost level (or in the document's frame), for its separators: a
    // comma right after the opening bracket or after a comma, and a closing bracket right after a
    // comma, stand for an empty element ([1,,2], [,1], [1,], {"a":1,}) and are refused.
    enum Separated : unsigned char { AFTER_ITEM = 0, AFTER_OPEN = 1, AFTER_COMMA = 2 };
    // Whether a comma here separates list elements (not object members): for the message.
    bool separatesListElements() {
        Level* l = innermost();
        return l != nullptr ? l->isList : mVersioned && mDocumentOpen == 1;
    }
    // A translator's refusal of a value, a list item, a structure's begin or end: the check line
    // of the event that called it, each level it unwinds through adds its own. The first failure
    // of a parse also names in plain words what could not be read and where (the later lines of
    // the chain only repeat it). STATUS_FAILURE.
    [[gnu::noinline, gnu::cold]] Status refuseValue(String const& name, U64 line);
    [[gnu::noinline, gnu::cold]] Status refuseItem(U64 line);
    [[gnu::noinline, gnu::cold]] Status refuseStructure(String const& name, bool isList);
    [[gnu::noinline, gnu::cold]] Status refuseStructureEnd(bool isList);
    // The report of one refused event: its check, with the plain words `say` makes on the parse's
    // first refusal only.
    template <typename Say>
    Status refuseEvent(char const* expression, char const* function, int line, Say const& say);
    // The check line of the comma or closing bracket (by) whose pending list item failed.
    [[gnu::noinline, gnu::cold]] static Status reportItemNotDelivered(Tokens::Type by);
    // Refuses the comma (or closing bracket) at the current line that ends an empty element.
    Status refuseEmptyElement();
    // Whether the whole document has been read: anything after it is refused.
    bool isDocumentComplete() const { return state == State::BODY && mDocumentOpen == 0 && mOpenLevels == 0; }
    Status refuseAfterDocument();
    // Whether takeTokenRun may look at the page: the body, with no text pending and no event held
    // back (those are the token events' to finish).
    bool canTakeRuns() const { return state == State::BODY && !mHasPending && mDeferred == NOTHING; }
    Level* innermost() { return mInnermost; }
    // Opens a level of the kind (false when no memory could be had); popLevel closes the innermost.
    bool pushLevel(bool isList, int kind);
    [[gnu::noinline]] bool pushNewLevel(bool isList, int kind);
    void popLevel() {
        --mOpenLevels;
        mInnermost = mOpenLevels != 0 ? &levels[mOpenLevels - 1] : nullptr;
    }
    bool innerIsList() { Level* l = innermost(); return l != nullptr && l->isList && l->kind == Level::STRUCTURE; }
    // Opens a structure of the given name at the translator.
    // knownItems: the list's item count when it was counted ahead, or a count it has at least
    // (-1: not known).
    Status beginStructure(DecoderContext& context, String const& name, bool isList, int knownItems = -1);
    Status beginStructureInline(DecoderContext& context, String const& name, bool isList, int knownItems);
    // Opens the structure named by the pending text (which it consumes).
    Status beginNamedStructure(DecoderContext& context, bool isList);
    // Turns the undecided brace into an unnamed item and delivers the held-back event in it.
    Status beginUnnamedItem(DecoderContext& context, Deferred what, String const& name, String const& value,
                            U64 line, bool& continueParse);
    Status deliverDeferred(DecoderContext& context, bool& continueParse);
    Status endStructure(DecoderContext& context, bool& continueParse);
    Status namedValue(DecoderContext& context, String const& name, String const& text, U64 line,
                      bool& continueParse);
    void setPending(String const& text, U64 line);
    void clearPending();
    // Empties the pending text and gives it back, without a copy: the pending and the taken
    // buffers trade places. Valid until the next take; events that open a level copy it first
    // (mDeferred...), so nesting never sees it.
    String const& takePending();

    // The steps of takeTokenRun. Each looks at the held page from its first non-blank byte and
    // either takes one whole shape (its bytes and the line ends before them) or leaves the page
    // as it found it for the token events.
    enum RunStep {
        RUN_ON = 0,      // a shape was taken: look at the page again
        RUN_TOKENS = 1,  // not a common shape, or not whole in the page: the token events go on
        RUN_ENDED = 2,   // a structure ended (go is false)
        RUN_FAILED = 3,  // an event failed (reported)
        RUN_SAME = 4     // a shape was taken without a nested parse: the rest of the page stands (p.page
                         // is where it starts; the level is looked up anew)
    };
    struct RunPage {
        char const* page;  // the held page
        char const* end;
        char const* s;     // the shape's first byte
        U64 lines;         // line ends from the page's start to where the step has looked
    };
    struct RunName {       // a member's name, without its quotes
        char const* begin;
        char const* end;
    };
    void takeRunBytes(RunPage const& p, char const* to);
    RunStep takeSameLevelBytes(RunPage& p, char const* to);
    RunStep runStep(DecoderContext& context, RunPage& p, Level& l, bool& go);
    // The step with no level open: the document's own frame (the braces around its top-level
    // objects, the commas between them, a top-level "name":{ or "name":[). Out of line: only the
    // document's outermost frame takes it, and the nesting path's frames stay as small.
    [[gnu::noinline]] RunStep runDocumentStep(DecoderContext& context, RunPage& p);
    RunStep runWrapperEnd(RunPage& p);
    // Takes the separator at p.s that ends an empty element and refuses it as its token's event.
    [[gnu::noinline, gnu::cold]] RunStep refuseEmptyElementRun(RunPage& p, Tokens::Type type);
    RunStep runSeparator(DecoderContext& context, RunPage& p, bool inList, bool& go);
    RunStep runListBrace(RunPage& p);
    RunStep runListItem(DecoderContext& context, RunPage& p, Level& l);
    // Stores a short plain number item straight into the level's list of doubles; false when it
    // is not one (or the list cannot grow): the item then goes through onValue.
    bool storeDirectItem(DecoderContext& context, Level& l, char const* value, char const* valueEnd);
    // Stores the short plain numbers from s on (each followed by a comma or the closing bracket)
    // the same way, up to the first other shape or the page's end; where it stopped (its line
    // ends counted into p.lines). Out of line: it keeps the recursive frames small.
    [[gnu::noinline]] char const* storeDirectItems(RunPage& p, Level& l, char const* s);
    // storeDirectItems for a list that takes its items in rows (DirectDoubles::appendRow): the
    // numbers of up to a row are read first, then appended together.
    static constexpr int kDirectRow = 16;
    [[gnu::noinline]] char const* storeDirectRows(RunPage& p, Level& l, char const* s);
    RunStep runMember(DecoderContext& context, RunPage& p, Level& l);
    // The name goes by value (in registers: the step loop's frame keeps no room for it).
    RunStep runNamedStructure(DecoderContext& context, RunPage const& p, RunName name, char const* open);
    RunStep runNamedValue(DecoderContext& context, RunPage& p, RunName name, char const* v);

    int mOpenLevels = 0;   // the open levels: the first of levels
    Level* mInnermost = nullptr;  // the last open level (looked up at every step of a run)
    bool mHasPending;      // *mPending holds a text (possibly empty: "")
    bool mPendingNull = false;  // the pending text is the bare word null: it delivers no value
    int mStructures;       // open STRUCTURE levels
    int mDocumentOpen;     // open brackets of the document frame ("[" and the body's "{")
    bool mVersioned;       // the document started with "["
    bool mQuotedTextSeen = false;  // a text came between the begin quote and now
    Separated mSeparated = AFTER_ITEM;
    bool mFailureTold = false;  // a failure of this parse was named in plain words (refuseValue...)
    // The pending text (a name or a value read, waiting for what follows) and the last one taken
    // out of it: two kept buffers, so that neither setting nor taking allocates.
    String mTexts[2];
    String* mPending = &mTexts[0];
    String* mTaken = &mTexts[1];
    Deferred mDeferred;
    // The name and the text of a value taken by takeTokenRun: views of the held page while the
    // translator hears them.
    String mRunName;
    String mRunValue;
    // A quoted value with escapes taken by takeTokenRun, unescaped: a kept buffer.
    String mRunText;
    String mDeferredName;
    String mDeferredValue;
    // Where values start (see Decoder::lineOfValue): the last quoted text, the pending text, the
    // held-back value.
    U64 mQuoteLine = 0;
    U64 mPendingLine = 0;
    U64 mDeferredLine = 0;
};
