#include "framework/formats/JsonDecoder.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace {
char const* const kOpenSig = "Status JsonDecoder::onBracketOpen(DecoderContext &, bool &)";
char const* const kCloseSig = "Status JsonDecoder::onBracketClose(DecoderContext &, bool &)";
char const* const kFixedOpenSig = "Status JsonDecoder::onFixedBracketOpen(DecoderContext &, bool &)";
char const* const kFixedCloseSig = "Status JsonDecoder::onFixedBracketClose(DecoderContext &, bool &)";
char const* const kCommaSig = "Status JsonDecoder::onComma(DecoderContext &, bool &)";
using namespace JsonScan;
// The closing quote of a quoted text starting at s, or null when the text has an escape or a line
// end, or goes on past the page.
inline char const* closingQuote(char const* s, char const* end) {
    s = quotedRunEnd(s, end);
    return s < end && *s == '"' ? s : nullptr;
}
// The closing quote of a quoted text starting at s, its escapes of one character undone into out
// as the token events undo them (\b \f \n \r \t, any other character but u stands for itself);
// null when the text holds a \u escape or a line end, or goes on past the page: those are the
// token events' to read.
char const* unescapedText(char const* s, char const* end, String& out) {
    out.setEmpty();
    // Gathered in a small buffer first, added to out when it fills and at the end: one append
    // for most texts instead of one per run and per escape.
    char buffer[64];
    char* to = buffer;
    for (;;) {
        char const* stop = quotedRunEnd(s, end);
        if (stop == end || *stop == '\n') return nullptr;
        std::size_t run = static_cast<std::size_t>(stop - s);
        if (run + 1 > static_cast<std::size_t>(buffer + sizeof buffer - to)) {
            out.append(buffer, static_cast<int>(to - buffer));
            to = buffer;
            if (run + 1 > sizeof buffer) {
                out.append(s, static_cast<int>(run));
                run = 0;
            }
        }
        std::memcpy(to, s, run);
        to += run;
        if (*stop == '"') {
            out.append(buffer, static_cast<int>(to - buffer));
            return stop;
        }
        if (end - stop < 2) return nullptr;
        char c = stop[1];
        switch (c) {
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u':
            case '\n': return nullptr;
            default: break;
        }
        *to++ = c;
        s = stop + 2;
    }
}
// A list item that is a short plain number ("-" and 1 to 8 digits with at most one point after a
// digit) ended at once by a comma or a closing bracket, read from the 10 bytes at s (all in the
// page) as one word: the length of the number (its end is the separator) and its value, the very
// m / 10^fraction of parseShortDoubleWhole; 0 for any other shape (the general reading's then).
inline int shortNumberItem(char const* s, double& number) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    bool negative = *s == '-';
    char const* q = s + negative;
    U64 x;
    std::memcpy(&x, q, 8);
    x ^= 0x3030303030303030ull;
    // One top bit per non-digit byte: neither a point nor a separator carries into the byte after
    // it, so the first two marks are the first two non-digits.
    U64 nonDigits = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    int first = nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) >> 3;
    int n = first;
    int count = first;
    int fraction = 0;
    if (first < 8 && q[first] == '.') {
        U64 after = nonDigits & (nonDigits - 1);
        n = after == 0 ? 8 : __builtin_ctzll(after) >> 3;
        // The digits after the point move down over it; what lies past them is folded away.
        U64 beforePoint = (U64{1} << (8 * first)) - 1;
        x = (x & beforePoint) | ((x >> 8) & ~beforePoint);
        count = n - 1;
        fraction = count - first;
    }
    if (first == 0 || (q[n] != ',' && q[n] != ']')) return 0;
    double value = static_cast<double>(ConversionsShort::foldDigits(x, count)) / kPowers[fraction];
    number = negative ? -value : value;
    return n + negative;
}
// skipBlanks for the line ends and indents of an indented text: after a blank, the spaces that
// follow it eight bytes at a time (the last word's leading ones at once); a byte that is no blank
// costs what it costs skipBlanks.
inline char const* skipIndent(char const* s, char const* end, U64& lines) {
    // Every blank is at most ' ': most first bytes (a compact text's all) need no look in the table.
    if (s < end && static_cast<unsigned char>(*s) > ' ') return s;
    while (s < end && is(*s, BLANK)) {
        if (*s == '\n') ++lines;
        ++s;
        while (end - s >= 8) {
            U64 w;
            std::memcpy(&w, s, 8);
            U64 other = w ^ 0x2020202020202020ull;  // a zero byte per space
            if (other != 0) {
                s += __builtin_ctzll(other) >> 3;
                break;
            }
            s += 8;
        }
    }
    return s;
}
// The same item with blanks or line ends about it, or near the page's end: where its separator
// is (the line ends passed counted into lines), or null when it is not such an item. Out of line:
// the compact loop keeps its registers.
[[gnu::noinline]] char const* spacedNumberItem(char const* s, char const* end, U64& lines, double& number) {
    char const* value = skipBlanks(s, end, lines);
    if (value == end || (*value != '-' && static_cast<unsigned char>(*value - '0') >= 10)) return nullptr;
    char const* valueEnd = wordEnd(value, end);
    char const* t = skipBlanks(valueEnd, end, lines);
    if (t == end || (*t != ',' && *t != ']')) return nullptr;
    if (!ConversionsShort::parseShortDoubleWhole(value, static_cast<int>(valueEnd - value), number)) return nullptr;
    return t;
}
// mRunName and mRunValue are only ever views of the page (or empty, owning nothing).
inline void setRunView(String& view, char const* begin, char const* end) {
    // 1 to MAXIMUM_COUNT bytes, in one comparison.
    if (static_cast<std::size_t>(end - begin) - 1 < String::MAXIMUM_COUNT)
        view.moveView(begin, static_cast<int>(end - begin));
    else
        view.setView(begin, static_cast<int>(end - begin));
}
inline bool isNullWord(char const* s, char const* end) {
    return end - s == 4 && s[0] == 'n' && s[1] == 'u' && s[2] == 'l' && s[3] == 'l';
}

// The name of an unnamed list item: a view of the literal, shared read-only by every decoder
// (made on first use, so that a decode during another unit's static start-up sees it too).
String const& itemName() {
    static String const name = String::view("item", 4);
    return name;
}

// The failures of a structure's begin are reported out of its frame: that frame is on the stack
// once per nesting level, so its size decides how deep a document a connection thread's small
// stack reads.
[[gnu::noinline, gnu::cold]] Status refuseDeeperLevel(U64 line) {
    Log::error("JSON: structures nested deeper than %0 levels at line %1", Decoder::maxNestingDepth, line);
    return STATUS_FAILURE;
}
// The items of a list of plain values (numbers, words, texts) whose text starts at s, counted
// ahead when its closing bracket lies in the page; when the page ends first, the separators seen
// (as many items at least), or -1 before the first; -1 for a list of structures (their items are
// few beside their cost, and their text long to count).
struct ListScanClasses {
    bool stop[256] = {};
    constexpr ListScanClasses() {
        for (char c : {'"', ',', ']', '[', '{', '}'}) stop[static_cast<unsigned char>(c)] = true;
    }
};
constexpr ListScanClasses kListScan;

// The bits set in a 16-bit mask, in a few operations (the build targets processors without a
// population count instruction).
inline int bitsSet16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0f0fu;
    return static_cast<int>((x + (x >> 8)) & 0x1fu);
}

#if defined(__SSE2__)
// The sum of the 16 bytes.
inline int byteSum(__m128i v) {
    __m128i halves = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
}
#endif

int countListItems(char const* s, char const* end) {
    while (s < end && is(*s, BLANK)) ++s;
    if (s == end || *s == '{' || *s == '[') return -1;
    if (*s == ']') return 0;
    int separators = 0;
    for (;;) {
#if defined(__SSE2__)
        // The commas of a block are counted together; the other stops exactly: the quote and the
        // four brackets ('[' | 0x20 is '{'). The blocks without a stop add their commas up per byte
        // (at most 255 blocks before the sums are taken out), the one with the stop by its bits.
        __m128i perByte = _mm_setzero_si128();
        int blocks = 0;
        for (; end - s >= 16; s += 16) {
            __m128i v = load16(s);
            __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
            __m128i commas = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
            unsigned stops =
                static_cast<unsigned>(bytesEqual(v, '"') | bytesEqual(folded, '{') | bytesEqual(folded, '}'));
            if (stops != 0) {
                unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
                separators += bitsSet16(static_cast<unsigned>(_mm_movemask_epi8(commas)) & ((1u << at) - 1));
                s += at;
                break;
            }
            perByte = _mm_sub_epi8(perByte, commas);  // a comma's byte is -1
            if (++blocks == 255) {
                separators += byteSum(perByte);
                perByte = _mm_setzero_si128();
                blocks = 0;
            }
        }
        separators += byteSum(perByte);
#endif
        while (s < end && !kListScan.stop[static_cast<unsigned char>(*s)]) ++s;
        if (s == end) return separators > 0 ? separators : -1;
        char c = *s++;
        if (c == ',') {
            ++separators;
        } else if (c == ']') {
            return separators + 1;
        } else if (c == '"') {
            while (s < end && *s != '"') s += *s == '\\' ? 2 : 1;
            if (s >= end) return separators > 0 ? separators : -1;
            ++s;
        } else {
            return -1;
        }
    }
}

}  // namespace

template <typename Say>
Status JsonDecoder::refuseEvent(char const* expression, char const* function, int line, Say const& say) {
    String told;
    if (!mFailureTold) told = say();
    mFailureTold = true;
    return Log::report(STATUS_FAILURE, expression, function, "JsonDecoder", line, told);
}

Status JsonDecoder::refuseValue(String const& name, U64 line) {
    return refuseEvent("translator->onValue(context, name, removeZeroString(text))",
                       "Status JsonDecoder::onNamedValue(DecoderContext &, String)", 199, [&] {
                           return String::format("JSON: the value of \"%0\" at line %1 of %2 was not read",
                                                 excerptOf(name), line, describeSource());
                       });
}

Status JsonDecoder::refuseItem(U64 line) {
    return refuseEvent("translator->onValue(context, value)", "Status JsonDecoder::onUnamedValue(DecoderContext &)", 208,
                       [&] {
                           return String::format("JSON: the list item at line %0 of %1 was not read", line,
                                                 describeSource());
                       });
}

Status JsonDecoder::refuseStructureEnd(bool isList) {
    return refuseEvent("translator->onStructureEnd(context)", isList ? kFixedCloseSig : kCloseSig, isList ? 151 : 99,
                       [&] {
                           return String::format("JSON: the %0 that ends at line %1 of %2 was not read",
                                                 isList ? "list" : "object", currentLine, describeSource());
                       });
}

Status JsonDecoder::refuseStructure(String const& name, bool isList) {
    return refuseEvent("translator->onStructureBegin(context, name)", isList ? kFixedOpenSig : kOpenSig,
                       isList ? 132 : 77, [&] {
                           return String::format("JSON: \"%0\" was not read (stopped at line %1 of %2)",
                                                 excerptOf(name), currentLine, describeSource());
                       });
}

Status JsonDecoder::reportItemNotDelivered(Tokens::Type by) {
    switch (by) {
        case Tokens::Comma: return Log::report(STATUS_FAILURE, "onUnamedValue(context)", kCommaSig, "JsonDecoder", 189);
        case Tokens::BracketClose:
            return Log::report(STATUS_FAILURE, "onUnamedValue(context)", kCloseSig, "JsonDecoder", 104);
        default: return Log::report(STATUS_FAILURE, "onUnamedValue(context)", kFixedCloseSig, "JsonDecoder", 144);
    }
}

// A slot pushed once is kept for the parse: a level entered again only sets its fields.
inline bool JsonDecoder::pushLevel(bool isList, int kind) {
    if (mOpenLevels == levels.getCount()) return pushNewLevel(isList, kind);
    Level& level = levels[mOpenLevels++];
    mInnermost = &level;
    level.isList = isList;
    level.kind = kind;
    // Asked anew: the list that had the slot before may have stored its numbers directly.
    level.direct = Level::DIRECT_UNKNOWN;
    return true;
}

// The first push to a depth: the list's growth, kept out of the recursive frames. Made in its
// place: no copy, and no check that the copy's source lies in the list.
bool JsonDecoder::pushNewLevel(bool isList, int kind) {
    Level* level = levels.pushBackNewItem();
    if (level == nullptr) return false;
    // The list may have moved.
    ++mOpenLevels;
    mInnermost = level;
    level->isList = isList;
    level->kind = kind;
    return true;
}

JsonDecoder::JsonDecoder(DecoderTranslator* t)
    : JsonDecoderParser(t),
      usedVersion(JsonFileFormat::getDecoderVersionToUse()),
      state(State::NONE),
      mHasPending(false),
      mStructures(0),
      mDocumentOpen(0),
      mVersioned(false),
      mDeferred(NOTHING) {}

JsonDecoder::~JsonDecoder() {}

Decoder* JsonDecoder::make(DecoderTranslator* t) { return new (std::nothrow) JsonDecoder(t); }

inline void JsonDecoder::setPending(String const& text, U64 line) {
    *mPending = text;
    mHasPending = true;
    mPendingNull = false;
    mPendingLine = line;
}

inline void JsonDecoder::clearPending() {
    mPending->setEmpty();
    mHasPending = false;
    mPendingNull = false;
}

inline String const& JsonDecoder::takePending() {
    String* taken = mPending;
    mPending = mTaken;
    mTaken = taken;
    clearPending();
    return *taken;
}

Status JsonDecoder::refuseAfterDocument() {
    Log::error("JSON: text after the end of the document at line %0", currentLine);
    return STATUS_FAILURE;
}

Status JsonDecoder::refuseEmptyElement() {
    Log::error(separatesListElements() ? "JSON: an empty list element at line %0"
                                       : "JSON: an empty object member at line %0",
               currentLine);
    return STATUS_FAILURE;
}

Status JsonDecoder::onBeginQuote(DecoderContext&, bool&) {
    if (isDocumentComplete()) return refuseAfterDocument();
    if (state == State::BODY_BEGIN) state = State::BODY;
    quotedMode = true;
    mSeparated = AFTER_ITEM;
    mQuoteLine = currentLine;
    mQuotedTextSeen = false;
    return STATUS_SUCCESS;
}

Status JsonDecoder::onEndQuote(DecoderContext& context, bool& go) {
    quotedMode = false;
    // "" is a text of its own: the empty string.
    if (!mQuotedTextSeen) {
        tokenLine = mQuoteLine;
        return onText(context, String(), go);
    }
    return STATUS_SUCCESS;
}

Status JsonDecoder::onText(DecoderContext& context, String const& text, bool& go) {
    if (state == State::NONE) {
        Log::error("JSON: text before the start of the document at line %0", currentLine);
        return STATUS_FAILURE;
    }
    mQuotedTextSeen = true;
    mSeparated = AFTER_ITEM;
    // A quoted text starts after its quote (it may run over line ends), a bare word where it began.
    U64 line = quotedMode ? mQuoteLine : tokenLine;
    if (state == State::HEADER) {
        if (!mHasPending) {
            setPending(text, line);
            return STATUS_SUCCESS;
        }
        if (*mPending != "version" || (text != "1" && text != "2")) {
            Log::error("JSON: unsupported document header %0:%1", excerptOf(*mPending), excerptOf(text));
            return STATUS_FAILURE;
        }
        clearPending();
        return STATUS_SUCCESS;
    }
    if (isDocumentComplete()) return refuseAfterDocument();
    state = State::BODY;
    // The bare word null (not the quoted text) is no value: the field keeps its value, a list
    // gets no item, a link no placeholder.
    bool isNull = !quotedMode && text.getCount() == 4 && text == "null";
    if (!mHasPending) {
        setPending(text, line);
        mPendingNull = isNull;
        return STATUS_SUCCESS;
    }
    String const& name = takePending();
    Level* l = innermost();
    if (isNull) {
        // Still the first member of an unnamed item: the item begins, empty of this value.
        if (l != nullptr && l->kind == Level::UNDECIDED)
            return beginUnnamedItem(context, NOTHING, name, String(), line, go);
        return STATUS_SUCCESS;
    }
    return namedValue(context, name, text, line, go);
}

Status JsonDecoder::namedValue(DecoderContext& context, String const& name, String const& text, U64 line,
                               bool& go) {
    Level* l = innermost();
    if (l != nullptr && l->kind == Level::UNDECIDED)
        return beginUnnamedItem(context, NAMED_VALUE, name, text, line, go);
    if (l != nullptr && l->kind == Level::WRAPPER) {
        Log::error("JSON: value \"%0\" beside a wrapped list item at line %1", excerptOf(name), currentLine);
        return STATUS_FAILURE;
    }
    if (innerIsList()) {
        Log::error("JSON: named value \"%0\" inside a list at line %1", excerptOf(name), currentLine);
        return STATUS_FAILURE;
    }
    if (deliverAtLine(line, [&] { return translator->onValue(context, name, text); }) != STATUS_SUCCESS)
        return refuseValue(name, line);
    return STATUS_SUCCESS;
}

Status JsonDecoder::onNamedValue(DecoderContext& context, String const& text) {
    String const& name = takePending();
    bool go = true;
    return namedValue(context, name, text, currentLine, go);
}

Status JsonDecoder::onUnamedValue(DecoderContext& context) {
    bool isNull = mPendingNull;
    U64 line = mPendingLine;
    String const& value = takePending();
    if (isNull) return STATUS_SUCCESS;
    Level* l = innermost();
    if (l != nullptr && l->kind == Level::UNDECIDED) {
        bool go = true;
        return beginUnnamedItem(context, UNNAMED_VALUE, String(), value, line, go);
    }
    if (l != nullptr && l->kind == Level::WRAPPER) {
        Log::error("JSON: value beside a wrapped list item at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (deliverAtLine(line, [&] { return translator->onValue(context, value); }) != STATUS_SUCCESS)
        return refuseItem(line);
    return STATUS_SUCCESS;
}

Status JsonDecoder::onColon(DecoderContext&, bool&) {
    return isDocumentComplete() ? refuseAfterDocument() : Status(STATUS_SUCCESS);
}

Status JsonDecoder::onComma(DecoderContext& context, bool&) {
    if (isDocumentComplete()) return refuseAfterDocument();
    if (mSeparated != AFTER_ITEM) return refuseEmptyElement();
    mSeparated = AFTER_COMMA;
    if (state == State::HEADER) {
        state = State::BODY_BEGIN;
        return STATUS_SUCCESS;
    }
    if (mHasPending && onUnamedValue(context) != STATUS_SUCCESS) return reportItemNotDelivered(Tokens::Comma);
    return STATUS_SUCCESS;
}

Status JsonDecoder::beginStructure(DecoderContext& context, String const& name, bool isList, int knownItems) {
    return beginStructureInline(context, name, isList, knownItems);
}

// Inlined in runNamedStructure, the run's way into a nested structure: one frame less per level.
[[gnu::always_inline]] inline Status JsonDecoder::beginStructureInline(DecoderContext& context, String const& name,
                                                                      bool isList, int knownItems) {
    if (mStructures >= Decoder::maxNestingDepth) return refuseDeeperLevel(currentLine);
    if (!pushLevel(isList, Level::STRUCTURE)) return STATUS_FAILURE;
    ++mStructures;
    mSeparated = AFTER_OPEN;
    listSizeHint = knownItems;
    Status begun = translator->onStructureBegin(context, name);
    listSizeHint = -1;
    if (begun != STATUS_SUCCESS) return refuseStructure(name, isList);
    return STATUS_SUCCESS;
}

Status JsonDecoder::endStructure(DecoderContext& context, bool& go) {
    bool isList = innermost() != nullptr && innermost()->isList;
    popLevel();
    --mStructures;
    mSeparated = AFTER_ITEM;
    go = false;
    if (translator->onStructureEnd(context) != STATUS_SUCCESS) return refuseStructureEnd(isList);
    return STATUS_SUCCESS;
}

Status JsonDecoder::beginUnnamedItem(DecoderContext& context, Deferred what, String const& name,
                                     String const& value, U64 line, bool& go) {
    if (mStructures >= Decoder::maxNestingDepth) {
        Log::error("JSON: structures nested deeper than %0 levels at line %1", Decoder::maxNestingDepth,
                   currentLine);
        return STATUS_FAILURE;
    }
    Level* l = innermost();
    l->kind = Level::STRUCTURE;
    l->isList = false;
    ++mStructures;
    mDeferred = what;
    mDeferredName = name;
    mDeferredValue = value;
    mDeferredLine = line;
    // A translator that reads the item's level itself gets the held-back event from onResume;
    // one that does not gets it here, right after the begin.
    if (translator->onStructureBegin(context, itemName()) != STATUS_SUCCESS) {
        mDeferred = NOTHING;
        return refuseStructure(itemName(), false);
    }
    return deliverDeferred(context, go);
}

Status JsonDecoder::deliverDeferred(DecoderContext& context, bool& go) {
    Deferred what = mDeferred;
    mDeferred = NOTHING;
    switch (what) {
        case NAMED_VALUE:
            if (deliverAtLine(mDeferredLine, [&] { return translator->onValue(context, mDeferredName, mDeferredValue); }) !=
                STATUS_SUCCESS)
                return refuseValue(mDeferredName, mDeferredLine);
            return STATUS_SUCCESS;
        case UNNAMED_VALUE:
            if (deliverAtLine(mDeferredLine, [&] { return translator->onValue(context, mDeferredValue); }) !=
                STATUS_SUCCESS)
                return refuseItem(mDeferredLine);
            return STATUS_SUCCESS;
        case END:
            return endStructure(context, go);
        default:
            return STATUS_SUCCESS;
    }
}

Status JsonDecoder::onResume(DecoderContext& context, bool& go) {
    if (mDeferred == NOTHING) return STATUS_SUCCESS;
    return deliverDeferred(context, go);
}

// The pending text names the structure: it opens inside the undecided brace around it (which
// becomes a wrapper), never directly inside a list.
Status JsonDecoder::beginNamedStructure(DecoderContext& context, bool isList) {
    Level* l = innermost();
    // The name outlives the nested parse inside beginStructure, which uses other levels' buffers.
    String& name = levelStructureName();
    name = *mPending;
    clearPending();
    if (l != nullptr && l->kind == Level::UNDECIDED) {
        l->kind = Level::WRAPPER;
    } else if (innerIsList()) {
        Log::error(isList ? "JSON: named list \"%0\" inside a list at line %1"
                          : "JSON: named object \"%0\" inside a list at line %1",
                   excerptOf(name), currentLine);
        return STATUS_FAILURE;
    }
    return beginStructure(context, name, isList);
}

Status JsonDecoder::onBracketOpen(DecoderContext& context, bool&) {
    if (isDocumentComplete()) return refuseAfterDocument();
    switch (state) {
        case State::NONE:
            setFileVersion(String::view("0", 1));
            state = State::BODY;
            mDocumentOpen = 1;
            mSeparated = AFTER_OPEN;
            return STATUS_SUCCESS;
        case State::HEADER_BEGIN:
            state = State::HEADER;
            mSeparated = AFTER_ITEM;
            return STATUS_SUCCESS;
        case State::BODY_BEGIN:
            state = State::BODY;
            ++mDocumentOpen;
            mSeparated = AFTER_OPEN;
            return STATUS_SUCCESS;
        case State::HEADER:
            Log::error("JSON: unexpected \"{\" in the document header");
            return STATUS_FAILURE;
        default:
            break;
    }
    if (!mHasPending) {
        // A versioned document may hold further body objects after the first (one per repeated
        // top-level key, so that no object holds a key twice).
        if (mVersioned && mDocumentOpen == 1 && mOpenLevels == 0) {
            ++mDocumentOpen;
            mSeparated = AFTER_OPEN;
            return STATUS_SUCCESS;
        }
        if (innerIsList()) {
            if (!pushLevel(false, Level::UNDECIDED)) return STATUS_FAILURE;
            mSeparated = AFTER_OPEN;
            return STATUS_SUCCESS;
        }
        Log::error("JSON: object without a name at line %0", currentLine);
        return STATUS_FAILURE;
    }
    return beginNamedStructure(context, false);
}

Status JsonDecoder::onBracketClose(DecoderContext& context, bool& go) {
    if (isDocumentComplete()) return refuseAfterDocument();
    if (state == State::HEADER) return STATUS_SUCCESS;
    if (state != State::BODY) {
        Log::error("JSON: unexpected \"}\" at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (mSeparated == AFTER_COMMA) return refuseEmptyElement();
    Level* l = innermost();
    if (l == nullptr) {
        if (mHasPending && onUnamedValue(context) != STATUS_SUCCESS)
            return reportItemNotDelivered(Tokens::BracketClose);
        if (mDocumentOpen <= 0 || (mVersioned && mDocumentOpen != 2)) {
            Log::error("JSON: unbalanced \"}\" at line %0", currentLine);
            return STATUS_FAILURE;
        }
        --mDocumentOpen;
        mSeparated = AFTER_ITEM;
        return STATUS_SUCCESS;
    }
    if (mHasPending) {
        Log::error("JSON: text \"%0\" without a value at line %1", excerptOf(*mPending, 64), currentLine);
        return STATUS_FAILURE;
    }
    switch (l->kind) {
        case Level::UNDECIDED:
            return beginUnnamedItem(context, END, String(), String(), currentLine, go);
        case Level::WRAPPER:
            popLevel();
            mSeparated = AFTER_ITEM;
            return STATUS_SUCCESS;
        default:
            if (l->isList) {
                Log::error("JSON: \"}\" closes a list at line %0", currentLine);
                return STATUS_FAILURE;
            }
            return endStructure(context, go);
    }
}

Status JsonDecoder::onFixedBracketOpen(DecoderContext& context, bool&) {
    if (isDocumentComplete()) return refuseAfterDocument();
    if (state == State::NONE) {
        if (usedVersion <= JsonFileFormat::V0) {
            Log::error("JSON: a versioned document is not accepted by a version 0 reader");
            return STATUS_FAILURE;
        }
        state = State::HEADER_BEGIN;
        mDocumentOpen = 1;
        mVersioned = true;
        mSeparated = AFTER_OPEN;
        return STATUS_SUCCESS;
    }
    if (state != State::BODY) {
        Log::error("JSON: unexpected \"[\" at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (!mHasPending) {
        // A list inside a list is an item of its own.
        if (innerIsList()) return beginStructure(context, itemName(), true);
        Log::error("JSON: list without a name at line %0", currentLine);
        return STATUS_FAILURE;
    }
    return beginNamedStructure(context, true);
}

Status JsonDecoder::onFixedBracketClose(DecoderContext& context, bool& go) {
    if (isDocumentComplete()) return refuseAfterDocument();
    if (state != State::BODY) {
        Log::error("JSON: unexpected \"]\" at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (mSeparated == AFTER_COMMA) return refuseEmptyElement();
    Level* l = innermost();
    if (l == nullptr) {
        if (mDocumentOpen != 1 || !mVersioned) {
            Log::error("JSON: unbalanced \"]\" at line %0", currentLine);
            return STATUS_FAILURE;
        }
        mDocumentOpen = 0;
        go = false;
        return STATUS_SUCCESS;
    }
    if (l->kind != Level::STRUCTURE || !l->isList) {
        Log::error("JSON: \"]\" closes an object at line %0", currentLine);
        return STATUS_FAILURE;
    }
    if (mHasPending && onUnamedValue(context) != STATUS_SUCCESS)
        return reportItemNotDelivered(Tokens::FixedBracketClose);
    return endStructure(context, go);
}

// Each step takes one shape and leaves what ends it (a comma, a closing bracket) for the next:
// the events are raised where the token events would raise them, with the same line count.
Status JsonDecoder::takeTokenRun(DecoderContext& context, bool& go) {
    RunPage p;
    // No page at hand: the first step looks it up.
    p.page = p.end = nullptr;
    if (!canTakeRuns()) return STATUS_SUCCESS;
    for (;;) {
        Level* l = innermost();
        // A step that read no nested level (a member's value, a list item, a comma, a wrapper's
        // brace) leaves the rest of the page at hand, and the conditions of the runs as they were:
        // only after any other are they and the page looked at again (l is looked up anew each
        // time: kept, it would take a register of the frame, which is on the stack once per
        // nesting level).
        if (p.page == p.end) {
            int n = 0;
            p.page = textReader->peekRun(n);
            if (n == 0) return STATUS_SUCCESS;
            p.end = p.page + n;
        }
        p.lines = 0;
        p.s = skipIndent(p.page, p.end, p.lines);
        if (p.s == p.end) {
            takeRunBytes(p, p.end);
            p.page = p.end;
            continue;
        }
        RunStep step = l != nullptr ? runStep(context, p, *l, go) : runDocumentStep(context, p);
        if (step == RUN_SAME) continue;
        if (step != RUN_ON) return step == RUN_FAILED ? STATUS_FAILURE : STATUS_SUCCESS;
        p.page = p.end;
        if (!canTakeRuns()) return STATUS_SUCCESS;
    }
}

inline void JsonDecoder::takeRunBytes(RunPage const& p, char const* to) {
    currentLine += p.lines;
    textReader->skip(static_cast<int>(to - p.page));
}

// Taking them with the page held on: what is left of it starts at to (taking a page's last byte
// gives it back, and the page is then empty).
inline JsonDecoder::RunStep JsonDecoder::takeSameLevelBytes(RunPage& p, char const* to) {
    takeRunBytes(p, to);
    p.page = to;
    return RUN_SAME;
}

// The step functions are inlined in takeTokenRun: one call less per step (their calls onwards
// are tail calls or calls from the loop, so the nesting path's stack does not grow).
[[gnu::always_inline]] inline JsonDecoder::RunStep JsonDecoder::runStep(DecoderContext& context, RunPage& p, Level& l,
                                                                       bool& go) {
    char c = *p.s;
    // Beside a wrapped item only its closing brace: anything else is an error.
    if (l.kind == Level::WRAPPER) return runWrapperEnd(p);
    bool undecided = l.kind == Level::UNDECIDED;
    if (c == ',' || (!undecided && c == (l.isList ? ']' : '}'))) return runSeparator(context, p, l.isList, go);
    if (l.isList) return c == '{' ? runListBrace(p) : runListItem(context, p, l);
    if (c != '"') return RUN_TOKENS;
    return runMember(context, p, l);
}

JsonDecoder::RunStep JsonDecoder::runDocumentStep(DecoderContext& context, RunPage& p) {
    if (mDocumentOpen <= 0) return RUN_TOKENS;
    char c = *p.s;
    // Between top-level members and objects a comma closes no value (none is pending); the
    // frame's braces and commas that follow one another are taken here (they open no level), each
    // as the step loop would look at it.
    while (c == ',' || (mVersioned && ((c == '{' && mDocumentOpen == 1) || (c == '}' && mDocumentOpen == 2)))) {
        if (c == '{') {
            mSeparated = AFTER_OPEN;
        } else if (c == ',' ? mSeparated != AFTER_ITEM : mSeparated == AFTER_COMMA) {
            return refuseEmptyElementRun(p, c == ',' ? Tokens::Comma : Tokens::BracketClose);
        } else {
            mSeparated = c == ',' ? AFTER_COMMA : AFTER_ITEM;
        }
        if (c != ',') mDocumentOpen += c == '{' ? 1 : -1;
        takeSameLevelBytes(p, p.s + 1);
        p.lines = 0;
        p.s = skipIndent(p.page, p.end, p.lines);
        if (p.s == p.end || mDocumentOpen <= 0) return RUN_SAME;
        c = *p.s;
    }
    if (c != '"') return RUN_TOKENS;
    // "name":{ or "name":[ : the top-level structure, read before this returns.
    char const* name = p.s + 1;
    char const* nameEnd = closingQuote(name, p.end);
    if (nameEnd == nullptr || nameEnd + 1 == p.end || nameEnd[1] != ':') return RUN_TOKENS;
    char const* open = skipIndent(nameEnd + 2, p.end, p.lines);
    if (open == p.end || (*open != '{' && *open != '[')) return RUN_TOKENS;
    bool isList = *open == '[';
    String& structureName = levelStructureName();
    structureName.setEmpty();
    structureName.append(name, static_cast<int>(nameEnd - name));
    takeRunBytes(p, open + 1);
    if (beginStructure(context, structureName, isList) == STATUS_SUCCESS) return RUN_ON;
    failedEvent(isList ? Tokens::FixedBracketOpen : Tokens::BracketOpen);
    return RUN_FAILED;
}

JsonDecoder::RunStep JsonDecoder::refuseEmptyElementRun(RunPage& p, Tokens::Type type) {
    takeRunBytes(p, p.s + 1);
    refuseEmptyElement();
    failedEvent(type);
    return RUN_FAILED;
}

[[gnu::always_inline]] inline JsonDecoder::RunStep JsonDecoder::runWrapperEnd(RunPage& p) {
    if (*p.s != '}') return RUN_TOKENS;
    if (mSeparated == AFTER_COMMA) return refuseEmptyElementRun(p, Tokens::BracketClose);
    popLevel();
    char const* to = p.s + 1;
    mSeparated = AFTER_ITEM;
    // The list's comma right after it (a compact list of wrapped items) is the step that would
    // come next, and takes nothing but its byte: taken at once.
    if (to != p.end && *to == ',') {
        ++to;
        mSeparated = AFTER_COMMA;
    }
    return takeSameLevelBytes(p, to);
}

[[gnu::always_inline]] inline JsonDecoder::RunStep JsonDecoder::runSeparator(DecoderContext& context, RunPage& p,
                                                                            bool inList, bool& go) {
    // Read before the byte is taken: taking a page's last byte gives the page back.
    if (*p.s == ',') {
        if (mSeparated != AFTER_ITEM) return refuseEmptyElementRun(p, Tokens::Comma);
        mSeparated = AFTER_COMMA;
        return takeSameLevelBytes(p, p.s + 1);
    }
    if (mSeparated == AFTER_COMMA)
        return refuseEmptyElementRun(p, inList ? Tokens::FixedBracketClose : Tokens::BracketClose);
    takeRunBytes(p, p.s + 1);
    if (endStructure(context, go) == STATUS_SUCCESS) return RUN_ENDED;
    failedEvent(inList ? Tokens::FixedBracketClose : Tokens::BracketClose);
    return RUN_FAILED;
}

// A brace in a list: a wrapper or an unnamed item, told by what follows.
[[gnu::always_inline]] inline JsonDecoder::RunStep JsonDecoder::runListBrace(RunPage& p) {
    if (pushLevel(false, Level::UNDECIDED)) {
        mSeparated = AFTER_OPEN;
        return takeSameLevelBytes(p, p.s + 1);
    }
    takeRunBytes(p, p.s + 1);
    failedEvent(Tokens::BracketOpen);
    return RUN_FAILED;
}

// An item is delivered at the comma or the bracket after it.
bool JsonDecoder::storeDirectItem(DecoderContext& context, Level& l, char const* value, char const* valueEnd) {
    if (l.direct == Level::DIRECT_UNKNOWN) {
        l.doubles = DecoderTranslator::DirectDoubles{};
        l.direct = translator->getDirectDoubles(context, l.doubles) ? Level::DIRECT_DOUBLES : Level::DIRECT_NONE;
    }
    if (l.direct != Level::DIRECT_DOUBLES) return false;
    double number;
    if (!ConversionsShort::parseShortDoubleWhole(value, static_cast<int>(valueEnd - value), number)) return false;
    void* item = l.doubles.append(l.doubles.collection);
    if (item == nullptr) return false;
    *static_cast<double*>(item) = number;
    return true;
}

namespace {
// The short plain number item from s on (a separator right after it): where its separator is,
// with its value and the line ends before it added to lines; null for any other shape. The
// compact shape first (the number and its separator, no blanks), then the same after blanks (an
// indented list's line end and indent), then any other spacing.
[[gnu::always_inline]] inline char const* directItemAt(char const* s, char const* end, U64& lines, double& number) {
    int length = end - s >= 10 ? shortNumberItem(s, number) : 0;
    if (length > 0) return s + length;
    char const* value = skipIndent(s, end, lines);
    length = value != s && end - value >= 10 ? shortNumberItem(value, number) : 0;
    if (length > 0) return value + length;
    // Its own locals: the ones above stay in registers.
    U64 after = 0;
    double spaced;
    char const* t = spacedNumberItem(value, end, after, spaced);
    if (t == nullptr) return nullptr;
    lines += after;
    number = spaced;
    return t;
}
}  // namespace

char const* JsonDecoder::storeDirectItems(RunPage& p, Level& l, char const* s) {
    if (l.doubles.appendRow != nullptr) return storeDirectRows(p, l, s);
    char const* end = p.end;
    // Kept in registers: the translator's appender may not change the level.
    void* (*append)(void*) = l.doubles.append;
    void* collection = l.doubles.collection;
    U64 taken = p.lines;  // the line ends up to the last stored item
    for (;;) {
        double number;
        U64 lines = taken;
        char const* t = directItemAt(s, end, lines, number);
        if (t == nullptr) break;
        void* item = append(collection);
        if (item == nullptr) break;
        *static_cast<double*>(item) = number;
        taken = lines;
        // The closing bracket is the next step's.
        if (*t == ']') {
            s = t;
            mSeparated = AFTER_ITEM;
            break;
        }
        s = t + 1;
    }
    p.lines = taken;
    return s;
}

char const* JsonDecoder::storeDirectRows(RunPage& p, Level& l, char const* s) {
    char const* const end = p.end;
    void* (*appendRow)(void*, int) = l.doubles.appendRow;
    void* collection = l.doubles.collection;
    U64 taken = p.lines;  // the line ends up to the last stored item
    double row[kDirectRow];
    for (;;) {
        // The numbers read from `from` on, up to a row's worth, the closing bracket or another
        // shape, go to the list together; a row the list cannot take is left, whole, to the
        // token events (as an item that cannot be appended is).
        char const* from = s;
        U64 lines = taken;
        int n = 0;
        bool closed = false;
        while (n < kDirectRow) {
            U64 itemLines = lines;
            double number;
            char const* t = directItemAt(s, end, itemLines, number);
            if (t == nullptr) break;
            row[n++] = number;
            lines = itemLines;
            if (*t == ']') {
                s = t;
                closed = true;
                break;
            }
            s = t + 1;
        }
        if (n == 0) break;
        void* to = appendRow(collection, n);
        if (to == nullptr) {
            s = from;
            break;
        }
        std::memcpy(to, row, sizeof(double) * static_cast<size_t>(n));
        taken = lines;
        // The closing bracket is the next step's.
        if (closed) {
            mSeparated = AFTER_ITEM;
            break;
        }
        if (n < kDirectRow) break;
    }
    p.lines = taken;
    return s;
}

JsonDecoder::RunStep JsonDecoder::runListItem(DecoderContext& context, RunPage& p, Level& l) {
    U64 line = currentLine + p.lines;
    char c = *p.s;
    char const* value = p.s;
    char const* valueEnd;
    char const* after;
    bool escaped = false;
    if (c == '"') {
        value = p.s + 1;
        valueEnd = closingQuote(value, p.end);
        if (valueEnd == nullptr) {
            valueEnd = unescapedText(value, p.end, mRunText);
            if (valueEnd == nullptr) return RUN_TOKENS;
            escaped = true;
        }
        after = valueEnd + 1;
    } else {
        valueEnd = wordEnd(p.s, p.end);
        if (valueEnd == p.s) return RUN_TOKENS;
        after = valueEnd;
    }
    char const* t = skipBlanks(after, p.end, p.lines);
    if (t == p.end || (*t != ',' && *t != ']')) return RUN_TOKENS;
    bool isNull = c != '"' && isNullWord(value, valueEnd);
    bool atComma = *t == ',';
    mSeparated = atComma ? AFTER_COMMA : AFTER_ITEM;
    // A bare number of a plain list of doubles: stored where onValue would have put it.
    if (c != '"' && !isNull && storeDirectItem(context, l, value, valueEnd)) {
        // The numbers after it in the page go the same way, up to the first other shape.
        return takeSameLevelBytes(p, atComma ? storeDirectItems(p, l, t + 1) : t);
    }
    Status delivered = STATUS_SUCCESS;
    if (!isNull) {
        // A view of the page, delivered before the bytes are taken (taking the last ones gives
        // the page back).
        currentLine += p.lines;
        p.lines = 0;
        String const* text = &mRunText;
        if (!escaped) {
            setRunView(mRunValue, value, valueEnd);
            text = &mRunValue;
        }
        delivered = deliverAtLine(line, [&] { return translator->onValue(context, *text); });
    }
    if (delivered == STATUS_SUCCESS) return takeSameLevelBytes(p, t + (atComma ? 1 : 0));
    takeRunBytes(p, t + (atComma ? 1 : 0));
    refuseItem(line);
    if (atComma) {
        reportItemNotDelivered(Tokens::Comma);
        failedEvent(Tokens::Comma);
    } else {
        reportItemNotDelivered(Tokens::FixedBracketClose);
        failedEvent(Tokens::FixedBracketClose);
    }
    return RUN_FAILED;
}

// "name": and what follows it, in an object or an undecided brace.
[[gnu::always_inline]] inline JsonDecoder::RunStep JsonDecoder::runMember(DecoderContext& context, RunPage& p,
                                                                         Level& l) {
    RunName name;
    name.begin = p.s + 1;
    name.end = closingQuote(name.begin, p.end);
    if (name.end == nullptr || name.end + 1 == p.end || name.end[1] != ':') return RUN_TOKENS;
    char const* v = skipIndent(name.end + 2, p.end, p.lines);
    if (v == p.end) return RUN_TOKENS;
    if (*v == '{' || *v == '[') {
        // A named structure makes an undecided brace a wrapper.
        if (l.kind == Level::UNDECIDED) l.kind = Level::WRAPPER;
        return runNamedStructure(context, p, name, v);
    }
    // A value makes an undecided brace an unnamed item: that is the token events' to do.
    if (l.kind == Level::UNDECIDED) return RUN_TOKENS;
    return runNamedValue(context, p, name, v);
}

JsonDecoder::RunStep JsonDecoder::runNamedStructure(DecoderContext& context, RunPage const& p, RunName name,
                                                    char const* open) {
    bool isList = *open == '[';
    String& structureName = levelStructureName();
    structureName.setEmpty();
    structureName.append(name.begin, static_cast<int>(name.end - name.begin));
    takeRunBytes(p, open + 1);
    // A list counted ahead lets its owner make room for its items at once.
    int knownItems = isList ? countListItems(open + 1, p.end) : -1;
    if (beginStructureInline(context, structureName, isList, knownItems) == STATUS_SUCCESS) return RUN_ON;
    failedEvent(isList ? Tokens::FixedBracketOpen : Tokens::BracketOpen);
    return RUN_FAILED;
}

// Out of line, and not on the nesting path (a value opens no level): it takes the members of
// values that follow one another in the same object ("a":1,"b":"x",...) in one loop, without a
// round of the step loop each. It stops before anything else (a structure's member, the closing
// brace, a shape the step loop does not take either), with the page as the step loop would see it.
// The bytes of the members heard are taken when it stops: the page is held while the translator
// hears them (their views stay valid), and currentLine is kept up to each member's start.
JsonDecoder::RunStep JsonDecoder::runNamedValue(DecoderContext& context, RunPage& p, RunName name, char const* v) {
    char const* const end = p.end;
    char const* at = p.page;  // the member's first byte (the ones before it are heard)
    U64 lines = p.lines;      // line ends from at to v
    for (;;) {
        U64 line = currentLine + lines;
        char const* valueEnd;
        char const* next;
        bool isNull = false;
        bool escaped = false;
        if (*v == '"') {
            ++v;
            valueEnd = closingQuote(v, end);
            if (valueEnd == nullptr && (valueEnd = unescapedText(v, end, mRunText)) != nullptr) escaped = true;
            if (valueEnd == nullptr) {
                // The text needs the token events (a \u escape, a line end, the page's end): they get
                // the name pending, as after its colon.
                mPending->setEmpty();
                mPending->append(name.begin, static_cast<int>(name.end - name.begin));
                mHasPending = true;
                mPendingNull = false;
                mSeparated = AFTER_ITEM;
                currentLine += lines;
                textReader->skip(static_cast<int>(v - 1 - p.page));
                return RUN_TOKENS;
            }
            next = valueEnd + 1;
        } else {
            // A bare word's event comes at the comma or the bracket that ends it.
            valueEnd = wordEnd(v, end);
            if (valueEnd != v) {
                next = skipBlanks(valueEnd, end, lines);
                if (next == end || (*next != ',' && *next != '}')) valueEnd = v;
            }
            if (valueEnd == v) {
                // (From at on the next member's name follows: its quote sets the separator state.)
                textReader->skip(static_cast<int>(at - p.page));
                return RUN_TOKENS;
            }
            isNull = isNullWord(v, valueEnd);
        }
        // A comma after the value ends nothing in an object: it is taken with it.
        bool comma = next < end && *next == ',';
        next += comma;
        currentLine += lines;
        if (!isNull) {
            // Views of the page, delivered before the bytes are taken (taking the last ones gives the
            // page back).
            setRunView(mRunName, name.begin, name.end);
            String const* text = &mRunText;
            if (!escaped) {
                setRunView(mRunValue, v, valueEnd);
                text = &mRunValue;
            }
            if (deliverAtLine(line, [&] { return translator->onValue(context, mRunName, *text); }) != STATUS_SUCCESS) {
                // Named before the bytes are taken: the name is a view of the page.
                refuseValue(mRunName, line);
                textReader->skip(static_cast<int>(next - p.page));
                failedEvent(Tokens::Text);
                return RUN_FAILED;
            }
        }
        at = next;
        // The next member, looked at as runMember does; a structure's member is the step loop's, as
        // is any other shape.
        lines = 0;
        char const* s = comma ? skipIndent(at, end, lines) : end;
        if (s != end && *s == '"') {
            name.begin = s + 1;
            name.end = closingQuote(name.begin, end);
            if (name.end != nullptr && name.end + 1 != end && name.end[1] == ':') {
                v = skipIndent(name.end + 2, end, lines);
                if (v != end && *v != '{' && *v != '[') continue;
            }
        }
        // The step loop looks from at (its line ends are counted again there). What ended the last
        // member heard is the level's separator state (set here, not per member: the loop goes on
        // only after a comma).
        mSeparated = comma ? AFTER_COMMA : AFTER_ITEM;
        textReader->skip(static_cast<int>(at - p.page));
        p.page = at;
        return RUN_SAME;
    }
}

Status JsonDecoder::onEndOfStream(DecoderContext&) {
    if (quotedMode) {
        Log::error("JSON: the input ends inside a string");
        return STATUS_FAILURE;
    }
    if (mOpenLevels > 0 || mDocumentOpen > 0 || state == State::HEADER_BEGIN || state == State::HEADER ||
        state == State::BODY_BEGIN) {
        Log::error("JSON: the input ends before the document is complete (%0 open structures)",
                   mOpenLevels + mDocumentOpen);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}
